// The resource arena: eviction order, limits, owner slots and destructors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <random>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/memory_functions.h"
#include "tests/support/d3d/engine_fixture.h"

namespace {

// Every destructor call, by owner id.
std::vector<intptr_t> destroyed;
// The owner pointer holds a small id rather than an address, so casting it back gives the id to
// log. The order of `destroyed` is therefore the order in which entries were destroyed.
void LogDestructor(ResourceArenaEntry* entry) {
    destroyed.push_back(reinterpret_cast<intptr_t>(entry->owner));
}

// Packs an id into the owner pointer. It must not be dereferenced: the tests only compare it or
// cast it back to the id.
void* Owner(intptr_t id) {
    return reinterpret_cast<void*>(id);
}

// Starts every test with an empty log, because `destroyed` is shared by the whole file and entries
// destroyed in an earlier test would still be in it.
class ArenaTest : public StartedEngineTest {
  protected:
    void SetUp() override {
        StartedEngineTest::SetUp();
        destroyed.clear();
    }
    // The id doubles as the index into `slots`, so it has to stay below 64. Giving each id its own
    // slot lets a test see from the slot alone whether that entry is still alive.
    ResourceArenaEntry* Alloc(intptr_t id, int32_t size) {
        return ResourceArenaAlloc(Owner(id), &slots[id], size, LogDestructor);
    }
    ResourceArenaEntry* slots[64]{};
};

TEST_F(ArenaTest, AllocFillsTheEntryAndTheSlot) {
    EXPECT_EQ(ResourceArenaGetSize(), 0x800000);
    ResourceArenaEntry* entry = Alloc(1, 100);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(slots[1], entry);
    EXPECT_EQ(entry->size, 100);
    EXPECT_EQ(entry->owner, Owner(1));
    EXPECT_EQ(entry->ownerSlot, &slots[1]);
    EXPECT_EQ(entry->destructor, LogDestructor);
    // The data is the caller's to write, all of it.
    std::fill_n(static_cast<uint8_t*>(ResourceArenaEntryGetData(entry)), 100, 0xAB);
    EXPECT_EQ(ResourceArenaGetUsed(), 100);

    // A zero-size entry counts nothing; no destructor is fine.
    ResourceArenaEntry* empty = ResourceArenaAlloc(Owner(2), &slots[2], 0, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(ResourceArenaGetUsed(), 100);
    EXPECT_EQ(ResourceArenaFree(empty), 1);
    EXPECT_EQ(slots[2], nullptr);

    // Freeing by hand runs the destructor just as eviction does, and takes the entry's size off
    // the used count. An eviction out of the current frame would have left that size counted.
    EXPECT_EQ(ResourceArenaFree(entry), 1);
    EXPECT_EQ(slots[1], nullptr);
    EXPECT_EQ(destroyed, (std::vector<intptr_t>{1}));
    EXPECT_EQ(ResourceArenaGetUsed(), 0);
    EXPECT_EQ(TakeError().code, ErrorNone);
}

TEST_F(ArenaTest, TheLimitFitsExactlyAndABlockOverItFails) {
    ASSERT_NE(Alloc(1, 10), nullptr);
    // 10 + 0x800000 is over the limit, so entry 1 has to go; then 0 + 0x800000 equals the limit
    // and is accepted. The comparison is "at most", not "less than".
    ASSERT_NE(Alloc(2, 0x800000), nullptr);  // evicts entry 1 to fit exactly
    EXPECT_EQ(destroyed, (std::vector<intptr_t>{1}));
    EXPECT_EQ(slots[1], nullptr);
    EXPECT_EQ(ResourceArenaGetUsed(), 0x800000 + 10);  // the eviction counts for the frame
    EXPECT_EQ(ResourceArenaGetEvictionCount(), 1);

    slots[3] = reinterpret_cast<ResourceArenaEntry*>(&slots[3]);  // stale value
    EXPECT_EQ(Alloc(3, 0x800001), nullptr);
    EXPECT_EQ(slots[3], nullptr);
    EXPECT_EQ(slots[2], nullptr);  // everything was evicted on the way
    EXPECT_EQ(destroyed, (std::vector<intptr_t>{1, 2}));
    const ErrorRecord error = TakeError();
    EXPECT_EQ(error.pluginId, ErrorPluginCore);
    EXPECT_EQ(error.code, CoreErrorArenaFull);
    // The detail carries the size that was asked for, which lets a caller report how large the
    // refused block was.
    ErrorDetail detail;
    ErrorGetLastDetail(&detail);
    EXPECT_EQ(detail.number, 0x800001);

    // Larger than a smaller limit: the same, even on an empty arena.
    ASSERT_EQ(ResourceArenaSetSize(1000), 1);
    EXPECT_EQ(Alloc(4, 1001), nullptr);
    EXPECT_EQ(TakeError().code, CoreErrorArenaFull);
    EXPECT_NE(Alloc(4, 1000), nullptr);
}

TEST_F(ArenaTest, ANegativeSizeIsRefusedAndEvictsNothing) {
    ASSERT_NE(Alloc(1, 10), nullptr);
    // Gives slot 2 a value other than null, so the check below shows that the refused call cleared
    // it. Entry 1 is still reachable through its own slot.
    slots[2] = slots[1];
    EXPECT_EQ(Alloc(2, -1), nullptr);
    EXPECT_EQ(slots[2], nullptr);
    EXPECT_NE(slots[1], nullptr);
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(TakeError().code, ErrorInvalidArgument);
}

TEST_F(ArenaTest, EntriesUnusedLastFrameGoFirst) {
    ResourceArenaSetSize(300);
    ASSERT_NE(Alloc(1, 100), nullptr);
    ASSERT_NE(Alloc(2, 100), nullptr);
    ASSERT_NE(Alloc(3, 100), nullptr);
    ResourceArenaNextFrame();
    EXPECT_EQ(ResourceArenaGetUsed(), 0);
    // After the frame change all three entries belong to the previous frame. Touching 2 moves it
    // into the current one and leaves 3 and 1 behind, with 1 the least recently used.
    ResourceArenaTouch(slots[2]);
    EXPECT_EQ(ResourceArenaGetUsed(), 100);
    ASSERT_NE(Alloc(4, 100), nullptr);
    EXPECT_EQ(destroyed, (std::vector<intptr_t>{1}));
    // Nothing of this frame was evicted: only what it uses counts.
    EXPECT_EQ(ResourceArenaGetUsed(), 200);

    // Then 3 (left from frame 1), then this frame's least recent: 2, before 4.
    ASSERT_NE(Alloc(5, 200), nullptr);
    // Before this call 2, 3 and 4 hold 300 bytes, and 200 more must fit into 300. Evicting 3
    // leaves 200, which is still too much; evicting 2 leaves 100, and 100 + 200 fits exactly.
    EXPECT_EQ(destroyed, (std::vector<intptr_t>{1, 3, 2}));
    // The used count may exceed the limit of 300: it adds what the frame evicted of its own to
    // what it still holds, and so tells how much the frame really wanted.
    EXPECT_EQ(ResourceArenaGetUsed(), 100 + 100 + 200);  // 2 was this frame's
    EXPECT_EQ(slots[4]->size, 100);
}

TEST_F(ArenaTest, SetSizeEvictsLeastRecentlyUsedUntilItFits) {
    for (intptr_t id = 1; id <= 4; ++id)
        ASSERT_NE(Alloc(id, 100), nullptr);
    ResourceArenaNextFrame();
    ResourceArenaTouch(slots[1]);
    // 400 bytes have to shrink to 250. Entries 2 and 3 go, the oldest of the previous frame, which
    // leaves 200. Entry 1 is older than both but was touched in this frame, so it is spared.
    EXPECT_EQ(ResourceArenaSetSize(250), 1);
    EXPECT_EQ(ResourceArenaGetSize(), 250);
    EXPECT_EQ(destroyed, (std::vector<intptr_t>{2, 3}));
    EXPECT_EQ(ResourceArenaGetUsed(), 100);  // these evictions are not the frame's
    EXPECT_EQ(ResourceArenaGetEvictionCount(), 0);

    EXPECT_EQ(ResourceArenaSetSize(0), 1);
    // With a limit of 0 the rest goes in the same order: 4 from the previous frame first, then 1
    // from the current one.
    EXPECT_EQ(destroyed, (std::vector<intptr_t>{2, 3, 4, 1}));
    EXPECT_EQ(slots[1], nullptr);
    EXPECT_EQ(slots[4], nullptr);
    EXPECT_EQ(Alloc(5, 1), nullptr);
    EXPECT_EQ(TakeError().code, CoreErrorArenaFull);
    // A zero-size block still fits, since 0 + 0 does not exceed a limit of 0.
    EXPECT_NE(Alloc(5, 0), nullptr);

    // Even an empty arena exceeds a negative size.
    EXPECT_EQ(ResourceArenaSetSize(-1), 0);
}

TEST_F(ArenaTest, EmptyEvictsEveryEntryAndResetsTheFrame) {
    for (intptr_t id = 1; id <= 3; ++id)
        ASSERT_NE(Alloc(id, 10), nullptr);
    ResourceArenaNextFrame();
    ASSERT_NE(Alloc(4, 10), nullptr);
    EXPECT_EQ(ResourceArenaEmpty(), 1);
    // Sorted because this test asks only that each entry is destroyed once; the random test below
    // checks the order.
    std::vector<intptr_t> sorted = destroyed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<intptr_t>{1, 2, 3, 4}));
    for (intptr_t id = 1; id <= 4; ++id)
        EXPECT_EQ(slots[id], nullptr);
    EXPECT_EQ(ResourceArenaGetUsed(), 0);
    ASSERT_NE(Alloc(5, 10), nullptr);
    EXPECT_EQ(ResourceArenaGetUsed(), 10);
}

// Uses no fixture because the test itself stops, shuts down and restarts the engine.
TEST(ArenaModule, StopEvictsWhatIsLeftAndNothingWorksWhileClosed) {
    ASSERT_TRUE(EngineStartOnRecordingDevice());
    destroyed.clear();
    ResourceArenaEntry* slot = nullptr;
    ASSERT_NE(ResourceArenaAlloc(Owner(7), &slot, 16, LogDestructor), nullptr);
    ASSERT_EQ(EngineStop(), 1);
    EXPECT_EQ(destroyed, (std::vector<intptr_t>{7}));
    EXPECT_EQ(slot, nullptr);

    // Any value other than null will do here: it shows that a refused allocation clears the slot
    // even while the arena is closed.
    slot = reinterpret_cast<ResourceArenaEntry*>(&slot);
    EXPECT_EQ(ResourceArenaAlloc(Owner(8), &slot, 16, LogDestructor), nullptr);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(ResourceArenaGetSize(), 0);
    EXPECT_EQ(ResourceArenaSetSize(100), 0);
    EngineShutDown();

    // A new start has the default limit again.
    ASSERT_TRUE(EngineStartOnRecordingDevice());
    EXPECT_EQ(ResourceArenaGetSize(), 0x800000);
    EXPECT_EQ(ResourceArenaGetEvictionCount(), 0);
    EngineShutDown();
}

// A memory table that can fail the next allocations and that looks at one owner slot
// whenever a block is freed.
struct WatchingMemory {
    // Counts down by one per failed call. At 0 allocations go through to malloc.
    int failNext;
    ResourceArenaEntry** watchedSlot;
    std::vector<ResourceArenaEntry*> slotAtFree;
};
// Global because the memory table holds plain function pointers, which cannot carry any state of
// their own.
WatchingMemory watching;

// Only this entry of the table can be made to fail; the reallocating and zeroing ones below ignore
// `failNext`.
void* WatchingAllocate(size_t size) {
    if (watching.failNext > 0) {
        --watching.failNext;
        return nullptr;
    }
    return std::malloc(size);
}
// Reads the slot before the block is released, which is the moment the order test asks about. It
// samples on every free that goes through the table, so a test sets the watched slot just before
// the call it studies.
void WatchingFree(void* block) {
    if (watching.watchedSlot != nullptr)
        watching.slotAtFree.push_back(*watching.watchedSlot);
    std::free(block);
}
void* WatchingReallocate(void* block, size_t size) {
    return std::realloc(block, size);
}
void* WatchingAllocateZeroed(size_t count, size_t size) {
    return std::calloc(count, size);
}
const MemoryFunctions kWatchingMemory{WatchingAllocate, WatchingFree, WatchingReallocate,
                                      WatchingAllocateZeroed};

class ArenaMemoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must come before the engine starts, because the start already allocates through this
        // table and a leftover failure count would break it.
        watching = WatchingMemory{0, nullptr, {}};
        destroyed.clear();
        ASSERT_TRUE(EngineStartOnRecordingDevice(0, &kWatchingMemory));
    }
    void TearDown() override {
        // Stops watching before the shutdown frees its memory. The pointer leads into this
        // fixture's `slots`, while `watching` lives on after the fixture is gone.
        watching.watchedSlot = nullptr;
        watching.failNext = 0;
        EngineShutDown();
    }
    ResourceArenaEntry* slots[8]{};
};

TEST_F(ArenaMemoryTest, TheSlotIsClearedBeforeTheMemoryIsReleased) {
    ASSERT_NE(ResourceArenaAlloc(Owner(1), &slots[1], 32, LogDestructor), nullptr);
    ASSERT_NE(ResourceArenaAlloc(Owner(2), &slots[2], 32, LogDestructor), nullptr);
    watching.watchedSlot = &slots[1];
    ResourceArenaFree(slots[1]);
    ASSERT_EQ(watching.slotAtFree.size(), 1u);
    EXPECT_EQ(watching.slotAtFree[0], nullptr);

    watching.slotAtFree.clear();
    watching.watchedSlot = &slots[2];
    // Only entry 2 is left, so this eviction frees exactly one block, as the explicit free did
    // above.
    ASSERT_EQ(ResourceArenaSetSize(0), 1);  // eviction
    ASSERT_EQ(watching.slotAtFree.size(), 1u);
    EXPECT_EQ(watching.slotAtFree[0], nullptr);
}

TEST_F(ArenaMemoryTest, AFailedAllocationEvictsAndTriesAgain) {
    ASSERT_NE(ResourceArenaAlloc(Owner(1), &slots[1], 32, LogDestructor), nullptr);
    ASSERT_NE(ResourceArenaAlloc(Owner(2), &slots[2], 32, LogDestructor), nullptr);
    // The first attempt fails, the arena evicts entry 1 as the least recently used, and the second
    // attempt succeeds.
    watching.failNext = 1;
    ResourceArenaEntry* entry = ResourceArenaAlloc(Owner(3), &slots[3], 32, LogDestructor);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(slots[3], entry);
    EXPECT_EQ(destroyed, (std::vector<intptr_t>{1}));  // one eviction was enough
    ErrorRecord error;
    ErrorGet(&error);
    EXPECT_EQ(error.code, ErrorOutOfMemory);  // the failure is still reported

    // Memory that never comes: everything goes, and the first error stays pending.
    watching.failNext = 100;
    // 100 failures are far more than the two entries left to evict, so 2 and 3 are given up one
    // after the other and the call still ends in null.
    EXPECT_EQ(ResourceArenaAlloc(Owner(4), &slots[4], 32, LogDestructor), nullptr);
    EXPECT_EQ(slots[4], nullptr);
    EXPECT_EQ(destroyed, (std::vector<intptr_t>{1, 2, 3}));
    ErrorGet(&error);
    EXPECT_EQ(error.pluginId, ErrorPluginCommon);
    EXPECT_EQ(error.code, ErrorOutOfMemory);
    watching.failNext = 0;
}

// An independent model of the arena: two lists of ids, front = most recently used.
struct ArenaModel {
    int32_t limit = 0;
    std::deque<int> lists[2];  // 0 = A, 1 = B
    int current = 0;           // which list is the current frame's
    // Bytes evicted out of the current frame's own list. Evictions from the previous list are left
    // out, because the frame never used those entries.
    int32_t evictedThisFrame = 0;
    // Grows only when an allocation evicts; shrinking the limit or emptying the arena does not
    // count.
    int64_t evictions = 0;
    // Indexed by id and not grown here, so the test has to size it before the first call.
    std::vector<int32_t> sizes;
    std::vector<intptr_t> log;

    std::deque<int>& Current() { return lists[current]; }
    std::deque<int>& Previous() { return lists[1 - current]; }
    // Summed in 64 bits, so adding a request to the total cannot overflow.
    int64_t InUse() const {
        int64_t sum = 0;
        for (const auto& list : lists)
            for (int id : list)
                sum += sizes[static_cast<size_t>(id)];
        return sum;
    }
    int32_t EvictBack(std::deque<int>& list) {
        const int id = list.back();
        list.pop_back();
        log.push_back(id);
        return sizes[static_cast<size_t>(id)];
    }
    void Remove(int id) {
        for (auto& list : lists)
            list.erase(std::remove(list.begin(), list.end(), id), list.end());
    }
    // Tests the fit first and evicts one entry per round, so no more goes than is needed. The
    // previous list is drained before the current one. A request over the limit empties both lists
    // before it fails, as the real arena does.
    bool Alloc(int id, int32_t size) {
        for (;;) {
            if (InUse() + size <= limit) {
                sizes[static_cast<size_t>(id)] = size;
                Current().push_front(id);
                return true;
            }
            if (!Previous().empty()) {
                EvictBack(Previous());
                ++evictions;
            } else if (!Current().empty()) {
                evictedThisFrame += EvictBack(Current());
                ++evictions;
            } else {
                return false;
            }
        }
    }
    void Touch(int id) {
        Remove(id);
        Current().push_front(id);
    }
    void Free(int id) {
        Remove(id);
        log.push_back(id);
    }
    // Example: current [4, 2] and previous [3, 1] merge into [4, 2, 3, 1], which becomes the
    // previous list. The older entries go to the back so that they are evicted first, and the
    // cleared list becomes the current one.
    void NextFrame() {
        for (int id : Previous())
            Current().push_back(id);
        Previous().clear();
        current = 1 - current;
        evictedThisFrame = 0;
    }
    // Evicts in the same order as an allocation, but adds to neither counter. It fails only for a
    // negative limit, which even two empty lists exceed.
    bool SetSize(int32_t size) {
        limit = size;
        while (InUse() > limit) {
            if (!Previous().empty())
                EvictBack(Previous());
            else if (!Current().empty())
                EvictBack(Current());
            else
                return false;
        }
        return true;
    }
    int32_t Used() {
        int32_t used = evictedThisFrame;
        for (int id : Current())
            used += sizes[static_cast<size_t>(id)];
        return used;
    }
    // Logs list 0 before list 1, each from most to least recently used. That is the reverse of
    // eviction order within a list, and the real arena must match it.
    void Empty() {
        for (auto& list : lists) {
            for (int id : list)
                log.push_back(id);
            list.clear();
        }
        current = 0;
        evictedThisFrame = 0;
    }
    bool Alive(int id) const {
        for (const auto& list : lists)
            if (std::find(list.begin(), list.end(), id) != list.end())
                return true;
        return false;
    }
};

constexpr int kModelIds = 48;

class ArenaAgainstModel : public StartedEngineTest, public ::testing::WithParamInterface<int> {
  protected:
    // Owner slots outlive the engine, which clears them when it stops.
    std::vector<ResourceArenaEntry*> slots = std::vector<ResourceArenaEntry*>(kModelIds);
};

TEST_P(ArenaAgainstModel, RandomSequencesEvictInTheModelsOrder) {
    constexpr int kIds = kModelIds;
    constexpr int32_t kLimit = 4000;
    std::mt19937 random(static_cast<uint32_t>(GetParam()));
    auto uniform = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    ArenaModel model;
    model.sizes.assign(kIds, 0);
    destroyed.clear();
    ASSERT_EQ(ResourceArenaSetSize(kLimit), 1);
    model.SetSize(kLimit);

    // Picks a live id at random, or -1 when there is none. It asks the model rather than the
    // arena, so a faulty arena cannot steer the sequence.
    auto liveId = [&]() -> int {
        std::vector<int> live;
        for (int id = 0; id < kIds; ++id)
            if (model.Alive(id))
                live.push_back(id);
        return live.empty() ? -1 : live[static_cast<size_t>(uniform(0, int(live.size()) - 1))];
    };

    for (int step = 0; step < 4000; ++step) {
        // Of 100 draws about 45 allocate, 25 touch, 10 free, 15 change the frame, 3 change the
        // limit and 2 empty the arena.
        const int op = uniform(0, 99);
        if (op < 45) {
            int id = uniform(0, kIds - 1);
            // A live id is skipped, since allocating it again would put it into the model's lists
            // twice and overwrite a slot that is in use.
            if (model.Alive(id))
                continue;
            // Mostly small blocks, sometimes one that is larger than the limit.
            const int32_t size = op < 2 ? kLimit + uniform(1, 100) : uniform(0, kLimit / 5);
            // The limit stays between 1000 and 4000 while small blocks reach at most 800, so only
            // the oversized draws, 4001 to 4100, can fail.
            const bool fits = model.Alloc(id, size);
            ResourceArenaEntry* entry =
                ResourceArenaAlloc(Owner(id), &slots[static_cast<size_t>(id)], size, LogDestructor);
            ASSERT_EQ(entry != nullptr, fits) << "step " << step;
            const ErrorRecord error = TakeError();
            if (fits) {
                EXPECT_EQ(error.code, ErrorNone);
            } else {
                EXPECT_EQ(error.pluginId, ErrorPluginCore);
                EXPECT_EQ(error.code, CoreErrorArenaFull);
            }
        } else if (op < 70) {
            const int id = liveId();
            if (id < 0)
                continue;
            model.Touch(id);
            ResourceArenaTouch(slots[static_cast<size_t>(id)]);
        } else if (op < 80) {
            const int id = liveId();
            if (id < 0)
                continue;
            model.Free(id);
            EXPECT_EQ(ResourceArenaFree(slots[static_cast<size_t>(id)]), 1);
        } else if (op < 95) {
            model.NextFrame();
            ResourceArenaNextFrame();
        } else if (op < 98) {
            const int32_t size = uniform(kLimit / 4, kLimit);
            EXPECT_EQ(ResourceArenaSetSize(size), model.SetSize(size) ? 1 : 0);
        } else {
            model.Empty();
            EXPECT_EQ(ResourceArenaEmpty(), 1);
        }

        // Stops at the first difference. Once the two disagree, later steps would only repeat the
        // same fault.
        ASSERT_EQ(destroyed, model.log) << "step " << step;
        ASSERT_EQ(ResourceArenaGetUsed(), model.Used()) << "step " << step;
        ASSERT_EQ(ResourceArenaGetEvictionCount(), model.evictions) << "step " << step;
        for (int id = 0; id < kIds; ++id) {
            ResourceArenaEntry* entry = slots[static_cast<size_t>(id)];
            ASSERT_EQ(entry != nullptr, model.Alive(id)) << "step " << step << " id " << id;
            if (entry != nullptr) {
                EXPECT_EQ(entry->owner, Owner(id));
                EXPECT_EQ(entry->size, model.sizes[static_cast<size_t>(id)]);
            }
        }
    }
    // Closing empties what is left, list A first.
    model.Empty();
    ResourceArenaEmpty();
    EXPECT_EQ(destroyed, model.log);
}

// Each seed gives its own fixed sequence, so a failing step can be run again.
INSTANTIATE_TEST_SUITE_P(Seeds, ArenaAgainstModel, ::testing::Values(1, 2, 3, 42));

}  // namespace
