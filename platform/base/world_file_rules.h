// The fields of a world file (the world chunk, its plane-sector and leaf chunks) that are not
// reals, as the engine's world reader takes them: a leaf's counts, a leaf triangle's vertices
// and material, a plane's axis, the depth of the tree and the order of a leaf's box. The
// reader asks each rule here, and every writer of a world file asks the same before the
// first byte: the engine's own chunk writers and the resources generator's, which links no
// engine library. What one writes the other then reads back; a rule changed here changes for
// both.
//
//   if (!WorldFileLeafTriangleMaterialIsReadable(base, triangle.material, materialCount))
//       ... refused, with the reader's error ("leaf triangle material")
#pragma once

#include <cstdint>

// A leaf's material base, triangle count and vertex count: 16 bits in memory, so a larger
// one is refused, never cut.
inline constexpr int64_t kWorldFileLeafCountLimit = UINT16_MAX;

inline bool WorldFileLeafCountIsReadable(int64_t count) {
    return count >= 0 && count <= kWorldFileLeafCountLimit;
}

// A leaf triangle's vertex: one of the leaf's vertices.
inline bool WorldFileLeafTriangleVertexIsReadable(uint32_t vertex, uint32_t vertexCount) {
    return vertex < vertexCount;
}

// A leaf triangle's material: the leaf's material base plus the triangle's own index names
// one of the world's materials (the list read before the tree).
inline bool WorldFileLeafTriangleMaterialIsReadable(int64_t materialBase, uint32_t material,
                                                    int64_t materialCount) {
    return materialBase + material < materialCount;
}

// A plane's axis: the byte offset of the coordinate in three floats (0 x, 4 y, 8 z), at which
// the walks read a point's coordinate.
inline bool WorldFilePlaneAxisIsReadable(int64_t axis) {
    return axis == 0 || axis == 4 || axis == 8;
}

// Plane sectors on the way from the root to any leaf: the tree walks' stack holds one more.
inline constexpr int32_t kWorldFileMaxPlaneDepth = 63;

// A leaf's box, its minimum corner then its maximum: no minimum above its maximum on any axis
// (the walks cut whole leaves by it). False for a NaN, which the check of reals refuses first.
inline bool WorldFileLeafBoxIsOrdered(const float* box) {
    return box[0] <= box[3] && box[1] <= box[4] && box[2] <= box[5];
}
