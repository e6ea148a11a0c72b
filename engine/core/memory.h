// Free lists (fixed-size entry pools), SList (growable arrays) and the circular
// doubly linked list node shared by the engine's lists.
//
// Every engine object of a fixed size comes from a FreeList; engine code allocates and
// frees entries through the instance's free-list hooks (FreeListEntryAlloc/Free below),
// which are FreeListAlloc/FreeListFree unless EngineInit chose plain allocation.
#pragma once

#include <cstddef>
#include <cstdint>

// A node of a circular doubly linked list. A list head is a node whose links point at
// itself when the list is empty.
struct LinkNode {
    LinkNode* next;
    LinkNode* previous;
};

inline void LinkListInit(LinkNode* head) {
    head->next = head->previous = head;
}
inline bool LinkListIsEmpty(const LinkNode* head) {
    return head->next == head;
}
// Inserts node right after position (at the front when position is the head).
inline void LinkListInsertAfter(LinkNode* position, LinkNode* node) {
    node->next = position->next;
    node->previous = position;
    position->next->previous = node;
    position->next = node;
}
inline void LinkListRemove(LinkNode* node) {
    node->previous->next = node->next;
    node->next->previous = node->previous;
}
// The record a node is embedded in, from where the node sits in it:
// LinkNodeOwner<Frame>(node, offsetof(Frame, dirtyLink)).
template <typename Owner>
Owner* LinkNodeOwner(LinkNode* node, size_t nodeOffset) {
    return reinterpret_cast<Owner*>(reinterpret_cast<uint8_t*>(node) - nodeOffset);
}

struct FreeList {
    void** freeStack;       // the free entries; the top is freeStack[freeStackTop]
    int32_t freeStackTop;   // -1 when empty
    int32_t stackCapacity;  // slots of the free stack = entries of all blocks
    void* blockList;        // newest block first; a block's first word links the next
    size_t blockSize;       // entriesPerBlock * alignedEntrySize + sizeof(void*) - 1 + alignment
    size_t alignedEntrySize;
    uintptr_t alignmentMask;  // alignment - 1
    int32_t entriesPerBlock;
    int32_t heapEntries;     // debug mode: every entry its own heap allocation
    LinkNode heapEntryList;  // live entries in heap-entry mode
    LinkNode link;           // in the process-wide list of free lists
};

// entrySize > 0, entriesPerBlock > 0; the alignment is a power of two (0 and 1 mean the
// minimum, alignof(void*)). Null with ErrorOutOfMemory when allocation fails, ErrorInvalidParameter
// for sizes that make no sense.
FreeList* FreeListCreate(int32_t entrySize, int32_t entriesPerBlock, int32_t alignment);
int32_t FreeListDestroy(FreeList* list);
void* FreeListAlloc(FreeList* list);
// Gives the entry back. Returns the list, or null when the free was refused (the free
// stack is full, so the entry cannot be one of this list's; debug builds also refuse
// an entry that is not in use).
FreeList* FreeListFree(FreeList* list, void* entry);
using FreeListCallback = void (*)(void* entry, void* data);
FreeList* FreeListForEachUsed(FreeList* list, FreeListCallback callback, void* data);
// What a module's close does with its list: hands every entry still in use to eachInUse
// (when given; it may free the entry), destroys the list and leaves *list null. Nothing
// when *list is null already.
void FreeListDispose(FreeList** list, FreeListCallback eachInUse);
size_t FreeListPurge(FreeList* list);
size_t FreeListPurgeAll();

// Debug option: lists created while it is on give every entry its own heap allocation
// (AddressSanitizer then sees use-after-free through free lists). Also switched on by
// the environment variable KORVEL_FREELIST_HEAP=1 at EngineInit.
void FreeListSetHeapEntries(bool on);
bool FreeListGetHeapEntries();

// Allocation through the current instance's free-list hooks (what engine code uses).
void* FreeListEntryAlloc(FreeList* list);
void FreeListEntryFree(FreeList* list, void* entry);

// Empties the process-wide list of free lists (EngineInit).
void FreeListRegistryReset();

struct SList {
    uint8_t* entries;
    int32_t count;
    int32_t capacity;
    int32_t entrySize;
};

SList* SListCreate(int32_t entrySize);
void SListClear(SList* list);
void* SListAddEntry(SList* list);
void* SListAddEntries(SList* list, int32_t n);
int32_t SListRemoveEntry(SList* list, int32_t index);
SList* SListRemoveLast(SList* list, int32_t n);
void* SListGetArray(SList* list);
int32_t SListGetCount(const SList* list);
void* SListGetEntry(SList* list, int32_t index);
int32_t SListDestroy(SList* list);
void* SListDetachArray(SList* list);
int32_t SListFreeRecord(SList* list);
