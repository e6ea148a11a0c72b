// The village world file, read back by a reader of this test's own: the chunk tree and
// its sizes, the header struct, the materials and their texture chunks, the sectors'
// structs and arrays, the plane values and the totals. Also the BSP split's cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/tools/resgen/resources_fixture.h"
#include "tools/resgen/bsp.h"
#include "tools/resgen/layout.h"
#include "tools/resgen/world.h"

using namespace resgen;

namespace {

// A chunk is a header of three 32-bit words followed by its body, and size counts the body alone.
// A chunk at offset 0 with size 100 has its body at 12 and ends at 112.
struct Chunk {
    uint32_t type, size, version;
    size_t body;  // offset of the body
    size_t End() const { return body + size; }
};

// The checks are EXPECTs because ASSERT cannot be used in a function that returns a value. A bad
// header is reported, but the chunk is still handed back to the caller.
Chunk ChunkAt(const std::string& bytes, size_t at) {
    Chunk c{LoadU32(bytes, at), LoadU32(bytes, at + 4), LoadU32(bytes, at + 8), at + 12};
    EXPECT_EQ(c.version, 0x303u) << "chunk at " << at;
    EXPECT_LE(c.End(), bytes.size()) << "chunk at " << at;
    return c;
}

// The chunks that make up a container's body; they must fill it exactly.
std::vector<Chunk> Children(const std::string& bytes, const Chunk& parent) {
    std::vector<Chunk> children;
    size_t at = parent.body;
    // Each step passes at least the 12 header bytes, so a child with an empty body still moves the
    // loop on.
    while (at < parent.End()) {
        children.push_back(ChunkAt(bytes, at));
        at = children.back().End();
    }
    EXPECT_EQ(at, parent.End()) << "children overrun the chunk at " << parent.body - 12;
    return children;
}

// The text ends in at least one NUL and is padded with NULs to a multiple of four. A name of 9
// characters takes (9 + 4) / 4 * 4 = 12 bytes, and so does one of 8. A body without any NUL fails
// the size check, which then expects four bytes more.
std::string StringChunk(const std::string& bytes, const Chunk& c) {
    EXPECT_EQ(c.type, 2u);
    EXPECT_EQ(c.size % 4, 0u);
    const std::string body = bytes.substr(c.body, c.size);
    const std::string text = body.substr(0, body.find('\0'));
    EXPECT_EQ(c.size, (text.size() + 4) / 4 * 4) << text;
    EXPECT_EQ(body.find_first_not_of('\0', text.size()), std::string::npos) << text;
    return text;
}

struct LeafBox {
    float min[3], max[3];
};

// One instance is passed through the whole recursion: the counts add up over the leaves and
// planes, while depth keeps the deepest leaf seen.
struct Totals {
    int planes = 0, leaves = 0, triangles = 0, vertices = 0, depth = 0;
    std::vector<LeafBox> boxes;  // in tree order
};

// A failed ASSERT returns from this function only, before the totals are updated, so the walk goes
// on with this leaf left out of the sums.
void ReadLeaf(const std::string& bytes, const Chunk& leaf, Totals* totals) {
    const std::vector<Chunk> parts = Children(bytes, leaf);
    ASSERT_EQ(parts.size(), 2u);
    const Chunk& s = parts[0];
    ASSERT_EQ(s.type, 1u);
    EXPECT_EQ(parts[1].type, 3u);
    EXPECT_EQ(parts[1].size, 0u);  // no mesh extension: the reader builds the meshes
    const size_t at = s.body;
    EXPECT_EQ(LoadI32(bytes, at), 0);  // materialBase
    const int triangles = LoadI32(bytes, at + 4), vertices = LoadI32(bytes, at + 8);
    // A vertex takes 24 bytes (12 position, 4 colour, 8 texture coordinates) and a triangle 4.
    // With 4 vertices and 2 triangles the struct is 44 + 96 + 8 = 148 bytes. The offsets below
    // rely on this size.
    ASSERT_EQ(s.size, 44u + 24u * vertices + 4u * triangles);
    EXPECT_GT(triangles, 0);
    EXPECT_LE(vertices, 240);
    LeafBox box;
    for (int k = 0; k < 3; ++k) {
        box.min[k] = LoadF32(bytes, at + 12 + 4 * k);
        box.max[k] = LoadF32(bytes, at + 24 + 4 * k);
    }
    EXPECT_EQ(LoadI32(bytes, at + 36), 0);  // no collision tree
    // The arrays are stored one after another, not interleaved per vertex. For 4 vertices they
    // start at 44, 92, 108 and 140 from the struct's body.
    const size_t positions = at + 44, colours = positions + 12 * vertices;
    const size_t uvs = colours + 4 * vertices, faces = uvs + 8 * vertices;
    std::set<std::tuple<std::string, std::string, std::string>> distinct;
    for (int v = 0; v < vertices; ++v) {
        for (int k = 0; k < 3; ++k) {
            const float p = LoadF32(bytes, positions + 12 * v + 4 * k);
            EXPECT_GE(p, 0);
            EXPECT_GE(p, box.min[k]);
            EXPECT_LE(p, box.max[k]);
        }
        EXPECT_EQ(static_cast<uint8_t>(bytes[colours + 4 * v + 3]), 255);
        // Raw bytes are compared, so two vertices count as the same only if position, colour and
        // texture coordinates all match bit for bit. Vertices that share just a position stay
        // separate.
        distinct.insert({bytes.substr(positions + 12 * v, 12), bytes.substr(colours + 4 * v, 4),
                         bytes.substr(uvs + 8 * v, 8)});
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(vertices)) << "vertices are welded";
    for (int t = 0; t < triangles; ++t) {
        // A face is four bytes: the material index, then three vertex indices into this leaf's own
        // arrays. Single-byte indices are why a leaf must stay below 256 vertices.
        EXPECT_LT(static_cast<uint8_t>(bytes[faces + 4 * t]), WorldMaterialCount);
        for (int c = 1; c < 4; ++c)
            EXPECT_LT(static_cast<uint8_t>(bytes[faces + 4 * t + c]), vertices);
    }
    // Stored z is world z plus 1024, so the box has to reach from 824 or lower to 2224 or higher.
    // It may therefore be larger than its vertices need, and the loop above asks only that they
    // lie inside.
    EXPECT_LE(box.min[2], 1024 - 200);  // every leaf spans z -200 .. 1200 at least
    EXPECT_GE(box.max[2], 1024 + 1200);
    ++totals->leaves;
    totals->triangles += triangles;
    totals->vertices += vertices;
    totals->boxes.push_back(box);
}

// Walks the tree depth first, left child before right, with the root at depth 0. The leaf boxes
// are appended in that same order, which the plane check below depends on.
void ReadSector(const std::string& bytes, const Chunk& sector, int depth, Totals* totals) {
    if (sector.type == 9) {
        ReadLeaf(bytes, sector, totals);
        totals->depth = std::max(totals->depth, depth);
        return;
    }
    ASSERT_EQ(sector.type, 10u);
    const std::vector<Chunk> parts = Children(bytes, sector);
    ASSERT_EQ(parts.size(), 3u);
    ASSERT_EQ(parts[0].type, 1u);
    ASSERT_EQ(parts[0].size, 24u);
    const size_t at = parts[0].body;
    const int axis = LoadI32(bytes, at);
    ASSERT_TRUE(axis == 0 || axis == 4);
    const float value = LoadF32(bytes, at + 4);
    // These two flags say whether the left and the right child are leaves, and must agree with the
    // types of the chunks that follow.
    EXPECT_EQ(LoadI32(bytes, at + 8), parts[1].type == 9 ? 1 : 0);
    EXPECT_EQ(LoadI32(bytes, at + 12), parts[2].type == 9 ? 1 : 0);
    const float leftValue = LoadF32(bytes, at + 16), rightValue = LoadF32(bytes, at + 20);
    ++totals->planes;
    // The box count is noted before, between and after the two recursive calls, so [first, middle)
    // holds the left subtree's boxes and [middle, end) the right's.
    const size_t first = totals->boxes.size();
    ReadSector(bytes, parts[1], depth + 1, totals);
    const size_t middle = totals->boxes.size();
    ReadSector(bytes, parts[2], depth + 1, totals);
    // The stored axis 0 or 4 becomes index 0 for x or 1 for y; no plane splits along z.
    const int k = axis / 4;
    // Starting from the infinities lets the first box replace them. A subtree that yielded no box
    // leaves one in place, and the comparison below then fails for any finite stored value.
    float largestLeft = -INFINITY, smallestRight = INFINITY;
    for (size_t i = first; i < middle; ++i)
        largestLeft = std::max(largestLeft, totals->boxes[i].max[k]);
    for (size_t i = middle; i < totals->boxes.size(); ++i)
        smallestRight = std::min(smallestRight, totals->boxes[i].min[k]);
    EXPECT_EQ(leftValue, largestLeft);
    EXPECT_EQ(rightValue, smallestRight);
    // The two sides may overlap around the plane. With a plane at 8000, a left box reaching 8100
    // and a right one starting at 7900 are both valid, but a gap on either side is not.
    EXPECT_LE(rightValue, value);
    EXPECT_GE(leftValue, value);
}

class ResgenWorldFile : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can index parts[0] to
    // parts[3] without checking the count again.
    void SetUp() override {
        bytes = GeneratedFile(kWorldFile);
        ASSERT_GE(bytes.size(), 12u);
        world = ChunkAt(bytes, 0);
        ASSERT_EQ(world.type, 11u);
        ASSERT_EQ(world.End(), bytes.size());
        parts = Children(bytes, world);
        ASSERT_EQ(parts.size(), 4u);
    }
    std::string bytes;
    Chunk world{};
    std::vector<Chunk> parts;
};

}  // namespace

TEST_F(ResgenWorldFile, HeaderStructHoldsOriginFlagsAndTotals) {
    ASSERT_EQ(parts[0].type, 1u);
    ASSERT_EQ(parts[0].size, 52u);
    const size_t at = parts[0].body;
    EXPECT_EQ(LoadI32(bytes, at), 0);  // the root is a plane
    // Stored positions are relative to this origin: world x -6000 is stored as -6000 + 8192 =
    // 2192, and 6000 as 14192.
    EXPECT_EQ(LoadF32(bytes, at + 4), -8192.0f);
    EXPECT_EQ(LoadF32(bytes, at + 8), -8192.0f);
    EXPECT_EQ(LoadF32(bytes, at + 12), -1024.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(LoadF32(bytes, at + 16 + 4 * i), 1.0f);
    EXPECT_EQ(LoadI32(bytes, at + 44), 0);
    EXPECT_EQ(LoadU32(bytes, at + 48), 0x4000000Cu);
    EXPECT_EQ(parts[3].type, 3u);
    EXPECT_EQ(parts[3].size, 0u);

    Totals totals;
    ASSERT_EQ(parts[2].type, 10u);
    // The walk has to come before the comparisons, as it fills the totals that the header's counts
    // are held against.
    ReadSector(bytes, parts[2], 0, &totals);
    EXPECT_EQ(LoadI32(bytes, at + 28), totals.triangles);
    EXPECT_EQ(LoadI32(bytes, at + 32), totals.vertices);
    EXPECT_EQ(LoadI32(bytes, at + 36), totals.planes);
    EXPECT_EQ(LoadI32(bytes, at + 40), totals.leaves);
    // Every plane has exactly two children, so a tree with 19 planes has 20 leaves.
    EXPECT_EQ(totals.planes + 1, totals.leaves);
    // The sizes the village was designed to: about 15-40 leaves, depth at most 10,
    // about 3000 triangles.
    EXPECT_GE(totals.leaves, 15);
    EXPECT_LE(totals.leaves, 40);
    EXPECT_LE(totals.depth, 10);
    EXPECT_GT(totals.triangles, 2000);
    EXPECT_LT(totals.triangles, 4000);
    // The leaves together span the world: engine x and y from 2192 to 14192.
    float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (const LeafBox& box : totals.boxes) {
        for (int k = 0; k < 2; ++k) {
            lo[k] = std::min(lo[k], box.min[k]);
            hi[k] = std::max(hi[k], box.max[k]);
        }
    }
    EXPECT_EQ(lo[0], 2192.0f);
    EXPECT_EQ(lo[1], 2192.0f);
    EXPECT_EQ(hi[0], 14192.0f);
    EXPECT_EQ(hi[1], 14192.0f);
}

TEST_F(ResgenWorldFile, SevenTexturedOpaqueMaterialsInTheirFixedOrder) {
    const char* names[] = {"vil_grass", "vil_dirt",  "vil_cobble", "vil_plaster",
                           "vil_roof",  "vil_stone", "vil_wood"};
    ASSERT_EQ(parts[1].type, 8u);
    const std::vector<Chunk> list = Children(bytes, parts[1]);
    ASSERT_EQ(list.size(), 8u);
    ASSERT_EQ(list[0].type, 1u);
    // One count and seven 32-bit entries: 4 + 7 * 4 = 32 bytes. The material chunks follow this
    // struct, hence list[1 + m] below.
    ASSERT_EQ(list[0].size, 32u);
    EXPECT_EQ(LoadI32(bytes, list[0].body), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(LoadI32(bytes, list[0].body + 4 + 4 * i), -1);
    for (int m = 0; m < 7; ++m) {
        const Chunk& material = list[1 + m];
        ASSERT_EQ(material.type, 7u);
        // This local hides the fixture's parts inside the loop; here it means the material's
        // struct, texture and extension.
        const std::vector<Chunk> parts = Children(bytes, material);
        ASSERT_EQ(parts.size(), 3u);
        ASSERT_EQ(parts[0].size, 28u);
        const size_t at = parts[0].body;
        EXPECT_EQ(LoadU32(bytes, at), 0u);
        EXPECT_EQ(LoadU32(bytes, at + 4), 0xFFFFFFFFu);  // opaque white
        EXPECT_EQ(LoadI32(bytes, at + 12), 1);           // textured
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(LoadF32(bytes, at + 16 + 4 * i), 1.0f);
        ASSERT_EQ(parts[1].type, 6u);
        const std::vector<Chunk> texture = Children(bytes, parts[1]);
        ASSERT_EQ(texture.size(), 4u);
        ASSERT_EQ(texture[0].size, 4u);
        EXPECT_EQ(LoadU32(bytes, texture[0].body), 0x104u);  // mip nearest, wrap, auto mips
        EXPECT_EQ(StringChunk(bytes, texture[1]), names[m]);
        EXPECT_EQ(StringChunk(bytes, texture[2]), "");
        EXPECT_EQ(texture[3].type, 3u);
        EXPECT_EQ(texture[3].size, 0u);
        EXPECT_EQ(parts[2].type, 3u);
        EXPECT_EQ(parts[2].size, 0u);
    }
}

TEST(ResgenBsp, LeavesHoldTheTrianglesOfTheirCellsWithinTheLimits) {
    std::vector<WorldTriangle> soup;
    std::string error;
    ASSERT_TRUE(BuildWorldSoup(&soup, &error)) << error;
    BspTree tree;
    ASSERT_TRUE(BuildBsp(soup, &tree, &error)) << error;
    size_t triangles = 0;
    for (const BspLeaf* leaf : BspLeaves(tree)) {
        EXPECT_LE(leaf->vertices.size(), kMaxLeafVertices);
        EXPECT_LE(std::max(leaf->cell.x1 - leaf->cell.x0, leaf->cell.y1 - leaf->cell.y0), 3000);
        for (const SectorTriangle& t : leaf->triangles) {
            double centroid[2] = {0, 0};
            for (uint8_t v : {t.v0, t.v1, t.v2}) {
                // Subtracting 8192 turns the leaf's positions back into the world coordinates that
                // the cells use. Stored x values 2192, 2392 and 2192 give a centroid at about
                // -5933.3.
                for (int k = 0; k < 2; ++k)
                    centroid[k] += (leaf->vertices[v].position[k] - 8192.0) / 3;
            }
            // The margin absorbs rounding. Only the centroid has to be in the cell; the corners
            // may stick out of it.
            EXPECT_GE(centroid[0], leaf->cell.x0 - 1e-3);
            EXPECT_LE(centroid[0], leaf->cell.x1 + 1e-3);
            EXPECT_GE(centroid[1], leaf->cell.y0 - 1e-3);
            EXPECT_LE(centroid[1], leaf->cell.y1 + 1e-3);
        }
        triangles += leaf->triangles.size();
    }
    // Together with the centroid checks this shows that splitting neither drops, repeats nor cuts
    // a triangle.
    EXPECT_EQ(triangles, soup.size());
}

TEST(ResgenBsp, ACellThatNeverGetsSmallEnoughFails) {
    // 300 distinct triangles at one point: no split separates them.
    std::vector<WorldTriangle> soup;
    // All the triangles share the corners (10, 10), (11, 10) and (12, 11), so their centroids
    // coincide. The differing u value, i, keeps their 900 vertices distinct, so welding cannot
    // bring them under the leaf limit.
    for (int i = 0; i < 300; ++i) {
        WorldTriangle t{};
        for (int c = 0; c < 3; ++c)
            t.corners[c] = {{10.0 + c, 10.0 + (c == 2), 0}, double(i), 0, {255, 255, 255, 255}};
        soup.push_back(t);
    }
    BspTree tree;
    std::string error;
    EXPECT_FALSE(BuildBsp(soup, &tree, &error));
    EXPECT_NE(error.find("BSP"), std::string::npos) << error;
}
