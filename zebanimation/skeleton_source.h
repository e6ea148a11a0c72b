// SkeletonSource: how the animation framework asks a character for its data, and
// HierarchyTable, the answer that describes a controller's node tree.
//
// SkeletonSource::Query(type, parameter) → an answer the caller owns, or null when the
// source cannot answer. The types (QueryType):
//   1 hierarchy     parameter: the asking AnimController; a new HierarchyTable
//   2 root transform  parameter unused; a new Transform (identity)
//   3 vertex stream parameter: the channel type (256 or 512); a new VertexStream
//   4 stream in use parameter: a VertexStream; asked by the player, answered null
//   5 IK chain      parameter: pointer to a u32 chain name hash; an IkChainDef (not owned)
//   512 bone rest   parameter: the bone name hash itself; a new Transform
// Integer parameters travel through the pointer as uintptr_t: QueryValue(hash) makes
// the parameter, QueryValueOf(parameter) reads it back.
//
// HierarchyTable: n node ids and their n parent ids (0 = no parent), as u32 name hashes.
// HierarchyTable(n) makes a zeroed table; HierarchyTable(n, entries) adopts an array of
// 2n values (the ids, then the parent ids). Setters from a name store HashName(name).
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <string_view>

enum QueryType : uint32_t {
    QueryHierarchy = 1,
    QueryRootTransform = 2,
    QueryVertexStream = 3,
    QueryStreamInUse = 4,
    QueryIkChain = 5,
    QueryBoneRest = 512,
};

class SkeletonSource {
  public:
    virtual ~SkeletonSource() = default;
    virtual void* Query(uint32_t type, void* parameter) = 0;
};

inline void* QueryValue(uint32_t value) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

inline uint32_t QueryValueOf(const void* parameter) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parameter));
}

class HierarchyTable {
  public:
    explicit HierarchyTable(uint32_t count);
    HierarchyTable(uint32_t count, std::unique_ptr<uint32_t[]> entries);

    uint32_t GetCount() const { return count_; }
    uint32_t GetId(uint32_t index) const {
        assert(index < count_);
        return entries_[index];
    }
    uint32_t GetParentId(uint32_t index) const {
        assert(index < count_);
        return entries_[count_ + index];
    }
    void SetId(uint32_t index, uint32_t id) {
        assert(index < count_);
        entries_[index] = id;
    }
    void SetParentId(uint32_t index, uint32_t parentId) {
        assert(index < count_);
        entries_[count_ + index] = parentId;
    }
    void SetIdFromName(uint32_t index, std::string_view name);
    void SetParentFromName(uint32_t index, std::string_view name);

  private:
    uint32_t count_;
    std::unique_ptr<uint32_t[]> entries_;
};
