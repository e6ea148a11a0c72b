// The resource checks: the generated resources pass; copies broken one way each fail,
// naming the file. Texture checks run on an engine started on the recording device (the
// driver over the headless platform), with the program's two image readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/images.h"
#include "platform/base/little_endian.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/tools/resgen/check/check.h"
#include "tests/tools/resgen/check/check_fixture.h"
#include "tests/tools/resgen/check/check_world.h"
#include "tests/tools/resgen/resources_fixture.h"
#include "tools/resgen/layout.h"

using namespace resgen;

namespace {

// Gives a texture test a running engine of its own. Both readers are registered again for each
// test, since the engine is shut down after it.
class ResgenTextureCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed assertion in SetUp makes googletest skip the test body but still run TearDown.
        // The readers are registered after the start because they belong to the running engine;
        // PNG gets no writer, so it can only be read.
        ASSERT_TRUE(EngineStartOnRecordingDevice());
        ASSERT_EQ(ImageRegisterFileFormat("bmp", ImageReadBmp, ImageWriteBmp), 1);
        ASSERT_EQ(ImageRegisterFileFormat("png", ImageReadPng, nullptr), 1);
    }
    void TearDown() override { EngineShutDown(); }
};

}  // namespace

// The model checks run as plain tests, without the engine fixture that the texture tests use.
TEST(ResgenModelCheck, GeneratedModelsPass) {
    CheckReport report;
    CheckModels(GeneratedRoot(), &report);
    EXPECT_TRUE(report.Passed()) << AllFailures(report);
}

// Each case makes one text edit in a copy of the resources and expects a failure that names the
// edited file and contains the given words.
TEST(ResgenModelCheck, BrokenModelsFailNamingTheFile) {
    struct Case {
        const char* name;
        const char* file;
        const char* text;
        const char* by;
        const char* reported;
    };
    // The line ends in the search texts keep a short number from matching a longer one: without
    // its line end, "BONE : 1" would also match the start of "BONE : 10". An edit must match the
    // generated text exactly, so a change in how models are written means changing these strings
    // too.
    const Case cases[] = {
        {"a weight no longer summing to 1", kCharacterModelFile, "WEIGHT : 0.5", "WEIGHT : 0.6",
         "weights sum to"},
        {"an influence naming no bone", kDropModelFile, "BONE : 1\n", "BONE : 99\n",
         "does not exist"},
        {"a father after its child", kCharacterModelFile, "FATHER : 1\n", "FATHER : 7\n",
         "does not precede"},
        {"a second root", kDropModelFile, "FATHER : 0\n", "FATHER : -1\n", "does not precede"},
        {"a bone name used twice", kCharacterModelFile, "\"Spine\"", "\"Pelvis\"", "used twice"},
        {"a face naming a missing vertex", kDropModelFile, "A : 0\n", "A : 5000\n",
         "does not exist"},
        {"a glass face on a third texture", kGlassModelFile, "TID : 1\n", "TID : 2\n",
         "texture id 2"},
        {"a model that does not parse", kGlassModelFile, "Object\n{", "Object\n{{{",
         "does not load"},
    };
    for (const Case& c : cases) {
        // All cases share one expectation, so the trace is what tells which of them failed.
        SCOPED_TRACE(c.name);
        // The copy is made inside the loop so that one case's damage does not reach the next.
        ResourcesCopy copy;
        copy.Replace(c.file, c.text, c.by);
        CheckReport report;
        CheckModels(copy.Root(), &report);
        EXPECT_TRUE(Reports(report, c.file, c.reported)) << AllFailures(report);
    }
}

TEST(ResgenModelCheck, AMissingModelIsNamed) {
    ResourcesCopy copy;
    std::filesystem::remove(copy.Path(kDropModelFile));
    CheckReport report;
    CheckModels(copy.Root(), &report);
    EXPECT_TRUE(Reports(report, kDropModelFile, "does not load")) << AllFailures(report);
    // Exactly one failure shows that the missing file causes no follow-up complaints and that the
    // other models still pass.
    EXPECT_EQ(report.Failures().size(), 1u) << AllFailures(report);
}

TEST_F(ResgenTextureCheck, GeneratedTexturesPass) {
    CheckReport report;
    CheckTextures(GeneratedRoot(), &report);
    EXPECT_TRUE(report.Passed()) << AllFailures(report);
}

TEST_F(ResgenTextureCheck, BrokenTexturesFailNamingTheFile) {
    const std::string textures = kTextureFolder;
    struct Case {
        const char* name;
        // The damage is a function because these cases delete, copy or overwrite whole files. The
        // lambdas hold textures by reference, which works because it is declared before the table
        // and outlives it.
        std::function<void(const ResourcesCopy&)> breakIt;
        std::string file;
        const char* reported;
    };
    // The file expected in the report is not always the one touched. Removing mannequin.png is
    // reported against the drop model, which uses it, and adding vil_wood.png is reported against
    // vil_wood.bmp, which it displaces. Overwriting vil_stone.png needs overwrite_existing, as
    // copy_file otherwise fails on an existing target.
    const Case cases[] = {
        {"a texture removed",
         [&](const ResourcesCopy& c) {
             std::filesystem::remove(c.Path(textures + "vil_roof.png"));
         },
         textures + "vil_roof.png", "missing"},
        {"a model texture removed",
         [&](const ResourcesCopy& c) {
             std::filesystem::remove(c.Path(textures + "mannequin.png"));
         },
         kDropModelFile, "texture mannequin does not load"},
        {"a PNG that takes over the BMP",
         [&](const ResourcesCopy& c) {
             std::filesystem::copy_file(c.Path(textures + "vil_dirt.png"),
                                        c.Path(textures + "vil_wood.png"));
         },
         textures + "vil_wood.bmp", "found as .png"},
        {"a picture of the wrong size",
         [&](const ResourcesCopy& c) {
             std::filesystem::copy_file(c.Path(textures + "glass_cup.png"),
                                        c.Path(textures + "vil_stone.png"),
                                        std::filesystem::copy_options::overwrite_existing);
         },
         textures + "vil_stone.png", "reads as 8 x 8"},
        {"a file that is no picture",
         [&](const ResourcesCopy& c) {
             WriteWholeFile(c.Path(textures + "vil_grass.png"), "not a picture");
         },
         textures + "vil_grass.png", "does not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResourcesCopy copy;
        c.breakIt(copy);
        CheckReport report;
        CheckTextures(copy.Root(), &report);
        EXPECT_TRUE(Reports(report, c.file, c.reported)) << AllFailures(report);
    }
}

namespace {

// A chunk: type, body size, version 0x303, then the body.
std::vector<uint8_t> Chunk(uint32_t type, const std::vector<uint8_t>& body) {
    // The stored size leaves out the 12 header bytes: a body of {1, 2} gives 14 bytes with a size
    // of 2, and an empty body gives the bare header.
    std::vector<uint8_t> bytes(12 + body.size());
    LittleEndianStore32(&bytes[0], type);
    LittleEndianStore32(&bytes[4], static_cast<uint32_t>(body.size()));
    LittleEndianStore32(&bytes[8], 0x303);
    std::copy(body.begin(), body.end(), bytes.begin() + 12);
    return bytes;
}

// Lays chunks end to end without padding, as siblings inside a container.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> bytes;
    for (const std::vector<uint8_t>& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

}  // namespace

// A mesh chunk takes 16 bytes here, so each leaf's body shrinks from 52 to 36 and the world's
// body, with two leaves, from 166 to 134. The sizes in all the enclosing headers must follow for
// the bytes to match.
TEST(ResgenRemoveChunks, DropsNestedChunksOfTheTypeAndShrinksTheirContainers) {
    const std::vector<uint8_t> mesh = Chunk(0x50E, {9, 9, 9, 9});
    // A struct whose bytes happen to spell a mesh chunk header is not looked into.
    const std::vector<uint8_t> structure = Chunk(1, Chunk(0x50E, {}));
    const std::vector<uint8_t> leaf = Chunk(9, Join({structure, Chunk(3, mesh)}));
    const std::vector<uint8_t> world =
        Chunk(11, Join({Chunk(1, {1, 2}), Chunk(10, Join({leaf, leaf})), Chunk(3, {})}));
    // The emptied extension stays as a header of size 0; removing its content does not remove the
    // container.
    const std::vector<uint8_t> leafWithout = Chunk(9, Join({structure, Chunk(3, {})}));
    const std::vector<uint8_t> expected = Chunk(
        11, Join({Chunk(1, {1, 2}), Chunk(10, Join({leafWithout, leafWithout})), Chunk(3, {})}));
    EXPECT_EQ(RemoveChunks(world, 0x50E), expected);
    // With nothing to remove, the input comes back byte for byte. The next line covers several
    // chunks at the top level, with the removed one first.
    EXPECT_EQ(RemoveChunks(expected, 0x50E), expected);
    EXPECT_EQ(RemoveChunks(Join({mesh, Chunk(3, {})}), 0x50E), Chunk(3, {}));
}

TEST(ResgenRemoveChunks, MalformedChunksGiveNothing) {
    // The world is 40 bytes: its own header at 0, the extension's at 12, the mesh's at 24 and four
    // body bytes at 36.
    std::vector<uint8_t> world = Chunk(11, Chunk(3, Chunk(0x50E, {1, 2, 3, 4})));
    // One byte short, the world's size of 28 exceeds the 27 bytes left. Seven bytes cannot hold a
    // header, and neither can the single byte after a complete world.
    const std::vector<std::vector<uint8_t>> cases = {
        std::vector<uint8_t>(world.begin(), world.end() - 1),    // truncated
        std::vector<uint8_t>(world.begin(), world.begin() + 7),  // a partial header
        Join({world, {0}}),                                      // a stray byte after it
    };
    for (const std::vector<uint8_t>& bytes : cases)
        EXPECT_TRUE(RemoveChunks(bytes, 0x50E).empty());
    // Byte 16 is the low byte of the extension's size, which goes from 16 to 255 while only 16
    // bytes remain for it.
    world[16] = 0xFF;  // the extension claims more than the world holds
    EXPECT_TRUE(RemoveChunks(world, 0x50E).empty());
}
