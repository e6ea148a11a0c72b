// The list of deferred draw records: growth, replay order and the periodic shrink.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/d3d/deferred_list.h"
#include "engine/d3d/driver_state.h"
#include "tests/support/counting_memory.h"

namespace {

// Drives a deferred list through appends, replays and clears, checking its size fields and the
// order in which bodies come back. Each test gets a fresh list whose memory comes from counting
// functions, so a leak shows at teardown and a failed allocation can be provoked. Test bodies
// start with an int, which the replay callback copies into a shared vector for comparison. The
// shrink tests depend on an exact number of clears, and the clear inside UseAndClear counts as one
// of them.
class DriverDeferredListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedMemory_ = driverGlobals.memory;
        driverGlobals.memory = CountingMemoryInstall();
        list_ = DriverDeferredListCreate();
        ASSERT_NE(list_, nullptr);
        replayed().clear();
    }
    void TearDown() override {
        DriverDeferredListDestroy(list_);
        EXPECT_EQ(CountingMemoryGet()->live, 0);
        driverGlobals.memory = savedMemory_;
    }
    static std::vector<int>& replayed() {
        // The callback receives only the body pointer, so results go to a static. It outlives each
        // test, which is why SetUp clears it.
        static std::vector<int> order;
        return order;
    }
    static void Replay(void* body) {
        int value;
        std::memcpy(&value, body, sizeof(value));
        replayed().push_back(value);
    }
    // Appends a record whose body starts with value.
    void Append(int value, uint32_t bodySize = sizeof(int)) {
        void* body = DriverDeferredListAppend(list_, bodySize, Replay);
        ASSERT_NE(body, nullptr);
        std::memcpy(body, &value, sizeof(value));
    }
    // Appends records totalling `bytes` of data, then clears.
    void UseAndClear(uint32_t bytes) {
        // The total must be a multiple of 200 and the list empty beforehand, or the check below
        // fails: 900 would append five records and leave used at 1000.
        for (uint32_t used = 0; used < bytes; used += 200)
            Append(0, 192);  // 8 + 192 bytes a record
        ASSERT_EQ(list_->used, bytes);
        DriverDeferredListClear(list_);
    }

    DriverDeferredList* list_ = nullptr;
    const MemoryFunctions* savedMemory_ = nullptr;
};

TEST_F(DriverDeferredListTest, FirstAppendAllocatesExactlyOneRecordAndFiveOffsets) {
    EXPECT_EQ(list_->data, nullptr);
    void* body = DriverDeferredListAppend(list_, 128, Replay);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(list_->capacity, 136u);  // round8(8 + 128)
    EXPECT_EQ(list_->used, 136u);
    EXPECT_EQ(list_->offsetsCapacity, 5u);
    EXPECT_EQ(body, list_->data + 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(body) % alignof(void*), 0u);
    // Odd bodies keep every record on an 8-byte boundary.
    void* second = DriverDeferredListAppend(list_, 3, Replay);
    EXPECT_EQ(second, list_->data + 136 + 8);
    EXPECT_EQ(list_->used, 136u + 16u);
    EXPECT_EQ(DriverDeferredRecordSize(3), 16u);
    EXPECT_EQ(DriverDeferredRecordSize(8), 16u);
    EXPECT_EQ(DriverDeferredRecordSize(9), 24u);
}

TEST_F(DriverDeferredListTest, OffsetsGrowByFive) {
    for (int i = 0; i < 5; ++i)
        Append(i);
    EXPECT_EQ(list_->offsetsCapacity, 5u);
    Append(5);
    EXPECT_EQ(list_->offsetsCapacity, 10u);
    EXPECT_EQ(list_->count, 6u);
}

TEST_F(DriverDeferredListTest, ReplayRunsForwardsOrBackwards) {
    Append(1);
    // The 40-byte body makes a 48-byte record between two of 16, so records start at 0, 16 and 64
    // and no fixed stride could find them in either direction.
    Append(2, 40);
    Append(3);
    DriverDeferredListReplay(list_, 2);
    EXPECT_EQ(replayed(), (std::vector<int>{3, 2, 1}));
    replayed().clear();
    DriverDeferredListReplay(list_, 1);
    EXPECT_EQ(replayed(), (std::vector<int>{1, 2, 3}));
    DriverDeferredListClear(list_);
    EXPECT_EQ(list_->count, 0u);
    EXPECT_EQ(list_->used, 0u);
    replayed().clear();
    DriverDeferredListReplay(list_, 2);
    EXPECT_TRUE(replayed().empty());
}

TEST_F(DriverDeferredListTest, EverySixtyFourthClearShrinksToTheRecentPeak) {
    UseAndClear(2000);  // period 1: capacity and peak 2000
    // One clear in the helper and 63 here make 64, which ends the period and starts the next count
    // from zero.
    for (int i = 1; i < 64; ++i)
        DriverDeferredListClear(list_);
    EXPECT_EQ(list_->capacity, 2000u) << "a peak of 2000 keeps 2000";
    // Period 2 needs at most 1000 bytes.
    UseAndClear(1000);
    for (int i = 1; i < 63; ++i)
        DriverDeferredListClear(list_);
    EXPECT_EQ(list_->capacity, 2000u) << "nothing shrinks before the 64th clear";
    DriverDeferredListClear(list_);
    EXPECT_EQ(list_->capacity, 1000u);
    EXPECT_EQ(list_->peakUse, 0u);
}

TEST_F(DriverDeferredListTest, ACapacityWithinHalfAgainOfThePeakIsKept) {
    UseAndClear(1400);
    for (int i = 1; i < 64; ++i)
        DriverDeferredListClear(list_);
    // Half again of this period's peak is 1500, so the 1400 bytes held are within the limit and
    // stay.
    UseAndClear(1000);
    for (int i = 1; i < 64; ++i)
        DriverDeferredListClear(list_);
    EXPECT_EQ(list_->capacity, 1400u);
}

TEST_F(DriverDeferredListTest, AnUnusedPeriodFreesTheData) {
    UseAndClear(600);
    for (int i = 1; i < 64; ++i)
        DriverDeferredListClear(list_);
    // The first period ended with 600 bytes kept. These 64 clears see no append, so the peak is 0
    // and the block goes; the append below must then allocate afresh.
    for (int i = 0; i < 64; ++i)
        DriverDeferredListClear(list_);
    EXPECT_EQ(list_->data, nullptr);
    EXPECT_EQ(list_->capacity, 0u);
    Append(7);
    DriverDeferredListReplay(list_, 1);
    EXPECT_EQ(replayed(), std::vector<int>{7});
}

TEST_F(DriverDeferredListTest, FailedGrowthLeavesTheListUnchanged) {
    Append(1);
    Append(2);
    const DriverDeferredList before = *list_;
    // Makes the very next allocation fail. Two records leave room among the five offsets, so it is
    // the growth of the data block that is refused.
    CountingMemoryGet()->failAfter = CountingMemoryGet()->allocations;
    CountingMemoryGet()->failSizeAtLeast = 1;
    EXPECT_EQ(DriverDeferredListAppend(list_, 64, Replay), nullptr);
    EXPECT_EQ(list_->count, before.count);
    EXPECT_EQ(list_->used, before.used);
    EXPECT_EQ(list_->capacity, before.capacity);
    CountingMemoryGet()->failSizeAtLeast = 0;
    CountingMemoryGet()->failAfter = -1;
    DriverDeferredListReplay(list_, 1);
    EXPECT_EQ(replayed(), (std::vector<int>{1, 2}));
}

}  // namespace
