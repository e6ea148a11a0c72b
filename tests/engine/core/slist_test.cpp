// SList growth and removal.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/errors.h"
#include "engine/core/memory.h"
#include "engine/core/memory_functions.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/engine_fixture.h"

namespace {

using SListTest = StartedEngineTest;

// Copies the entry out with memcpy, since the list hands back untyped storage. The index has to be
// inside the list: SListGetEntry answers null outside it, and that null would go straight into
// memcpy.
int32_t Value(SList* list, int32_t index) {
    int32_t value;
    std::memcpy(&value, SListGetEntry(list, index), sizeof(value));
    return value;
}

// Entry i holds the value i, so after a removal a value still tells the index it started at. The
// caller owns the list and must destroy, detach or free it. Up to 20 entries fit the first
// capacity; the 21st forces a growth.
SList* ListOf(int32_t count) {
    SList* list = SListCreate(sizeof(int32_t));
    for (int32_t i = 0; i < count; ++i)
        *static_cast<int32_t*>(SListAddEntry(list)) = i;
    return list;
}

TEST_F(SListTest, GrowsByAQuarterOfItsCapacity) {
    SList* list = SListCreate(sizeof(int32_t));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->capacity, 20);
    // Each growth adds a quarter, rounded down: 20 + 5 = 25, 25 + 6 = 31, 31 + 7 = 38, 38 + 9 =
    // 47. The capacity moves when entries 21, 26, 32 and 39 are added, so 40 entries see four
    // growths and no fifth.
    const int32_t expected[] = {20, 25, 31, 38, 47};
    int32_t step = 0;
    for (int32_t i = 0; i < 40; ++i) {
        *static_cast<int32_t*>(SListAddEntry(list)) = i;
        if (list->capacity != expected[step])
            ++step;
        ASSERT_EQ(list->capacity, expected[step]) << "after " << i + 1 << " entries";
    }
    EXPECT_EQ(step, 4);  // 20 -> 25 -> 31 -> 38 -> 47
    for (int32_t i = 0; i < 40; ++i)
        EXPECT_EQ(Value(list, i), i);
    SListDestroy(list);
}

TEST_F(SListTest, IndexChecks) {
    SList* list = ListOf(21);
    EXPECT_EQ(list->capacity, 25);
    EXPECT_NE(SListGetEntry(list, 20), nullptr);
    EXPECT_EQ(SListGetEntry(list, 21), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    ErrorDetail detail;
    // The detail is kept apart from the error record and can still be read after TakeError took
    // the code.
    ErrorGetLastDetail(&detail);
    EXPECT_STREQ(detail.text, "SList index");
    EXPECT_EQ(SListGetEntry(list, -1), nullptr);
    SListDestroy(list);
}

TEST_F(SListTest, AddEntriesGrowsEvenWhenTheEntriesWouldFitExactly) {
    SList* list = ListOf(15);
    int32_t* first = static_cast<int32_t*>(SListAddEntries(list, 5));
    ASSERT_NE(first, nullptr);
    // 15 + 5 fills the 20 slots exactly, yet the capacity moves on. The pointer returned must
    // therefore lie in the array as it is after the growth.
    EXPECT_EQ(list->capacity, 30);
    EXPECT_EQ(SListGetCount(list), 20);
    EXPECT_EQ(first, SListGetEntry(list, 15));
    EXPECT_NE(SListAddEntries(list, 0), nullptr);
    EXPECT_EQ(SListAddEntries(list, -1), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    EXPECT_EQ(SListAddEntries(list, INT32_MAX), nullptr);  // would overflow the count
    EXPECT_EQ(TakeError().code, ErrorOutOfMemory);
    EXPECT_EQ(SListGetCount(list), 20);
    SListDestroy(list);
}

TEST_F(SListTest, RemovalTable) {
    struct Case {
        const char* name;
        int32_t count;
        // Answers whether the call returned what the case expects; the count and the error are
        // checked in the loop, the same way for each case.
        bool (*act)(SList* list);
        int32_t countAfter;
        const char* error;  // expected error text, or null
    } cases[] = {
        {"RemoveFirst", 5, [](SList* l) { return SListRemoveEntry(l, 0) == 1; }, 4, nullptr},
        {"RemoveLastIndex", 5, [](SList* l) { return SListRemoveEntry(l, 4) == 1; }, 4, nullptr},
        {"RemoveOutside", 5, [](SList* l) { return SListRemoveEntry(l, 5) == 0; }, 5,
         "Entry number not within list bounds"},
        {"RemoveNegative", 5, [](SList* l) { return SListRemoveEntry(l, -1) == 0; }, 5,
         "Entry number not within list bounds"},
        {"RemoveLastAll", 5, [](SList* l) { return SListRemoveLast(l, 5) == l; }, 0, nullptr},
        {"RemoveLastTooMany", 5, [](SList* l) { return SListRemoveLast(l, 6) == nullptr; }, 5,
         "Attempting to remove more entries than exist"},
        {"Clear", 5,
         [](SList* l) {
             SListClear(l);
             return SListGetArray(l) == nullptr;
         },
         0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SList* list = ListOf(c.count);
        EXPECT_TRUE(c.act(list));
        EXPECT_EQ(SListGetCount(list), c.countAfter);
        // Taken in successful cases too, so an error cannot carry over into the next case.
        const ErrorRecord error = TakeError();
        if (c.error != nullptr) {
            EXPECT_EQ(error.code, ErrorInvalidParameter);
            ErrorDetail detail;
            ErrorGetLastDetail(&detail);
            EXPECT_STREQ(detail.text, c.error);
        } else {
            EXPECT_EQ(error.code, ErrorNone);
        }
        SListDestroy(list);
    }
    // Removing in the middle moves the later entries down.
    SList* list = ListOf(5);
    SListRemoveEntry(list, 1);
    EXPECT_EQ(Value(list, 0), 0);
    EXPECT_EQ(Value(list, 1), 2);
    EXPECT_EQ(Value(list, 3), 4);
    SListDestroy(list);
}

// A plain TEST, because the counting memory functions must be handed to the engine when it starts.
TEST(SListMemory, DetachAndFreeRecordHandTheArrayOver) {
    const MemoryFunctions* memory = CountingMemoryInstall();
    ASSERT_TRUE(EngineStartOnRecordingDevice(0, memory));
    const int64_t before = CountingMemoryGet()->live;
    SList* list = ListOf(3);
    void* array = SListDetachArray(list);
    ASSERT_NE(array, nullptr);
    // One block more than before: the array, now the caller's. The list's own record is already
    // gone.
    EXPECT_EQ(CountingMemoryGet()->live, before + 1);
    MemoryFree(array);
    list = ListOf(0);
    EXPECT_EQ(SListDetachArray(list), nullptr);  // empty: the array is freed too
    EXPECT_EQ(CountingMemoryGet()->live, before);
    list = ListOf(2);
    array = SListGetArray(list);
    SListFreeRecord(list);
    EXPECT_EQ(CountingMemoryGet()->live, before + 1);
    MemoryFree(array);
    // A failed growth leaves the list as it was.
    list = ListOf(20);
    // The list is full at 20, so the next add has to allocate, and that allocation is made to
    // fail.
    CountingMemoryGet()->failAfter = CountingMemoryGet()->allocations;
    CountingMemoryGet()->failSizeAtLeast = 1;
    EXPECT_EQ(SListAddEntry(list), nullptr);
    CountingMemoryGet()->failSizeAtLeast = 0;
    CountingMemoryGet()->failAfter = -1;
    EXPECT_EQ(SListGetCount(list), 20);
    EXPECT_EQ(Value(list, 19), 19);
    SListDestroy(list);
    EXPECT_EQ(CountingMemoryGet()->live, before);
    // The 20 first entries are allocated with the list: without them there is no list.
    ErrorRecord error;
    ErrorGet(&error);  // the failed growth's
    // 20 entries of 12 bytes are 240 bytes, so the threshold hits the entry array and lets smaller
    // requests pass. The live count below shows that nothing stays behind.
    CountingMemoryGet()->failSizeAtLeast = 20 * 12;
    EXPECT_EQ(SListCreate(12), nullptr);
    CountingMemoryGet()->failSizeAtLeast = 0;
    ErrorDetail detail;
    ErrorGetLastDetail(&detail);
    EXPECT_EQ(ErrorGet(&error)->code, ErrorOutOfMemory);
    EXPECT_EQ(detail.number, 20 * 12);
    EXPECT_EQ(CountingMemoryGet()->live, before);
    EngineShutDown();
    EXPECT_EQ(CountingMemoryGet()->live, 0);
}

}  // namespace
