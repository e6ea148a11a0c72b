// fchmod that ends the process by SIGKILL at its Nth call, put before the C library's own
// (LD_PRELOAD) by the resources writer's kill test. The writer makes its temporary by an
// exclusive create with no permission bits and gives it the earlier file's with fchmod: a kill
// there leaves a temporary of mode 000, which a user other than root cannot read, every time
// rather than when a kill by the clock happens to fall there.
//
//   KORVEL_TEST_KILL_AT_FCHMOD=13 LD_PRELOAD=libfchmod_that_kills.so korvel_resgen --out DIR
//
// The calls before the Nth, and every call without the variable, do what fchmod does.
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
    if (at != nullptr && calls.fetch_add(1) + 1 == std::strtoul(at, nullptr, 10))
        kill(getpid(), SIGKILL);
    return static_cast<int>(syscall(SYS_fchmod, descriptor, mode));
}
