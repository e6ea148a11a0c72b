// The floor mesh: neighbour links (the two-face case, a grid with holes, repeated
// vertices), the point and segment queries, landmarks and the argument checks.
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/datafiles/error_code.h"
#include "app/navigation/floor.h"

namespace {

struct Triangle {
    int a, b, c;
};

// Checks every link against the edges' own use: an edge used by two faces links them
// both ways with the right edge indices; an edge used by one face is a border (−1).
void ExpectLinksMatchSharedEdges(const Floor& floor) {
    std::map<std::pair<int, int>, std::vector<std::pair<int, int>>> users;  // edge → (face, k)
    const auto& faces = floor.Faces();
    for (int f = 0; f < floor.GetFaceCount(); ++f) {
        for (int k = 0; k < 3; ++k) {
            const int s = faces[f].vertex[k];
            const int e = faces[f].vertex[(k + 1) % 3];
            users[{std::min(s, e), std::max(s, e)}].push_back({f, k});
        }
    }
    for (const auto& [edge, list] : users) {
        ASSERT_LE(list.size(), 2u) << "the test meshes are manifold";
        if (list.size() == 1) {
            EXPECT_EQ(faces[list[0].first].neighbourFace[list[0].second], -1);
            EXPECT_EQ(faces[list[0].first].neighbourEdge[list[0].second], -1);
            continue;
        }
        for (int side = 0; side < 2; ++side) {
            const auto [f, k] = list[side];
            const auto [g, j] = list[1 - side];
            EXPECT_EQ(faces[f].neighbourFace[k], g) << "face " << f << " edge " << k;
            EXPECT_EQ(faces[f].neighbourEdge[k], j) << "face " << f << " edge " << k;
        }
    }
}

// A floor of n × n unit cells at z = 0, two triangles a cell with the diagonal and the
// winding alternating, without the cells listed as holes.
Floor GridFloor(int n, const std::vector<std::pair<int, int>>& holes) {
    Floor floor;
    for (int y = 0; y <= n; ++y) {
        for (int x = 0; x <= n; ++x) {
            floor.AddVertex(static_cast<float>(x), static_cast<float>(y), 0.0f);
        }
    }
    const auto id = [n](int x, int y) { return y * (n + 1) + x; };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            if (std::find(holes.begin(), holes.end(), std::make_pair(x, y)) != holes.end()) {
                continue;
            }
            const int p00 = id(x, y), p10 = id(x + 1, y), p01 = id(x, y + 1),
                      p11 = id(x + 1, y + 1);
            const bool flip = (x + y) % 2 == 1;
            std::vector<Triangle> cell =
                flip ? std::vector<Triangle>{{p00, p10, p01}, {p10, p11, p01}}
                     : std::vector<Triangle>{{p00, p10, p11}, {p00, p11, p01}};
            if (x % 3 == 2) {  // some cells wound clockwise
                for (Triangle& t : cell) {
                    std::swap(t.b, t.c);
                }
            }
            for (const Triangle& t : cell) {
                EXPECT_EQ(floor.AddFace(t.a, t.b, t.c), kStatusOk);
            }
        }
    }
    return floor;
}

}  // namespace

TEST(FloorLinkTest, TwoFacesSharingAnEdgePointAtEachOther) {
    Floor floor;
    floor.AddVertex(0, 0, 0);
    floor.AddVertex(1, 0, 0);
    floor.AddVertex(0, 1, 0);
    floor.AddVertex(1, 1, 0);
    ASSERT_EQ(floor.AddFace(0, 1, 2), kStatusOk);
    ASSERT_EQ(floor.AddFace(2, 1, 3), kStatusOk);
    const auto& f = floor.Faces();
    // Face 0's edge 1 (1 → 2) and face 1's edge 0 (2 → 1).
    EXPECT_EQ(f[0].neighbourFace[1], 1);
    EXPECT_EQ(f[0].neighbourEdge[1], 0);
    EXPECT_EQ(f[1].neighbourFace[0], 0);
    EXPECT_EQ(f[1].neighbourEdge[0], 1);
    for (int k : {0, 2}) {
        EXPECT_EQ(f[0].neighbourFace[k], -1);
        EXPECT_EQ(f[0].neighbourEdge[k], -1);
    }
    for (int k : {1, 2}) {
        EXPECT_EQ(f[1].neighbourFace[k], -1);
        EXPECT_EQ(f[1].neighbourEdge[k], -1);
    }
    EXPECT_EQ(floor.FindEdge(1, 3, 1), 1);
    EXPECT_EQ(floor.FindEdge(1, 0, 1), -1);
    EXPECT_EQ(floor.FindEdge(2, 2, 1), -1);  // no face 2
    EXPECT_EQ(floor.Vertices()[1].faces, (std::vector<int>{0, 1}));
    // The planes: normal (B − A) × (C − A) = (0, 0, 1), d = 0, for both (both run
    // counter-clockwise seen from above).
    EXPECT_EQ(f[0].plane.c, 1.0f);
    EXPECT_EQ(f[1].plane.c, 1.0f);
    EXPECT_EQ(f[0].plane.d, 0.0f);
}

TEST(FloorLinkTest, GridFloorWithHolesHasSymmetricLinksAndOpenBorders) {
    const Floor floor = GridFloor(7, {{1, 1}, {2, 1}, {5, 4}, {0, 6}, {6, 6}, {3, 3}});
    ASSERT_EQ(floor.GetFaceCount(), 2 * (49 - 6));
    ExpectLinksMatchSharedEdges(floor);
    // The border: the 28 outer unit edges, the 6 around the two-cell hole and 4 around
    // each one-cell hole inside; the corner holes take 2 outer edges and give 2 back.
    int borders = 0;
    for (const FloorFace& f : floor.Faces()) {
        borders += std::count(f.neighbourFace, f.neighbourFace + 3, -1);
    }
    EXPECT_EQ(borders, 28 + 6 + 4 + 4);
}

TEST(FloorLinkTest, AThirdFaceOnAnEdgeLinksToTheFirst) {
    // Faces 0, 1 and 2 all use the edge between vertices 0 and 1. Face 1 links to face 0;
    // face 2 finds face 0 first too and takes over face 0's side of the edge, while face 1
    // keeps pointing at face 0.
    Floor floor;
    floor.AddVertex(0, 0, 0);
    floor.AddVertex(1, 0, 0);
    floor.AddVertex(0, 1, 0);
    floor.AddVertex(0, -1, 0);
    floor.AddVertex(1, 1, 0);
    ASSERT_EQ(floor.AddFace(0, 1, 2), kStatusOk);
    ASSERT_EQ(floor.AddFace(1, 0, 3), kStatusOk);
    ASSERT_EQ(floor.AddFace(0, 1, 4), kStatusOk);
    const auto& f = floor.Faces();
    EXPECT_EQ(f[0].neighbourFace[0], 2);
    EXPECT_EQ(f[0].neighbourEdge[0], 0);
    EXPECT_EQ(f[1].neighbourFace[0], 0);
    EXPECT_EQ(f[1].neighbourEdge[0], 0);
    EXPECT_EQ(f[2].neighbourFace[0], 0);
    EXPECT_EQ(f[2].neighbourEdge[0], 0);
}

TEST(FloorLinkTest, FanAroundOneVertexLinksEveryBlade) {
    // 3000 faces share the centre, added in a shuffled order: each links to the faces on
    // both sides of it, and the two outermost keep a border edge.
    constexpr int kBlades = 3000;
    Floor floor;
    floor.AddVertex(0, 0, 0);
    for (int i = 0; i <= kBlades; ++i) {
        const float angle = 3.0f * float(i) / kBlades;
        floor.AddVertex(std::cos(angle), std::sin(angle), 0);
    }
    std::vector<int> order(kBlades);
    for (int i = 0; i < kBlades; ++i) {
        order[i] = (i * 1237) % kBlades;  // 1237 is prime to 3000: every blade once
    }
    for (int blade : order) {
        ASSERT_EQ(floor.AddFace(0, blade + 1, blade + 2), kStatusOk);
    }
    ExpectLinksMatchSharedEdges(floor);
}

TEST(FloorLinkTest, RepeatedVertexLeavesTheOtherFacesIntact) {
    // 16 vertices; 4 = (0, 1) and 7 = (3, 1) are each used by faces but share none. The
    // edge 4 → 4 of (4, 4, 7) finds a face of vertex 4 that has no such edge.
    Floor floor = GridFloor(3, {});
    const std::vector<FloorFace> before = floor.Faces();
    for (const Triangle& t : {Triangle{4, 4, 7}, Triangle{4, 7, 4}, Triangle{7, 7, 7}}) {
        const int n = floor.GetFaceCount();
        ASSERT_EQ(floor.AddFace(t.a, t.b, t.c), kStatusOk);
        ASSERT_EQ(floor.GetFaceCount(), n + 1);
        const FloorFace& added = floor.Faces()[n];
        for (int k = 0; k < 3; ++k) {
            EXPECT_NE(added.neighbourFace[k], n) << "a face is never its own neighbour";
        }
    }
    for (size_t f = 0; f < before.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(floor.Faces()[f].vertex[k], before[f].vertex[k]) << f;
            EXPECT_EQ(floor.Faces()[f].neighbourFace[k], before[f].neighbourFace[k]) << f;
            EXPECT_EQ(floor.Faces()[f].neighbourEdge[k], before[f].neighbourEdge[k]) << f;
        }
    }
}

TEST(FloorLinkTest, BadIndicesChangeNothing) {
    Floor floor;
    floor.AddVertex(0, 0, 0);
    floor.AddVertex(1, 0, 0);
    floor.AddVertex(0, 1, 0);
    for (const Triangle& t : {Triangle{0, 1, 3}, Triangle{-1, 1, 2}, Triangle{0, 2000000000, 1}}) {
        EXPECT_EQ(floor.AddFace(t.a, t.b, t.c), kStatusEFail);
    }
    EXPECT_EQ(floor.GetFaceCount(), 0);
    for (const FloorVertex& v : floor.Vertices()) {
        EXPECT_TRUE(v.faces.empty());
    }

    floor.AddLandmark(Vector2(0.1f, 0.1f));
    EXPECT_EQ(floor.AddSegment(0, 1), kStatusEFail);
    EXPECT_EQ(floor.AddSegment(-1, 0), kStatusEFail);
    EXPECT_TRUE(floor.Landmarks().Nodes()[0].links.empty());

    float x = 7, y = 7, z = 7;
    int a = 7, b = 7, c = 7;
    EXPECT_EQ(floor.GetVertex(3, x, y, z), kStatusEFail);
    EXPECT_EQ(floor.GetVertex(-1, x, y, z), kStatusEFail);
    EXPECT_EQ(floor.GetFace(0, a, b, c), kStatusEFail);
    EXPECT_EQ(floor.GetLandmark(1, x, y, a), kStatusEFail);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 7);
    EXPECT_EQ(z, 7);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(c, 7);
    EXPECT_EQ(floor.GetVertex(2, x, y, z), kStatusOk);
    EXPECT_EQ(y, 1.0f);
}

TEST(FloorLandmarkTest, LandmarksFindTheirFaceAndSegmentsTheirLength) {
    Floor floor;
    floor.AddVertex(0, 0, 0);
    floor.AddVertex(10, 0, 0);
    floor.AddVertex(0, 10, 0);
    floor.AddFace(0, 1, 2);
    EXPECT_EQ(floor.AddLandmark(Vector2(1, 1)), kStatusOk);
    EXPECT_EQ(floor.AddLandmark(Vector2(4, 5)), kStatusOk);
    EXPECT_EQ(floor.AddLandmark(Vector2(20, 20)), kStatusOk);  // on no face
    float x = 0, y = 0;
    int face = 5;
    ASSERT_EQ(floor.GetLandmark(1, x, y, face), kStatusOk);
    EXPECT_EQ(x, 4.0f);
    EXPECT_EQ(y, 5.0f);
    EXPECT_EQ(face, 0);
    ASSERT_EQ(floor.GetLandmark(2, x, y, face), kStatusOk);
    EXPECT_EQ(face, -1);

    ASSERT_EQ(floor.AddSegment(0, 1), kStatusOk);
    ASSERT_EQ(floor.AddSegment(2, 2), kStatusOk);
    const auto& nodes = floor.Landmarks().Nodes();
    ASSERT_EQ(nodes[0].links.size(), 1u);
    EXPECT_EQ(nodes[0].links[0].node, 1);
    EXPECT_EQ(nodes[0].links[0].length, 5.0f);  // (3, 4)
    ASSERT_EQ(nodes[1].links.size(), 1u);
    EXPECT_EQ(nodes[1].links[0].node, 0);
    EXPECT_EQ(nodes[1].links[0].length, 5.0f);
    ASSERT_EQ(nodes[2].links.size(), 2u);
    EXPECT_EQ(nodes[2].links[0].node, 2);
    EXPECT_EQ(nodes[2].links[1].length, 0.0f);

    // Stored for the owner only.
    floor.SetOrigin(Vector3(1, 2, 3));
    EXPECT_EQ(floor.GetOrigin().z, 3.0f);
    EXPECT_EQ(floor.GetObjectList(), nullptr);
    floor.SetMarkersVisible(true);
}

TEST(FloorQueryTest, PointOnASharedEdgeBelongsToTheLowerFaceInEitherWinding) {
    // Faces 0-2 and 4-6 lie far away; faces 3 and 7 share the edge P → Q.
    const float px = 0.3125f, py = 0.8125f;
    const float dx = 3.0f / 4096, dy = 7.0f / 4096;  // the edge runs along (3, 7)
    const Vector2 onEdge(px + 17 * dx, py + 17 * dy);
    const Vector2 insideSeven(px + 40 * dx + 0.01f, py + 40 * dy - 0.01f);
    for (int windings = 0; windings < 4; ++windings) {
        Floor floor;
        for (int i = 0; i < 3; ++i) {
            floor.AddVertex(100.0f + i, 100.0f + (i == 2), 0);
        }
        floor.AddVertex(px, py, 0);                      // 3: P
        floor.AddVertex(px + 64 * dx, py + 64 * dy, 0);  // 4: Q
        floor.AddVertex(px - 1.0f, py + 1.0f, 0);        // 5: left of P → Q
        floor.AddVertex(px + 1.0f, py - 1.0f, 2.0f);     // 6: right of it, and higher
        const bool threeClockwise = windings & 1;
        const bool sevenClockwise = windings & 2;
        for (int f = 0; f < 8; ++f) {
            if (f == 3) {
                threeClockwise ? floor.AddFace(3, 5, 4) : floor.AddFace(3, 4, 5);
            } else if (f == 7) {
                sevenClockwise ? floor.AddFace(3, 4, 6) : floor.AddFace(4, 3, 6);
            } else {
                floor.AddFace(0, 1, 2);
            }
        }
        FloorPoint out;
        ASSERT_TRUE(floor.FindFaceUnder(onEdge, out)) << windings;
        EXPECT_EQ(out.face, 3) << windings;
        EXPECT_EQ(out.x, onEdge.x);
        ASSERT_TRUE(floor.FindFaceUnder(insideSeven, out)) << windings;
        EXPECT_EQ(out.face, 7) << windings;
        // A corner on the border belongs to the face it touches.
        ASSERT_TRUE(floor.FindFaceUnder(Vector2(px + 1.0f, py - 1.0f), out));
        EXPECT_EQ(out.face, 7);
        EXPECT_FALSE(floor.FindFaceUnder(Vector2(px + 1.0f, py + 1.0f), out));
        EXPECT_EQ(out.face, -1);
    }
}

TEST(FloorQueryTest, ProjectOnFaceGivesThePlaneHeight) {
    Floor floor;
    // z = 2x + 3y + 1 through (0, 0), (1, 0), (0, 1).
    floor.AddVertex(0, 0, 1);
    floor.AddVertex(1, 0, 3);
    floor.AddVertex(0, 1, 4);
    floor.AddFace(0, 1, 2);
    floor.AddFace(0, 2, 1);  // the same plane wound the other way
    for (int face : {0, 1}) {
        Vector3 out(9, 9, 9);
        ASSERT_EQ(floor.ProjectOnFace({0.25f, 0.5f, face}, out), kStatusOk);
        EXPECT_EQ(out.x, 0.25f);
        EXPECT_EQ(out.y, 0.5f);
        EXPECT_EQ(out.z, 3.0f);
    }
    Vector3 untouched(9, 9, 9);
    EXPECT_EQ(floor.ProjectOnFace({0.25f, 0.5f, -1}, untouched), kStatusEFail);
    EXPECT_EQ(floor.ProjectOnFace({0.25f, 0.5f, 2}, untouched), kStatusEFail);
    EXPECT_EQ(untouched.z, 9.0f);
}

TEST(FloorQueryTest, VerticalFaceHoldsEveryPointAndHasNoHeight) {
    Floor floor;
    floor.AddVertex(0, 0, 0);
    floor.AddVertex(0, 1, 0);
    floor.AddVertex(0, 0, 1);
    floor.AddFace(0, 1, 2);  // in the plane x = 0
    EXPECT_EQ(floor.Faces()[0].plane.c, 0.0f);
    FloorPoint out;
    ASSERT_TRUE(floor.FindFaceUnder(Vector2(50, -20), out));
    EXPECT_EQ(out.face, 0);
    Vector3 untouched(9, 9, 9);
    EXPECT_EQ(floor.ProjectOnFace(out, untouched), kStatusEFail);
    EXPECT_EQ(untouched.x, 9.0f);
}

TEST(FloorQueryTest, SegmentKeepsTheNearestHitAndTheLowerFaceOnATie) {
    Floor floor;
    const float heights[] = {0.0f, 5.0f, 5.0f, -2.0f};  // faces 1 and 2 coincide
    for (float z : heights) {
        const int first = floor.GetVertexCount();
        floor.AddVertex(-10, -10, z);
        floor.AddVertex(10, -10, z);
        floor.AddVertex(0, 10, z);
        floor.AddFace(first, first + 1, first + 2);
    }
    FloorPoint out{0, 0, -9};
    // Downwards from z = 10: the planes at 5 (t = 0.25, faces 1 and 2), 0 and −2.
    ASSERT_TRUE(floor.IntersectSegment({{1, 2, 10}, {1, 2, -10}}, out));
    EXPECT_EQ(out.face, 1);
    EXPECT_EQ(out.x, 1.0f);
    EXPECT_EQ(out.y, 2.0f);
    // Upwards from z = −1: face 0 at t = 0.2 before the faces at 5.
    ASSERT_TRUE(floor.IntersectSegment({{3, 1, -1}, {3, 1, 4}}, out));
    EXPECT_EQ(out.face, 0);
    // Slanted, meeting the planes at z = 0 outside the triangle: the faces at 5 only.
    ASSERT_TRUE(floor.IntersectSegment({{0, 0, 6}, {0, -40, 0}}, out));
    EXPECT_EQ(out.face, 1);
    float t = 0;
    Vector3 hit;
    ASSERT_TRUE(floor.IntersectFace(1, {{0, 0, 6}, {0, -40, 0}}, t, hit));
    EXPECT_FLOAT_EQ(t, 1.0f / 6.0f);
    EXPECT_FLOAT_EQ(hit.y, -40.0f / 6.0f);
    EXPECT_FALSE(floor.IntersectFace(0, {{0, 0, 6}, {0, -40, 0}}, t, hit));

    // Misses: parallel above a face, lying in a face's plane, too short, beside the floor.
    const FloorPoint before = out;
    EXPECT_FALSE(floor.IntersectSegment({{-5, 0, 1}, {5, 0, 1}}, out));
    EXPECT_FALSE(floor.IntersectSegment({{-5, 0, 0}, {5, 0, 0}}, out));
    EXPECT_FALSE(floor.IntersectSegment({{0, 0, 10}, {0, 0, 6}}, out));
    EXPECT_FALSE(floor.IntersectSegment({{50, 50, 10}, {50, 50, -10}}, out));
    EXPECT_EQ(out.face, before.face);
    EXPECT_EQ(out.x, before.x);
    EXPECT_FALSE(floor.IntersectFace(4, {{1, 2, 10}, {1, 2, -10}}, t, hit));
}

TEST(FloorQueryTest, SegmentPlaneIntersection) {
    const Plane ground = MakePlane(Vector3(0, 0, 2), Vector3(0, 0, 3));  // z = 3
    EXPECT_EQ(ground.d, -6.0f);
    float t = -1;
    Vector3 hit;
    ASSERT_TRUE(IntersectSegmentPlane({{1, 1, 5}, {1, 1, 1}}, ground, t, hit));
    EXPECT_EQ(t, 0.5f);
    EXPECT_EQ(hit.z, 3.0f);
    ASSERT_TRUE(IntersectSegmentPlane({{1, 1, 3}, {1, 1, 1}}, ground, t, hit));  // at the end
    EXPECT_EQ(t, 0.0f);
    t = -1;
    EXPECT_FALSE(IntersectSegmentPlane({{0, 0, 3}, {1, 0, 3}}, ground, t, hit));  // in it
    EXPECT_FALSE(IntersectSegmentPlane({{0, 0, 4}, {1, 0, 4}}, ground, t, hit));  // parallel
    EXPECT_FALSE(IntersectSegmentPlane({{0, 0, 1}, {0, 0, 2}}, ground, t, hit));  // short
    EXPECT_FALSE(IntersectSegmentPlane({{0, 0, 5}, {0, 0, 1}}, Plane{0, 0, 0, 1}, t, hit));
    EXPECT_EQ(t, -1.0f);
}
