// The resources the build wrote (the build tree's Resources/, which the program and the
// end-to-end tests open) pass every check with the program's readers, the engine brought
// up on the Direct3D driver over the headless platform as the program brings it up. And
// the whole check, run on copies broken after they were written, fails naming the file:
// a model's weights, a floor face wound clockwise, a texture removed, a world leaf's vertex
// moved out of its box, a plane value that is no subtree extreme, a floor vertex moved off
// the world's ground.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/base/little_endian.h"
#include "tests/tools/resgen/check/check.h"
#include "tests/tools/resgen/check/check_anim.h"
#include "tests/tools/resgen/check/check_fixture.h"
#include "tests/tools/resgen/check/check_world.h"

using namespace resgen;

namespace {

// Runs one check on the build tree's resources.
void ExpectBuiltResourcesPass(void (*check)(const std::string& root, CheckReport* report)) {
    ASSERT_TRUE(std::filesystem::is_directory(KORVEL_BINARY_DIR "/Resources"));
    CheckReport report;
    check(KORVEL_BINARY_DIR, &report);
    EXPECT_TRUE(report.Passed()) << AllFailures(report);
}

}  // namespace

TEST(Resources, ModelsPass) {
    ExpectBuiltResourcesPass(CheckModels);
}

TEST(Resources, FloorPasses) {
    ExpectBuiltResourcesPass(CheckFloor);
}

TEST(Resources, AnimationsAndIkFilesPass) {
    ExpectBuiltResourcesPass(CheckAnimations);
}

TEST(Resources, WorldTexturesAndScenePassOnTheDriver) {
    ExpectBuiltResourcesPass(CheckWithEngine);
}

namespace {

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
void MoveWorldFloat(const ResourcesCopy& copy, uint32_t type, size_t offset, float delta) {
    const std::string world = copy.Path("Resources/Scenes/village.bsp");
    std::string bytes = ReadWholeFile(world);
    const size_t chunk = FirstChunk(bytes, type, 0, bytes.size());
    ASSERT_NE(chunk, std::string::npos);
    const size_t at = chunk + 24 + offset;
    StoreFloat(&bytes, at, LoadFloat(bytes, at) + delta);
    WriteWholeFile(world, bytes);
}

// Every check run on a copy of the resources broken by breakIt: what it reports, one
// failure a line. The unbroken copy passes.
std::string CheckBrokenCopy(const std::function<void(ResourcesCopy*)>& breakIt) {
    ResourcesCopy copy;
    CheckReport before;
    CheckResources(copy.Root(), &before);
    EXPECT_TRUE(before.Passed()) << AllFailures(before);
    breakIt(&copy);
    CheckReport report;
    CheckResources(copy.Root(), &report);
    EXPECT_FALSE(report.Passed());
    return AllFailures(report);
}

}  // namespace

TEST(ResourcesCheck, FailsNamingAModelWhoseWeightsNoLongerSumToOne) {
    const std::string errors = CheckBrokenCopy([](ResourcesCopy* copy) {
        copy->Replace("Resources/Models/bMirel.3DO", "WEIGHT : 0.5", "WEIGHT : 0.4");
    });
    EXPECT_NE(errors.find("Resources/Models/bMirel.3DO: vertex"), std::string::npos) << errors;
    EXPECT_NE(errors.find("weights sum to 0.9"), std::string::npos) << errors;
}

TEST(ResourcesCheck, FailsNamingAFloorWithAFaceWoundClockwise) {
    const std::string errors = CheckBrokenCopy([](ResourcesCopy* copy) {
        copy->Replace("Resources/Floors/Village.FLR", "0 : A : 0 B : 1 C : 25\n",
                      "0 : A : 0 B : 25 C : 1\n");
    });
    EXPECT_NE(errors.find("Resources/Floors/Village.FLR: face 0 is not counter-clockwise"),
              std::string::npos)
        << errors;
}

TEST(ResourcesCheck, FailsNamingARemovedTexture) {
    const std::string errors = CheckBrokenCopy([](ResourcesCopy* copy) {
        ASSERT_TRUE(std::filesystem::remove(copy->Path("Resources/Textures/vil_cobble.png")));
    });
    EXPECT_NE(errors.find("Resources/Textures/vil_cobble.png: missing"), std::string::npos)
        << errors;
    // The world's cobble material now has a texture with no picture behind it.
    EXPECT_NE(errors.find("Resources/Scenes/village.bsp: material 2"), std::string::npos) << errors;
}

TEST(ResourcesCheck, FailsNamingAWorldWithALeafVertexOutsideItsBox) {
    const std::string errors = CheckBrokenCopy([](ResourcesCopy* copy) {
        // Leaf struct: materialBase, triangle and vertex counts, box minimum (+12), box
        // maximum (+24), two words, then the vertices (+44). The generator's leaf boxes
        // are at least a grid cell wide, so 20000 puts the first vertex far past the box.
        MoveWorldFloat(*copy, 9, 44, 20000.0f);
    });
    EXPECT_NE(errors.find("Resources/Scenes/village.bsp: leaf 0: vertex 0 lies outside its box"),
              std::string::npos)
        << errors;
}

TEST(ResourcesCheck, FailsNamingAWorldWhosePlaneValueIsNotItsSubtreeExtreme) {
    const std::string errors = CheckBrokenCopy([](ResourcesCopy* copy) {
        // Plane struct: axis, value, leftIsLeaf, rightIsLeaf, leftValue (+16), rightValue.
        MoveWorldFloat(*copy, 10, 16, 1.0f);
    });
    EXPECT_NE(errors.find("Resources/Scenes/village.bsp: plane 0: leftValue"), std::string::npos)
        << errors;
}

TEST(ResourcesCheck, FailsNamingAFloorFaceOffTheWorldsGround) {
    const std::string errors = CheckBrokenCopy([](ResourcesCopy* copy) {
        // An inner floor vertex moved by 1 along x: the floor still holds together and
        // keeps its landmarks and paths, but its faces there no longer lie on the
        // ground that the world draws.
        const std::string floor = copy->Path("Resources/Floors/Village.FLR");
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
