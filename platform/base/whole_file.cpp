#include "platform/base/whole_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

bool OpenFailed(std::string* reason, int error) {
    if (reason != nullptr)
        *reason = MessageBecause("cannot be opened for writing", error);
    return false;
}

// The link's text; false with errno set.
bool ReadLink(const std::string& path, off_t sizeHint, std::string* text) {
    size_t size = sizeHint > 0 ? static_cast<size_t>(sizeHint) + 1 : 256;
    for (;;) {
        text->resize(size);
        const ssize_t got = readlink(path.c_str(), text->data(), size);
        if (got < 0)
            return false;
        if (static_cast<size_t>(got) < size) {
            text->resize(static_cast<size_t>(got));
            return true;
        }
        size *= 2;  // the link changed since lstat, or the file system gives no size
    }
}

// Follows the path's symbolic links to the file they name, which may not exist (exists
// false then). False with errno set on a failure other than a missing file.
bool FollowLinks(const std::string& path, std::string* target, struct stat* status, bool* exists) {
    std::string at = path;
    for (int links = 0; links <= kLinkLimit; ++links) {
        if (lstat(at.c_str(), status) != 0) {
            if (errno != ENOENT)
                return false;
            *exists = false;
            *target = at;
            return true;
        }
        if (!S_ISLNK(status->st_mode)) {
            *exists = true;
            *target = at;
            return true;
        }
        std::string text;
        if (!ReadLink(at, status->st_size, &text))
            return false;
        // A relative link is read from the folder that holds it; the folder's path is kept as
        // written, so that the system resolves it as it resolved the link.
        const size_t slash = at.rfind('/');
        at = text.starts_with('/') || slash == std::string::npos ? text
                                                                 : at.substr(0, slash + 1) + text;
    }
    errno = ELOOP;
    return false;
}

// Makes a temporary file beside target, with the bits a plain fopen would give it.
int MakeTemporary(const std::string& target, std::string* temporary) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = target.substr(folder.size()).substr(0, kNameKept);
    for (int tries = 0; tries < kTemporaryTries; ++tries) {
        *temporary = folder + "." + name + ".korvel-" + std::to_string(getpid()) + "-" +
                     std::to_string(temporaryCount++);
        const int descriptor =
            open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    errno = EEXIST;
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

bool WritePending(WholeFile* file) {
    if (file->error != 0)
        return false;
    const bool wrote =
        WriteAll(file->descriptor, file->pending.data(), file->pending.size(), &file->error);
    file->pending.clear();
    return wrote;
}

}  // namespace

bool WholeFileOpen(WholeFile* file, const std::string& path, std::string* reason) {
    *file = WholeFile{};
    struct stat status {};
    bool exists = false;
    if (path.empty())
        return OpenFailed(reason, ENOENT);
    if (!FollowLinks(path, &file->target, &status, &exists))
        return OpenFailed(reason, errno);
    if (file->target.ends_with('/'))
        return OpenFailed(reason, EISDIR);  // a folder's name, there or not
    if (exists && !S_ISREG(status.st_mode)) {
        // A device, a FIFO or a socket is the user's to keep: written where it is. A folder
        // fails here with the system's reason.
        file->descriptor = open(file->target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        return file->descriptor >= 0 || OpenFailed(reason, errno);
    }
    // An earlier file that fopen could not open for writing is not replaced either.
    if (exists && faccessat(AT_FDCWD, file->target.c_str(), W_OK, AT_EACCESS) != 0)
        return OpenFailed(reason, errno);
    file->descriptor = MakeTemporary(file->target, &file->temporary);
    if (file->descriptor < 0) {
        const int error = errno;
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
    if (replacing && file->error == 0 && rename(file->temporary.c_str(), file->target.c_str()) != 0)
        file->error = errno;
    const int error = file->error;
    if (error != 0) {
        WholeFileAbandon(file);
        if (reason != nullptr)
            *reason = MessageBecause("cannot be written", error);
        return false;
    }
    *file = WholeFile{};
    return true;
}

void WholeFileAbandon(WholeFile* file) {
    if (file->descriptor >= 0)
        close(file->descriptor);
    if (!file->temporary.empty())
        unlink(file->temporary.c_str());
    *file = WholeFile{};
}

void WholeFileIgnoreSignals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}
