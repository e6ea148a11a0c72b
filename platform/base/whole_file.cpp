#include "platform/base/whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/base/message.h"

namespace {

// Bytes gathered before a write: libpng hands over chunk headers of 8 bytes and CRCs of 4
// between its 8 KiB blocks; one system call per 64 KiB instead of several per block.
constexpr size_t kPendingLimit = 64 * 1024;
// Links followed before giving up with ELOOP, as the system does (40 on Linux).
constexpr int kLinkLimit = 40;
// The most bytes of the file's own name kept in its temporary's name, so that the suffix
// still fits a file system's 255-byte names.
constexpr size_t kNameKept = 200;
constexpr int kTemporaryTries = 1000;

// Lasts from program load to exit: temporaries made in one run never share a name.
unsigned long long temporaryCount = 0;

// Lasts from program load to exit: the temporary file being written, for a signal handler
// (WholeFileRemoveTemporaryNow). Changed only with signals blocked.
struct TemporaryRecord {
    volatile sig_atomic_t made = 0;
    int folder = -1;
    char name[NAME_MAX + 1] = {};
};
TemporaryRecord beingWritten;

// Blocks every signal while it lives, so that a handler finds the record and the file system
// agreeing: a temporary is either made and recorded, or neither.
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

// The link's text; false with errno set.
bool ReadLink(int folder, const std::string& name, off_t sizeHint, std::string* text) {
    size_t size = sizeHint > 0 ? static_cast<size_t>(sizeHint) + 1 : 256;
    for (;;) {
        text->resize(size);
        const ssize_t got = readlinkat(folder, name.c_str(), text->data(), size);
        if (got < 0)
            return false;
        if (static_cast<size_t>(got) < size) {
            text->resize(static_cast<size_t>(got));
            return true;
        }
        size *= 2;  // the link changed since lstat, or the file system gives no size
    }
}

// A folder descriptor that closes itself.
class Folder {
  public:
    Folder() = default;
    ~Folder() { Reset(-1); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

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
    // Opens a folder by a name the system resolves itself ("/" or "."); false with errno.
    bool OpenRoot(const char* root) {
        Reset(open(root, O_PATH | O_DIRECTORY | O_CLOEXEC));
        return descriptor_ >= 0;
    }

  private:
    int descriptor_ = -1;
};

// Splits a path into its names, in front of those still to walk; "." names are dropped. True
// when the text ends with a slash (its last name must be a folder).
bool PushNames(const std::string& text, std::deque<std::string>* names) {
    std::deque<std::string> split;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start && text.compare(start, end - start, ".") != 0)
            split.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    names->insert(names->begin(), split.begin(), split.end());
    return !text.empty() && text.back() == '/';
}

// Where the path leads: the folder that holds its file, opened, and that file's name and
// status (exists false when there is none yet). Every folder on the way is opened by name
// from the one before it without following a link; a link met (a folder's or the last
// name's) is read and its text walked from the folder that holds it, or from the root, after
// the rule of folders that others may write. False with errno set.
bool Resolve(const std::string& path, Folder* folder, std::string* name, struct stat* status,
             bool* exists) {
    if (!folder->OpenRoot(path.starts_with('/') ? "/" : "."))
        return false;
    std::deque<std::string> names;
    // With a slash at its end, the path names a folder (or nothing yet): no file to write.
    bool mustBeFolder = PushNames(path, &names);
    int links = 0;
    while (!names.empty()) {
        const std::string at = std::move(names.front());
        names.pop_front();
        const bool last = names.empty() && !mustBeFolder;
        if (fstatat(folder->Get(), at.c_str(), status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !names.empty())
                return false;
            if (mustBeFolder) {
                errno = EISDIR;  // a folder's name, not there: no file to write either
                return false;
            }
            *name = at;
            *exists = false;
            return true;
        }
        if (S_ISLNK(status->st_mode)) {
            struct stat holder {};
            if (fstat(folder->Get(), &holder) != 0)
                return false;
            if (!WholeFileMayUseIn(holder, *status)) {
                errno = EACCES;
                return false;
            }
            if (++links > kLinkLimit) {
                errno = ELOOP;
                return false;
            }
            std::string text;
            if (!ReadLink(folder->Get(), at, status->st_size, &text))
                return false;
            if (text.empty()) {
                errno = ENOENT;
                return false;
            }
            if (text.starts_with('/') && !folder->OpenRoot("/"))
                return false;
            // The link's own trailing slash counts only where it was the path's last name.
            const bool linkIsLast = names.empty();
            if (PushNames(text, &names) && linkIsLast)
                mustBeFolder = true;
            continue;
        }
        if (last) {
            *name = at;
            *exists = true;
            return true;
        }
        const int next =
            openat(folder->Get(), at.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return false;
        folder->Reset(next);
    }
    // Every name walked was a folder: there is no file to write.
    errno = EISDIR;
    return false;
}

// Makes a temporary file beside the file written, with the bits a plain fopen would give it.
int MakeTemporary(WholeFile* file) {
    const std::string name = file->name.substr(0, kNameKept);
    for (int tries = 0; tries < kTemporaryTries; ++tries) {
        const std::string temporary = "." + name + ".korvel-" + std::to_string(getpid()) + "-" +
                                      std::to_string(temporaryCount++);
        if (temporary.size() > NAME_MAX) {
            errno = ENAMETOOLONG;
            return -1;
        }
        SignalsHeld held;
        const int descriptor =
            openat(file->folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            file->temporary = temporary;
            beingWritten.folder = file->folder;
            std::memcpy(beingWritten.name, temporary.c_str(), temporary.size() + 1);
            beingWritten.made = 1;
        }
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    errno = EEXIST;
    return -1;
}

// Forgets the record of this file's temporary (after its rename, or with its removal).
void ForgetTemporary(const WholeFile& file) {
    if (beingWritten.made != 0 && beingWritten.folder == file.folder &&
        file.temporary == beingWritten.name)
        beingWritten.made = 0;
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

bool WritePending(WholeFile* file) {
    if (file->error != 0)
        return false;
    const bool wrote =
        WriteAll(file->descriptor, file->pending.data(), file->pending.size(), &file->error);
    file->pending.clear();
    return wrote;
}

}  // namespace

bool WholeFileMayUseIn(const struct stat& folder, const struct stat& entry) {
    const bool othersMayWrite = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !othersMayWrite || entry.st_uid == geteuid() || entry.st_uid == folder.st_uid;
}

bool WholeFileOpen(WholeFile* file, const std::string& path, std::string* reason) {
    *file = WholeFile{};
    if (path.empty())
        return OpenFailed(reason, ENOENT);
    Folder folder;
    struct stat status {};
    bool exists = false;
    if (!Resolve(path, &folder, &file->name, &status, &exists))
        return OpenFailed(reason, errno);
    if (exists && (S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode))) {
        // Another user's file or FIFO planted where others may write is not ours to write,
        // whoever we are (the system's fs.protected_regular and fs.protected_fifos).
        struct stat holder {};
        if (fstat(folder.Get(), &holder) != 0)
            return OpenFailed(reason, errno);
        if (!WholeFileMayUseIn(holder, status))
            return OpenFailed(reason, EACCES);
    }
    if (exists && !S_ISREG(status.st_mode)) {
        // A device, a FIFO or a socket is the user's to keep: written where it is. A folder
        // fails here with the system's reason.
        file->descriptor =
            openat(folder.Get(), file->name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
        if (file->descriptor < 0) {
            const int error = errno;
            *file = WholeFile{};
            return OpenFailed(reason, error);
        }
        return true;
    }
    // An earlier file that fopen could not open for writing is not replaced either.
    if (exists && faccessat(folder.Get(), file->name.c_str(), W_OK, AT_EACCESS) != 0) {
        const int error = errno;
        *file = WholeFile{};
        return OpenFailed(reason, error);
    }
    file->folder = folder.Release();
    file->descriptor = MakeTemporary(file);
    if (file->descriptor < 0) {
        const int error = errno;
        close(file->folder);
        *file = WholeFile{};
        return OpenFailed(reason, error);
    }
    if (exists) {
        // The earlier file's owner where the system lets us keep it (root, or a group of
        // ours), then its bits: the owner change clears set-user-ID bits, so it comes first.
        if (status.st_uid != geteuid() || status.st_gid != getegid()) {
            if (fchown(file->descriptor, status.st_uid, status.st_gid) != 0) {
                // Not ours to give: the replaced file is ours, with the earlier bits.
            }
        }
        if (fchmod(file->descriptor, status.st_mode & 07777) != 0) {
            const int error = errno;
            WholeFileAbandon(file);
            return OpenFailed(reason, error);
        }
    }
    return true;
}

bool WholeFileWrite(WholeFile* file, const void* bytes, size_t size) {
    if (file->error != 0)
        return false;
    const auto* at = static_cast<const uint8_t*>(bytes);
    file->pending.insert(file->pending.end(), at, at + size);
    return file->pending.size() < kPendingLimit || WritePending(file);
}

bool WholeFileFinish(WholeFile* file, std::string* reason) {
    WritePending(file);
    const bool replacing = !file->temporary.empty();
    // Synced before the rename, so that a crash after it finds the whole file, not an empty
    // one, at the path.
    if (replacing && file->error == 0 && fsync(file->descriptor) != 0)
        file->error = errno;
    if (close(file->descriptor) != 0 && file->error == 0)
        file->error = errno;
    file->descriptor = -1;
    if (replacing && file->error == 0) {
        SignalsHeld held;
        if (renameat(file->folder, file->temporary.c_str(), file->folder, file->name.c_str()) !=
            0) {
            file->error = errno;
        } else {
            ForgetTemporary(*file);
            file->temporary.clear();
        }
    }
    const int error = file->error;
    if (error != 0) {
        WholeFileAbandon(file);
        if (reason != nullptr)
            *reason = MessageBecause("cannot be written", error);
        return false;
    }
    WholeFileAbandon(file);  // the folder closed; nothing left to remove
    return true;
}

void WholeFileAbandon(WholeFile* file) {
    if (file->descriptor >= 0)
        close(file->descriptor);
    if (!file->temporary.empty()) {
        SignalsHeld held;
        unlinkat(file->folder, file->temporary.c_str(), 0);
        ForgetTemporary(*file);
    }
    if (file->folder >= 0)
        close(file->folder);
    *file = WholeFile{};
}

void WholeFileRemoveTemporaryNow() {
    if (beingWritten.made != 0) {
        unlinkat(beingWritten.folder, beingWritten.name, 0);
        beingWritten.made = 0;
    }
}

void WholeFileIgnoreSignals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}
