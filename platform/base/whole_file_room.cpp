/*
 * Judges whether bytes will find room before they are written. Reserve asks the file system to set
 * blocks aside and hands back 0 or an errno, which WantOfRoom and CannotReserve sort into no room
 * and no support. RoomInPlace makes no system call: it decides from such a result and from facts
 * gathered beforehand.
 */
#include "platform/base/whole_file_room.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/whole_file_calls.h"

namespace whole_file {

bool WantOfRoom(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// Mode 0 also grows a shorter file to length, and a length of 0 is refused with EINVAL, so callers
// skip empty files.
int Reserve(int descriptor, off_t length) {
    return Uninterrupted([&] { return fallocate(descriptor, 0, 0, length); }) == 0 ? 0 : errno;
}

bool CannotReserve(int error) {
    return error == EOPNOTSUPP || error == ENOSYS;
}

bool ReservationMarks(int descriptor) {
    struct statfs system {};
    return fstatfs(descriptor, &system) == 0 && system.f_type == XFS_SUPER_MAGIC;
}

InPlaceRoom RoomInPlace(int reservation, bool noRoomBefore, off_t length, off_t ownBytes,
                        bool copiesOnWrite) {
    if (reservation == 0)
        return InPlaceRoom::Reserved;
    // Overwriting blocks already held needs no new ones, unless the file system writes each change
    // elsewhere.
    if (WantOfRoom(reservation))
        return length <= ownBytes && !copiesOnWrite ? InPlaceRoom::OwnBlocks : InPlaceRoom::Refused;
    if (CannotReserve(reservation))
        return noRoomBefore ? InPlaceRoom::Refused : InPlaceRoom::AskFree;
    return InPlaceRoom::Refused;
}

// With the first hole at 4096 and 16 blocks (8192 bytes), the answer is 4096. SEEK_HOLE moves the
// offset, so it is put back to 0.
off_t OwnBytes(int descriptor, const struct stat& status) {
    const off_t hole = lseek(descriptor, 0, SEEK_HOLE);
    if (lseek(descriptor, 0, SEEK_SET) != 0 || hole < 0)
        return 0;
    return std::min(hole, static_cast<off_t>(status.st_blocks) * 512);
}

bool RoomFor(int descriptor, off_t length, const struct stat& status) {
    const off_t has = static_cast<off_t>(status.st_blocks) * 512;
    if (length <= has)
        return true;
    struct statvfs system {};
    if (fstatvfs(descriptor, &system) != 0)
        return true;
    // Root may also use the blocks kept back from other users.
    const unsigned long long free =
        static_cast<unsigned long long>(geteuid() == 0 ? system.f_bfree : system.f_bavail) *
        system.f_frsize;
    return static_cast<unsigned long long>(length - has) <= free;
}

bool CopiesOnWrite(int descriptor) {
    constexpr unsigned long kCopyOnWrite[] = {
        BTRFS_SUPER_MAGIC,
        0x2fc12fc1,  // ZFS
        0xca451a4e,  // bcachefs
    };
    struct statfs system {};
    if (fstatfs(descriptor, &system) != 0)
        return true;  // unknown: no room counted on
    for (const unsigned long type : kCopyOnWrite) {
        if (static_cast<unsigned long>(system.f_type) == type)
            return true;
    }
    return false;
}

// A limit that cannot be read counts as none.
bool WithinSizeLimit(size_t size) {
    rlimit limit{};
    return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           size <= limit.rlim_cur;
}

}  // namespace whole_file
