// The list of deferred draw records.
//
// Translucent primitives are kept as records (a replay callback and a body) in one
// growable buffer with an index of record offsets, replayed forwards or backwards at the
// end of a camera's rendering and emptied every frame. Every 64th clear shrinks the
// buffer to the largest size used since the previous check, when that is well below
// what it holds. Each record takes round8(8 + body) bytes: the callback, then the body
// at +8, so that every body is pointer-aligned. Memory comes from the driver's memory
// functions; a failed growth records ErrorOutOfMemory and leaves the list unchanged.
#pragma once

#include <cstdint>

using DriverDeferredReplay = void (*)(void* body);

struct DriverDeferredList {
    uint8_t* data;  // null until the first record
    uint32_t capacity;
    uint32_t used;
    uint32_t* offsets;  // byte offset of each record
    uint32_t offsetsCapacity;
    uint32_t count;
    uint32_t clearCounter;  // clears modulo 64
    uint32_t peakUse;       // largest use since the last shrink check
};

// Bytes a record with a body of this size occupies.
constexpr uint64_t DriverDeferredRecordSize(uint64_t bodySize) {
    return (8 + bodySize + 7) & ~uint64_t{7};
}

DriverDeferredList* DriverDeferredListCreate();
int32_t DriverDeferredListDestroy(DriverDeferredList* list);
// The new record's body (valid until the next append), or null.
void* DriverDeferredListAppend(DriverDeferredList* list, uint32_t bodySize,
                               DriverDeferredReplay callback);
// The body of record index (below count).
void* DriverDeferredListBody(DriverDeferredList* list, uint32_t index);
// order 1: first record to last; any other: last to first.
DriverDeferredList* DriverDeferredListReplay(DriverDeferredList* list, int32_t order);
DriverDeferredList* DriverDeferredListClear(DriverDeferredList* list);
