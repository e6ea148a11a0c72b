// Free lists: fixed-size, aligned entries handed out from blocks and taken back on a
// stack of free entries, without returning memory until a purge.
#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/memory.h"
#include "engine/core/memory_functions.h"

namespace {

// The process-wide list of free lists (emptied by EngineInit).
LinkNode freeLists = {&freeLists, &freeLists};
// Read only by FreeListCreate, which copies it into the new list. Switching it later leaves
// existing lists in the mode they were created with, so an entry is freed the same way it was
// allocated.
bool heapEntriesOption = false;

#ifndef NDEBUG
// Turns on the two linear searches in FreeListFree, whose cost grows with the number of blocks and
// free entries. With NDEBUG defined only the stack capacity test remains.
constexpr bool kCheckFrees = true;
#else
constexpr bool kCheckFrees = false;
#endif

FreeList* FromLink(LinkNode* node) {
    return LinkNodeOwner<FreeList>(node, offsetof(FreeList, link));
}

// A block's entries lie one after another below its end, the top one aligned down from
// the end; this is that top entry, the one at the highest address.
uint8_t* BlockHighestEntry(const FreeList* list, void* block) {
    const uintptr_t end = reinterpret_cast<uintptr_t>(block) + list->blockSize;
    return reinterpret_cast<uint8_t*>((end - list->alignedEntrySize) & ~list->alignmentMask);
}

// The entry at the lowest address, entriesPerBlock - 1 entries below the highest.
uint8_t* BlockLowestEntry(const FreeList* list, void* block) {
    return BlockHighestEntry(list, block) -
           static_cast<size_t>(list->entriesPerBlock - 1) * list->alignedEntrySize;
}

// The first word of a block is its link to the next one. The entries are laid out from the block's
// end, and blockSize leaves room so that the lowest entry cannot overlap this word.
void* NextBlock(void* block) {
    return *static_cast<void**>(block);
}
void SetNextBlock(void* block, void* next) {
    *static_cast<void**>(block) = next;
}

// Merges two block lists ordered by address into one.
void* MergeBlocks(void* a, void* b) {
    void* head = nullptr;
    void** tail = &head;
    while (a != nullptr && b != nullptr) {
        // A reference to whichever list head is taken, so advancing it below advances a or b
        // itself. std::less gives a total order even for pointers into unrelated allocations,
        // which a plain < does not promise.
        void*& smaller = std::less<void*>()(b, a) ? b : a;
        *tail = smaller;
        // Must come before the next line: once smaller is advanced it names the following block,
        // not the one just appended.
        tail = static_cast<void**>(smaller);  // a block's first word links the next
        smaller = NextBlock(smaller);
    }
    *tail = a != nullptr ? a : b;
    return head;
}

// Orders a block list by address: a merge sort, O(n log n) and without allocating.
void* SortBlocks(void* blocks) {
    if (blocks == nullptr || NextBlock(blocks) == nullptr)
        return blocks;
    void* middle = blocks;
    // ahead moves two blocks for each step of middle, so middle stops at the last block of the
    // first half. Five blocks split into 3 and 2, four into 2 and 2.
    for (void* ahead = NextBlock(blocks); ahead != nullptr && NextBlock(ahead) != nullptr;
         ahead = NextBlock(NextBlock(ahead))) {
        middle = NextBlock(middle);
    }
    void* second = NextBlock(middle);
    // Ends the first half here, after second has been saved. Without the cut the first recursion
    // would still run through the whole list.
    SetNextBlock(middle, nullptr);
    return MergeBlocks(SortBlocks(blocks), SortBlocks(second));
}

// Heap-entry mode: a header in front of each entry links the live entries.
struct HeapEntryHeader {
    LinkNode link;
    void* allocation;
};

// The header size rounded up to the alignment. With 8-byte pointers the header takes 24 bytes, so
// an alignment of 16 gives 32.
size_t HeapEntryOffset(const FreeList* list) {
    const size_t alignment = list->alignmentMask + 1;
    return (sizeof(HeapEntryHeader) + alignment - 1) & ~list->alignmentMask;
}

// The header ends exactly where the entry begins. Any padding lies in front of the header, so a
// fixed subtraction finds it whatever the alignment.
HeapEntryHeader* HeapHeaderOf(void* entry) {
    return reinterpret_cast<HeapEntryHeader*>(static_cast<uint8_t*>(entry) -
                                              sizeof(HeapEntryHeader));
}

void* HeapEntryAlloc(FreeList* list) {
    // The extra alignmentMask bytes pay for rounding the entry's address up. With alignment 16,
    // entries of 32 bytes and an allocation at address 1000, 79 bytes are requested: start is
    // 1032, the entry lies at 1040 and ends at 1072, within the limit of 1079.
    const size_t bytes = HeapEntryOffset(list) + list->alignedEntrySize + list->alignmentMask;
    void* allocation = MemoryAllocate(bytes);
    if (allocation == nullptr) {
        ErrorRaiseOutOfMemory(bytes);
        return nullptr;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(allocation) + HeapEntryOffset(list);
    void* entry = reinterpret_cast<void*>((start + list->alignmentMask) & ~list->alignmentMask);
    HeapEntryHeader* header = HeapHeaderOf(entry);
    // The entry's own address is not what the allocator returned, so the original pointer is kept
    // for HeapEntryFree.
    header->allocation = allocation;
    // Inserting after the head's previous node appends at the end, so FreeListForEachUsed visits
    // live entries in order of allocation.
    LinkListInsertAfter(list->heapEntryList.previous, &header->link);
    return entry;
}

FreeList* HeapEntryFree(FreeList* list, void* entry) {
    HeapEntryHeader* header = HeapHeaderOf(entry);
    // Unlink before freeing, because the link lies inside the allocation being released.
    LinkListRemove(&header->link);
    MemoryFree(header->allocation);
    return list;
}

bool IsOnFreeStack(const FreeList* list, const void* entry) {
    for (int32_t i = 0; i <= list->freeStackTop; ++i) {
        if (list->freeStack[i] == entry)
            return true;
    }
    return false;
}

bool IsEntryOfList(const FreeList* list, const void* entry) {
    const uint8_t* p = static_cast<const uint8_t*>(entry);
    for (void* block = list->blockList; block != nullptr; block = NextBlock(block)) {
        const uint8_t* low = BlockLowestEntry(list, block);
        const uint8_t* high = BlockHighestEntry(list, block);
        if (std::less_equal<const uint8_t*>()(low, p) &&
            std::less_equal<const uint8_t*>()(p, high)) {
            // Blocks do not overlap, so the first block whose range holds the address decides. An
            // address inside an entry rather than at its start leaves a remainder and is refused.
            return static_cast<size_t>(p - low) % list->alignedEntrySize == 0;
        }
    }
    return false;
}

}  // namespace

// Only empties the registry. Lists still linked are not freed, and FreeListPurgeAll no longer
// reaches them.
void FreeListRegistryReset() {
    LinkListInit(&freeLists);
}

void FreeListSetHeapEntries(bool on) {
    heapEntriesOption = on;
}
bool FreeListGetHeapEntries() {
    return heapEntriesOption;
}

FreeList* FreeListCreate(int32_t entrySize, int32_t entriesPerBlock, int32_t alignment) {
    // Zero passes the power-of-two test and means the default, pointer alignment.
    if (entrySize <= 0 || entriesPerBlock <= 0 || alignment < 0 ||
        (alignment & (alignment - 1)) != 0) {
        ErrorRaiseCommon(ErrorInvalidParameter, "free list layout");
        return nullptr;
    }
    auto* list = static_cast<FreeList*>(MemoryAllocate(sizeof(FreeList)));
    if (list == nullptr) {
        ErrorRaiseOutOfMemory(sizeof(FreeList));
        return nullptr;
    }
    // Entries always hold a pointer-aligned record.
    const size_t align = std::max<size_t>(static_cast<size_t>(alignment), alignof(void*));
    list->alignmentMask = align - 1;
    list->alignedEntrySize = (static_cast<size_t>(entrySize) + align - 1) & ~list->alignmentMask;
    list->entriesPerBlock = entriesPerBlock;
    // The extra bytes cover the link word and the at most align - 1 bytes lost by aligning down.
    // Ten entries of 32 bytes at alignment 16 with 8-byte pointers give 343. For a block at 1000
    // the highest entry is then 1296 and the lowest 1008, just behind the link.
    list->blockSize =
        static_cast<size_t>(entriesPerBlock) * list->alignedEntrySize + sizeof(void*) - 1 + align;
    list->blockList = nullptr;
    list->stackCapacity = 0;
    list->freeStackTop = -1;
    list->heapEntries = heapEntriesOption ? 1 : 0;
    LinkListInit(&list->heapEntryList);
    // No block exists yet, so the stack has a capacity of 0. This one-slot array only gives the
    // first FreeListAlloc a stack to replace.
    list->freeStack = static_cast<void**>(MemoryAllocate(sizeof(void*)));
    if (list->freeStack == nullptr) {
        ErrorRaiseOutOfMemory(sizeof(void*));
        MemoryFree(list);
        return nullptr;
    }
    LinkListInsertAfter(&freeLists, &list->link);
    return list;
}

void FreeListDispose(FreeList** list, FreeListCallback eachInUse) {
    if (*list != nullptr) {
        // The callback sees each live entry, with null as its data, while the list still exists.
        // Entries it does not free go with the list.
        if (eachInUse != nullptr)
            FreeListForEachUsed(*list, eachInUse, nullptr);
        FreeListDestroy(*list);
    }
    *list = nullptr;
}

int32_t FreeListDestroy(FreeList* list) {
    if (list == nullptr)
        return 1;
    // HeapEntryFree unlinks the entry, so the loop takes the head's next node afresh each time. In
    // block mode this list is empty.
    while (!LinkListIsEmpty(&list->heapEntryList)) {
        auto* header = LinkNodeOwner<HeapEntryHeader>(list->heapEntryList.next,
                                                      offsetof(HeapEntryHeader, link));
        HeapEntryFree(list, reinterpret_cast<uint8_t*>(header) + sizeof(HeapEntryHeader));
    }
    void* block = list->blockList;
    while (block != nullptr) {
        void* next = NextBlock(block);
        MemoryFree(block);
        block = next;
    }
    MemoryFree(list->freeStack);
    LinkListRemove(&list->link);
    MemoryFree(list);
    return 1;
}

void* FreeListAlloc(FreeList* list) {
    if (list->heapEntries != 0)
        return HeapEntryAlloc(list);
    if (list->freeStackTop < 0) {
        // The stack always has room for every entry of every block, so FreeListFree never has to
        // allocate. The sum is made in 64 bits so that passing INT32_MAX is noticed before it is
        // narrowed.
        const int64_t newCapacity =
            static_cast<int64_t>(list->stackCapacity) + list->entriesPerBlock;
        if (newCapacity > INT32_MAX) {
            ErrorRaiseOutOfMemory(static_cast<uint64_t>(newCapacity) * sizeof(void*));
            return nullptr;
        }
        void* block = MemoryAllocate(list->blockSize);
        if (block == nullptr) {
            ErrorRaiseOutOfMemory(list->blockSize);
            return nullptr;
        }
        const size_t stackBytes = static_cast<size_t>(newCapacity) * sizeof(void*);
        // Both allocations are made before the list is touched, so a failure of either leaves it
        // as it was.
        auto* stack = static_cast<void**>(MemoryAllocate(stackBytes));
        if (stack == nullptr) {
            ErrorRaiseOutOfMemory(stackBytes);
            MemoryFree(block);
            return nullptr;
        }
        MemoryFree(list->freeStack);  // empty: nothing to copy
        list->freeStack = stack;
        list->stackCapacity = static_cast<int32_t>(newCapacity);
        SetNextBlock(block, list->blockList);
        list->blockList = block;
        // Highest address first, so that the lowest entry ends on top.
        uint8_t* entry = BlockHighestEntry(list, block);
        for (int32_t i = 0; i < list->entriesPerBlock; ++i) {
            list->freeStack[++list->freeStackTop] = entry;
            entry -= list->alignedEntrySize;
        }
    }
    return list->freeStack[list->freeStackTop--];
}

FreeList* FreeListFree(FreeList* list, void* entry) {
    if (list->heapEntries != 0)
        return HeapEntryFree(list, entry);
    // A full stack means every entry is already free, so nothing can validly be returned. This
    // also keeps the write below inside the array.
    if (list->freeStackTop + 1 >= list->stackCapacity) {
        ErrorRaiseCommon(ErrorInvalidArgument, "free list entry");
        return nullptr;
    }
    if (kCheckFrees && (!IsEntryOfList(list, entry) || IsOnFreeStack(list, entry))) {
        ErrorRaiseCommon(ErrorInvalidArgument, "free list entry");
        return nullptr;
    }
    list->freeStack[++list->freeStackTop] = entry;
    return list;
}

FreeList* FreeListForEachUsed(FreeList* list, FreeListCallback callback, void* data) {
    if (list->heapEntries != 0) {
        // The callback may free the entry it gets: take the next link first.
        LinkNode* node = list->heapEntryList.next;
        while (node != &list->heapEntryList) {
            LinkNode* next = node->next;
            callback(reinterpret_cast<uint8_t*>(node) + sizeof(HeapEntryHeader), data);
            node = next;
        }
        return list;
    }
    // A sorted copy of the free stack makes each lookup a binary search; without memory
    // for the copy, fall back on the linear search of the stack itself.
    const int32_t freeCount = list->freeStackTop + 1;
    void** sorted = nullptr;
    if (freeCount > 0) {
        sorted =
            static_cast<void**>(MemoryAllocate(static_cast<size_t>(freeCount) * sizeof(void*)));
        if (sorted != nullptr) {
            std::memcpy(sorted, list->freeStack, static_cast<size_t>(freeCount) * sizeof(void*));
            std::sort(sorted, sorted + freeCount, std::less<void*>());
        }
    }
    for (void* block = list->blockList; block != nullptr; block = NextBlock(block)) {
        uint8_t* entry = BlockLowestEntry(list, block);
        for (int32_t i = 0; i < list->entriesPerBlock; ++i, entry += list->alignedEntrySize) {
            bool isFree;
            if (sorted != nullptr) {
                isFree = std::binary_search(sorted, sorted + freeCount, static_cast<void*>(entry),
                                            std::less<void*>());
            } else {
                isFree = IsOnFreeStack(list, entry);
            }
            if (!isFree)
                callback(entry, data);
        }
    }
    if (sorted != nullptr)
        MemoryFree(sorted);
    return list;
}

size_t FreeListPurge(FreeList* list) {
    // Heap entries are given back to the allocator when freed, so that mode has nothing to purge.
    if (list->heapEntries != 0 || list->blockList == nullptr)
        return 0;
    const int32_t freeCount = list->freeStackTop + 1;
    // Sorting also changes the order of reuse: after a purge the free entry with the highest
    // address is handed out first.
    std::sort(list->freeStack, list->freeStack + freeCount, std::less<void*>());

    // Blocks and free entries both in ascending address order: one pass finds the blocks
    // whose every entry is free and keeps the other entries, in order, at the stack's bottom.
    list->blockList = SortBlocks(list->blockList);
    size_t released = 0;
    int32_t read = 0;
    int32_t write = 0;
    void** link = &list->blockList;
    while (*link != nullptr) {
        void* block = *link;
        uint8_t* low = BlockLowestEntry(list, block);
        uint8_t* high = BlockHighestEntry(list, block);
        while (read < freeCount && std::less<void*>()(list->freeStack[read], low))
            list->freeStack[write++] = list->freeStack[read++];
        // Free entries are sorted and distinct, so if the first is low and the one entriesPerBlock
        // - 1 places on is high, all between are free too. With 2 entries per block and A0, B0, B1
        // free, block A is kept since slot 1 holds B0, while B matches slots 1 and 2 and is
        // released, leaving A0 alone on the stack.
        const int32_t last = read + list->entriesPerBlock - 1;
        if (last < freeCount && list->freeStack[read] == low && list->freeStack[last] == high) {
            *link = NextBlock(block);
            MemoryFree(block);
            released += list->blockSize;
            // Steps over the released block's entries without copying them, so no pointer into
            // freed memory stays on the stack.
            read = last + 1;
            // Keeps the capacity equal to the entries in the remaining blocks. The array itself is
            // not shrunk.
            list->stackCapacity -= list->entriesPerBlock;
            // link stays put, as it already holds the block after the released one.
            continue;
        }
        link = static_cast<void**>(block);
    }
    // Entries of the last kept blocks, which no later block's pass has moved down.
    while (read < freeCount)
        list->freeStack[write++] = list->freeStack[read++];
    list->freeStackTop = write - 1;
    return released;
}

size_t FreeListPurgeAll() {
    size_t total = 0;
    for (LinkNode* node = freeLists.next; node != &freeLists; node = node->next) {
        total += FreeListPurge(FromLink(node));
    }
    return total;
}

// Goes through the current engine instance's function, which need not be FreeListAlloc, so
// engineCurrentInstance must be set. Pair it with FreeListEntryFree so that both ends use the same
// instance's functions.
void* FreeListEntryAlloc(FreeList* list) {
    return engineCurrentInstance->freeListAlloc(list);
}

void FreeListEntryFree(FreeList* list, void* entry) {
    engineCurrentInstance->freeListFree(list, entry);
}
