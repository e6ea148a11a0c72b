// A memory-function table that counts every allocation and can be told to fail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/memory_functions.h"

struct CountingMemory {
    int64_t allocations;      // successful allocate / allocate-zeroed / reallocate(null, n)
    int64_t frees;            // free of a non-null block / reallocate to a new block
    int64_t live;             // blocks handed out and not yet freed
    int64_t failSizeAtLeast;  // allocations of this size or more fail (0: none)
    int64_t failAfter;        // allocations fail once this many succeeded (-1: never)
    int64_t largestRequest;   // the largest size asked of allocate or reallocate
};

// Resets the counters and returns the table that reports to them.
const MemoryFunctions* CountingMemoryInstall();
CountingMemory* CountingMemoryGet();
