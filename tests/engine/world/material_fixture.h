// A started engine whose materials, textures and geometries carry a counting plugin, on
// counting memory: tests see when a record is built and destroyed, and what memory stays
// live.
#pragma once

#include <cstdint>

#include "engine/core/textures.h"
#include "engine/world/geometry.h"
#include "engine/world/materials.h"
#include "engine/world/meshes.h"
#include "tests/support/counting_memory.h"
#include "tests/support/world/world_fixture.h"

struct PluginCounts {
    int32_t constructed;
    int32_t destroyed;
    bool refuseConstruction;  // the constructor answers null
};
extern PluginCounts materialCounts;
extern PluginCounts textureCounts;
extern PluginCounts geometryCounts;
constexpr uint32_t kCountingPluginId = 0x7F01;

class MaterialTest : public StartedWorldTest {
  protected:
    void SetUp() override;
    // A texture without raster named name, in the current dictionary (which holds it
    // without a reference): TextureRead finds it by that name.
    static Texture* NamedTexture(const char* name);
    // Blocks live, beside the working memory the mesh module keeps between builds.
    static int64_t LiveBlocks() { return CountingMemoryGet()->live - MeshWorkMemoryBlocks(); }
};
