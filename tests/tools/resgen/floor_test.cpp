// The village's navigation floor: the mesh built from the ground grid, the text the
// floor reader takes, and the floor read back by the navigation floor's reader.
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
