// Triangle strips: the builds of every method on small meshes worked out by hand, and on
// random grids and closed character-like surfaces, decoded by the device's rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/world/meshes.h"
#include "tests/engine/world/material_fixture.h"
#include "tests/support/world/mesh_decode.h"

namespace {

using Triangle = std::array<uint16_t, 3>;
using Indices = std::vector<uint16_t>;
const int32_t kMethods[] = {StripMethodGreedy, StripMethodGreedyThreeTries, StripMethodBestStart};

struct Input {
    std::vector<Triangle> triangles;
    std::vector<Material*> materials = {};  // per triangle; empty: all null
};

class StripTest : public MaterialTest {
  protected:
    void TearDown() override {
        for (Material* material : made_)
            MaterialDestroy(material);
        MaterialTest::TearDown();
    }
    Material* Make() {
        made_.push_back(MaterialCreate());
        return made_.back();
    }
    static MeshBuildList* ListOf(const Input& input) {
        MeshBuildList* list = MeshBuildListCreate(static_cast<int32_t>(input.triangles.size()));
        for (size_t i = 0; i < input.triangles.size(); ++i) {
            const Triangle& t = input.triangles[i];
            MeshBuildListAddTriangle(list, input.materials.empty() ? nullptr : input.materials[i],
                                     t[0], t[1], t[2]);
        }
        return list;
    }
    // The header a strip build by the method gives, checked to draw exactly the input's
    // triangles (with their winding and material).
    static MeshHeader* Build(const Input& input, int32_t method) {
        EXPECT_EQ(MeshSetStripMethod(method), 1);
        MeshBuildList* list = ListOf(input);
        const std::vector<WoundTriangle> expected = BuildListTriangles(list);
        MeshHeader* header = MeshHeaderBuild(list, MeshHeaderStrips);
        EXPECT_NE(header, nullptr);
        if (header == nullptr) {
            MeshBuildListDestroy(list);
            return nullptr;
        }
        EXPECT_EQ(header->flags, MeshHeaderStrips);
        EXPECT_EQ(DecodeMeshHeader(header), expected) << "method " << method;
        uint32_t total = 0;
        for (uint32_t m = 0; m < header->meshCount; ++m)
            total += MeshHeaderGetMeshes(header)[m].indexCount;
        EXPECT_EQ(header->totalIndexCount, total);
        return header;
    }
    // The single strip of a one-material input by each method.
    void ExpectStrip(const Input& input, const Indices& expected) {
        for (int32_t method : kMethods) {
            MeshHeader* header = Build(input, method);
            ASSERT_NE(header, nullptr);
            ASSERT_EQ(header->meshCount, 1);
            EXPECT_EQ(MeshIndices(header, 0), expected) << "method " << method;
            MeshHeaderDestroy(header);
        }
    }
    std::vector<Material*> made_;
};

TEST_F(StripTest, OneTriangleIsItsOwnStrip) {
    ExpectStrip({{{0, 1, 2}}}, {0, 1, 2});
}

TEST_F(StripTest, AQuadBecomesOneStripKeepingBothWindings) {
    // Triangles (3, 2, 1) and (1, 2, 0) as the device reads them: the two given ones.
    ExpectStrip({{{0, 1, 2}, {2, 1, 3}}}, {3, 2, 1, 0});
}

TEST_F(StripTest, TrianglesWithoutASharedEdgeAreJoinedNewestFirst) {
    // (3, 4, 5) waits at the head of its bucket and is made first; the joined strip
    // starts with the newest, (0, 1, 2).
    ExpectStrip({{{0, 1, 2}, {3, 4, 5}}}, {0, 1, 2, 2, 3, 3, 3, 4, 5});
}

TEST_F(StripTest, InconsistentWindingMakesNoNeighbours) {
    // Both have the edge 1 -> 2: no neighbours, two strips of their own.
    ExpectStrip({{{0, 1, 2}, {1, 2, 3}}}, {0, 1, 2, 2, 1, 1, 1, 2, 3});
}

TEST_F(StripTest, DegenerateTrianglesAreDropped) {
    ExpectStrip({{{0, 1, 2}, {4, 4, 5}, {2, 1, 3}, {6, 7, 6}}}, {3, 2, 1, 0});
    // A material left without triangles keeps a mesh without indices.
    Material* only = Make();
    for (int32_t method : kMethods) {
        MeshHeader* header = Build({{{0, 1, 2}, {3, 3, 3}}, {nullptr, only}}, method);
        ASSERT_NE(header, nullptr);
        ASSERT_EQ(header->meshCount, 2);
        EXPECT_EQ(MeshIndices(header, 0), (Indices{0, 1, 2}));
        EXPECT_EQ(MeshHeaderGetMeshes(header)[1].material, only);
        EXPECT_EQ(MeshHeaderGetMeshes(header)[1].indexCount, 0u);
        EXPECT_EQ(header->totalIndexCount, 3u);
        MeshHeaderDestroy(header);
    }
}

TEST_F(StripTest, TwoMaterialsGiveTwoMeshesOfOneStripEach) {
    Material* a = Make();
    Material* b = Make();
    const Input input{{{0, 1, 2}, {5, 6, 7}, {2, 1, 3}, {7, 6, 8}}, {a, b, a, b}};
    Material* first = std::less<Material*>()(a, b) ? a : b;
    for (int32_t method : kMethods) {
        MeshHeader* header = Build(input, method);
        ASSERT_NE(header, nullptr);
        ASSERT_EQ(header->meshCount, 2);
        const Mesh* meshes = MeshHeaderGetMeshes(header);
        EXPECT_EQ(meshes[0].material, first);
        EXPECT_EQ(MeshIndices(header, 0),
                  first == a ? (Indices{3, 2, 1, 0}) : (Indices{8, 7, 6, 5}));
        EXPECT_EQ(MeshIndices(header, 1),
                  first == a ? (Indices{8, 7, 6, 5}) : (Indices{3, 2, 1, 0}));
        EXPECT_EQ(header->totalIndexCount, 8u);
        MeshHeaderDestroy(header);
    }
}

TEST_F(StripTest, ThreeTriesKeepTheStartRotationOnATie) {
    // Started from (2, 1, 3) the start rule picks rotation 2 (3, 2, 1); rotation 0 covers
    // the two triangles as well, as the strip 2, 0, 2, 1, 3. A tie keeps the start
    // rule's rotation.
    const Input quad{{{0, 1, 2}, {2, 1, 3}}};
    MeshHeader* header = Build(quad, StripMethodGreedyThreeTries);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(MeshIndices(header, 0), (Indices{3, 2, 1, 0}));
    MeshHeaderDestroy(header);
    // A closed fan: every rotation of every triangle covers the whole fan, so three
    // tries build what one pass builds.
    const Input fan{{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}}};
    MeshHeader* once = Build(fan, StripMethodGreedy);
    MeshHeader* thrice = Build(fan, StripMethodGreedyThreeTries);
    ASSERT_NE(once, nullptr);
    ASSERT_NE(thrice, nullptr);
    EXPECT_EQ(MeshIndices(thrice, 0), MeshIndices(once, 0));
    MeshHeaderDestroy(once);
    MeshHeaderDestroy(thrice);
}

// A grid of w x h quads, each split along a random diagonal, with the vertices numbered
// at random, the triangles shuffled and each rotated at random; a few materials.
Input RandomGrid(std::mt19937& random, int w, int h, const std::vector<Material*>& materials) {
    std::vector<uint16_t> number((w + 1) * (h + 1));
    for (size_t i = 0; i < number.size(); ++i)
        number[i] = static_cast<uint16_t>(i);
    std::shuffle(number.begin(), number.end(), random);
    const auto at = [&](int x, int y) { return number[y * (w + 1) + x]; };
    Input input;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint16_t a = at(x, y), b = at(x + 1, y), c = at(x + 1, y + 1), d = at(x, y + 1);
            if (random() % 2 == 0) {
                input.triangles.push_back({a, b, c});
                input.triangles.push_back({a, c, d});
            } else {
                input.triangles.push_back({a, b, d});
                input.triangles.push_back({b, c, d});
            }
        }
    }
    std::shuffle(input.triangles.begin(), input.triangles.end(), random);
    for (Triangle& t : input.triangles)
        std::rotate(t.begin(), t.begin() + random() % 3, t.end());
    for (size_t i = 0; i < input.triangles.size(); ++i)
        input.materials.push_back(materials[random() % materials.size()]);
    return input;
}

// A closed body like a character's limb or torso: rings of vertices around an axis,
// joined by quads, closed by a fan at each end; some triangles repeated, some flipped
// (inconsistent winding) and some degenerate, as exported meshes have.
Input CharacterLike(std::mt19937& random, int rings, int around) {
    Input input;
    const auto ring = [around](int r, int i) {
        return static_cast<uint16_t>(2 + r * around + (i % around));
    };
    for (int r = 0; r + 1 < rings; ++r) {
        for (int i = 0; i < around; ++i) {
            input.triangles.push_back({ring(r, i), ring(r, i + 1), ring(r + 1, i + 1)});
            input.triangles.push_back({ring(r, i), ring(r + 1, i + 1), ring(r + 1, i)});
        }
    }
    for (int i = 0; i < around; ++i) {
        input.triangles.push_back({0, ring(0, i + 1), ring(0, i)});
        input.triangles.push_back({1, ring(rings - 1, i), ring(rings - 1, i + 1)});
    }
    const size_t count = input.triangles.size();
    for (size_t k = 0; k < count / 20; ++k) {
        Triangle t = input.triangles[random() % count];
        input.triangles.push_back(t);
        std::swap(t[0], t[1]);
        input.triangles.push_back(t);
        input.triangles.push_back({t[0], t[0], t[2]});
    }
    std::shuffle(input.triangles.begin(), input.triangles.end(), random);
    return input;
}

TEST_F(StripTest, RandomGridsDecodeToTheirTriangles) {
    std::mt19937 random(20240611);
    const std::vector<Material*> materials = {nullptr, Make(), Make()};
    for (int round = 0; round < 12; ++round) {
        const int w = 1 + static_cast<int>(random() % 12);
        const int h = 1 + static_cast<int>(random() % 12);
        const Input input = RandomGrid(random, w, h, materials);
        for (int32_t method : kMethods) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " method " << method);
            MeshHeader* header = Build(input, method);
            ASSERT_NE(header, nullptr);
            EXPECT_LE(header->meshCount, materials.size());
            MeshHeaderDestroy(header);
        }
    }
}

TEST_F(StripTest, CharacterLikeBodiesDecodeToTheirTriangles) {
    std::mt19937 random(77);
    for (int round = 0; round < 6; ++round) {
        const Input input = CharacterLike(random, 3 + round * 2, 5 + round * 3);
        for (int32_t method : kMethods) {
            SCOPED_TRACE(testing::Message() << "round " << round << " method " << method);
            MeshHeader* header = Build(input, method);
            ASSERT_NE(header, nullptr);
            ASSERT_EQ(header->meshCount, 1);
            // One strip, and far fewer indices than a list of the same triangles.
            EXPECT_LT(header->totalIndexCount, 3 * input.triangles.size());
            MeshHeaderDestroy(header);
        }
    }
}

TEST_F(StripTest, TheStripMethodChoosesTheBuilder) {
    std::mt19937 random(5);
    const Input input = RandomGrid(random, 6, 6, {nullptr});
    MeshBuildList* list = ListOf(input);
    MeshHeader* direct[3] = {MeshHeaderBuildStrips(list, 0), MeshHeaderBuildStrips(list, 1),
                             MeshHeaderBuildStripsBestStart(list)};
    MeshBuildListDestroy(list);
    for (int32_t method : kMethods) {
        MeshHeader* header = Build(input, method);
        ASSERT_NE(header, nullptr);
        ASSERT_NE(direct[method], nullptr);
        EXPECT_EQ(MeshIndices(header, 0), MeshIndices(direct[method], 0)) << method;
        MeshHeaderDestroy(header);
    }
    // The best-start builder spends fewer indices here than the greedy one.
    EXPECT_LT(direct[2]->totalIndexCount, direct[0]->totalIndexCount);
    for (MeshHeader* header : direct)
        MeshHeaderDestroy(header);
}

}  // namespace
