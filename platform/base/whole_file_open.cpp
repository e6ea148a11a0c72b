#include "platform/base/whole_file_open.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/whole_file_record.h"
#include "platform/base/whole_file_room.h"

namespace whole_file {

namespace {

// Whether a file stamped at `stamp` may have been made at or after `before`: the clock's tick
// allowed for, and where the stamp holds whole seconds (a file system that keeps no more, or
// two: FAT), the second before too.
bool StampedSince(const statx_timestamp& stamp, const timespec& before) {
    timespec tick{};
    if (clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0)
        tick = {0, 10000000};
    constexpr long long kBillion = 1000000000;
    const long long from = (static_cast<long long>(before.tv_sec) - tick.tv_sec) * kBillion +
                           before.tv_nsec - tick.tv_nsec;
    if (stamp.tv_nsec == 0)
        return stamp.tv_sec >= from / kBillion - 1;
    return static_cast<long long>(stamp.tv_sec) * kBillion + stamp.tv_nsec >= from;
}

}  // namespace

timespec TimeBeforeCreate() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

int RemoveMadeByFailedCreate(int folder, const char* name, const timespec& before) {
    const int error = errno;
    struct statx there {};
    int left = 0;
    if (error != EEXIST &&
        statx(folder, name, AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_SIZE | STATX_UID | STATX_CTIME | STATX_BTIME, &there) == 0 &&
        S_ISREG(there.stx_mode) && there.stx_size == 0 && there.stx_uid == geteuid() &&
        StampedSince((there.stx_mask & STATX_BTIME) != 0 ? there.stx_btime : there.stx_ctime,
                     before) &&
        unlinkat(folder, name, 0) != 0 && errno != ENOENT)
        left = errno;
    errno = error;
    return left;
}

int OpenAsPlainOpen(const std::string& path, MadeRecord* placeholder, bool* created,
                    bool* truncateToWrite, int* leftError) {
    constexpr int kWrite = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    // A path the record cannot hold is one the system refuses (File name too long).
    if (path.size() < sizeof(placeholder->name)) {
        SignalsHeld held;
        RecordBegin(placeholder, AT_FDCWD, path);
        const timespec before = TimeBeforeCreate();
        const int descriptor = open(path.c_str(), kWrite | O_CREAT | O_EXCL, 0666);
        struct stat status {};
        if (descriptor >= 0 && fstat(descriptor, &status) != 0) {
            // Ours, and not known well enough to be removed later: removed now, and the write
            // fails (kMadeAndRemoved).
            const int error = errno;
            close(descriptor);
            unlink(path.c_str());
            RecordMade(placeholder, false);
            errno = error;
            return kMadeAndRemoved;
        }
        if (descriptor >= 0) {
            placeholder->sameFileOnly = true;
            placeholder->device = status.st_dev;
            placeholder->inode = status.st_ino;
        }
        RecordMade(placeholder, descriptor >= 0);
        if (descriptor >= 0) {
            *created = true;
            return descriptor;
        }
        if (errno != EEXIST) {
            *leftError = RemoveMadeByFailedCreate(AT_FDCWD, path.c_str(), before);
            return -1;
        }
    }
    const int descriptor = open(path.c_str(), kWrite | O_CREAT, 0666);
    if (descriptor >= 0 || !WantOfRoom(errno))
        return descriptor;
    const int error = errno;
    struct statfs system {};
    if (statfs(path.c_str(), &system) == 0 && system.f_type == OVERLAYFS_SUPER_MAGIC) {
        int readable = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (readable < 0)
            readable = open(path.c_str(), O_PATH | O_CLOEXEC);
        if (readable >= 0) {
            *truncateToWrite = true;
            return readable;
        }
    }
    errno = error;
    return -1;
}

}  // namespace whole_file
