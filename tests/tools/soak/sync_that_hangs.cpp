// fsync and fdatasync that keep the calling thread, put before the C library's own
// (LD_PRELOAD) by the soak's watchdog tests: a capture's sync is where a slow disk keeps a
// frame, with the writer's files made (the empty file at a new path, the temporary beside it).
//
//   KORVEL_TEST_SYNC=hangs LD_PRELOAD=libsync_that_hangs.so korvel_soak ...
//
// KORVEL_TEST_SYNC says how:
//   hangs                  never returns: waits for a signal whose handler ends the process
//   hangs-holding-signals  the same with every signal held, as a thread that waits in the
//                          kernel takes none: waits for the process's end by another thread
//   takes-2s               returns 0 after 2 s of the process's running, in steps of 10 ms: a
//                          stop (SIGSTOP) does not shorten it
// Nothing is synced: what the tests read was written before the call.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

int Sync() {
    const char* how = std::getenv("KORVEL_TEST_SYNC");
    if (how != nullptr && std::strcmp(how, "takes-2s") == 0) {
        const timespec step{0, 10'000'000};
        for (int steps = 0; steps < 200; ++steps)
            nanosleep(&step, nullptr);
        return 0;
    }
    if (how != nullptr && std::strcmp(how, "hangs-holding-signals") == 0) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
    }
    for (;;)
        pause();
}

}  // namespace

extern "C" int fsync(int) {
    return Sync();
}

extern "C" int fdatasync(int) {
    return Sync();
}
