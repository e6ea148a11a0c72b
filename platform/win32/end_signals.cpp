// SIGINT, SIGTERM and SIGHUP: a run asked to end from outside ends as a close of its window
// does, then by that same signal; every other signal that ends the process ends it at once,
// the capture being written removed first (platform/win32/session.h).
#include <signal.h>

#include <cerrno>

#include "platform/base/ending_signals.h"
#include "platform/base/whole_file.h"
#include "platform/win32/session.h"

namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Last from program load to exit: the signal that asked the run to end, set by the handler;
// and whether the run has passed its last look at it (SessionEndBySignal), after which nothing
// would, and a signal ends the process at once (its exit, static objects' destructors
// included).
volatile sig_atomic_t endSignal = 0;
volatile sig_atomic_t pastLastCheck = 0;

// The first signal is recorded for the message pump; a second one, or one after the last
// check, ends the run at once. One that lands on another thread than the program's is passed
// on to it, so that it waits there while the capture writer holds signals
// (platform/base/ending_signals.h).
void OnEndSignal(int signal) {
    const int savedErrno = errno;
    if (EndingSignalsPassOn(signal)) {
        // taken by the program's thread
    } else if (endSignal != 0 || pastLastCheck != 0) {
        EndingSignalsEndNow(signal);
    } else {
        endSignal = signal;
    }
    errno = savedErrno;
}

}  // namespace

void SessionCatchEndSignals() {
    // Every signal that ends the process, at once, the capture being written removed first;
    // the three below then end the run as a close does instead.
    EndingSignalsCatch();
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

void SessionStartSignals() {
    // Ignored first, so that the catching below leaves them ignored.
    WholeFileIgnoreSignals();
    SessionCatchEndSignals();
}

int SessionEndSignal() {
    return endSignal;
}

void SessionEndBySignal() {
    // Set before the look, so that a signal is either seen here or ends the process itself.
    pastLastCheck = 1;
    if (endSignal != 0) {
        EndingSignalsEndNow(endSignal);
    }
}
