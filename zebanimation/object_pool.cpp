/*
 * Hands out fixed-size slots from one buffer, tracking them in a bitmap where a set bit means
 * free. Alloc clears a bit and Free sets it again; neither runs constructors or destructors.
 */
#include "zebanimation/object_pool.h"

#include <bit>
#include <cassert>
#include <iterator>

// The stride is rounded up so that every slot is aligned: size 20 with alignment 8 gives 24.
ObjectPool::ObjectPool(size_t slotSize, size_t slotAlignment)
    : stride_((std::max<size_t>(slotSize, 1) + slotAlignment - 1) / slotAlignment * slotAlignment),
      alignment_(slotAlignment),
      buffer_(static_cast<std::byte*>(
          ::operator new(stride_* kSlotCount, std::align_val_t(slotAlignment), std::nothrow))) {
    // Without a buffer no bit is set, so Alloc finds nothing and returns null.
    std::fill(std::begin(freeBits_), std::end(freeBits_), buffer_ != nullptr ? ~0u : 0u);
}

ObjectPool::~ObjectPool() {
    if (buffer_ != nullptr && GetUsedCount() == 0) {
        ::operator delete(buffer_, std::align_val_t(alignment_));
    }
}

void* ObjectPool::Alloc() {
    for (uint32_t word = 0; word < kWordCount; ++word) {
        if (freeBits_[word] != 0) {
            // The lowest set bit is the lowest free slot: bit 3 of word 1 is slot 35.
            const uint32_t bit = static_cast<uint32_t>(std::countr_zero(freeBits_[word]));
            freeBits_[word] &= ~(1u << bit);
            return buffer_ + (word * 32 + bit) * stride_;
        }
    }
    return nullptr;
}

bool ObjectPool::Free(const void* object) {
    // Compared as full-width addresses: an object anywhere else in memory, however far,
    // is never taken for a slot.
    const uintptr_t address = reinterpret_cast<uintptr_t>(object);
    const uintptr_t start = reinterpret_cast<uintptr_t>(buffer_);
    if (buffer_ == nullptr || address < start || address - start >= stride_ * kSlotCount) {
        return false;
    }
    // Division rounds down, so an address inside a slot also frees it.
    const size_t slot = (address - start) / stride_;
    assert(!IsSlotFree(static_cast<uint32_t>(slot)) && "a pool slot released twice");
    freeBits_[slot / 32] |= 1u << (slot % 32);
    return true;
}

uint32_t ObjectPool::GetUsedCount() const {
    uint32_t freeCount = 0;
    for (uint32_t word : freeBits_) {
        freeCount += static_cast<uint32_t>(std::popcount(word));
    }
    // Without a buffer all bits are clear, which would otherwise count as 320 used slots.
    return buffer_ != nullptr ? kSlotCount - freeCount : 0;
}
