// The note of the first allocation that failed, and its line.
#include "platform/base/out_of_memory.h"

#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace {

// Process-wide from program load to exit; a new run forgets it (OutOfMemoryForget).
std::atomic<bool> g_noted{false};
const char* g_what = nullptr;  // written before g_noted by the first note alone
uint64_t g_bytes = 0;
std::atomic<bool> g_claimed{false};
std::atomic<bool> g_said{false};
std::atomic<OutOfMemoryRelief> g_relief{nullptr};
char g_reliefLine[256] = {};  // the program's thread's
std::new_handler g_previousHandler = nullptr;
// OutOfMemoryWatchFromStart's: the program's name, whether operator new has failed, and the
// terminate handler the process had.
const char* g_watchedProgram = nullptr;
std::atomic<bool> g_newFailed{false};
std::terminate_handler g_previousTerminate = nullptr;

// operator new's last resort before std::bad_alloc: the relief, then whatever handler the
// process had before.
void ReliefNewHandler() {
    if (OutOfMemoryRelieve()) {
        return;
    }
    if (g_previousHandler != nullptr) {
        g_previousHandler();
        return;
    }
    throw std::bad_alloc();
}

// operator new's failure, seen before its std::bad_alloc is thrown: where that throw cannot
// get the memory an exception takes, the library calls std::terminate with no exception.
void FailedNewHandler() {
    g_newFailed.store(true);
    throw std::bad_alloc();
}

[[noreturn]] void TerminateOnOutOfMemory() {
    if (std::current_exception() == nullptr && (g_newFailed.load() || OutOfMemoryNoted())) {
        OutOfMemorySay(g_watchedProgram, nullptr);
        _exit(1);
    }
    if (g_previousTerminate != nullptr)
        g_previousTerminate();
    std::abort();
}

}  // namespace

void OutOfMemoryWatchFromStart(const char* program) {
    g_watchedProgram = program;
    std::set_new_handler(FailedNewHandler);
    g_previousTerminate = std::set_terminate(TerminateOnOutOfMemory);
}

void OutOfMemoryNote(const char* what, uint64_t bytes) {
    if (g_claimed.exchange(true)) {
        return;  // the first failure is the one told
    }
    g_what = what;
    g_bytes = bytes;
    g_noted.store(true);
}

bool OutOfMemoryNoted() {
    return g_noted.load();
}

void OutOfMemorySay(const char* program, const char* when) {
    g_reliefLine[0] = '\0';
    if (g_said.exchange(true)) {
        return;
    }
    const bool noted = g_noted.load();
    const char* what = noted ? g_what : nullptr;
    const uint64_t bytes = noted ? g_bytes : 0;
    // stderr is unbuffered: the line asks nothing of the heap.
    std::fprintf(stderr, "%s: out of memory%s%s: ", program, when != nullptr ? " " : "",
                 when != nullptr ? when : "");
    if (what == nullptr) {
        std::fprintf(stderr, "an allocation failed\n");
    } else if (bytes == 0) {
        std::fprintf(stderr, "%s could not be allocated\n", what);
    } else {
        std::fprintf(stderr, "%s of %" PRIu64 " bytes could not be allocated\n", what, bytes);
    }
    std::fflush(stderr);
}

void OutOfMemoryForget() {
    g_noted.store(false);
    g_what = nullptr;
    g_bytes = 0;
    g_claimed.store(false);
    g_said.store(false);
    g_reliefLine[0] = '\0';
}

void OutOfMemoryReliefInstall(OutOfMemoryRelief relief) {
    static const bool installed = [] {
        g_previousHandler = std::set_new_handler(ReliefNewHandler);
        return true;
    }();
    (void)installed;
    g_relief.store(relief);
}

bool OutOfMemoryRelieve() {
    const OutOfMemoryRelief relief = g_relief.load();
    return relief != nullptr && relief();
}

void OutOfMemoryDeferLine(const char* line) {
    std::snprintf(g_reliefLine, sizeof(g_reliefLine), "%s", line);
}

void OutOfMemorySayDeferred() {
    if (g_reliefLine[0] == '\0' || OutOfMemoryNoted()) {
        return;
    }
    std::fprintf(stderr, "%s\n", g_reliefLine);
    std::fflush(stderr);
    g_reliefLine[0] = '\0';
}
