// Loading ".FLR" files: a table of texts with their result and the records kept, every
// prefix of a valid file, and a missing file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/datafiles/error_code.h"
#include "app/navigation/floor.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"

namespace {

struct Counts {
    int vertices, faces, landmarks, segments;
    bool operator==(const Counts&) const = default;
};

Counts CountsOf(const Floor& floor) {
    int segments = 0;
    for (const LandmarkNode& node : floor.Landmarks().Nodes()) {
        segments += static_cast<int>(node.links.size());
    }
    return {floor.GetVertexCount(), floor.GetFaceCount(), floor.GetLandmarkCount(), segments / 2};
}

uint32_t LoadText(Floor& floor, const std::string& text) {
    TempFolder folder;
    const std::string path = folder.Path("floor.FLR");
    WriteWholeFile(path, text);
    return floor.Load(path.c_str());
}

const char* const kEmptySections =
    "\"Num faces\" : 0\n\"Num landmarks\" : 0\n\"Num segments\" : 0\n";

// A square of two faces with two landmarks joined by a segment.
const char* const kSquare =
    "@ The square floor\n"
    "\"Num vertices\" : 4\n"
    "0 : x : 0 y : 0 z : 0\n"
    "1 : x : 10 y : 0 z : 0\n"
    "2 : x : 0 y : 10 z : \"2.5\"\n"
    "3 : x : 10 y : 10 z : \"-1e-1\"\n"
    "\"Num faces\" : 2\n"
    "0 : A : 0 B : 1 C : 2\n"
    "1 : A : 2 B : 1 C : 3\n"
    "\"Num landmarks\" : 2\n"
    "0 : x : 1 y : 1 name : door\n"
    "1 : x : \"8.5\" y : \"9.25\" name : \"well side\"\n"
    "\"Num segments\" : 1\n"
    "0 : A : 0 B : 1\n";

}  // namespace

TEST(FloorFileTest, TextsLoadWithTheirResultAndRecords) {
    struct Case {
        const char* name;
        std::string text;
        uint32_t status;
        Counts kept;
    };
    const std::string oneVertex = "\"Num vertices\" : 1\n0 : x : 1 y : 2 z : 3\n";
    const std::string triangle =
        "\"Num vertices\" : 3\n0 : x : 0 y : 0 z : 0\n1 : x : 4 y : 0 z : 0\n"
        "2 : x : 0 y : 4 z : 0\n";
    const Case cases[] = {
        {"minimal",
         std::string("\"Num vertices\" : 0\n") + kEmptySections,
         kStatusOk,
         {0, 0, 0, 0}},
        {"square", kSquare, kStatusOk, {4, 2, 2, 1}},
        {"unquoted count key",
         std::string("Num vertices : 0\n") + kEmptySections,
         kStatusEFail,
         {0, 0, 0, 0}},
        {"unquoted 1.5",
         "\"Num vertices\" : 2\n0 : x : 1 y : 2 z : 3\n1 : x : 1.5 y : 0 z : 0\n",
         kStatusEFail,
         {1, 0, 0, 0}},
        {"first record numbered 1",
         "\"Num vertices\" : 1\n1 : x : 1 y : 2 z : 3\n" + std::string(kEmptySections),
         kStatusEFail,
         {0, 0, 0, 0}},
        {"quoted record number and keys",
         "\"Num vertices\" : 1\n\"0\" : \"x\" : 1 \"y\" : 2 \"z\" : 3\n" +
             std::string(kEmptySections),
         kStatusOk,
         {1, 0, 0, 0}},
        {"negative count",
         "\"Num vertices\" : \"-3\"\n" + std::string(kEmptySections),
         kStatusOk,
         {0, 0, 0, 0}},
        // An unquoted −3 is the symbol "-" (count 0) and then a 3 where a key belongs.
        {"unquoted negative count",
         "\"Num vertices\" : -3\n" + std::string(kEmptySections),
         kStatusEFail,
         {0, 0, 0, 0}},
        {"empty name",
         triangle + "\"Num faces\" : 1\n0 : A : 0 B : 1 C : 2\n\"Num landmarks\" : 2\n"
                    "0 : x : 1 y : 1 name : \"\"\n1 : x : 2 y : 1 name : hall\n"
                    "\"Num segments\" : 1\n0 : A : 1 B : 0\n",
         kStatusOk,
         {3, 1, 2, 1}},
        {"face index out of range",
         triangle + "\"Num faces\" : 2\n0 : A : 0 B : 1 C : 2\n1 : A : 0 B : 1 C : 3\n" +
             "\"Num landmarks\" : 0\n\"Num segments\" : 0\n",
         kStatusEFail,
         {3, 1, 0, 0}},
        {"segment index out of range",
         triangle + "\"Num faces\" : 0\n\"Num landmarks\" : 1\n0 : x : 1 y : 1 name : a\n"
                    "\"Num segments\" : 1\n0 : A : 0 B : 1\n",
         kStatusEFail,
         {3, 0, 1, 0}},
        {"1e999",
         oneVertex + "\"Num faces\" : 0\n\"Num landmarks\" : 1\n"
                     "0 : x : 1e999 y : 0 name : far\n\"Num segments\" : 0\n",
         kStatusEFail,
         {1, 0, 0, 0}},
        {"-1e39 as a vertex",
         "\"Num vertices\" : 1\n0 : x : 0 y : \"-1e39\" z : 0\n" + std::string(kEmptySections),
         kStatusEFail,
         {0, 0, 0, 0}},
        // A floor wider than the float range: placing the landmark builds the face index.
        {"vertices at both ends of the float range",
         "\"Num vertices\" : 3\n0 : x : \"-3e38\" y : \"-3e38\" z : 0\n"
         "1 : x : \"3e38\" y : \"-3e38\" z : 0\n2 : x : 0 y : \"3e38\" z : 0\n"
         "\"Num faces\" : 1\n0 : A : 0 B : 1 C : 2\n\"Num landmarks\" : 1\n"
         "0 : x : 0 y : 0 name : centre\n\"Num segments\" : 0\n",
         kStatusOk,
         {3, 1, 1, 0}},
        {"the float maximum as printed",
         "\"Num vertices\" : 1\n0 : x : \"3.4028235e38\" y : 0 z : 0\n" +
             std::string(kEmptySections),
         kStatusOk,
         {1, 0, 0, 0}},
        {"comments with @ and '",
         "@ header\n\"Num vertices\" : 1 ' count\n0 : x : 1 @ x\ny : 2 z : 3\n"
         "' between sections\n" +
             std::string(kEmptySections) + "@ end",
         kStatusOk,
         {1, 0, 0, 0}},
        {"what follows the segments is not read",
         std::string("\"Num vertices\" : 0\n") + kEmptySections + "garbage \"unclosed",
         kStatusOk,
         {0, 0, 0, 0}},
        {"a huge count reads until the file ends",
         "\"Num vertices\" : 2000000000\n0 : x : 1 y : 2 z : 3\n1 : x : 1 y : 2 z : 3\n",
         kStatusEFail,
         {2, 0, 0, 0}},
        {"a count beyond 32 bits", "\"Num vertices\" : 99999999999\n", kStatusEFail, {0, 0, 0, 0}},
        {"a section out of order",
         "\"Num faces\" : 0\n\"Num vertices\" : 0\n",
         kStatusEFail,
         {0, 0, 0, 0}},
        {"a quoted colon",
         "\"Num vertices\" \":\" 0\n" + std::string(kEmptySections),
         kStatusEFail,
         {0, 0, 0, 0}},
        {"empty file", "", kStatusEFail, {0, 0, 0, 0}},
        {"garbage bytes", std::string("\x00\xff\x01\"Num", 7), kStatusEFail, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Floor floor;
        EXPECT_EQ(LoadText(floor, c.text), c.status) << c.name;
        EXPECT_EQ(CountsOf(floor), c.kept) << c.name;
    }
}

// Every number of a vertex or a landmark, holding a value whose float is no number: the
// words "nan" and "inf", numbers beyond the double range (which read as infinities) and
// beyond the float range once rounded. The load fails at that record and keeps the ones
// before it. A value just below the float's rounding limit is the float maximum.
TEST(FloorFileTest, ANumberWhoseFloatIsNoNumberFailsItsRecord) {
    const std::string vertex = "0 : x : 1 y : 2 z : 3\n";
    const std::string before = "\"Num vertices\" : 3\n" + vertex +
                               "1 : x : 4 y : 0 z : 0\n2 : x : 0 y : 4 z : 0\n"
                               "\"Num faces\" : 1\n0 : A : 0 B : 1 C : 2\n";
    // Each field's record with the field written "{}"; the landmarks' records come after
    // the triangle, its face and a first landmark.
    const struct {
        const char* field;
        std::string text;
        Counts kept;
    } fields[] = {
        {"vertex x", "\"Num vertices\" : 2\n" + vertex + "1 : x : {} y : 0 z : 0\n", {1, 0, 0, 0}},
        {"vertex y", "\"Num vertices\" : 2\n" + vertex + "1 : x : 0 y : {} z : 0\n", {1, 0, 0, 0}},
        {"vertex z", "\"Num vertices\" : 2\n" + vertex + "1 : x : 0 y : 0 z : {}\n", {1, 0, 0, 0}},
        {"landmark x",
         before + "\"Num landmarks\" : 2\n0 : x : 1 y : 1 name : a\n1 : x : {} y : 1 name : b\n",
         {3, 1, 1, 0}},
        {"landmark y",
         before + "\"Num landmarks\" : 2\n0 : x : 1 y : 1 name : a\n1 : x : 1 y : {} name : b\n",
         {3, 1, 1, 0}},
    };
    const char* const values[] = {
        "nan",
        "inf",
        "1e999",
        "\"-1e999\"",
        "\"3.4028235677973366e38\"",  // FLT_MAX + half an ulp, which rounds to infinity
        "\"-3.4028235677973366e38\"",
    };
    for (const auto& field : fields) {
        for (const char* value : values) {
            SCOPED_TRACE(std::string(field.field) + " " + value);
            std::string text = field.text;
            text.replace(text.find("{}"), 2, value);
            Floor floor;
            EXPECT_EQ(LoadText(floor, text), kStatusEFail);
            EXPECT_EQ(CountsOf(floor), field.kept);
        }
        // Just below the limit: the float maximum, and the record is taken.
        SCOPED_TRACE(field.field);
        std::string text = field.text;
        text.replace(text.find("{}"), 2, "\"3.4028235677973362e38\"");
        Floor floor;
        LoadText(floor, text);
        Counts taken = field.kept;
        if (taken.landmarks > 0) {
            ++taken.landmarks;
        } else {
            ++taken.vertices;
        }
        EXPECT_EQ(CountsOf(floor), taken);
    }
}

TEST(FloorFileTest, LoadedRecordsHoldTheFileValues) {
    Floor floor;
    ASSERT_EQ(LoadText(floor, kSquare), kStatusOk);
    float x = 0, y = 0, z = 0;
    ASSERT_EQ(floor.GetVertex(3, x, y, z), kStatusOk);
    EXPECT_EQ(x, 10.0f);
    EXPECT_EQ(z, -0.1f);
    ASSERT_EQ(floor.GetVertex(2, x, y, z), kStatusOk);
    EXPECT_EQ(z, 2.5f);
    int a = 0, b = 0, c = 0;
    ASSERT_EQ(floor.GetFace(1, a, b, c), kStatusOk);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(floor.Faces()[0].neighbourFace[1], 1);
    int face = -5;
    ASSERT_EQ(floor.GetLandmark(1, x, y, face), kStatusOk);
    EXPECT_EQ(x, 8.5f);
    EXPECT_EQ(y, 9.25f);
    EXPECT_EQ(face, 1);  // above the line from (10, 0) to (0, 10)
    ASSERT_EQ(floor.GetLandmark(0, x, y, face), kStatusOk);
    EXPECT_EQ(face, 0);
    const LandmarkLink link = floor.Landmarks().Nodes()[0].links.at(0);
    EXPECT_EQ(link.node, 1);
    EXPECT_FLOAT_EQ(link.length, std::hypot(7.5f, 8.25f));

    // The same file with CR LF line ends loads the same; loading again appends.
    std::string crlf;
    for (char ch : std::string(kSquare)) {
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    }
    ASSERT_EQ(LoadText(floor, crlf), kStatusOk);
    EXPECT_EQ(CountsOf(floor), (Counts{8, 4, 4, 2}));
}

TEST(FloorFileTest, EveryPrefixOfAValidFileLoadsWhatItHolds) {
    Floor whole;
    ASSERT_EQ(LoadText(whole, kSquare), kStatusOk);
    const Counts all = CountsOf(whole);
    const std::string text = kSquare;
    TempFolder folder;
    const std::string path = folder.Path("prefix.FLR");
    for (size_t length = 0; length <= text.size(); ++length) {
        WriteWholeFile(path, text.substr(0, length));
        Floor floor;
        const uint32_t status = floor.Load(path.c_str());
        ASSERT_TRUE(status == kStatusOk || status == kStatusEFail) << length;
        const Counts kept = CountsOf(floor);
        ASSERT_LE(kept.vertices, all.vertices);
        ASSERT_LE(kept.faces, all.faces);
        ASSERT_LE(kept.landmarks, all.landmarks);
        ASSERT_LE(kept.segments, all.segments);
        if (status == kStatusOk) {
            EXPECT_EQ(kept, all) << length;
        }
        // Every record but the last of each kind is the whole file's (the last one's final
        // number may have been cut short, "10" read as "1").
        for (int i = 0; i + 1 < kept.vertices; ++i) {
            float x1, y1, z1, x2, y2, z2;
            floor.GetVertex(i, x1, y1, z1);
            whole.GetVertex(i, x2, y2, z2);
            EXPECT_TRUE(x1 == x2 && y1 == y2 && z1 == z2) << length << " vertex " << i;
        }
        for (int i = 0; i + 1 < kept.faces; ++i) {
            int a1, b1, c1, a2, b2, c2;
            floor.GetFace(i, a1, b1, c1);
            whole.GetFace(i, a2, b2, c2);
            EXPECT_TRUE(a1 == a2 && b1 == b2 && c1 == c2) << length << " face " << i;
        }
    }
    // The full text minus its last line end still loads whole.
    Floor almost;
    EXPECT_EQ(LoadText(almost, text.substr(0, text.size() - 1)), kStatusOk);
}

TEST(FloorFileTest, MissingFileLeavesTheFloorEmpty) {
    TempFolder folder;
    Floor floor;
    EXPECT_EQ(floor.Load(folder.Path("Floors/none.FLR").c_str()), kStatusEFail);
    EXPECT_EQ(CountsOf(floor), (Counts{0, 0, 0, 0}));
}
