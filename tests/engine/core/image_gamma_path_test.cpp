// Gamma tables and correction, and the image search path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/errors.h"
#include "engine/core/file_functions.h"
#include "engine/core/images.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"

namespace {

using ImageGammaTest = StartedEngineTest;

// With an exponent of 1 neither table may change a value. This covers the state right after the
// start, before any call to ImageSetGamma.
TEST_F(ImageGammaTest, OneIsTheIdentityForBothTables) {
    // EngineStart set the device's gamma, 1.0.
    EXPECT_EQ(ImageGetGamma(), 1.0f);
    // ASSERT ends the test at the first wrong entry instead of reporting up to 512 of them.
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(ImageGetGammaTable()[i], i);
        ASSERT_EQ(ImageGetInverseGammaTable()[i], i);
    }
}

// The expected values follow 255 * (i / 255)^(1 / gamma) for the table and 255 * (i / 255)^gamma
// for the inverse, rounded to nearest. For 128 these give 180.67, stored as 181, and 64.25, stored
// as 64; cutting off the fraction would give 180 and fail.
TEST_F(ImageGammaTest, GammaTwoGivesTheStatedValues) {
    ASSERT_EQ(ImageSetGamma(2.0f), 1);
    const uint8_t* table = ImageGetGammaTable();
    const uint8_t* inverse = ImageGetInverseGammaTable();
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[1], 16);
    EXPECT_EQ(table[128], 181);
    EXPECT_EQ(table[255], 255);
    EXPECT_EQ(inverse[0], 0);
    // Rounding loses dark values here: 1 goes to 255 * (1 / 255)^2 = 0.004, stored as 0, so the
    // inverse table cannot tell 1 from 0.
    EXPECT_EQ(inverse[1], 0);
    EXPECT_EQ(inverse[128], 64);
    EXPECT_EQ(inverse[255], 255);
    // Both tables rise monotonically.
    for (int i = 1; i < 256; ++i) {
        EXPECT_GE(table[i], table[i - 1]);
        EXPECT_GE(inverse[i], inverse[i - 1]);
    }
}

TEST_F(ImageGammaTest, GammaThatIsNotPositiveIsRefused) {
    ASSERT_EQ(ImageSetGamma(2.0f), 1);
    // Negative zero compares equal to zero, and NaN fails every ordered comparison, so a check
    // written as "gamma <= 0" would let NaN through.
    for (float gamma : {0.0f, -1.0f, -0.0f, std::nanf("")}) {
        EXPECT_EQ(ImageSetGamma(gamma), 0) << gamma;
        EXPECT_EQ(TakeError().code, ErrorInvalidArgument);
    }
    // A refused call must leave both the gamma and the tables of the last good call in place.
    EXPECT_EQ(ImageGetGamma(), 2.0f);
    EXPECT_EQ(ImageGetGammaTable()[1], 16);
}

TEST_F(ImageGammaTest, ExtremeGammaStaysInRange) {
    // With huge exponents pow() leaves 0-255 only for x a hair above 1: entries clamp.
    ASSERT_EQ(ImageSetGamma(1e-30f), 1);
    // The table's exponent is about 1e30 here: 255 / 255 stays 1 at that power, while 254 / 255
    // drops to 0. The inverse table's exponent is nearly 0, which lifts even 1 / 255 to 1, hence
    // 255.
    EXPECT_EQ(ImageGetGammaTable()[255], 255);
    EXPECT_EQ(ImageGetGammaTable()[254], 0);
    EXPECT_EQ(ImageGetInverseGammaTable()[1], 255);
    ASSERT_EQ(ImageSetGamma(1e30f), 1);
    EXPECT_EQ(ImageGetGammaTable()[1], 255);
    EXPECT_EQ(ImageGetInverseGammaTable()[255], 255);
    EXPECT_EQ(ImageGetInverseGammaTable()[254], 0);
}

TEST_F(ImageGammaTest, CorrectingPassesColoursNotAlpha) {
    ASSERT_EQ(ImageSetGamma(2.0f), 1);
    Image* palettised = ImageCreate(2, 2, 4);
    ASSERT_EQ(ImageAllocatePixels(palettised), palettised);
    const uint8_t entry[4] = {1, 128, 255, 128};
    // Index 15 is the last one of a 4-bit image, at bytes 60 to 63 of the palette. Its alpha of
    // 128 would become 181 if the table were wrongly applied to it.
    std::memcpy(palettised->palette + 4 * 15, entry, 4);
    const uint8_t count = palettised->changeCount;
    ASSERT_EQ(ImageGammaCorrect(palettised), palettised);
    EXPECT_EQ(palettised->palette[60], 16);
    EXPECT_EQ(palettised->palette[61], 181);
    EXPECT_EQ(palettised->palette[62], 255);
    EXPECT_EQ(palettised->palette[63], 128);
    EXPECT_NE(palettised->flags & ImageFlagGammaCorrected, 0u);
    // Correction changes the palette in place without counting as a change, so code that watches
    // changeCount gets no signal from it.
    EXPECT_EQ(palettised->changeCount, count);
    // Twice applies the table twice: the flag is not consulted.
    ASSERT_EQ(ImageGammaCorrect(palettised), palettised);
    // The first pass took 1 to 16; the second looks up 16 and gets 64.
    EXPECT_EQ(palettised->palette[60], ImageGetGammaTable()[16]);
    ImageDestroy(palettised);

    Image* colour = ImageCreate(3, 2, 32);
    ASSERT_EQ(ImageAllocatePixels(colour), colour);
    // The 24 bytes are 3 x 2 pixels of 4 bytes, taken as rows without padding. The largest value
    // is 230, so the cast loses nothing.
    for (int i = 0; i < 24; ++i)
        colour->pixels[i] = static_cast<uint8_t>(10 * i);
    ASSERT_EQ(ImageGammaCorrect(colour), colour);
    for (int i = 0; i < 24; ++i) {
        const uint8_t original = static_cast<uint8_t>(10 * i);
        EXPECT_EQ(colour->pixels[i], i % 4 == 3 ? original : ImageGetGammaTable()[original]) << i;
    }
    ImageDestroy(colour);
}

// Missing data and an unsupported depth are told apart by their error codes. The 16-bit image has
// pixels, so only its depth can be the reason for the refusal.
TEST_F(ImageGammaTest, CorrectingRefusesMissingDataAndOtherDepths) {
    Image* noPalette = ImageCreate(2, 2, 8);
    EXPECT_EQ(ImageGammaCorrect(noPalette), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidArgument);
    Image* noPixels = ImageCreate(2, 2, 32);
    EXPECT_EQ(ImageGammaCorrect(noPixels), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidArgument);
    Image* sixteen = ImageCreate(2, 2, 16);
    ASSERT_EQ(ImageAllocatePixels(sixteen), sixteen);
    EXPECT_EQ(ImageGammaCorrect(sixteen), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidImageDepth);
    EXPECT_EQ(sixteen->flags & ImageFlagGammaCorrected, 0u);
    for (Image* image : {noPalette, noPixels, sixteen})
        ImageDestroy(image);
}

TEST_F(ImageGammaTest, PixelAndColourHelpersWorkInPlace) {
    ASSERT_EQ(ImageSetGamma(2.0f), 1);
    uint8_t pixels[8] = {1, 128, 255, 1, 128, 1, 0, 77};
    // Source and destination are the same buffer, so each byte must be read before it is
    // overwritten. The alphas 1 and 77 stay; a corrected 1 would show up as 16.
    ImageGammaCorrectPixels(pixels, pixels, 2);
    const uint8_t corrected[8] = {16, 181, 255, 1, 181, 16, 0, 77};
    EXPECT_EQ(0, std::memcmp(pixels, corrected, 8));
    uint8_t back[8];
    ImageGammaUncorrectPixels(back, corrected, 2);
    const uint8_t* inverse = ImageGetInverseGammaTable();
    // The inverse takes 16 back to 1 and 181 back to 128 (181 * 181 / 255 = 128.47), so these
    // colours survive the round trip.
    const uint8_t expected[8] = {inverse[16],  inverse[181], 255, 1,
                                 inverse[181], inverse[16],  0,   77};
    EXPECT_EQ(0, std::memcmp(back, expected, 8));
    uint8_t rgb[3] = {128, 1, 0};
    ImageGammaCorrectColour(rgb);
    EXPECT_EQ(rgb[0], 181);
    EXPECT_EQ(rgb[1], 16);
    EXPECT_EQ(rgb[2], 0);
}

// Drives ImageSearchPath with a callback that logs each candidate and decides when to stop, so the
// order of the search can be checked without any files.
class ImagePathTest : public StartedEngineTest {
  protected:
    struct Log {
        std::vector<std::string> candidates;
        int stopAt = -1;  // index of the candidate whose callback returns 0
        int spare = 0;    // characters appended to each candidate
    };
    static int32_t Record(char* candidate, void* context) {
        auto* log = static_cast<Log*>(context);
        // The text is copied before the filler is written behind it, so the log holds the
        // candidate as it was offered.
        log->candidates.emplace_back(candidate);
        // The buffer has room for `spare` more characters and the NUL.
        const size_t length = std::strlen(candidate);
        for (int i = 0; i < log->spare; ++i)
            candidate[length + i] = 'x';
        candidate[length + log->spare] = 0;
        // The candidate just logged has index size - 1, which is at least 0, so the default stopAt
        // of -1 never stops the search.
        return static_cast<int>(log->candidates.size()) - 1 == log->stopAt ? 0 : 1;
    }
    std::vector<std::string> Offered(const char* path, const char* name, int stopAt = -1) {
        EXPECT_NE(ImageSetPath(path), nullptr);
        Log log;
        log.stopAt = stopAt;
        // Both sides are char pointers, so this compares addresses: the search returns the
        // caller's own name pointer, even when the callback declined every candidate.
        EXPECT_EQ(ImageSearchPath(name, 5, Record, &log), name);
        return log.candidates;
    }
};

using Names = std::vector<std::string>;

// Elements are joined to the name with no separator added, so each must bring its own slash. An
// empty element at the start or between two semicolons offers the bare name, but a trailing
// semicolon adds nothing.
TEST_F(ImagePathTest, CandidatesFollowTheElementsInOrder) {
    EXPECT_EQ(Offered("a/;b/", "x.bmp"), (Names{"a/x.bmp", "b/x.bmp"}));
    EXPECT_EQ(Offered("a/;;b/", "x.bmp"), (Names{"a/x.bmp", "x.bmp", "b/x.bmp"}));
    EXPECT_EQ(Offered("a/;", "x.bmp"), (Names{"a/x.bmp"}));
    EXPECT_EQ(Offered(";a/", "x.bmp"), (Names{"x.bmp", "a/x.bmp"}));
    EXPECT_EQ(Offered("Resources/Textures/", "sub/x.bmp"), (Names{"Resources/Textures/sub/x.bmp"}));
    EXPECT_EQ(Offered("a/;b/;c/", "x", 1), (Names{"a/x", "b/x"}));
}

// A drive letter with a colon or a leading backslash makes a name absolute, and the path elements
// are then skipped.
TEST_F(ImagePathTest, AbsoluteNamesAndTheEmptyPathAreOfferedOnce) {
    for (const char* name : {"C:\\x.bmp", "c:x.bmp", "\\x.bmp"})
        EXPECT_EQ(Offered("a/;b/", name), (Names{name}));
    EXPECT_EQ(Offered("", "x.bmp"), (Names{"x.bmp"}));
    EXPECT_EQ(Offered("", "x.bmp", 0), (Names{"x.bmp"}));
}

TEST_F(ImagePathTest, LeadingSlashIsPrefixedThenTriedAsItStands) {
    EXPECT_EQ(Offered("a/;b/", "/x.bmp"), (Names{"a//x.bmp", "b//x.bmp", "/x.bmp"}));
    // Found through a prefix: no last try.
    EXPECT_EQ(Offered("a/;b/", "/x.bmp", 0), (Names{"a//x.bmp"}));
    // With an empty path the bare name is already the only candidate, so the last try must not
    // offer it twice.
    EXPECT_EQ(Offered("", "/x.bmp"), (Names{"/x.bmp"}));
}

TEST_F(ImagePathTest, SpareBytesAreUsableBehindEveryCandidate) {
    // The scratch buffer comes from the heap: ASan sees a write past it.
    ASSERT_NE(ImageSetPath(("a/;bb/;" + std::string(300, 'c') + "/").c_str()), nullptr);
    Log log;
    log.spare = 19;
    EXPECT_NE(ImageSearchPath("x", 19, Record, &log), nullptr);
    ASSERT_EQ(log.candidates.size(), 3u);
    // The third element has 300 letters and a slash, and the name adds one: 302, far longer than
    // the two before it, so the buffer must fit the longest element.
    EXPECT_EQ(log.candidates[2].size(), 302u);
    log = Log{};
    log.spare = 0;
    // With no spare characters the callback only rewrites the NUL in its place. Here the name is
    // the long part: "a/" and 500 letters make 502.
    EXPECT_NE(ImageSearchPath(std::string(500, 'n').c_str(), 0, Record, &log), nullptr);
    EXPECT_EQ(log.candidates[0].size(), 502u);
}

TEST_F(ImagePathTest, PathIsKeptAndGrows) {
    EXPECT_STREQ(ImageGetPath(), "");
    const std::string longPath = std::string(1000, 'p') + "/;q/";
    const char* argument = longPath.c_str();
    EXPECT_EQ(ImageSetPath(argument), argument);
    EXPECT_EQ(ImageGetPath(), longPath);
    // The text is equal but the address differs: the engine keeps a copy, so the caller may
    // release its string.
    EXPECT_NE(ImageGetPath(), argument);
    ImageSetPath("short/");
    EXPECT_STREQ(ImageGetPath(), "short/");
}

// The scratch member must stay declared before root, which is initialised from it. Only /b gets a
// file, and the constructor uses EXPECT because ASSERT returns from the function, which a
// constructor does not allow.
struct Folders {
    TempFolder scratch{"korvel-imagepath"};
    std::string root = scratch.Root().string();
    Folders() {
        for (const char* folder : {"/a", "/b", "/c"})
            EXPECT_EQ(mkdir((root + folder).c_str(), 0755), 0);
        WriteWholeFile(root + "/b/x.bmp", "BM");
    }
};

// Stops at the first candidate that exists, as image reading does.
int32_t StopAtExisting(char* candidate, void* context) {
    // The context string is written only on a hit, so callers must clear it between searches.
    auto* found = static_cast<std::string*>(context);
    if (FileExists(candidate)) {
        *found = candidate;
        return 0;
    }
    return 1;
}

TEST_F(ImagePathTest, FindsTheFileInTheFolderThatHoldsIt) {
    Folders folders;
    const std::string path = folders.root + "/a/;" + folders.root + "/b/;" + folders.root + "/c/";
    ASSERT_NE(ImageSetPath(path.c_str()), nullptr);
    std::string found;
    EXPECT_NE(ImageSearchPath("x.bmp", 5, StopAtExisting, &found), nullptr);
    EXPECT_EQ(found, folders.root + "/b/x.bmp");

    // An absolute Linux path still opens when no prefix leads to it.
    const std::string absolute = folders.root + "/b/x.bmp";
    found.clear();
    ASSERT_NE(ImageSetPath("Resources/Textures/;other/"), nullptr);
    EXPECT_NE(ImageSearchPath(absolute.c_str(), 5, StopAtExisting, &found), nullptr);
    EXPECT_EQ(found, absolute);
    found.clear();
    // A name found nowhere still gives a non-null result; only the untouched string shows the
    // miss.
    EXPECT_NE(ImageSearchPath("y.bmp", 5, StopAtExisting, &found), nullptr);
    EXPECT_EQ(found, "");
}

// Uses counting memory instead of the plain started engine, so that a test can make allocations
// fail.
class ImagePathMemoryTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(EngineStartOnRecordingDevice(0, CountingMemoryInstall())); }
    void TearDown() override { EngineShutDown(); }
};

TEST_F(ImagePathMemoryTest, FailedGrowthKeepsTheOldContents) {
    ASSERT_NE(ImageSetPath("keep/"), nullptr);
    // Set after the short path is stored, so that only the requests for the 500-character strings
    // below reach the limit.
    CountingMemoryGet()->failSizeAtLeast = 400;
    const std::string longPath(500, 'p');
    EXPECT_EQ(ImageSetPath(longPath.c_str()), nullptr);
    ErrorRecord error;
    ErrorGet(&error);
    EXPECT_EQ(error.code, ErrorOutOfMemory);
    EXPECT_STREQ(ImageGetPath(), "keep/");
    int calls = 0;
    auto count = [](char*, void* context) -> int32_t {
        ++*static_cast<int*>(context);
        return 1;
    };
    // Here null means that the candidate buffer could not be allocated, unlike a search that finds
    // nothing, which returns the name. The callback must not run at all.
    EXPECT_EQ(ImageSearchPath(longPath.c_str(), 0, count, &calls), nullptr);
    EXPECT_EQ(calls, 0);
    ErrorGet(&error);
    EXPECT_EQ(error.code, ErrorOutOfMemory);
}

}  // namespace
