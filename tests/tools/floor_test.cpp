// The village's navigation floor: the mesh built from the ground grid, the text the
// floor reader takes, the floor checks of --check on the generated file and on broken
// ones, and the floor's agreement with the ground of the world file read by the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/datafiles/error_code.h"
#include "app/navigation/floor.h"
#include "engine/world/world_stream.h"
#include "tests/app/datafiles/temp_files.h"
#include "tests/support/world/world_fixture.h"
#include "tests/support/world/world_streams.h"
#include "tests/tools/check_fixture.h"
#include "tests/tools/resources_fixture.h"
#include "tools/resgen/check.h"
#include "tools/resgen/check_world.h"
#include "tools/resgen/floor.h"
#include "tools/resgen/layout.h"

using namespace resgen;

namespace {

// Assumes x0 <= x1 and y0 <= y1; a rectangle with swapped corners would give a negative area and
// spoil the sums below.
double Area(const resgen::Rect& r) {
    return (r.x1 - r.x0) * (r.y1 - r.y0);
}

// Twice the signed area of a face, counter-clockwise positive.
double SignedArea2(const FloorMesh& mesh, const std::array<int, 3>& f) {
    // The cross product of the edges a-b and a-c. Face 0 has corners (-1600, -1200), (-1300,
    // -1200) and (-1300, -1050), so the edges are (300, 0) and (300, 150) and the result is 300 *
    // 150 - 0 * 300 = 45000, an area of 22500. Swapping two corners gives -45000, and three
    // corners on a line give 0.
    const FloorMesh::Point& a = mesh.vertices[f[0]];
    const FloorMesh::Point& b = mesh.vertices[f[1]];
    const FloorMesh::Point& c = mesh.vertices[f[2]];
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// What the floor must not cover: every house, the well's hole, the crates and T1's trunk.
std::vector<resgen::Rect> Solids() {
    // The callers subtract areas and add perimeters over this list, so a solid entered twice, or
    // one reaching outside kFloorRect, would make their expected values wrong.
    std::vector<resgen::Rect> solids;
    for (const HouseSpec& house : kHouses)
        solids.push_back(house.footprint);
    solids.push_back(kWell.hole);
    solids.push_back(kCrates[0].rect);
    solids.push_back(TrunkRect(kTrees[0]));  // T1
    return solids;
}

// std::getline drops the newline, and text that ends in one gives no empty last line, so the size
// is the number of written lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// A folder holding only a floor file with the given text.
class FloorCopy {
  public:
    // CheckFloor takes a resources root, so the text goes to the same relative path, kFloorFile,
    // below the temporary folder.
    explicit FloorCopy(const std::string& text) {
        std::filesystem::create_directories(folder_.Path("Resources/Floors"));
        WriteWholeFile(folder_.Path(kFloorFile), text);
    }
    std::string Root() const { return folder_.Root().string(); }

  private:
    // A member, so that the folder lives as long as the copy whose Root() the check is given.
    TempFolder folder_;
};

// The face index of the cell half with these corners.
int FaceAt(const FloorMesh& mesh, double x, double y) {
    // x and y are the face's centroid, not one of its corners. The two halves of a cell share two
    // corners but have different centroids, so one point is enough to tell them apart.
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        double cx = 0, cy = 0;
        for (int v : mesh.faces[f]) {
            cx += mesh.vertices[v].x / 3;
            cy += mesh.vertices[v].y / 3;
        }
        // The thirds are rounded before they are added, so an exact comparison could miss the
        // face; 1e-6 is far below the size of a cell.
        if (std::fabs(cx - x) < 1e-6 && std::fabs(cy - y) < 1e-6)
            return static_cast<int>(f);
    }
    return -1;
}

// The faces whose centroid satisfies the predicate, removed.
FloorMesh WithoutFaces(FloorMesh mesh, const std::function<bool(double, double)>& remove) {
    // The mesh comes in by value, so the caller's mesh keeps its faces. The vertices all stay,
    // even those no face uses any more, because the kept faces refer to them by index.
    std::vector<std::array<int, 3>> kept;
    for (const auto& f : mesh.faces) {
        double cx = 0, cy = 0;
        for (int v : f) {
            cx += mesh.vertices[v].x / 3;
            cy += mesh.vertices[v].y / 3;
        }
        // The predicate sees one point per face, so a face goes or stays as a whole, even when it
        // reaches past the limits the predicate tests.
        if (!remove(cx, cy))
            kept.push_back(f);
    }
    mesh.faces = kept;
    return mesh;
}

// Exact comparison works because callers pass grid coordinates that are whole numbers, which a
// floating-point value holds exactly. The result is -1 where the mesh has no such vertex.
int VertexAt(const FloorMesh& mesh, double x, double y) {
    for (size_t v = 0; v < mesh.vertices.size(); ++v) {
        if (mesh.vertices[v].x == x && mesh.vertices[v].y == y)
            return static_cast<int>(v);
    }
    return -1;
}

// Replaces the first occurrence only, so `from` must hold enough of the record to be found there
// first. If it is absent the test fails with the words looked for and the text comes back
// unchanged, so an edit that no longer matches the generated file does not go unnoticed.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(ResgenFloor, MeshCoversTheFloorLessItsHolesCounterClockwise) {
    const FloorMesh mesh = BuildFloorMesh();
    // These two are assertions because the loops below index vertices through the faces; with
    // other counts the later results would only add noise.
    ASSERT_EQ(mesh.vertices.size(), 604u);
    ASSERT_EQ(mesh.faces.size(), 980u);

    // Row-major vertices (y outer, x inner), each used by a face.
    for (size_t v = 1; v < mesh.vertices.size(); ++v) {
        // The order is strict, so it also rules out two vertices at the same place. The edge check
        // below needs that: it knows a shared corner by its index, not by its coordinates.
        const FloorMesh::Point& a = mesh.vertices[v - 1];
        const FloorMesh::Point& b = mesh.vertices[v];
        EXPECT_TRUE(a.y < b.y || (a.y == b.y && a.x < b.x)) << v;
    }
    std::vector<int> uses(mesh.vertices.size(), 0);
    for (const auto& f : mesh.faces) {
        for (int v : f)
            ++uses[v];
    }
    // No index has a use count of 0, so points that lie inside a solid, with no face around them,
    // must not be among the vertices.
    EXPECT_EQ(std::count(uses.begin(), uses.end(), 0), 0);

    // Counter-clockwise faces covering exactly the floor rectangle less the solids (which
    // do not overlap one another).
    double area = 0;
    for (const auto& f : mesh.faces) {
        // Strictly greater than 0, so a face with no area fails as well as one wound clockwise.
        EXPECT_GT(SignedArea2(mesh, f), 0);
        area += SignedArea2(mesh, f) / 2;
    }
    double expected = Area(kFloorRect);
    for (const resgen::Rect& solid : Solids())
        expected -= Area(solid);
    // Equal area does not prove the cover by itself, since an overlap could make up for a gap. The
    // centroid test and the edge test below exclude that.
    EXPECT_DOUBLE_EQ(area, expected);

    // Each face is half of an axis-aligned cell (two corners share x, two share y), and
    // its centroid lies in no solid: since solid edges are grid lines, no face covers any
    // part of a solid.
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& face = mesh.faces[f];
        double cx = 0, cy = 0;
        for (int v : face) {
            cx += mesh.vertices[v].x / 3;
            cy += mesh.vertices[v].y / 3;
        }
        // The centroid of a face with positive area lies strictly inside it, so the strict
        // comparisons leave no case on a solid's border undecided.
        for (const resgen::Rect& s : Solids())
            EXPECT_FALSE(cx > s.x0 && cx < s.x1 && cy > s.y0 && cy < s.y1) << f;
    }

    // Shared vertex indices: every directed edge once, and an edge in both directions
    // everywhere but on the outline.
    std::map<std::pair<int, int>, int> directed;
    for (const auto& f : mesh.faces) {
        // Face 0 with vertices 0, 1 and 25 adds the edges 0-1, 1-25 and 25-0; the modulo closes
        // the triangle. Its neighbour across the diagonal runs the same edge the other way, as
        // 0-25.
        for (int k = 0; k < 3; ++k)
            ++directed[{f[k], f[(k + 1) % 3]}];
    }
    double outline = 0;
    for (const auto& [edge, count] : directed) {
        // Two faces that run the same edge in the same direction would lie on the same side of it,
        // which means they overlap or one is wound the wrong way.
        EXPECT_EQ(count, 1);
        // An edge without its reverse has a face on one side only, so it belongs to the outline.
        // count() is used because operator[] would insert the missing edge into the map during the
        // loop over it.
        if (directed.count({edge.second, edge.first}) == 0) {
            const FloorMesh::Point& a = mesh.vertices[edge.first];
            const FloorMesh::Point& b = mesh.vertices[edge.second];
            outline += std::hypot(b.x - a.x, b.y - a.y);
        }
    }
    // The outline: the rectangle's and every solid's perimeter, less twice the side that
    // the crates share with H4.
    double perimeter = 2 * (kFloorRect.x1 - kFloorRect.x0 + kFloorRect.y1 - kFloorRect.y0);
    for (const resgen::Rect& s : Solids())
        perimeter += 2 * (s.x1 - s.x0 + s.y1 - s.y0);
    // The side where the crates touch H4 is in both perimeters, yet no face borders it, so it is
    // not in the outline and both copies come off. It runs along x, hence the crates' width.
    perimeter -= 2 * (kCrates[0].rect.x1 - kCrates[0].rect.x0);
    EXPECT_DOUBLE_EQ(outline, perimeter);
}

TEST(ResgenFloor, TextHasTheReaderSyntax) {
    const std::vector<std::string> lines = Lines(GeneratedFile(kFloorFile));
    // One heading line, four count lines and the records: 1 + 4 + 604 + 980 + 34 + 44 = 1667
    // lines.
    ASSERT_EQ(lines.size(), 1u + 4 + 604 + 980 + 34 + 44);
    // Searching backwards from position 0 can match only at the start of the line, so this asks
    // whether the line begins with an apostrophe.
    EXPECT_EQ(lines[0].rfind("'", 0), 0u);
    EXPECT_NE(lines[0].find("korvel_resgen"), std::string::npos);

    // A quoted decimal with an optional minus and fraction. An exponent, a plus sign or a bare
    // ".5" does not match. It holds one capture group, so x is group 2 and y is group 3 in the
    // patterns built from it.
    const std::string real = "\"(-?[0-9]+(?:\\.[0-9]+)?)\"";
    const std::regex vertex("([0-9]+) : x : " + real + " y : " + real + " z : \"0\"");
    const std::regex face("([0-9]+) : A : ([0-9]+) B : ([0-9]+) C : ([0-9]+)");
    const std::regex landmark("([0-9]+) : x : " + real + " y : " + real +
                              " name : \"([A-Za-z0-9_]+)\"");
    const std::regex segment("([0-9]+) : A : ([0-9]+) B : ([0-9]+)");
    struct Section {
        const char* countLine;
        int count;
        const std::regex* record;
    };
    const Section sections[] = {
        {"\"Num vertices\" : 604", 604, &vertex},
        {"\"Num faces\" : 980", 980, &face},
        {"\"Num landmarks\" : 34", 34, &landmark},
        {"\"Num segments\" : 44", 44, &segment},
    };
    // Starts after the heading. The count line of a section moves it on by one and each record by
    // one more, so the sections must follow one another without a gap.
    size_t line = 1;
    // A match keeps iterators into the string it was made from, not a copy. They stay valid here
    // because `lines` is const and outlives both vectors.
    std::vector<std::smatch> landmarks, segments;
    for (const Section& section : sections) {
        ASSERT_EQ(lines[line++], section.countLine);
        for (int i = 0; i < section.count; ++i, ++line) {
            std::smatch match;
            // The pattern must cover the whole line, so trailing characters fail. It is an
            // assertion because the groups are read next.
            ASSERT_TRUE(std::regex_match(lines[line], match, *section.record)) << lines[line];
            // Records are numbered from 0 again in each section, without gaps.
            EXPECT_EQ(match[1].str(), std::to_string(i)) << lines[line];
            if (section.record == &landmark)
                landmarks.push_back(match);
            if (section.record == &segment)
                segments.push_back(match);
        }
    }
    // The layout's tables, written as they stand.
    ASSERT_EQ(landmarks.size(), kLandmarks.size());
    // Compared without a tolerance: the text has to hold enough digits to give the table's value
    // back exactly.
    for (size_t i = 0; i < kLandmarks.size(); ++i) {
        EXPECT_EQ(std::stod(landmarks[i][2].str()), kLandmarks[i].x) << i;
        EXPECT_EQ(std::stod(landmarks[i][3].str()), kLandmarks[i].y) << i;
        EXPECT_EQ(landmarks[i][4].str(), kLandmarks[i].name);
    }
    ASSERT_EQ(segments.size(), kSegments.size());
    for (size_t i = 0; i < kSegments.size(); ++i) {
        EXPECT_EQ(std::stoi(segments[i][2].str()), kSegments[i].a) << i;
        EXPECT_EQ(std::stoi(segments[i][3].str()), kSegments[i].b) << i;
    }
    // The example records of the format: the first vertex and face.
    EXPECT_EQ(lines[2], "0 : x : \"-1600\" y : \"-1200\" z : \"0\"");
    EXPECT_EQ(lines[2 + 604 + 1], "0 : A : 0 B : 1 C : 25");
}

TEST(ResgenFloor, ReadsBackThroughTheFloorReader) {
    const FloorMesh mesh = BuildFloorMesh();
    Floor floor;
    // The application's own reader is used here, where the test above matches the text with
    // patterns, so the writer and the reader are held to the same format.
    ASSERT_EQ(floor.Load((GeneratedRoot() + "/" + kFloorFile).c_str()), kStatusOk);
    ASSERT_EQ(floor.GetVertexCount(), static_cast<int>(mesh.vertices.size()));
    ASSERT_EQ(floor.GetFaceCount(), static_cast<int>(mesh.faces.size()));
    for (int v = 0; v < floor.GetVertexCount(); ++v) {
        float x, y, z;
        floor.GetVertex(v, x, y, z);
        // No tolerance: each coordinate has to come through the text and the reader's float
        // unchanged.
        EXPECT_EQ(x, mesh.vertices[v].x);
        EXPECT_EQ(y, mesh.vertices[v].y);
        EXPECT_EQ(z, 0.0f);
    }
    for (int f = 0; f < floor.GetFaceCount(); ++f) {
        int a, b, c;
        floor.GetFace(f, a, b, c);
        // The corners must come back in the same order too, as a changed order could turn the
        // winding round.
        EXPECT_EQ((std::array<int, 3>{a, b, c}), mesh.faces[f]) << f;
    }
    ASSERT_EQ(floor.GetLandmarkCount(), 34);
    for (int i = 0; i < 34; ++i) {
        float x, y;
        int face;
        floor.GetLandmark(i, x, y, face);
        EXPECT_EQ(x, kLandmarks[i].x);
        EXPECT_EQ(y, kLandmarks[i].y);
        // The reader gives a face index with each landmark; a negative one would mean that the
        // landmark was placed on no face.
        EXPECT_GE(face, 0) << kLandmarks[i].name;
    }
}

// The baseline for the broken floors below: as the unchanged file reports nothing, what they
// report comes from the change made to them.
TEST(ResgenFloorCheck, GeneratedFloorPasses) {
    CheckReport report;
    CheckFloor(GeneratedRoot(), &report);
    EXPECT_TRUE(report.Passed()) << AllFailures(report);
}

TEST(ResgenFloorCheck, BrokenFloorsFailNamingTheFile) {
    const FloorMesh mesh = BuildFloorMesh();
    // Cases that change the shape edit a copy of the mesh and write it out; cases that change a
    // single record edit this text.
    const std::string text = FloorText(mesh);
    struct Case {
        const char* name;
        std::function<std::string()> floorText;
        // Words that must each appear in a failure reported for the floor file. A broken floor may
        // cause other failures as well, and these are not counted.
        std::vector<const char*> reported;
    };
    const Case cases[] = {
        {"a face wound clockwise",
         [&] {
             // Exchanging two corners keeps the triangle's place and turns its signed area
             // negative.
             FloorMesh broken = mesh;
             std::swap(broken.faces[0][1], broken.faces[0][2]);
             return FloorText(broken);
         },
         {"face 0 is not counter-clockwise"}},
        {"a face missing",
         [&] {
             // Removing one face leaves 979 and also leaves edges inside the floor with a face on
             // one side only, so two different checks have to notice it.
             FloorMesh broken = mesh;
             broken.faces.erase(broken.faces.begin() + 500);
             return FloorText(broken);
         },
         {"979 faces, not 980", "has no neighbour inside the floor"}},
        {"faces over the well",
         [&] {
             // Fills the square from (300, 300) to (400, 400) with two counter-clockwise faces
             // over existing vertices, so neither winding nor unknown vertices can be what the
             // check reports. Their outer edges pair with edges that belonged to the outline.
             FloorMesh broken = mesh;
             const int a = VertexAt(mesh, 300, 300), b = VertexAt(mesh, 400, 300),
                       c = VertexAt(mesh, 400, 400), d = VertexAt(mesh, 300, 400);
             broken.faces.push_back({a, b, c});
             broken.faces.push_back({a, c, d});
             return FloorText(broken);
         },
         {"lies over the solid at (300, 300)", "links across the outline"}},
        {"the floor cut in two south of the plaza",
         [&] {
             // Takes out the faces with a centroid between y = -300 and y = -100 over the whole
             // width, so no way is left from one side of the band to the other.
             return FloorText(
                 WithoutFaces(mesh, [](double, double y) { return y > -300 && y < -100; }));
         },
         {"the path ("}},
        {"the start's cell missing",
         [&] {
             // The removed block reaches round (0, 0) on all sides, so the start has no face under
             // it.
             return FloorText(WithoutFaces(mesh, [](double x, double y) {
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
             // Landmark 33 is named by the segments 32-33 and 33-2. Each is turned into a link
             // from a landmark to itself, which removes both connections while the number of
             // segments stays 44. The newline in the searched text keeps "B : 2" from matching a
             // longer number.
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
        // The text is made here, after the trace is set, so a failed replacement in Replaced is
        // reported under the name of its case.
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
    // A floor that does not load gives this one failure, not a further one for every check that
    // had no floor to look at.
    EXPECT_EQ(report.Failures().size(), 1u) << AllFailures(report);
}

// The floor agrees with the ground that the world draws: the world file read by the
// engine's world stream, its upward triangles at z = 0 taken back to application
// coordinates.
TEST(ResgenFloorCheck, EveryFloorFaceIsAGroundTriangleOfTheWorld) {
    const std::string file = GeneratedFile(kWorldFile);
    // The engine has to run before the world is read, and the world is destroyed before the engine
    // shuts down. The triangles are held by value, so they can be used after both are gone.
    ASSERT_TRUE(WorldEngineStart());
    World* world = ReadWorldChunk(std::vector<uint8_t>(file.begin(), file.end()));
    ASSERT_NE(world, nullptr);
    const std::vector<GroundTriangle> ground = WorldGroundTriangles(world);
    WorldDestroy(world);
    EngineShutDown();
    // The ground has to hold more triangles than the floor has faces; otherwise the comparison
    // below would have too little to match against.
    ASSERT_GT(ground.size(), 980u);

    CheckReport report;
    CheckFloorOnGround(GeneratedRoot(), ground, &report);
    EXPECT_TRUE(report.Passed()) << AllFailures(report);

    // Without the ground triangle under face 0, that face alone is reported.
    const FloorMesh mesh = BuildFloorMesh();
    // Makes sure that the triangle left out below is the one under face 0: its centroid is (-4200
    // / 3, -3450 / 3) = (-1400, -1150).
    ASSERT_EQ(FaceAt(mesh, (-1600 + -1300 + -1300) / 3.0, (-1200 + -1200 + -1050) / 3.0), 0);
    std::vector<GroundTriangle> missing;
    for (const GroundTriangle& t : ground) {
        const double cx = (t[0].x + t[1].x + t[2].x) / 3, cy = (t[0].y + t[1].y + t[2].y) / 3;
        // A triangle is kept as soon as one coordinate differs. The tolerance is wider than in
        // FaceAt because these corners have been through the world file and back.
        if (std::fabs(cx - (-1400)) > 1e-3 || std::fabs(cy - (-1150)) > 1e-3)
            missing.push_back(t);
    }
    // Proves that exactly one triangle was left out; with none or several, the single failure
    // expected below would mean nothing.
    ASSERT_EQ(missing.size(), ground.size() - 1);
    CheckReport missingReport;
    CheckFloorOnGround(GeneratedRoot(), missing, &missingReport);
    ASSERT_EQ(missingReport.Failures().size(), 1u) << AllFailures(missingReport);
    EXPECT_TRUE(
        Reports(missingReport, kFloorFile, "face 0 at (-1600, -1200) is no ground triangle"));

    // Ground moved by more than the tolerance: no face agrees.
    std::vector<GroundTriangle> shifted = ground;
    // All corners move by the same amount, so the triangles keep their shape and size and only
    // their place can be what disagrees.
    for (GroundTriangle& t : shifted) {
        for (Vec& v : t)
            v.x += 0.02;
    }
    CheckReport shiftedReport;
    CheckFloorOnGround(GeneratedRoot(), shifted, &shiftedReport);
    // One failure for each of the 980 faces, so the check neither stops at the first nor cuts the
    // list short.
    EXPECT_EQ(shiftedReport.Failures().size(), 980u);
}
