#include "platform/base/ending_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/base/whole_file.h"

namespace {

// Besides the real-time signals, which are counted at run time (SIGRTMIN is the C library's).
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPIPE, SIGSYS,  SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Lasts from program load to exit: the thread that takes the signals (0 before the first
// EndingSignalsCatch). Read by handlers: an atomic that is always lock-free.
std::atomic<pid_t> takerThread{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

void OnEndingSignal(int signal) {
    const int savedErrno = errno;
    if (!EndingSignalsPassOn(signal))
        EndingSignalsEndNow(signal);
    errno = savedErrno;
}

void CatchIfDefault(int signal, const struct sigaction& handler) {
    struct sigaction was {};
    if (sigaction(signal, nullptr, &was) == 0 && (was.sa_flags & SA_SIGINFO) == 0 &&
        was.sa_handler == SIG_DFL)
        sigaction(signal, &handler, nullptr);
}

}  // namespace

void EndingSignalsCatch() {
    takerThread.store(gettid(), std::memory_order_relaxed);
    struct sigaction handler {};
    handler.sa_handler = OnEndingSignal;
    // Interrupted system calls go on on a thread that only passes the signal on. Every signal
    // is held while the handler runs, so that none comes between the removal and the end.
    handler.sa_flags = SA_RESTART;
    sigfillset(&handler.sa_mask);
    for (const int signal : kEndingSignals)
        CatchIfDefault(signal, handler);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        CatchIfDefault(signal, handler);
}

bool EndingSignalsPassOn(int signal) {
    const pid_t taker = takerThread.load(std::memory_order_relaxed);
    if (taker == 0 || gettid() == taker)
        return false;
    // Should the taker be gone, the signal ends the process from here.
    return tgkill(getpid(), taker, signal) == 0;
}

void EndingSignalsEndNow(int signal) {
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
