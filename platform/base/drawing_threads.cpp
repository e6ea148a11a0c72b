// The drawing threads' count from the variable or the process's CPU affinity.
#include "platform/base/drawing_threads.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>

#include "platform/base/decimal_count.h"
#include "platform/base/environment.h"

int DrawingThreadsAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        // The call also fails where the kernel's CPU mask is larger than cpu_set_t.
        return 1;
    }
    return std::max(1, CPU_COUNT(&set));
}

int DrawingThreadsChosen(std::string* refusal) {
    // Cleared first, so that an unset or accepted variable leaves no earlier reason behind.
    if (refusal != nullptr) {
        refusal->clear();
    }
    if (const char* text = EnvironmentGet(kDrawingThreadsVariable)) {
        uint64_t count = 0;
        std::string reason;
        if (DecimalCountParse(text, 1, kDrawingThreadsMax, "threads", &count, &reason)) {
            // The parse has bounded count by kDrawingThreadsMax, so the narrowing loses nothing.
            return static_cast<int>(count);
        }
        if (refusal != nullptr) {
            *refusal = std::string(kDrawingThreadsVariable) + " '" + text + "' " + reason;
        }
    }
    // Reached with the variable unset or refused: "0" on 4 cores gives 4, and 16 cores give 8.
    return std::min(DrawingThreadsAvailable(), kDrawingThreadsMax);
}
