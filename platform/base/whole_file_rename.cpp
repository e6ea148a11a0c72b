#include "platform/base/whole_file_rename.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/base/whole_file_calls.h"
#include "platform/base/whole_file_carry.h"
#include "platform/base/whole_file_open.h"
#include "platform/base/whole_file_record.h"
#include "platform/base/whole_file_room.h"

namespace whole_file {

namespace {

// The most bytes of the file's own name kept in its temporary's name, so that the suffix
// still fits a file system's 255-byte names.
constexpr size_t kNameKept = 200;
constexpr size_t kNameKeptShort = 16;
constexpr int kTemporaryTries = 1000;

// Lasts from program load to exit: temporaries made in one run never share a name, whatever
// thread makes them.
std::atomic<unsigned long long> temporaryCount{0};

// Where the opened file is: its folder (open, and by the system's own name for it) and its name
// there.
struct Place {
    Descriptor folder;
    std::string folderPath;
    std::string name;
};

// Where the opened file's folder is looked for.
enum class Found {
    There,    // its folder and its name there
    Unknown,  // the system names none (no /proc, a deleted file, a name past PATH_MAX)
    Failed,   // a call the system could not make now: errno
};

// The folder that holds the opened file and its name there, by the system's own name for what
// it opened (/proc/self/fd), seen to name that very file.
Found FindInFolder(int descriptor, const struct stat& file, Place* place) {
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    const auto notFound = [] { return CannotDoNow(errno) ? Found::Failed : Found::Unknown; };
    std::string where;
    if (!ReadLink(AT_FDCWD, link.c_str(), 0, &where))
        return notFound();
    if (!where.starts_with('/'))
        return Found::Unknown;
    const size_t slash = where.rfind('/');
    place->name = where.substr(slash + 1);
    place->folderPath = slash == 0 ? "/" : where.substr(0, slash);
    if (place->name.empty())
        return Found::Unknown;
    place->folder.Reset(open(place->folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat there {};
    if (place->folder.Get() < 0 ||
        fstatat(place->folder.Get(), place->name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return notFound();
    return there.st_dev == file.st_dev && there.st_ino == file.st_ino ? Found::There
                                                                      : Found::Unknown;
}

// Makes a temporary file beside the file written (recorded for a signal handler), with no
// permission bits at all until the earlier file's are given: another user who opened it
// before then would keep a descriptor that reads the new bytes. A folder whose names are
// shorter than the file's name and the suffix (eCryptfs keeps 143 bytes) is given a name that
// keeps fewer bytes of it. -1 with errno.
int MakeTemporary(MadeRecord* record, int folder, const std::string& name, std::string* temporary,
                  int* leftError) {
    size_t kept = kNameKept;
    int interrupted = 0;
    for (int tries = 0; tries < kTemporaryTries; ++tries) {
        const std::string start = name.substr(0, kept);
        *temporary = "." + start + ".korvel-" + std::to_string(getpid()) + "-" +
                     std::to_string(temporaryCount.fetch_add(1));
        if (temporary->size() > NAME_MAX) {
            errno = ENAMETOOLONG;
            return -1;
        }
        SignalsHeld held;
        RecordBegin(record, folder, *temporary);
        const timespec before = TimeBeforeCreate();
        const int descriptor =
            openat(folder, temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0);
        RecordMade(record, descriptor >= 0);
        if (descriptor < 0)
            *leftError = RemoveMadeByFailedCreate(folder, temporary->c_str(), before);
        if (descriptor < 0 && errno == ENAMETOOLONG && kept > kNameKeptShort)
            kept = kNameKeptShort;
        // Interrupted by a signal: made again under the next name, in case the file system made
        // this one before it answered (as often as Uninterrupted asks a call again).
        else if (descriptor >= 0 || (errno != EEXIST && errno != EINTR) ||
                 (errno == EINTR && ++interrupted == kInterruptedTries))
            return descriptor;
    }
    errno = EEXIST;
    return -1;
}

// Whether a create the folder refused with this error is the folder's own refusal of the user
// for permission: EACCES, or EPERM where the folder's own rules say so too (a file system
// answers EPERM for its permissions where the kernel's own say EACCES), not an error that
// another layer gave the create alone.
bool FolderRefuses(int folder, int error) {
    if (error == EACCES)
        return true;
    return error == EPERM && faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0 &&
           (errno == EPERM || errno == EACCES);
}

// Whether a rename refused with this error is a sticky folder's refusal to let the user
// replace another owner's file there.
bool StickyRefuses(int folder, int error) {
    struct stat status {};
    return (error == EPERM || error == EACCES) && fstat(folder, &status) == 0 &&
           (status.st_mode & S_ISVTX) != 0;
}

// The temporary's path, by its folder's full path.
std::string TemporaryPath(const Place& place, const std::string& temporary) {
    return place.folderPath + (place.folderPath == "/" ? "" : "/") + temporary;
}

// Removes the temporary the writer made, unless a removal did; what cannot be removed is said.
// Where the writer still has it open (`open`), it is closed after its removal
// (RecordRemoveByWriter says why).
void RemoveTemporary(WholeFile* file, const Place& place, const std::string& temporary,
                     Descriptor* open = nullptr) {
    SignalsHeld held;
    const int error =
        RecordRemoveByWriter(&file->records->temporary, open != nullptr ? open->Release() : -1);
    if (error != 0)
        SayLeft(file, "a temporary " + TemporaryPath(place, temporary), error);
}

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
    Descriptor again(Uninterrupted([&] {
        return openat(place.folder.Get(), place.name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }));
    struct stat opened {};
    if (again.Get() < 0 || fstat(again.Get(), &opened) != 0 || opened.st_dev != status.st_dev ||
        opened.st_ino != status.st_ino) {
        file->error = error;
        return false;
    }
    file->descriptor = again.Release();
    return true;
}

// Reserves the temporary's room (Reserve). True where it is held; false where the file system
// cannot reserve (the bytes go on unreserved), or with the error in the file where it refused
// (the temporary removed: no room sends the write in place, where that room is held; any other
// error leaves the earlier file as it was).
bool TemporaryReserved(WholeFile* file, const Place& place, const std::string& temporary,
                       Descriptor* written, off_t size) {
    const int reservation = Reserve(written->Get(), size);
    if (reservation == 0 || CannotReserve(reservation))
        return reservation == 0;
    RemoveTemporary(file, place, temporary, written);
    file->error = reservation;
    return false;
}

}  // namespace

Replace ReplaceByRename(WholeFile* file, const struct stat& status) {
    if (!S_ISREG(status.st_mode))
        return InPlaceFor(InPlace::NotRegular);
    if (!(file->created || file->mayReplace))
        return InPlaceFor(InPlace::NotOrdinary);
    if (status.st_nlink > 1)
        return InPlaceFor(InPlace::SecondName);
    if (status.st_nlink == 0) {
        // Removed from the path since WholeFileFinish looked: written nowhere.
        file->error = ENOENT;
        return Replace::Failed;
    }
    Place place;
    const Found found = FindInFolder(file->descriptor, status, &place);
    if (found == Found::Failed) {
        file->error = errno;
        return Replace::Failed;
    }
    if (found == Found::Unknown)
        return InPlaceFor(InPlace::FolderUnknown);
    int error = 0;
    if (!TemporaryCanGoAgain(place.folder.Get(), &error)) {
        file->error = error;
        return error != 0 ? Replace::Failed : InPlaceFor(InPlace::FolderFlags);
    }
    const int folder = place.folder.Get();
    std::string temporary;
    int leftError = 0;
    MadeRecord& temporaryRecord = file->records->temporary;
    MadeRecord& placeholderRecord = file->records->placeholder;
    Descriptor written(MakeTemporary(&temporaryRecord, folder, place.name, &temporary, &leftError));
    const int createError = errno;
    if (leftError != 0)
        SayLeft(file, "a temporary " + TemporaryPath(place, temporary), leftError);
    if (written.Get() < 0) {
        if (FolderRefuses(folder, createError))
            return InPlaceFor(InPlace::FolderRefuses);
        file->error = createError;
        return WantOfRoom(createError) ? Replace::NoRoom : Replace::Failed;
    }
    struct stat made {};
    // Asked in turn: the first that says no, or fails (error), answers.
    const bool caseKept = !IgnoresCase(folder, temporary);
    const bool carries = caseKept && CarriesTheSame(written.Get(), status, &made, &error) &&
                         CarriesTheSameAttributes(written.Get(), file->descriptor, &error) &&
                         CarriesTheSameFlags(written.Get(), file->descriptor, &error) &&
                         CarriesTheSameExtendedFlags(written.Get(), file->descriptor, &error);
    if (!carries) {
        RemoveTemporary(file, place, temporary, &written);
        if (error != 0) {
            file->error = error;
            return Replace::Failed;
        }
        return InPlaceFor(caseKept ? InPlace::NotCarried : InPlace::IgnoresCase);
    }
    // Its room reserved before its bytes: a file system that would drop at writeback the pages
    // it cannot place (fuse-overlayfs, with its write-back cache) says no room here instead.
    const off_t size = static_cast<off_t>(file->bytes.size());
    const bool reserved = size > 0 && !ReservationMarks(written.Get()) &&
                          TemporaryReserved(file, place, temporary, &written, size);
    if (file->error != 0)
        return WantOfRoom(file->error) ? Replace::NoRoom : Replace::Failed;
    close(file->descriptor);
    file->descriptor = -1;
    // Synced before the rename, so that a crash after it finds the whole file, not an empty
    // one, at the path.
    bool whole = WriteAll(written.Get(), file->bytes.data(), file->bytes.size(), &file->error);
    if (whole && Uninterrupted([&] { return fsync(written.Get()); }) != 0) {
        file->error = errno;
        whole = false;
    }
    if (!whole) {
        RemoveTemporary(file, place, temporary, &written);
        // A close that a signal interrupted has closed the descriptor all the same (Linux), and
        // the bytes were synced before it: done.
    } else if (close(written.Release()) != 0 && errno != EINTR) {
        file->error = errno;
        whole = false;
        RemoveTemporary(file, place, temporary);
    }
    if (!whole) {
        // No room after its room was reserved: the file system contradicts its own reservation,
        // and would as soon over the earlier file, which is left as it was.
        return !reserved && WantOfRoom(file->error) &&
                       ReopenEarlier(file, place, status, file->error)
                   ? Replace::NoRoom
                   : Replace::Failed;
    }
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
        if (Uninterrupted([&] {
                return renameat(folder, temporary.c_str(), folder, place.name.c_str());
            }) != 0)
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
    // A sticky folder of another owner refuses the rename: in place, as a plain open writes,
    // while the earlier file is still the one at the path. Any other error fails.
    if (!StickyRefuses(folder, renameError)) {
        file->error = renameError;
        return Replace::Failed;
    }
    return ReopenEarlier(file, place, status, renameError) ? InPlaceFor(InPlace::RenameRefused)
                                                           : Replace::Failed;
}

}  // namespace whole_file
