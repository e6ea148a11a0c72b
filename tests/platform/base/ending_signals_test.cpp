// Every signal whose default action ends the process removes the capture writer's temporary
// file and ends the process by that signal; signals ignored or handled before stay so, the
// faults stay the sanitizers', and a signal given to another thread waits for the one that
// writes. Each case in a child of its own: the handlers are the process's.
#include "platform/base/ending_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/whole_file.h"
#include "tests/support/capture_started.h"
#include "tests/support/foreground_signals.h"
#include "tests/support/temp_files.h"

namespace {

std::string EndingName(int signal) {
    const char* name = sigabbrev_np(signal);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

TEST(EndingSignalsTest, EachRemovesTheTemporaryFileAndEndsTheProcessByIt) {
    const int signals[] = {SIGHUP,    SIGINT,   SIGTERM,      SIGQUIT,      SIGUSR1,
                           SIGUSR2,   SIGALRM,  SIGVTALRM,    SIGPROF,      SIGXCPU,
                           SIGXFSZ,   SIGPIPE,  SIGSYS,       SIGIO,        SIGPWR,
                           SIGSTKFLT, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX - 1, SIGRTMAX};
    for (const int signal : signals) {
        SCOPED_TRACE(EndingName(signal));
        TempFolder folder("korvel-ending");
        const std::string root = folder.Root().string();
        ASSERT_FALSE(root.empty());
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            SignalsAsInAForegroundJob();
            CoreFilesOff();
            alarm(30);
            EndingSignalsCatch();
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

volatile sig_atomic_t endingOwnHandlerRan = 0;
void EndingOwnHandler(int) {
    endingOwnHandlerRan = 1;
}

// A signal ignored at the start (nohup, a background job) stays ignored, one handled already
// keeps its handler, and the faults and SIGTRAP keep what they had (the sanitizers' handlers
// in the sanitized build, the default action otherwise).
TEST(EndingSignalsTest, SignalsIgnoredOrHandledBeforeAndTheFaultsAreLeftAsTheyWere) {
    TempFolder folder("korvel-ending");
    const std::string root = folder.Root().string();
    ASSERT_FALSE(root.empty());
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        SignalsAsInAForegroundJob();
        CoreFilesOff();
        alarm(30);
        signal(SIGUSR1, SIG_IGN);
        signal(SIGPIPE, SIG_IGN);
        signal(SIGUSR2, EndingOwnHandler);
        const int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};
        struct sigaction before[std::size(faults)] = {};
        for (size_t i = 0; i < std::size(faults); ++i)
            sigaction(faults[i], nullptr, &before[i]);
        EndingSignalsCatch();
        WholeFile file;
        CaptureStartedInChild(root, &file);
        raise(SIGUSR1);
        raise(SIGPIPE);
        raise(SIGUSR2);
        if (endingOwnHandlerRan != 1)
            _exit(4);
        for (size_t i = 0; i < std::size(faults); ++i) {
            struct sigaction now {};
            sigaction(faults[i], nullptr, &now);
            if (now.sa_handler != before[i].sa_handler || now.sa_flags != before[i].sa_flags)
                _exit(5);
        }
        WholeFileAbandon(&file);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ChildEnding(status);
    EXPECT_EQ(FolderNames(root), std::vector<std::string>{});
}

// The system gives a signal sent to the process to any thread that does not hold it. One that
// lands on another thread is passed on to the thread that writes, and waits there while that
// thread holds signals, as the writer does while it makes or renames its temporary file; it
// ends the process once let in, the temporary removed. The child leaves a mark once it has
// seen the signal wait: taken on the other thread, it would have ended the process before.
TEST(EndingSignalsTest, ASignalOnAnotherThreadWaitsForTheWritersThread) {
    TempFolder folder("korvel-ending"), marks("korvel-ending");
    const std::string root = folder.Root().string(), waitedMark = marks.Path("waited");
    ASSERT_FALSE(root.empty());
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        SignalsAsInAForegroundJob();
        CoreFilesOff();
        alarm(30);
        EndingSignalsCatch();
        WholeFile file;
        CaptureStartedInChild(root, &file);
        sigset_t all, saved;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved);
        const bool waited =
            SignalFromAnotherThreadWaitsHere(SIGUSR1) && FolderNames(root).size() == 1;
        if (!waited)
            _exit(4);
        FILE* mark = std::fopen(waitedMark.c_str(), "w");
        if (mark == nullptr || std::fclose(mark) != 0)
            _exit(6);
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);  // the signal is taken here, now
        _exit(5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << ChildEnding(status);
    EXPECT_EQ(FolderNames(root), std::vector<std::string>{});
    EXPECT_EQ(FolderNames(marks.Root().string()), std::vector<std::string>{"waited"});
}

}  // namespace
