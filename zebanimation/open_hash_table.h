// OpenHashTable: a fixed table of entry pointers keyed by an integer or an address, with
// open addressing, linear probing and per-home counts. The framework keeps three of them:
// the class registry's hash (128 slots, class ids), a player's loaded animations (32
// slots, block addresses) and the player table (256 slots, character addresses).
//
//   OpenHashTable<Entry, kSlotCount, KeyOf>: Entry is the pointed-to type, KeyOf(entry)
//   gives its key as uintptr_t, kSlotCount is a power of two.
//
// The home slot of key k is ((k >> 5) XOR k) masked to the table size. Each slot holds
// an entry pointer (or none) and the home count: how many stored entries have this slot
// as their home, wherever they lie. Find scans from the home slot, skipping empty slots
// and slots of other homes, until it meets the key or has passed as many entries of that
// home as its count says. Hence:
//   - Insert stores a new entry in the first empty slot from its home on; a key already
//     there is not stored twice, and a full table refuses the entry (InsertResult::Full).
//   - RemoveLeavingHole empties the slot and leaves the others where they are (Find skips
//     the hole): the loaded-animation table.
//   - RemoveMovingBack also moves each later entry of the same home into the hole, so a
//     home's entries stay packed towards it: the player table.
// Every scan visits at most kSlotCount slots, whatever the counts say.
#pragma once

#include <array>
#include <cstdint>

enum class InsertResult {
    Inserted,
    AlreadyPresent,
    Full,
};

template <typename Entry, uint32_t kSlotCount, uintptr_t (*KeyOf)(const Entry&)>
class OpenHashTable {
    static_assert(kSlotCount > 0 && (kSlotCount & (kSlotCount - 1)) == 0,
                  "the slot count must be a power of two");

  public:
    static constexpr uint32_t kSlots = kSlotCount;

    static uint32_t HomeSlot(uintptr_t key) {
        return static_cast<uint32_t>(((key >> 5) ^ key) & (kSlotCount - 1));
    }

    Entry* Find(uintptr_t key) const {
        const Probe probe = Locate(key);
        return probe.slot < 0 ? nullptr : slots_[probe.slot].entry;
    }

    InsertResult Insert(Entry* entry) {
        const uintptr_t key = KeyOf(*entry);
        if (Locate(key).slot >= 0) {
            return InsertResult::AlreadyPresent;
        }
        if (entryCount_ == kSlotCount) {
            return InsertResult::Full;
        }
        const uint32_t home = HomeSlot(key);
        uint32_t slot = home;
        while (slots_[slot].entry != nullptr) {
            slot = Next(slot);
        }
        slots_[slot].entry = entry;
        ++slots_[home].homeCount;
        ++entryCount_;
        return InsertResult::Inserted;
    }

    // Takes the entry of this key out of the table; null when there is none.
    Entry* RemoveLeavingHole(uintptr_t key) {
        const Probe probe = Locate(key);
        if (probe.slot < 0) {
            return nullptr;
        }
        return Empty(static_cast<uint32_t>(probe.slot), HomeSlot(key));
    }

    // Takes the entry of this key out and moves later entries of its home back.
    Entry* RemoveMovingBack(uintptr_t key) {
        const Probe probe = Locate(key);
        if (probe.slot < 0) {
            return nullptr;
        }
        const uint32_t home = HomeSlot(key);
        uint32_t hole = static_cast<uint32_t>(probe.slot);
        Entry* removed = Empty(hole, home);
        uint32_t remaining = slots_[home].homeCount - probe.passed;
        for (uint32_t slot = Next(hole), steps = 1; remaining > 0 && steps < kSlotCount;
             slot = Next(slot), ++steps) {
            Entry* entry = slots_[slot].entry;
            if (entry != nullptr && HomeSlot(KeyOf(*entry)) == home) {
                slots_[hole].entry = entry;
                slots_[slot].entry = nullptr;
                hole = slot;
                --remaining;
            }
        }
        return removed;
    }

    // The entry stored in a slot (null for an empty slot): walks the table in slot order.
    Entry* GetSlotEntry(uint32_t slot) const { return slots_[slot].entry; }
    uint32_t GetHomeCount(uint32_t slot) const { return slots_[slot].homeCount; }
    uint32_t GetEntryCount() const { return entryCount_; }

    void Clear() {
        slots_ = {};
        entryCount_ = 0;
    }

  private:
    struct Slot {
        uint32_t homeCount = 0;
        Entry* entry = nullptr;
    };

    struct Probe {
        int32_t slot;     // where the key lies, or -1
        uint32_t passed;  // entries of the same home passed before it
    };

    static uint32_t Next(uint32_t slot) { return (slot + 1) & (kSlotCount - 1); }

    Probe Locate(uintptr_t key) const {
        const uint32_t home = HomeSlot(key);
        const uint32_t count = slots_[home].homeCount;
        uint32_t passed = 0;
        uint32_t slot = home;
        for (uint32_t steps = 0; passed < count && steps < kSlotCount; ++steps) {
            const Entry* entry = slots_[slot].entry;
            if (entry != nullptr) {
                const uintptr_t entryKey = KeyOf(*entry);
                if (entryKey == key) {
                    return {static_cast<int32_t>(slot), passed};
                }
                if (HomeSlot(entryKey) == home) {
                    ++passed;
                }
            }
            slot = Next(slot);
        }
        return {-1, passed};
    }

    Entry* Empty(uint32_t slot, uint32_t home) {
        Entry* entry = slots_[slot].entry;
        slots_[slot].entry = nullptr;
        --slots_[home].homeCount;
        --entryCount_;
        return entry;
    }

    std::array<Slot, kSlotCount> slots_{};
    uint32_t entryCount_ = 0;
};
