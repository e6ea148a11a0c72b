// The image file-format registry, reading along the search path, masked reading and the
// row converter.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/errors.h"
#include "tests/engine/core/image_file_support.h"

namespace {

// Readers that record what they were asked for.
std::vector<std::string> readerCalls;
Image* RecordingReader(const char* name) {
    readerCalls.emplace_back(name);
    Image* image = ImageCreate(1, 1, 32);
    ImageAllocatePixels(image);
    return image;
}
Image* FailingReader(const char* name) {
    readerCalls.emplace_back(name);
    return nullptr;
}
Image* OtherReader(const char* name) {
    readerCalls.emplace_back(std::string("other:") + name);
    return nullptr;
}
std::vector<std::string> writerCalls;
Image* RecordingWriter(Image* image, const char* name) {
    writerCalls.emplace_back(name);
    return image;
}

class ImageFormatTest : public ImageFileTest {
  protected:
    void SetUp() override {
        ImageFileTest::SetUp();
        readerCalls.clear();
        writerCalls.clear();
    }
    void Touch(const std::string& name) { WriteFileBytes(Scratch(name), {'x'}); }
    void UseScratchPath() { ASSERT_NE(ImageSetPath((folder + "/").c_str()), nullptr); }
    static void Release(Image* image) {
        if (image != nullptr)
            ImageDestroy(image);
    }
};

TEST_F(ImageFormatTest, ExtensionMatchesInLowerOrUpperCaseOnly) {
    ASSERT_EQ(ImageRegisterFileFormat("bmp", RecordingReader, nullptr), 1);
    UseScratchPath();
    for (const char* name : {"a.bmp", "a.BMP", "a.Bmp"})
        Touch(name);
    Release(ImageRead("a.bmp"));
    Release(ImageRead("a.BMP"));
    EXPECT_EQ(ImageRead("a.Bmp"), nullptr);
    EXPECT_EQ(readerCalls, (std::vector<std::string>{folder + "/a.bmp", folder + "/a.BMP"}));
}

TEST_F(ImageFormatTest, DotsInFoldersAreNoExtension) {
    ASSERT_EQ(ImageRegisterFileFormat("old", RecordingReader, nullptr), 1);
    ASSERT_EQ(ImageRegisterFileFormat("bmp", RecordingReader, nullptr), 1);
    UseScratchPath();
    ASSERT_EQ(mkdir(Scratch("dir.old").c_str(), 0755), 0);
    Touch("dir.old/file");
    EXPECT_EQ(ImageRead("dir.old/file"), nullptr);
    EXPECT_EQ(ImageRead("dir.old\\file"), nullptr);
    EXPECT_TRUE(readerCalls.empty());
    Touch("dir.old/file.bmp");
    Release(ImageRead("dir.old/file.bmp"));
    EXPECT_EQ(readerCalls.size(), 1u);

    // c:x.bmp is absolute (offered once, unprefixed) and has the extension .bmp.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    Touch("c:x.bmp");
    Image* image = ImageRead("c:x.bmp");
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_NE(image, nullptr);
    Release(image);
    EXPECT_EQ(readerCalls.back(), "c:x.bmp");
}

TEST_F(ImageFormatTest, NewestFormatIsTriedFirstAndLowerBeforeUpper) {
    ASSERT_EQ(ImageRegisterFileFormat("bmp", RecordingReader, nullptr), 1);
    ASSERT_EQ(ImageRegisterFileFormat("png", RecordingReader, nullptr), 1);
    ASSERT_EQ(mkdir(Scratch("first").c_str(), 0755), 0);
    ASSERT_NE(ImageSetPath((folder + "/first/;" + folder + "/").c_str()), nullptr);
    Touch("wall.bmp");
    Touch("wall.png");
    EXPECT_STREQ(ImageFindFileExtension("wall"), ".png");
    Touch("stone.BMP");
    Touch("stone.bmp");
    EXPECT_STREQ(ImageFindFileExtension("stone"), ".bmp");
    // File names match without regard to case, so the lower form finds roof.BMP first.
    Touch("roof.BMP");
    EXPECT_STREQ(ImageFindFileExtension("roof"), ".bmp");
    // An earlier path element wins over a newer format.
    Touch("first/wall.bmp");
    EXPECT_STREQ(ImageFindFileExtension("wall"), ".bmp");
    EXPECT_EQ(ImageFindFileExtension("missing"), nullptr);
}

TEST_F(ImageFormatTest, RegistrationReusesTheEntryAndReplacesWhatIsGiven) {
    ASSERT_EQ(ImageRegisterFileFormat("bmp", RecordingReader, nullptr), 1);
    ASSERT_EQ(ImageRegisterFileFormat("BMP", nullptr, RecordingWriter), 1);
    UseScratchPath();
    Touch("a.bmp");
    Release(ImageRead("a.bmp"));
    EXPECT_EQ(readerCalls.size(), 1u);
    Image* image = ImageCreate(1, 1, 32);
    EXPECT_EQ(ImageWrite(image, Scratch("out.BMP").c_str()), image);
    EXPECT_EQ(writerCalls, (std::vector<std::string>{Scratch("out.BMP")}));
    // A new reader replaces the old one; the writer stays.
    ASSERT_EQ(ImageRegisterFileFormat("bmp", OtherReader, nullptr), 1);
    EXPECT_EQ(ImageRead("a.bmp"), nullptr);
    EXPECT_EQ(readerCalls.back(), "other:" + Scratch("a.bmp"));
    EXPECT_EQ(ImageWrite(image, Scratch("again.bmp").c_str()), image);
    EXPECT_EQ(writerCalls.size(), 2u);
    // Without a dot, or without a writer for the extension, nothing is written.
    EXPECT_EQ(ImageWrite(image, Scratch("noextension").c_str()), nullptr);
    ASSERT_EQ(ImageRegisterFileFormat("png", RecordingReader, nullptr), 1);
    EXPECT_EQ(ImageWrite(image, Scratch("x.png").c_str()), nullptr);
    EXPECT_EQ(writerCalls.size(), 2u);
    ImageDestroy(image);
}

TEST_F(ImageFormatTest, ExtensionsAreCutToEighteenCharacters) {
    ASSERT_EQ(ImageRegisterFileFormat("abcdefghijklmnopqrstuvwxyz", RecordingReader, nullptr), 1);
    UseScratchPath();
    Touch("long.abcdefghijklmnopqr");
    Touch("long.abcdefghijklmnopqrstuvwxyz");
    EXPECT_STREQ(ImageFindFileExtension("long"), ".abcdefghijklmnopqr");
    EXPECT_EQ(ImageRead("long.abcdefghijklmnopqrstuvwxyz"), nullptr);
    EXPECT_TRUE(readerCalls.empty());
    Release(ImageRead("long.ABCDEFGHIJKLMNOPQR"));
    EXPECT_EQ(readerCalls.size(), 1u);
}

TEST_F(ImageFormatTest, AFileThatFailsToReadLetsTheSearchGoOn) {
    ASSERT_EQ(ImageRegisterFileFormat("bmp", ImageReadBmp, nullptr), 1);
    ASSERT_EQ(mkdir(Scratch("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Scratch("b").c_str(), 0755), 0);
    WriteFileBytes(Scratch("a/x.bmp"), {'n', 'o', 't', ' ', 'a', ' ', 'b', 'm', 'p'});
    WriteFileBytes(Scratch("b/x.bmp"), ReadFileBytes(FixturePath("bmp24.bmp")));
    ASSERT_NE(ImageSetPath((folder + "/a/;" + folder + "/b/").c_str()), nullptr);
    Image* image = ImageRead("x.bmp");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 21);
    ImageDestroy(image);
    // Every candidate failing gives null; unknown extensions read nothing.
    ASSERT_EQ(ImageRegisterFileFormat("bmp", FailingReader, nullptr), 1);
    EXPECT_EQ(ImageRead("x.bmp"), nullptr);
    EXPECT_EQ(readerCalls.size(), 2u);
    EXPECT_EQ(ImageRead("x.tga"), nullptr);
    EXPECT_EQ(ImageRead("x"), nullptr);
}

// A candidate that is there and cannot be opened (a link to itself, ELOOP, which root meets
// too) is passed over as a missing one is, so that a later candidate is still found, and the
// system's error of the first such is kept until ImageGetOpenFailure reads it (which clears
// it). A name that is nowhere keeps nothing.
TEST_F(ImageFormatTest, ACandidateThatCannotBeOpenedIsKeptWithItsReason) {
    ASSERT_EQ(ImageRegisterFileFormat("bmp", RecordingReader, nullptr), 1);
    ASSERT_EQ(ImageRegisterFileFormat("png", RecordingReader, nullptr), 1);
    ASSERT_EQ(mkdir(Scratch("a").c_str(), 0755), 0);
    ASSERT_NE(ImageSetPath((folder + "/a/;" + folder + "/").c_str()), nullptr);
    ASSERT_EQ(symlink("loop.png", Scratch("a/loop.png").c_str()), 0);
    Touch("loop.bmp");
    EXPECT_EQ(ImageGetOpenFailure(), 0);

    // Found all the same as a .bmp further on; the .png's error is kept, and read once.
    EXPECT_STREQ(ImageFindFileExtension("loop"), ".bmp");
    EXPECT_EQ(ImageGetOpenFailure(), ELOOP);
    EXPECT_EQ(ImageGetOpenFailure(), 0);

    // Read by its full name: no reader runs on it, the error is kept.
    EXPECT_EQ(ImageRead("loop.png"), nullptr);
    EXPECT_TRUE(readerCalls.empty());
    EXPECT_EQ(ImageGetOpenFailure(), ELOOP);

    // Absent everywhere, or a folder that opens: nothing kept.
    EXPECT_EQ(ImageFindFileExtension("missing"), nullptr);
    EXPECT_EQ(ImageRead("missing.png"), nullptr);
    ASSERT_EQ(symlink(".", Scratch("dot.png").c_str()), 0);
    EXPECT_STREQ(ImageFindFileExtension("dot"), ".png");
    EXPECT_EQ(ImageGetOpenFailure(), 0);
}

// A file the user may not read, and one in a folder the user may not read, are kept with
// EACCES. Root reads them: the test needs another user.
TEST_F(ImageFormatTest, AnUnreadableCandidateIsKeptWithPermissionDenied) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads a file of mode 0000: run as another user to see EACCES";
    ASSERT_EQ(ImageRegisterFileFormat("png", RecordingReader, nullptr), 1);
    UseScratchPath();
    Touch("locked.png");
    ASSERT_EQ(chmod(Scratch("locked.png").c_str(), 0), 0);
    ASSERT_EQ(mkdir(Scratch("shut").c_str(), 0755), 0);
    Touch("shut/inside.png");
    ASSERT_EQ(chmod(Scratch("shut").c_str(), 0), 0);
    EXPECT_EQ(ImageFindFileExtension("locked"), nullptr);
    EXPECT_EQ(ImageGetOpenFailure(), EACCES);
    EXPECT_EQ(ImageFindFileExtension("shut/inside"), nullptr);
    EXPECT_EQ(ImageGetOpenFailure(), EACCES);
    ASSERT_EQ(chmod(Scratch("shut").c_str(), 0755), 0);  // so that the folder can be removed
}

TEST_F(ImageFormatTest, MaskedReadTakesTheMaskBrightnessAsAlpha) {
    ASSERT_EQ(ImageRegisterFileFormat("bmp", ImageReadBmp, nullptr), 1);
    ASSERT_NE(ImageSetPath((std::string(KORVEL_SOURCE_DIR) + "/tests/data/images/").c_str()),
              nullptr);
    Image* plain = ImageRead("bmp8.bmp");
    Image* mask = ImageRead("bmp8_im.bmp");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(mask, nullptr);
    const int64_t live = CountingMemoryGet()->live;
    Image* masked = ImageReadMasked("bmp8.bmp", "bmp8_im.bmp");
    ASSERT_NE(masked, nullptr);
    EXPECT_EQ(masked->depth, 32);
    const std::vector<uint8_t> colours = ExpandToRgba(plain);
    const std::vector<uint8_t> maskColours = ExpandToRgba(mask);
    const std::vector<uint8_t> result = ExpandToRgba(masked);
    ASSERT_EQ(result.size(), colours.size());
    for (size_t i = 0; i < result.size(); i += 4) {
        EXPECT_EQ(0, std::memcmp(&result[i], &colours[i], 3));
        EXPECT_EQ(result[i + 3],
                  std::max({maskColours[i], maskColours[i + 1], maskColours[i + 2]}));
    }
    ImageDestroy(masked);
    // Nothing of the masked read is left: the mask went with it.
    EXPECT_EQ(CountingMemoryGet()->live, live);

    Image* unmasked = ImageReadMasked("bmp8.bmp", "");
    ASSERT_NE(unmasked, nullptr);
    EXPECT_EQ(unmasked->depth, 8);
    ImageDestroy(unmasked);
    EXPECT_EQ(ImageReadMasked("bmp8.bmp", "missing.bmp"), nullptr);
    // A mask smaller than the picture is refused and both images go.
    EXPECT_EQ(ImageReadMasked("bmp24.bmp", "bmp8.bmp"), nullptr);
    EXPECT_EQ(TakeCode(), ErrorInvalidImage);
    EXPECT_EQ(CountingMemoryGet()->live, live);
    ImageDestroy(plain);
    ImageDestroy(mask);
}

class ImageConvertRowTest : public StartedEngineTest {};

TEST_F(ImageConvertRowTest, EachSupportedPair) {
    Image* image = ImageCreate(4, 2, 32);
    ASSERT_EQ(ImageAllocatePixels(image), image);
    auto row = [&](int32_t y) {
        return std::vector<uint8_t>(image->pixels + y * image->stride,
                                    image->pixels + y * image->stride + 16);
    };
    const uint8_t words15[8] = {0xFF, 0x7F, 0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00};
    ASSERT_EQ(ImageConvertRow(image, 1, words15, 15, 0), 1);
    EXPECT_EQ(row(1), (std::vector<uint8_t>{248, 248, 248, 255, 248, 0, 0, 255, 0, 248, 0, 255, 0,
                                            0, 248, 255}));
    const uint8_t words16[8] = {0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00};
    ASSERT_EQ(ImageConvertRow(image, 0, words16, 16, 0), 1);
    EXPECT_EQ(row(0), (std::vector<uint8_t>{248, 252, 248, 255, 248, 0, 0, 255, 0, 252, 0, 255, 0,
                                            0, 248, 255}));
    const uint8_t bytes32[16] = {10, 20, 30, 40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(ImageConvertRow(image, 0, bytes32, 32, 0), 1);
    EXPECT_EQ(row(0),
              (std::vector<uint8_t>{30, 20, 10, 255, 3, 2, 1, 255, 7, 6, 5, 255, 11, 10, 9, 255}));
    ASSERT_EQ(ImageConvertRow(image, 0, bytes32, 24, 1), 1);
    EXPECT_EQ(row(0),
              (std::vector<uint8_t>{10, 20, 30, 255, 40, 1, 2, 255, 3, 4, 5, 255, 6, 7, 8, 255}));
    // Indices through a palette the caller supplies.
    std::vector<uint8_t> palette(1024);
    for (size_t i = 0; i < palette.size(); ++i)
        palette[i] = static_cast<uint8_t>(i / 4 + (i % 4) * 50);
    ImageSetPalette(image, palette.data());
    const uint8_t nibbles[2] = {0x1F, 0xA0};
    ASSERT_EQ(ImageConvertRow(image, 1, nibbles, 4, 0), 1);
    EXPECT_EQ(row(1), (std::vector<uint8_t>{1, 51, 101, 151, 15, 65, 115, 165, 10, 60, 110, 160, 0,
                                            50, 100, 150}));
    ImageSetPalette(image, nullptr);
    EXPECT_EQ(ImageConvertRow(image, 1, nibbles, 4, 0), 0);
    EXPECT_EQ(TakeError().code, ErrorInvalidImage);
    EXPECT_EQ(ImageConvertRow(image, 2, bytes32, 32, 0), 0);
    EXPECT_EQ(TakeError().code, ErrorInvalidArgument);
    ImageDestroy(image);

    Image* indexed = ImageCreate(10, 1, 4);
    ASSERT_EQ(ImageAllocatePixels(indexed), indexed);
    const uint8_t bits[2] = {0xA5, 0x80};
    ASSERT_EQ(ImageConvertRow(indexed, 0, bits, 1, 0), 1);
    EXPECT_EQ(std::vector<uint8_t>(indexed->pixels, indexed->pixels + 10),
              (std::vector<uint8_t>{1, 0, 1, 0, 0, 1, 0, 1, 1, 0}));
    const uint8_t eight[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(ImageConvertRow(indexed, 0, eight, 8, 0), 0);
    EXPECT_EQ(TakeError().code, ErrorInvalidImageDepth);
    EXPECT_EQ(ImageConvertRow(indexed, 0, eight, 24, 0), 0);
    EXPECT_EQ(TakeError().code, ErrorInvalidImageDepth);
    ImageDestroy(indexed);
}

}  // namespace
