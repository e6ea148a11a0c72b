#include "platform/base/whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>

#include "platform/base/message.h"

namespace {

// Links the sticky-folder check follows before it leaves the rest to the system's open (which
// refuses the 41st with ELOOP on Linux).
constexpr int kLinkLimit = 40;
// The most bytes of the file's own name kept in its temporary's name, so that the suffix
// still fits a file system's 255-byte names.
constexpr size_t kNameKept = 200;
constexpr int kTemporaryTries = 1000;

// Lasts from program load to exit: temporaries made in one run never share a name.
unsigned long long temporaryCount = 0;

// The states of a record of what the writer made, changed by compare-and-swap alone, so that
// the writer and a removal (WholeFileRemoveTemporaryNow, from a signal handler or from another
// thread) never both act on one name: whoever moves a record out of kMade owns it until it puts
// it in another state. The writer changes a record with signals blocked, so that a handler on
// its own thread finds it empty, made or removed, never half way.
enum RecordState : int {
    kEmpty,      // nothing recorded: the writer fills the record
    kMaking,     // the writer's call that makes the file is under way: left to it
    kMade,       // made, and not yet taken
    kWriterHas,  // the writer renames, removes or keeps it
    kRemoving,   // a removal removes it
    kRemoved,    // a removal removed it: the writer's to empty
};
static_assert(std::atomic<int>::is_always_lock_free);  // read in a signal handler

struct MadeRecord {
    std::atomic<int> state{kEmpty};
    // Written by the writer while no one else may act on the record (kEmpty, kRemoved), read
    // by a removal once it holds kRemoving.
    int folder = AT_FDCWD;  // the writer's descriptor, open while the record is made
    char name[PATH_MAX] = {};
    bool sameFileOnly = false;  // removed only while the name holds the file made (device, inode)
    dev_t device = 0;
    ino_t inode = 0;
};

// Last from program load to exit: the temporary being written, and the empty file made at a
// new path, which a removal removes and the writer renames over, writes or removes.
MadeRecord temporaryRecord;
MadeRecord placeholderRecord;

// A removal under way on another thread can wait on a file system that answers late.
void WaitWhileRemoving(const MadeRecord& record) {
    const timespec pause{0, 1000000};
    while (record.state.load() == kRemoving)
        nanosleep(&pause, nullptr);
}

// The writer, before the call that makes the file (its result given to RecordMade).
void RecordBegin(MadeRecord* record, int folder, const std::string& name) {
    WaitWhileRemoving(*record);  // an earlier file's removal, still under way
    record->folder = folder;
    std::memcpy(record->name, name.c_str(), name.size() + 1);
    record->sameFileOnly = false;
    record->state.store(kMaking);
}

void RecordMade(MadeRecord* record, bool made) {
    record->state.store(made ? kMade : kEmpty);
}

// The writer takes the record before it acts on the name. False where a removal took it first:
// the name is gone (the removal waited for, the record emptied).
bool RecordTake(MadeRecord* record) {
    int made = kMade;
    if (record->state.compare_exchange_strong(made, kWriterHas))
        return true;
    WaitWhileRemoving(*record);
    record->state.store(kEmpty);
    return false;
}

// Whether the name still holds the file that was made there.
bool RecordStillThere(const MadeRecord& record) {
    struct stat status {};
    return fstatat(record.folder, record.name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           status.st_dev == record.device && status.st_ino == record.inode;
}

// The writer removes what a record names, where it is still the writer's: 0, or the error of
// the unlink that failed (the file left).
int RecordRemoveByWriter(MadeRecord* record) {
    if (!RecordTake(record))
        return 0;
    int error = 0;
    if ((!record->sameFileOnly || RecordStillThere(*record)) &&
        unlinkat(record->folder, record->name, 0) != 0 && errno != ENOENT)
        error = errno;
    record->state.store(kEmpty);
    return error;
}

// A removal's part: what the record names is removed, unless the writer has it; one that
// another removal has is waited for.
void RecordRemoveNow(MadeRecord* record) {
    int made = kMade;
    if (!record->state.compare_exchange_strong(made, kRemoving)) {
        WaitWhileRemoving(*record);
        return;
    }
    if (!record->sameFileOnly || RecordStillThere(*record))
        unlinkat(record->folder, record->name, 0);
    record->state.store(kRemoved);
}

// Blocks every signal while it lives, so that a handler finds the record and the file system
// agreeing: a file is either made and recorded, or neither.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t saved_{};
};

bool OpenFailed(std::string* reason, int error) {
    if (reason != nullptr)
        *reason = MessageBecause("cannot be opened for writing", error);
    return false;
}

// A descriptor that closes itself.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() { Reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return descriptor_; }
    void Reset(int descriptor) {
        if (descriptor_ >= 0)
            close(descriptor_);
        descriptor_ = descriptor;
    }
    int Release() {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }

  private:
    int descriptor_ = -1;
};

// The link's text; false with errno set.
bool ReadLink(int folder, const char* name, off_t sizeHint, std::string* text) {
    size_t size = sizeHint > 0 ? static_cast<size_t>(sizeHint) + 1 : 256;
    for (;;) {
        text->resize(size);
        const ssize_t got = readlinkat(folder, name, text->data(), size);
        if (got < 0)
            return false;
        if (static_cast<size_t>(got) < size) {
            text->resize(static_cast<size_t>(got));
            return true;
        }
        if (size > PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        size *= 2;  // the link changed since lstat, or the file system gives no size
    }
}

// How a path's text ends, for its last name.
enum class Ending {
    Name,     // with a name
    Folder,   // with "." (or "./"), or ".." and a slash: the last name must be a folder
    Slashed,  // with a name and a slash: an open that may create stops there (Is a directory)
              // before it looks the name up
};

// Splits a path into its names, in front of those still to walk; "." names are dropped.
Ending PushNames(const std::string& text, std::deque<std::string>* names) {
    std::deque<std::string> split;
    std::string last;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start) {
            last = text.substr(start, end - start);
            if (last != ".")
                split.push_back(last);
        }
        start = end + 1;
    }
    names->insert(names->begin(), split.begin(), split.end());
    if (last == ".")
        return Ending::Folder;
    if (!text.ends_with('/'))
        return Ending::Name;
    return last == ".." ? Ending::Folder : Ending::Slashed;
}

enum class Walk {
    Ordinary,  // through ordinary folders and links, to a file there (or none yet)
    Unsure,    // through /proc, or somewhere the system's open must answer for itself
    Refused,   // another user's link or file in a folder others may write
};

// The sticky-folder rule along the path, before anything is opened: the path's names are
// looked at one folder at a time (lstat through folder descriptors, never a link followed
// without being looked at), links read and their text walked as the system walks it. A link
// the system resolves itself (those of /proc) is followed by the system where the path goes
// on past it, and the walk goes on from the folder it names. Where such a link is the last
// name, or the walk meets what only the system's open can answer (a name not there, a loop,
// a file where a folder is needed), it stops: Unsure, and the open answers.
Walk CheckPath(const std::string& path) {
    Descriptor folder(open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0)
        return Walk::Unsure;
    std::deque<std::string> names;
    const Ending ending = PushNames(path, &names);
    bool mustBeFolder = ending == Ending::Folder;
    // The open makes or follows no last name followed by a slash: it says "Is a directory"
    // before it looks the name up, so that name is not judged here.
    bool neverLookedUp = ending == Ending::Slashed;
    int links = 0;
    bool throughProc = false;  // a file reached so is written in place
    while (!names.empty()) {
        const std::string at = std::move(names.front());
        names.pop_front();
        if (names.empty() && neverLookedUp)
            return Walk::Unsure;
        struct stat status {};
        if (fstatat(folder.Get(), at.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return Walk::Unsure;
        struct stat holder {};
        if (fstat(folder.Get(), &holder) != 0)
            return Walk::Unsure;
        if (S_ISLNK(status.st_mode)) {
            if (!WholeFileMayUseIn(holder, status))
                return Walk::Refused;
            // The links of /proc name what a process holds (a pipe, a deleted file, a
            // memfd, a folder): their text is no path, and only the system follows them.
            struct statfs system {};
            if (fstatfs(folder.Get(), &system) != 0)
                return Walk::Unsure;
            if (system.f_type == PROC_SUPER_MAGIC) {
                if (names.empty() || ++links > kLinkLimit)
                    return Walk::Unsure;  // the open follows it
                // A folder (/proc/self/root, /proc/self/cwd, /dev/fd/N): found by the system,
                // and the rest of the path walked from it under the same rule.
                folder.Reset(openat(folder.Get(), at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (folder.Get() < 0)
                    return Walk::Unsure;
                throughProc = true;
                continue;
            }
            std::string text;
            if (++links > kLinkLimit || !ReadLink(folder.Get(), at.c_str(), status.st_size, &text))
                return Walk::Unsure;
            if (text.empty())
                return Walk::Unsure;
            if (text.starts_with('/'))
                folder.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (folder.Get() < 0)
                return Walk::Unsure;
            // The end of the link's text counts only where the link was the path's last name
            // and is followed as one (not as a folder, for a "." or ".." after it).
            const bool linkIsLast = names.empty() && !mustBeFolder;
            const Ending textEnding = PushNames(text, &names);
            if (linkIsLast) {
                mustBeFolder = textEnding == Ending::Folder;
                neverLookedUp = textEnding == Ending::Slashed;
            }
            continue;
        }
        if (names.empty() && !mustBeFolder) {
            if ((S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode)) &&
                !WholeFileMayUseIn(holder, status))
                return Walk::Refused;
            return S_ISREG(status.st_mode) && !throughProc ? Walk::Ordinary : Walk::Unsure;
        }
        if (!S_ISDIR(status.st_mode))
            return Walk::Unsure;  // a file where a folder is needed: the open says why
        folder.Reset(
            openat(folder.Get(), at.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.Get() < 0)
            return Walk::Unsure;
    }
    return Walk::Unsure;  // a folder: the open refuses it
}

// A failure of the temporary for want of room (space or quota): in place, the file needs only
// what it grows by, where the temporary needed room for a second copy; where that room is
// held (WriteInPlace).
bool WantOfRoom(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// The time before a call that makes a file, on the clock the kernel stamps files with (the
// coarse one: a fine reading can be later than the stamp of a file made after it).
timespec TimeBeforeCreate() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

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

// A file system may make a file and then fail the call that made it (libfuse, where its look
// at what it made fails): after an exclusive create that failed, an empty regular file of the
// user's at the name, born (or, where no birth time is kept, changed) no earlier than the call
// (`before`), is taken for that one, and removed. A file that was there before the call stays,
// though the file system said the name was free (a look that failed, a stale cache). 0, or the
// error of a removal that failed (the file left); errno as it was.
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

// What OpenAsPlainOpen answers for a file it made and removed again.
constexpr int kMadeAndRemoved = -2;

// Opens the path as a plain open(O_WRONLY | O_CREAT) would, without truncating: an exclusive
// create first, so that a file made here is known to be ours (recorded, for a removal); then
// the same open without O_EXCL, which opens the file that is there, or makes the one a link to
// nothing names. That one carries O_CREAT as a plain open does, so that the system's own rules
// for it hold (fs.protected_regular and protected_fifos refuse another user's file in a sticky
// folder its group may write only to an open that may create; a last name followed by a slash
// is "Is a directory" to it). -1 with errno.
//
// Where that open finds no room on overlayfs, it is the copy of a lower layer's file up whole
// that an open keeping its bytes asks for (a plain open, which truncates, copies none): the
// file is opened for reading alone (or as a path), *truncateToWrite set, so that it is replaced
// whole or written in place by an open that truncates, and no byte of it is copied.
//
// kMadeAndRemoved, with errno: the open made the file, whose status could then not be read;
// removed again. *leftError: an empty file the failed create left and could not remove (why).
int OpenAsPlainOpen(const std::string& path, bool* created, bool* truncateToWrite, int* leftError) {
    constexpr int kWrite = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    // A path the record cannot hold is one the system refuses (File name too long).
    if (path.size() < sizeof(placeholderRecord.name)) {
        SignalsHeld held;
        RecordBegin(&placeholderRecord, AT_FDCWD, path);
        const timespec before = TimeBeforeCreate();
        const int descriptor = open(path.c_str(), kWrite | O_CREAT | O_EXCL, 0666);
        struct stat status {};
        if (descriptor >= 0 && fstat(descriptor, &status) != 0) {
            // Ours, and not known well enough to be removed later: removed now, and the write
            // fails (kMadeAndRemoved).
            const int error = errno;
            close(descriptor);
            unlink(path.c_str());
            RecordMade(&placeholderRecord, false);
            errno = error;
            return kMadeAndRemoved;
        }
        if (descriptor >= 0) {
            placeholderRecord.sameFileOnly = true;
            placeholderRecord.device = status.st_dev;
            placeholderRecord.inode = status.st_ino;
        }
        RecordMade(&placeholderRecord, descriptor >= 0);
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

bool WriteAll(int descriptor, const uint8_t* bytes, size_t size, int* error) {
    while (size > 0) {
        const ssize_t wrote = write(descriptor, bytes, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            *error = wrote < 0 ? errno : EIO;
            return false;
        }
        bytes += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

// Where the opened file is: its folder (open, and by the system's own name for it) and its name
// there.
struct Place {
    Descriptor folder;
    std::string folderPath;
    std::string name;
};

// The folder that holds the opened file and its name there, by the system's own name for what
// it opened (/proc/self/fd), seen to name that very file. False when it cannot be found (no
// /proc, a deleted file, a name past PATH_MAX).
bool FindInFolder(int descriptor, const struct stat& file, Place* place) {
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    std::string where;
    if (!ReadLink(AT_FDCWD, link.c_str(), 0, &where) || !where.starts_with('/'))
        return false;
    const size_t slash = where.rfind('/');
    place->name = where.substr(slash + 1);
    place->folderPath = slash == 0 ? "/" : where.substr(0, slash);
    if (place->name.empty())
        return false;
    place->folder.Reset(open(place->folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat there {};
    return place->folder.Get() >= 0 &&
           fstatat(place->folder.Get(), place->name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           there.st_dev == file.st_dev && there.st_ino == file.st_ino;
}

// Makes a temporary file beside the file written (recorded for a signal handler), with no
// permission bits at all until the earlier file's are given: another user who opened it
// before then would keep a descriptor that reads the new bytes. -1 with errno.
int MakeTemporary(int folder, const std::string& name, std::string* temporary, int* leftError) {
    const std::string kept = name.substr(0, kNameKept);
    for (int tries = 0; tries < kTemporaryTries; ++tries) {
        *temporary = "." + kept + ".korvel-" + std::to_string(getpid()) + "-" +
                     std::to_string(temporaryCount++);
        if (temporary->size() > NAME_MAX) {
            errno = ENAMETOOLONG;
            return -1;
        }
        SignalsHeld held;
        RecordBegin(&temporaryRecord, folder, *temporary);
        const timespec before = TimeBeforeCreate();
        const int descriptor =
            openat(folder, temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0);
        RecordMade(&temporaryRecord, descriptor >= 0);
        if (descriptor < 0)
            *leftError = RemoveMadeByFailedCreate(folder, temporary->c_str(), before);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    errno = EEXIST;
    return -1;
}

// What the writer made and cannot remove, said after the reason of a failure: "; a temporary
// /d/.x.png.korvel-7-0 is left (Input/output error)".
std::string LeftNote(const std::string& what, int error) {
    return "; " + MessageBecause(MessagePrintable(what) + " is left", error);
}

void SayLeft(WholeFile* file, const std::string& what, int error) {
    file->left += LeftNote(what, error);
}

// The temporary's path, by its folder's full path.
std::string TemporaryPath(const Place& place, const std::string& temporary) {
    return place.folderPath + (place.folderPath == "/" ? "" : "/") + temporary;
}

// Removes the temporary the writer made, unless a removal did; what cannot be removed is said.
void RemoveTemporary(WholeFile* file, const Place& place, const std::string& temporary) {
    SignalsHeld held;
    const int error = RecordRemoveByWriter(&temporaryRecord);
    if (error != 0)
        SayLeft(file, "a temporary " + TemporaryPath(place, temporary), error);
}

// Whether the temporary carries what the earlier file carried: its owner, group and bits,
// given where the system lets them be given. Its status in *now.
bool CarriesTheSame(int temporary, const struct stat& file, struct stat* madeStatus) {
    struct stat& now = *madeStatus;
    if (fstat(temporary, &now) != 0)
        return false;
    if ((now.st_uid != file.st_uid || now.st_gid != file.st_gid) &&
        fchown(temporary, now.st_uid == file.st_uid ? static_cast<uid_t>(-1) : file.st_uid,
               file.st_gid) != 0)
        return false;
    // After the owner: a change of owner clears set-user-ID bits.
    if (fchmod(temporary, file.st_mode & 07777) != 0 || fstat(temporary, &now) != 0)
        return false;
    return now.st_uid == file.st_uid && now.st_gid == file.st_gid &&
           (now.st_mode & 07777) == (file.st_mode & 07777);
}

// One of the file's extended attributes; false with errno.
bool AttributeOf(int descriptor, const char* name, std::string* value) {
    for (;;) {
        const ssize_t size = fgetxattr(descriptor, name, nullptr, 0);
        if (size < 0)
            return false;
        value->resize(static_cast<size_t>(size));
        const ssize_t got = fgetxattr(descriptor, name, value->data(), value->size());
        if (got >= 0) {
            value->resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE)
            return false;  // ERANGE: it grew since its size was asked
    }
}

// The file's extended attributes by name (its ACL, a user's notes, a security label, a
// program's capabilities): none where the file system keeps none; false when they cannot be
// read.
bool AttributesOf(int descriptor, std::map<std::string, std::string>* attributes) {
    std::string names;
    for (;;) {
        const ssize_t size = flistxattr(descriptor, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        names.resize(static_cast<size_t>(size));
        const ssize_t got = flistxattr(descriptor, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE)
            return false;
    }
    for (size_t at = 0; at < names.size();) {
        const std::string name(names.c_str() + at);
        at += name.size() + 1;
        if (!AttributeOf(descriptor, name.c_str(), &(*attributes)[name]))
            return false;
    }
    return true;
}

// Whether the temporary carries the earlier file's extended attributes and no others: a
// rename would drop an ACL that lets another user in, or a note kept on the file, where a
// plain open keeps them.
bool CarriesTheSameAttributes(int temporary, int file) {
    std::map<std::string, std::string> earlier;
    std::map<std::string, std::string> now;
    return AttributesOf(file, &earlier) && AttributesOf(temporary, &now) && earlier == now;
}

// Errors of an inode-flags request that mean the file system keeps no such flags.
bool NoFlagsKept(int error) {
    return error == ENOTTY || error == ENOTSUP || error == EINVAL || error == ENOSYS;
}

// Flags a file system sets on its own for how it lays a file out: a new file may differ from
// the earlier one in them without anything a user set being lost.
constexpr unsigned kLayoutFlags = FS_EXTENT_FL | FS_INLINE_DATA_FL | FS_HUGE_FILE_FL |
                                  FS_EA_INODE_FL | FS_EOFBLOCKS_FL | FS_INDEX_FL | FS_DIRTY_FL |
                                  FS_COMPRBLK_FL;

// The file's inode flags that a user gives (chattr: no-dump, no-atime, synchronous, no
// copy-on-write, compressed...): 0 where the file system keeps none; false when they cannot
// be read.
bool FlagsOf(int descriptor, unsigned* flags) {
    int got = 0;  // the kernel reads and writes an int, whatever the request's type says
    if (ioctl(descriptor, FS_IOC_GETFLAGS, &got) != 0) {
        *flags = 0;
        return NoFlagsKept(errno);
    }
    *flags = static_cast<unsigned>(got) & ~kLayoutFlags;
    return true;
}

// Whether the temporary carries the earlier file's inode flags: a plain open keeps them
// (chattr +dA, +S, +C, +c), and a new file has only those its folder passes on.
bool CarriesTheSameFlags(int temporary, int file) {
    unsigned earlier = 0;
    unsigned now = 0;
    return FlagsOf(file, &earlier) && FlagsOf(temporary, &now) && earlier == now;
}

// Extended flags the file system sets on its own (an attribute fork, blocks reserved beyond the
// end): a new file may differ from the earlier one in them without anything a user set being
// lost.
constexpr uint32_t kLayoutExtendedFlags = FS_XFLAG_HASATTR | FS_XFLAG_PREALLOC;

// What FS_IOC_FSGETXATTR tells of a file that a user sets (xfs_io chattr, chproj, extsize,
// cowextsize): its extended flags, project ID (what project quotas count it under) and the
// extent-size hints.
struct ExtendedFlags {
    uint32_t flags = 0;
    uint32_t project = 0;
    uint32_t extentSize = 0;
    uint32_t copyOnWriteExtentSize = 0;
    bool operator==(const ExtendedFlags&) const = default;
};

// None where the file system keeps none; false when they cannot be read.
bool ExtendedFlagsOf(int descriptor, ExtendedFlags* flags) {
    fsxattr got{};
    *flags = ExtendedFlags{};
    if (ioctl(descriptor, FS_IOC_FSGETXATTR, &got) != 0)
        return NoFlagsKept(errno);
    *flags = ExtendedFlags{got.fsx_xflags & ~kLayoutExtendedFlags, got.fsx_projid, got.fsx_extsize,
                           got.fsx_cowextsize};
    return true;
}

// Whether the temporary carries the earlier file's extended flags, project ID and hints: a
// plain open keeps them, a new file has what its folder passes on (XFS's project inheritance).
bool CarriesTheSameExtendedFlags(int temporary, int file) {
    ExtendedFlags earlier;
    ExtendedFlags now;
    return ExtendedFlagsOf(file, &earlier) && ExtendedFlagsOf(temporary, &now) && earlier == now;
}

// Whether a temporary made in the folder could be removed again, or renamed over the file:
// not in an append-only or immutable folder (chattr +a, +i), where it would be left for good.
// Asked of the folder's flags, or of its attributes where it cannot be opened for reading;
// false where neither answers.
bool TemporaryCanGoAgain(int folder) {
    const Descriptor readable(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.Get() >= 0) {
        unsigned flags = 0;
        return FlagsOf(readable.Get(), &flags) && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
    }
    struct statx status {};
    constexpr uint64_t kBoth = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    return statx(folder, "", AT_EMPTY_PATH, 0, &status) == 0 &&
           (status.stx_attributes_mask & kBoth) == kBoth && (status.stx_attributes & kBoth) == 0;
}

// Whether the folder ignores case (exFAT, FAT, an ext4 casefold folder): the temporary's name,
// which has ASCII letters, found again with their case flipped. A rename there would give the
// entry the name as the path spells it, where a plain open keeps the stored one.
bool IgnoresCase(int folder, const std::string& temporary) {
    std::string flipped = temporary;
    for (char& c : flipped) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    // Any entry of that name, not only the same inode: a file system in user space may
    // number one file differently under each name, and another file of exactly that name
    // beside ours only costs the rename.
    struct stat status {};
    return flipped != temporary &&
           fstatat(folder, flipped.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the file system says it has room for what a file of `length` bytes needs beyond
// the blocks it has: where it cannot reserve, the question asked before a byte is written.
// True where it cannot say.
bool RoomFor(int descriptor, off_t length, const struct stat& status) {
    const off_t has = static_cast<off_t>(status.st_blocks) * 512;
    if (length <= has)
        return true;
    struct statvfs system {};
    if (fstatvfs(descriptor, &system) != 0)
        return true;
    const unsigned long long free =
        static_cast<unsigned long long>(geteuid() == 0 ? system.f_bfree : system.f_bavail) *
        system.f_frsize;
    return static_cast<unsigned long long>(length - has) <= free;
}

// File systems that write every block anew (copy on write), whose reservation holds room for
// the growth alone: a file written over in place there needs room for all of it again, as a
// second copy does. (XFS writes over in place, but for blocks a reflink shares.)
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

enum class Replace {
    Done,     // renamed over the path, whole
    NotHere,  // to be written in place
    NoRoom,   // the temporary found no room: in place only where the room is held
    Failed,   // the error is in the file, the path as it was
};

// What a name holds, against a file expected there.
enum class Holds {
    That,     // the file given (device, inode), of the size given where one is (-1: any)
    Another,  // another file, or not all of it
    Unknown,  // it cannot be looked at
};

Holds HoldsFile(int folder, const std::string& name, const struct stat& file, off_t size) {
    struct stat there {};
    if (fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Holds::Another : Holds::Unknown;
    return there.st_dev == file.st_dev && there.st_ino == file.st_ino &&
                   (size < 0 || there.st_size == size)
               ? Holds::That
               : Holds::Another;
}

// Where the temporary cannot be put at the path (a failed rename, no room for it), the writing
// goes in place only where the earlier file (or the new path's empty file) is still there,
// closed by then: opened again, without creating, and seen to be the file first opened (a file
// system may have hidden or moved it: libfuse's high-level library renames an open file that
// another is renamed over to .fuse_hiddenNNN, and does not bring it back when that rename
// fails; NFS does the same, to .nfsNNN). True with the descriptor to write through (or, where
// it is to be opened truncating, none yet); false with `error` in the file otherwise.
bool ReopenEarlier(WholeFile* file, const Place& place, const struct stat& status, int error) {
    if (file->truncateToWrite) {
        if (HoldsFile(place.folder.Get(), place.name, status, -1) == Holds::That)
            return true;
        file->error = error;
        return false;
    }
    Descriptor again(
        openat(place.folder.Get(), place.name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (again.Get() < 0 || fstat(again.Get(), &opened) != 0 || opened.st_dev != status.st_dev ||
        opened.st_ino != status.st_ino) {
        file->error = error;
        return false;
    }
    file->descriptor = again.Release();
    return true;
}

// The file replaced by a whole temporary renamed over it, where that keeps it what it was to
// everyone else. NotHere: it is to be written in place (file->descriptor, or opened then where
// it is -1 or file->truncateToWrite). Failed: the error is in the file.
//
// Nothing is held open across the rename, which a file system could hide or keep: the earlier
// file's descriptor (or the new path's empty file's; nothing was written through it) is closed
// once the temporary is seen to carry what it carries, before the temporary's bytes are
// written (a file system in user space learns of a close in the background: it has all that
// time to), and the temporary is closed, its close checked (a failure leaves the earlier
// file), before the rename. A rename said done is looked at: Done unless the path holds another
// file, or not all of the temporary.
Replace ReplaceByRename(WholeFile* file, const struct stat& status) {
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || !(file->created || file->mayReplace))
        return Replace::NotHere;
    Place place;
    if (!FindInFolder(file->descriptor, status, &place) || !TemporaryCanGoAgain(place.folder.Get()))
        return Replace::NotHere;
    const int folder = place.folder.Get();
    std::string temporary;
    int leftError = 0;
    Descriptor written(MakeTemporary(folder, place.name, &temporary, &leftError));
    if (leftError != 0) {
        const int error = errno;
        SayLeft(file, "a temporary " + TemporaryPath(place, temporary), leftError);
        errno = error;
    }
    if (written.Get() < 0 && WantOfRoom(errno)) {
        file->error = errno;
        return Replace::NoRoom;
    }
    if (written.Get() < 0)
        return Replace::NotHere;  // a folder the user may not write: in place
    struct stat made {};
    if (IgnoresCase(folder, temporary) || !CarriesTheSame(written.Get(), status, &made) ||
        !CarriesTheSameAttributes(written.Get(), file->descriptor) ||
        !CarriesTheSameFlags(written.Get(), file->descriptor) ||
        !CarriesTheSameExtendedFlags(written.Get(), file->descriptor)) {
        written.Reset(-1);
        RemoveTemporary(file, place, temporary);
        return Replace::NotHere;
    }
    close(file->descriptor);
    file->descriptor = -1;
    // Synced before the rename, so that a crash after it finds the whole file, not an empty
    // one, at the path.
    bool whole = WriteAll(written.Get(), file->bytes.data(), file->bytes.size(), &file->error);
    if (whole && fsync(written.Get()) != 0) {
        file->error = errno;
        whole = false;
    }
    if (close(written.Release()) != 0 && whole) {
        file->error = errno;
        whole = false;
    }
    if (!whole) {
        RemoveTemporary(file, place, temporary);
        return WantOfRoom(file->error) && ReopenEarlier(file, place, status, file->error)
                   ? Replace::NoRoom
                   : Replace::Failed;
    }
    const off_t size = static_cast<off_t>(file->bytes.size());
    int renameError = 0;
    {
        SignalsHeld held;
        // A removal from another thread that took either first: the process is ending.
        if (!RecordTake(&temporaryRecord)) {
            file->error = ENOENT;
            return Replace::Failed;
        }
        if (file->created && !RecordTake(&placeholderRecord)) {
            file->created = false;
            RecordMade(&temporaryRecord, true);
            RemoveTemporary(file, place, temporary);
            file->error = ENOENT;
            return Replace::Failed;
        }
        if (renameat(folder, temporary.c_str(), folder, place.name.c_str()) != 0)
            renameError = errno;
        // Said done, and the path holds another file, or not all of it: not renamed (a look
        // that cannot be made takes the system's word).
        else if (HoldsFile(folder, place.name, made, size) == Holds::Another)
            renameError = ESTALE;
        RecordMade(&temporaryRecord, renameError != 0);
        if (file->created)
            RecordMade(&placeholderRecord, renameError != 0);  // else replaced by the whole file
    }
    if (renameError == 0) {
        file->created = false;
        return Replace::Done;
    }
    // A rename that failed and yet was done (a reply lost and the call sent again, on a network
    // file system) left the whole temporary at the path.
    if (renameError != ESTALE && HoldsFile(folder, place.name, made, size) == Holds::That) {
        SignalsHeld held;
        if (RecordTake(&temporaryRecord))
            RecordMade(&temporaryRecord, false);
        if (file->created && RecordTake(&placeholderRecord))
            RecordMade(&placeholderRecord, false);
        file->created = false;
        return Replace::Done;
    }
    RemoveTemporary(file, place, temporary);
    // A sticky folder of another owner refuses the rename: in place, as a plain open writes.
    return ReopenEarlier(file, place, status, renameError) ? Replace::NotHere : Replace::Failed;
}

// The bytes written where the file is, as a plain open writes them: a regular file's space
// reserved first, so that a full disk leaves the earlier bytes alone, and its size set to the
// bytes' at the end. Where a temporary found no room (noRoom: why, else 0), only on a file
// system that writes over in place, where that room is held: on a copy-on-write one the
// earlier file stays as it was and the temporary's reason is said, since a write cut short by
// the full disk would leave it part written.
bool WriteInPlace(WholeFile* file, const struct stat& opened, int noRoom) {
    const size_t size = file->bytes.size();
    struct stat status = opened;
    if (file->truncateToWrite) {
        // Opened as a plain open opens it, truncating: no byte of it copied first.
        if (file->descriptor >= 0)
            close(file->descriptor);
        file->descriptor = open(file->path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        if (file->descriptor < 0) {
            file->error = errno;
            return false;
        }
        file->truncateToWrite = false;
        status.st_size = 0;
        status.st_blocks = 0;
    }
    if (!S_ISREG(status.st_mode))
        return WriteAll(file->descriptor, file->bytes.data(), size, &file->error);
    const off_t length = static_cast<off_t>(size);
    if (noRoom != 0 && status.st_size > 0 && CopiesOnWrite(file->descriptor)) {
        file->error = noRoom;
        return false;
    }
    if (length > 0) {
        const bool reserved = fallocate(file->descriptor, 0, 0, length) == 0;
        if (!reserved && errno != EOPNOTSUPP && errno != ENOSYS) {
            file->error = errno;
            // A reservation that ran out of space part way leaves the file longer by what it
            // got (ext4 grows it block group by block group): cut back to its earlier size.
            struct stat now {};
            if (fstat(file->descriptor, &now) == 0 && now.st_size > status.st_size &&
                ftruncate(file->descriptor, status.st_size) != 0) {
                // Left longer: the reservation's reason is the one said.
            }
            return false;
        }
        // Where the file system cannot reserve (exFAT or FAT through FUSE), it is asked for
        // its free room instead, so that a full disk still leaves the file as it was (but for
        // room taken by another program meanwhile).
        if (!reserved && !RoomFor(file->descriptor, length, status)) {
            file->error = noRoom != 0 ? noRoom : ENOSPC;
            return false;
        }
    }
    // From the file's start: the descriptor is this open's own, and nothing has moved it.
    if (!WriteAll(file->descriptor, file->bytes.data(), size, &file->error))
        return false;
    if (ftruncate(file->descriptor, length) != 0) {
        file->error = errno;
        return false;
    }
    return true;
}

// Whether a regular file of the size may be written under the process's file-size limit. A
// write meets the limit part way and leaves the file cut (fallocate grows no file already long
// enough, so it does not meet it); refused here before a byte is written, as the system
// answers a write that starts at the limit: File too large, and SIGXFSZ (raised by
// WholeFileFinish once what the writer made is removed).
bool WithinSizeLimit(size_t size) {
    rlimit limit{};
    return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           size <= limit.rlim_cur;
}

// Gives the file up: its descriptor closed, the empty file its exclusive create made at a new
// path removed where it is still the one there. What it made and cannot remove, said ("; an
// empty d/x.png is left (Operation not permitted)"), after what was said before.
std::string GiveUp(WholeFile* file) {
    if (file->descriptor >= 0)
        close(file->descriptor);
    if (file->created) {
        SignalsHeld held;
        const int error = RecordRemoveByWriter(&placeholderRecord);
        if (error != 0)
            SayLeft(file, "an empty " + file->path, error);
    }
    std::string left = std::move(file->left);
    *file = WholeFile{};
    return left;
}

}  // namespace

bool WholeFileMayUseIn(const struct stat& folder, const struct stat& entry) {
    const bool othersMayWrite = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !othersMayWrite || entry.st_uid == geteuid() || entry.st_uid == folder.st_uid;
}

bool WholeFileOpen(WholeFile* file, const std::string& path, std::string* reason) {
    *file = WholeFile{};
    // A path the system takes whole is checked; a longer one is the open's to refuse.
    const Walk walk = path.size() < PATH_MAX ? CheckPath(path) : Walk::Unsure;
    if (walk == Walk::Refused)
        return OpenFailed(reason, EACCES);
    int leftError = 0;
    file->descriptor = OpenAsPlainOpen(path, &file->created, &file->truncateToWrite, &leftError);
    if (file->descriptor == kMadeAndRemoved) {
        // Opened: the write is what fails.
        file->descriptor = -1;
        file->error = errno;
        file->path = path;
        return true;
    }
    if (file->descriptor < 0) {
        const int error = errno;
        *file = WholeFile{};
        OpenFailed(reason, error);
        if (leftError != 0 && reason != nullptr)
            *reason += LeftNote("an empty " + path, leftError);
        return false;
    }
    file->mayReplace = walk == Walk::Ordinary;
    file->path = path;
    return true;
}

bool WholeFileWrite(WholeFile* file, const void* bytes, size_t size) {
    if (file->error != 0)
        return false;
    const auto* at = static_cast<const uint8_t*>(bytes);
    file->bytes.insert(file->bytes.end(), at, at + size);
    return true;
}

bool WholeFileFinish(WholeFile* file, std::string* reason) {
    struct stat status {};
    if (file->error == 0 && fstat(file->descriptor, &status) != 0)
        file->error = errno;
    const bool pastLimit =
        file->error == 0 && S_ISREG(status.st_mode) && !WithinSizeLimit(file->bytes.size());
    if (pastLimit)
        file->error = EFBIG;
    bool inPlace = false;
    if (file->error == 0) {
        const Replace replaced = ReplaceByRename(file, status);
        if (replaced == Replace::NotHere || replaced == Replace::NoRoom) {
            const int noRoom = replaced == Replace::NoRoom ? file->error : 0;
            file->error = 0;
            inPlace = true;
            WriteInPlace(file, status, noRoom);
        }
    }
    // A close fails for what was written through the descriptor; where nothing was (the write
    // refused), the earlier file is there.
    if (file->descriptor >= 0 && close(file->descriptor) != 0 && inPlace && file->error == 0)
        file->error = errno;
    file->descriptor = -1;
    if (file->error == 0 && file->created) {
        // Written in place into the empty file made at the new path: still the one there, and
        // no longer the writer's to remove.
        SignalsHeld held;
        struct stat there {};
        if (!RecordTake(&placeholderRecord))
            file->error = ENOENT;  // removed meanwhile (from another thread)
        else if (fstatat(AT_FDCWD, placeholderRecord.name, &there, AT_SYMLINK_NOFOLLOW) != 0)
            file->error = errno;
        else if (there.st_dev != placeholderRecord.device ||
                 there.st_ino != placeholderRecord.inode)
            file->error = ESTALE;  // another file at the path
        RecordMade(&placeholderRecord, false);
        file->created = false;
    }
    const int error = file->error;
    const std::string left = GiveUp(file);  // what was made removed, where the file failed
    if (pastLimit)
        raise(SIGXFSZ);  // it ends a caller that neither ignores nor catches it, as a write would
    if (error != 0) {
        if (reason != nullptr)
            *reason = MessageBecause("cannot be written", error) + left;
        return false;
    }
    if (reason != nullptr)
        *reason = left.empty() ? left : left.substr(2);
    return true;
}

std::string WholeFileAbandon(WholeFile* file) {
    const std::string left = GiveUp(file);
    return left.empty() ? left : left.substr(2);
}

void WholeFileRemoveTemporaryNow() {
    const int saved = errno;
    RecordRemoveNow(&temporaryRecord);
    RecordRemoveNow(&placeholderRecord);
    errno = saved;
}

void WholeFileIgnoreSignals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}
