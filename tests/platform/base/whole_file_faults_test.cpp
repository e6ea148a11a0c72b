// The capture writer under faults, as storage code is tested: each system call it makes for
// one capture fails in turn, with each error the system can give at that call, or a signal
// arrives at it (SIGUSR1, caught; SIGKILL; SIGSTOP while another user looks), for a new path,
// a file replaced by rename and a file written in place (it has a second name). Each row
// checks what is left: the earlier file or the whole new one and nothing beside it, the
// status and the system's reason, and never a success for a failure.
//
// strace finds and fails the calls. A first traced run of the driver (beside this file)
// records the writer's calls between the driver's two marker calls; then each row injects
// into one of them by its number among the calls of its name (-e inject=NAME:error=E:when=N)
// and proves from its own log that the injection met that very call. Without strace, or where
// ptrace is refused, the cases skip with a word.
//
// Beside the table, cases in this process meet what strace cannot make: a rename done and then
// answered with an error (or said done over a file cut meanwhile), a create that made its file
// and failed (on exFAT's whole-second stamps), the empty file of a new path replaced meanwhile,
// XFS's own flags and what it keeps of a file, a lower layer's file on overlayfs, and full disks
// through file systems in user space that others wrote (fuse-overlayfs, fuse2fs). The writer's
// renameat and openat come to this program's own definitions first, which pass every call on
// unchanged unless a case plans otherwise.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/whole_file.h"
#include "tests/platform/base/strace_log.h"
#include "tests/platform/base/whole_file_fault_bytes.h"
#include "tests/platform/base/whole_file_fixtures.h"
#include "tests/support/file_bytes.h"
#include "tests/support/mounted_folder.h"
#include "tests/support/temp_files.h"

extern char** environ;

namespace {

// Every traced run ends within this, or the row fails and its processes are killed.
constexpr auto kRunLimit = std::chrono::seconds(60);
// A row whose injection met another call than the one recorded runs again, this many times
// in all (see StartTraced).
constexpr int kAttempts = 3;

// Root's private file in a folder others may enter, for the other user's look.
const Fixture kPrivate{"root's private file replaced by rename", 2000, false, 0600};

// ---- Running the driver under strace -------------------------------------------------------

// The driver's environment: LeakSanitizer's check at exit traces the process itself, which
// cannot be done under strace.
std::vector<std::string> DriverEnvironment() {
    std::vector<std::string> environment;
    std::string asan = "detect_leaks=0";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.starts_with("ASAN_OPTIONS="))
            asan = text.substr(13) + ":" + asan;
        else
            environment.push_back(text);
    }
    environment.push_back("ASAN_OPTIONS=" + asan);
    return environment;
}

// strace started on the driver in a process group of its own (so that a run past the limit
// is killed whole), every signal at its default action and none held, standard error into a
// file, umask 022 as a login leaves it. Spawned rather than forked: a fork copies the
// sanitized test's page tables, hundreds of times a case. Without address-space
// randomisation where the system lets a process ask for that: AddressSanitizer's start-up
// reads /proc/self/maps into a buffer that it doubles when the text fills it, and the text's
// length moves with the addresses, so that 3 runs in 40 made two more opens, reads and closes
// before the writer's calls, and an injection by number met another call.
pid_t StartTraced(const std::vector<std::string>& straceArgs, const std::string& path,
                  const std::string& errorsPath) {
    std::vector<std::string> words = straceArgs;
    words.insert(words.end(), {KORVEL_FAULT_DRIVER, path, std::to_string(kNewSize)});
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = DriverEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    // Both inherited by the child and put back at once: this process's own layout and later
    // files are not touched (the bit takes effect at an exec).
    const mode_t umaskWas = umask(022);
    const int personaWas = personality(0xffffffff);
    if (personaWas != -1)
        personality(static_cast<unsigned long>(personaWas) | ADDR_NO_RANDOMIZE);
    pid_t child = 0;
    const int failed =
        posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    if (personaWas != -1)
        personality(static_cast<unsigned long>(personaWas));
    umask(umaskWas);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? child : -1;
}

// Waits for the traced run; false, its whole group killed, past the limit.
bool WaitTraced(pid_t child, int* status) {
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    for (;;) {
        const pid_t ended = waitpid(child, status, WNOHANG);
        if (ended == child)
            return true;
        if (ended < 0)
            return false;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-child, SIGKILL);
            waitpid(child, status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct TracedRun {
    bool ended = false;  // within the limit
    int status = 0;      // strace's, which ends as the driver did
    std::string errors;  // the driver's standard error (strace says nothing with -qq)
    std::vector<std::string> log;
};

std::vector<std::string> WithLog(std::vector<std::string> straceArgs, const std::string& log) {
    straceArgs.insert(straceArgs.begin() + 1, {"-qq", "-o", log});
    return straceArgs;
}

TracedRun RunTraced(const std::vector<std::string>& straceArgs, const std::string& path,
                    const TempFolder& scratch) {
    const std::string logPath = scratch.Path("trace.log");
    const std::string errorsPath = scratch.Path("errors.txt");
    TracedRun run;
    const pid_t child = StartTraced(WithLog(straceArgs, logPath), path, errorsPath);
    run.ended = child > 0 && WaitTraced(child, &run.status);
    bool opened = false;
    run.errors = ReadWholeFile(errorsPath, &opened);
    run.log = StraceLogLines(logPath);
    return run;
}

std::string EndingOf(int status) {
    return WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                             : std::string("killed by SIG") + sigabbrev_np(WTERMSIG(status));
}

// ---- The writer's calls and what each is for -----------------------------------------------

// What a call does for the capture, which says what its failure must leave.
enum class Step {
    Quiet,          // cannot fail here: signal masks, the process id, limits, the allocator
    Walk,           // the sticky-folder rule's look along the path, before the open
    Open,           // the open of the path itself
    Probe,          // after the open, what chooses between whole and in place
    FileStatus,     // the opened file's status
    TemporaryMade,  // the temporary file made beside the path
    TemporaryRoom,  // the temporary's room reserved before its bytes
    TemporaryData,  // the temporary's bytes, their sync, its close, its link
    Rename,         // the whole temporary renamed over the path
    AfterRename,    // whatever follows the rename: the capture is whole at the path
    Reserve,        // in place: the space reserved
    InPlaceWrite,   // in place: the bytes written
    Cut,            // in place: the size set after the bytes
    CloseWritten,   // in place: the close of the descriptor the bytes went through
};

const char* StepName(Step step) {
    switch (step) {
        case Step::Quiet:
            return "cannot fail here";
        case Step::Walk:
            return "the look along the path";
        case Step::Open:
            return "the open of the path";
        case Step::Probe:
            return "a probe for whole or in place";
        case Step::FileStatus:
            return "the opened file's status";
        case Step::TemporaryMade:
            return "the temporary made";
        case Step::TemporaryRoom:
            return "the temporary's reservation";
        case Step::TemporaryData:
            return "the temporary's bytes";
        case Step::Rename:
            return "the rename";
        case Step::AfterRename:
            return "after the rename";
        case Step::Reserve:
            return "the reservation in place";
        case Step::InPlaceWrite:
            return "the write in place";
        case Step::Cut:
            return "the size set in place";
        case Step::CloseWritten:
            return "the close after writing in place";
    }
    return "?";
}

// What the writer has made by some point of its run.
struct Made {
    Holds path = Holds::Nothing;
    std::string temporary;  // its name (Normalised), "" for none
};

struct WriterCall {
    StraceCall call;
    int occurrence = 0;  // its number among the calls of its name since the process started
    Step step = Step::Quiet;
    bool closesPathOnly = false;  // a close of a descriptor opened with O_PATH
    bool holdsAfter = false;      // SIGUSR1 is held once this call has run
    Made after;                   // what is there once this call has run
};

struct Recording {
    std::vector<WriterCall> calls;  // the writer's, between the driver's markers
    Made before;
    bool temporaryReserved = false;  // its room reserved before its bytes, in the recorded run
    std::string problem;             // why it cannot be used, "" when it can
};

bool IsBeginMarker(const StraceCall& call) {
    return call.name == "getpriority" && !call.args.empty() && call.args[0] == "PRIO_PROCESS";
}

bool IsEndMarker(const StraceCall& call) {
    return call.name == "getpriority" && !call.args.empty() && call.args[0] == "PRIO_PGRP";
}

bool IsOpen(const std::string& name) {
    return name == "open" || name == "openat" || name == "openat2" || name == "creat";
}

bool IsRename(const std::string& name) {
    return name == "rename" || name == "renameat" || name == "renameat2";
}

std::string Unquoted(const std::string& arg) {
    return arg.size() >= 2 && arg.front() == '"' && arg.back() == '"'
               ? arg.substr(1, arg.size() - 2)
               : "";
}

std::string OpenedName(const StraceCall& call) {
    const size_t at = call.name == "open" || call.name == "creat" ? 0 : 1;
    return call.args.size() > at ? Unquoted(call.args[at]) : "";
}

bool HasFlag(const StraceCall& call, const char* flag) {
    const size_t at = call.name == "open" ? 1 : 2;
    std::stringstream words(call.args.size() > at ? call.args[at] : "");
    for (std::string word; std::getline(words, word, '|');) {
        if (word == flag)
            return true;
    }
    return false;
}

int FirstDescriptor(const StraceCall& call) {
    if (call.args.empty())
        return -1;
    char* end = nullptr;
    const long value = std::strtol(call.args[0].c_str(), &end, 10);
    return end == call.args[0].c_str() || *end != '\0' ? -1 : static_cast<int>(value);
}

// Whether a signal set as strace prints it ("~[RTMIN RT_1]", "[USR1]", "[]") holds SIGUSR1.
bool HoldsUsr1(const std::string& set) {
    return set.starts_with("~") != (set.find("USR1") != std::string::npos);
}

// The calls that cannot fail for the capture: their errors would be a program's mistake
// (EFAULT, EINVAL), or there are none.
bool IsQuiet(const std::string& name) {
    static const std::set<std::string> quiet = {
        "rt_sigprocmask", "getpid", "gettid", "getrlimit", "prlimit64", "lseek",
        "mmap",           "munmap", "mremap", "brk",       "madvise",   "mprotect",
    };
    return quiet.count(name) != 0;
}

// Names each call's step, and what is made once it has run, from the recorded run.
Recording Understand(const std::vector<std::string>& log, const Fixture& fixture,
                     const std::string& path) {
    Recording recording;
    recording.before.path = fixture.earlierSize > 0 ? Holds::Earlier : Holds::Nothing;
    Made made = recording.before;
    std::map<std::string, int> seen;
    std::set<int> pathOnly;  // descriptors open with O_PATH
    int pathFd = -1, temporaryFd = -1;
    bool begun = false, ended = false, opened = false, renamed = false, writtenInPlace = false;
    bool held = false, temporaryWritten = false;
    for (const StraceCall& call : StraceLogCalls(log)) {
        const int occurrence = ++seen[call.name];
        if (!begun) {
            begun = IsBeginMarker(call);
            continue;
        }
        if (IsEndMarker(call)) {
            ended = true;
            break;
        }
        WriterCall writer;
        writer.call = call;
        writer.occurrence = occurrence;
        const int fd = FirstDescriptor(call);
        const bool ok = StraceReturned(call) >= 0;
        const std::string& name = call.name;
        if (IsQuiet(name)) {
            writer.step = Step::Quiet;
        } else if (renamed) {
            writer.step = Step::AfterRename;
        } else if (IsOpen(name) && OpenedName(call) == path) {
            writer.step = Step::Open;
            opened = true;
            if (ok && !HasFlag(call, "O_PATH")) {
                pathFd = static_cast<int>(StraceReturned(call));
                if (HasFlag(call, "O_CREAT") && made.path == Holds::Nothing)
                    made.path = Holds::Empty;
            }
        } else if (!opened) {
            writer.step = Step::Walk;
        } else if (IsRename(name)) {
            writer.step = Step::Rename;
            if (ok) {
                renamed = true;
                made = Made{Holds::New, ""};
            }
        } else if (name == "linkat" || (fd >= 0 && fd == temporaryFd)) {
            const bool data = name == "write" || name == "pwrite64" || name == "fsync" ||
                              name == "fdatasync" || name == "close" || name == "linkat";
            writer.step = data                  ? Step::TemporaryData
                          : name == "fallocate" ? Step::TemporaryRoom
                                                : Step::Probe;
            recording.temporaryReserved |= name == "fallocate" && ok && !temporaryWritten;
            temporaryWritten |= data;
            if (name == "linkat" && ok && call.args.size() > 3)
                made.temporary = Normalised(Unquoted(call.args[3]));
        } else if (fd >= 0 && fd == pathFd) {
            if (name == "newfstatat" || name == "fstat" || name == "statx") {
                writer.step = Step::FileStatus;
            } else if (name == "fallocate") {
                writer.step = Step::Reserve;
            } else if (name == "write" || name == "pwrite64") {
                writer.step = Step::InPlaceWrite;
                writtenInPlace = true;
                if (ok)
                    made.path = fixture.earlierSize > kNewSize ? Holds::Spliced : Holds::New;
            } else if (name == "ftruncate") {
                writer.step = Step::Cut;
                if (ok && writtenInPlace)
                    made.path = Holds::New;
            } else {
                writer.step = name == "close" && writtenInPlace ? Step::CloseWritten : Step::Probe;
            }
        } else if (IsOpen(name) && ok && (HasFlag(call, "O_CREAT") || HasFlag(call, "O_TMPFILE"))) {
            writer.step = Step::TemporaryMade;
            temporaryFd = static_cast<int>(StraceReturned(call));
            if (!HasFlag(call, "O_TMPFILE"))
                made.temporary = Normalised(OpenedName(call));
        } else {
            writer.step = Step::Probe;
        }
        if (IsOpen(name) && ok && HasFlag(call, "O_PATH"))
            pathOnly.insert(static_cast<int>(StraceReturned(call)));
        if (name == "close")
            writer.closesPathOnly = pathOnly.erase(fd) != 0;
        if ((name == "unlinkat" || name == "unlink") && ok)
            made.temporary.clear();  // the only file the writer removes on its way
        if (name == "rt_sigprocmask" && call.args.size() > 1 && call.args[1] != "NULL") {
            const bool usr1 = HoldsUsr1(call.args[1]);
            if (call.args[0] == "SIG_SETMASK")
                held = usr1;
            else if (usr1)
                held = call.args[0] == "SIG_BLOCK";
        }
        writer.holdsAfter = held;
        writer.after = made;
        recording.calls.push_back(std::move(writer));
    }
    if (!ended)
        recording.problem = "the recorded run has no window between the driver's markers";
    else if (pathFd < 0)
        recording.problem = "the recorded run never opened the path";
    return recording;
}

std::string Describe(const WriterCall& writer) {
    return writer.call.name + " #" + std::to_string(writer.occurrence) + " [" +
           StepName(writer.step) + "]: " + Normalised(writer.call.line);
}

// The errors the system can give at this call, chosen for where it is: an open that creates
// can meet a full disk or quota, one with O_PATH only permissions and the descriptor limit, a
// close of an O_PATH descriptor has nothing to flush. nullopt for a call the table does not
// know: the table grows with the writer.
std::optional<std::vector<int>> ErrorsAt(const WriterCall& writer) {
    const StraceCall& call = writer.call;
    const std::string& name = call.name;
    if (writer.step == Step::Quiet)
        return std::vector<int>{};
    // The temporary's own steps also meet what the system lacks for a while (descriptors, memory)
    // and an interrupting signal; the path's open fails with them as with any other error.
    const bool temporary = writer.step == Step::TemporaryMade ||
                           writer.step == Step::TemporaryData || writer.step == Step::TemporaryRoom;
    if (IsOpen(name)) {
        if (HasFlag(call, "O_PATH"))
            return std::vector<int>{EACCES, EMFILE};
        if (temporary)
            return std::vector<int>{EACCES, EPERM, EMFILE, ENFILE, EIO,
                                    ENOMEM, EINTR, ENOSPC, EDQUOT, EROFS};
        if (HasFlag(call, "O_CREAT") || HasFlag(call, "O_TMPFILE"))
            return std::vector<int>{EACCES, EPERM, EMFILE, ENOSPC, EDQUOT, EROFS};
        return std::vector<int>{EACCES, EPERM, EMFILE, EROFS, ETXTBSY};
    }
    if (name == "close" && temporary)
        return std::vector<int>{EIO, ENOSPC, EDQUOT, EINTR};
    if (name == "close")
        return writer.closesPathOnly ? std::vector<int>{} : std::vector<int>{EIO, ENOSPC, EDQUOT};
    if (name == "newfstatat" || name == "statx")  // of a descriptor (""), or of a name
        return call.args.size() > 1 && call.args[1] == "\"\"" ? std::vector<int>{EIO}
                                                              : std::vector<int>{EACCES};
    if (name == "fstat")
        return std::vector<int>{EIO};
    if (name == "fstatfs" || name == "statfs")
        return std::vector<int>{EIO, ENOSYS};
    if (name == "readlinkat" || name == "readlink")  // ENOENT: no /proc
        return std::vector<int>{EACCES, ENOENT};
    if (name == "flistxattr" || name == "listxattr" || name == "llistxattr")
        return std::vector<int>{ENOTSUP, EIO};
    if (name == "fgetxattr" || name == "getxattr" || name == "lgetxattr")
        return std::vector<int>{ENODATA, EIO};
    if (name == "fsetxattr")
        return std::vector<int>{ENOSPC, EDQUOT, EPERM, ENOTSUP};
    if (name == "fchmod" || name == "fchmodat")
        return std::vector<int>{EPERM, EIO, EROFS, EINTR};
    if (name == "fchown" || name == "fchownat")
        return std::vector<int>{EPERM, EIO, EROFS};
    if (name == "write" || name == "pwrite64" || name == "writev" || name == "pwritev")
        return std::vector<int>{ENOSPC, EDQUOT, EFBIG, EIO, EINTR};
    if (name == "fsync" || name == "fdatasync")
        return std::vector<int>{EIO, ENOSPC, EDQUOT, EINTR};
    if (IsRename(name))
        return std::vector<int>{EXDEV, EBUSY, EPERM, EACCES, ENOSPC, EDQUOT, EIO, ENOMEM, EINTR};
    if (name == "fallocate")
        return std::vector<int>{ENOSPC, EDQUOT, EFBIG, EIO, EPERM, EOPNOTSUPP, EINTR};
    if (name == "ftruncate")
        return std::vector<int>{EIO, EPERM};
    if (name == "unlinkat" || name == "unlink")
        return std::vector<int>{EIO, EBUSY, EPERM};
    if (name == "linkat")
        return std::vector<int>{ENOSPC, EDQUOT, EPERM, EIO, EEXIST};
    if (name == "ioctl")
        return std::vector<int>{ENOTTY, EIO};
    return std::nullopt;
}

// The outcomes a row may end in.
enum Outcome : unsigned {
    kWhole = 1,    // status 0, the whole new bytes at the path, nothing beside; over an earlier
                   // file of one name, a new file (replaced whole)
    kEarlier = 2,  // status 3 and the reason; the path as it was, nothing beside
    kSpliced = 4,  // status 3 and the reason; in place, the new bytes over the earlier tail
    kNewSaid = 8,  // status 3 and the reason; in place, the new bytes written and not sure
    kIntoEarlier = 16,  // status 0, the whole new bytes written into the earlier file itself
};

// Errors that say the system could not make a call now (descriptors, memory, the disk):
// where one answers a step that chooses between whole and in place, the capture fails; it never
// goes in place for them.
bool CannotDoNow(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO;
}

// Whether a probe's failure with this error is one of docs/captures.md's reasons to write in
// place: the system names no folder that holds the file (no /proc, a folder or name it does not
// let the program look at), or an attribute of the file's cannot be read (gone since it was
// listed).
bool InPlaceReason(const WriterCall& writer, int error) {
    const StraceCall& call = writer.call;
    if (CannotDoNow(error))
        return false;
    if (call.name == "readlinkat" || call.name == "readlink" || call.name == "fgetxattr")
        return true;
    if (IsOpen(call.name) && HasFlag(call, "O_PATH"))
        return true;  // the folder, opened by the name the system gave
    return (call.name == "newfstatat" || call.name == "statx") && call.args.size() > 1 &&
           Unquoted(call.args[1]) == kName;  // the file's name in that folder
}

// What the failure of a call with this error must leave, as a user of a plain open expects:
// where the writer's own looks fail for what the file or folder is (the look along the path,
// its probes, a folder that refuses a new file, room for a second copy), the capture still goes
// whole, or in place for a reason docs/captures.md gives; where the system could not make a
// call (CannotDoNow), or a step of the temporary fails otherwise (its bits refused, its rename),
// the earlier file stays and the reason is said; an interrupted call is made again. In place, a
// failure after the bytes went out is said with what it left. A file system's own "no room" is
// believed: after it, the capture goes in place only where the room is held (the earlier file's
// reservation, or its blocks holding the new bytes), and not at all where the temporary's
// reservation had held.
unsigned Allowed(const WriterCall& writer, int error, bool temporaryReserved,
                 const Fixture& fixture) {
    const bool noRoom = error == ENOSPC || error == EDQUOT;
    switch (writer.step) {
        case Step::Quiet:
        case Step::AfterRename:
            return kWhole;
        case Step::Walk:
            // A look the system cannot make now fails the open; one it refuses leaves the path
            // to the open, and a file reached so is written where it opens.
            return CannotDoNow(error) ? kEarlier : kWhole | kIntoEarlier;
        case Step::Open:
            return kEarlier;
        case Step::FileStatus:
            // Unknown, the file just made at a new path is removed (a handler could not tell
            // it from another moved onto the path), and the write fails.
            return kEarlier;
        case Step::Probe:
            if (writer.call.name == "fchmod")  // the temporary's own bits
                return error == EINTR ? kWhole : kEarlier;
            if (CannotDoNow(error))
                return kWhole | kEarlier;  // failed, or a look whose answer was not needed
            return InPlaceReason(writer, error) ? kWhole | kIntoEarlier : kWhole;
        case Step::TemporaryMade:
            // A folder that refuses a new file for permission (EACCES; EPERM only where its own
            // rules say so, and strace's EPERM is no rule of the folder's), or no room for a
            // second copy where the earlier file's room is held.
            if (error == EINTR)
                return kWhole;
            return error == EACCES || noRoom ? kIntoEarlier : kEarlier;
        case Step::TemporaryRoom:
            if (noRoom)
                return kIntoEarlier;
            return error == EOPNOTSUPP || error == EINTR ? kWhole : kEarlier;
        case Step::TemporaryData:
            if (noRoom)
                return temporaryReserved ? kEarlier : kIntoEarlier;
            return error == EINTR ? kWhole : kEarlier;
        case Step::Rename:
            return error == EINTR ? kWhole : kEarlier;
        case Step::Reserve:
            // No room over blocks that already hold the new bytes: written as a plain open
            // writes there.
            if (noRoom)
                return fixture.earlierSize >= kNewSize ? kWhole : kEarlier;
            return error == EOPNOTSUPP || error == EINTR ? kWhole : kEarlier;
        case Step::InPlaceWrite:
            return error == EINTR ? kWhole : kEarlier;
        case Step::Cut:
            return kSpliced;
        case Step::CloseWritten:
            return kNewSaid;
    }
    return 0;
}

// "" when the row ended in one of the outcomes allowed; otherwise what it did and left.
// `earlierInode`, the earlier file's, tells a file replaced whole from one written in place;
// a new path's empty file, made in the run, is not known, and either counts there.
std::string NotAllowed(const TracedRun& run, const Left& left, const Fixture& fixture, Step step,
                       int error, unsigned allowed, ino_t earlierInode) {
    const std::string reason =
        std::string(step == Step::Open || (step == Step::Walk && CannotDoNow(error))
                        ? "cannot be opened for writing"
                        : "cannot be written") +
        " (" + std::strerror(error) + ")";
    const bool exited = WIFEXITED(run.status);
    const bool clean = left.beside.empty() && left.linked;
    unsigned got = 0;
    if (exited && WEXITSTATUS(run.status) == 0 && run.errors.empty() && clean &&
        PathHolds(left, Holds::New, fixture)) {
        if (fixture.earlierSize == 0)
            got = kWhole | kIntoEarlier;
        else if (fixture.secondName)
            got = kWhole;  // in place by its second name, whatever the row
        else
            got = left.inode == earlierInode ? kIntoEarlier : kWhole;
    }
    if (exited && WEXITSTATUS(run.status) == 3 && run.errors == reason + "\n" && clean) {
        if (PathHolds(left, fixture.earlierSize > 0 ? Holds::Earlier : Holds::Nothing, fixture))
            got = kEarlier;
        else if (fixture.secondName && PathHolds(left, Holds::Spliced, fixture))
            got = kSpliced;
        else if (fixture.secondName && PathHolds(left, Holds::New, fixture))
            got = kNewSaid;
    }
    if ((got & allowed) != 0)
        return "";
    std::string expected;
    for (const auto& [bit, text] :
         {std::pair{kWhole, "the whole new file, status 0"},
          std::pair{kEarlier, "the path as it was, status 3"},
          std::pair{kSpliced, "the new bytes over the earlier tail, status 3"},
          std::pair{kNewSaid, "the new bytes, status 3"},
          std::pair{kIntoEarlier, "the whole new bytes in the earlier file, status 0"}}) {
        if ((allowed & bit) != 0)
            expected += (expected.empty() ? "" : " or ") + std::string(text);
    }
    if ((allowed & ~(kWhole | kIntoEarlier)) != 0)
        expected += ", saying '" + reason + "'";
    std::string said = run.errors;
    if (said.ends_with("\n"))
        said.pop_back();
    const std::string how = got == kWhole         ? " (replaced whole)"
                            : got == kIntoEarlier ? " (in place)"
                                                  : "";
    return EndingOf(run.status) + (said.empty() ? "" : ", '" + said + "'") + ", " +
           DescribeLeft(left, fixture) + how + "; expected " + expected + ", nothing beside";
}

// ---- The rows ------------------------------------------------------------------------------

struct Traced {
    Recording recording;
    std::string skip;  // why this machine cannot run the table
};

// The recorded run over a fresh fixture, understood.
Traced Record(const Fixture& fixture) {
    Traced traced;
    if (StraceFind().empty()) {
        traced.skip = "strace is not installed (scripts/setup-deps.sh installs it)";
        return traced;
    }
    TempFolder folder("korvel-faults"), scratch("korvel-faults-log");
    MakeFixture(fixture, folder);
    if (folder.Root().empty()) {
        traced.recording.problem = "no folder for the fixture";
        return traced;
    }
    const std::string path = folder.Path(kName);
    const TracedRun run = RunTraced({StraceFind()}, path, scratch);
    if (run.ended && run.log.empty() && run.errors.find("ptrace") != std::string::npos) {
        traced.skip = "ptrace is refused here: " + run.errors;
        return traced;
    }
    const Left left = LeftIn(folder, fixture);
    if (!run.ended || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0 ||
        !PathHolds(left, Holds::New, fixture) || !left.beside.empty()) {
        traced.recording.problem =
            "the recorded run did not write the capture: " + EndingOf(run.status) + ", '" +
            run.errors + "', " + DescribeLeft(left, fixture);
        return traced;
    }
    traced.recording = Understand(run.log, fixture, path);
    return traced;
}

// Proves from a row's log that its injection met the recorded call: the call of that name and
// number comes after the begin marker with the same arguments (outputs aside: a structure, an
// address, what a call read back), and for an error it is the one call marked injected. ""
// when it did.
std::string InjectionMissed(const std::vector<std::string>& log, const WriterCall& writer,
                            bool error) {
    const std::vector<StraceCall> calls = StraceLogCalls(log);
    int count = 0, injected = 0;
    bool begun = false;
    const StraceCall* met = nullptr;
    for (const StraceCall& call : calls) {
        begun = begun || IsBeginMarker(call);
        injected += call.injected ? 1 : 0;
        if (call.name == writer.call.name && ++count == writer.occurrence && begun)
            met = &call;
    }
    if (met == nullptr)
        return "the injection met none of the writer's calls";
    if (error && (injected != 1 || !met->injected))
        return "the injected error did not land on that call alone";
    const auto isOutput = [](const std::string& arg) {
        return arg.starts_with("{") || arg.starts_with("0x") || arg.starts_with("[");
    };
    const std::vector<std::string>& recorded = writer.call.args;
    for (size_t i = 0; i < recorded.size() && i < met->args.size(); ++i) {
        if (met->args[i].find("<unfinished ...>") != std::string::npos)
            break;  // ended in the call: the rest was never printed
        if (!isOutput(recorded[i]) && !isOutput(met->args[i]) &&
            Normalised(recorded[i]) != Normalised(met->args[i]))
            return "the injection met " + Normalised(met->line);
    }
    return "";
}

// strace's arguments for a row. An error's row stops the driver at the two calls it traces
// alone (seccomp-bpf, which needs -f); strace 6.1 delivers no signal it injects so, and a
// signal's row stops at every call.
std::vector<std::string> RowArgs(const WriterCall& writer, const std::string& what) {
    std::vector<std::string> args = {
        StraceFind(), "-e", "trace=" + writer.call.name + ",getpriority", "-e",
        "inject=" + writer.call.name + ":" + what + ":when=" + std::to_string(writer.occurrence)};
    if (what.starts_with("error="))
        args.insert(args.begin() + 1, {"-f", "--seccomp-bpf"});
    return args;
}

struct Row {
    TracedRun run;
    Left left;
    ino_t earlierInode = 0;  // the earlier file's, before the run
    std::string missed;      // "" when the injection met its call
};

// One row over a fresh fixture; again while its injection meets another call (StartTraced).
Row RunRow(const Fixture& fixture, const WriterCall& writer, const std::string& what) {
    Row row;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        TempFolder folder("korvel-faults"), scratch("korvel-faults-log");
        MakeFixture(fixture, folder);
        struct stat earlier {};
        row.earlierInode = stat(folder.Path(kName).c_str(), &earlier) == 0 ? earlier.st_ino : 0;
        row.run = RunTraced(RowArgs(writer, what), folder.Path(kName), scratch);
        row.left = LeftIn(folder, fixture);
        row.missed = !row.run.ended
                         ? "the run did not end within the limit"
                         : InjectionMissed(row.run.log, writer, what.starts_with("error="));
        if (row.missed.empty() || !row.run.ended)
            break;
    }
    return row;
}

class WholeFileFaultsTest : public testing::TestWithParam<const Fixture*> {};

// Each call the writer makes fails in turn with each error the system can give there.
TEST_P(WholeFileFaultsTest, EachCallFailsWithEachErrorInTurn) {
    const Fixture& fixture = *GetParam();
    const Traced traced = Record(fixture);
    if (!traced.skip.empty())
        GTEST_SKIP() << traced.skip;
    ASSERT_EQ(traced.recording.problem, "");
    // A temporary's room is reserved before its bytes: not on XFS, where the fixtures' folder
    // may be, whose reservation marks a file for good.
    struct statfs temporaries {};
    if (!fixture.secondName &&
        statfs(std::filesystem::temp_directory_path().c_str(), &temporaries) == 0 &&
        temporaries.f_type != XFS_SUPER_MAGIC) {
        EXPECT_TRUE(traced.recording.temporaryReserved)
            << "the temporary's room was not reserved before its bytes";
    }
    int rows = 0;
    for (const WriterCall& writer : traced.recording.calls) {
        const std::optional<std::vector<int>> errors = ErrorsAt(writer);
        if (!errors) {
            ADD_FAILURE() << "no errors listed for " << writer.call.name
                          << ", a call the writer now makes: " << Describe(writer);
            continue;
        }
        for (const int error : *errors) {
            const Row row = RunRow(fixture, writer, std::string("error=") + strerrorname_np(error));
            ++rows;
            const std::string named = std::string(fixture.name) + ", " + Describe(writer) +
                                      " fails with " + strerrorname_np(error) + ": ";
            if (!row.missed.empty()) {
                ADD_FAILURE() << named << row.missed;
                continue;
            }
            const std::string wrong =
                NotAllowed(row.run, row.left, fixture, writer.step, error,
                           Allowed(writer, error, traced.recording.temporaryReserved, fixture),
                           row.earlierInode);
            EXPECT_EQ(wrong, "") << named;
        }
    }
    EXPECT_GT(rows, 0);
    std::cout << "[          ] " << fixture.name << ": " << traced.recording.calls.size()
              << " calls, " << rows << " rows\n";
}

// SIGUSR1 is taken once the call it arrived at has run, or at the first call after it that
// lets it in again: the index of that call.
size_t TakenAt(const Recording& recording, size_t index) {
    while (index + 1 < recording.calls.size() && recording.calls[index].holdsAfter)
        ++index;
    return index;
}

// Runs the fixture with `signal` delivered at each of the writer's calls in turn; `judge` is
// given the recording, the call's index and its row, and says what is wrong ("" when nothing).
void EachCallWithSignal(
    const Fixture& fixture, const char* signal,
    const std::function<std::string(const Recording&, size_t, const Row&)>& judge) {
    const Traced traced = Record(fixture);
    if (!traced.skip.empty())
        GTEST_SKIP() << traced.skip;
    ASSERT_EQ(traced.recording.problem, "");
    const std::vector<WriterCall>& calls = traced.recording.calls;
    for (size_t index = 0; index < calls.size(); ++index) {
        const Row row = RunRow(fixture, calls[index], std::string("signal=") + signal);
        const std::string named =
            std::string(fixture.name) + ", " + signal + " at " + Describe(calls[index]) + ": ";
        const std::string wrong =
            row.missed.empty() ? judge(traced.recording, index, row) : row.missed;
        EXPECT_EQ(wrong, "") << named;
    }
}

// SIGUSR1, caught, at each call: what the writer made is removed and the process ends by the
// signal, the path holding what it held then (the earlier file, or the whole new one once
// renamed; in place, what the bytes written so far make of it).
TEST_P(WholeFileFaultsTest, ACaughtSignalAtEachCallLeavesNothingBeside) {
    const Fixture& fixture = *GetParam();
    EachCallWithSignal(
        fixture, "SIGUSR1", [&](const Recording& recording, size_t index, const Row& row) {
            Holds holds = recording.calls[TakenAt(recording, index)].after.path;
            if (holds == Holds::Empty)
                holds = Holds::Nothing;  // the new path's empty file, the
                                         // handler's to remove
            const bool asExpected =
                WIFSIGNALED(row.run.status) && WTERMSIG(row.run.status) == SIGUSR1 &&
                PathHolds(row.left, holds, fixture) && row.left.beside.empty() && row.left.linked;
            return asExpected ? std::string()
                              : EndingOf(row.run.status) + ", " + DescribeLeft(row.left, fixture) +
                                    "; expected killed by SIGUSR1, " + HoldsName(holds) +
                                    " at the path and nothing beside";
        });
}

// SIGKILL at each call, which cannot be caught and ends the process before the call runs:
// what was made so far stays, and that is at most the temporary being written, or the empty
// file holding a new path, beside the earlier file or the whole new one.
TEST_P(WholeFileFaultsTest, SigkillAtEachCallLeavesAtMostWhatWasBeingMade) {
    const Fixture& fixture = *GetParam();
    EachCallWithSignal(
        fixture, "SIGKILL", [&](const Recording& recording, size_t index, const Row& row) {
            const Made& made = index == 0 ? recording.before : recording.calls[index - 1].after;
            const std::vector<std::string> beside = made.temporary.empty()
                                                        ? std::vector<std::string>{}
                                                        : std::vector<std::string>{made.temporary};
            const bool asExpected = WIFSIGNALED(row.run.status) &&
                                    WTERMSIG(row.run.status) == SIGKILL &&
                                    PathHolds(row.left, made.path, fixture) &&
                                    row.left.beside == beside && row.left.linked;
            return asExpected ? std::string()
                              : EndingOf(row.run.status) + ", " + DescribeLeft(row.left, fixture) +
                                    "; expected " + HoldsName(made.path) + " at the path" +
                                    (made.temporary.empty() ? "" : ", " + made.temporary) +
                                    " and nothing else beside";
        });
}

// A rename that says done and did nothing (strace returns 0 without running it): the writer
// looks at the path, finds the earlier file (or the new path's empty file) still there, and
// takes the rename for failed (Stale file handle): the capture fails, the path as it was and
// nothing beside it, as after any rename that failed but a sticky folder's refusal. Taken at
// its word, the rename would leave the capture called written with the earlier file at the path
// and the temporary beside it.
TEST(WholeFileFaultsRenameTest, ARenameSaidDoneThatDidNothingIsTakenForFailed) {
    for (const Fixture* fixture : {&kNewPath, &kReplaced}) {
        SCOPED_TRACE(fixture->name);
        const Traced traced = Record(*fixture);
        if (!traced.skip.empty())
            GTEST_SKIP() << traced.skip;
        ASSERT_EQ(traced.recording.problem, "");
        const auto rename =
            std::find_if(traced.recording.calls.begin(), traced.recording.calls.end(),
                         [](const WriterCall& writer) { return writer.step == Step::Rename; });
        ASSERT_NE(rename, traced.recording.calls.end()) << "the recorded run renamed nothing";
        const Row row = RunRow(*fixture, *rename, "retval=0");
        ASSERT_EQ(row.missed, "");
        EXPECT_EQ(NotAllowed(row.run, row.left, *fixture, Step::Rename, ESTALE, kEarlier,
                             row.earlierInode),
                  "");
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WholeFileFaultsTest,
                         testing::Values(&kNewPath, &kReplaced, &kInPlace),
                         [](const testing::TestParamInfo<const Fixture*>& info) {
                             return std::string(info.param == &kNewPath    ? "NewPath"
                                                : info.param == &kReplaced ? "Replaced"
                                                                           : "InPlace");
                         });

// ---- The temporary's sync -------------------------------------------------------------------

// The temporary's bytes are synced after its last write and before it is renamed over the path,
// so that a crash after the rename finds the whole file there, never an empty one (a journal
// can commit the rename before the data): seen in the recorded run's calls, for a new path and
// a file replaced by rename. No failure row shows a sync that is not made.
TEST(WholeFileFaultsSyncTest, TheTemporaryIsSyncedAfterItsBytesAndBeforeItsRename) {
    for (const Fixture* fixture : {&kNewPath, &kReplaced}) {
        SCOPED_TRACE(fixture->name);
        const Traced traced = Record(*fixture);
        if (!traced.skip.empty())
            GTEST_SKIP() << traced.skip;
        ASSERT_EQ(traced.recording.problem, "");
        const std::vector<WriterCall>& calls = traced.recording.calls;
        const auto first = [&](size_t from, const std::function<bool(const WriterCall&)>& is) {
            for (size_t i = from; i < calls.size(); ++i) {
                if (is(calls[i]))
                    return i;
            }
            return calls.size();
        };
        size_t lastWrite = calls.size();
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].step == Step::TemporaryData &&
                (calls[i].call.name == "write" || calls[i].call.name == "pwrite64"))
                lastWrite = i;
        }
        ASSERT_LT(lastWrite, calls.size()) << "no write of the temporary";
        const size_t sync = first(lastWrite, [](const WriterCall& writer) {
            return writer.step == Step::TemporaryData &&
                   (writer.call.name == "fsync" || writer.call.name == "fdatasync");
        });
        const size_t rename = first(0, [](const WriterCall& writer) {
            return writer.step == Step::Rename && StraceReturned(writer.call) == 0;
        });
        ASSERT_LT(rename, calls.size()) << "no rename";
        EXPECT_LT(sync, rename) << "the temporary is not synced between its last write and its "
                                   "rename";
    }
}

// ---- Edges ---------------------------------------------------------------------------------

// A capture of exactly the file-size limit is written, as a plain open writes it; one byte more
// is refused before a byte is written (File too large), the earlier file as it was. Run in a
// child, under the limit, that ignores SIGXFSZ as the program does: over a new path, a file
// replaced by rename and a file written in place.
TEST(WholeFileEdgesTest, ACaptureOfExactlyTheFileSizeLimitIsWritten) {
    for (const Fixture* fixture : {&kNewPath, &kReplaced, &kInPlace}) {
        for (const size_t limit : {kNewSize, kNewSize - 1}) {
            SCOPED_TRACE(std::string(fixture->name) + ", a limit of " + std::to_string(limit));
            const bool fits = limit == kNewSize;
            TempFolder folder("korvel-faults");
            MakeFixture(*fixture, folder);
            const std::string path = folder.Path(kName);
            const std::string twin = folder.Path("plain.png");
            const pid_t child = fork();
            if (child == 0) {
                WholeFileIgnoreSignals();
                const rlimit under{limit, limit};
                if (setrlimit(RLIMIT_FSIZE, &under) != 0)
                    _exit(2);
                // The plain open first: it must write exactly what the writer may.
                if ((PlainOpenWrite(twin, NewBytes()) == "") != fits)
                    _exit(3);
                WholeFile file;
                std::string reason;
                bool written = WholeFileOpen(&file, path, &reason);
                if (written) {
                    WholeFileWrite(&file, NewBytes().data(), NewBytes().size());
                    written = WholeFileFinish(&file, &reason);
                }
                _exit(written == fits &&
                              reason == (fits ? "" : "cannot be written (File too large)")
                          ? 0
                          : 1);
            }
            ASSERT_GT(child, 0);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status)) << EndingOf(status);
            ASSERT_NE(WEXITSTATUS(status), 3) << "the plain open does not write what it should";
            EXPECT_EQ(WEXITSTATUS(status), 0)
                << (fits ? "refused at the limit" : "written past the limit");
            unlink(twin.c_str());
            const Left left = LeftIn(folder, *fixture);
            const Holds asItWas = fixture->earlierSize > 0 ? Holds::Earlier : Holds::Nothing;
            EXPECT_TRUE(PathHolds(left, fits ? Holds::New : asItWas, *fixture) &&
                        left.beside.empty() && left.linked)
                << DescribeLeft(left, *fixture);
        }
    }
}

// An empty capture is written wherever it goes: over a file with a second name (in place: cut
// to nothing, both names seeing it), over a file replaced by rename, at a new path. A
// reservation of no bytes is refused by the system (fallocate of length 0: EINVAL), so none is
// asked for.
TEST(WholeFileEdgesTest, AnEmptyCaptureIsWrittenWhereverItGoes) {
    for (const Fixture* fixture : {&kInPlace, &kReplaced, &kNewPath}) {
        SCOPED_TRACE(fixture->name);
        TempFolder folder("korvel-faults");
        MakeFixture(*fixture, folder);
        WholeFile file;
        std::string reason;
        ASSERT_TRUE(WholeFileOpen(&file, folder.Path(kName), &reason)) << reason;
        EXPECT_TRUE(WholeFileFinish(&file, &reason)) << reason;
        EXPECT_EQ(reason, "");
        const Left left = LeftIn(folder, *fixture);
        EXPECT_TRUE(PathHolds(left, Holds::Empty, *fixture) && left.beside.empty() && left.linked)
            << DescribeLeft(left, *fixture);
    }
}

// ---- Another user's look while the writer is stopped ---------------------------------------

constexpr uid_t kOtherUser = 65534;  // nobody

// A child, as another user, that opens for reading every entry of the folder it may open and
// keeps them; told to go on, it reads each descriptor from its start and answers with the
// names whose descriptor reads the new bytes.
class OtherUsersLook {
  public:
    explicit OtherUsersLook(const std::string& folder) {
        int ready[2], go[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (pipe2(go, O_CLOEXEC) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]);
            alarm(60);
            Look(folder, ready[1], go[0]);
        }
        close(ready[1]);
        close(go[0]);
        answers_ = ready[0];
        go_ = go[1];
        char byte = 0;
        opened_ = pid_ > 0 && read(answers_, &byte, 1) == 1;
    }
    ~OtherUsersLook() {
        if (answers_ >= 0)
            close(answers_);
        if (go_ >= 0)
            close(go_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    OtherUsersLook(const OtherUsersLook&) = delete;
    OtherUsersLook& operator=(const OtherUsersLook&) = delete;

    bool Opened() const { return opened_; }

    // The names whose descriptor reads the new bytes ("" for none), or "the look failed".
    std::string NamesReadingTheNewBytes() {
        char byte = 1;
        if (!opened_ || write(go_, &byte, 1) != 1)
            return "the look failed";
        std::string answer;
        char buffer[256];
        ssize_t got = 0;
        while ((got = read(answers_, buffer, sizeof(buffer))) > 0)
            answer.append(buffer, static_cast<size_t>(got));
        int status = 0;
        const bool ended = waitpid(pid_, &status, 0) == pid_;
        pid_ = 0;
        if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !answer.ends_with("\n"))
            return "the look failed";
        answer.pop_back();
        return answer;
    }

  private:
    [[noreturn]] static void Look(const std::string& folder, int answers, int go) {
        if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)
            _exit(125);
        std::vector<std::pair<std::string, int>> held;
        for (const std::string& name : FolderNames(folder)) {
            const int fd = open((folder + "/" + name).c_str(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0)
                held.emplace_back(name, fd);
        }
        char byte = 1;
        if (write(answers, &byte, 1) != 1 || read(go, &byte, 1) != 1)
            _exit(124);
        std::string answer;
        for (const auto& [name, fd] : held) {
            // The start is enough: the new bytes go from the start of whatever holds them.
            uint8_t start[16] = {};
            if (pread(fd, start, sizeof(start), 0) == static_cast<ssize_t>(sizeof(start)) &&
                std::memcmp(start, NewBytes().data(), sizeof(start)) == 0)
                answer += Normalised(name) + " ";
        }
        answer += "\n";
        _exit(write(answers, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size())
                  ? 0
                  : 124);
    }

    pid_t pid_ = 0;
    int answers_ = -1;
    int go_ = -1;
    bool opened_ = false;
};

struct PrivateRow {
    bool ended = false;
    int status = 0;
    std::string read;    // the names another user read the new bytes through
    std::string missed;  // "" when the stop met its call
    Left left;
};

// The writer stopped at the call (SIGSTOP; strace writes each line of its log as it goes, the
// stop's included), another user's look, the writer let go on, and what the look read.
PrivateRow RunPrivateRow(const WriterCall& writer) {
    PrivateRow row;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        TempFolder folder("korvel-faults"), scratch("korvel-faults-log");
        MakeFixture(kPrivate, folder);
        if (chmod(folder.Root().c_str(), 0755) != 0) {
            row.missed = "the folder cannot be opened to others";
            return row;
        }
        const std::string logPath = scratch.Path("trace.log");
        const pid_t strace = StartTraced(WithLog(RowArgs(writer, "signal=SIGSTOP"), logPath),
                                         folder.Path(kName), scratch.Path("errors.txt"));
        const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
        bool stopped = false;
        row.ended = strace <= 0;
        while (!stopped && !row.ended && std::chrono::steady_clock::now() < deadline) {
            const std::vector<std::string> log = StraceLogLines(logPath);
            stopped = !log.empty() && log.back() == "--- stopped by SIGSTOP ---";
            row.ended = !stopped && waitpid(strace, &row.status, WNOHANG) == strace;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        row.read = "never stopped";
        if (stopped) {
            OtherUsersLook look(folder.Root().string());
            // To strace's whole group, the driver in it.
            row.ended = kill(-strace, SIGCONT) == 0 && WaitTraced(strace, &row.status);
            row.read = look.Opened() ? look.NamesReadingTheNewBytes() : "the look failed";
        }
        if (!row.ended && strace > 0) {
            kill(-strace, SIGKILL);
            waitpid(strace, &row.status, 0);
        }
        row.left = LeftIn(folder, kPrivate);
        row.missed = row.ended ? InjectionMissed(StraceLogLines(logPath), writer, false)
                               : "the run did not end within the limit";
        if (row.missed.empty() || !row.ended)
            break;
    }
    return row;
}

// Over root's 0600 file, the writer stopped at each of its calls while another user opens
// every entry of the folder and keeps what it opened: once the writer has finished, no
// descriptor that user got reads the new bytes.
TEST(WholeFilePrivacyTest, AnotherUserNeverHoldsTheNewBytesOfAPrivateFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: root's private file, and another user to look at it";
    const Traced traced = Record(kPrivate);
    if (!traced.skip.empty())
        GTEST_SKIP() << traced.skip;
    ASSERT_EQ(traced.recording.problem, "");
    for (const WriterCall& writer : traced.recording.calls) {
        const PrivateRow row = RunPrivateRow(writer);
        const std::string named =
            std::string(kPrivate.name) + ", stopped at " + Describe(writer) + ": ";
        if (!row.missed.empty()) {
            ADD_FAILURE() << named << row.missed;
            continue;
        }
        if (!WIFEXITED(row.status) || WEXITSTATUS(row.status) != 0 ||
            !PathHolds(row.left, Holds::New, kPrivate) || !row.left.beside.empty()) {
            ADD_FAILURE() << named << EndingOf(row.status) << ", "
                          << DescribeLeft(row.left, kPrivate)
                          << "; expected the whole new file and nothing beside";
            continue;
        }
        EXPECT_EQ(row.read, "") << named << "another user's descriptor reads the new bytes";
    }
}

// ---- The empty file of a new path ----------------------------------------------------------

// A signal's clean-up removes the empty file that a new path's open made only while that very
// file is at the path: a file moved onto the path meanwhile is someone else's and stays. It
// leaves errno as it was, for the code the signal interrupted, whatever its looks met (a file
// removed meanwhile: No such file).
TEST(WholeFilePlaceholderTest, ASignalRemovesTheEmptyFileOnlyWhileItIsThere) {
    struct Case {
        const char* name;
        bool replacedMeanwhile;
        bool removedMeanwhile = false;
    };
    for (const Case& c : {Case{"left as made", false}, Case{"another file moved onto it", true},
                          Case{"removed meanwhile", false, true}}) {
        SCOPED_TRACE(c.name);
        TempFolder folder("korvel-faults");
        const std::string path = folder.Path(kName);
        WholeFile file;
        std::string reason;
        ASSERT_TRUE(WholeFileOpen(&file, path, &reason)) << reason;
        ASSERT_EQ(FolderNames(folder.Root().string()), std::vector<std::string>{kName});
        const std::vector<uint8_t> other = WholeFaultBytes(100, 7);
        if (c.replacedMeanwhile) {
            WriteFileBytes(folder.Path("other.png"), other);
            ASSERT_EQ(rename(folder.Path("other.png").c_str(), path.c_str()), 0);
        }
        if (c.removedMeanwhile) {
            ASSERT_EQ(unlink(path.c_str()), 0);
        }
        errno = EDOM;
        WholeFileRemoveTemporaryNow();
        EXPECT_EQ(errno, EDOM) << "errno changed to " << strerrorname_np(errno);
        WholeFileAbandon(&file);
        bool opened = false;
        const std::vector<uint8_t> left = ReadFileBytes(path, &opened);
        if (c.replacedMeanwhile) {
            EXPECT_TRUE(opened && left == other) << "the file moved onto the path was removed";
        } else {
            EXPECT_FALSE(opened) << "the empty file was left";
        }
    }
}

// The empty file a new path's open made, removed or replaced by another file meanwhile (another
// save of the path closed first, someone removed it): the capture is put at the path whole, as
// the latest save of it, and nothing is left beside. It was written in place into the empty
// file, which no name reached any more, and then said failed (No such file or directory, Stale
// file handle).
TEST(WholeFilePlaceholderTest, AnEmptyFileRemovedOrReplacedMeanwhileIsReplacedAtThePath) {
    for (const bool replacedMeanwhile : {false, true}) {
        SCOPED_TRACE(replacedMeanwhile ? "another file moved onto it" : "removed meanwhile");
        TempFolder folder("korvel-faults");
        const std::string path = folder.Path(kName);
        WholeFile file;
        std::string reason;
        ASSERT_TRUE(WholeFileOpen(&file, path, &reason)) << reason;
        if (replacedMeanwhile) {
            WriteFileBytes(folder.Path("other.png"), WholeFaultBytes(100, 7));
            ASSERT_EQ(rename(folder.Path("other.png").c_str(), path.c_str()), 0);
        } else {
            ASSERT_EQ(unlink(path.c_str()), 0);
        }
        WholeFileWrite(&file, NewBytes().data(), NewBytes().size());
        EXPECT_TRUE(WholeFileFinish(&file, &reason)) << reason;
        EXPECT_EQ(reason, "");
        EXPECT_TRUE(ReadFileBytes(path) == NewBytes()) << "the capture is not at the path";
        EXPECT_EQ(FolderNames(folder.Root().string()), std::vector<std::string>{kName});
    }
}

// Files open at once, as an engine's streams may be: each open keeps its own record of the
// empty file it made at a new path, so that a removal (a signal's) removes every one, and a file
// given up removes its own whatever was opened after it. With one record for the latest open,
// the first file's empty file was left at its path.
TEST(WholeFilePlaceholderTest, FilesOpenAtOnceEachKeepTheirOwnRecord) {
    const std::vector<uint8_t> earlier = WholeFaultBytes(2000, 99);
    struct Case {
        const char* name;
        bool removal;          // WholeFileRemoveTemporaryNow while all three are open
        const char* finished;  // the names finished, in this order; the others given up
    };
    const Case cases[] = {
        {"a removal while three are open", true, ""},
        {"the first given up after the second is finished", false, "b"},
        {"the second given up after the first is finished", false, "a"},
        {"finished in the order opened", false, "abc"},
        {"finished in the other order", false, "cba"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder("korvel-faults");
        const std::string finished = c.finished;
        WriteFileBytes(folder.Path("c.png"), earlier);  // "c" replaced; "a" and "b" new paths
        WholeFile files[3];
        for (int i = 0; i < 3; ++i) {
            std::string reason;
            ASSERT_TRUE(
                WholeFileOpen(&files[i], folder.Path(std::string(1, 'a' + i) + ".png"), &reason))
                << reason;
            WholeFileWrite(&files[i], NewBytes().data(), NewBytes().size());
        }
        if (c.removal) {
            WholeFileRemoveTemporaryNow();
            EXPECT_EQ(FolderNames(folder.Root().string()), std::vector<std::string>{"c.png"})
                << "the removal left an open file's empty file";
        }
        std::vector<std::string> expected;
        for (const char name : finished) {
            std::string reason;
            EXPECT_TRUE(WholeFileFinish(&files[name - 'a'], &reason)) << name << ": " << reason;
            expected.push_back(std::string(1, name) + ".png");
        }
        for (int i = 0; i < 3; ++i) {
            if (finished.find(static_cast<char>('a' + i)) == std::string::npos) {
                EXPECT_EQ(WholeFileAbandon(&files[i]), "");
            }
        }
        if (finished.find('c') == std::string::npos)
            expected.push_back("c.png");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FolderNames(folder.Root().string()), expected);
        for (const std::string& name : expected) {
            const bool written = finished.find(name[0]) != std::string::npos;
            EXPECT_TRUE(ReadFileBytes(folder.Path(name)) == (written ? NewBytes() : earlier))
                << name << " holds neither what was written nor the earlier file";
        }
    }
}

// ---- A rename answered wrongly -------------------------------------------------------------

// What the next rename does in place of the system's alone, set by a case; cleared once used.
std::function<int(int, const char*, int, const char*)> nextRename;

}  // namespace

// The writer's rename comes here (this program's definition before the C library's), so that
// a case can make one answer as a network file system may, where strace can only fail a call
// before the system does it and the fault file system names files by numbers of its own.
extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
    if (nextRename) {
        const auto fault = std::exchange(nextRename, nullptr);
        return fault(fromFolder, from, toFolder, to);
    }
    return renameat2(fromFolder, from, toFolder, to, 0);
}

namespace {

// A rename done and then answered with an error (its reply lost and the call sent again, which
// finds the temporary gone: ENOENT) left the whole capture at the path: written, nothing
// beside. A rename refused once another program moved its file onto the path leaves that file
// alone: the capture is not written into it in place, and the rename's reason is said. A
// rename said done whose path then holds the temporary's file at half its size (cut meanwhile)
// does not hold the capture: not written.
TEST(WholeFileRenameAnswerTest, TheCaptureIsSaidWrittenOnlyWhereThePathHoldsIt) {
    struct Case {
        const char* name;
        bool doneFirst;  // else another file moved onto the path, and the rename refused
        int error;       // 0: said done
    };
    const Case cases[] = {{"done, then answered No such file", true, ENOENT},
                          {"done, then answered Input/output error", true, EIO},
                          {"refused once another file is at the path", false, EIO},
                          {"said done, the path holding the file at half its size", true, 0}};
    const std::vector<uint8_t> other = WholeFaultBytes(100, 7);
    for (const Fixture* fixture : {&kNewPath, &kReplaced}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(fixture->name) + ", " + c.name);
            TempFolder folder("korvel-faults");
            MakeFixture(*fixture, folder);
            const std::string path = folder.Path(kName);
            const std::string otherPath = folder.Path("other.png");
            if (!c.doneFirst)
                WriteFileBytes(otherPath, other);
            bool renamed = false;
            nextRename = [&](int fromFolder, const char* from, int toFolder, const char* to) {
                renamed = true;
                if (c.doneFirst && renameat2(fromFolder, from, toFolder, to, 0) != 0)
                    return -1;
                if (!c.doneFirst && rename(otherPath.c_str(), path.c_str()) != 0)
                    return -1;
                if (c.error == 0)
                    return truncate(path.c_str(), static_cast<off_t>(NewBytes().size() / 2));
                errno = c.error;
                return -1;
            };
            WholeFile file;
            std::string reason;
            bool written = WholeFileOpen(&file, path, &reason);
            if (written) {
                WholeFileWrite(&file, NewBytes().data(), NewBytes().size());
                written = WholeFileFinish(&file, &reason);
            }
            nextRename = nullptr;
            EXPECT_TRUE(renamed) << "the writer renamed nothing";
            const Left left = LeftIn(folder, *fixture);
            EXPECT_EQ(left.beside, std::vector<std::string>{}) << "left beside the path";
            if (c.doneFirst && c.error == 0) {
                EXPECT_FALSE(written) << "said written with " << DescribeLeft(left, *fixture);
                EXPECT_TRUE(reason.starts_with("cannot be written (")) << reason;
            } else if (c.doneFirst) {
                EXPECT_TRUE(written) << reason;
                EXPECT_EQ(reason, "");
                EXPECT_TRUE(PathHolds(left, Holds::New, *fixture)) << DescribeLeft(left, *fixture);
            } else {
                EXPECT_FALSE(written);
                EXPECT_EQ(reason, "cannot be written (Input/output error)");
                EXPECT_TRUE(left.exists && left.bytes == other) << DescribeLeft(left, *fixture);
            }
        }
    }
}

// ---- A failed create that made its file, where stamps hold whole seconds -------------------

// The next exclusive create of a temporary makes its file and then fails with this error (0:
// none), as libfuse's create does where its look at what it made fails.
int nextTemporaryCreateFails = 0;

}  // namespace

// The writer's openat comes here first, by its symbol: the C library's header defines an inline
// openat of its own. Every other call goes on to the system unchanged.
extern "C" int InterposedOpenat(int folder, const char* name, int flags, ...) __asm__("openat");
extern "C" int InterposedOpenat(int folder, const char* name, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    const int descriptor = static_cast<int>(syscall(SYS_openat, folder, name, flags, mode));
    if (descriptor >= 0 && nextTemporaryCreateFails != 0 && (flags & O_EXCL) != 0 &&
        std::strstr(name, ".korvel-") != nullptr) {
        close(descriptor);
        errno = std::exchange(nextTemporaryCreateFails, 0);
        return -1;
    }
    return descriptor;
}

namespace {

// What the writer did in a child inside a mounted folder's namespace.
struct MountedWrite {
    std::string ended;          // "" where the child exited 0, else how it ended
    bool createFailed = false;  // the failure nextTemporaryCreateFails planned met its call
    bool written = false;
    std::string reason;
};

// How a write inside a mounted folder's namespace is made.
enum class By {
    Writer,     // the capture writer
    PlainOpen,  // a plain open, as `cat new > PATH`: open with O_TRUNC, the bytes, close
};

// Writes the bytes (the new ones unless given) at `path` in a child that enters the disk's
// namespace (so that the path is the one a program names, not one through /proc); the writer
// opens it from the folder `openFrom` and finishes from `finishFrom` where they are given.
MountedWrite WriteInside(const MountedFolder& disk, const std::string& path,
                         const std::vector<uint8_t>& bytes = NewBytes(), By by = By::Writer,
                         const std::string& openFrom = "", const std::string& finishFrom = "") {
    MountedWrite result;
    int said[2];
    if (pipe2(said, O_CLOEXEC) != 0) {
        result.ended = "no pipe";
        return result;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);
        close(said[0]);
        if (!disk.Enter())
            _exit(125);
        WholeFile file;
        std::string reason;
        bool written = false;
        if (by == By::PlainOpen) {
            reason = PlainOpenWrite(path, bytes);
            written = reason.empty();
        } else {
            if (!openFrom.empty() && chdir(openFrom.c_str()) != 0)
                _exit(123);
            written = WholeFileOpen(&file, path, &reason);
            if (written) {
                WholeFileWrite(&file, bytes.data(), bytes.size());
                if (!finishFrom.empty() && chdir(finishFrom.c_str()) != 0)
                    _exit(122);
                written = WholeFileFinish(&file, &reason);
            }
        }
        const std::string answer =
            std::string(nextTemporaryCreateFails == 0 ? "1" : "0") + (written ? "1" : "0") + reason;
        _exit(write(said[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size())
                  ? 0
                  : 124);
    }
    close(said[1]);
    std::string answer;
    char buffer[256];
    for (ssize_t got = 0; child > 0 && (got = read(said[0], buffer, sizeof(buffer))) > 0;)
        answer.append(buffer, static_cast<size_t>(got));
    close(said[0]);
    int status = 0;
    if (child <= 0 || waitpid(child, &status, 0) != child) {
        result.ended = "no child";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.size() < 2) {
        result.ended = EndingOf(status);
    } else {
        result.createFailed = answer[0] == '1';
        result.written = answer[1] == '1';
        result.reason = answer.substr(2);
    }
    return result;
}

// ---- Cases on a file system of their own ----------------------------------------------------

// A case with a file system of the kind it names mounted on its scratch folder (mounted_, as a
// program inside the mount's namespace names it; disk_->View() from this process), skipped with
// a word where the machine cannot mount one. An overlay's lower layer (mounted_ + ".lower") is
// filled before Mount.
class MountedCase : public testing::Test {
  protected:
    // Mounts the file system, or skips the case: the case returns when IsSkipped().
    void Mount(MountedFolder::Kind kind) {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root, to mount a file system";
        ASSERT_EQ(mkdir(mounted_.c_str(), 0755), 0);
        disk_ = std::make_unique<MountedFolder>(kind, mounted_);
        if (!disk_->Ready())
            GTEST_SKIP() << disk_->Why();
    }

    TempFolder scratch_{"korvel-faults"};
    const std::string mounted_ = scratch_.Path("disk");
    std::unique_ptr<MountedFolder> disk_;  // unmounted before the scratch folder goes
};

using WholeFileFailedCreateTest = MountedCase;

// On exFAT through FUSE, whose stamps hold whole seconds (and no birth time), a temporary whose
// exclusive create made it and then failed is taken for the writer's and removed: its stamp,
// the second it was made in, is earlier than the time read before the call, and counts. The
// capture then fails with the create's reason, the path as it was, nothing beside. Run
// mid-second, where that second is earlier than the time read by a whole tick and more.
TEST_F(WholeFileFailedCreateTest, ATemporaryItMadeIsRemovedWhereStampsHoldWholeSeconds) {
    ASSERT_NO_FATAL_FAILURE(Mount(MountedFolder::Kind::Exfat));
    if (IsSkipped())
        return;
    const MountedFolder& disk = *disk_;
    const std::string& mounted = mounted_;
    for (const Fixture* fixture : {&kNewPath, &kReplaced}) {
        SCOPED_TRACE(fixture->name);
        const std::string sub = "/" + std::to_string(fixture->earlierSize);
        const std::string view = disk.View() + sub;
        ASSERT_EQ(mkdir(view.c_str(), 0755), 0);
        if (fixture->earlierSize > 0)
            WriteFileBytes(view + "/" + kName, EarlierBytes(*fixture));
        for (timespec now{}; clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
                             (now.tv_nsec < 100000000 || now.tv_nsec > 500000000);)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        nextTemporaryCreateFails = EIO;
        const MountedWrite wrote = WriteInside(disk, mounted + sub + "/" + kName);
        nextTemporaryCreateFails = 0;
        ASSERT_EQ(wrote.ended, "");
        EXPECT_TRUE(wrote.createFailed) << "no temporary's create was failed";
        EXPECT_FALSE(wrote.written);
        EXPECT_EQ(wrote.reason, "cannot be written (Input/output error)");
        const Left left = LeftIn(view, *fixture);
        const Holds asItWas = fixture->earlierSize > 0 ? Holds::Earlier : Holds::Nothing;
        EXPECT_TRUE(PathHolds(left, asItWas, *fixture) && left.beside.empty())
            << DescribeLeft(left, *fixture);
    }
}

// ---- Flags a file system sets on its own --------------------------------------------------

using WholeFileLayoutFlagsTest = MountedCase;

// On XFS, a file with blocks reserved past its end (FS_XFLAG_PREALLOC, which XFS sets at a
// fallocate and keeps for good) is still replaced by rename: a new file lacks that flag, as it
// lacks an attribute fork (FS_XFLAG_HASATTR), without anything a user set being lost; and the
// capture lacks it too.
TEST_F(WholeFileLayoutFlagsTest, AFileWithFlagsXfsSetsOnItsOwnIsReplacedByRename) {
    ASSERT_NO_FATAL_FAILURE(Mount(MountedFolder::Kind::Xfs));
    if (IsSkipped())
        return;
    const MountedFolder& disk = *disk_;
    const std::string& mounted = mounted_;
    const std::string view = disk.View();
    const std::string path = view + "/" + kName;
    WriteFileBytes(path, EarlierBytes(kReplaced));
    const int earlier = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(earlier, 0);
    ASSERT_EQ(fallocate(earlier, FALLOC_FL_KEEP_SIZE, 0, 1 << 20), 0) << std::strerror(errno);
    fsxattr flags{};
    ASSERT_EQ(ioctl(earlier, FS_IOC_FSGETXATTR, &flags), 0) << std::strerror(errno);
    close(earlier);
    ASSERT_NE(flags.fsx_xflags & FS_XFLAG_PREALLOC, 0u) << "XFS set no preallocation flag";
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const MountedWrite wrote = WriteInside(disk, mounted + "/" + kName);
    ASSERT_EQ(wrote.ended, "");
    EXPECT_TRUE(wrote.written) << wrote.reason;
    const Left left = LeftIn(view, kReplaced);
    EXPECT_TRUE(PathHolds(left, Holds::New, kReplaced) && left.beside.empty())
        << DescribeLeft(left, kReplaced);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not replaced by rename";
    // Nor does the new file carry the flag, as a plain open's new file does not: XFS keeps it
    // on a file once reserved, so the temporary is not reserved there.
    const int now = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(now, 0);
    fsxattr nowFlags{};
    ASSERT_EQ(ioctl(now, FS_IOC_FSGETXATTR, &nowFlags), 0) << std::strerror(errno);
    close(now);
    EXPECT_EQ(nowFlags.fsx_xflags & FS_XFLAG_PREALLOC, 0u) << "the capture carries XFS's flag";
}

// ---- What XFS keeps of a file -------------------------------------------------------------

using WholeFileXfsTest = MountedCase;

// What a user sets with FS_IOC_FSSETXATTR (xfs_io chproj, extsize), each on its own: a file with
// a project ID alone, or an extent-size hint alone, is written in place (a new file would carry
// neither) and keeps it, as a plain open keeps it. The flag of blocks reserved past the end
// (FS_XFLAG_PREALLOC, set by XFS at a reservation) is left as a plain open leaves it: not on a
// file that did not have it, written in place (a second name) or replaced by rename.
TEST_F(WholeFileXfsTest, WhatAUserSetIsKeptAndNoReservationFlagIsLeft) {
    ASSERT_NO_FATAL_FAILURE(Mount(MountedFolder::Kind::Xfs));
    if (IsSkipped())
        return;
    const MountedFolder& disk = *disk_;
    const std::string& mounted = mounted_;
    struct Row {
        const char* name;
        uint32_t flags;  // extended flags given to the earlier file, with the fields below
        uint32_t project;
        uint32_t extentSize;
        bool secondName;
        bool inPlace;
    };
    const Row rows[] = {
        {"a project ID alone", 0, 42, 0, false, true},
        {"an extent-size hint alone", FS_XFLAG_EXTSIZE, 0, 1 << 20, false, true},
        {"a second name", 0, 0, 0, true, true},
        {"one name", 0, 0, 0, false, false},
    };
    const auto extended = [](const std::string& path) {
        fsxattr got{};
        const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(descriptor >= 0 ? ioctl(descriptor, FS_IOC_FSGETXATTR, &got) : -1, 0)
            << path << ": " << std::strerror(errno);
        if (descriptor >= 0)
            close(descriptor);
        return got;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string sub = "/" + std::to_string(&row - rows);
        const std::string view = disk.View() + sub;
        const std::string path = view + "/" + kName;
        ASSERT_EQ(mkdir(view.c_str(), 0755), 0);
        // The hints are given while the file has no blocks (XFS refuses them after).
        const int made = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(made, 0);
        fsxattr given{};
        ASSERT_EQ(ioctl(made, FS_IOC_FSGETXATTR, &given), 0) << std::strerror(errno);
        given.fsx_xflags |= row.flags;
        given.fsx_projid = row.project;
        given.fsx_extsize = row.extentSize;
        ASSERT_EQ(ioctl(made, FS_IOC_FSSETXATTR, &given), 0) << std::strerror(errno);
        close(made);
        WriteFileBytes(path, EarlierBytes(kReplaced));
        if (row.secondName) {
            ASSERT_EQ(link(path.c_str(), (view + "/" + kSecondName).c_str()), 0);
        }
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        const fsxattr was = extended(path);
        ASSERT_EQ(was.fsx_xflags & FS_XFLAG_PREALLOC, 0u);

        const MountedWrite wrote = WriteInside(disk, mounted + sub + "/" + kName);
        ASSERT_EQ(wrote.ended, "");
        EXPECT_TRUE(wrote.written) << wrote.reason;
        EXPECT_EQ(wrote.reason, "");
        EXPECT_TRUE(ReadFileBytes(path) == NewBytes()) << "the path does not hold the capture";
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, row.inPlace)
            << (row.inPlace ? "replaced by rename, not written in place"
                            : "written in place, not replaced by rename");
        const fsxattr now = extended(path);
        constexpr uint32_t kSetByXfs = FS_XFLAG_HASATTR | FS_XFLAG_PREALLOC;
        EXPECT_EQ(now.fsx_xflags & ~kSetByXfs, was.fsx_xflags & ~kSetByXfs);
        EXPECT_EQ(now.fsx_projid, was.fsx_projid);
        EXPECT_EQ(now.fsx_extsize, was.fsx_extsize);
        EXPECT_EQ(now.fsx_cowextsize, was.fsx_cowextsize);
        EXPECT_EQ(now.fsx_xflags & FS_XFLAG_PREALLOC, 0u)
            << "the reservation's flag left: xflags 0x" << std::hex << now.fsx_xflags;
    }
}

// ---- A lower layer's file on overlayfs ---------------------------------------------------

using WholeFileOverlayTest = MountedCase;

// A file of overlayfs's lower layer (a container's image) larger than the upper layer's room,
// with a second name there, is written in place as a plain open writes it: opened truncating, so
// that none of its bytes is copied up first (an open that kept them would copy the whole file
// up, and fail for want of room). The upper layer holds the capture alone.
TEST_F(WholeFileOverlayTest, ALowerFileWrittenInPlaceCopiesNoneOfItsBytesUp) {
    const std::string& mounted = mounted_;
    const std::string lower = mounted + ".lower";
    ASSERT_EQ(mkdir(lower.c_str(), 0755), 0);
    // Past the upper layer's 2 MiB.
    WriteFileBytes(lower + "/" + kName, WholeFaultBytes(3 << 20, 99));
    ASSERT_EQ(link((lower + "/" + kName).c_str(), (lower + "/" + kSecondName).c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(Mount(MountedFolder::Kind::Overlay));
    if (IsSkipped())
        return;
    const MountedFolder& disk = *disk_;
    struct stat status {};
    ASSERT_EQ(stat((disk.View() + "/" + kName).c_str(), &status), 0);
    ASSERT_EQ(status.st_nlink, 2u) << "overlayfs shows one name: the file would be replaced";
    const MountedWrite wrote = WriteInside(disk, mounted + "/" + kName);
    ASSERT_EQ(wrote.ended, "");
    EXPECT_TRUE(wrote.written) << wrote.reason;
    EXPECT_EQ(wrote.reason, "");
    EXPECT_TRUE(ReadFileBytes(disk.View() + "/" + kName) == NewBytes())
        << "the path does not hold the capture";
    const std::vector<uint8_t> upper =
        ReadFileBytes(disk.ViewOf(mounted + ".upper") + "/upper/" + kName);
    EXPECT_TRUE(upper == NewBytes()) << "the upper layer holds " << upper.size() << " bytes";
}

// The same, by a path relative to the folder the save was opened in, finished from another
// folder that holds a file of that name: the truncating open is of the file the open found, and
// the other folder's file is left as it was.
TEST_F(WholeFileOverlayTest, ALowerFileWrittenInPlaceFromAnotherWorkingFolderIsTheOneOpened) {
    const std::string& mounted = mounted_;
    const std::string lower = mounted + ".lower";
    ASSERT_EQ(mkdir(lower.c_str(), 0755), 0);
    WriteFileBytes(lower + "/" + kName, WholeFaultBytes(3 << 20, 99));
    ASSERT_EQ(link((lower + "/" + kName).c_str(), (lower + "/" + kSecondName).c_str()), 0);
    const std::string elsewhere = scratch_.Path("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    const std::vector<uint8_t> others = EarlierBytes(kReplaced);
    WriteFileBytes(elsewhere + "/" + kName, others);
    ASSERT_NO_FATAL_FAILURE(Mount(MountedFolder::Kind::Overlay));
    if (IsSkipped())
        return;
    const MountedFolder& disk = *disk_;
    const MountedWrite wrote = WriteInside(disk, kName, NewBytes(), By::Writer, mounted, elsewhere);
    ASSERT_EQ(wrote.ended, "");
    EXPECT_TRUE(wrote.written) << wrote.reason;
    EXPECT_EQ(wrote.reason, "");
    EXPECT_TRUE(ReadFileBytes(disk.View() + "/" + kName) == NewBytes())
        << "the path does not hold the capture";
    EXPECT_TRUE(ReadFileBytes(elsewhere + "/" + kName) == others)
        << "the other folder's file was written";
}

// The same lower file with one name, and a capture larger than the upper layer's room: the
// temporary's reservation says no room, and the truncating open would need that same room for
// the capture after cutting the file; refused before that open, the file is the lower layer's
// as it was, and nothing of it is in the upper layer.
TEST_F(WholeFileOverlayTest, ALowerFileWhoseTemporaryFoundNoRoomIsLeftAsItWas) {
    const std::string& mounted = mounted_;
    const std::string lower = mounted + ".lower";
    ASSERT_EQ(mkdir(lower.c_str(), 0755), 0);
    const std::vector<uint8_t> earlier = WholeFaultBytes(3 << 20, 99);
    WriteFileBytes(lower + "/" + kName, earlier);
    ASSERT_NO_FATAL_FAILURE(Mount(MountedFolder::Kind::Overlay));
    if (IsSkipped())
        return;
    const MountedFolder& disk = *disk_;
    const MountedWrite wrote =
        WriteInside(disk, mounted + "/" + kName, WholeFaultBytes((2 << 20) + (256 << 10)));
    ASSERT_EQ(wrote.ended, "");
    EXPECT_FALSE(wrote.written);
    EXPECT_EQ(wrote.reason, "cannot be written (No space left on device)");
    const std::vector<uint8_t> left = ReadFileBytes(disk.View() + "/" + kName);
    EXPECT_TRUE(left == earlier) << "the path holds " << left.size() << " other bytes";
    EXPECT_EQ(FolderNames(disk.ViewOf(mounted + ".upper") + "/upper"), std::vector<std::string>{});
}

// ---- Full disks in user space ----------------------------------------------------------------

// File systems in user space that others wrote, their disks full or nearly: the writer over an
// earlier file, and a plain open (`cat new > PATH`) over a twin of it on the same disk, after
// it, and what each left on the disk itself. fuse-overlayfs runs with its writeback cache: the
// pages it cannot place at writeback are dropped after write, fsync, close and rename all said
// done, so its upper layer is looked at once it is unmounted.
struct FullDiskRow {
    const char* name;
    MountedFolder::Kind kind;
    size_t earlierSize;
    size_t captureSize;
    unsigned long long roomLeft;  // free bytes once both earlier files are there
    bool wholeOnly;   // else the whole capture, or refused with the earlier file as it was
    bool plainWhole;  // what the plain open leaves: the whole capture, else one cut short
    // Filled up by writes of 64 KiB, then 4 KiB, until one is refused (MountedFolder::FillUp),
    // where roomLeft's fill stops at the first 64 KiB refused.
    bool filledUp = false;
};

const FullDiskRow kFuseOverlayRow{.name = "fuse-overlayfs, 192 KiB left, a 10 kB earlier file",
                                  .kind = MountedFolder::Kind::FuseOverlay,
                                  .earlierSize = 10000,
                                  .captureSize = 300000,
                                  .roomLeft = 192 << 10,
                                  .wholeOnly = false,
                                  .plainWhole = false};
// A full fuse2fs answers a reservation over blocks the file already has with No space left on
// device, and a write over them too (it counts a write's blocks against the free room): `cat >`,
// whose open cuts the file to nothing first, writes the capture (no larger than the earlier
// file), and so must the writer.
const FullDiskRow kFuse2fsRow{.name = "fuse2fs, a full ext4 disk, an 800 kB earlier file",
                              .kind = MountedFolder::Kind::Fuse2fs,
                              .earlierSize = 800000,
                              .captureSize = 600000,
                              .roomLeft = 0,
                              .wholeOnly = true,
                              .plainWhole = true};
// Filled to its last pages, the same disk lets the temporary be made, and refuses its removal while
// it is open: libfuse hides an open file it is asked to remove by renaming it, which fuse2fs
// refuses for want of room. Nothing is left beside the capture all the same.
const FullDiskRow kFuse2fsFilledUpRow{
    .name = "fuse2fs, an ext4 disk filled to its last pages, an 800 kB earlier file",
    .kind = MountedFolder::Kind::Fuse2fs,
    .earlierSize = 800000,
    .captureSize = 600000,
    .roomLeft = 0,
    .wholeOnly = true,
    .plainWhole = true,
    .filledUp = true};

// Fills the disk that holds `folder` until at most `room` bytes are free (or it is full).
void FillLeaving(const std::string& folder, unsigned long long room) {
    const int filler = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(filler, 0) << std::strerror(errno);
    const std::vector<uint8_t> zeros(64 << 10, 0);
    for (;;) {
        struct statvfs disk {};
        ASSERT_EQ(fstatvfs(filler, &disk), 0);
        const unsigned long long free =
            static_cast<unsigned long long>(disk.f_bfree) * disk.f_frsize;
        if (free <= room)
            break;
        const ssize_t wrote =
            write(filler, zeros.data(), std::min<unsigned long long>(zeros.size(), free - room));
        if (wrote < 0 && errno == ENOSPC)
            break;
        ASSERT_GT(wrote, 0) << std::strerror(errno);
    }
    ASSERT_EQ(fsync(filler), 0);
    close(filler);
}

class WholeFileFullDiskTest : public MountedCase,
                              public testing::WithParamInterface<const FullDiskRow*> {};

TEST_P(WholeFileFullDiskTest, TheEarlierFileOrTheWholeCaptureIsOnTheDisk) {
    const FullDiskRow& row = *GetParam();
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(Mount(row.kind));
    if (IsSkipped())
        return;
    const MountedFolder& disk = *disk_;
    const std::string& mounted = mounted_;
    const bool overlay = row.kind == MountedFolder::Kind::FuseOverlay;
    // The disk beneath, and where the files are on it.
    const std::string beneath = overlay ? disk.ViewOf(mounted + ".upper") : disk.View();
    const std::string stored = overlay ? beneath + "/upper" : beneath;
    const std::vector<uint8_t> earlier = WholeFaultBytes(row.earlierSize, 99);
    const std::vector<uint8_t> capture = WholeFaultBytes(row.captureSize);
    for (const char* twin : {"/w", "/p"}) {
        ASSERT_EQ(mkdir((disk.View() + twin).c_str(), 0755), 0);
        WriteFileBytes(disk.View() + twin + "/" + kName, earlier);
    }
    if (row.filledUp) {
        ASSERT_TRUE(MountedFolder::FillUp(beneath)) << std::strerror(errno);
    } else {
        ASSERT_NO_FATAL_FAILURE(FillLeaving(beneath, row.roomLeft));
    }
    const MountedWrite wrote = WriteInside(disk, mounted + "/w/" + kName, capture);
    const MountedWrite plain = WriteInside(disk, mounted + "/p/" + kName, capture, By::PlainOpen);
    ASSERT_EQ(wrote.ended, "");
    ASSERT_EQ(plain.ended, "");
    if (overlay) {
        ASSERT_TRUE(disk.Unmount());
    }

    const std::vector<uint8_t> plainLeft = ReadFileBytes(stored + "/p/" + kName);
    if (row.plainWhole) {
        EXPECT_EQ(plain.reason, "");
        EXPECT_TRUE(plainLeft == capture) << "the plain open left " << plainLeft.size() << " bytes";
    } else {
        EXPECT_LT(plainLeft.size(), capture.size())
            << "the plain open left the whole capture: the disk had room ('" << plain.reason
            << "')";
    }
    bool opened = false;
    const std::vector<uint8_t> left = ReadFileBytes(stored + "/w/" + kName, &opened);
    // fuse-overlayfs marks a folder made through it opaque with names of its own (".wh..opq").
    std::vector<std::string> beside;
    for (const std::string& name : FolderNames(stored + "/w")) {
        if (!name.starts_with(".wh."))
            beside.push_back(name);
    }
    const bool whole = wrote.written && wrote.reason.empty() && opened && left == capture;
    const bool asItWas = !wrote.written &&
                         wrote.reason == "cannot be written (No space left on device)" && opened &&
                         left == earlier;
    EXPECT_TRUE(whole || (!row.wholeOnly && asItWas))
        << (wrote.written ? "written" : "not written") << " ('" << wrote.reason << "'), "
        << (!opened           ? std::string("nothing")
            : left == earlier ? std::string("the earlier file")
                              : std::to_string(left.size()) + " bytes")
        << " on the disk; expected the whole capture, written"
        << (row.wholeOnly ? "" : ", or the earlier file, refused for want of room");
    EXPECT_EQ(beside, std::vector<std::string>{kName});
}

INSTANTIATE_TEST_SUITE_P(FileSystems, WholeFileFullDiskTest,
                         testing::Values(&kFuseOverlayRow, &kFuse2fsRow, &kFuse2fsFilledUpRow),
                         [](const testing::TestParamInfo<const FullDiskRow*>& info) {
                             return std::string(info.param == &kFuseOverlayRow ? "FuseOverlayfs"
                                                : info.param == &kFuse2fsRow   ? "Fuse2fs"
                                                                               : "Fuse2fsFilledUp");
                         });

// ---- A file's own blocks on a full disk ----------------------------------------------------

// A file on a full disk is written over in place only where its own blocks hold every new byte,
// as the system shows them: a block past its data (its blocks' count takes in an attribute
// block, an extent tree's) or a hole needs room the disk does not have, and a write that met it
// part way would leave the earlier file part written. There the capture is refused, the earlier
// file as it was; where its data blocks hold the capture, it is written. The file with a note
// goes in place for the note; the others, of one name, after their temporary found no room.
// fuse2fs shows no hole (SEEK_HOLE finds the end): there the blocks' count alone shows it, and a
// capture past the blocks is refused (taken for its own blocks, it was cut to 655,360 bytes when
// the write over the hole found no room). On XFS, a capture exactly the file's size goes over
// its own blocks alone and is written.
TEST(WholeFileOwnBlocksTest, AFullDiskWritesOverAFileOnlyWhereItsOwnBlocksHoldTheBytes) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount a file system";
    struct Row {
        const char* name;
        MountedFolder::Kind kind;
        size_t earlierSize;
        off_t holeAt;  // a hole of holeSize bytes punched there; 0: none
        off_t holeSize;
        bool holeShown;  // SEEK_HOLE finds it (fuse2fs shows none)
        bool note;       // a user.note of 3,000 bytes, which ext4 keeps in a block of its own
        size_t captureSize;
        bool written;  // else refused for want of room, the earlier file as it was
    };
    const Row rows[] = {
        {"ext4, a note in a block of its own, a capture one block past its data",
         MountedFolder::Kind::Ext4, 20000, 0, 0, true, true, 22000, false},
        {"ext4, a note in a block of its own, a capture its data blocks hold",
         MountedFolder::Kind::Ext4, 20000, 0, 0, true, true, 15000, true},
        {"tmpfs, a hole inside, a capture over the hole", MountedFolder::Kind::SmallTmpfs, 40960,
         8192, 8192, true, false, 20000, false},
        {"XFS, a hole inside, a capture over the hole", MountedFolder::Kind::Xfs, 600000, 131072,
         131072, true, false, 300000, false},
        {"XFS, no hole, a capture shorter than it", MountedFolder::Kind::Xfs, 600000, 0, 0, true,
         false, 300000, true},
        {"XFS, no hole, a capture exactly its size", MountedFolder::Kind::Xfs, 600000, 0, 0, true,
         false, 600000, true},
        {"fuse2fs, a hole it does not show, a capture past its blocks",
         MountedFolder::Kind::Fuse2fs, 800000, 131072, 131072, false, false, 700000, false},
    };
    TempFolder scratch("korvel-faults");
    std::string unmounted;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string mounted = scratch.Path("disk" + std::to_string(&row - rows));
        ASSERT_EQ(mkdir(mounted.c_str(), 0755), 0);
        const MountedFolder disk(row.kind, mounted);
        if (!disk.Ready()) {
            unmounted += std::string(unmounted.empty() ? "" : "; ") + row.name + ": " + disk.Why();
            continue;
        }
        // In a folder of its own (ext4 has lost+found), the filler beside the folder.
        const std::string folder = disk.View() + "/d";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const std::string path = folder + "/" + kName;
        std::vector<uint8_t> earlier = WholeFaultBytes(row.earlierSize, 99);
        WriteFileBytes(path, earlier);
        const int made = open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(made, 0);
        if (row.holeSize > 0) {
            ASSERT_EQ(fallocate(made, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, row.holeAt,
                                row.holeSize),
                      0)
                << std::strerror(errno);
            std::fill_n(earlier.begin() + row.holeAt, row.holeSize, 0);
            ASSERT_EQ(lseek(made, 0, SEEK_HOLE),
                      row.holeShown ? row.holeAt : static_cast<off_t>(row.earlierSize))
                << (row.holeShown ? "no hole where it was punched" : "a hole shown");
        }
        if (row.note) {
            const std::string note(3000, 'n');
            ASSERT_EQ(fsetxattr(made, "user.note", note.data(), note.size(), 0), 0)
                << std::strerror(errno);
        }
        ASSERT_EQ(fsync(made), 0);
        struct stat status {};
        ASSERT_EQ(fstat(made, &status), 0);
        close(made);
        if (row.note) {
            ASSERT_GT(status.st_blocks * 512,
                      (static_cast<off_t>(row.earlierSize) + 4095) / 4096 * 4096)
                << "no block besides the data";
        }
        if (row.holeSize > 0 && !row.holeShown) {
            ASSERT_LT(status.st_blocks * 512, static_cast<off_t>(row.captureSize))
                << "the blocks' count does not show the hole";
        }
        ASSERT_TRUE(MountedFolder::FillUp(disk.View())) << std::strerror(errno);
        const std::vector<uint8_t> capture = WholeFaultBytes(row.captureSize);
        const MountedWrite wrote = WriteInside(disk, mounted + "/d/" + kName, capture);
        ASSERT_EQ(wrote.ended, "");
        const std::vector<uint8_t> left = ReadFileBytes(path);
        EXPECT_EQ(wrote.written, row.written) << wrote.reason;
        EXPECT_EQ(wrote.reason, row.written ? "" : "cannot be written (No space left on device)");
        EXPECT_TRUE(left == (row.written ? capture : earlier))
            << "the path holds " << left.size() << " bytes, "
            << (left == capture   ? "the capture"
                : left == earlier ? "the earlier file"
                                  : "neither");
        EXPECT_EQ(FolderNames(folder), std::vector<std::string>{kName});
    }
    if (!unmounted.empty())
        GTEST_SKIP() << unmounted;
}

// ---- A removal from another thread -----------------------------------------------------

// WholeFileRemoveTemporaryNow called again and again from another thread (as a watchdog calls
// it) while the writer makes, writes, renames and removes, new paths and earlier files in turn:
// a capture the writer calls written is whole at its path, one it calls failed left the path as
// it was (nothing, or the earlier file), and nothing is left beside them. The removal takes the
// writer's files at random moments, so that it meets each step; the captures go on until both
// outcomes have been seen a few times.
TEST(WholeFileRemovalTest, ARemovalFromAnotherThreadTakesNothingTheWriterFinished) {
    TempFolder folder("korvel-faults");
    ASSERT_FALSE(folder.Root().empty());
    const std::vector<uint8_t> earlier = WholeFaultBytes(2000, 99);
    std::atomic<bool> running{true};
    std::thread remover([&running] {
        uint32_t state = 12345;
        while (running.load()) {
            WholeFileRemoveTemporaryNow();
            state = state * 1664525u + 1013904223u;
            std::this_thread::sleep_for(std::chrono::microseconds((state >> 16) % 6000));
        }
    });
    constexpr int kEnough = 5;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int written = 0, failed = 0, captures = 0;
    std::vector<std::string> expected;
    while ((written < kEnough || failed < kEnough) && std::chrono::steady_clock::now() < deadline) {
        const bool replaced = captures % 2 == 1;
        const std::string name = "shot" + std::to_string(captures++) + ".png";
        const std::string path = folder.Path(name);
        if (replaced)
            WriteFileBytes(path, earlier);
        WholeFile file;
        std::string reason;
        bool wrote = WholeFileOpen(&file, path, &reason);
        if (wrote) {
            WholeFileWrite(&file, NewBytes().data(), NewBytes().size());
            wrote = WholeFileFinish(&file, &reason);
        }
        bool opened = false;
        const std::vector<uint8_t> left = ReadFileBytes(path, &opened);
        if (wrote) {
            ++written;
            EXPECT_TRUE(opened && left == NewBytes())
                << name << " said written, and holds " << (opened ? left.size() : 0) << " bytes";
        } else {
            ++failed;
            EXPECT_TRUE(replaced ? opened && left == earlier : !opened)
                << name << " failed (" << reason << ") and was changed";
        }
        if (opened)
            expected.push_back(name);
    }
    running.store(false);
    remover.join();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderNames(folder.Root().string()), expected);
    EXPECT_GE(written, kEnough) << "of " << captures << " captures";
    EXPECT_GE(failed, kEnough) << "of " << captures << " captures: the removal met too few";
}

}  // namespace
