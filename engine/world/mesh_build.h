// What the list and strip builds share: the sorted triangles split into runs of one
// material, the header allocation with its serial, and the working memory the mesh
// module keeps between builds. Nothing outside the mesh module includes this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/world/meshes.h"

// The builds' working memory, one block per use. While the mesh module is open each
// slot keeps its block from one build to the next (a skinned model rebuilds its meshes
// every frame), growing it when a build needs more; outside the module every take is a
// plain allocation and every give-back a free.
enum MeshWorkSlot : int32_t {
    MeshWorkSorted,  // the sorted entry pointers of a build
    MeshWorkRuns,    // the material runs, while sorting
    MeshWorkPasses,  // the list build's reordering, or the strip build's work
    MeshWorkSlotCount,
};
// At least bytes of memory for the slot (its contents undefined), or null (nothing
// recorded: the caller reports the failure or does without).
void* MeshWorkTake(MeshWorkSlot slot, size_t bytes);
// Ends the use of what MeshWorkTake gave (null allowed).
void MeshWorkGiveBack(MeshWorkSlot slot, void* memory);

// The build list's entries in material order (stable: one material's triangles keep
// the order they were added in), split into runs of one material.
struct MeshSortedTriangles {
    const MeshBuildEntry** entries;  // count pointers into the list
    int32_t count;
    int32_t runCount;
};

// Null with ErrorOutOfMemory when the pointer array cannot be had.
bool MeshSortTriangles(const MeshBuildList* list, MeshSortedTriangles* out);
void MeshSortedTrianglesFree(MeshSortedTriangles* sorted);
// The end (one past) of the run that starts at position start.
int32_t MeshRunEnd(const MeshSortedTriangles* sorted, int32_t start);

// A header with room for meshCount meshes and indexCount indices (the indices start
// right after the meshes), its counts and the next serial set and its meshes zeroed.
// Null with ErrorOutOfMemory, or with ErrorInvalidParameter for more than 65535 meshes
// or more indices than 32 bits count.
MeshHeader* MeshHeaderAllocate(uint32_t flags, int64_t meshCount, uint64_t indexCount);
// Where the indices of a header made by MeshHeaderAllocate start.
uint16_t* MeshHeaderGetIndices(MeshHeader* header);
