// SList: the engine's growable array of fixed-size entries.
#include <cstring>

#include "engine/core/errors.h"
#include "engine/core/memory.h"
#include "engine/core/memory_functions.h"

namespace {

// Keeps entries of one byte size, fixed at creation, in a single heap block that grows by
// reallocation, with count, capacity and entry size in a separate record. Adding reserves room
// without filling it and returns a pointer for the caller to write through; growth may move the
// block, so entry pointers hold only until the next add. Removing lowers the count but keeps the
// memory. A list ends by being destroyed whole, by handing its array to the caller, or by freeing
// the record alone.
constexpr int32_t kInitialCapacity = 20;

// Reallocates the array for newCapacity entries; false (list unchanged) on failure.
bool Grow(SList* list, int64_t newCapacity) {
    const uint64_t bytes =
        static_cast<uint64_t>(newCapacity) * static_cast<uint64_t>(list->entrySize);
    // The capacity must fit its int32_t field, and the byte count is checked before the cast to
    // size_t, which could cut it short where size_t has 32 bits.
    if (newCapacity > INT32_MAX || bytes > SIZE_MAX / 2) {
        ErrorRaiseOutOfMemory(bytes);
        return false;
    }
    auto* entries =
        static_cast<uint8_t*>(MemoryReallocate(list->entries, static_cast<size_t>(bytes)));
    if (entries == nullptr) {
        ErrorRaiseOutOfMemory(bytes);
        return false;
    }
    list->entries = entries;
    list->capacity = static_cast<int32_t>(newCapacity);
    return true;
}

}  // namespace

SList* SListCreate(int32_t entrySize) {
    if (entrySize <= 0) {
        ErrorRaiseCommon(ErrorInvalidParameter, "SList entry size");
        return nullptr;
    }
    auto* list = static_cast<SList*>(MemoryAllocate(sizeof(SList)));
    if (list == nullptr) {
        ErrorRaiseOutOfMemory(sizeof(SList));
        return nullptr;
    }
    const uint64_t bytes =
        static_cast<uint64_t>(kInitialCapacity) * static_cast<uint64_t>(entrySize);
    list->entries = bytes <= SIZE_MAX / 2 ? static_cast<uint8_t*>(MemoryAllocate(bytes)) : nullptr;
    if (list->entries == nullptr) {
        ErrorRaiseOutOfMemory(bytes);
        MemoryFree(list);
        return nullptr;
    }
    list->count = 0;
    list->capacity = kInitialCapacity;
    list->entrySize = entrySize;
    return list;
}

void SListClear(SList* list) {
    list->count = 0;
}

// Grows by a quarter when full: 20 entries become 25, then 31, then 38. On null the count is
// unchanged.
void* SListAddEntry(SList* list) {
    if (list->capacity <= list->count &&
        !Grow(list, static_cast<int64_t>(list->capacity) + list->capacity / 4)) {
        return nullptr;
    }
    void* entry = list->entries + static_cast<size_t>(list->count) * list->entrySize;
    ++list->count;
    return entry;
}

void* SListAddEntries(SList* list, int32_t n) {
    if (n < 0) {
        ErrorRaiseCommon(ErrorInvalidParameter, "SList count");
        return nullptr;
    }
    const int64_t needed = static_cast<int64_t>(list->count) + n;
    if (needed > INT32_MAX) {
        ErrorRaiseOutOfMemory(static_cast<uint64_t>(needed) *
                              static_cast<uint64_t>(list->entrySize));
        return nullptr;
    }
    // Grows as soon as the new count would reach the capacity: with 15 of 20 used, adding 5 makes
    // needed 20 and the capacity 20 + 5 + 5 = 30.
    if (list->capacity <= needed &&
        !Grow(list, static_cast<int64_t>(list->capacity) + n + list->capacity / 4)) {
        return nullptr;
    }
    void* first = list->entries + static_cast<size_t>(list->count) * list->entrySize;
    list->count += n;
    return first;
}

int32_t SListRemoveEntry(SList* list, int32_t index) {
    if (index < 0 || index >= list->count) {
        ErrorRaiseCommon(ErrorInvalidParameter, "Entry number not within list bounds");
        return 0;
    }
    const size_t size = static_cast<size_t>(list->entrySize);
    // The ranges overlap, hence memmove. With 5 entries and index 1, entries 2 to 4 move down one
    // place; for the last entry the length is zero.
    std::memmove(list->entries + static_cast<size_t>(index) * size,
                 list->entries + static_cast<size_t>(index + 1) * size,
                 static_cast<size_t>(list->count - index - 1) * size);
    --list->count;
    return 1;
}

SList* SListRemoveLast(SList* list, int32_t n) {
    if (n < 0 || n > list->count) {
        ErrorRaiseCommon(ErrorInvalidParameter, "Attempting to remove more entries than exist");
        return nullptr;
    }
    list->count -= n;
    return list;
}

void* SListGetArray(SList* list) {
    return list->count == 0 ? nullptr : list->entries;
}

int32_t SListGetCount(const SList* list) {
    return list->count;
}

void* SListGetEntry(SList* list, int32_t index) {
    if (index < 0 || index >= list->count) {
        ErrorRaiseCommon(ErrorInvalidParameter, "SList index");
        return nullptr;
    }
    return list->entries + static_cast<size_t>(index) * list->entrySize;
}

int32_t SListDestroy(SList* list) {
    if (list->entries != nullptr && list->capacity > 0)
        MemoryFree(list->entries);
    MemoryFree(list);
    return 1;
}

// The record is freed in every case. A filled array passes to the caller, who must free it; an
// empty one is freed here, so null can also mean an empty list.
void* SListDetachArray(SList* list) {
    uint8_t* entries = list->entries;
    const int32_t count = list->count;
    MemoryFree(list);
    if (count != 0)
        return entries;
    if (entries == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
    } else {
        MemoryFree(entries);
    }
    return nullptr;
}

// Leaves the array allocated: the caller must already hold its pointer, or the block is lost.
int32_t SListFreeRecord(SList* list) {
    MemoryFree(list);
    return 1;
}
