// A fault file system for tests: a scratch folder served back through libfuse 3's high-level
// library with its default options (the server beside this header, korvel_fault_fs), mounted
// by root in a mount namespace of its own, whose calls a plan fails or delays and which logs
// every call it served. A fault at the system-call boundary sees a call fail with nothing
// done; here the kernel and libfuse do what they do around a failed call (libfuse hides a
// file that is open when another is renamed over it, as .fuse_hiddenNNN), as a real file
// system in user space fails.
//
//   TempFolder scratch("korvel-faultfs");
//   FaultFolder disk(scratch.Root().string());       // root and /dev/fuse, or a skip
//   if (!disk.Ready() && disk.Unavailable()) GTEST_SKIP() << disk.Why();
//   ASSERT_TRUE(disk.Ready()) << disk.Why();
//   WriteFileBytes(disk.Backing() + "/old.png", bytes); // made underneath, not through it
//   disk.SetPlan({FaultFail("rename", 1, EIO, "*/.*.korvel-*")});
//   const size_t mark = disk.LogMark();
//   { FaultFolder::Inside in(disk); ... write disk.Mount() + "/old.png" in this process ... }
//   std::vector<FaultCall> calls;
//   disk.Settle(mark, "/", &calls);                  // releases sent after a close, served
//
// The folders: Backing() holds the files and is seen by every process as it is; Mount() is
// the same files through the file system, a path only inside its namespace: a process uses it
// after FaultFolder::Inside (this process, which must have one thread) or Enter() (a forked
// child, before it execs or gives up root). View() reaches the mount from outside, through
// /proc. Paths in a plan and in the log are the file system's own, from its root: "/old.png".
//
// The plan (SetPlan): each rule names an operation of libfuse's high-level interface
// (getattr, create, open, read, write, fsync, flush, release, rename, unlink, link, symlink,
// readlink, mkdir, rmdir, chmod, chown, truncate, utimens, access, statfs, fallocate,
// setxattr, getxattr, listxattr, removexattr, opendir, readdir, releasedir, ioctl), a pattern
// that either path of the call must match (fnmatch, '*' crossing slashes; a rename's second
// path is its target, an attribute call's its attribute's name, a symlink's its text) and the
// Nth call so matched since the plan was set (from 1; 0 for every one). A failure answers
// with -error and does nothing; a delay sleeps before the call is done, its seconds or until
// the next plan is set (a test lets a hung call go on) or the file system is unmounted. A plan
// holds until the next; an empty one serves every call. ENOSYS is no fault to plan: the kernel
// takes it for an operation the file system lacks and never asks again while mounted.
//
// The log (LogSince): one line per call as it is answered, in the order answered, and one
// more when a delayed call starts waiting (so that a test can see a call hang). Releases
// reach the server after the close that causes them has returned: Settle waits for them.
// A line is SEQUENCE, OP, RESULT, MARK (- injected delayed waiting), PATH, SECOND, HANDLE,
// separated by tabs.
//
// Unmounted whatever happens: the namespace's holder unmounts when the object goes or the
// test process dies, the server ends when its holder does, and every wait is bounded.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/namespace_holder.h"

#ifndef KORVEL_FAULT_FS
#define KORVEL_FAULT_FS ""  // korvel_uses_fault_fs(target) gives the server's path
#endif

struct FaultRule {
    bool fail = true;  // else a delay
    std::string op;
    long call = 0;  // the Nth matching call, from 1; 0 for every one
    int error = 0;
    double seconds = 0;
    std::string pattern = "*";
};

inline FaultRule FaultFail(const std::string& op, long call, int error,
                           const std::string& pattern = "*") {
    return FaultRule{true, op, call, error, 0, pattern};
}

inline FaultRule FaultDelay(const std::string& op, long call, double seconds,
                            const std::string& pattern = "*") {
    return FaultRule{false, op, call, 0, seconds, pattern};
}

// One call the server answered (or, `waiting`, began to delay).
struct FaultCall {
    unsigned long long sequence = 0;  // in the order the calls reached the server
    std::string op;
    long result = 0;        // 0, a count, or -errno
    bool injected = false;  // failed by the plan
    bool delayed = false;   // answered after the plan's delay
    bool waiting = false;   // the delay's start: no result yet
    std::string path;
    std::string second;     // a rename's or link's target, an attribute's name, a symlink's text
    long long handle = -1;  // an open's, a create's, an opendir's or their release's; else -1
};

class FaultFolder {
  public:
    // Makes SCRATCH/backing, SCRATCH/mount and SCRATCH/control and mounts the first on the
    // second; the scratch folder must outlive the object.
    explicit FaultFolder(const std::string& scratch, const std::string& server = KORVEL_FAULT_FS)
        : backing_(scratch + "/backing"),
          mount_(scratch + "/mount"),
          control_(scratch + "/control") {
        unavailable_ = true;
        if (geteuid() != 0) {
            why_ = "needs root, to mount a file system";
            return;
        }
        if (access("/dev/fuse", R_OK | W_OK) != 0) {
            why_ = "needs /dev/fuse, to mount a file system in user space";
            return;
        }
        if (server.empty() || access(server.c_str(), X_OK) != 0) {
            why_ =
                "the fault file system is not built (libfuse3-dev was missing when the build "
                "was configured; scripts/setup-deps.sh installs it)";
            return;
        }
        unavailable_ = false;
        for (const std::string& folder : {backing_, mount_, control_}) {
            if (mkdir(folder.c_str(), 0755) != 0) {
                why_ = "cannot make " + folder;
                return;
            }
        }
        Start(server);
    }
    FaultFolder(const FaultFolder&) = delete;
    FaultFolder& operator=(const FaultFolder&) = delete;

    bool Ready() const { return why_ == kMounted; }
    // Why it is not mounted.
    const std::string& Why() const { return why_; }
    // Not ready for want of what the machine lacks (root, /dev/fuse, a mount namespace, the
    // server's build): a test skips with Why(). Any other reason is the test's failure.
    bool Unavailable() const { return unavailable_ || why_ == kNoNamespace; }
    const std::string& Backing() const { return backing_; }
    const std::string& Mount() const { return mount_; }
    std::string View() const { return holder_.View(mount_); }

    // Puts the calling process (one thread) in the mount's namespace, in the folder of the
    // same path as the one it was in (the system puts it at the root); false if it cannot.
    bool Enter() const {
        char here[PATH_MAX];
        const bool known = getcwd(here, sizeof(here)) != nullptr;
        return holder_.Enter() && (!known || chdir(here) == 0);
    }

    // This process in the mount's namespace while the object lives, then back in its own,
    // in the folder it was in.
    class Inside {
      public:
        explicit Inside(const FaultFolder& disk)
            : space_(open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC)),
              folder_(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {
            entered_ = space_ >= 0 && folder_ >= 0 && disk.Enter();
        }
        ~Inside() {
            if (entered_ && (setns(space_, CLONE_NEWNS) != 0 || fchdir(folder_) != 0))
                std::abort();  // the cases after this one would run in the wrong namespace
            if (space_ >= 0)
                close(space_);
            if (folder_ >= 0)
                close(folder_);
        }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;

        // False where the namespace cannot be entered (a process with threads).
        bool Entered() const { return entered_; }

      private:
        int space_;
        int folder_;
        bool entered_ = false;
    };

    // Replaces the plan; it holds from the next call the server answers, every count from 0.
    bool SetPlan(const std::vector<FaultRule>& rules) {
        std::string text = "generation " + std::to_string(++generation_) + "\n";
        for (const FaultRule& rule : rules) {
            std::ostringstream line;
            line << (rule.fail ? "fail " : "delay ") << rule.op << " " << rule.call << " ";
            if (rule.fail)
                line << rule.error;
            else
                line << rule.seconds;
            line << " " << rule.pattern << "\n";
            text += line.str();
        }
        const std::string next = control_ + "/plan.next";
        std::FILE* file = std::fopen(next.c_str(), "w");
        if (file == nullptr)
            return false;
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        return std::fclose(file) == 0 && written &&
               std::rename(next.c_str(), (control_ + "/plan").c_str()) == 0;
    }

    // Where the log ends now: LogSince(mark) gives the calls answered after it.
    size_t LogMark() const {
        struct stat status {};
        return stat((control_ + "/log").c_str(), &status) == 0 ? static_cast<size_t>(status.st_size)
                                                               : 0;
    }

    std::vector<FaultCall> LogSince(size_t mark) const {
        std::vector<FaultCall> calls;
        std::FILE* file = std::fopen((control_ + "/log").c_str(), "r");
        if (file == nullptr || std::fseek(file, static_cast<long>(mark), SEEK_SET) != 0) {
            if (file != nullptr)
                std::fclose(file);
            return calls;
        }
        std::string text;
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
            text.append(buffer, got);
        std::fclose(file);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line) && !lines.eof();)
            calls.push_back(Parsed(line));
        return calls;
    }

    // Waits, `limit` at most, until what the calls since `mark` under `prefix` set going has
    // been served: every file and folder opened there released (the kernel sends a release
    // after the close returns), and every file libfuse hid there (.fuse_hiddenNNN, renamed so
    // while open) removed or its removal tried, as libfuse does at its last release. The calls
    // in `calls`; false if they did not settle in time.
    bool Settle(size_t mark, const std::string& prefix, std::vector<FaultCall>* calls,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            *calls = LogSince(mark);
            if (Settled(*calls, prefix))
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

  private:
    static constexpr const char* kMounted = "mounted";
    static constexpr const char* kNoNamespace = "cannot make a mount namespace here";

    static FaultCall Parsed(const std::string& line) {
        std::vector<std::string> fields;
        std::istringstream words(line);
        for (std::string field; std::getline(words, field, '\t');)
            fields.push_back(field);
        fields.resize(7);
        FaultCall call;
        call.sequence = std::strtoull(fields[0].c_str(), nullptr, 10);
        call.op = fields[1];
        call.waiting = fields[3] == "waiting";
        call.result = call.waiting ? 0 : std::strtol(fields[2].c_str(), nullptr, 10);
        call.injected = fields[3] == "injected";
        call.delayed = fields[3] == "delayed";
        call.path = fields[4];
        call.second = fields[5];
        call.handle = fields[6].empty() || fields[6] == "-"
                          ? -1
                          : std::strtoll(fields[6].c_str(), nullptr, 10);
        return call;
    }

    static bool Under(const std::string& path, const std::string& prefix) {
        return path.compare(0, prefix.size(), prefix) == 0;
    }

    // Handles are counted, not kept in a set: the server may give a released handle's number
    // to an open before the release's line is written. A release is matched by its handle,
    // whatever name its file has by then.
    static bool Settled(const std::vector<FaultCall>& calls, const std::string& prefix) {
        std::map<std::pair<bool, long long>, long>
            open;                            // (a folder?, handle): opens less releases
        std::map<std::string, bool> hidden;  // a hidden name, and whether its removal came
        for (const FaultCall& call : calls) {
            if (call.waiting)
                continue;
            const bool under = Under(call.path, prefix);
            const bool ok = call.result >= 0;
            if ((call.op == "create" || call.op == "open" || call.op == "opendir") && ok && under)
                ++open[{call.op == "opendir", call.handle}];
            else if ((call.op == "release" || call.op == "releasedir") && call.handle >= 0)
                --open[{call.op == "releasedir", call.handle}];
            else if (call.op == "rename" && ok && under &&
                     call.second.find("/.fuse_hidden") != std::string::npos)
                hidden[call.second] = false;
            else if (call.op == "unlink" && hidden.count(call.path) != 0)
                hidden[call.path] = true;
        }
        for (const auto& [handle, count] : open) {
            if (count > 0)
                return false;
        }
        for (const auto& [name, removed] : hidden) {
            if (!removed)
                return false;
        }
        return true;
    }

    void Start(const std::string& server) {
        pid_t served = -1;  // the server, ended after the unmount
        why_ = holder_.Start(
            300, [&] { return MountInChild(server, &served); }, [&] { Unmount(served); });
    }

    // In the holder: the namespace made and the server started on it; kMounted, or why not.
    std::string MountInChild(const std::string& server, pid_t* served) const {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return kNoNamespace;
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return "no pipe for the server";
        const std::string log = control_ + "/server.log";
        const std::string readyFd = "3";
        *served = fork();
        if (*served == 0) {
            // Ends with its holder, which unmounts it; its own words go to the server log.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int quiet = open("/dev/null", O_RDONLY);
            const int words = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (quiet < 0 || words < 0 || dup2(quiet, STDIN_FILENO) < 0 ||
                dup2(words, STDOUT_FILENO) < 0 || dup2(words, STDERR_FILENO) < 0 ||
                dup2(ready[1], 3) < 0)
                _exit(127);
            execl(server.c_str(), server.c_str(), backing_.c_str(), mount_.c_str(),
                  control_.c_str(), readyFd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        if (*served < 0) {
            close(ready[0]);
            return "cannot start the server";
        }
        std::string said;
        pollfd waiting{ready[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[256];
            const ssize_t n = read(ready[0], buffer, sizeof(buffer));
            if (n <= 0)
                break;
            said.append(buffer, static_cast<size_t>(n));
        }
        close(ready[0]);
        if (said != kMounted)
            return said.empty() ? "the fault file system's server did not start (see " + log + ")"
                                : "the fault file system's server: " + said;
        // Mounted once its mount point is another device than the folder it is in.
        struct stat point {};
        struct stat parent {};
        if (stat(mount_.c_str(), &point) != 0 || stat((mount_ + "/..").c_str(), &parent) != 0 ||
            point.st_dev == parent.st_dev)
            return "the fault file system's server says it mounted, but nothing is mounted";
        return kMounted;
    }

    // In the holder: unmounted (lazily where a process still holds it), and the server ended,
    // by a signal if it does not end by itself.
    void Unmount(pid_t served) const {
        if (umount2(mount_.c_str(), 0) != 0)
            umount2(mount_.c_str(), MNT_DETACH);
        if (served <= 0)
            return;
        const auto waitFor = [served](std::chrono::milliseconds limit) {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            while (std::chrono::steady_clock::now() < deadline) {
                if (waitpid(served, nullptr, WNOHANG) == served)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return false;
        };
        if (waitFor(std::chrono::milliseconds(3000)))
            return;
        kill(served, SIGTERM);
        if (waitFor(std::chrono::milliseconds(2000)))
            return;
        kill(served, SIGKILL);
        waitpid(served, nullptr, 0);
    }

    std::string backing_;
    std::string mount_;
    std::string control_;
    std::string why_;
    bool unavailable_ = false;
    unsigned long long generation_ = 0;
    NamespaceHolder holder_;
};
