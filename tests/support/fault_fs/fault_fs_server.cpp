// The fault file system's server: a passthrough of a backing folder through libfuse 3's
// high-level library with its default options (no hard_remove, no use_ino: as most file
// systems in user space run), whose calls a plan fails or delays, and which logs every call
// it served. The tests drive it through tests/support/fault_fs/fault_fs.h, which says the
// plan's and the log's forms.
//
//   korvel_fault_fs BACKING MOUNTPOINT CONTROL READY_FD
//
// Mounts BACKING on MOUNTPOINT, writes "mounted" (or why not) to READY_FD and closes it, and
// serves until unmounted or sent SIGTERM. CONTROL is a folder outside the mount: the plan is
// read from CONTROL/plan whenever that file changes, and each call is appended to CONTROL/log.
#define FUSE_USE_VERSION 314

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <fuse3/fuse.h>
#include <fuse3/fuse_lowlevel.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Rule {
    bool fail = false;  // fail with `error`; otherwise delay by `seconds`
    std::string op;
    long call = 0;  // the Nth matching call since the plan was read, from 1; 0: every one
    int error = 0;
    double seconds = 0;
    std::string pattern;  // fnmatch against either path of the call, '*' crossing slashes
    long seen = 0;
};

struct Server {
    int backing = -1;  // the backing folder, which every path is relative to
    std::string backingPath;
    std::string planPath;
    int log = -1;
    std::atomic<unsigned long long> sequence{0};
    std::mutex planLock;
    std::string planText;
    std::vector<Rule> rules;
    fuse_session* session = nullptr;  // set before the first call is served
};

Server server;

// A path from the kernel ("/a/b") as a path relative to the backing folder.
std::string Relative(const char* path) {
    return path[0] == '/' && path[1] != '\0' ? std::string(path + 1) : std::string(".");
}

std::string Full(const char* path) {
    return server.backingPath + (path[0] == '/' ? "" : "/") + path;
}

// The plan's text, "" where there is none.
std::string PlanText() {
    std::string text;
    const int descriptor = open(server.planPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(descriptor, buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(descriptor);
    return text;
}

// Reads the plan again when its text changed (the tests replace it whole by a rename, each
// with its own generation line): a new plan's counts start from zero. A plan that cannot be
// read is an empty one; a line that does not parse is left out.
void ReadPlanIfChanged() {
    std::string text = PlanText();
    if (text == server.planText)
        return;
    server.planText = std::move(text);
    server.rules.clear();
    std::istringstream lines(server.planText);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        Rule rule;
        words >> kind >> rule.op >> rule.call;
        if (kind == "fail") {
            rule.fail = true;
            words >> rule.error;
        } else if (kind == "delay") {
            words >> rule.seconds;
        } else {
            continue;  // the plan's generation
        }
        words >> rule.pattern;
        if (words.fail() || rule.call < 0 || rule.error < 0 || rule.seconds < 0)
            continue;
        server.rules.push_back(rule);
    }
}

bool Matches(const Rule& rule, const std::string& op, const std::string& path,
             const std::string& second) {
    return rule.op == op &&
           (fnmatch(rule.pattern.c_str(), path.c_str(), 0) == 0 ||
            (!second.empty() && fnmatch(rule.pattern.c_str(), second.c_str(), 0) == 0));
}

std::string Clean(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n')
            c = '?';
    }
    return text;
}

void Log(unsigned long long sequence, const std::string& op, const std::string& result,
         const char* mark, const std::string& path, const std::string& second,
         const fuse_file_info* info) {
    if (server.log < 0)
        return;
    const std::string handle = info != nullptr ? std::to_string(info->fh) : "-";
    const std::string line = std::to_string(sequence) + "\t" + op + "\t" + result + "\t" + mark +
                             "\t" + Clean(path) + "\t" + Clean(second) + "\t" + handle + "\n";
    // One write to a file opened for appending: lines of calls served at once never mix.
    if (write(server.log, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        // The test finds the line missing and says so.
    }
}

// A delay: its seconds, cut short by a new plan (a test lets a hung call go on) or by the
// server's end (an unmount, SIGTERM), so that no call outlives the test that planned it.
void Wait(double seconds) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    std::string plan;
    {
        std::lock_guard<std::mutex> held(server.planLock);
        plan = server.planText;
    }
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until || (server.session != nullptr && fuse_session_exited(server.session)) ||
            PlanText() != plan)
            return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - now, std::chrono::milliseconds(10)));
    }
}

// Serves one call: the plan asked first (a failure answered without doing the call, a delay
// slept before it), then the call done on the backing folder, then the line logged, with the
// handle of an open, a create or a release (an open's means nothing where it failed). `call`
// returns 0, a count, or -errno, as the library takes it.
template <typename Call>
auto Serve(const char* op, const char* path, const std::string& second, Call call,
           const fuse_file_info* info = nullptr) -> decltype(call()) {
    const unsigned long long sequence = ++server.sequence;
    const std::string where = path != nullptr ? path : "";
    int error = 0;
    double seconds = 0;
    {
        std::lock_guard<std::mutex> held(server.planLock);
        ReadPlanIfChanged();
        for (Rule& rule : server.rules) {
            if (!Matches(rule, op, where, second))
                continue;
            ++rule.seen;
            if (rule.call != 0 && rule.seen != rule.call)
                continue;
            if (rule.fail && error == 0)
                error = rule.error;
            else if (!rule.fail)
                seconds += rule.seconds;
        }
    }
    const char* mark = "-";
    if (seconds > 0) {
        Log(sequence, op, "?", "waiting", where, second, nullptr);
        Wait(seconds);
        mark = "delayed";
    }
    if (error != 0) {
        Log(sequence, op, std::to_string(-error), "injected", where, second, info);
        return -error;
    }
    const auto result = call();
    Log(sequence, op, std::to_string(result), mark, where, second, info);
    return result;
}

int Errno(int result) {
    return result < 0 ? -errno : result;
}

int FaultGetattr(const char* path, struct stat* status, fuse_file_info* info) {
    return Serve("getattr", path, "", [&] {
        if (info != nullptr)
            return Errno(fstat(static_cast<int>(info->fh), status));
        return Errno(fstatat(server.backing, Relative(path).c_str(), status, AT_SYMLINK_NOFOLLOW));
    });
}

int FaultReadlink(const char* path, char* buffer, size_t size) {
    return Serve("readlink", path, "", [&] {
        const ssize_t got = readlinkat(server.backing, Relative(path).c_str(), buffer, size - 1);
        if (got < 0)
            return -errno;
        buffer[got] = '\0';
        return 0;
    });
}

int FaultMkdir(const char* path, mode_t mode) {
    return Serve("mkdir", path, "",
                 [&] { return Errno(mkdirat(server.backing, Relative(path).c_str(), mode)); });
}

int FaultUnlink(const char* path) {
    return Serve("unlink", path, "",
                 [&] { return Errno(unlinkat(server.backing, Relative(path).c_str(), 0)); });
}

int FaultRmdir(const char* path) {
    return Serve("rmdir", path, "", [&] {
        return Errno(unlinkat(server.backing, Relative(path).c_str(), AT_REMOVEDIR));
    });
}

int FaultSymlink(const char* target, const char* path) {
    return Serve("symlink", path, target,
                 [&] { return Errno(symlinkat(target, server.backing, Relative(path).c_str())); });
}

int FaultRename(const char* from, const char* to, unsigned int flags) {
    return Serve("rename", from, to, [&] {
        return Errno(renameat2(server.backing, Relative(from).c_str(), server.backing,
                               Relative(to).c_str(), flags));
    });
}

int FaultLink(const char* from, const char* to) {
    return Serve("link", from, to, [&] {
        return Errno(linkat(server.backing, Relative(from).c_str(), server.backing,
                            Relative(to).c_str(), 0));
    });
}

int FaultChmod(const char* path, mode_t mode, fuse_file_info* info) {
    return Serve("chmod", path, "", [&] {
        if (info != nullptr)
            return Errno(fchmod(static_cast<int>(info->fh), mode));
        return Errno(fchmodat(server.backing, Relative(path).c_str(), mode, 0));
    });
}

int FaultChown(const char* path, uid_t owner, gid_t group, fuse_file_info* info) {
    return Serve("chown", path, "", [&] {
        if (info != nullptr)
            return Errno(fchown(static_cast<int>(info->fh), owner, group));
        return Errno(
            fchownat(server.backing, Relative(path).c_str(), owner, group, AT_SYMLINK_NOFOLLOW));
    });
}

int FaultTruncate(const char* path, off_t size, fuse_file_info* info) {
    return Serve("truncate", path, "", [&] {
        if (info != nullptr)
            return Errno(ftruncate(static_cast<int>(info->fh), size));
        const int descriptor =
            openat(server.backing, Relative(path).c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (descriptor < 0)
            return -errno;
        const int result = Errno(ftruncate(descriptor, size));
        close(descriptor);
        return result;
    });
}

// A file made by root for the caller is given the caller's owner, as the kernel gives it.
void GiveToCaller(int descriptor) {
    const fuse_context* context = fuse_get_context();
    if (context != nullptr && geteuid() == 0 && (context->uid != 0 || context->gid != 0) &&
        fchown(descriptor, context->uid, context->gid) != 0) {
        // Left root's: the caller's look at its owner shows it.
    }
}

int FaultCreate(const char* path, mode_t mode, fuse_file_info* info) {
    return Serve(
        "create", path, "",
        [&] {
            const int descriptor = openat(server.backing, Relative(path).c_str(),
                                          info->flags | O_CREAT | O_CLOEXEC, mode);
            if (descriptor < 0)
                return -errno;
            GiveToCaller(descriptor);
            info->fh = static_cast<uint64_t>(descriptor);
            return 0;
        },
        info);
}

int FaultOpen(const char* path, fuse_file_info* info) {
    return Serve(
        "open", path, "",
        [&] {
            const int descriptor =
                openat(server.backing, Relative(path).c_str(), info->flags | O_CLOEXEC);
            if (descriptor < 0)
                return -errno;
            info->fh = static_cast<uint64_t>(descriptor);
            return 0;
        },
        info);
}

int FaultRead(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
    return Serve("read", path, "", [&] {
        return Errno(static_cast<int>(pread(static_cast<int>(info->fh), buffer, size, offset)));
    });
}

int FaultWrite(const char* path, const char* bytes, size_t size, off_t offset,
               fuse_file_info* info) {
    return Serve("write", path, "", [&] {
        return Errno(static_cast<int>(pwrite(static_cast<int>(info->fh), bytes, size, offset)));
    });
}

int FaultStatfs(const char* path, struct statvfs* status) {
    return Serve("statfs", path, "", [&] { return Errno(statvfs(Full(path).c_str(), status)); });
}

// A close of a copy: the backing file's own close reports what was not written.
int FaultFlush(const char* path, fuse_file_info* info) {
    return Serve("flush", path, "", [&] { return Errno(close(dup(static_cast<int>(info->fh)))); });
}

int FaultRelease(const char* path, fuse_file_info* info) {
    return Serve(
        "release", path, "", [&] { return Errno(close(static_cast<int>(info->fh))); }, info);
}

int FaultFsync(const char* path, int dataOnly, fuse_file_info* info) {
    return Serve("fsync", path, "", [&] {
        const int descriptor = static_cast<int>(info->fh);
        return Errno(dataOnly != 0 ? fdatasync(descriptor) : fsync(descriptor));
    });
}

int FaultSetxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
    return Serve("setxattr", path, name,
                 [&] { return Errno(lsetxattr(Full(path).c_str(), name, value, size, flags)); });
}

int FaultGetxattr(const char* path, const char* name, char* value, size_t size) {
    return Serve("getxattr", path, name, [&] {
        return Errno(static_cast<int>(lgetxattr(Full(path).c_str(), name, value, size)));
    });
}

int FaultListxattr(const char* path, char* names, size_t size) {
    return Serve("listxattr", path, "", [&] {
        return Errno(static_cast<int>(llistxattr(Full(path).c_str(), names, size)));
    });
}

int FaultRemovexattr(const char* path, const char* name) {
    return Serve("removexattr", path, name,
                 [&] { return Errno(lremovexattr(Full(path).c_str(), name)); });
}

int FaultOpendir(const char* path, fuse_file_info* info) {
    return Serve(
        "opendir", path, "",
        [&] {
            const int descriptor =
                openat(server.backing, Relative(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (descriptor < 0)
                return -errno;
            info->fh = static_cast<uint64_t>(descriptor);
            return 0;
        },
        info);
}

int FaultReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* info,
                 fuse_readdir_flags) {
    return Serve("readdir", path, "", [&] {
        // The whole folder in one answer, from a copy of the handle read from its start.
        const int copy = dup(static_cast<int>(info->fh));
        DIR* folder = copy >= 0 ? fdopendir(copy) : nullptr;
        if (folder == nullptr) {
            const int error = errno;
            if (copy >= 0)
                close(copy);
            return -error;
        }
        rewinddir(folder);
        while (const dirent* entry = readdir(folder)) {
            struct stat status {};
            status.st_ino = entry->d_ino;
            status.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
            if (fill(buffer, entry->d_name, &status, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
                break;
        }
        closedir(folder);
        return 0;
    });
}

int FaultReleasedir(const char* path, fuse_file_info* info) {
    return Serve(
        "releasedir", path, "", [&] { return Errno(close(static_cast<int>(info->fh))); }, info);
}

int FaultAccess(const char* path, int mask) {
    return Serve("access", path, "", [&] {
        return Errno(faccessat(server.backing, Relative(path).c_str(), mask, AT_EACCESS));
    });
}

int FaultUtimens(const char* path, const struct timespec times[2], fuse_file_info* info) {
    return Serve("utimens", path, "", [&] {
        if (info != nullptr)
            return Errno(futimens(static_cast<int>(info->fh), times));
        return Errno(utimensat(server.backing, Relative(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
    });
}

int FaultFallocate(const char* path, int mode, off_t offset, off_t length, fuse_file_info* info) {
    return Serve("fallocate", path, "", [&] {
        return Errno(fallocate(static_cast<int>(info->fh), mode, offset, length));
    });
}

// The inode flags and the extended ones, read through: the requests a writer makes to learn
// what a new file would not carry. Others are refused as a file system without them does.
int FaultIoctl(const char* path, unsigned int command, void*, fuse_file_info* info, unsigned int,
               void* data) {
    return Serve("ioctl", path, "", [&] {
        const int descriptor = static_cast<int>(info->fh);
        if (command == static_cast<unsigned int>(FS_IOC_GETFLAGS)) {
            int flags = 0;  // the kernel answers with an int, whatever the request's type says
            if (ioctl(descriptor, FS_IOC_GETFLAGS, &flags) != 0)
                return -errno;
            std::memcpy(data, &flags, sizeof(flags));
            return 0;
        }
        if (command == static_cast<unsigned int>(FS_IOC_FSGETXATTR)) {
            struct fsxattr attributes {};
            if (ioctl(descriptor, FS_IOC_FSGETXATTR, &attributes) != 0)
                return -errno;
            std::memcpy(data, &attributes, sizeof(attributes));
            return 0;
        }
        return -ENOTTY;
    });
}

fuse_operations Operations() {
    fuse_operations operations{};
    operations.getattr = FaultGetattr;
    operations.readlink = FaultReadlink;
    operations.mkdir = FaultMkdir;
    operations.unlink = FaultUnlink;
    operations.rmdir = FaultRmdir;
    operations.symlink = FaultSymlink;
    operations.rename = FaultRename;
    operations.link = FaultLink;
    operations.chmod = FaultChmod;
    operations.chown = FaultChown;
    operations.truncate = FaultTruncate;
    operations.open = FaultOpen;
    operations.read = FaultRead;
    operations.write = FaultWrite;
    operations.statfs = FaultStatfs;
    operations.flush = FaultFlush;
    operations.release = FaultRelease;
    operations.fsync = FaultFsync;
    operations.setxattr = FaultSetxattr;
    operations.getxattr = FaultGetxattr;
    operations.listxattr = FaultListxattr;
    operations.removexattr = FaultRemovexattr;
    operations.opendir = FaultOpendir;
    operations.readdir = FaultReaddir;
    operations.releasedir = FaultReleasedir;
    operations.access = FaultAccess;
    operations.create = FaultCreate;
    operations.utimens = FaultUtimens;
    operations.fallocate = FaultFallocate;
    operations.ioctl = FaultIoctl;
    return operations;
}

void Tell(int ready, const std::string& text) {
    if (write(ready, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        // The helper reads nothing and says the server did not start.
    }
    close(ready);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: korvel_fault_fs BACKING MOUNTPOINT CONTROL READY_FD\n");
        return 2;
    }
    const int ready = std::atoi(argv[4]);
    server.backingPath = argv[1];
    server.backing = open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
    server.planPath = std::string(argv[3]) + "/plan";
    server.log = open((std::string(argv[3]) + "/log").c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (server.backing < 0 || server.log < 0) {
        Tell(ready,
             std::string("cannot open the backing folder or the log: ") + std::strerror(errno));
        return 1;
    }
    // The library's defaults: no option given but the name that mount tables show.
    char program[] = "korvel_fault_fs";
    char optionFlag[] = "-o";
    char options[] = "fsname=korvel_fault_fs,subtype=korvel_fault_fs";
    char* arguments[] = {program, optionFlag, options, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, arguments);
    const fuse_operations operations = Operations();
    fuse* system = fuse_new(&args, &operations, sizeof(operations), nullptr);
    fuse_opt_free_args(&args);
    if (system == nullptr) {
        Tell(ready, "fuse_new failed");
        return 1;
    }
    if (fuse_mount(system, argv[2]) != 0) {
        Tell(ready, std::string("cannot mount on ") + argv[2]);
        fuse_destroy(system);
        return 1;
    }
    fuse_session* session = fuse_get_session(system);
    server.session = session;
    fuse_set_signal_handlers(session);
    Tell(ready, "mounted");
    fuse_loop_config* config = fuse_loop_cfg_create();
    const int served = fuse_loop_mt(system, config);
    fuse_loop_cfg_destroy(config);
    fuse_remove_signal_handlers(session);
    fuse_unmount(system);
    fuse_destroy(system);
    return served == 0 ? 0 : 1;
}
