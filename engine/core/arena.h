// The resource arena: a size-limited cache of memory blocks that their owners can
// rebuild at any time (core module 0x40B).
//
// The device's pipelines keep there what they compute per model instance and world
// sector. A block is allocated the first time its object is drawn and touched each time
// it is drawn again. When a new block does not fit under the limit, the least recently
// used blocks are evicted: first those not used in the frame that ended last, then
// those of the current frame. An evicted block's owner finds its slot cleared and
// rebuilds the block the next time it draws.
#pragma once

#include <cstdint>

#include "engine/core/memory.h"

struct ResourceArenaEntry;

// Called with the entry before the entry is evicted or freed.
using ResourceArenaDestructor = void (*)(ResourceArenaEntry* entry);

// The header in front of each block; the caller's data follows it in the same allocation.
struct ResourceArenaEntry {
    LinkNode link;                   // in the list of the frame that used it last
    int32_t size;                    // bytes of data after the header
    void* owner;                     // the caller's, kept for the caller
    ResourceArenaEntry** ownerSlot;  // the caller's reference; cleared on eviction and free
    ResourceArenaDestructor destructor;
};
// The data after the header keeps the allocation's alignment.
static_assert(sizeof(ResourceArenaEntry) % 16 == 0);

inline void* ResourceArenaEntryGetData(ResourceArenaEntry* entry) {
    return entry + 1;
}

// The module's state.
struct ResourceArena {
    int32_t sizeLimit;              // bytes
    int32_t bytesInUse;             // data sizes of all entries
    int32_t bytesEvictedThisFrame;  // evicted from the current-frame list by allocations
    LinkNode listA;
    LinkNode listB;
    LinkNode* previousFrame;  // listA or listB
    LinkNode* currentFrame;   // the other one
    int64_t evictionCount;    // entries evicted to make room, since the module opened
};

constexpr int32_t ResourceArenaDefaultSize = 0x800000;

// A new entry of size data bytes at the front of the current frame, stored in *slot too;
// evicts until it fits. Null, with *slot null, when the block cannot be had
// (CoreErrorArenaFull once everything has been evicted, or the ErrorOutOfMemory of a
// failed allocation) or the size is negative (ErrorInvalidArgument).
ResourceArenaEntry* ResourceArenaAlloc(void* owner, ResourceArenaEntry** slot, int32_t size,
                                       ResourceArenaDestructor destructor);
// Evicts the entry at once; 1.
int32_t ResourceArenaFree(ResourceArenaEntry* entry);
// The entry was used in this frame.
void ResourceArenaTouch(ResourceArenaEntry* entry);
// The frame ends: what it did not use is evicted before what it did.
void ResourceArenaNextFrame();
// 1, or 0 when even an empty arena exceeds the size.
int32_t ResourceArenaSetSize(int32_t size);
int32_t ResourceArenaGetSize();
// The bytes the current frame has needed so far: its evictions and its entries.
int32_t ResourceArenaGetUsed();
// Evicts every entry; 1.
int32_t ResourceArenaEmpty();
// Entries evicted to make room (by allocations) since the module opened: a frame whose
// data does not fit the arena shows here as a count that grows every frame.
int64_t ResourceArenaGetEvictionCount();
