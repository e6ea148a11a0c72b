// pthread_create that refuses, put before the C library's own (LD_PRELOAD) by the end-to-end
// tests, as a process limit on threads (`ulimit -u`) refuses: EAGAIN, "Resource temporarily
// unavailable". KORVEL_TEST_THREAD_STARTS says how many threads start first (0 when unset);
// every later one is refused.
//
//   KORVEL_TEST_THREAD_STARTS=2 LD_PRELOAD=libthread_start_refused.so korvel3d
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<long> g_started{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
    const char* allowed = std::getenv("KORVEL_TEST_THREAD_STARTS");
    const long most = allowed != nullptr ? std::strtol(allowed, nullptr, 10) : 0;
    if (g_started.fetch_add(1) >= most)
        return EAGAIN;
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return next != nullptr ? next(thread, attributes, start, argument) : EAGAIN;
}
