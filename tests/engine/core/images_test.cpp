// Image records: the stride rule, pixel blocks and the size check, copying between
// depths, masks and image plugins.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/images.h"
#include "engine/core/streams.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/engine_fixture.h"

namespace {

// Exercises image records through their public functions and reads the results back from the
// record's own fields: stride, flags, palette pointer and change count. An image starts without
// pixels; a test then lets ImageAllocatePixels make the block or points the record at a buffer of
// its own, and ImageFlagOwnsPixels marks the first case. A refused call shows as a null or zero
// result, and the error code is taken after it. The allocation-failure and plugin tests start the
// engine themselves, because the allocator must be handed in at the start and the plugin is
// registered before the engine opens.
class ImageTest : public StartedEngineTest {
  protected:
    // An image with allocated pixels, every pixel byte and palette byte a distinct value.
    static Image* Patterned(int32_t width, int32_t height, int32_t depth, uint8_t seed = 1) {
        Image* image = ImageCreate(width, height, depth);
        EXPECT_NE(image, nullptr);
        EXPECT_EQ(ImageAllocatePixels(image), image);
        for (int32_t y = 0; y < height; ++y) {
            // (depth + 7) / 8 is the byte count of one pixel: 1 at depth 4 as well as 8, and 4 at
            // depth 32. Five pixels at depth 4 therefore fill five bytes, one index in each.
            // Padding between the row's end and the stride is not written.
            for (int32_t x = 0; x < (depth + 7) / 8 * width; ++x) {
                const int value = seed + 7 * y + 3 * x;
                // At depth 4 the value is kept to 0-15 so that it is a valid index into 16 palette
                // entries; at other depths it wraps at 256. With seed 1, x = 4, y = 1 the sum is 1
                // + 7 + 12 = 20, stored as 4 at depth 4 and as 20 at depth 8.
                image->pixels[y * image->stride + x] =
                    static_cast<uint8_t>(depth == 4 ? value % 16 : value);
            }
        }
        // 4 << depth is the palette's size in bytes, four for an entry: 64 at depth 4 and 1024 at
        // depth 8. The multiplier differs from the one for pixels, so a copy that mixed the two up
        // would show.
        if (image->palette != nullptr) {
            for (int32_t i = 0; i < 4 << depth; ++i)
                image->palette[i] = static_cast<uint8_t>(seed * 5 + i * 11);
        }
        return image;
    }
    // Goes through the image's current stride, so it also holds for a stride set by a test. There
    // is no bounds check: x and y must lie inside the image, and the pixels must exist.
    static const uint8_t* Pixel(const Image* image, int32_t x, int32_t y) {
        return image->pixels + y * image->stride + x * ((image->depth + 7) / 8);
    }
};

TEST_F(ImageTest, StrideFollowsRowBytesRoundedToFour) {
    struct Case {
        int32_t width, depth, stride;
    };
    // The expected strides are width times bytes per pixel, rounded up to a multiple of four: 3 x
    // 1 = 3 becomes 4, 5 x 1 = 5 becomes 8, and 3 x 4 = 12 stays. Depth 4 counts as one byte per
    // pixel, so it gives the same stride as depth 8.
    for (const Case& c : {Case{3, 32, 12}, Case{3, 8, 4}, Case{3, 4, 4}, Case{5, 8, 8},
                          Case{1, 32, 4}, Case{4, 8, 4}}) {
        Image* image = ImageCreate(c.width, 2, c.depth);
        ASSERT_NE(image, nullptr);
        // Creation stores the size but no block; ownership and the first step of the change count
        // come with the allocation below.
        EXPECT_EQ(image->flags, 0u);
        EXPECT_EQ(image->pixels, nullptr);
        EXPECT_EQ(image->changeCount, 0);
        ASSERT_EQ(ImageAllocatePixels(image), image);
        EXPECT_EQ(image->stride, c.stride) << c.width << " x depth " << c.depth;
        EXPECT_EQ(image->flags, ImageFlagOwnsPixels);
        EXPECT_EQ(image->changeCount, 1);
        ImageDestroy(image);
    }
}

TEST_F(ImageTest, OneZeroFilledBlockWithThePaletteBehindTheRows) {
    Image* image = ImageCreate(2, 2, 8);
    ASSERT_EQ(ImageAllocatePixels(image), image);
    // Two pixels of one byte round up to a stride of 4, and two rows make 8 bytes, which is where
    // the palette begins.
    EXPECT_EQ(ImageGetPalette(image), ImageGetPixels(image) + 8);
    // The whole block, rows and 256 palette entries, is zero and addressable.
    for (int i = 0; i < 8 + 1024; ++i)
        ASSERT_EQ(image->pixels[i], 0) << i;
    ImageDestroy(image);

    Image* small = ImageCreate(3, 1, 4);
    ASSERT_EQ(ImageAllocatePixels(small), small);
    EXPECT_EQ(small->palette, small->pixels + 4);
    // Sixteen entries of four bytes end at byte 63, so this reads the last byte of the depth-4
    // palette.
    EXPECT_EQ(small->palette[63], 0);
    ImageDestroy(small);

    Image* colour = ImageCreate(3, 1, 32);
    ASSERT_EQ(ImageAllocatePixels(colour), colour);
    EXPECT_EQ(ImageGetPalette(colour), nullptr);
    ImageDestroy(colour);
}

TEST_F(ImageTest, SecondAllocationOrForeignPixelsRefusedSilently) {
    Image* image = ImageCreate(4, 4, 32);
    ASSERT_EQ(ImageAllocatePixels(image), image);
    // The null result is the sole sign of a second allocation: no error is raised, and the first
    // block stays with the image.
    EXPECT_EQ(ImageAllocatePixels(image), nullptr);
    EXPECT_EQ(TakeError().code, ErrorNone);
    ImageDestroy(image);

    std::vector<uint8_t> foreign(64, 0xAB);
    Image* wrapped = ImageCreate(4, 4, 32);
    ImageSetPixels(wrapped, foreign.data());
    ImageSetStride(wrapped, 16);
    // Setting the pixels and setting the stride each count as one change.
    EXPECT_EQ(wrapped->changeCount, 2);
    EXPECT_EQ(ImageAllocatePixels(wrapped), nullptr);
    // Memory set by the caller is never freed here (ASan would report a bad free).
    EXPECT_EQ(ImageFreePixels(wrapped), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidImage);
    EXPECT_EQ(ImageDestroy(wrapped), 1);
    EXPECT_EQ(foreign[63], 0xAB);
}

TEST_F(ImageTest, FreePixelsClearsTheBlock) {
    Image* image = Patterned(3, 3, 8);
    // The change count is a single byte and may wrap, so the expected value below is cast back to
    // uint8_t after the addition.
    const uint8_t count = image->changeCount;
    ASSERT_EQ(ImageFreePixels(image), image);
    EXPECT_EQ(image->pixels, nullptr);
    EXPECT_EQ(image->palette, nullptr);
    EXPECT_EQ(image->flags & ImageFlagOwnsPixels, 0u);
    EXPECT_EQ(image->changeCount, static_cast<uint8_t>(count + 1));
    // The image can take a new block afterwards.
    EXPECT_EQ(ImageAllocatePixels(image), image);
    ImageDestroy(image);
}

TEST_F(ImageTest, SizeCheckRefusesBeforeAllocating) {
    struct Case {
        int32_t width, height, depth;
        bool ok;
    };
    // ImageCreate accepts these sizes without complaint; the refusal comes from
    // ImageAllocatePixels. The row total has to be worked out wider than 32 signed bits, since 4
    // GB would not fit. 8192 x 8193 x 4 is 268,468,224 bytes, one row of 32,768 over the limit. A
    // zero side is allowed.
    const Case cases[] = {
        {-1, 4, 32, false},
        {4, -1, 8, false},
        {ImageMaxSide + 1, 1, 8, false},
        {1, ImageMaxSide + 1, 8, false},
        {ImageMaxSide, ImageMaxSide, 32, false},  // 4 GB of rows
        {8192, 8193, 32, false},                  // just above 256 MB
        {4, 4, 0, false},
        {4, 4, 33, false},
        {4, 4, -8, false},
        {ImageMaxSide, 1, 32, true},
        {0, 5, 8, true},
        {5, 0, 32, true},
        {0, 0, 4, true},
    };
    for (const Case& c : cases) {
        Image* image = ImageCreate(c.width, c.height, c.depth);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(ImageAllocatePixels(image) != nullptr, c.ok)
            << c.width << " x " << c.height << " x " << c.depth;
        EXPECT_EQ(TakeError().code, c.ok ? ErrorNone : ErrorInvalidImage);
        EXPECT_EQ(image->pixels != nullptr, c.ok);
        ImageDestroy(image);
    }
    // 8192 x 8192 x 32 is exactly 256 MB and allowed by the check itself.
    EXPECT_EQ(ImageCheckSize(8192, 8192, 32, nullptr, 0), 1);
}

TEST_F(ImageTest, SizeCheckKnowsWhatAMemoryStreamStillHolds) {
    std::array<uint8_t, 100> bytes{};
    StreamMemoryDescriptor descriptor{bytes.data(), bytes.size()};
    Stream* stream = StreamOpen(StreamKindMemory, StreamAccessRead, &descriptor);
    ASSERT_NE(stream, nullptr);
    // The last argument is the number of bytes the caller means to read, compared with what the
    // stream has left. Exactly 100 of 100 passes and 101 fails.
    EXPECT_EQ(ImageCheckSize(5, 5, 32, stream, 100), 1);
    EXPECT_EQ(ImageCheckSize(5, 5, 32, stream, 101), 0);
    EXPECT_EQ(TakeError().code, ErrorInvalidImage);
    uint8_t skipped[40];
    ASSERT_EQ(StreamRead(stream, skipped, 40), 40u);
    // After 40 bytes are read, 60 remain, so the limit follows the read position and not the size
    // of the buffer.
    EXPECT_EQ(ImageCheckSize(5, 5, 32, stream, 61), 0);
    EXPECT_EQ(ImageCheckSize(5, 5, 32, stream, 60), 1);
    StreamClose(stream, nullptr);
}

TEST_F(ImageTest, ZeroSizedImageHasItsPaletteAndCopiesNothing) {
    Image* empty = ImageCreate(0, 3, 8);
    ASSERT_EQ(ImageAllocatePixels(empty), empty);
    ASSERT_NE(ImageGetPalette(empty), nullptr);
    EXPECT_EQ(empty->stride, 0);
    // The 9 differs from the source's last palette byte, (5 + 1023 * 11) mod 256 = 250, so
    // equality after the copy proves that the palette went across although no pixel did.
    empty->palette[1023] = 9;
    Image* other = Patterned(2, 3, 8);
    EXPECT_EQ(ImageCopy(empty, other), empty);
    EXPECT_EQ(empty->palette[1023], other->palette[1023]);
    ImageDestroy(empty);
    ImageDestroy(other);
}

TEST_F(ImageTest, CopySameDepthRowByRowWithEachStride) {
    for (int32_t depth : {4, 8, 32}) {
        Image* source = Patterned(5, 3, depth, 3);
        // The destination gets no block of its own. Its rows start at bytes 0, 40 and 80 of the
        // buffer below and its palette at 120, while the source's stride is 8 or 20. Copying the
        // pixels as one run would put the second row in the wrong place.
        Image* destination = ImageCreate(5, 3, depth);
        // A wider destination stride: the padding stays untouched.
        std::vector<uint8_t> memory(3 * 40 + 1024, 0xEE);
        ImageSetPixels(destination, memory.data());
        ImageSetStride(destination, 40);
        ImageSetPalette(destination, memory.data() + 120);
        const uint8_t count = destination->changeCount;
        ASSERT_EQ(ImageCopy(destination, source), destination) << depth;
        EXPECT_EQ(destination->changeCount, static_cast<uint8_t>(count + 1));
        const int32_t rowBytes = (depth + 7) / 8 * 5;
        for (int32_t y = 0; y < 3; ++y) {
            EXPECT_EQ(0, std::memcmp(memory.data() + 40 * y, Pixel(source, 0, y), rowBytes));
            // The first byte behind the copied part of the row keeps its fill value, so the copy
            // stops at the row's bytes and does not run on to either stride.
            EXPECT_EQ(memory[40 * y + rowBytes], 0xEE);
        }
        if (depth <= 8) {
            EXPECT_EQ(0, std::memcmp(memory.data() + 120, source->palette, 4u << depth));
        }
        ImageDestroy(source);
        ImageDestroy(destination);
    }
}

TEST_F(ImageTest, CopyIndicesIntoEightBitsKeepsTheDestinationPalette) {
    Image* source = Patterned(3, 2, 4);
    Image* destination = Patterned(3, 2, 8, 9);
    // Seed 9 gives the destination a palette unlike the source's. The snapshot is taken before the
    // copy so that an overwritten entry would be noticed. A 4-bit source has 16 entries, too few
    // to replace 256.
    const std::vector<uint8_t> palette(destination->palette, destination->palette + 1024);
    ASSERT_EQ(ImageCopy(destination, source), destination);
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(*Pixel(destination, x, y), *Pixel(source, x, y));
    }
    EXPECT_EQ(0, std::memcmp(destination->palette, palette.data(), 1024));
    ImageDestroy(source);
    ImageDestroy(destination);
}

TEST_F(ImageTest, IndicesCopyWithoutASourcePalette) {
    // Only an expansion into colours needs the source's palette; copied indices do not,
    // and the destination then keeps its own palette.
    for (int32_t from : {4, 8}) {
        Image* source = Patterned(3, 2, from);
        // This drops just the pointer. The palette shares one block with the rows, so it is still
        // released with the pixels.
        ImageSetPalette(source, nullptr);
        Image* destination = Patterned(3, 2, 8, 9);
        const std::vector<uint8_t> palette(destination->palette, destination->palette + 1024);
        ASSERT_EQ(ImageCopy(destination, source), destination) << from;
        for (int32_t y = 0; y < 2; ++y) {
            for (int32_t x = 0; x < 3; ++x)
                EXPECT_EQ(*Pixel(destination, x, y), *Pixel(source, x, y)) << from;
        }
        EXPECT_EQ(0, std::memcmp(destination->palette, palette.data(), 1024)) << from;
        ImageDestroy(source);
        ImageDestroy(destination);
    }
}

TEST_F(ImageTest, CopyPalettisedIntoColourTakesTheEntriesAlphaIncluded) {
    for (int32_t depth : {4, 8}) {
        Image* source = Patterned(3, 2, depth);
        // Depth-4 indices are 0-15; a stray high nibble must not reach past 16 entries.
        if (depth == 4)
            source->pixels[0] = 0xF3;
        Image* destination = ImageCreate(3, 2, 32);
        ASSERT_EQ(ImageAllocatePixels(destination), destination);
        ASSERT_EQ(ImageCopy(destination, source), destination);
        for (int32_t y = 0; y < 2; ++y) {
            for (int32_t x = 0; x < 3; ++x) {
                // The stray byte 0xF3 must act as index 3, which is bytes 12 to 15 of the palette.
                // Unmasked it would be 243, at byte 972 of a 64-byte palette.
                const int index = *Pixel(source, x, y) & (depth == 4 ? 0x0F : 0xFF);
                EXPECT_EQ(0, std::memcmp(Pixel(destination, x, y), source->palette + 4 * index, 4))
                    << depth << ": " << x << ", " << y;
            }
        }
        ImageDestroy(source);
        ImageDestroy(destination);
    }
}

TEST_F(ImageTest, CopyRefusesWhatItCannotDoSafely) {
    Image* four = Patterned(4, 4, 4);
    Image* eight = Patterned(4, 4, 8);
    Image* colour = Patterned(4, 4, 32);
    Image* small = Patterned(2, 2, 32);
    Image* bare = ImageCreate(4, 4, 32);
    Image* noPalette = Patterned(4, 4, 8);
    ImageSetPalette(noPalette, nullptr);
    Image* narrow = Patterned(4, 4, 32);
    // A row of four 32-bit pixels needs 16 bytes, so a stride of 8 makes the rows overlap. The
    // setter takes the value as it is, and the copy has to detect it.
    ImageSetStride(narrow, 8);
    struct Case {
        const char* what;
        Image* destination;
        const Image* source;
    };
    const Case cases[] = {
        {"8 into 4", four, eight},
        {"32 into 8", eight, colour},
        {"source smaller", colour, small},
        {"destination without pixels", bare, colour},
        {"source without pixels", colour, bare},
        {"8 into 32 without a palette", colour, noPalette},
        {"stride shorter than a row", colour, narrow},
    };
    // The images are shared between the cases. Taking the error after each call keeps one refusal
    // from being mistaken for the next.
    for (const Case& c : cases) {
        EXPECT_EQ(ImageCopy(c.destination, c.source), nullptr) << c.what;
        EXPECT_EQ(TakeError().code, ErrorInvalidImage) << c.what;
    }
    // A larger source is fine: the destination's size governs.
    EXPECT_EQ(ImageCopy(small, colour), small);
    for (Image* image : {four, eight, colour, small, bare, noPalette, narrow})
        ImageDestroy(image);
}

TEST_F(ImageTest, MakeMaskTakesTheBrightestChannel) {
    Image* palettised = Patterned(2, 2, 8);
    // For a palettised image the mask value goes into the fourth byte of the palette entry:
    // max(10, 200, 30) = 200, with the colour bytes kept.
    const uint8_t entry[4] = {10, 200, 30, 0};
    std::memcpy(palettised->palette + 4 * 7, entry, 4);
    const uint8_t count = palettised->changeCount;
    ImageMakeMask(palettised);
    EXPECT_EQ(palettised->palette[4 * 7 + 3], 200);
    EXPECT_EQ(palettised->palette[4 * 7 + 0], 10);
    EXPECT_EQ(palettised->changeCount, static_cast<uint8_t>(count + 1));
    ImageDestroy(palettised);

    Image* colour = Patterned(3, 2, 32);
    const uint8_t pixel[4] = {90, 20, 130, 7};
    // This is the pixel at x = 1, y = 1, so its alpha is byte stride + 7. The old 7 there gives
    // way to max(90, 20, 130) = 130.
    std::memcpy(colour->pixels + colour->stride + 4, pixel, 4);
    ImageMakeMask(colour);
    EXPECT_EQ(colour->pixels[colour->stride + 7], 130);
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 3; ++x) {
            const uint8_t* p = Pixel(colour, x, y);
            EXPECT_EQ(p[3], std::max({p[0], p[1], p[2]}));
        }
    }
    ImageDestroy(colour);
}

TEST_F(ImageTest, ApplyMaskTurnsAPalettisedImageIntoColour) {
    for (int32_t maskDepth : {8, 32}) {
        Image* image = Patterned(5, 3, 8);
        // Applying the mask replaces both the pixels and the palette, so the old indices and
        // colours have to be saved first to work out the expected result.
        const std::vector<uint8_t> palette(image->palette, image->palette + 1024);
        std::vector<uint8_t> indices;
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < 5; ++x)
                indices.push_back(*Pixel(image, x, y));
        }
        // The mask is one pixel larger each way, which is allowed. ImageMakeMask has to run first,
        // because ImageApplyMask takes the mask's alpha and not its brightness.
        Image* mask = Patterned(6, 4, maskDepth, 40);
        ImageMakeMask(mask);
        ASSERT_EQ(ImageApplyMask(image, mask), image);
        EXPECT_EQ(image->depth, 32);
        EXPECT_EQ(image->stride, 20);
        EXPECT_EQ(image->palette, nullptr);
        EXPECT_NE(image->flags & ImageFlagOwnsPixels, 0u);
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < 5; ++x) {
                const uint8_t* p = Pixel(image, x, y);
                const uint8_t* colour = palette.data() + 4 * indices[y * 5 + x];
                EXPECT_EQ(0, std::memcmp(p, colour, 3));
                const uint8_t* m =
                    maskDepth == 8 ? mask->palette + 4 * *Pixel(mask, x, y) : Pixel(mask, x, y);
                EXPECT_EQ(p[3], std::max({m[0], m[1], m[2]})) << x << ", " << y;
            }
        }
        ImageDestroy(image);
        ImageDestroy(mask);
    }
}

TEST_F(ImageTest, ApplyMaskLeavesForeignPixelsAlone) {
    // One row of four bytes, then a 16-entry palette. Index 2 leads to byte 4 + 2 * 4 = 12, which
    // holds the 77.
    std::vector<uint8_t> memory(4 + 64, 0);
    memory[0] = 2;
    memory[4 + 8] = 77;  // palette entry 2: red 77
    Image* image = ImageCreate(1, 1, 4);
    ImageSetPixels(image, memory.data());
    ImageSetStride(image, 4);
    ImageSetPalette(image, memory.data() + 4);
    Image* mask = Patterned(1, 1, 32);
    // The pattern's colour bytes here are 1, 4 and 7, so finding 123 in the result shows that the
    // alpha byte is used as it stands.
    mask->pixels[3] = 123;
    ASSERT_EQ(ImageApplyMask(image, mask), image);
    EXPECT_NE(image->pixels, memory.data());
    EXPECT_EQ(image->pixels[0], 77);
    EXPECT_EQ(image->pixels[3], 123);
    EXPECT_EQ(memory[0], 2);
    ImageDestroy(image);
    ImageDestroy(mask);
}

TEST_F(ImageTest, ApplyMaskRefusalsLeaveTheImageUnchanged) {
    Image* image = Patterned(4, 4, 8);
    Image* smaller = Patterned(3, 4, 32);
    Image* paletteless = Patterned(4, 4, 8);
    ImageSetPalette(paletteless, nullptr);
    Image* odd = Patterned(4, 4, 16);
    Image* mask = Patterned(4, 4, 32);
    // Besides the null results, the block's address is compared at the end: a refused call must
    // not have swapped the pixels or changed the depth.
    uint8_t* pixels = image->pixels;
    EXPECT_EQ(ImageApplyMask(image, smaller), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidImage);
    EXPECT_EQ(ImageApplyMask(image, paletteless), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidImage);
    EXPECT_EQ(ImageApplyMask(odd, mask), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidImage);
    EXPECT_EQ(image->depth, 8);
    EXPECT_EQ(image->pixels, pixels);
    for (Image* i : {image, smaller, paletteless, odd, mask})
        ImageDestroy(i);
}

class ImageCountedTest : public ::testing::Test {
  protected:
    // The counting memory functions are passed in at engine start, so the image blocks go through
    // them. GoogleTest still runs TearDown when the assertion here fails.
    void SetUp() override { ASSERT_TRUE(EngineStartOnRecordingDevice(0, CountingMemoryInstall())); }
    void TearDown() override { EngineShutDown(); }
};

TEST_F(ImageCountedTest, ApplyMaskAllocationFailureChangesNothing) {
    Image* image = ImageCreate(64, 64, 8);
    ASSERT_EQ(ImageAllocatePixels(image), image);
    image->pixels[5] = 3;
    Image* mask = ImageCreate(64, 64, 32);
    ASSERT_EQ(ImageAllocatePixels(mask), mask);
    uint8_t* pixels = image->pixels;
    // Requests of 16,384 bytes or more now fail, which is the size of the 32-bit rows needed for
    // the result. Both images are allocated before this line, since the mask needs that much
    // itself.
    CountingMemoryGet()->failSizeAtLeast = 64 * 64 * 4;
    EXPECT_EQ(ImageApplyMask(image, mask), nullptr);
    ErrorRecord error;
    ErrorGet(&error);
    EXPECT_EQ(error.code, ErrorOutOfMemory);
    EXPECT_EQ(image->depth, 8);
    EXPECT_EQ(image->pixels, pixels);
    EXPECT_EQ(image->pixels[5], 3);
    EXPECT_NE(image->palette, nullptr);
    // Zero switches the failures off again.
    CountingMemoryGet()->failSizeAtLeast = 0;
    const int64_t live = CountingMemoryGet()->live;
    ImageDestroy(image);
    ImageDestroy(mask);
    // The live count was sampled after the failed call, so a drop of two shows that both images
    // still held their blocks and gave them back.
    EXPECT_EQ(CountingMemoryGet()->live, live - 2);
}

struct PluginLog {
    int constructed;
    int destroyed;
};
// The callbacks are lambdas without captures, as plain function pointers require, so their counts
// have to live outside the test. The test resets them at its start.
PluginLog pluginLog;

TEST(ImagePluginTest, PluginDataFollowsEveryImage) {
    pluginLog = {};
    RecordingDeviceInstall();
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    // Registration comes between EngineInit and EngineOpen, before an image exists. It returns the
    // offset at which the 8 bytes sit in each image, and the callbacks receive that offset
    // together with the object.
    const int32_t offset = ImageRegisterPlugin(
        8, 0xABCD,
        [](void* object, int32_t at, int32_t) -> void* {
            ++pluginLog.constructed;
            std::memcpy(static_cast<uint8_t*>(object) + at, "imagedat", 8);
            return object;
        },
        [](void* object, int32_t, int32_t) -> void* {
            ++pluginLog.destroyed;
            return object;
        },
        nullptr);
    // The plugin's bytes lie behind the fields of Image itself; a smaller offset would let the
    // constructor overwrite them.
    EXPECT_GE(offset, static_cast<int32_t>(sizeof(Image)));
    EXPECT_EQ(ImageGetPluginOffset(0xABCD), offset);
    EXPECT_EQ(ImageGetPluginOffset(0xABCE), -1);
    ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
    ASSERT_EQ(EngineStart(), 1);
    Image* image = ImageCreate(1, 1, 32);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(pluginLog.constructed, 1);
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<uint8_t*>(image) + offset, "imagedat", 8));
    ImageDestroy(image);
    EXPECT_EQ(pluginLog.destroyed, 1);
    EngineShutDown();
    // Shutting the engine down forgets the registration, and looking it up then gives -1, as for
    // an unknown id.
    EXPECT_EQ(ImageGetPluginOffset(0xABCD), -1);
}

}  // namespace
