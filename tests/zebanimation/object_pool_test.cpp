/*
 * Checks that ObjectPool hands out its fixed slots lowest first, takes freed ones back, and leaves
 * to the heap whatever does not fit or comes once the slots are used up. Release takes no
 * argument, so the fixture points a static pool pointer at its own pool before each test. Make
 * lists each object it builds; TearDown releases what is still listed and then expects the live
 * count and the used count to be zero. Slots are compared as raw addresses, so a test sets
 * bufferStart from the first object before it calls SlotAddress.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "zebanimation/anim_object.h"
#include "zebanimation/object_pool.h"

namespace {

// A pooled animation object with a payload, counting constructions and destructions.
class PooledThing : public AnimObject {
  public:
    // Read by Release, so it must point at a pool for as long as a thing may still be released.
    static ObjectPool* pool;
    static int live;

    PooledThing() { ++live; }

    void Release() override { ReleaseFrom(*pool); }
    uint32_t GetClassId() const override { return 0x706F6F6C; }
    uint32_t GetKind() const override { return 250; }
    uint32_t GetCategory() const override { return AnimCategoryNode; }

    // The values are not zero, so finding 4.0 at the end shows that the constructor ran rather
    // than that the memory happened to be cleared.
    double payload[4] = {1, 2, 3, 4};

  protected:
    // Protected, so tests cannot delete a thing directly and have to end it through Release.
    ~PooledThing() override { --live; }
};

ObjectPool* PooledThing::pool = nullptr;
int PooledThing::live = 0;

// A larger class that does not fit the slots of PooledThing.
class LargeThing : public PooledThing {
  public:
    double more[16] = {};
};

class ObjectPoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PooledThing::pool = &pool;
        PooledThing::live = 0;
    }
    void TearDown() override {
        // Releasing comes before the counts are checked and before the static pointer is cleared,
        // because Release dereferences that pointer.
        for (PooledThing* thing : things) {
            thing->Release();
        }
        EXPECT_EQ(PooledThing::live, 0);
        EXPECT_EQ(pool.GetUsedCount(), 0u);
        PooledThing::pool = nullptr;
    }

    PooledThing* Make() {
        PooledThing* thing = PoolNew<PooledThing>(pool);
        things.push_back(thing);
        return thing;
    }
    // Releases a thing made by Make.
    void Drop(PooledThing* thing) {
        // Taken off the list first, or TearDown would release the same thing a second time.
        std::erase(things, thing);
        thing->Release();
    }
    std::vector<bool> FreeBits() const {
        std::vector<bool> bits;
        for (uint32_t slot = 0; slot < ObjectPool::kSlotCount; ++slot) {
            bits.push_back(pool.IsSlotFree(slot));
        }
        return bits;
    }
    // Takes slots to lie sizeof(PooledThing) apart. With slot equal to kSlotCount it gives the
    // first address past the buffer.
    uintptr_t SlotAddress(uint32_t slot) const { return bufferStart + slot * sizeof(PooledThing); }

    ObjectPool pool{PoolSlotSize<PooledThing>, PoolSlotAlignment<PooledThing>};
    std::vector<PooledThing*> things;
    uintptr_t bufferStart = 0;
};

TEST_F(ObjectPoolTest, SlotsAreHandedOutInOrderAndObjectsBuiltInThem) {
    for (uint32_t i = 0; i < 3; ++i) {
        PooledThing* thing = Make();
        if (i == 0) {
            bufferStart = reinterpret_cast<uintptr_t>(thing);
        }
        EXPECT_EQ(reinterpret_cast<uintptr_t>(thing), SlotAddress(i));
        EXPECT_EQ(thing->payload[3], 4.0);  // the constructor ran in the slot
        EXPECT_FALSE(pool.IsSlotFree(i));
    }
    EXPECT_TRUE(pool.IsSlotFree(3));
    EXPECT_EQ(pool.GetUsedCount(), 3u);
    EXPECT_EQ(PooledThing::live, 3);
}

TEST_F(ObjectPoolTest, The321stLiveObjectComesFromTheHeapAndLeavesTheBitsAlone) {
    // The set drops duplicates and sorts, so its size shows that the addresses differ, and its
    // first and last elements are the lowest and highest slot.
    std::set<uintptr_t> slots;
    for (uint32_t i = 0; i < ObjectPool::kSlotCount; ++i) {
        slots.insert(reinterpret_cast<uintptr_t>(Make()));
    }
    bufferStart = *slots.begin();
    ASSERT_EQ(slots.size(), ObjectPool::kSlotCount);
    EXPECT_EQ(*slots.rbegin(), SlotAddress(ObjectPool::kSlotCount - 1));
    EXPECT_EQ(pool.GetUsedCount(), ObjectPool::kSlotCount);
    // Alloc reports a full pool with null, while the Make below still succeeds because PoolNew
    // turns to the heap.
    EXPECT_EQ(pool.Alloc(), nullptr);

    PooledThing* extra = Make();
    ASSERT_NE(extra, nullptr);
    const uintptr_t address = reinterpret_cast<uintptr_t>(extra);
    EXPECT_TRUE(address < bufferStart || address >= SlotAddress(ObjectPool::kSlotCount));
    EXPECT_EQ(PooledThing::live, 321);

    const std::vector<bool> before = FreeBits();
    Drop(extra);  // destroyed and freed (the sanitizers check the free)
    EXPECT_EQ(FreeBits(), before);
    EXPECT_EQ(pool.GetUsedCount(), ObjectPool::kSlotCount);
    EXPECT_EQ(PooledThing::live, 320);
}

TEST_F(ObjectPoolTest, TheLowestFreedSlotIsHandedOutNext) {
    std::vector<PooledThing*> made;
    for (int i = 0; i < 6; ++i) {
        made.push_back(Make());
    }
    bufferStart = reinterpret_cast<uintptr_t>(made[0]);
    // Freed in the order 4, 1, 3 and expected back as 1, 3, 4: neither last-freed-first (3, 1, 4)
    // nor first-freed-first (4, 1, 3) would pass.
    Drop(made[4]);
    Drop(made[1]);
    Drop(made[3]);
    EXPECT_TRUE(pool.IsSlotFree(1));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Make()), SlotAddress(1));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Make()), SlotAddress(3));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Make()), SlotAddress(4));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Make()), SlotAddress(6));

    // Across a word of the free bits: slot 40 lies in the second word.
    while (things.size() < 41) {
        Make();
    }
    // Slots 0 to 40 are all taken now, so this address is that of a live, listed thing.
    PooledThing* slot40 = reinterpret_cast<PooledThing*>(SlotAddress(40));
    Drop(slot40);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Make()), SlotAddress(40));
}

TEST_F(ObjectPoolTest, AHeapObjectIsNeverTakenForASlot) {
    PooledThing* first = Make();
    bufferStart = reinterpret_cast<uintptr_t>(first);
    const uintptr_t stride = sizeof(PooledThing);

    // One byte before the buffer matters because a signed division by the stride would round -1 to
    // index 0.
    std::vector<uintptr_t> outside = {
        bufferStart - stride,
        bufferStart - 1,
        SlotAddress(ObjectPool::kSlotCount),
        // 2³² slots past slot 5: an index computed in 32 bits would wrap to 5.
        bufferStart + ((uintptr_t{1} << 32) + 5) * stride,
        // 2³² slots before slot 5 (a negative distance read as unsigned).
        bufferStart + 5 * stride - (uintptr_t{1} << 32) * stride,
    };
    // Built without Make and so not listed; the test has to release it itself.
    PooledThing* heap = new PooledThing();
    outside.push_back(reinterpret_cast<uintptr_t>(heap));

    const std::vector<bool> before = FreeBits();
    for (uintptr_t address : outside) {
        EXPECT_FALSE(pool.Free(reinterpret_cast<const void*>(address))) << address;
    }
    EXPECT_EQ(FreeBits(), before);
    heap->Release();  // not in the pool: destroyed and freed
    EXPECT_EQ(PooledThing::live, 1);
}

TEST_F(ObjectPoolTest, AClassTooLargeForTheSlotsGoesToTheHeap) {
    bufferStart = reinterpret_cast<uintptr_t>(Make());
    EXPECT_FALSE(pool.Fits(sizeof(LargeThing), alignof(LargeThing)));
    LargeThing* large = PoolNew<LargeThing>(pool);
    // Listed like the others, so TearDown releases it through the same pool, which has to
    // recognise it as a heap object.
    things.push_back(large);
    EXPECT_EQ(pool.GetUsedCount(), 1u);
    EXPECT_EQ(large->more[15], 0.0);

    // A pool sized for both classes takes either.
    ObjectPool shared(PoolSlotSize<PooledThing, LargeThing>,
                      PoolSlotAlignment<PooledThing, LargeThing>);
    EXPECT_TRUE(shared.Fits(sizeof(LargeThing), alignof(LargeThing)));
    EXPECT_TRUE(shared.Fits(sizeof(PooledThing), alignof(PooledThing)));
}

}  // namespace
