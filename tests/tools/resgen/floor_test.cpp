// The village's navigation floor: the mesh built from the ground grid, the text the
// floor reader takes, and the floor read back by the navigation floor's reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/datafiles/error_code.h"
#include "app/navigation/floor.h"
#include "tests/support/random_reals.h"
#include "tests/support/temp_files.h"
#include "tests/tools/resgen/resources_fixture.h"
#include "tools/resgen/floor.h"
#include "tools/resgen/layout.h"

using namespace resgen;

namespace {

double Area(const resgen::Rect& r) {
    return (r.x1 - r.x0) * (r.y1 - r.y0);
}

// Twice the signed area of a face, counter-clockwise positive.
double SignedArea2(const FloorMesh& mesh, const std::array<int, 3>& f) {
    const FloorMesh::Point& a = mesh.vertices[f[0]];
    const FloorMesh::Point& b = mesh.vertices[f[1]];
    const FloorMesh::Point& c = mesh.vertices[f[2]];
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// What the floor must not cover: every house, the well's hole, the crates and T1's trunk.
std::vector<resgen::Rect> Solids() {
    std::vector<resgen::Rect> solids;
    for (const HouseSpec& house : kHouses)
        solids.push_back(house.footprint);
    solids.push_back(kWell.hole);
    solids.push_back(kCrates[0].rect);
    solids.push_back(TrunkRect(kTrees[0]));  // T1
    return solids;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

TEST(ResgenFloor, MeshCoversTheFloorLessItsHolesCounterClockwise) {
    const FloorMesh mesh = BuildFloorMesh();
    ASSERT_EQ(mesh.vertices.size(), 604u);
    ASSERT_EQ(mesh.faces.size(), 980u);

    // Row-major vertices (y outer, x inner), each used by a face.
    for (size_t v = 1; v < mesh.vertices.size(); ++v) {
        const FloorMesh::Point& a = mesh.vertices[v - 1];
        const FloorMesh::Point& b = mesh.vertices[v];
        EXPECT_TRUE(a.y < b.y || (a.y == b.y && a.x < b.x)) << v;
    }
    std::vector<int> uses(mesh.vertices.size(), 0);
    for (const auto& f : mesh.faces) {
        for (int v : f)
            ++uses[v];
    }
    EXPECT_EQ(std::count(uses.begin(), uses.end(), 0), 0);

    // Counter-clockwise faces covering exactly the floor rectangle less the solids (which
    // do not overlap one another).
    double area = 0;
    for (const auto& f : mesh.faces) {
        EXPECT_GT(SignedArea2(mesh, f), 0);
        area += SignedArea2(mesh, f) / 2;
    }
    double expected = Area(kFloorRect);
    for (const resgen::Rect& solid : Solids())
        expected -= Area(solid);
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
        for (const resgen::Rect& s : Solids())
            EXPECT_FALSE(cx > s.x0 && cx < s.x1 && cy > s.y0 && cy < s.y1) << f;
    }

    // Shared vertex indices: every directed edge once, and an edge in both directions
    // everywhere but on the outline.
    std::map<std::pair<int, int>, int> directed;
    for (const auto& f : mesh.faces) {
        for (int k = 0; k < 3; ++k)
            ++directed[{f[k], f[(k + 1) % 3]}];
    }
    double outline = 0;
    for (const auto& [edge, count] : directed) {
        EXPECT_EQ(count, 1);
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
    perimeter -= 2 * (kCrates[0].rect.x1 - kCrates[0].rect.x0);
    EXPECT_DOUBLE_EQ(outline, perimeter);
}

TEST(ResgenFloor, TextHasTheReaderSyntax) {
    const std::vector<std::string> lines = Lines(GeneratedFile(kFloorFile));
    ASSERT_EQ(lines.size(), 1u + 4 + 604 + 980 + 34 + 44);
    EXPECT_EQ(lines[0].rfind("'", 0), 0u);
    EXPECT_NE(lines[0].find("korvel_resgen"), std::string::npos);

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
    size_t line = 1;
    std::vector<std::smatch> landmarks, segments;
    for (const Section& section : sections) {
        ASSERT_EQ(lines[line++], section.countLine);
        for (int i = 0; i < section.count; ++i, ++line) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(lines[line], match, *section.record)) << lines[line];
            EXPECT_EQ(match[1].str(), std::to_string(i)) << lines[line];
            if (section.record == &landmark)
                landmarks.push_back(match);
            if (section.record == &segment)
                segments.push_back(match);
        }
    }
    // The layout's tables, written as they stand.
    ASSERT_EQ(landmarks.size(), kLandmarks.size());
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
    ASSERT_EQ(floor.Load((GeneratedRoot() + "/" + kFloorFile).c_str()), kStatusOk);
    ASSERT_EQ(floor.GetVertexCount(), static_cast<int>(mesh.vertices.size()));
    ASSERT_EQ(floor.GetFaceCount(), static_cast<int>(mesh.faces.size()));
    for (int v = 0; v < floor.GetVertexCount(); ++v) {
        float x, y, z;
        floor.GetVertex(v, x, y, z);
        EXPECT_EQ(x, mesh.vertices[v].x);
        EXPECT_EQ(y, mesh.vertices[v].y);
        EXPECT_EQ(z, 0.0f);
    }
    for (int f = 0; f < floor.GetFaceCount(); ++f) {
        int a, b, c;
        floor.GetFace(f, a, b, c);
        EXPECT_EQ((std::array<int, 3>{a, b, c}), mesh.faces[f]) << f;
    }
    ASSERT_EQ(floor.GetLandmarkCount(), 34);
    for (int i = 0; i < 34; ++i) {
        float x, y;
        int face;
        floor.GetLandmark(i, x, y, face);
        EXPECT_EQ(x, kLandmarks[i].x);
        EXPECT_EQ(y, kLandmarks[i].y);
        EXPECT_GE(face, 0) << kLandmarks[i].name;
    }
}

// The floor text holds only reals the floor reader takes: a vertex or landmark coordinate that
// is not a finite number, or whose nine digits read back beyond the float's range (the double
// just below where floats end: FLT_MAX's nine digits read, the next ones do not), fails the
// text naming it; random finite floats of every magnitude are read back as written.
TEST(ResgenFloor, TheTextHoldsOnlyRealsTheReaderTakes) {
    const FloorMesh mesh = BuildFloorMesh();
    const std::vector<LandmarkSpec> landmarks(kLandmarks.begin(), kLandmarks.end());
    const double bad[] = {
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), 3.5e38, -0x1.fffffefffffffp+127};
    const struct {
        const char* name;
        const char* reported;
    } fields[] = {{"vertex x", "vertex 603 x"},
                  {"vertex y", "vertex 603 y"},
                  {"landmark x", "landmark"},
                  {"landmark y", "landmark"}};
    for (int field = 0; field < 4; ++field) {
        for (const double value : bad) {
            SCOPED_TRACE(testing::Message() << fields[field].name << " " << value);
            FloorMesh brokenMesh = mesh;
            std::vector<LandmarkSpec> brokenLandmarks = landmarks;
            (field == 0   ? brokenMesh.vertices.back().x
             : field == 1 ? brokenMesh.vertices.back().y
             : field == 2 ? brokenLandmarks.back().x
                          : brokenLandmarks.back().y) = value;
            std::string text = "kept", error;
            ExpectTextRefused(FloorText(brokenMesh, brokenLandmarks, kSegments, &text, &error),
                              text, error, fields[field].reported);
        }
    }

    TempFolder folder;
    const std::string path = folder.Path("random.FLR");
    KorvelSrand(11107);
    for (int round = 0; round < 10; ++round) {
        FloorMesh randomMesh = mesh;
        std::vector<LandmarkSpec> randomLandmarks = landmarks;
        randomMesh.vertices.back() = {RandomFiniteFloat(), RandomFiniteFloat()};
        randomLandmarks.back().x = RandomFiniteFloat();
        randomLandmarks.back().y = RandomFiniteFloat();
        if (round == 0)
            randomMesh.vertices.back().x = std::numeric_limits<float>::max();
        std::string text, error;
        ASSERT_TRUE(FloorText(randomMesh, randomLandmarks, kSegments, &text, &error)) << error;
        WriteWholeFile(path, text);
        Floor floor;
        ASSERT_EQ(floor.Load(path.c_str()), kStatusOk) << round;
        float x, y, z;
        int face;
        floor.GetVertex(floor.GetVertexCount() - 1, x, y, z);
        EXPECT_EQ(x, randomMesh.vertices.back().x) << round;
        EXPECT_EQ(y, randomMesh.vertices.back().y) << round;
        floor.GetLandmark(floor.GetLandmarkCount() - 1, x, y, face);
        EXPECT_EQ(x, randomLandmarks.back().x) << round;
        EXPECT_EQ(y, randomLandmarks.back().y) << round;
    }
}

// The floor text names only records written before the one that names them, and holds only
// landmark names the floor reader reads through, as its reader takes them
// (app/navigation/floor_records.h, the tokenizer's characters in quotes): a face's vertex and
// a segment's landmark just inside their bound are written and read back equal by
// Floor::Load; just past it (the count itself, or -1), and a name with a quote, a backslash
// or a control character, the text is refused naming the record, the text given kept. Each
// of these was written and then refused by Floor::Load.
TEST(ResgenFloor, TheTextNamesOnlyRecordsWrittenBeforeAndNamesThatReadBack) {
    FloorMesh mesh;
    mesh.vertices = {{0, 0}, {100, 0}, {0, 100}};
    mesh.faces = {{0, 1, 2}};
    const std::string readable = " !#$%&()*+,-./09:;<=>?@AZ[]^_`az{|}~\xC3\xA9";
    struct Row {
        const char* name;
        int faceVertex = 2;  // the face's last vertex
        int segmentEnd = 1;  // the segment's second landmark
        std::string landmark = "a";
        const char* reported = nullptr;  // null: inside the bound
    };
    const Row rows[] = {
        {"the last vertex", 2, 1, "a"},
        {"the vertex count", 3, 1, "a", "face 0: vertex 3 is not among the 3 written"},
        {"vertex -1", -1, 1, "a", "face 0: vertex -1"},
        {"the last landmark", 2, 1, "a"},
        {"the landmark count", 2, 2, "a", "segment 0: landmark 2 is not among the 2 written"},
        {"landmark -1", 2, -1, "a", "segment 0: landmark -1"},
        {"a name of every character a quote keeps", 2, 1, readable},
        {"a name with a quote", 2, 1, "a\"b", "landmark name \"a\"b\""},
        {"a name with a backslash", 2, 1, "a\\b", "landmark name"},
        {"a name with a line end", 2, 1, "a\nb", "landmark name"},
        {"a name with a tab", 2, 1, "a\tb", "landmark name"},
        {"a name with DEL", 2, 1, "a\x7F", "landmark name"},
    };
    TempFolder folder;
    const std::string path = folder.Path("rows.FLR");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FloorMesh rowMesh = mesh;
        rowMesh.faces[0][2] = row.faceVertex;
        const LandmarkSpec landmarks[] = {{row.landmark.c_str(), 10, 10}, {"b", 20, 20}};
        const SegmentSpec segments[] = {{0, row.segmentEnd}};
        std::string text = "kept", error;
        const bool written = FloorText(rowMesh, landmarks, segments, &text, &error);
        if (row.reported != nullptr) {
            ExpectTextRefused(written, text, error, row.reported);
            continue;
        }
        ASSERT_TRUE(written) << error;
        WriteWholeFile(path, text);
        Floor floor;
        ASSERT_EQ(floor.Load(path.c_str()), kStatusOk) << text;
        int a = 0, b = 0, c = 0;
        ASSERT_EQ(floor.GetFace(0, a, b, c), kStatusOk);
        EXPECT_EQ((std::array<int, 3>{a, b, c}), rowMesh.faces[0]);
        ASSERT_EQ(floor.GetLandmarkCount(), 2);
        ASSERT_EQ(floor.Landmarks().Nodes()[0].links.size(), 1u);
        EXPECT_EQ(floor.Landmarks().Nodes()[0].links[0].node, row.segmentEnd);
    }
}
