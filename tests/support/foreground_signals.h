// Signals as a shell leaves them for a job it starts in the foreground, for a test's child
// process that runs a program, or the program's own handlers, whatever the test runner was
// started with: a runner started in the background of a script has SIGINT ignored, and one
// under a supervisor may have signals blocked, and a child inherits both.
//
//   if (fork() == 0) {
//       SignalsAsInAForegroundJob();  // every signal at its default action, none blocked
//       ...
//   }
#pragma once

#include <signal.h>

// Async-signal-safe, so that a child of a process with threads may call it before exec.
inline void SignalsAsInAForegroundJob() {
    for (int signal = 1; signal < NSIG; ++signal)
        ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}
