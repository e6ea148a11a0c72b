// fchmod that sends the process SIGKILL (or the signal KORVEL_TEST_SIGNAL_AT_FCHMOD names by
// its number) at its Nth call, put before the C library's own (LD_PRELOAD) by the resources
// writer's kill tests. The writer makes its temporary by an exclusive create with no permission
// bits and gives it the earlier file's with fchmod: a kill there leaves a temporary of mode 000,
// which a user other than root cannot read, every time rather than when a kill by the clock
// happens to fall there; a signal the writer catches there must leave none.
//
//   KORVEL_TEST_KILL_AT_FCHMOD=13 LD_PRELOAD=libfchmod_that_kills.so korvel_resgen --out DIR
//   KORVEL_TEST_KILL_AT_FCHMOD=2 KORVEL_TEST_SIGNAL_AT_FCHMOD=15 LD_PRELOAD=... korvel_resgen ...
//
// The calls before the Nth, and every call without the variable, do what fchmod does; the Nth
// does it too when the signal is caught and returns.
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<unsigned long> calls{0};

}  // namespace

extern "C" int fchmod(int descriptor, mode_t mode) {
    const char* at = std::getenv("KORVEL_TEST_KILL_AT_FCHMOD");
    const char* signal = std::getenv("KORVEL_TEST_SIGNAL_AT_FCHMOD");
    if (at != nullptr && calls.fetch_add(1) + 1 == std::strtoul(at, nullptr, 10))
        kill(getpid(), signal != nullptr ? std::atoi(signal) : SIGKILL);
    return static_cast<int>(syscall(SYS_fchmod, descriptor, mode));
}
