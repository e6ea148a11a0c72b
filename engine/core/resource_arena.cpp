// The resource arena (core module 0x40B).
#include <cstddef>
#include <limits>

#include "engine/core/arena.h"
#include "engine/core/core_modules.h"
#include "engine/core/errors.h"
#include "engine/core/memory.h"
#include "engine/core/memory_functions.h"

// Hands out memory blocks under a byte limit and evicts old blocks to make room for new ones.
// Entries sit in two lists whose roles swap: one for entries allocated or touched in the current
// frame, one for those last used earlier. New and touched entries go to the front of the current
// list, and room is made from the back of the previous list first, so the least recently used data
// goes first. ResourceArenaNextFrame must run once per frame to age the entries. An owner finds
// out about an eviction through its slot, which becomes null, so it has to check the slot before
// each use.
CoreModuleState coreModuleResourceArena = CoreModuleStateInitial;

namespace {

ResourceArena* Arena() {
    return CoreModuleData<ResourceArena>(coreModuleResourceArena);
}

// The node must be the link inside an entry; a list head has no entry around it, so callers rule
// out the empty list first.
ResourceArenaEntry* FromLink(LinkNode* node) {
    return LinkNodeOwner<ResourceArenaEntry>(node, offsetof(ResourceArenaEntry, link));
}

// A frame can evict more than 2 GB in total when its data keeps thrashing the arena.
int32_t SaturatingAdd(int32_t a, int32_t b) {
    // Summed in 64 bits and capped: 2,000,000,000 + 500,000,000 gives 2,147,483,647 instead of a
    // negative total. There is no lower cap, as sizes are never negative.
    const int64_t sum = static_cast<int64_t>(a) + b;
    return sum > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                     : static_cast<int32_t>(sum);
}

void LinkAtFront(LinkNode* list, ResourceArenaEntry* entry) {
    LinkListInsertAfter(list, &entry->link);
}

// The owner's slot is cleared before the memory goes, so the owner sees null the next
// time it looks, whatever its destructor did.
void Evict(ResourceArena* arena, ResourceArenaEntry* entry) {
    // The destructor runs while the entry is still linked and its memory valid, so it can read the
    // entry. It must not free that same entry, which would start this eviction again.
    if (entry->destructor != nullptr)
        entry->destructor(entry);
    LinkListRemove(&entry->link);
    if (entry->ownerSlot != nullptr)
        *entry->ownerSlot = nullptr;
    arena->bytesInUse -= entry->size;
    MemoryFree(entry);
}

// Evicts the last entry of the list; the entry's size, or -1 when the list is empty.
int32_t EvictLast(ResourceArena* arena, LinkNode* list) {
    if (LinkListIsEmpty(list))
        return -1;
    ResourceArenaEntry* entry = FromLink(list->previous);
    // Read before Evict, which frees the entry. An entry may have size 0, hence -1 for the empty
    // list.
    const int32_t size = entry->size;
    Evict(arena, entry);
    return size;
}

void EvictAll(ResourceArena* arena, LinkNode* list) {
    while (!LinkListIsEmpty(list))
        Evict(arena, FromLink(list->next));
}

void Reset(ResourceArena* arena, int32_t sizeLimit) {
    arena->sizeLimit = sizeLimit;
    arena->bytesInUse = 0;
    arena->bytesEvictedThisFrame = 0;
    LinkListInit(&arena->listA);
    LinkListInit(&arena->listB);
    arena->currentFrame = &arena->listA;
    arena->previousFrame = &arena->listB;
}

// Unlike Reset, this keeps the size limit and the eviction count; bytesInUse falls as each entry
// goes.
void Empty(ResourceArena* arena) {
    EvictAll(arena, &arena->listA);
    EvictAll(arena, &arena->listB);
    arena->currentFrame = &arena->listA;
    arena->previousFrame = &arena->listB;
    arena->bytesEvictedThisFrame = 0;
}

}  // namespace

const int32_t ResourceArenaModuleDataSize = sizeof(ResourceArena);

void* ResourceArenaModuleOpen(void* instance, int32_t offset, int32_t /*size*/) {
    ResourceArena* arena = CoreModuleBlock<ResourceArena>(instance, offset);
    Reset(arena, ResourceArenaDefaultSize);
    arena->evictionCount = 0;
    CoreModuleOpened(&coreModuleResourceArena, offset);
    return instance;
}

void* ResourceArenaModuleClose(void* instance, int32_t offset, int32_t /*size*/) {
    Empty(CoreModuleBlock<ResourceArena>(instance, offset));
    CoreModuleClosed(&coreModuleResourceArena);
    return instance;
}

ResourceArenaEntry* ResourceArenaAlloc(void* owner, ResourceArenaEntry** slot, int32_t size,
                                       ResourceArenaDestructor destructor) {
    ResourceArena* arena = Arena();
    if (arena == nullptr || size < 0) {
        if (arena != nullptr)
            ErrorRaiseCommon(ErrorInvalidArgument);
        if (slot != nullptr)
            *slot = nullptr;
        return nullptr;
    }
    // The header is allocated on top of size, but only size counts towards the limit.
    const uint64_t bytes = sizeof(ResourceArenaEntry) + static_cast<uint64_t>(size);
    for (;;) {
        // With a limit of 1000, 900 in use and a request for 200, 1100 does not fit; evicting a
        // 150-byte entry leaves 750, and 950 does.
        if (static_cast<int64_t>(arena->bytesInUse) + size <= arena->sizeLimit) {
            auto* entry = static_cast<ResourceArenaEntry*>(MemoryAllocate(bytes));
            if (entry != nullptr) {
                LinkAtFront(arena->currentFrame, entry);
                entry->size = size;
                entry->owner = owner;
                // The slot's address is kept, so the slot must outlive the entry: eviction writes
                // null through it.
                entry->ownerSlot = slot;
                entry->destructor = destructor;
                arena->bytesInUse += size;
                if (slot != nullptr)
                    *slot = entry;
                return entry;
            }
            // Evicting may free enough memory for the next attempt.
            ErrorRaiseOutOfMemory(bytes);
        }
        if (EvictLast(arena, arena->previousFrame) >= 0) {
            ++arena->evictionCount;
            continue;
        }
        // Reached once the previous list is empty, so data already used in this frame is given up
        // last. Its bytes are recorded because the frame needed them too.
        const int32_t evicted = EvictLast(arena, arena->currentFrame);
        if (evicted >= 0) {
            ++arena->evictionCount;
            arena->bytesEvictedThisFrame = SaturatingAdd(arena->bytesEvictedThisFrame, evicted);
            continue;
        }
        if (slot != nullptr)
            *slot = nullptr;
        ErrorRaise(ErrorPluginCore, ErrorMakeCode(CoreErrorArenaFull, size));
        return nullptr;
    }
}

int32_t ResourceArenaFree(ResourceArenaEntry* entry) {
    ResourceArena* arena = Arena();
    if (arena != nullptr && entry != nullptr)
        Evict(arena, entry);
    return 1;
}

void ResourceArenaTouch(ResourceArenaEntry* entry) {
    ResourceArena* arena = Arena();
    if (arena == nullptr || entry == nullptr)
        return;
    // The entry may be in either list; unlinking needs no knowledge of which.
    LinkListRemove(&entry->link);
    LinkAtFront(arena->currentFrame, entry);
}

void ResourceArenaNextFrame() {
    ResourceArena* arena = Arena();
    if (arena == nullptr)
        return;
    LinkNode* current = arena->currentFrame;
    LinkNode* previous = arena->previousFrame;
    // The previous frame's entries, in their order, go behind the current frame's.
    if (!LinkListIsEmpty(previous)) {
        LinkNode* first = previous->next;
        LinkNode* last = previous->previous;
        // The old tail is read here and on the next line, so current->previous may change only
        // after both. Current C1, C2 and previous P1, P2 become C1, C2, P1, P2, which is evicted
        // from P2 backwards.
        first->previous = current->previous;
        current->previous->next = first;
        last->next = current;
        current->previous = last;
        // The head still points at the moved entries; it must be empty before it becomes the
        // current list.
        LinkListInit(previous);
    }
    arena->previousFrame = current;
    arena->currentFrame = previous;
    arena->bytesEvictedThisFrame = 0;
}

int32_t ResourceArenaSetSize(int32_t size) {
    ResourceArena* arena = Arena();
    if (arena == nullptr)
        return 0;
    arena->sizeLimit = size;
    while (arena->bytesInUse > arena->sizeLimit) {
        // The current list is tried only when the previous one is empty. Running out of both while
        // still over the limit, as with a negative size, returns 0.
        if (EvictLast(arena, arena->previousFrame) < 0 &&
            EvictLast(arena, arena->currentFrame) < 0) {
            return 0;
        }
    }
    return 1;
}

int32_t ResourceArenaGetSize() {
    ResourceArena* arena = Arena();
    return arena != nullptr ? arena->sizeLimit : 0;
}

int32_t ResourceArenaGetUsed() {
    ResourceArena* arena = Arena();
    if (arena == nullptr)
        return 0;
    // Measures what this frame has needed rather than what is held: 300 bytes evicted from the
    // current list plus entries of 500 and 200 still in it give 1000. Entries not touched since
    // the last frame change are left out.
    int32_t used = arena->bytesEvictedThisFrame;
    for (LinkNode* node = arena->currentFrame->next; node != arena->currentFrame;
         node = node->next) {
        used = SaturatingAdd(used, FromLink(node)->size);
    }
    return used;
}

int32_t ResourceArenaEmpty() {
    if (ResourceArena* arena = Arena())
        Empty(arena);
    return 1;
}

int64_t ResourceArenaGetEvictionCount() {
    ResourceArena* arena = Arena();
    return arena != nullptr ? arena->evictionCount : 0;
}
