// The floor checks on the generated floor and on broken ones, and the floor's agreement
// with the ground of the world file read by the engine.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/datafiles/error_code.h"
#include "app/navigation/floor.h"
#include "engine/world/world_stream.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"
#include "tests/support/world/world_fixture.h"
#include "tests/support/world/world_streams.h"
#include "tests/tools/resgen/check/check.h"
#include "tests/tools/resgen/check/check_fixture.h"
#include "tests/tools/resgen/check/check_world.h"
#include "tests/tools/resgen/resources_fixture.h"
#include "tools/resgen/floor.h"
#include "tools/resgen/layout.h"

using namespace resgen;

namespace {

// A folder holding only a floor file with the given text.
class FloorCopy {
  public:
    // The folders are made before the write because kFloorFile lies under Resources/Floors, the
    // same path below the root that CheckFloor is later given.
    explicit FloorCopy(const std::string& text) {
        std::filesystem::create_directories(folder_.Path("Resources/Floors"));
        WriteWholeFile(folder_.Path(kFloorFile), text);
    }
    std::string Root() const { return folder_.Root().string(); }

  private:
    TempFolder folder_;
};

// The face index of the cell half with these corners.
int FaceAt(const FloorMesh& mesh, double x, double y) {
    // The point given is the half's centroid, not a corner. The two halves of a cell have
    // different centroids: the cell from (-1600, -1200) to (-1300, -1050) has (-1400, -1150) and
    // (-1500, -1100). The thirds are summed in floating point, hence the tolerance of 1e-6.
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        double cx = 0, cy = 0;
        for (int v : mesh.faces[f]) {
            cx += mesh.vertices[v].x / 3;
            cy += mesh.vertices[v].y / 3;
        }
        if (std::fabs(cx - x) < 1e-6 && std::fabs(cy - y) < 1e-6)
            return static_cast<int>(f);
    }
    return -1;
}

// The faces whose centroid satisfies the predicate, removed.
FloorMesh WithoutFaces(FloorMesh mesh, const std::function<bool(double, double)>& remove) {
    // Only faces go. The vertices stay, so the indices in the kept faces still hold, but every
    // face after a removed one gets a lower number.
    std::vector<std::array<int, 3>> kept;
    for (const auto& f : mesh.faces) {
        double cx = 0, cy = 0;
        for (int v : f) {
            cx += mesh.vertices[v].x / 3;
            cy += mesh.vertices[v].y / 3;
        }
        if (!remove(cx, cy))
            kept.push_back(f);
    }
    mesh.faces = kept;
    return mesh;
}

// Compares exactly, so the point must be a vertex as BuildFloorMesh places it. The result is -1
// when there is none, which FloorText refuses as a face's vertex.
int VertexAt(const FloorMesh& mesh, double x, double y) {
    for (size_t v = 0; v < mesh.vertices.size(); ++v) {
        if (mesh.vertices[v].x == x && mesh.vertices[v].y == y)
            return static_cast<int>(v);
    }
    return -1;
}

// Replaces the first match only, so a pattern must be long enough to miss earlier records. Face 0
// is written "0 : A : 0 B : 1 C : 25", and only the line end in "0 : A : 0 B : 1\n" makes that
// pattern skip it and reach the segment. A pattern that is not found fails the test, and the text
// comes back unchanged.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The floor's text with the layout's landmarks, for floors broken on purpose.
std::string FloorTextOf(const FloorMesh& mesh) {
    // A broken mesh must still be one that FloorText agrees to write: its vertex indices stay in
    // range, and the fault is left for CheckFloor to find.
    std::string text, error;
    EXPECT_TRUE(FloorText(mesh, kLandmarks, kSegments, &text, &error)) << error;
    return text;
}

}  // namespace

TEST(ResgenFloorCheck, GeneratedFloorPasses) {
    CheckReport report;
    CheckFloor(GeneratedRoot(), &report);
    EXPECT_TRUE(report.Passed()) << AllFailures(report);
}

TEST(ResgenFloorCheck, BrokenFloorsFailNamingTheFile) {
    const FloorMesh mesh = BuildFloorMesh();
    const std::string text = FloorTextOf(mesh);
    struct Case {
        const char* name;
        // A function rather than a finished text, so that it runs inside the loop under
        // SCOPED_TRACE and a failure in Replaced or FloorTextOf is shown with its case's name.
        std::function<std::string()> floorText;
        // Each of these must be reported. Other failures are allowed, since one fault can break
        // several rules.
        std::vector<const char*> reported;
    };
    const Case cases[] = {
        {"a face wound clockwise",
         [&] {
             FloorMesh broken = mesh;
             // Swapping two corners keeps the triangle and turns its direction: face 0 goes from
             // 0, 1, 25 to 0, 25, 1.
             std::swap(broken.faces[0][1], broken.faces[0][2]);
             return FloorTextOf(broken);
         },
         {"face 0 is not counter-clockwise"}},
        {"a face missing",
         [&] {
             FloorMesh broken = mesh;
             // Any face away from the outline would do: its neighbours are left with an edge that
             // no other face shares.
             broken.faces.erase(broken.faces.begin() + 500);
             return FloorTextOf(broken);
         },
         {"979 faces, not 980", "has no neighbour inside the floor"}},
        {"faces over the well",
         [&] {
             FloorMesh broken = mesh;
             // The corners of the well's hole, counter-clockwise from the lower left. The two
             // faces added below split it along the diagonal a to c and keep the right winding, so
             // the winding is not what fails.
             const int a = VertexAt(mesh, 300, 300), b = VertexAt(mesh, 400, 300),
                       c = VertexAt(mesh, 400, 400), d = VertexAt(mesh, 300, 400);
             broken.faces.push_back({a, b, c});
             broken.faces.push_back({a, c, d});
             return FloorTextOf(broken);
         },
         {"lies over the solid at (300, 300)", "links across the outline"}},
        {"the floor cut in two south of the plaza",
         [&] {
             // Takes out a band across the whole width, so that no walk on the floor joins the
             // landmarks on its two sides.
             return FloorTextOf(
                 WithoutFaces(mesh, [](double, double y) { return y > -300 && y < -100; }));
         },
         {"the path ("}},
        {"the start's cell missing",
         [&] {
             // The box is tested against centroids, so it removes the faces around (0, 0) on every
             // side of the start.
             return FloorTextOf(WithoutFaces(mesh, [](double x, double y) {
                 return x > -100 && x < 200 && y > -100 && y < 100;
             }));
         },
         {"the start (0, 0) lies on no face"}},
        {"a landmark next to the well",
         [&] { return Replaced(text, "3 : x : \"450\" y : \"0\"", "3 : x : \"420\" y : \"330\""); },
         {"landmark 3 (plaza_e) is 20"}},
        {"a landmark off its place",
         [&] { return Replaced(text, "3 : x : \"450\" y : \"0\"", "3 : x : \"450\" y : \"10\""); },
         {"landmark 3 (plaza_e) at (450, 10), not at (450, 0)"}},
        {"a segment through H6",
         [&] { return Replaced(text, "0 : A : 0 B : 1\n", "0 : A : 0 B : 26\n"); },
         {"segment 0-26 is not walkable"}},
        {"a landmark cut off",
         [&] {
             // Landmark 33 hangs on two segments, 32-33 and 33-2. Both are turned into segments
             // from a landmark to itself instead of being deleted, so the count line still agrees
             // with the records and the floor loads.
             std::string broken = Replaced(text, "A : 32 B : 33\n", "A : 32 B : 32\n");
             return Replaced(broken, "A : 33 B : 2\n", "A : 2 B : 2\n");
         },
         {"landmark 33 is not connected"}},
        {"a record that does not read",
         [&] { return Replaced(text, "\"Num faces\" : 980", "\"Num faces\" : -"); },
         {"does not load"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FloorCopy copy(c.floorText());
        CheckReport report;
        CheckFloor(copy.Root(), &report);
        for (const char* words : c.reported)
            EXPECT_TRUE(Reports(report, kFloorFile, words)) << words << "\n" << AllFailures(report);
    }
}

TEST(ResgenFloorCheck, AMissingFloorIsNamed) {
    TempFolder empty;
    CheckReport report;
    CheckFloor(empty.Root().string(), &report);
    EXPECT_TRUE(Reports(report, kFloorFile, "does not load")) << AllFailures(report);
    // A floor that does not load ends the check there, with no further failures from an empty
    // mesh.
    EXPECT_EQ(report.Failures().size(), 1u) << AllFailures(report);
}

// The floor agrees with the ground that the world draws: the world file read by the
// engine's world stream, its upward triangles at z = 0 taken back to application
// coordinates.
TEST(ResgenFloorCheck, EveryFloorFaceIsAGroundTriangleOfTheWorld) {
    const std::string file = GeneratedFile(kWorldFile);
    ASSERT_TRUE(WorldEngineStart());
    World* world = ReadWorldChunk(std::vector<uint8_t>(file.begin(), file.end()));
    ASSERT_NE(world, nullptr);
    const std::vector<GroundTriangle> ground = WorldGroundTriangles(world);
    // The triangles were collected before this, as the world has to be read while it and the
    // engine are still up. The rest of the test needs only the list.
    WorldDestroy(world);
    EngineShutDown();
    // Each of the 980 faces needs a triangle of its own, and the ground also has triangles that no
    // floor face lies on.
    ASSERT_GT(ground.size(), 980u);

    CheckReport report;
    CheckFloorOnGround(GeneratedRoot(), ground, &report);
    EXPECT_TRUE(report.Passed()) << AllFailures(report);

    // Without the ground triangle under face 0, that face alone is reported.
    const FloorMesh mesh = BuildFloorMesh();
    // Ties face 0 to the centroid (-1400, -1150), which the loop below uses to pick the ground
    // triangle to drop.
    ASSERT_EQ(FaceAt(mesh, (-1600 + -1300 + -1300) / 3.0, (-1200 + -1200 + -1050) / 3.0), 0);
    std::vector<GroundTriangle> missing;
    for (const GroundTriangle& t : ground) {
        const double cx = (t[0].x + t[1].x + t[2].x) / 3, cy = (t[0].y + t[1].y + t[2].y) / 3;
        // A triangle is kept when either coordinate differs, so only the one at that centroid is
        // dropped.
        if (std::fabs(cx - (-1400)) > 1e-3 || std::fabs(cy - (-1150)) > 1e-3)
            missing.push_back(t);
    }
    // Exactly one triangle must have gone, or the single failure expected below would prove
    // nothing.
    ASSERT_EQ(missing.size(), ground.size() - 1);
    CheckReport missingReport;
    CheckFloorOnGround(GeneratedRoot(), missing, &missingReport);
    ASSERT_EQ(missingReport.Failures().size(), 1u) << AllFailures(missingReport);
    EXPECT_TRUE(
        Reports(missingReport, kFloorFile, "face 0 at (-1600, -1200) is no ground triangle"));

    // Ground moved by more than the tolerance: no face agrees.
    std::vector<GroundTriangle> shifted = ground;
    for (GroundTriangle& t : shifted) {
        for (Vec& v : t)
            v.x += 0.02;
    }
    CheckReport shiftedReport;
    CheckFloorOnGround(GeneratedRoot(), shifted, &shiftedReport);
    // The shift is far smaller than a grid cell, so no moved triangle can land on another face's
    // place, and every face is reported separately.
    EXPECT_EQ(shiftedReport.Failures().size(), 980u);
}
