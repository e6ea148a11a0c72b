// ObjectPool: 320 fixed slots for objects of one class (or of a few classes of similar
// size), so the skeleton's bones and keyframe tracks are not allocated one by one.
//
//   ObjectPool pool(slot size, slot alignment): one buffer of 320 slots, made at once
//     (PoolSlotSize<A, B> and PoolSlotAlignment<A, B> size a slot for the larger class).
//   pool.Alloc() → the lowest free slot (its memory, no object in it), or null when
//     every slot is taken or the buffer could not be made.
//   pool.Free(object) → true when the address lies in a slot of this pool (the slot
//     becomes free; the object must already be, or be about to be, destroyed), false
//     for any other address, which is left alone.
//   PoolNew<T>(pool): a new T built in a free slot with placement new, or on the heap
//     when the pool is full or its slots are too small for T; null when memory runs out.
//     AnimObject::ReleaseFrom gives such an object back.
// A pooled class keeps its pool as a function-local static (built on first use, never
// dependent on static initialisation order) and overrides Release with ReleaseFrom(pool).
// Destroying a pool frees its buffer only when every slot is free: objects still in it
// (the program never deletes its main character) stay valid until the process exits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

template <typename... Classes>
inline constexpr size_t PoolSlotSize = std::max({sizeof(Classes)...});
template <typename... Classes>
inline constexpr size_t PoolSlotAlignment = std::max({alignof(Classes)...});

class ObjectPool {
  public:
    static constexpr uint32_t kSlotCount = 320;

    ObjectPool(size_t slotSize, size_t slotAlignment);
    ~ObjectPool();
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    void* Alloc();
    bool Free(const void* object);

    // Whether an object of this size and alignment fits a slot.
    bool Fits(size_t size, size_t alignment) const {
        return size <= stride_ && alignment <= alignment_;
    }
    bool IsSlotFree(uint32_t slot) const { return (freeBits_[slot / 32] >> (slot % 32)) & 1; }
    uint32_t GetUsedCount() const;

  private:
    static constexpr uint32_t kWordCount = kSlotCount / 32;

    uint32_t freeBits_[kWordCount];  // bit b of word w: slot 32·w + b is free
    size_t stride_;                  // slot size rounded up to the alignment
    size_t alignment_;
    std::byte* buffer_;
};

template <typename T>
T* PoolNew(ObjectPool& pool) {
    if (pool.Fits(sizeof(T), alignof(T))) {
        if (void* slot = pool.Alloc()) {
            return new (slot) T();
        }
    }
    return new (std::nothrow) T();
}
