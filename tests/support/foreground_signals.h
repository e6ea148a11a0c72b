// Signals as a shell leaves them for a job it starts in the foreground, for a test's child
// process that runs a program, or the program's own handlers, whatever the test runner was
// started with: a runner started in the background of a script has SIGINT ignored, and one
// under a supervisor may have signals blocked, and a child inherits both.
//
//   if (fork() == 0) {
//       SignalsAsInAForegroundJob();  // every signal at its default action, none blocked
//       ...
//   }
//   waitpid(child, &status, 0);
//   EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << ChildEnding(status);
//
// SignalFromAnotherThreadWaitsHere checks that a handler passes a signal that lands on another
// thread on to the one that holds it.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

// Async-signal-safe, so that a child of a process with threads may call it before exec.
inline void SignalsAsInAForegroundJob() {
    for (int signal = 1; signal < NSIG; ++signal)
        ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// No core file for a child ended by a signal that dumps core (SIGQUIT, SIGXCPU, SIGXFSZ), in
// whatever folder it runs. Async-signal-safe.
inline void CoreFilesOff() {
    rlimit core{};
    if (getrlimit(RLIMIT_CORE, &core) == 0) {
        core.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &core);
    }
}

// How a child ended, for a failure's message: "exited with 3", "killed by 15".
inline std::string ChildEnding(int status) {
    return WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status))
                             : "killed by " + std::to_string(WTERMSIG(status));
}

// With the signal held on this thread, sends it to another thread that lets it in, as the
// system may give a signal sent to the process to any thread that does not hold it; true when
// it then waits pending on this thread (a handler there passed it on) within ten seconds, the
// other thread ended. `taken`, when given, stops the wait early: the signal was taken where it
// landed.
inline bool SignalFromAnotherThreadWaitsHere(int signal,
                                             const std::function<bool()>& taken = nullptr) {
    std::atomic<bool> done{false};
    std::thread other([&] {
        // Started with the signal held, as this thread holds it: let it in here.
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    pthread_kill(other.native_handle(), signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    sigset_t pending;
    bool waits = false;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sigpending(&pending);
        waits = sigismember(&pending, signal) == 1;
    } while (!waits && !(taken && taken()) && std::chrono::steady_clock::now() < deadline);
    done = true;
    other.join();
    return waits;
}
