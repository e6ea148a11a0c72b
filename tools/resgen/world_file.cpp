// Writing the village world chunk.
#include "tools/resgen/world_file.h"

#include "platform/base/finite_reals.h"
#include "platform/base/world_file_rules.h"
#include "tools/resgen/chunk_writer.h"
#include "tools/resgen/layout.h"

namespace resgen {
namespace {

// The totals of the world struct, counted as the tree is checked.
struct TreeTotals {
    // The totals also number the messages: the count of planes or leaves passed so far is the
    // index of the next one, starting from 0.
    int64_t planes = 0, leaves = 0, triangles = 0, vertices = 0;
};

// Whether the leaf is read back by the world reader (platform/base/world_file_rules.h and the
// reals' finiteness); false with a message naming the leaf (by its place in tree order) and
// the field.
bool CheckLeaf(const BspLeaf& leaf, int64_t index, std::string* error) {
    const std::string what = "leaf " + std::to_string(index) + ": ";
    const size_t vertexCount = leaf.vertices.size();
    // The counts come first, so a leaf over the limit is refused before its vertices and triangles
    // are walked. An empty leaf passes through both loops below untouched.
    if (!WorldFileLeafCountIsReadable(static_cast<int64_t>(leaf.triangles.size())) ||
        !WorldFileLeafCountIsReadable(static_cast<int64_t>(vertexCount))) {
        *error = what + std::to_string(leaf.triangles.size()) + " triangles on " +
                 std::to_string(vertexCount) + " vertices: the world reader holds " +
                 std::to_string(kWorldFileLeafCountLimit) + " of each at most";
        return false;
    }
    // Minimum corner first, then maximum: the order in which Leaf writes the box.
    const float box[6] = {leaf.boxMin[0], leaf.boxMin[1], leaf.boxMin[2],
                          leaf.boxMax[0], leaf.boxMax[1], leaf.boxMax[2]};
    if (!RealsAreFinite(box, 6)) {
        *error = what + "a box that is not finite floats";
        return false;
    }
    // This follows the finiteness test so that the corners compared are real numbers; a NaN has no
    // order.
    if (!WorldFileLeafBoxIsOrdered(box)) {
        *error = what + "a box whose minimum lies above its maximum";
        return false;
    }
    // Colours are not looked at: they are written as bytes, so they have no non-finite values to
    // refuse.
    for (size_t v = 0; v < vertexCount; ++v) {
        const SectorVertex& vertex = leaf.vertices[v];
        if (!RealsAreFinite(vertex.position.data(), 3) || !RealsAreFinite(vertex.uv.data(), 2)) {
            *error = what + "vertex " + std::to_string(v) +
                     ": a position or texture coordinate that is not a finite float";
            return false;
        }
    }
    for (size_t t = 0; t < leaf.triangles.size(); ++t) {
        const SectorTriangle& triangle = leaf.triangles[t];
        const auto count = static_cast<uint32_t>(vertexCount);
        if (!WorldFileLeafTriangleVertexIsReadable(triangle.v0, count) ||
            !WorldFileLeafTriangleVertexIsReadable(triangle.v1, count) ||
            !WorldFileLeafTriangleVertexIsReadable(triangle.v2, count)) {
            *error = what + "triangle " + std::to_string(t) + " names a vertex past the leaf's " +
                     std::to_string(vertexCount);
            return false;
        }
        // The 0 is the material base, the same value that Leaf writes as materialBase; the two
        // must change together, or this would check other indices than the reader resolves.
        if (!WorldFileLeafTriangleMaterialIsReadable(0, triangle.material, WorldMaterialCount)) {
            *error = what + "triangle " + std::to_string(t) + ": material " +
                     std::to_string(triangle.material) + " is not among the world's " +
                     std::to_string(WorldMaterialCount);
            return false;
        }
    }
    return true;
}

// Checks the tree under node as the world reader will take it, counting it; depth: the
// plane sectors above node. False with a message naming the first field refused.
bool CheckSector(const BspNode& node, int32_t depth, TreeTotals* totals, std::string* error) {
    // A negative axis marks a leaf. Leaves return here, before the depth test, so a leaf may hang
    // below the deepest plane sector allowed.
    if (node.axis < 0) {
        if (!CheckLeaf(node.leaf, totals->leaves, error))
            return false;
        ++totals->leaves;
        totals->triangles += static_cast<int64_t>(node.leaf.triangles.size());
        totals->vertices += static_cast<int64_t>(node.leaf.vertices.size());
        return true;
    }
    const std::string what = "plane sector " + std::to_string(totals->planes) + ": ";
    // The depth of the root is 0, so with a limit of 3 the planes at depths 0, 1 and 2 pass and
    // one at depth 3 is refused. This also bounds the recursion, here and later in Sector.
    if (depth >= kWorldFileMaxPlaneDepth) {
        *error = what + "deeper than the world reader's " +
                 std::to_string(kWorldFileMaxPlaneDepth) + " plane sectors";
        return false;
    }
    const float values[3] = {node.value, node.leftValue, node.rightValue};
    if (!WorldFilePlaneAxisIsReadable(node.axis) || !RealsAreFinite(values, 3)) {
        *error = what + "axis " + std::to_string(node.axis) +
                 " (0, 4 or 8), or a value that is not a finite float";
        return false;
    }
    // Sector reads both children's axis without a test of its own and relies on this one.
    if (node.left == nullptr || node.right == nullptr) {
        *error = what + "a child is missing";
        return false;
    }
    // Counted before going down, left before right, so planes and leaves are numbered in the order
    // in which Sector writes them. The && stops at the first refusal, which keeps its message from
    // being overwritten.
    ++totals->planes;
    return CheckSector(*node.left, depth + 1, totals, error) &&
           CheckSector(*node.right, depth + 1, totals, error);
}

// Writes one material: a struct with the fixed properties, then a texture chunk nested inside the
// material's. Each Begin is closed by its own End, innermost first; moving an End would change
// which chunk the following fields belong to.
void Material(ChunkWriter* w, const char* texture) {
    w->Begin(kChunkMaterial);
    w->Begin(kChunkStruct);
    w->U32(0);  // flags
    for (int i = 0; i < 4; ++i)
        w->U8(255);  // opaque white
    w->U32(0);
    w->I32(1);  // textured
    for (int i = 0; i < 3; ++i)
        w->F32(1.0f);  // surface properties
    w->End();
    w->Begin(kChunkTexture);
    w->Begin(kChunkStruct);
    w->U32(kWorldTextureModes);
    w->End();
    w->String(texture);
    w->String("");  // no mask
    w->EmptyExtension();
    w->End();
    w->EmptyExtension();
    w->End();
}

void MaterialList(ChunkWriter* w) {
    w->Begin(kChunkMaterialList);
    w->Begin(kChunkStruct);
    w->I32(WorldMaterialCount);
    // One entry per material, ahead of the materials themselves.
    for (int i = 0; i < WorldMaterialCount; ++i)
        w->I32(-1);  // every material is written in full
    w->End();
    // A triangle's material byte is an index into this order, so reordering the textures repaints
    // the world. Their number has to match the WorldMaterialCount written above.
    for (const char* texture : kWorldMaterialTextures)
        Material(w, texture);
    w->End();
}

// Writes a leaf that CheckLeaf has accepted; nothing is tested again here. The vertex data goes
// out as separate arrays, not vertex by vertex: for two vertices, position 0, position 1, colour
// 0, colour 1, uv 0, uv 1. That is why the same vertices are walked three times.
void Leaf(ChunkWriter* w, const BspLeaf& leaf) {
    w->Begin(kChunkWorldSector);
    w->Begin(kChunkStruct);
    w->I32(0);  // materialBase
    w->I32(static_cast<int32_t>(leaf.triangles.size()));
    w->I32(static_cast<int32_t>(leaf.vertices.size()));
    for (float f : leaf.boxMin)
        w->F32(f);
    for (float f : leaf.boxMax)
        w->F32(f);
    w->I32(0);  // no collision tree
    w->I32(0);
    for (const SectorVertex& v : leaf.vertices) {
        for (float f : v.position)
            w->F32(f);
    }
    for (const SectorVertex& v : leaf.vertices) {
        for (uint8_t c : v.colour)
            w->U8(c);
    }
    for (const SectorVertex& v : leaf.vertices) {
        for (float f : v.uv)
            w->F32(f);
    }
    // Four bytes per triangle, the material ahead of the corners. The corners keep their order,
    // which carries the winding.
    for (const SectorTriangle& t : leaf.triangles) {
        w->U8(t.material);
        w->U8(t.v0);
        w->U8(t.v1);
        w->U8(t.v2);
    }
    w->End();
    w->EmptyExtension();
    w->End();
}

// Writes the subtree in pre-order, each plane sector's children nested within its chunk.
void Sector(ChunkWriter* w, const BspNode& node) {
    if (node.axis < 0) {
        Leaf(w, node.leaf);
        return;
    }
    w->Begin(kChunkPlaneSector);
    w->Begin(kChunkStruct);
    w->I32(node.axis);
    w->F32(node.value);
    // These two flags tell the reader which kind of sector each child is, in the order the
    // children follow: 1 for a leaf, 0 for a plane.
    w->I32(node.left->axis < 0 ? 1 : 0);
    w->I32(node.right->axis < 0 ? 1 : 0);
    w->F32(node.leftValue);
    w->F32(node.rightValue);
    // Only the struct closes here; the plane sector's own chunk stays open until both children are
    // in it.
    w->End();
    Sector(w, *node.left);
    Sector(w, *node.right);
    w->End();
}

}  // namespace

// Works in two passes: CheckSector validates the whole tree and counts it, then the chunk is
// written. The counts are needed first because the world struct holding them precedes the sectors.
// On failure *bytes is left untouched, since it is assigned only at the end.
bool WorldChunkBytes(const BspTree& tree, std::vector<uint8_t>* bytes, std::string* error) {
    TreeTotals totals;
    if (tree.root == nullptr) {
        *error = "a world without a tree";
        return false;
    }
    if (!CheckSector(*tree.root, 0, &totals, error))
        return false;
    ChunkWriter w;
    w.Begin(kChunkWorld);
    w.Begin(kChunkStruct);
    w.I32(tree.root->axis < 0 ? 1 : 0);          // rootIsLeaf
    // Negating after the cast turns a coordinate of 0 into -0.0, which equals 0.0 but has a
    // different sign bit; this matters when files are compared byte by byte.
    w.F32(-static_cast<float>(kWorldOrigin.x));  // the origin, negated
    w.F32(-static_cast<float>(kWorldOrigin.y));
    w.F32(-static_cast<float>(kWorldOrigin.z));
    for (int i = 0; i < 3; ++i)
        w.F32(1.0f);  // surface properties
    w.I32(static_cast<int32_t>(totals.triangles));
    w.I32(static_cast<int32_t>(totals.vertices));
    w.I32(static_cast<int32_t>(totals.planes));
    w.I32(static_cast<int32_t>(totals.leaves));
    w.I32(0);  // collision-tree bytes
    w.U32(kWorldFormatFlags);
    w.End();
    // The order is fixed: struct, material list, the root sector with everything below it, then
    // the extension.
    MaterialList(&w);
    Sector(&w, *tree.root);
    w.EmptyExtension();
    w.End();
    *bytes = w.Bytes();
    return true;
}

}  // namespace resgen
