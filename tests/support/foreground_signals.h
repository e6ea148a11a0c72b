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
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>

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
