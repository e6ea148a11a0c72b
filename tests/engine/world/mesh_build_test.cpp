// Build lists, the material order of the meshes, the triangle-list build with its
// reordering, serials and the strip method setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/core/rasters.h"
#include "engine/world/meshes.h"
#include "tests/engine/world/material_fixture.h"
#include "tests/support/world/mesh_decode.h"

namespace {

using Triangle = std::array<uint16_t, 3>;

// ListOf makes a build list, MeshHeaderBuild turns it into a header with one mesh per material,
// and MeshTriangles takes a mesh apart again for comparison. A successful build uses the list up;
// a failed one leaves it with the caller. Materials stay alive through made_ until TearDown.
class MeshBuildTest : public MaterialTest {
  protected:
    void TearDown() override {
        for (Material* material : made_)
            MaterialDestroy(material);
        MaterialTest::TearDown();
    }
    // alpha sets the colour; layout matters only for a textured material. A textured one with
    // layout 0 gets a texture without a raster.
    Material* Make(uint8_t alpha = 255, uint32_t layout = 0, bool textured = false) {
        Material* material = MaterialCreate();
        EXPECT_NE(material, nullptr);
        const RGBA colour{255, 255, 255, alpha};
        MaterialSetColor(material, &colour);
        if (textured) {
            Raster* raster = nullptr;
            if (layout != 0) {
                raster = RasterCreate(4, 4, 0, RasterTypeTexture);
                EXPECT_NE(raster, nullptr);
                // The record keeps the layout's upper byte, so 0xA00 would be stored as 0x0A.
                raster->format = static_cast<uint8_t>(layout >> 8);
            }
            Texture* texture = TextureCreate(raster);
            MaterialSetTexture(material, texture);
            // The material holds the texture from here on; without this the test's own reference
            // would leak.
            TextureDestroy(texture);
        }
        made_.push_back(material);
        return material;
    }
    // Deals the materials out in turn: with {a, b}, triangles 0, 2 and 4 get a, while 1 and 3 get
    // b. Without materials every triangle gets null.
    static MeshBuildList* ListOf(const std::vector<Triangle>& triangles,
                                 const std::vector<Material*>& materials = {}) {
        MeshBuildList* list = MeshBuildListCreate(static_cast<int32_t>(triangles.size()));
        for (size_t i = 0; i < triangles.size(); ++i) {
            Material* material = materials.empty() ? nullptr : materials[i % materials.size()];
            EXPECT_EQ(MeshBuildListAddTriangle(list, material, triangles[i][0], triangles[i][1],
                                               triangles[i][2]),
                      list);
        }
        return list;
    }
    // Reads the indices as a triangle list, three to a triangle, so it does not suit headers built
    // as strips.
    static std::vector<Triangle> MeshTriangles(const MeshHeader* header, uint32_t mesh) {
        const std::vector<uint16_t> indices = MeshIndices(header, mesh);
        std::vector<Triangle> triangles;
        for (size_t i = 0; i + 2 < indices.size(); i += 3)
            triangles.push_back({indices[i], indices[i + 1], indices[i + 2]});
        return triangles;
    }
    std::vector<Material*> made_;
};

TEST_F(MeshBuildTest, BuildListsGrowOneEntryBeyondTheirCapacity) {
    MeshBuildList* list = MeshBuildListCreate(1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->space, 1);
    MeshBuildListAddTriangle(list, nullptr, 0, 1, 2);
    MeshBuildListAddTriangle(list, nullptr, 3, 4, 5);
    // Growth is by a single entry, from 1 to 2, so each append past the capacity allocates.
    EXPECT_EQ(list->space, 2);
    EXPECT_EQ(list->count, 2);
    EXPECT_EQ(list->entries[1].vertex2, 5);

    CountingMemoryGet()->failAfter = CountingMemoryGet()->allocations;
    EXPECT_EQ(MeshBuildListAddTriangle(list, nullptr, 6, 7, 8), nullptr);
    CountingMemoryGet()->failAfter = -1;
    EXPECT_EQ(TakeError().code, ErrorOutOfMemory);
    EXPECT_EQ(list->count, 2);
    // The earlier entries must survive a failed growth.
    EXPECT_EQ(list->entries[0].vertex0, 0);
    MeshBuildListDestroy(list);

    // A list of capacity 0 has no array at all; the first append has to create it.
    MeshBuildList* empty = MeshBuildListCreate(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->entries, nullptr);
    MeshBuildListAddTriangle(empty, nullptr, 1, 2, 3);
    EXPECT_EQ(empty->space, 1);
    MeshBuildListDestroy(empty);
}

TEST_F(MeshBuildTest, AnEmptyListGivesTheSharedEmptyHeader) {
    const int64_t live = LiveBlocks();
    for (uint32_t flags : {0u, MeshHeaderStrips}) {
        // Room for four triangles but none added: the count decides, not the capacity.
        MeshHeader* header = MeshHeaderBuild(MeshBuildListCreate(4), flags);
        ASSERT_EQ(header, MeshHeaderGetEmpty());
        // The shared header carries no flags even when strips were asked for.
        EXPECT_EQ(header->flags, 0u);
        EXPECT_EQ(header->meshCount, 0);
        EXPECT_EQ(header->serial, 0);
        EXPECT_EQ(header->totalIndexCount, 0u);
        EXPECT_EQ(header->firstMeshOffset, 0u);
        // Callers may destroy whatever a build gave them. For the shared header that answers 1 and
        // frees nothing.
        EXPECT_EQ(MeshHeaderDestroy(header), 1);
        EXPECT_EQ(LiveBlocks(), live);  // the list was freed, the header not
    }
    EXPECT_EQ(MeshHeaderBuild(nullptr, 0), nullptr);
}

TEST_F(MeshBuildTest, TranslucentLayoutsAreThoseWithAlpha) {
    // 1555, 4444 and 8888 have alpha bits; 565 and 888 spend all of theirs on colour.
    for (uint32_t layout : {RasterFormat1555, RasterFormat4444, RasterFormat8888})
        EXPECT_EQ(MeshIsTranslucentFormat(layout), 1) << layout;
    for (uint32_t layout : {RasterFormatDefault, RasterFormat565, RasterFormat888,
                            RasterFormatOther16, RasterFormatOther32, 0xA00u})
        EXPECT_EQ(MeshIsTranslucentFormat(layout), 0) << layout;
}

TEST_F(MeshBuildTest, MeshesComeOpaqueFirstThenByAddress) {
    Material* opaque565 = Make(255, RasterFormat565, true);
    // Translucent through its colour alone, without a texture. alpha8888 is the opposite case:
    // full alpha in the colour, but a texture layout with alpha.
    Material* halfAlpha = Make(128);
    Material* alpha8888 = Make(255, RasterFormat8888, true);
    Material* withoutRaster = Make(255, 0, true);  // no raster: nothing to show alpha with
    Material* plain = Make();
    const std::vector<Material*> materials = {halfAlpha, alpha8888, nullptr,
                                              opaque565, plain,     withoutRaster};
    // Twelve triangles over six materials give each of them two, so triangles must be gathered by
    // material, not just sorted.
    std::vector<Triangle> triangles;
    for (uint16_t i = 0; i < 12; ++i)
        triangles.push_back({static_cast<uint16_t>(3 * i), static_cast<uint16_t>(3 * i + 1),
                             static_cast<uint16_t>(3 * i + 2)});
    // Expected: opaque ones (null first) by address, then translucent ones by address.
    std::vector<Material*> opaque = {nullptr, opaque565, plain, withoutRaster};
    std::vector<Material*> translucent = {halfAlpha, alpha8888};
    // std::less gives a total order over pointers, which a bare < does not promise for unrelated
    // objects.
    std::sort(opaque.begin(), opaque.end(), std::less<Material*>());
    std::sort(translucent.begin(), translucent.end(), std::less<Material*>());
    std::vector<Material*> expected = opaque;
    expected.insert(expected.end(), translucent.begin(), translucent.end());

    for (uint32_t flags : {0u, MeshHeaderStrips}) {
        MeshHeader* header = MeshHeaderBuild(ListOf(triangles, materials), flags);
        ASSERT_NE(header, nullptr);
        ASSERT_EQ(header->meshCount, expected.size());
        EXPECT_EQ(header->flags, flags);
        for (size_t m = 0; m < expected.size(); ++m)
            EXPECT_EQ(MeshHeaderGetMeshes(header)[m].material, expected[m]) << m;
        MeshHeaderDestroy(header);
    }
}

TEST_F(MeshBuildTest, OneMaterialsTrianglesKeepTheirOrder) {
    Material* a = Make();
    Material* b = Make();
    // Triangles that share no vertex come out of the reordering as they went in.
    std::vector<Triangle> triangles;
    for (uint16_t i = 0; i < 300; ++i)
        triangles.push_back({static_cast<uint16_t>(3 * i), static_cast<uint16_t>(3 * i + 1),
                             static_cast<uint16_t>(3 * i + 2)});
    MeshHeader* header = MeshHeaderBuild(ListOf(triangles, {a, b}), 0);
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->meshCount, 2);
    EXPECT_EQ(header->totalIndexCount, 900u);
    // Meshes of equal opacity lie in address order, so either material may come first from run to
    // run.
    const uint32_t first = MeshHeaderGetMeshes(header)[0].material == a ? 0 : 1;
    std::vector<Triangle> expectedA, expectedB;
    // ListOf gave even triangles to a and odd ones to b, 150 each.
    for (size_t i = 0; i < triangles.size(); ++i)
        (i % 2 == 0 ? expectedA : expectedB).push_back(triangles[i]);
    EXPECT_EQ(MeshTriangles(header, first), expectedA);
    EXPECT_EQ(MeshTriangles(header, 1 - first), expectedB);
    MeshHeaderDestroy(header);
}

TEST_F(MeshBuildTest, ListBuildsReorderInPassesOfDisjointTriangles) {
    struct Case {
        const char* what;
        std::vector<Triangle> in;
        std::vector<Triangle> out;
    };
    // In the first case pass one takes {0, 1, 2}, leaves {2, 3, 4} because of vertex 2, takes {5,
    // 6, 7} and leaves {1, 8, 9} because of vertex 1. Pass two takes the two left over, in their
    // old order.
    const Case cases[] = {
        {"two passes",
         {{0, 1, 2}, {2, 3, 4}, {5, 6, 7}, {1, 8, 9}},
         {{0, 1, 2}, {5, 6, 7}, {2, 3, 4}, {1, 8, 9}}},
        {"a fan, one triangle per pass",
         {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}},
         {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}}},
        // Index 32 has a bit of its own in a second word: vertex 0 is not taken by it.
        {"index 32", {{1, 2, 32}, {0, 3, 4}, {5, 6, 7}}, {{1, 2, 32}, {0, 3, 4}, {5, 6, 7}}},
        {"index 0xFFFF",
         {{0xFFFF, 1, 2}, {2, 3, 0xFFFF}, {4, 5, 6}},
         {{0xFFFF, 1, 2}, {4, 5, 6}, {2, 3, 0xFFFF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MeshHeader* header = MeshHeaderBuild(ListOf(c.in), 0);
        ASSERT_NE(header, nullptr);
        ASSERT_EQ(header->meshCount, 1);
        EXPECT_EQ(MeshHeaderGetMeshes(header)[0].material, nullptr);
        EXPECT_EQ(MeshTriangles(header, 0), c.out);
        MeshHeaderDestroy(header);
    }
}

// The reordering by its definition: pass after pass over the triangles not yet placed,
// each taking, in order, those that share no vertex with one it took before.
std::vector<Triangle> ReorderedByPasses(std::vector<Triangle> waiting) {
    std::vector<Triangle> out;
    while (!waiting.empty()) {
        // A fresh table for each pass, with a place for every 16-bit index, 0xFFFF included.
        std::vector<bool> seen(65536, false);
        std::vector<Triangle> kept;
        for (const Triangle& t : waiting) {
            if (seen[t[0]] || seen[t[1]] || seen[t[2]]) {
                kept.push_back(t);
                continue;
            }
            // Only a triangle that is taken marks its vertices; one put off blocks nobody. Marking
            // comes after the check, so a degenerate triangle such as {5, 5, 6} is not blocked by
            // its own repeated vertex.
            seen[t[0]] = seen[t[1]] = seen[t[2]] = true;
            out.push_back(t);
        }
        // The first waiting triangle is always taken, since nothing is marked yet, so each pass
        // shrinks the rest and the loop ends.
        waiting = kept;
    }
    return out;
}

TEST_F(MeshBuildTest, ReorderingMatchesPassesOverManyShapes) {
    uint32_t seed = 7;
    const auto random = [&seed](uint32_t below) {
        // Unsigned arithmetic wraps without harm, and the fixed seed gives the same shapes in
        // every run.
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint16_t>((seed >> 8) % below);
    };
    std::vector<std::pair<const char*, std::vector<Triangle>>> shapes;
    std::vector<Triangle> fan, twoHubs, dense, grid;
    for (uint16_t i = 0; i < 300; ++i)  // 300 passes: five rounds of 64
        fan.push_back({0, static_cast<uint16_t>(i + 1), static_cast<uint16_t>(i + 2)});
    // Each pass can take at most one triangle per hub. Neighbours share a vertex as well, so pass
    // one takes triangle 0, {0, 2, 3}, and then triangle 3, {1, 5, 6}.
    for (uint16_t i = 0; i < 200; ++i)
        twoHubs.push_back({static_cast<uint16_t>(i % 2 == 0 ? 0 : 1), static_cast<uint16_t>(i + 2),
                           static_cast<uint16_t>(i + 3)});
    for (int i = 0; i < 2000; ++i)  // few vertices: many passes, degenerate triangles too
        dense.push_back({random(40), random(40), random(40)});
    for (uint16_t y = 0; y < 30; ++y) {
        for (uint16_t x = 0; x < 30; ++x) {
            // Numbers the 31 by 31 grid points row by row: (1, 2) is 2 * 31 + 1 = 63, and the last
            // is 960.
            const auto at = [](int a, int b) { return static_cast<uint16_t>(b * 31 + a); };
            grid.push_back({at(x, y), at(x + 1, y), at(x + 1, y + 1)});
            grid.push_back({at(x, y), at(x + 1, y + 1), at(x, y + 1)});
        }
    }
    shapes = {{"fan", fan}, {"two hubs", twoHubs}, {"dense", dense}, {"grid", grid}};
    for (const auto& [what, triangles] : shapes) {
        SCOPED_TRACE(what);
        std::vector<uint16_t> indices;
        for (const Triangle& t : triangles)
            indices.insert(indices.end(), t.begin(), t.end());
        // The mesh points straight at the vector's storage, so the reordering in place shows in
        // indices.
        Mesh mesh{indices.data(), static_cast<uint32_t>(indices.size()), nullptr};
        EXPECT_EQ(MeshReorderTriangles(&mesh, nullptr, nullptr), &mesh);
        std::vector<Triangle> got;
        for (size_t i = 0; i < indices.size(); i += 3)
            got.push_back({indices[i], indices[i + 1], indices[i + 2]});
        EXPECT_EQ(got, ReorderedByPasses(triangles));
    }
}

TEST_F(MeshBuildTest, ReorderingWithoutWorkingMemoryLeavesTheMesh) {
    uint16_t indices[] = {0, 1, 2, 2, 3, 4, 5, 6, 7};
    Mesh mesh{indices, 9, nullptr};
    CountingMemoryGet()->failAfter = CountingMemoryGet()->allocations;
    // Reordering changes only the order of the triangles, so without memory it keeps the mesh and
    // still answers it. With memory, {5, 6, 7} would have come second.
    EXPECT_EQ(MeshReorderTriangles(&mesh, nullptr, nullptr), &mesh);
    CountingMemoryGet()->failAfter = -1;
    EXPECT_EQ(std::vector<uint16_t>(indices, indices + 9),
              (std::vector<uint16_t>{0, 1, 2, 2, 3, 4, 5, 6, 7}));
}

TEST_F(MeshBuildTest, HeadersTakeSuccessiveSerials) {
    // List builds and the one with flag 1 draw from the same count, which starts at 1 in a fresh
    // engine; 0 is the empty header's serial.
    for (uint16_t expected : {1, 2, 3}) {
        MeshHeader* header = MeshHeaderBuild(ListOf({{0, 1, 2}}), expected == 2 ? 1u : 0u);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->serial, expected);
        MeshHeaderDestroy(header);
    }
}

TEST_F(MeshBuildTest, MeshWalksStopWhenTheCallbackSaysSo) {
    Material* a = Make();
    // Two materials, one of them null, give two meshes, so a walk that did not stop would visit
    // both.
    MeshHeader* header = MeshHeaderBuild(ListOf({{0, 1, 2}, {3, 4, 5}}, {a, nullptr}), 0);
    ASSERT_NE(header, nullptr);
    std::vector<Mesh*> visited;
    auto stopAtFirst = [](Mesh* mesh, MeshHeader*, void* data) -> Mesh* {
        static_cast<std::vector<Mesh*>*>(data)->push_back(mesh);
        return nullptr;
    };
    // A null from the callback ends the walk but is no failure: the header is still the answer.
    EXPECT_EQ(MeshHeaderForAllMeshes(header, stopAtFirst, &visited), header);
    EXPECT_EQ(visited, std::vector<Mesh*>{MeshHeaderGetMeshes(header)});
    MeshHeaderDestroy(header);
}

TEST_F(MeshBuildTest, FailedBuildsLeaveTheListAndNoMemoryBehind) {
    Material* a = Make();
    const std::vector<Triangle> triangles = {{0, 1, 2}, {2, 1, 3}, {3, 1, 4}, {5, 6, 7}};
    for (int32_t method : {-1, 0, 1, 2}) {  // -1: a list build
        const uint32_t flags = method < 0 ? 0u : MeshHeaderStrips;
        if (method >= 0)
            MeshSetStripMethod(method);
        MeshBuildList* list = ListOf(triangles, {a, nullptr});
        // Taken with the list already made, since a failed build must leave that list in place.
        const int64_t live = LiveBlocks();
        // Each allocation of the build in turn fails.
        for (int64_t allowed = 0;; ++allowed) {
            // The first allowed allocations succeed and the next one fails; allowed = 0 fails the
            // very first.
            CountingMemoryGet()->failAfter = CountingMemoryGet()->allocations + allowed;
            MeshHeader* header = MeshHeaderBuild(list, flags);
            CountingMemoryGet()->failAfter = -1;
            // Once enough allocations are allowed the build succeeds, which ends the loop and uses
            // up the list.
            if (header != nullptr) {
                EXPECT_GT(allowed, 0);
                MeshHeaderDestroy(header);
                break;
            }
            EXPECT_EQ(TakeError().code, ErrorOutOfMemory) << method << " " << allowed;
            EXPECT_EQ(LiveBlocks(), live) << method << " " << allowed;
            // The next attempt builds from the same list, so it must still have its four
            // triangles.
            EXPECT_EQ(list->count, 4);
        }
    }
}

TEST_F(MeshBuildTest, TheStripMethodTakesOnlyKnownMethods) {
    EXPECT_EQ(MeshGetStripMethod(), StripMethodGreedy);
    // 3 and -1 lie just outside the methods 0 to 2. Both are refused with 0, and the setting stays
    // as it was.
    EXPECT_EQ(MeshSetStripMethod(3), 0);
    EXPECT_EQ(MeshSetStripMethod(-1), 0);
    EXPECT_EQ(MeshGetStripMethod(), StripMethodGreedy);
    EXPECT_EQ(MeshSetStripMethod(StripMethodBestStart), 1);
    EXPECT_EQ(MeshGetStripMethod(), StripMethodBestStart);
}

}  // namespace
