// The list of deferred draw records.
#include "engine/d3d/deferred_list.h"

#include <cstring>

#include "engine/core/errors.h"
#include "engine/d3d/driver_state.h"

namespace {

// Keeps two separately grown blocks: a byte buffer with the records and an array of their offsets.
// Append writes the callback and hands back the body for the caller to fill, replay reads each
// callback out again and calls it with that body, and clear resets the counts but normally keeps
// the memory for the next round. Offsets are stored instead of pointers because growth can move
// the buffer.
constexpr uint32_t kOffsetsGrowth = 5;
constexpr uint32_t kShrinkPeriod = 64;
constexpr uint32_t kBodyOffset = 8;  // the callback, padded to 8 bytes
static_assert(sizeof(DriverDeferredReplay) <= kBodyOffset);

}  // namespace

DriverDeferredList* DriverDeferredListCreate() {
    auto* list = static_cast<DriverDeferredList*>(DriverAllocate(sizeof(DriverDeferredList)));
    if (list == nullptr) {
        ErrorRaiseOutOfMemory(sizeof(DriverDeferredList));
        return nullptr;
    }
    *list = DriverDeferredList{};
    return list;
}

int32_t DriverDeferredListDestroy(DriverDeferredList* list) {
    if (list != nullptr) {
        DriverFree(list->data);
        DriverFree(list->offsets);
        DriverFree(list);
    }
    return 1;
}

// A body of 20 bytes takes round8(28) = 32 bytes: as first record it starts at 0, its body at 8,
// and the next record at 32.
void* DriverDeferredListAppend(DriverDeferredList* list, uint32_t bodySize,
                               DriverDeferredReplay callback) {
    const uint64_t recordSize = DriverDeferredRecordSize(bodySize);
    const uint64_t needed = uint64_t{list->used} + recordSize;
    // The sum is made in 64 bits, so a total too large for the 32-bit used and capacity is refused
    // here instead of wrapping.
    if (needed > UINT32_MAX) {
        ErrorRaiseOutOfMemory(needed);
        return nullptr;
    }
    if (list->capacity < needed) {
        auto* data = static_cast<uint8_t*>(DriverReallocate(list->data, needed));
        if (data == nullptr) {
            ErrorRaiseOutOfMemory(needed);
            return nullptr;
        }
        list->data = data;
        list->capacity = static_cast<uint32_t>(needed);
    }
    // If this second growth fails, the larger data buffer stays, but used and count are untouched,
    // so no half-made record is ever replayed.
    if (list->count >= list->offsetsCapacity) {
        const uint32_t entries = list->offsetsCapacity + kOffsetsGrowth;
        const size_t bytes = size_t{entries} * sizeof(uint32_t);
        auto* offsets = static_cast<uint32_t*>(DriverReallocate(list->offsets, bytes));
        if (offsets == nullptr) {
            ErrorRaiseOutOfMemory(bytes);
            return nullptr;
        }
        list->offsets = offsets;
        list->offsetsCapacity = entries;
    }
    const uint32_t offset = list->used;
    list->offsets[list->count] = offset;
    std::memcpy(list->data + offset, &callback, sizeof(callback));
    ++list->count;
    list->used = static_cast<uint32_t>(needed);
    return list->data + offset + kBodyOffset;
}

void* DriverDeferredListBody(DriverDeferredList* list, uint32_t index) {
    return list->data + list->offsets[index] + kBodyOffset;
}

DriverDeferredList* DriverDeferredListReplay(DriverDeferredList* list, int32_t order) {
    for (uint32_t i = 0; i < list->count; ++i) {
        // With three records, order 1 visits 0, 1, 2 and any other value visits 2, 1, 0.
        const uint32_t index = order == 1 ? i : list->count - 1 - i;
        uint8_t* record = list->data + list->offsets[index];
        DriverDeferredReplay callback;
        std::memcpy(&callback, record, sizeof(callback));
        callback(record + kBodyOffset);
    }
    return list;
}

DriverDeferredList* DriverDeferredListClear(DriverDeferredList* list) {
    if (list->used > list->peakUse)
        list->peakUse = list->used;
    list->clearCounter = (list->clearCounter + 1) % kShrinkPeriod;
    if (list->clearCounter == 0) {
        const uint32_t peak = list->peakUse;
        // Shrinks only when capacity exceeds one and a half times the peak: a peak of 1000 bytes
        // leaves 1500 alone and cuts 1501 down to 1000.
        if (uint64_t{peak} + peak / 2 < list->capacity) {
            if (peak == 0) {
                DriverFree(list->data);
                list->data = nullptr;
                list->capacity = 0;
            } else if (auto* data = static_cast<uint8_t*>(DriverReallocate(list->data, peak))) {
                // A failed shrink is ignored, since the old block and its capacity still belong
                // together.
                list->data = data;
                list->capacity = peak;
            }
        }
        list->peakUse = 0;
    }
    list->count = 0;
    list->used = 0;
    return list;
}
