#include "platform/base/whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "platform/base/message.h"
#include "platform/base/whole_file_in_place.h"
#include "platform/base/whole_file_open.h"
#include "platform/base/whole_file_record.h"
#include "platform/base/whole_file_rename.h"
#include "platform/base/whole_file_room.h"
#include "platform/base/whole_file_walk.h"

using namespace whole_file;

namespace {

bool OpenFailed(std::string* reason, int error) {
    if (reason != nullptr)
        *reason = MessageBecause("cannot be opened for writing", error);
    errno = error;
    return false;
}

// Gives the file up: the empty file its exclusive create made at a new path removed where it is
// still the one there, and its descriptor closed (after the removal: RecordRemoveByWriter says
// why). What it made and cannot remove, said ("; an empty d/x.png is left (Operation not
// permitted)"), after what was said before.
std::string GiveUp(WholeFile* file) {
    if (file->created) {
        SignalsHeld held;
        const int error = RecordRemoveByWriter(&file->records->placeholder, file->descriptor);
        file->descriptor = -1;
        if (error != 0)
            SayLeft(file, "an empty " + file->path, error);
    }
    if (file->descriptor >= 0)
        close(file->descriptor);
    if (file->records != nullptr)
        RecordsGiveBack(file->records);
    std::string left = std::move(file->left);
    *file = WholeFile{};
    return left;
}

// The path opened as a plain open opens it, the sticky-folder rule first, into the file's
// records: 0, or the error with nothing made (*leftError: an empty file a failed create left and
// could not remove). Opened and then failed (kMadeAndRemoved): 0, the error in the file.
int OpenPath(WholeFile* file, const std::string& path, int* leftError) {
    int walkError = 0;
    // A path the system takes whole is checked; a longer one is the open's to refuse.
    const Walk walk = path.size() < PATH_MAX ? CheckPath(path, &walkError) : Walk::Unsure;
    if (walk == Walk::Refused)
        return EACCES;
    if (walk == Walk::Failed)
        return walkError;
    file->created = false;
    file->truncateToWrite = false;
    file->descriptor = OpenAsPlainOpen(path, &file->records->placeholder, &file->created,
                                       &file->truncateToWrite, leftError);
    if (file->descriptor == kMadeAndRemoved) {
        // Opened: the write is what fails.
        file->descriptor = -1;
        file->error = errno;
        return 0;
    }
    if (file->descriptor < 0)
        return errno;
    file->mayReplace = walk == Walk::Ordinary;
    return 0;
}

// Whether the path, followed as the system follows it now, still names the file opened: 0, or
// ENOENT (nothing there now) or ESTALE (another file). Where that cannot be asked (a path
// relative to a working folder the system did not name), it is taken to.
int GoneFromPath(const WholeFile& file, const struct stat& opened) {
    if (file.pathFromOpen.empty())
        return 0;
    struct stat now {};
    if (stat(file.pathFromOpen.c_str(), &now) != 0)
        return errno == ENOENT || errno == ENOTDIR ? ENOENT : 0;
    return now.st_dev == opened.st_dev && now.st_ino == opened.st_ino ? 0 : ESTALE;
}

bool StillAtPath(const WholeFile& file, const struct stat& opened) {
    return GoneFromPath(file, opened) == 0;
}

// The path opened again where the file it named at the open was replaced or removed since
// (another save of the same path renamed its own over it, someone removed it): written by the
// same rules as a file opened now, so that the latest close puts its bytes at the path, as with
// any save by rename, and never into a file that no name reaches. *status, the file's now.
void OpenAgain(WholeFile* file, struct stat* status) {
    if (file->created) {
        // The empty file it made is no longer at the path: nothing of its own is there to remove.
        SignalsHeld held;
        MadeRecord& placeholder = file->records->placeholder;
        if (RecordTake(&placeholder))
            RecordMade(&placeholder, false);
        file->created = false;
    }
    close(file->descriptor);
    file->descriptor = -1;
    file->mayReplace = false;
    int leftError = 0;
    const int error = OpenPath(file, file->pathFromOpen, &leftError);
    if (leftError != 0)
        SayLeft(file, "an empty " + file->path, leftError);
    if (error != 0)
        file->error = error;
    else if (file->error == 0 && fstat(file->descriptor, status) != 0)
        file->error = errno;
}

}  // namespace

bool WholeFileOpen(WholeFile* file, const std::string& path, std::string* reason) {
    *file = WholeFile{};
    file->records = RecordsTake();
    if (file->records == nullptr)
        return OpenFailed(reason, ENOMEM);
    file->path = path;
    file->pathFromOpen = path;
    if (!path.starts_with('/')) {
        // A working folder the system does not name (deeper than PATH_MAX, removed): none, since
        // the path as given would be looked up at the close from wherever the program is then.
        char folder[PATH_MAX];
        file->pathFromOpen = getcwd(folder, sizeof(folder)) != nullptr
                                 ? std::string(folder) + (folder[1] != 0 ? "/" : "") + path
                                 : std::string();
    }
    int leftError = 0;
    const int error = OpenPath(file, path, &leftError);
    if (error != 0) {
        RecordsGiveBack(file->records);
        *file = WholeFile{};
        OpenFailed(reason, error);
        if (leftError != 0 && reason != nullptr)
            *reason += LeftNote("an empty " + path, leftError);
        errno = error;
        return false;
    }
    return true;
}

bool WholeFileWrite(WholeFile* file, const void* bytes, size_t size) {
    if (file->error != 0)
        return false;
    const auto* at = static_cast<const uint8_t*>(bytes);
    // Bytes that cannot be held fail the file as a failed write does: no exception leaves here
    // (libpng calls it from C for the captures, and would leave its file open and made).
    try {
        file->bytes.insert(file->bytes.end(), at, at + size);
    } catch (const std::exception&) {  // std::bad_alloc, or std::length_error past the most
        file->error = ENOMEM;
        return false;
    }
    return true;
}

bool WholeFileFinish(WholeFile* file, std::string* reason) {
    struct stat status {};
    if (file->error == 0 && fstat(file->descriptor, &status) != 0)
        file->error = errno;
    if (file->error == 0 && (file->created || file->mayReplace) && !StillAtPath(*file, status))
        OpenAgain(file, &status);
    const bool pastLimit =
        file->error == 0 && S_ISREG(status.st_mode) && !WithinSizeLimit(file->bytes.size());
    if (pastLimit)
        file->error = EFBIG;
    bool inPlace = false;
    const bool openedAgain = file->truncateToWrite;  // in place, by a truncating open of its own
    if (file->error == 0) {
        const Replace replaced = ReplaceByRename(file, status);
        if (replaced == Replace::NotHere || replaced == Replace::NoRoom) {
            const int noRoom = replaced == Replace::NoRoom ? file->error : 0;
            file->error = 0;
            inPlace = true;
            WriteInPlace(file, status, noRoom);
        }
    }
    // The file written in place: where the truncating open wrote it (a lower layer's file on
    // overlayfs), its copy in the upper layer, another inode than the one opened first.
    struct stat written = status;
    if (inPlace && openedAgain && file->error == 0 && fstat(file->descriptor, &written) != 0)
        file->error = errno;
    // A close fails for what was written through the descriptor; where nothing was (the write
    // refused), the earlier file is there. The empty file of a new path that failed is removed
    // before its close (GiveUp).
    if (file->descriptor >= 0 && !(file->created && file->error != 0)) {
        if (close(file->descriptor) != 0 && inPlace && file->error == 0)
            file->error = errno;
        file->descriptor = -1;
    }
    // Written in place into a file that the path no longer names: another save renamed its own
    // over it, or someone removed it, after the look above (the empty file of a new path is
    // looked at below). Its bytes are in a file the path does not reach: not done.
    if (file->error == 0 && inPlace && file->mayReplace && !file->created)
        file->error = GoneFromPath(*file, written);
    if (file->error == 0 && file->created) {
        // Written in place into the empty file made at the new path: still the one there, and
        // no longer the writer's to remove.
        SignalsHeld held;
        MadeRecord& placeholder = file->records->placeholder;
        struct stat there {};
        if (!RecordTake(&placeholder))
            file->error = ENOENT;  // removed meanwhile (from another thread)
        else if (fstatat(AT_FDCWD, placeholder.name, &there, AT_SYMLINK_NOFOLLOW) != 0)
            file->error = errno;
        else if (there.st_dev != placeholder.device || there.st_ino != placeholder.inode)
            file->error = ESTALE;  // another file at the path
        RecordMade(&placeholder, false);
        file->created = false;
    }
    const int error = file->error;
    const std::string left = GiveUp(file);  // what was made removed, where the file failed
    if (pastLimit)
        raise(SIGXFSZ);  // it ends a caller that neither ignores nor catches it, as a write would
    if (error != 0) {
        if (reason != nullptr)
            *reason = MessageBecause("cannot be written", error) + left;
        errno = error;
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
    RecordsRemoveAllNow();
    errno = saved;
}

void WholeFileIgnoreSignals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}
