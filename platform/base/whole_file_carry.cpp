#include "platform/base/whole_file_carry.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>

#include "platform/base/whole_file_calls.h"

namespace whole_file {

namespace {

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
            return errno == ENOTSUP;
    }
    for (size_t at = 0; at < names.size();) {
        const std::string name(names.c_str() + at);
        at += name.size() + 1;
        if (!AttributeOf(descriptor, name.c_str(), &(*attributes)[name]))
            return false;
    }
    return true;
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

}  // namespace

namespace {

// False, with the error of a call that could not be made now where that was why.
bool No(int* error) {
    *error = CannotDoNow(errno) ? errno : 0;
    return false;
}

}  // namespace

bool CarriesTheSame(int temporary, const struct stat& file, struct stat* madeStatus, int* error) {
    *error = 0;
    struct stat& now = *madeStatus;
    if (fstat(temporary, &now) != 0) {
        *error = errno;
        return false;
    }
    if ((now.st_uid != file.st_uid || now.st_gid != file.st_gid) &&
        Uninterrupted([&] {
            return fchown(temporary,
                          now.st_uid == file.st_uid ? static_cast<uid_t>(-1) : file.st_uid,
                          file.st_gid);
        }) != 0) {
        // Refused (another user's file, a group the user is not in), or an owner the user's
        // namespace cannot name: in place. Any other error fails.
        if (errno != EPERM && errno != EINVAL)
            *error = errno;
        return false;
    }
    // After the owner: a change of owner clears set-user-ID bits. The temporary is the user's
    // own, so nothing refuses its bits but a failure.
    if (Uninterrupted([&] { return fchmod(temporary, file.st_mode & 07777); }) != 0 ||
        fstat(temporary, &now) != 0) {
        *error = errno;
        return false;
    }
    return now.st_uid == file.st_uid && now.st_gid == file.st_gid &&
           (now.st_mode & 07777) == (file.st_mode & 07777);
}

bool CarriesTheSameAttributes(int temporary, int file, int* error) {
    *error = 0;
    std::map<std::string, std::string> earlier;
    std::map<std::string, std::string> now;
    if (!AttributesOf(file, &earlier) || !AttributesOf(temporary, &now))
        return No(error);
    return earlier == now;
}

bool CarriesTheSameFlags(int temporary, int file, int* error) {
    *error = 0;
    unsigned earlier = 0;
    unsigned now = 0;
    if (!FlagsOf(file, &earlier) || !FlagsOf(temporary, &now))
        return No(error);
    return earlier == now;
}

bool CarriesTheSameExtendedFlags(int temporary, int file, int* error) {
    *error = 0;
    ExtendedFlags earlier;
    ExtendedFlags now;
    if (!ExtendedFlagsOf(file, &earlier) || !ExtendedFlagsOf(temporary, &now))
        return No(error);
    return earlier == now;
}

bool TemporaryCanGoAgain(int folder, int* error) {
    *error = 0;
    const Descriptor readable(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int openError = errno;
    if (readable.Get() >= 0) {
        unsigned flags = 0;
        if (!FlagsOf(readable.Get(), &flags))
            return No(error);
        return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
    }
    // Without a descriptor to spare, the attributes are asked all the same.
    struct statx status {};
    constexpr uint64_t kBoth = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    if (statx(folder, "", AT_EMPTY_PATH, 0, &status) != 0)
        return No(error);
    if ((status.stx_attributes_mask & kBoth) != kBoth) {
        errno = openError;  // the folder's flags not asked for want of what the open lacked
        return No(error);
    }
    return (status.stx_attributes & kBoth) == 0;
}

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

}  // namespace whole_file
