// Writing the village world chunk.
#include "tools/resgen/world_file.h"

#include "tools/resgen/chunk_writer.h"
#include "tools/resgen/layout.h"

namespace resgen {
namespace {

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
    for (int i = 0; i < WorldMaterialCount; ++i)
        w->I32(-1);  // every material is written in full
    w->End();
    for (const char* texture : kWorldMaterialTextures)
        Material(w, texture);
    w->End();
}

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

void Sector(ChunkWriter* w, const BspNode& node) {
    if (node.axis < 0) {
        Leaf(w, node.leaf);
        return;
    }
    w->Begin(kChunkPlaneSector);
    w->Begin(kChunkStruct);
    w->I32(node.axis);
    w->F32(node.value);
    w->I32(node.left->axis < 0 ? 1 : 0);
    w->I32(node.right->axis < 0 ? 1 : 0);
    w->F32(node.leftValue);
    w->F32(node.rightValue);
    w->End();
    Sector(w, *node.left);
    Sector(w, *node.right);
    w->End();
}

}  // namespace

std::vector<uint8_t> WorldChunkBytes(const BspTree& tree) {
    ChunkWriter w;
    w.Begin(kChunkWorld);
    w.Begin(kChunkStruct);
    w.I32(tree.root->axis < 0 ? 1 : 0);          // rootIsLeaf
    w.F32(-static_cast<float>(kWorldOrigin.x));  // the origin, negated
    w.F32(-static_cast<float>(kWorldOrigin.y));
    w.F32(-static_cast<float>(kWorldOrigin.z));
    for (int i = 0; i < 3; ++i)
        w.F32(1.0f);  // surface properties
    w.I32(tree.triangleCount);
    w.I32(tree.vertexCount);
    w.I32(tree.planeCount);
    w.I32(tree.leafCount);
    w.I32(0);  // collision-tree bytes
    w.U32(kWorldFormatFlags);
    w.End();
    MaterialList(&w);
    Sector(&w, *tree.root);
    w.EmptyExtension();
    w.End();
    return w.Bytes();
}

}  // namespace resgen
