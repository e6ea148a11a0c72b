#include "zebanimation/vertex_stream.h"

#include <algorithm>

template <typename Entries>
auto BoneVertexRanges::LowerBound(Entries& entries, uint32_t key) {
    return std::lower_bound(entries.begin(), entries.end(), key,
                            [](const Entry& entry, uint32_t k) { return entry.key < k; });
}

const BoneVertexRanges::Entry* BoneVertexRanges::Find(uint32_t key) const {
    const auto found = LowerBound(entries_, key);
    return found != entries_.end() && found->key == key ? &*found : nullptr;
}

void BoneVertexRanges::Add(uint32_t key, uint32_t rangeCount) {
    const auto at = LowerBound(entries_, key);
    if (at != entries_.end() && at->key == key) {
        ++at->referenceCount;
        return;
    }
    // Value-initialised: every range starts empty.
    entries_.insert(at, Entry{key, 1, rangeCount, std::make_unique<VertexRange[]>(rangeCount)});
}

void BoneVertexRanges::Remove(uint32_t key) {
    const auto at = LowerBound(entries_, key);
    if (at != entries_.end() && at->key == key && --at->referenceCount == 0) {
        entries_.erase(at);
    }
}

void BoneVertexRanges::SetRange(uint32_t key, uint32_t index, uint32_t first, uint32_t end) {
    const auto at = LowerBound(entries_, key);
    if (at != entries_.end() && at->key == key && index < at->rangeCount) {
        at->ranges[index] = {first, end};
    }
}

const VertexRange* BoneVertexRanges::GetRanges(uint32_t key) const {
    const Entry* entry = Find(key);
    return entry != nullptr ? entry->ranges.get() : nullptr;
}

uint32_t BoneVertexRanges::GetRangeCount(uint32_t key) const {
    const Entry* entry = Find(key);
    return entry != nullptr ? entry->rangeCount : 0;
}

uint32_t BoneVertexRanges::GetReferenceCount(uint32_t key) const {
    const Entry* entry = Find(key);
    return entry != nullptr ? entry->referenceCount : 0;
}
