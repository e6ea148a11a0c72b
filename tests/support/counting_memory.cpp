/*
 * Supplies allocation functions over malloc that report to one shared set of counters. Requests
 * pass ShouldFail first, where a test's edits to the counters can refuse them.
 * CountingMemoryInstall has to run before the table is used, since the zeroed failAfter refuses
 * requests.
 */
#include "tests/support/counting_memory.h"
#include "engine/core/memory_functions.h"

#include <cstdlib>
#include <cstring>

namespace {

CountingMemory counters;

bool ShouldFail(size_t size) {
    if (static_cast<int64_t>(size) > counters.largestRequest)
        counters.largestRequest = static_cast<int64_t>(size);
    if (counters.failSizeAtLeast > 0 && static_cast<int64_t>(size) >= counters.failSizeAtLeast) {
        return true;
    }
    // With failAfter at 2, two allocations succeed and the third is refused, as is resizing an
    // existing block from then on.
    return counters.failAfter >= 0 && counters.allocations >= counters.failAfter;
}

void* Allocate(size_t size) {
    if (ShouldFail(size))
        return nullptr;
    // malloc(0) may return null, which callers would take for a failure.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        ++counters.allocations;
        ++counters.live;
    }
    return block;
}

void Free(void* block) {
    if (block == nullptr)
        return;
    ++counters.frees;
    --counters.live;
    std::free(block);
}

void* Reallocate(void* block, size_t size) {
    if (block == nullptr)
        return Allocate(size);
    if (ShouldFail(size))
        return nullptr;
    return std::realloc(block, size == 0 ? 1 : size);
}

void* AllocateZeroed(size_t count, size_t size) {
    // Without this check the product could wrap to a small size.
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    void* block = Allocate(count * size);
    if (block != nullptr)
        std::memset(block, 0, count * size);
    return block;
}

const MemoryFunctions kTable{Allocate, Free, Reallocate, AllocateZeroed};

}  // namespace

const MemoryFunctions* CountingMemoryInstall() {
    counters = CountingMemory{0, 0, 0, 0, -1, 0};
    return &kTable;
}

CountingMemory* CountingMemoryGet() {
    return &counters;
}
