// The village world file: chunk 11 written field by field from the BSP tree, in the
// layout the engine's world reader reads (header struct, material list with one
// textured material per world material, plane and leaf sector chunks in tree order,
// empty extensions). Leaves carry no mesh extension: the reader builds their meshes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/resgen/bsp.h"

namespace resgen {

inline constexpr uint32_t kChunkTexture = 6;
inline constexpr uint32_t kChunkMaterial = 7;
inline constexpr uint32_t kChunkMaterialList = 8;
inline constexpr uint32_t kChunkWorldSector = 9;
inline constexpr uint32_t kChunkPlaneSector = 10;
inline constexpr uint32_t kChunkWorld = 11;

// World format flags: texture coordinates (4) and pre-lit colours (8), plus the bit
// saying that plane sectors store separate left and right values.
inline constexpr uint32_t kWorldFormatFlags = 0x4000000C;
// The texture chunks' struct word: filter 4 (bilinear, nearest mip level), address 1
// (wrap), mip levels generated.
inline constexpr uint32_t kWorldTextureModes = 0x104;

// The chunk of the tree. False, with a message naming the leaf or plane sector and the
// field, and *bytes as it was, when the world reader would refuse the tree
// (platform/base/world_file_rules.h and the reals' finiteness): a leaf of more triangles or
// vertices than it holds, a triangle naming a vertex past its leaf or a material past the
// world's list (WorldMaterialCount), a box or real that is not a finite float or a box whose
// minimum lies above its maximum, a plane axis other than x, y or z, a tree deeper than the
// reader takes. The struct's totals are those of the tree written.
bool WorldChunkBytes(const BspTree& tree, std::vector<uint8_t>* bytes, std::string* error);

}  // namespace resgen
