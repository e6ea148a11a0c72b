/*
 * Keeps each bone's vertex ranges in a vector sorted by key, and makes, copies, refreshes and
 * frees the record streams that use them. A copy gets its own records but borrows the source's
 * ranges and keeps a pointer to the source, so the source must outlive every refresh of the copy
 * and every use of its ranges. A fresh copy holds zeros until VertexStreamRefresh fills it.
 */
#include "zebanimation/vertex_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

// A template so that the const lookups and the mutating methods share one bisection, each getting
// its own kind of iterator.
template <typename Entries>
auto BoneVertexRanges::LowerBound(Entries& entries, uint32_t key) {
    return std::lower_bound(entries.begin(), entries.end(), key,
                            [](const Entry& entry, uint32_t k) { return entry.key < k; });
}

const BoneVertexRanges::Entry* BoneVertexRanges::Find(uint32_t key) const {
    const auto found = LowerBound(entries_, key);
    // The bisection may stop at a larger key: with keys 10 and 30, looking for 20 lands on 30,
    // hence the equality test.
    return found != entries_.end() && found->key == key ? &*found : nullptr;
}

void BoneVertexRanges::Add(uint32_t key, uint32_t rangeCount) {
    // For a missing key this is also the insertion point that keeps the order.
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
    // The count drops only once the key has matched, as && stops at the first false test.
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

VertexStream* VertexStreamCreate(VertexRecord* data, uint32_t vertexCount, uint32_t format,
                                 std::unique_ptr<BoneVertexRanges> ranges) {
    auto* stream = new VertexStream;
    stream->data = data;
    stream->vertexCount = vertexCount;
    stream->format = format;
    stream->sizeBytes = sizeof(VertexRecord) * size_t{vertexCount};
    // Released only after the allocation above, so a throwing new still leaves the ranges owned by
    // the argument.
    stream->ranges = ranges.release();
    return stream;
}

VertexStream* VertexStreamCopy(const VertexStream& source) {
    // Sized by the vertex count, which bounds every reader and writer of the copy.
    auto* data = new (std::nothrow) VertexRecord[source.vertexCount]();
    auto* copy = data != nullptr ? new (std::nothrow) VertexStream : nullptr;
    if (copy == nullptr) {
        // Reached with a live buffer when only the stream's allocation failed; with a null one
        // delete[] does nothing.
        delete[] data;
        return nullptr;
    }
    copy->data = data;
    copy->vertexCount = source.vertexCount;
    copy->format = source.format | kVertexStreamCopyBit;
    copy->ownsData = true;
    copy->sizeBytes = sizeof(VertexRecord) * size_t{source.vertexCount};
    copy->source = const_cast<VertexStream*>(&source);
    copy->ranges = source.ranges;
    return copy;
}

void VertexStreamRefresh(VertexStream& copy) {
    const VertexStream* source = copy.source;
    if (source == nullptr || source->data == nullptr || copy.data == nullptr) {
        return;
    }
    // The smaller size wins: a source of 100 records (2400 bytes) fills a copy of 80 with 1920.
    std::memcpy(copy.data, source->data, std::min(copy.sizeBytes, source->sizeBytes));
}

void VertexStreamDestroy(VertexStream* stream) {
    if (stream == nullptr) {
        return;
    }
    // Ranges are freed only with a stream that borrows its data, because a copy's ranges are still
    // its source's.
    if (stream->ownsData) {
        delete[] stream->data;
    } else {
        delete stream->ranges;
    }
    delete stream;
}

const VertexStream* DeformSource(VertexStream* const* inputs, const VertexStream* output,
                                 uint32_t inputCount) {
    // The list and its count are tested before inputs[0] is read.
    if (inputs == nullptr || inputCount == 0 || inputs[0] == nullptr || output == nullptr) {
        return nullptr;
    }
    const VertexStream* rest = inputs[0];
    if (rest->ranges == nullptr || rest->data == nullptr || output->data == nullptr) {
        return nullptr;
    }
    return rest;
}
