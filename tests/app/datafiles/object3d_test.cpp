// The 3D object model: appenders and flags, render vertices (the cube, shared and
// unused vertices, faces without coordinates, corners out of range) and ClearMesh.
#include <vector>

#include <gtest/gtest.h>

#include "app/datafiles/object3d.h"

namespace {

// The unit cube: corner index x + 2y + 4z. Six sides in this order, each a quad split
// into (p0, p1, p2) and (p0, p2, p3), every corner of side s using texture coordinate s.
constexpr int kCubeSides[6][4] = {
    {0, 1, 3, 2},  // z = 0
    {4, 5, 7, 6},  // z = 1
    {0, 1, 5, 4},  // y = 0
    {2, 3, 7, 6},  // y = 1
    {0, 2, 6, 4},  // x = 0
    {1, 3, 7, 5},  // x = 1
};

// Appends eight vertices, then for each side one texture coordinate and two faces. A face and its
// texture indices are added one after the other, so entry f in one list belongs to entry f in the
// other. The result has 12 faces and 36 corners, but just 24 distinct pairs of vertex and
// coordinate.
void BuildCube(Object3D& cube, bool withNormals) {
    for (int i = 0; i < 8; ++i) {
        // Bits 0, 1 and 2 of i become x, y and z: vertex 5 lies at (1, 0, 1). kCubeSides relies on
        // this numbering.
        const Object3DVector corner{float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)};
        cube.AddVertex(&corner);
        if (withNormals) {
            // Points from the cube's centre to the corner and is not of unit length. The parts are
            // 0.5 or -0.5, which a float holds exactly, so the tests can compare them with ==.
            const Object3DVector normal{corner.x - 0.5f, corner.y - 0.5f, corner.z - 0.5f};
            cube.AddNormal(&normal);
        }
    }
    for (int s = 0; s < 6; ++s) {
        cube.AddTexCoord({s / 6.0f, 1.0f});
        const int* p = kCubeSides[s];
        // Both triangles start at p[0] and share the diagonal to p[2]: side 0 gives {0, 1, 3} and
        // {0, 3, 2}.
        const Object3DTriangle first{p[0], p[1], p[2]}, second{p[0], p[2], p[3]};
        const Object3DTriangle tex{s, s, s};
        cube.AddFace(&first);
        cube.AddFaceTexIndices(&tex);
        cube.AddFace(&second);
        cube.AddFaceTexIndices(&tex);
    }
}

// Copies the face out through GetFace's pointer, so i must name an existing face.
Object3DTriangle Face(Object3D& o, int i) {
    return *o.GetFace(i);
}

// Compares corner by corner, so {0, 1, 3} and {1, 3, 0} differ although they are the same
// triangle. The tests call it inside EXPECT_TRUE: gtest's own templates, as EXPECT_EQ would use,
// would not find an operator in this unnamed namespace by argument-dependent lookup.
bool operator==(const Object3DTriangle& a, const Object3DTriangle& b) {
    return a.a == b.a && a.b == b.b && a.c == b.c;
}
bool operator==(const Object3DVector& a, const Object3DVector& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

}  // namespace

// Calls ten appenders once each and expects exactly ten bits. Because the whole flag word is
// compared, an appender that sets a bit too many fails the test just like one that sets none.
TEST(Object3DTest, AppendersSetTheirFlags) {
    Object3D o;
    EXPECT_EQ(o.GetFlags(), 0u);
    EXPECT_EQ(o.GetName(), "Object");
    EXPECT_EQ(o.GetHeader(), "ZAV 3D Object File");
    const Object3DVector v{1, 2, 3};
    const Object3DTriangle t{0, 0, 0};
    o.AddVertex(&v);
    o.AddNormal(&v);
    o.AddFace(&t);
    o.AddFaceNormal(&v);
    o.AddFaceTexIndices(&t);
    o.AddFaceTextureId(4);
    o.AddTexCoord({0.5f, 0.25f});
    o.AddTexture({3, "skin"});
    o.AddInfluenceGroup({{7, 1.0f}});
    BoneRecord bone;
    bone.name = "Root";
    bone.father = -1;
    o.AddBone(bone);
    EXPECT_EQ(o.GetFlags(), 0x1u | 0x2 | 0x100 | 0x200 | 0x10000 | 0x20000 | 0x40000 | 0x80000 |
                                0x10000000 | 0x20000000);
    EXPECT_EQ(*o.GetFaceTextureId(0), 4);
    EXPECT_EQ(o.GetTexture(0)->name, "skin");
    EXPECT_EQ(o.GetInfluenceGroup(0)[0].bone, 7);
    EXPECT_EQ(o.GetBone(0)->father, -1);
    EXPECT_EQ(o.GetTexCoord(0)->v, 0.25f);
}

// The first coordinate used with a vertex stays on that vertex; each further one needs a copy.
// Eight vertices with three coordinates each give 8 + 16 = 24.
TEST(Object3DTest, CubeCornersWithThreeCoordinatesEachBecome24RenderVertices) {
    Object3D cube;
    BuildCube(cube, true);
    ASSERT_EQ(cube.BuildRenderVertices(), 0u);
    EXPECT_FALSE(cube.HasInvalidFaces());
    ASSERT_EQ(cube.GetVertexCount(), 24);
    ASSERT_EQ(cube.GetNormalCount(), 24);
    // The coordinate index now belongs to the vertex, so the per-face indices and their flag must
    // be gone once ContentUnified is set.
    EXPECT_EQ(cube.GetFaceTexIndicesCount(), 0);
    EXPECT_EQ(cube.GetFlags() & (ContentUnified | ContentFaceTexIndices), ContentUnified);

    // Worked out by hand from the face order: each corner leads a chain of three, its
    // copies in the order they were needed.
    const int expectedChain[24] = {8,  9,  12, 13, 11, 10, 15, 14, 16, 20, 23, 19,
                                   17, 21, 22, 18, 16, 17, 18, 19, 20, 21, 22, 23};
    const int expectedTex[24] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
    // The first eight vertices stay in place, then come the corners of sides 2 to 5 in the order
    // of kCubeSides. Side 2 is {0, 1, 5, 4}, so vertices 8 to 11 copy 0, 1, 5 and 4.
    const int copiedFrom[24] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 5, 4,
                                2, 3, 7, 6, 0, 2, 6, 4, 1, 3, 7, 5};
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cube.GetNextDuplicate(i), expectedChain[i]);
        EXPECT_EQ(*cube.GetVertexTexCoordIndex(i), expectedTex[i]);
        const int source = copiedFrom[i];
        const Object3DVector corner{float(source & 1), float((source >> 1) & 1),
                                    float((source >> 2) & 1)};
        EXPECT_TRUE(*cube.GetVertex(i) == corner);
        const Object3DVector normal{corner.x - 0.5f, corner.y - 0.5f, corner.z - 0.5f};
        EXPECT_TRUE(*cube.GetNormal(i) == normal);
    }
    // Sides 0 and 1 meet each vertex for the first time and keep their indices. Side 2 is
    // renumbered to 8 to 11, and its second triangle {8, 10, 11} reuses copies 8 and 10 instead of
    // making new ones.
    const Object3DTriangle expectedFaces[12] = {
        {0, 1, 3},    {0, 3, 2},    {4, 5, 7},    {4, 7, 6},    {8, 9, 10},   {8, 10, 11},
        {12, 13, 14}, {12, 14, 15}, {16, 17, 18}, {16, 18, 19}, {20, 21, 22}, {20, 22, 23}};
    for (int f = 0; f < 12; ++f) {
        EXPECT_TRUE(Face(cube, f) == expectedFaces[f]) << "face " << f;
    }
    // Every chain of a first vertex holds three vertices.
    for (int v = 0; v < 8; ++v) {
        int length = 1;
        // A chain ends at the vertex that names itself: from 0 the walk visits 8 and 16 and stops
        // with length 3. A chain that ran in a circle would never end this loop.
        for (int w = v; cube.GetNextDuplicate(w) != w; w = cube.GetNextDuplicate(w)) {
            ++length;
        }
        EXPECT_EQ(length, 3) << v;
    }
}

TEST(Object3DTest, UnifyingWithoutNormalsAddsNoNormals) {
    Object3D cube;
    BuildCube(cube, false);
    cube.BuildRenderVertices();
    EXPECT_EQ(cube.GetVertexCount(), 24);
    EXPECT_EQ(cube.GetNormalCount(), 0);
    EXPECT_EQ(cube.GetFlags() & ContentNormals, 0u);
}

TEST(Object3DTest, SharedAndUnusedVertices) {
    Object3D o;
    for (int i = 0; i < 5; ++i) {
        const Object3DVector v{float(i), 0, 0};
        o.AddVertex(&v);
    }
    o.AddTexCoord({0, 0});
    o.AddTexCoord({1, 1});
    // Vertex 2 is shared by both faces with the same coordinate: not copied. Vertex 4 is
    // used by no face.
    const Object3DTriangle f0{0, 1, 2}, f1{2, 3, 0}, t0{0, 0, 1}, t1{1, 1, 0};
    o.AddFace(&f0);
    o.AddFaceTexIndices(&t0);
    o.AddFace(&f1);
    o.AddFaceTexIndices(&t1);
    o.BuildRenderVertices();
    EXPECT_FALSE(o.HasInvalidFaces());
    EXPECT_EQ(o.GetVertexCount(), 5);  // nothing copied
    EXPECT_TRUE(Face(o, 1) == (Object3DTriangle{2, 3, 0}));
    // A used vertex without copies names itself, while the unused vertex 4 gets -1 here and as its
    // coordinate index.
    const int chain[5] = {0, 1, 2, 3, -1};
    const int tex[5] = {0, 0, 1, 1, -1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(o.GetNextDuplicate(i), chain[i]) << i;
        EXPECT_EQ(*o.GetVertexTexCoordIndex(i), tex[i]) << i;
    }
    // A second call finds no face texture coordinate indices and keeps the faces.
    o.BuildRenderVertices();
    EXPECT_EQ(o.GetVertexCount(), 5);
    EXPECT_TRUE(o.GetFlags() & ContentUnified);
}

// Without face coordinates there is nothing to split by, and every vertex names itself. That
// includes vertex 3, which no face uses; with coordinates, an unused vertex would get -1 instead.
TEST(Object3DTest, FacesWithoutCoordinatesGiveTheIdentityChain) {
    Object3D o;
    for (int i = 0; i < 4; ++i) {
        const Object3DVector v{float(i), 1, 2};
        o.AddVertex(&v);
    }
    const Object3DTriangle f0{0, 1, 2}, f1{2, 1, 0};
    o.AddFace(&f0);
    o.AddFace(&f1);
    ASSERT_EQ(o.BuildRenderVertices(), 0u);
    EXPECT_FALSE(o.HasInvalidFaces());
    EXPECT_EQ(o.GetVertexCount(), 4);
    EXPECT_EQ(o.GetTexCoordCount(), 0);
    EXPECT_EQ(o.GetFlags() & ContentUnified, 0u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(o.GetNextDuplicate(i), i);
        EXPECT_EQ(*o.GetVertexTexCoordIndex(i), -1);
    }
}

TEST(Object3DTest, CornersOutOfRangeAreSkippedAndMarkTheObjectInvalid) {
    struct Case {
        const char* what;
        std::vector<Object3DTriangle> faces;
        std::vector<Object3DTriangle> tex;  // empty: faces without coordinates
        bool invalid;
        int vertexCount;
    };
    // Every case starts with vertices 0 to 2 and coordinates 0 and 1. In "face lacking indices"
    // the second face's three corners get copies of their own, 3 + 3 = 6. In "valid" vertex 2 is
    // used with coordinates 0 and 1, which adds one copy: 4.
    const Case cases[] = {
        {"vertex index too large", {{0, 1, 99}}, {{0, 1, 0}}, true, 3},
        {"negative vertex index", {{-1, 1, 2}}, {{0, 1, 0}}, true, 3},
        {"large index without coordinates", {{0, 1, 3}, {5, 0, 1}}, {}, true, 3},
        {"texture coordinate out of range", {{0, 1, 2}}, {{0, 2, 0}}, true, 3},
        {"face lacking indices", {{0, 1, 2}, {2, 1, 0}}, {{0, 0, 0}}, true, 6},
        {"valid", {{0, 1, 2}, {2, 1, 0}}, {{0, 0, 0}, {1, 0, 0}}, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Object3D o;
        for (int i = 0; i < 3; ++i) {
            const Object3DVector v{float(i), 0, 0};
            o.AddVertex(&v);
            o.AddNormal(&v);
        }
        o.AddTexCoord({0, 0});
        o.AddTexCoord({1, 0});
        for (size_t f = 0; f < c.faces.size(); ++f) {
            o.AddFace(&c.faces[f]);
            // Indices belong to faces by position, so a shorter tex list leaves the last faces
            // without any.
            if (f < c.tex.size()) {
                o.AddFaceTexIndices(&c.tex[f]);
            }
        }
        o.BuildRenderVertices();
        EXPECT_EQ(o.HasInvalidFaces(), c.invalid);
        EXPECT_EQ(o.GetVertexCount(), c.vertexCount);
        // Each vertex came with a normal, so copies must add to both lists equally.
        EXPECT_EQ(o.GetNormalCount(), c.vertexCount);
    }
    // The skipped corner keeps its index; the others are unified.
    Object3D o;
    const Object3DVector v{0, 0, 0};
    o.AddVertex(&v);
    o.AddVertex(&v);
    o.AddTexCoord({0, 0});
    const Object3DTriangle f{0, 7, 1}, t{0, 0, 0};
    o.AddFace(&f);
    o.AddFaceTexIndices(&t);
    o.BuildRenderVertices();
    EXPECT_TRUE(Face(o, 0) == (Object3DTriangle{0, 7, 1}));
    EXPECT_EQ(o.GetNextDuplicate(0), 0);
    EXPECT_EQ(o.GetNextDuplicate(1), 1);
}

// BuildRenderVertices has to run before ClearMesh, since the chain is worked out from the faces
// and vertices that ClearMesh drops.
TEST(Object3DTest, ClearMeshKeepsBonesSkinningAndTheDuplicateChain) {
    Object3D cube;
    BuildCube(cube, true);
    cube.AddTexture({0, "skin"});
    for (int i = 0; i < 8; ++i) {
        cube.AddInfluenceGroup({{i, 1.0f}});
    }
    BoneRecord bone;
    bone.name = "Root";
    bone.father = -1;
    cube.AddBone(bone);
    const Object3DVector n{0, 0, 1};
    cube.AddFaceNormal(&n);
    cube.AddFaceTextureId(0);
    cube.BuildRenderVertices();
    ASSERT_EQ(cube.ClearMesh(), 0u);
    // Compares the whole word, so ContentUnified must be cleared along with the mesh bits.
    EXPECT_EQ(cube.GetFlags(), ContentSkinning | ContentBones);
    EXPECT_EQ(cube.GetVertexCount(), 0);
    EXPECT_EQ(cube.GetNormalCount(), 0);
    EXPECT_EQ(cube.GetFaceCount(), 0);
    EXPECT_EQ(cube.GetFaceNormalCount(), 0);
    EXPECT_EQ(cube.GetFaceTextureIdCount(), 0);
    EXPECT_EQ(cube.GetTexCoordCount(), 0);
    EXPECT_EQ(cube.GetTextureCount(), 0);
    // There is still one group per original vertex, not one per copy; the 24 chain entries below
    // tell which render vertices share a group.
    EXPECT_EQ(cube.GetInfluenceGroupCount(), 8);
    EXPECT_EQ(cube.GetBoneCount(), 1);
    ASSERT_EQ(cube.GetDuplicateChainCount(), 24);
    EXPECT_EQ(cube.GetNextDuplicate(0), 8);
    EXPECT_EQ(cube.GetNextDuplicate(8), 16);
    EXPECT_EQ(cube.GetNextDuplicate(23), 23);
}
