/*
 * Checks OpenHashTable, which keeps pointers to the caller's items in a fixed number of slots and
 * goes on to the following slots when a home slot is taken. The tests generate keys with a chosen
 * home, insert them in a known order and compare where each entry lies with slots worked out by
 * hand. A count per home is checked along with the entries. Of the two removals, one leaves a hole
 * and the other moves later entries of the same home forward; after both, the remaining keys must
 * still be found. Entries are compared by address, so items must stay in place while a table holds
 * them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zebanimation/open_hash_table.h"

namespace {

struct Item {
    uintptr_t key;
};

uintptr_t ItemKey(const Item& item) {
    return item.key;
}

constexpr uint32_t kSmall = 8;
using SmallTable = OpenHashTable<Item, kSmall, ItemKey>;
using PlayerSizedTable = OpenHashTable<Item, 256, ItemKey>;

// The home slot, written out independently of the table: ((k >> 5) XOR k) masked.
uint32_t Home(uintptr_t key, uint32_t slots) {
    // The remainder equals a mask here because the slot counts used, 8 and 256, are powers of two.
    return static_cast<uint32_t>(((key >> 5) ^ key) % slots);
}

// `count` items whose keys have the home `home`, the smallest keys from `start` up.
std::vector<Item> ItemsWithHome(uint32_t home, uint32_t slots, size_t count, uintptr_t start = 0) {
    std::vector<Item> items;
    // For home 2 of 8 slots this gives 2, 10, 18, 26 and then 35, not 34, since from 32 on the
    // shifted bits change the home. The home must be below the slot count, or the search would not
    // end.
    for (uintptr_t key = start; items.size() < count; ++key) {
        if (Home(key, slots) == home) {
            items.push_back({key});
        }
    }
    return items;
}

// Where each item lies, -1 when it is in no slot.
template <typename Table>
int SlotOf(const Table& table, const Item& item) {
    for (uint32_t slot = 0; slot < Table::kSlots; ++slot) {
        // Compares addresses, not keys, so two items with equal keys are told apart.
        if (table.GetSlotEntry(slot) == &item) {
            return static_cast<int>(slot);
        }
    }
    return -1;
}

TEST(OpenHashTableTest, HomeSlotFoldsTheBitsAboveTheFifth) {
    for (uintptr_t key : {uintptr_t{0}, uintptr_t{3}, uintptr_t{32}, uintptr_t{0x1234},
                          uintptr_t{0xFFFFFFFF}, ~uintptr_t{0}}) {
        EXPECT_EQ(SmallTable::HomeSlot(key), Home(key, kSmall)) << key;
        EXPECT_EQ(PlayerSizedTable::HomeSlot(key), Home(key, 256)) << key;
    }
    // 0x1234 >> 5 is 0x91, and 0x91 XOR 0x34, the low byte of the key, is 0xA5.
    EXPECT_EQ(PlayerSizedTable::HomeSlot(0x1234), 0xA5u);
    // Address bits above 32 never reach the mask.
    EXPECT_EQ(PlayerSizedTable::HomeSlot(uintptr_t{0x100000020}), 0x21u);
}

TEST(OpenHashTableTest, KeysSharingAHomeAreAllFoundAndAnAbsentOneIsNot) {
    SmallTable table;
    // The keys are 2, 10, 18 and 26, with 3 for the next home. Key 26 is kept out of the table for
    // the failed lookup below.
    std::vector<Item> sameHome = ItemsWithHome(2, kSmall, 4);
    std::vector<Item> nextHome = ItemsWithHome(3, kSmall, 1);
    // Slot 3 is taken first by its own home, so the third key of home 2 goes past it.
    ASSERT_EQ(table.Insert(&sameHome[0]), InsertResult::Inserted);
    ASSERT_EQ(table.Insert(&nextHome[0]), InsertResult::Inserted);
    ASSERT_EQ(table.Insert(&sameHome[1]), InsertResult::Inserted);
    ASSERT_EQ(table.Insert(&sameHome[2]), InsertResult::Inserted);

    EXPECT_EQ(SlotOf(table, sameHome[0]), 2);
    EXPECT_EQ(SlotOf(table, nextHome[0]), 3);
    EXPECT_EQ(SlotOf(table, sameHome[1]), 4);
    EXPECT_EQ(SlotOf(table, sameHome[2]), 5);
    // Counted by home and not by slot: the entries in slots 4 and 5 belong to home 2 as well.
    EXPECT_EQ(table.GetHomeCount(2), 3u);
    EXPECT_EQ(table.GetHomeCount(3), 1u);
    EXPECT_EQ(table.GetEntryCount(), 4u);

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(table.Find(sameHome[i].key), &sameHome[i]);
    }
    EXPECT_EQ(table.Find(nextHome[0].key), &nextHome[0]);
    EXPECT_EQ(table.Find(sameHome[3].key), nullptr);                     // same home, not stored
    EXPECT_EQ(table.Find(ItemsWithHome(6, kSmall, 1)[0].key), nullptr);  // empty home
}

TEST(OpenHashTableTest, ProbingWrapsAroundTheEnd) {
    SmallTable table;
    // Keys 7, 15 and 23 share the last slot as home, so the second and third go on at slots 0 and
    // 1.
    std::vector<Item> last = ItemsWithHome(kSmall - 1, kSmall, 3);
    for (Item& item : last) {
        ASSERT_EQ(table.Insert(&item), InsertResult::Inserted);
    }
    EXPECT_EQ(SlotOf(table, last[0]), 7);
    EXPECT_EQ(SlotOf(table, last[1]), 0);
    EXPECT_EQ(SlotOf(table, last[2]), 1);
    for (const Item& item : last) {
        EXPECT_EQ(table.Find(item.key), &item);
    }
}

TEST(OpenHashTableTest, AKeyIsStoredOnce) {
    SmallTable table;
    Item first{5};
    Item sameKey{5};
    EXPECT_EQ(table.Insert(&first), InsertResult::Inserted);
    // Equality goes by key: another object with key 5 is refused, and the one stored first stays.
    EXPECT_EQ(table.Insert(&sameKey), InsertResult::AlreadyPresent);
    EXPECT_EQ(table.Insert(&first), InsertResult::AlreadyPresent);
    EXPECT_EQ(table.Find(5), &first);
    EXPECT_EQ(table.GetEntryCount(), 1u);
    EXPECT_EQ(table.GetHomeCount(5), 1u);
}

TEST(OpenHashTableTest, RemoveLeavingHoleKeepsLaterEntriesInPlace) {
    SmallTable table;
    std::vector<Item> items = ItemsWithHome(4, kSmall, 4);
    for (int i = 0; i < 3; ++i) {
        table.Insert(&items[i]);
    }
    // Keys 4, 12 and 20 lie in slots 4, 5 and 6. Once slot 4 is empty, a search that stopped at
    // the first empty slot would miss the other two.
    EXPECT_EQ(table.RemoveLeavingHole(items[0].key), &items[0]);
    EXPECT_EQ(table.RemoveLeavingHole(items[0].key), nullptr);
    EXPECT_EQ(table.GetSlotEntry(4), nullptr);
    EXPECT_EQ(SlotOf(table, items[1]), 5);
    EXPECT_EQ(SlotOf(table, items[2]), 6);
    EXPECT_EQ(table.GetHomeCount(4), 2u);
    EXPECT_EQ(table.Find(items[1].key), &items[1]);
    EXPECT_EQ(table.Find(items[2].key), &items[2]);
    EXPECT_EQ(table.Find(items[0].key), nullptr);

    // The hole is the first empty slot of the home again.
    EXPECT_EQ(table.Insert(&items[3]), InsertResult::Inserted);
    EXPECT_EQ(SlotOf(table, items[3]), 4);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(table.Find(items[i].key), &items[i]);
    }
}

TEST(OpenHashTableTest, RemoveMovingBackPullsLaterEntriesOfTheHomeForward) {
    SmallTable table;
    // The keys are 1, 9 and 17 for home 1 and 2 for home 2. Inserting key 2 second puts a foreign
    // entry between those of home 1.
    std::vector<Item> home1 = ItemsWithHome(1, kSmall, 3);
    std::vector<Item> home2 = ItemsWithHome(2, kSmall, 1);
    table.Insert(&home1[0]);  // slot 1
    table.Insert(&home2[0]);  // slot 2
    table.Insert(&home1[1]);  // slot 3
    table.Insert(&home1[2]);  // slot 4

    EXPECT_EQ(table.RemoveMovingBack(home1[0].key), &home1[0]);
    // home1[1] moves into slot 1, home1[2] into the slot home1[1] left; the entry of
    // home 2 stays where it was.
    EXPECT_EQ(SlotOf(table, home1[1]), 1);
    EXPECT_EQ(SlotOf(table, home2[0]), 2);
    EXPECT_EQ(SlotOf(table, home1[2]), 3);
    EXPECT_EQ(table.GetSlotEntry(4), nullptr);
    EXPECT_EQ(table.GetHomeCount(1), 2u);
    EXPECT_EQ(table.Find(home1[1].key), &home1[1]);
    EXPECT_EQ(table.Find(home1[2].key), &home1[2]);
    EXPECT_EQ(table.Find(home2[0].key), &home2[0]);

    // Removing the middle entry of its home moves only what follows it.
    EXPECT_EQ(table.RemoveMovingBack(home1[2].key), &home1[2]);
    EXPECT_EQ(SlotOf(table, home1[1]), 1);
    EXPECT_EQ(table.GetEntryCount(), 2u);
    EXPECT_EQ(table.RemoveMovingBack(home1[2].key), nullptr);
}

TEST(OpenHashTableTest, AFullTableRefusesAnInsertWithoutHanging) {
    SmallTable table;
    // One item more than there are slots, all of home 0, so item i lands in slot i and the ninth
    // finds no room.
    std::vector<Item> items = ItemsWithHome(0, kSmall, kSmall + 1);
    for (uint32_t i = 0; i < kSmall; ++i) {
        ASSERT_EQ(table.Insert(&items[i]), InsertResult::Inserted);
    }
    EXPECT_EQ(table.Insert(&items[kSmall]), InsertResult::Full);
    EXPECT_EQ(table.GetEntryCount(), kSmall);
    EXPECT_EQ(table.GetHomeCount(0), kSmall);
    EXPECT_EQ(table.Find(items[kSmall].key), nullptr);
    Item otherHome = ItemsWithHome(5, kSmall, 1)[0];
    // Slot 5 holds an entry of home 0 and no slot is empty, so the search cannot count on an empty
    // slot to end it.
    EXPECT_EQ(table.Find(otherHome.key), nullptr);
    EXPECT_EQ(table.Insert(&otherHome), InsertResult::Full);

    // After a removal the refused entry fits.
    EXPECT_EQ(table.RemoveLeavingHole(items[3].key), &items[3]);
    EXPECT_EQ(table.Insert(&items[kSmall]), InsertResult::Inserted);
    // Item 3 lay in slot 3, which is now the only free slot, so the probe from slot 0 ends there.
    EXPECT_EQ(SlotOf(table, items[kSmall]), 3);
    for (uint32_t i = 0; i <= kSmall; ++i) {
        EXPECT_EQ(table.Find(items[i].key), i == 3 ? nullptr : &items[i]) << i;
    }
    table.Clear();
    EXPECT_EQ(table.GetEntryCount(), 0u);
    EXPECT_EQ(table.Find(items[0].key), nullptr);
}

TEST(OpenHashTableTest, PointerKeysOfAPlayerSizedTable) {
    PlayerSizedTable table;
    // Sized once and not grown afterwards: the keys are the items' own addresses, and the table
    // points at the items.
    std::vector<Item> items(300);
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].key = reinterpret_cast<uintptr_t>(&items[i]);
    }
    for (size_t i = 0; i < items.size(); ++i) {
        // The table takes exactly as many entries as it has slots; the last 44 items are refused.
        EXPECT_EQ(table.Insert(&items[i]), i < 256 ? InsertResult::Inserted : InsertResult::Full);
    }
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(table.Find(items[i].key), i < 256 ? &items[i] : nullptr);
    }
    // Each removal may move entries that are still to be removed, so later rounds must find them
    // in their new slots.
    for (size_t i = 0; i < 256; i += 2) {
        EXPECT_EQ(table.RemoveMovingBack(items[i].key), &items[i]);
    }
    for (size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(table.Find(items[i].key), i % 2 == 0 ? nullptr : &items[i]);
    }
    EXPECT_EQ(table.GetEntryCount(), 128u);
}

}  // namespace
