// The session's variables as the platform reads them at its first call: a frame count, a
// capture name or a script name that cannot be used stops the process with status 2 and
// one line, the value's bytes that do not print written as \xNN.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/whole_file.h"
#include "platform/win32/session.h"
#include "tests/platform/support/platform_test_support.h"
#include "tests/support/capture_started.h"
#include "tests/support/foreground_signals.h"
#include "tests/support/temp_files.h"

namespace {

// Each row is a fresh process: the variables are read once, when the platform starts. A
// refused row gives the whole line on standard error; an accepted one runs on, silent.
TEST(SessionStartupTest, AVariableThatCannotBeUsedStopsTheProgramWithOneLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char* name;
        const char* value;
        const char* refusal;          // null: accepted
        const char* shown = nullptr;  // the value as the line quotes it, if not as set
    };
    const Row rows[] = {
        {"KORVEL_FRAMES", "99999999999999999999",
         "is out of range (0 to 18446744073709551615 frames)"},
        {"KORVEL_FRAMES", "18446744073709551616",
         "is out of range (0 to 18446744073709551615 frames)"},
        {"KORVEL_FRAMES", "18446744073709551615", nullptr},
        {"KORVEL_FRAMES", "000000000000000000000000001", nullptr},
        {"KORVEL_FRAMES", "ten", "is not a number of frames"},
        {"KORVEL_FRAMES", "99999999999999999999x", "is not a number of frames"},
        {"KORVEL_FRAMES", "-1", "is not a number of frames"},
        {"KORVEL_FRAMES", " ", "is not a number of frames"},
        {"KORVEL_CAPTURE", " ", "is blank, not a file name"},
        {"KORVEL_CAPTURE", " \t \n", "is blank, not a file name", " \\x09 \\x0a"},
        {"KORVEL_CAPTURE", " last frame.png", nullptr},
        // Blanks alone name no script either, as they name no capture.
        {"KORVEL_SCRIPT", "  ", "is blank, not a file name"},
        {"KORVEL_SCRIPT", "\t", "is blank, not a file name", "\\x09"},
        // A value's escape sequence is not sent to the terminal.
        {"KORVEL_FRAMES", "1\x1b[2J", "is not a number of frames", "1\\x1b[2J"},
        {"KORVEL_FREELIST_HEAP", "\x1b]0;x\x07", "is neither 1 nor 0", "\\x1b]0;x\\x07"},
        // The drawing threads: 1 to 8, the program's own thread counted.
        {"KORVEL_THREADS", "0", "is out of range (1 to 8 threads)"},
        {"KORVEL_THREADS", "9", "is out of range (1 to 8 threads)"},
        {"KORVEL_THREADS", "abc", "is not a number of threads"},
        {"KORVEL_THREADS", "-1", "is not a number of threads"},
        {"KORVEL_THREADS", " ", "is not a number of threads"},
        {"KORVEL_THREADS", "1", nullptr},
        {"KORVEL_THREADS", "08", nullptr},
    };
    const platform_test::ScopedEnvironment platform("KORVEL_PLATFORM", "headless");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + "='" + row.value + "'");
        const platform_test::ScopedEnvironment variable(row.name, row.value);
        const std::string said = std::string("korvel: ") + row.name + " '" +
                                 (row.shown != nullptr ? row.shown : row.value) + "' " +
                                 (row.refusal != nullptr ? row.refusal : "");
        const std::string line =
            row.refusal != nullptr ? "^" + platform_test::RegexLiteral(said) + "\n$" : "^$";
        EXPECT_EXIT(
            {
                platform_test::FirstPlatformCall();
                std::exit(0);
            },
            ::testing::ExitedWithCode(row.refusal != nullptr ? 2 : 0), line);
    }
}

// A headless run of one frame (nothing drawn), standard output onto /dev/full (lost) or into a
// pipe read back here; then the process ends with SessionExitStatus's answer. A line that should
// have been written and is not in the pipe: 123, so that the lost row proves something.
[[noreturn]] void OneFrameThenExitWithTheSessionStatus(bool lost) {
    int ends[2] = {-1, -1};
    const int out =
        lost ? open("/dev/full", O_WRONLY) : (pipe2(ends, O_NONBLOCK) == 0 ? ends[1] : -1);
    std::fflush(stdout);  // the test runner's own lines, before the run's
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0)
        std::exit(125);
    platform_test::FirstPlatformCall();
    ShowWindow(platform_test::MakeWindow(), SW_SHOW);
    bool quit = false;
    for (int frame = 0; frame < 10 && !quit; ++frame) {
        const std::vector<MSG> taken = platform_test::PumpToFrame();
        quit = !taken.empty() && taken.back().message == WM_QUIT;
    }
    if (!quit)
        std::exit(124);
    char line[256] = {};
    if (!lost && (read(ends[0], line, sizeof(line) - 1) <= 0 ||
                  std::string(line) != "korvel: 0 frames, capture none\n")) {
        std::fprintf(stderr, "the line written: '%s'\n", line);
        std::exit(123);
    }
    std::exit(SessionExitStatus(1));
}

// A run whose session line could not be written ends with status 3 by SessionExitStatus itself,
// as one whose capture was not written: the soak judges the program run in its process by it
// alone, not by the process's standard output (which SessionFinish checks besides, at the
// program's main). The same run with its line written: 0. Each row a fresh process: the
// platform reads its variables once, and standard output's first failure lasts for the process.
TEST(SessionStatusTest, ASessionLineLostMakesTheStatus3) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const platform_test::ScopedEnvironment platform("KORVEL_PLATFORM", "headless");
    const platform_test::ScopedEnvironment frames("KORVEL_FRAMES", "1");
    for (const bool lost : {true, false}) {
        SCOPED_TRACE(lost ? "onto /dev/full" : "into a pipe");
        EXPECT_EXIT(OneFrameThenExitWithTheSessionStatus(lost),
                    ::testing::ExitedWithCode(lost ? 3 : 0), "^$");
    }
}

// A second signal while the run ends ends it at once, by that signal, and what the capture
// writer made is removed first (the empty file that holds a new path's name until the whole
// capture is renamed over it): nothing is left at the capture's path. In a
// child of its own, since the handlers are the process's.
TEST(SessionSignalTest, ASecondSignalEndsAtOnceAndLeavesNoTemporaryFile) {
    TempFolder folder("korvel-signal");
    const std::string root = folder.Root().string();
    ASSERT_FALSE(root.empty());
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        SignalsAsInAForegroundJob();
        alarm(30);
        SessionCatchEndSignals();
        WholeFile file;
        CaptureStartedInChild(root, &file);
        raise(SIGTERM);  // the first: the run goes on to its end
        if (SessionEndSignal() != SIGTERM)
            _exit(3);
        raise(SIGINT);  // the second, during the write
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << ChildEnding(status);
    EXPECT_EQ(FolderNames(root), std::vector<std::string>{});
}

// A run that SessionFinish let end with its status is still ended by SIGTERM, SIGINT or
// SIGHUP arriving after that last check, during its exit (the statics' destructors, the C
// library's exit), and by that signal, not with the status: whatever else happened, a shell
// sees such a run interrupted. In a child of its own, since the handlers are the process's.
TEST(SessionSignalTest, ASignalAfterTheLastCheckEndsTheProcessByIt) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            SignalsAsInAForegroundJob();
            alarm(30);
            SessionCatchEndSignals();
            const int status = SessionFinish(1);  // no signal yet: the status, 0
            raise(signal);
            _exit(status == 0 ? 0 : 5);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << ChildEnding(status);
    }
}

// Every other signal whose default action ends the process ends it at once, by that signal,
// the first time, and what the writer made for the capture being written is removed first (SIGPIPE
// and SIGXFSZ as well: SessionStartSignals ignores them, which this child never calls).
TEST(SessionSignalTest, AnyOtherEndingSignalEndsAtOnceAndLeavesNoTemporaryFile) {
    for (const int signal :
         {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE, SIGXFSZ}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        TempFolder folder("korvel-signal");
        const std::string root = folder.Root().string();
        ASSERT_FALSE(root.empty());
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            SignalsAsInAForegroundJob();
            CoreFilesOff();
            SessionCatchEndSignals();
            WholeFile file;
            CaptureStartedInChild(root, &file);
            raise(signal);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << ChildEnding(status);
        EXPECT_EQ(FolderNames(root), std::vector<std::string>{});
    }
}

// A signal the system gives to another thread (the window libraries run threads of their own)
// is taken by the program's thread, and waits there while that thread holds signals, as the
// capture writer does around its temporary file's making and renaming.
TEST(SessionSignalTest, ASignalOnAnotherThreadWaitsForTheProgramsThread) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        SignalsAsInAForegroundJob();
        alarm(30);
        SessionCatchEndSignals();
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &ending, nullptr);
        const bool waited =
            SignalFromAnotherThreadWaitsHere(SIGTERM, [] { return SessionEndSignal() != 0; }) &&
            SessionEndSignal() == 0;
        pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);  // the handler runs here, now
        const bool taken = SessionEndSignal() == SIGTERM;
        _exit(!waited ? 1 : !taken ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ChildEnding(status);
}

}  // namespace
