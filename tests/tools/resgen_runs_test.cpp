// korvel_resgen run as a program: two runs write identical bytes, and --check fails,
// naming the file, on resources broken after they were written (a model's weights, a
// texture removed, a world leaf's vertex moved out of its box, a floor vertex moved off
// the world's ground).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/base/little_endian.h"
#include "tests/app/datafiles/temp_files.h"

namespace {

// Runs the generator with the arguments; its exit status, its error output in *errors.
int RunResgen(const std::string& arguments, const TempFolder& scratch, std::string* errors) {
    const std::string errorFile = scratch.Path("stderr.txt");
    const std::string command =
        std::string("'") + KORVEL_RESGEN + "' " + arguments + " 2> '" + errorFile + "'";
    const int status = std::system(command.c_str());
    *errors = ReadWholeFile(errorFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint32_t LoadWord(const std::string& bytes, size_t at) {
    return LittleEndianLoad32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
}

float LoadFloat(const std::string& bytes, size_t at) {
    const uint32_t word = LoadWord(bytes, at);
    float value;
    std::memcpy(&value, &word, sizeof(value));
    return value;
}

void StoreFloat(std::string* bytes, size_t at, float value) {
    uint32_t word;
    std::memcpy(&word, &value, sizeof(word));
    LittleEndianStore32(reinterpret_cast<uint8_t*>(bytes->data() + at), word);
}

// Every file below root, by its path relative to root, with its bytes.
std::map<std::string, std::string> Files(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), root).string()] =
                ReadWholeFile(entry.path().string());
    }
    return files;
}

}  // namespace

TEST(ResgenRuns, TwoRunsWriteIdenticalBytes) {
    TempFolder first, second, scratch;
    std::string errors;
    ASSERT_EQ(RunResgen("--out '" + first.Root().string() + "'", scratch, &errors), 0) << errors;
    ASSERT_EQ(RunResgen("--out '" + second.Root().string() + "'", scratch, &errors), 0) << errors;
    const std::map<std::string, std::string> a = Files(first.Root()), b = Files(second.Root());
    // The world, eleven textures, three models, the floor, four animations, the IK chains,
    // three IK target files and the grip's messages.
    EXPECT_EQ(a.size(), 25u);
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, bytes] : a) {
        ASSERT_EQ(b.count(name), 1u) << name;
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_TRUE(bytes == b.at(name)) << name << " differs between the runs";
    }
}

TEST(ResgenRuns, CheckFailsNamingAModelWhoseWeightsNoLongerSumToOne) {
    TempFolder root, scratch;
    std::string errors;
    ASSERT_EQ(RunResgen("--out '" + root.Root().string() + "'", scratch, &errors), 0) << errors;
    ASSERT_EQ(RunResgen("--check '" + root.Root().string() + "'", scratch, &errors), 0) << errors;
    const std::string model = root.Path("Resources/Models/bMirel.3DO");
    std::string bytes = ReadWholeFile(model);
    const size_t at = bytes.find("WEIGHT : 0.5");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 12, "WEIGHT : 0.4");
    WriteWholeFile(model, bytes);
    EXPECT_EQ(RunResgen("--check '" + root.Root().string() + "'", scratch, &errors), 1);
    EXPECT_NE(errors.find("Resources/Models/bMirel.3DO: vertex"), std::string::npos) << errors;
    EXPECT_NE(errors.find("weights sum to 0.9"), std::string::npos) << errors;
}

TEST(ResgenRuns, CheckFailsNamingAFloorWithAFaceWoundClockwise) {
    TempFolder root, scratch;
    std::string errors;
    ASSERT_EQ(RunResgen("--out '" + root.Root().string() + "'", scratch, &errors), 0) << errors;
    const std::string floor = root.Path("Resources/Floors/Village.FLR");
    std::string bytes = ReadWholeFile(floor);
    const size_t at = bytes.find("0 : A : 0 B : 1 C : 25\n");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 22, "0 : A : 0 B : 25 C : 1");
    WriteWholeFile(floor, bytes);
    EXPECT_EQ(RunResgen("--check '" + root.Root().string() + "'", scratch, &errors), 1);
    EXPECT_NE(errors.find("Resources/Floors/Village.FLR: face 0 is not counter-clockwise"),
              std::string::npos)
        << errors;
}

namespace {

// The byte offset of the first chunk of the type in the chunks of bytes[begin, end),
// in tree order, looking into world (11) and plane (10) chunks; npos when there is none.
size_t FirstChunk(const std::string& bytes, uint32_t wanted, size_t begin, size_t end) {
    for (size_t at = begin; at + 12 <= end;) {
        const uint32_t type = LoadWord(bytes, at), size = LoadWord(bytes, at + 4);
        if (type == wanted)
            return at;
        if (type == 10 || type == 11) {
            const size_t found = FirstChunk(bytes, wanted, at + 12, at + 12 + size);
            if (found != std::string::npos)
                return found;
        }
        at += 12 + size;
    }
    return std::string::npos;
}

// Adds delta to the float at offset within the struct of the first chunk of the type
// (after the chunk's and its struct's headers).
void MoveWorldFloat(const TempFolder& root, uint32_t type, size_t offset, float delta) {
    const std::string world = root.Path("Resources/Scenes/village.bsp");
    std::string bytes = ReadWholeFile(world);
    const size_t chunk = FirstChunk(bytes, type, 0, bytes.size());
    ASSERT_NE(chunk, std::string::npos);
    const size_t at = chunk + 24 + offset;
    StoreFloat(&bytes, at, LoadFloat(bytes, at) + delta);
    WriteWholeFile(world, bytes);
}

// Generates into root, checks that --check passes, breaks the copy, and returns what
// --check then says (its exit status must be 1).
std::string CheckBrokenCopy(const std::function<void(const TempFolder&)>& breakIt) {
    TempFolder root, scratch;
    std::string errors;
    EXPECT_EQ(RunResgen("--out '" + root.Root().string() + "'", scratch, &errors), 0) << errors;
    EXPECT_EQ(RunResgen("--check '" + root.Root().string() + "'", scratch, &errors), 0) << errors;
    breakIt(root);
    EXPECT_EQ(RunResgen("--check '" + root.Root().string() + "'", scratch, &errors), 1);
    return errors;
}

}  // namespace

TEST(ResgenRuns, CheckFailsNamingARemovedTexture) {
    const std::string errors = CheckBrokenCopy([](const TempFolder& root) {
        ASSERT_TRUE(std::filesystem::remove(root.Path("Resources/Textures/vil_cobble.png")));
    });
    EXPECT_NE(errors.find("Resources/Textures/vil_cobble.png: missing"), std::string::npos)
        << errors;
    // The world's cobble material now has a texture with no picture behind it.
    EXPECT_NE(errors.find("Resources/Scenes/village.bsp: material 2"), std::string::npos) << errors;
}

TEST(ResgenRuns, CheckFailsNamingAWorldWithALeafVertexOutsideItsBox) {
    const std::string errors = CheckBrokenCopy([](const TempFolder& root) {
        // Leaf struct: materialBase, triangle and vertex counts, box minimum (+12), box
        // maximum (+24), two words, then the vertices (+44). The generator's leaf boxes
        // are at least a grid cell wide, so 20000 puts the first vertex far past the box.
        MoveWorldFloat(root, 9, 44, 20000.0f);
    });
    EXPECT_NE(errors.find("Resources/Scenes/village.bsp: leaf 0: vertex 0 lies outside its box"),
              std::string::npos)
        << errors;
}

TEST(ResgenRuns, CheckFailsNamingAWorldWhosePlaneValueIsNotItsSubtreeExtreme) {
    const std::string errors = CheckBrokenCopy([](const TempFolder& root) {
        // Plane struct: axis, value, leftIsLeaf, rightIsLeaf, leftValue (+16), rightValue.
        MoveWorldFloat(root, 10, 16, 1.0f);
    });
    EXPECT_NE(errors.find("Resources/Scenes/village.bsp: plane 0: leftValue"), std::string::npos)
        << errors;
}

TEST(ResgenRuns, CheckFailsNamingAFloorFaceOffTheWorldsGround) {
    const std::string errors = CheckBrokenCopy([](const TempFolder& root) {
        // An inner floor vertex moved by 1 along x: the floor still holds together and
        // keeps its landmarks and paths, but its faces there no longer lie on the
        // ground that the world draws.
        const std::string floor = root.Path("Resources/Floors/Village.FLR");
        std::string bytes = ReadWholeFile(floor);
        const std::string vertex = " : x : \"-100\" y : \"100\" z : \"0\"\n";
        const size_t at = bytes.find(vertex);
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, vertex.size(), " : x : \"-99\" y : \"100\" z : \"0\"\n");
        WriteWholeFile(floor, bytes);
    });
    EXPECT_NE(errors.find("Resources/Floors/Village.FLR: face"), std::string::npos) << errors;
    // The ground check alone finds it.
    size_t lines = 0;
    for (size_t at = errors.find('\n'); at != std::string::npos; at = errors.find('\n', at + 1))
        ++lines;
    size_t ground = 0;
    for (size_t at = errors.find("is no ground triangle of the world"); at != std::string::npos;
         at = errors.find("is no ground triangle of the world", at + 1))
        ++ground;
    EXPECT_GT(ground, 0u) << errors;
    EXPECT_EQ(ground, lines) << errors;
}

TEST(ResgenRuns, ABadCommandLineIsRefused) {
    TempFolder scratch;
    std::string errors;
    EXPECT_EQ(RunResgen("--make x", scratch, &errors), 2);
    EXPECT_NE(errors.find("usage"), std::string::npos);
    EXPECT_EQ(RunResgen("", scratch, &errors), 2);
}
