// Vertex streams: the per-vertex records that the controllers of one character read and
// write, and the per-bone ranges of records inside a stream.
//
// VertexRecord: a Vector3 position then a Vector3 normal (24 bytes).
//
// VertexStream: one channel of records shared by the controllers of a character.
//   data          the records (vertexCount of them), size = sizeBytes
//   referenceCount  the controllers whose channel it is (kept by the player)
//   format        the low 16 bits are the channel type: 256 (kChannelRestVertices,
//                 records in bone-local rest space) or 512 (kChannelDeformedVertices,
//                 deformed records); bit 0x20000 marks a copy made by the player
//   ownsData      the stream frees its data (a copy); otherwise the data is the character's
//   source        the stream this one was copied from, or null
//   ranges        the records of each bone (BoneVertexRanges), or null
// The character makes the streams (VertexStreamCreate, over its own records); copying
// and relinking them belong to the player. A reader never goes past vertexCount,
// whatever the ranges say.
//   VertexStreamCreate(data, n, format, ranges) → a new stream over n records it does not
//     own, owning the ranges.
//   VertexStreamCopy(s) → a new stream with its own zeroed buffer of s's vertex count
//     (sizeBytes = that buffer's size), the same format OR kVertexStreamCopyBit, the same
//     ranges (still s's) and source = s; null when memory runs out. The records are not
//     copied: VertexStreamRefresh(copy) copies them from the source, never more than
//     either buffer holds.
//   VertexStreamDestroy(s): frees the data when the stream owns it, otherwise its ranges,
//     then the stream; null is ignored.
//
// BoneVertexRanges: for each bone name hash, a reference count and a fixed number of
// ranges [first, end) of record indices (end exclusive), kept in ascending key order
// (keys compare unsigned).
//   Add(key, n): a new key gets n ranges, all [0, 0) until SetRange; an existing key only
//     gains a reference (n is ignored).
//   Remove(key): drops one reference; the key goes with its last one.
//   SetRange(key, i, first, end): sets range i; nothing for an unknown key or i ≥ n.
//   GetRanges(key) → the key's n ranges (valid until the key is added or removed), or
//     null for an unknown key; GetRangeCount(key) → n, or 0.
// Lookups are bisections over the sorted keys.
//
// What the bones that deform records share:
//   ForEachBoneRecord(ranges, hash, limit, visit): visit(j) for every record j of the
//     bone's ranges in order, each range cut at limit (the records every stream
//     involved holds), so no index at or past limit is ever visited.
//   DeformSource(inputs, output, inputCount) → inputs[0] when there is one with records
//     and ranges and the output has records; null otherwise (nothing to deform).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "zeblibs/3d/vector3.h"

struct VertexRecord {
    Vector3 position;
    Vector3 normal;
};
static_assert(sizeof(VertexRecord) == 24 && std::is_trivially_copyable_v<VertexRecord>);

inline constexpr uint32_t kVertexStreamChannelMask = 0xFFFF;
inline constexpr uint32_t kVertexStreamCopyBit = 0x20000;

struct VertexRange {
    uint32_t first;
    uint32_t end;  // exclusive
};

class BoneVertexRanges {
  public:
    void Add(uint32_t key, uint32_t rangeCount);
    void Remove(uint32_t key);
    void SetRange(uint32_t key, uint32_t index, uint32_t first, uint32_t end);
    const VertexRange* GetRanges(uint32_t key) const;
    uint32_t GetRangeCount(uint32_t key) const;
    // Keys held, each once.
    uint32_t GetKeyCount() const { return static_cast<uint32_t>(entries_.size()); }
    uint32_t GetKey(uint32_t index) const { return entries_[index].key; }
    uint32_t GetReferenceCount(uint32_t key) const;

  private:
    struct Entry {
        uint32_t key;
        uint32_t referenceCount;
        uint32_t rangeCount;
        std::unique_ptr<VertexRange[]> ranges;  // its address survives moves of the entry
    };

    // The first entry whose key is not less than key.
    template <typename Entries>
    static auto LowerBound(Entries& entries, uint32_t key);
    const Entry* Find(uint32_t key) const;

    std::vector<Entry> entries_;  // ascending keys, one entry per key
};

struct VertexStream {
    VertexRecord* data = nullptr;
    uint32_t referenceCount = 0;
    uint32_t vertexCount = 0;
    uint32_t format = 0;
    bool ownsData = false;
    size_t sizeBytes = 0;
    VertexStream* source = nullptr;
    BoneVertexRanges* ranges = nullptr;

    uint32_t GetChannelType() const { return format & kVertexStreamChannelMask; }
};

VertexStream* VertexStreamCreate(VertexRecord* data, uint32_t vertexCount, uint32_t format,
                                 std::unique_ptr<BoneVertexRanges> ranges);
VertexStream* VertexStreamCopy(const VertexStream& source);
void VertexStreamRefresh(VertexStream& copy);
void VertexStreamDestroy(VertexStream* stream);

template <typename Visit>
void ForEachBoneRecord(const BoneVertexRanges& ranges, uint32_t boneHash, uint32_t limit,
                       Visit&& visit) {
    const VertexRange* range = ranges.GetRanges(boneHash);
    const uint32_t rangeCount = ranges.GetRangeCount(boneHash);
    for (uint32_t r = 0; r < rangeCount; ++r) {
        const uint32_t end = std::min(range[r].end, limit);
        for (uint32_t j = range[r].first; j < end; ++j) {
            visit(j);
        }
    }
}

const VertexStream* DeformSource(VertexStream* const* inputs, const VertexStream* output,
                                 uint32_t inputCount);
