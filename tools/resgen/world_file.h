// The village world file: chunk 11 written field by field from the BSP tree, in the
// layout the engine's world reader reads (header struct, material list with one
// textured material per world material, plane and leaf sector chunks in tree order,
// empty extensions). Leaves carry no mesh extension: the reader builds their meshes.
#pragma once

#include <cstdint>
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

std::vector<uint8_t> WorldChunkBytes(const BspTree& tree);

}  // namespace resgen
