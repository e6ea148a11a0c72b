// Free lists: layout and alignment, the allocation order, a randomised sequence checked
// against a model, purges, the debug heap-entry mode and plain allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/memory.h"
#include "engine/core/memory_functions.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/engine_fixture.h"

namespace {

using FreeListTest = StartedEngineTest;

// Range checks and alignment remainders work on integers, because ordering raw pointers into
// unrelated blocks with < has no guaranteed result.
uintptr_t Address(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// Follows the chain of blocks: the first word of each block holds the address of the next, and
// null ends it. The result keeps the list's own order, which several tests rely on.
std::vector<void*> Blocks(const FreeList* list) {
    std::vector<void*> blocks;
    for (void* block = list->blockList; block != nullptr; block = *static_cast<void**>(block)) {
        blocks.push_back(block);
    }
    return blocks;
}

// Finds the owner by a half-open range test, so an address exactly at the end of a block does not
// count as inside it. Null means that no block of this list holds the entry.
void* BlockOf(const FreeList* list, const void* entry) {
    for (void* block : Blocks(list)) {
        if (Address(entry) >= Address(block) && Address(entry) < Address(block) + list->blockSize) {
            return block;
        }
    }
    return nullptr;
}

// The entries FreeListForEachUsed visits, in its order.
std::vector<void*> UsedEntries(FreeList* list) {
    std::vector<void*> visited;
    // The callback captures nothing; the vector reaches it through the data pointer.
    FreeListForEachUsed(
        list,
        [](void* entry, void* data) { static_cast<std::vector<void*>*>(data)->push_back(entry); },
        &visited);
    return visited;
}

TEST_F(FreeListTest, LayoutAndAlignmentTable) {
    for (int32_t size : {1, 7, 64, 136}) {
        for (int32_t alignment : {0, 1, 4, 16}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " alignment " << alignment);
            // Alignments below that of a pointer are raised to it, so with 8-byte pointers 0, 1
            // and 4 all behave as 8.
            const size_t align = std::max<size_t>(alignment, alignof(void*));
            // Rounds the size up to a multiple of the alignment: 136 at 16 gives 151 / 16 * 16 =
            // 144, while 64 stays 64.
            const size_t aligned = (size + align - 1) / align * align;
            FreeList* list = FreeListCreate(size, 20, alignment);
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->alignedEntrySize, aligned);
            // Room for 20 entries, the link word and at most align - 1 bytes of padding before the
            // first entry. For 136 at 16 with 8-byte pointers that is 2880 + 8 + 15 = 2903.
            EXPECT_EQ(list->blockSize, 20 * aligned + sizeof(void*) - 1 + align);

            std::vector<void*> entries;
            // One entry more than a block holds, so the last allocation forces a second block.
            for (int i = 0; i < 21; ++i)
                entries.push_back(FreeListAlloc(list));
            const std::vector<void*> blocks = Blocks(list);
            ASSERT_EQ(blocks.size(), 2u);
            void* first = blocks[1];  // the oldest block
            for (int i = 0; i < 20; ++i) {
                ASSERT_NE(entries[i], nullptr);
                EXPECT_EQ(Address(entries[i]) % align, 0u);
                // Inside the block, clear of the link word, ascending without overlap.
                EXPECT_GE(Address(entries[i]), Address(first) + sizeof(void*));
                EXPECT_LE(Address(entries[i]) + aligned, Address(first) + list->blockSize);
                if (i > 0) {
                    EXPECT_EQ(Address(entries[i]), Address(entries[i - 1]) + aligned);
                }
            }
            // The 21st entry comes from the new block, which was linked in at the head of the
            // list.
            EXPECT_EQ(BlockOf(list, entries[20]), blocks[0]);
            FreeListDestroy(list);
        }
    }
}

TEST_F(FreeListTest, RandomSequenceMatchesAModel) {
    // The fixed seed makes a failing sequence repeat exactly.
    std::mt19937 random(12345);
    FreeList* list = FreeListCreate(24, 7, 0);
    ASSERT_NE(list, nullptr);
    std::set<void*> live;
    for (int round = 0; round < 2000; ++round) {
        // About two rounds in three allocate, so the live set tends to grow and spread over many
        // blocks. An empty set forces an allocation, since there is nothing to free and the modulo
        // below would divide by zero.
        if (live.empty() || random() % 3 != 0) {
            void* entry = FreeListAlloc(list);
            ASSERT_NE(entry, nullptr);
            ASSERT_TRUE(live.insert(entry).second) << "entry handed out twice";
            // Fills the whole entry, so list data kept inside a live entry, or a link word
            // overlapping one, would be destroyed and upset the later checks.
            std::memset(entry, 0xAB, 24);
        } else {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            ASSERT_EQ(FreeListFree(list, *it), list);
            live.erase(it);
        }
        // Runs on rounds 249, 499 and so on up to 1999, eight times in all.
        if (round % 250 == 249) {
            const std::vector<void*> visited = UsedEntries(list);
            EXPECT_EQ(std::set<void*>(visited.begin(), visited.end()), live);
            // The set comparison hides repeats; the count catches an entry visited twice.
            EXPECT_EQ(visited.size(), live.size());

            // The purge releases exactly the blocks with no live entry.
            std::map<void*, int> liveInBlock;
            // Each block starts at zero so that blocks without live entries appear in the map too.
            for (void* block : Blocks(list))
                liveInBlock[block] = 0;
            for (void* entry : live)
                ++liveInBlock[BlockOf(list, entry)];
            size_t empty = 0;
            for (const auto& [block, count] : liveInBlock)
                empty += count == 0;
            EXPECT_EQ(FreeListPurge(list), empty * list->blockSize);
            EXPECT_EQ(Blocks(list).size(), liveInBlock.size() - empty);
            EXPECT_EQ(list->stackCapacity, static_cast<int32_t>(Blocks(list).size()) * 7);
            // freeStackTop is the index of the top free entry, so the number of free entries is
            // one more. With 10 blocks and 64 live entries the capacity is 70, 6 entries are free
            // and the top is 5.
            EXPECT_EQ(list->freeStackTop + 1,
                      list->stackCapacity - static_cast<int32_t>(live.size()));
        }
    }
    FreeListDestroy(list);
}

TEST_F(FreeListTest, PurgeReleasesWholeFreeBlocksOnly) {
    FreeList* list = FreeListCreate(16, 20, 0);
    std::vector<void*> entries;
    for (int i = 0; i < 45; ++i)
        entries.push_back(FreeListAlloc(list));
    // 45 entries at 20 to a block fill two blocks and a quarter of a third. Each block has a live
    // entry, so nothing can go, although 15 entries of the last are free.
    EXPECT_EQ(FreeListPurge(list), 0u);
    // Free all but one entry of the first block.
    for (int i = 1; i < 45; ++i)
        FreeListFree(list, entries[i]);
    EXPECT_EQ(FreeListPurge(list), 2 * list->blockSize);
    EXPECT_EQ(FreeListPurgeAll(), 0u);
    FreeListFree(list, entries[0]);
    // This call is not given the list, yet it must reach it. The exact byte count also requires
    // that no other list gives up a block here.
    EXPECT_EQ(FreeListPurgeAll(), list->blockSize);
    EXPECT_EQ(list->blockList, nullptr);
    // The list still works after losing every block.
    void* entry = FreeListAlloc(list);
    EXPECT_NE(entry, nullptr);
    FreeListDestroy(list);
}

// Many blocks at scattered addresses, every third one kept by one live entry: the purge
// releases exactly the wholly free blocks, leaves the blocks in address order, keeps every
// free entry of the kept blocks, and the list hands out exactly those entries afterwards.
TEST_F(FreeListTest, PurgeOfManyBlocksReleasesExactlyTheFreeOnes) {
    constexpr int kPerBlock = 4;
    constexpr int kBlocks = 600;
    FreeList* list = FreeListCreate(32, kPerBlock, 0);
    std::vector<void*> entries;
    for (int i = 0; i < kBlocks * kPerBlock; ++i)
        entries.push_back(FreeListAlloc(list));
    // Keyed by block address, so "every third block" below means in address order, not in order of
    // creation.
    std::map<void*, std::vector<void*>> byBlock;
    for (void* entry : entries)
        byBlock[BlockOf(list, entry)].push_back(entry);
    ASSERT_EQ(byBlock.size(), static_cast<size_t>(kBlocks));
    std::mt19937 random(7);
    std::vector<void*> order = entries;
    std::shuffle(order.begin(), order.end(), random);
    std::set<void*> kept;  // one live entry in every third block
    int blockIndex = 0;
    for (auto& [block, inBlock] : byBlock) {
        // The index has already been incremented when it picks the entry, so blocks 0, 3, 6 and 9
        // keep positions 1, 0, 3 and 2. The survivor is thus not always at the same place in its
        // block.
        if (blockIndex++ % 3 == 0)
            kept.insert(inBlock[static_cast<size_t>(blockIndex) % kPerBlock]);
    }
    // Freeing in shuffled order mixes entries of all blocks on the free stack, so the purge cannot
    // count on a block's entries lying together.
    for (void* entry : order) {
        if (kept.count(entry) == 0) {
            ASSERT_EQ(FreeListFree(list, entry), list);
        }
    }
    const size_t keptBlocks = kept.size();
    EXPECT_EQ(FreeListPurge(list), (kBlocks - keptBlocks) * list->blockSize);
    const std::vector<void*> blocks = Blocks(list);
    ASSERT_EQ(blocks.size(), keptBlocks);
    EXPECT_TRUE(std::is_sorted(blocks.begin(), blocks.end(), std::less<void*>()));
    // The free entries left are the kept blocks' other entries, each handed out once.
    std::set<void*> expectedFree;
    for (void* entry : kept) {
        for (void* other : byBlock[BlockOf(list, entry)]) {
            if (other != entry)
                expectedFree.insert(other);
        }
    }
    std::set<void*> handedOut;
    // Asks for exactly as many entries as should be free, 200 * 3 = 600. A lost entry or one
    // handed out twice would make the sets differ.
    for (size_t i = 0; i < expectedFree.size(); ++i)
        handedOut.insert(FreeListAlloc(list));
    EXPECT_EQ(handedOut, expectedFree);
    FreeListDestroy(list);
}

TEST_F(FreeListTest, ForEachUsedOnAFreshListVisitsNothing) {
    FreeList* list = FreeListCreate(8, 4, 0);
    int visits = 0;
    FreeListForEachUsed(
        list, [](void*, void* data) { ++*static_cast<int*>(data); }, &visits);
    EXPECT_EQ(visits, 0);
    FreeListDestroy(list);
}

// The visiting order: blocks newest first, each from its lowest entry up; the same when
// there is no memory for the sorted copy of the free stack (the linear search then).
TEST(FreeListVisits, BlocksNewestFirstEntriesUpwardWithOrWithoutMemory) {
    // The counting functions are handed to the engine at start, so this test starts and stops the
    // engine itself instead of using the fixture.
    const MemoryFunctions* memory = CountingMemoryInstall();
    ASSERT_TRUE(EngineStartOnRecordingDevice(0, memory));
    FreeList* list = FreeListCreate(24, 5, 0);
    std::vector<void*> entries;
    for (int i = 0; i < 13; ++i)  // three blocks, the last one partly handed out
        entries.push_back(FreeListAlloc(list));
    std::set<void*> live(entries.begin(), entries.end());
    // Leaves 1, 2, 4 in the first block, 5, 6, 8, 9 in the second and 10, 11 in the third. The
    // expected visit is therefore 10, 11, 5, 6, 8, 9, 1, 2, 4.
    for (int i : {7, 0, 12, 3}) {
        ASSERT_EQ(FreeListFree(list, entries[i]), list);
        live.erase(entries[i]);
    }
    std::vector<void*> expected;
    for (void* block : Blocks(list)) {
        std::vector<void*> inBlock;
        for (void* entry : live) {
            if (BlockOf(list, entry) == block)
                inBlock.push_back(entry);
        }
        std::sort(inBlock.begin(), inBlock.end(),
                  [](void* a, void* b) { return Address(a) < Address(b); });
        expected.insert(expected.end(), inBlock.begin(), inBlock.end());
    }
    ASSERT_EQ(expected.size(), 9u);
    for (bool memoryFails : {false, true}) {
        SCOPED_TRACE(memoryFails);
        CountingMemory* counters = CountingMemoryGet();
        const int64_t allocations = counters->allocations;
        // Setting the limit to the current count makes the very next allocation fail; -1 turns
        // failing off.
        counters->failAfter = memoryFails ? counters->allocations : -1;
        const std::vector<void*> visited = UsedEntries(list);
        counters->failAfter = -1;
        EXPECT_EQ(visited, expected);
        // The sorted copy costs one allocation per visit, and a refused attempt is not counted.
        EXPECT_EQ(counters->allocations, allocations + (memoryFails ? 0 : 1));
    }
    FreeListDestroy(list);
    EngineShutDown();
    EXPECT_EQ(CountingMemoryGet()->live, 0);
}

TEST_F(FreeListTest, RefusesFreesItCannotTake) {
    FreeList* list = FreeListCreate(8, 4, 0);
    void* entry = FreeListAlloc(list);
    ASSERT_EQ(FreeListFree(list, entry), list);
    // Nothing is in use: one more free would push past the free stack.
    EXPECT_EQ(FreeListFree(list, entry), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidArgument);
#ifndef NDEBUG
    // With a and b handed out the free stack has room, so the full-stack check cannot catch the
    // bad frees below. They have to be recognised by the entry itself.
    void* a = FreeListAlloc(list);
    void* b = FreeListAlloc(list);
    ASSERT_EQ(FreeListFree(list, a), list);
    EXPECT_EQ(FreeListFree(list, a), nullptr);  // double free, detected fully
    // A local variable lies in no block of the list.
    int64_t foreign = 0;
    EXPECT_EQ(FreeListFree(list, &foreign), nullptr);
    FreeListFree(list, b);
#endif
    FreeListDestroy(list);
}

TEST(FreeListModes, HeapEntryModeVisitsLiveEntriesAndLeavesNothing) {
    const MemoryFunctions* memory = CountingMemoryInstall();
    ASSERT_TRUE(EngineStartOnRecordingDevice(0, memory));
    // The switch names no list, so it is on only while this one is created and cannot affect lists
    // made later.
    FreeListSetHeapEntries(true);
    FreeList* list = FreeListCreate(40, 5, 16);
    FreeListSetHeapEntries(false);
    std::vector<void*> entries;
    for (int i = 0; i < 12; ++i) {
        entries.push_back(FreeListAlloc(list));
        EXPECT_EQ(Address(entries.back()) % 16, 0u);
    }
    // Frees entries 0, 3, 6 and 9, leaving eight live for the visit and for the destroy at the
    // end.
    for (int i = 0; i < 12; i += 3)
        FreeListFree(list, entries[i]);
    std::set<void*> visited;
    FreeListForEachUsed(
        list, [](void* entry, void* data) { static_cast<std::set<void*>*>(data)->insert(entry); },
        &visited);
    std::set<void*> expected;
    for (int i = 0; i < 12; ++i) {
        if (i % 3 != 0)
            expected.insert(entries[i]);
    }
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(FreeListPurge(list), 0u);
    FreeListDestroy(list);  // frees the live entries too
    EngineShutDown();
    // Read after shutdown, when the engine's own memory is gone too, so anything left would be a
    // leak.
    EXPECT_EQ(CountingMemoryGet()->live, 0);
}

TEST(FreeListModes, PlainAllocationGoesStraightToTheMemoryFunctions) {
    const MemoryFunctions* memory = CountingMemoryInstall();
    ASSERT_TRUE(EngineStartOnRecordingDevice(EngineInitPlainAllocation, memory));
    FreeList* list = FreeListCreate(40, 5, 0);
    // Taken after the list exists, so the differences below come from the entries alone.
    const int64_t before = CountingMemoryGet()->live;
    void* a = FreeListEntryAlloc(list);
    void* b = FreeListEntryAlloc(list);
    // One allocation per entry; carving both from a shared block would not raise the count by two.
    EXPECT_EQ(CountingMemoryGet()->live, before + 2);
    int visits = 0;
    FreeListForEachUsed(
        list, [](void*, void* data) { ++*static_cast<int*>(data); }, &visits);
    EXPECT_EQ(visits, 0);  // plain entries belong to no block
    FreeListEntryFree(list, a);
    FreeListEntryFree(list, b);
    // Freed entries go back to the memory functions at once instead of waiting on a free stack.
    EXPECT_EQ(CountingMemoryGet()->live, before);
    FreeListDestroy(list);
    EngineShutDown();
    EXPECT_EQ(CountingMemoryGet()->live, 0);
}

}  // namespace
