// SIGINT, SIGTERM and SIGHUP: a run asked to end from outside ends as a close of its window
// does, then by that same signal (platform/win32/session.h).
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/whole_file.h"
#include "platform/win32/platform_state.h"
#include "platform/win32/session.h"

namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Lasts from program load to exit: the signal that asked the run to end, set by the handler;
// and the thread that runs the program, which takes every such signal.
volatile sig_atomic_t endSignal = 0;
pid_t programThread = 0;

// Ends the process by the signal now, with its default action; async-signal-safe. A capture's
// temporary file being written is removed first, so that none is left beside its path.
void EndNow(int signal) {
    WholeFileRemoveTemporaryNow();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);  // only if the default action did not end the process
}

// The first signal is recorded for the message pump; a second one ends the run at once. The
// system gives a signal to any thread that does not hold it (the window libraries run threads
// of their own): one that lands elsewhere is passed on to the program's thread, so that it
// waits there while the capture writer holds signals (platform/base/whole_file.h).
void OnEndSignal(int signal) {
    const int savedErrno = errno;
    if (programThread != 0 && gettid() != programThread) {
        tgkill(getpid(), programThread, signal);
    } else if (endSignal != 0) {
        EndNow(signal);
    } else {
        endSignal = signal;
    }
    errno = savedErrno;
}

}  // namespace

namespace platform {

void EndBySignalIfAsked() {
    if (endSignal != 0) {
        EndNow(endSignal);
    }
}

}  // namespace platform

void SessionCatchEndSignals() {
    programThread = gettid();
    struct sigaction handler {};
    handler.sa_handler = OnEndSignal;
    // Interrupted system calls go on, so that a write of the session line or of a capture
    // does not fail for the signal; the three are held while the handler runs.
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);
    for (const int signal : kEndSignals) {
        sigaddset(&handler.sa_mask, signal);
    }
    for (const int signal : kEndSignals) {
        struct sigaction was {};
        if (sigaction(signal, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) {
            sigaction(signal, &handler, nullptr);
        }
    }
}

int SessionEndSignal() {
    return endSignal;
}
