// The image chunk: layout, round trips, stored strides, truncation and hostile headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/errors.h"
#include "engine/core/images.h"
#include "engine/core/memory_functions.h"
#include "engine/core/streams.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/memory_streams.h"

namespace {

class ImageChunkTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(EngineStartOnRecordingDevice(0, CountingMemoryInstall())); }
    void TearDown() override { EngineShutDown(); }
    static uint32_t TakeCode() {
        ErrorRecord error;
        ErrorGet(&error);
        return error.code;
    }

    static Image* Patterned(int32_t width, int32_t height, int32_t depth) {
        Image* image = ImageCreate(width, height, depth);
        EXPECT_EQ(ImageAllocatePixels(image), image);
        const size_t bytes = static_cast<size_t>(image->stride) * height +
                             static_cast<size_t>(ImagePaletteBytesFor(depth));
        for (size_t i = 0; i < bytes; ++i)
            image->pixels[i] = static_cast<uint8_t>(i * 13 + 5);
        return image;
    }

    static std::vector<uint8_t> Write(const Image* image) {
        return WriteToMemory(
            [image](Stream* stream) { return ImageStreamWrite(image, stream) == image; });
    }

    // The bytes behind a stream of callbacks, which cannot tell how many it still holds.
    struct Source {
        const uint8_t* bytes;
        size_t size;
        size_t position;
    };
    static uint32_t SourceRead(void* data, void* buffer, uint32_t length) {
        auto* source = static_cast<Source*>(data);
        const size_t count = std::min<size_t>(length, source->size - source->position);
        if (count != 0)
            std::memcpy(buffer, source->bytes + source->position, count);
        source->position += count;
        return static_cast<uint32_t>(count);
    }
    static int32_t SourceSkip(void* data, uint32_t length) {
        auto* source = static_cast<Source*>(data);
        if (length > source->size - source->position)
            return 0;
        source->position += length;
        return 1;
    }

    // Reads an image from a chunk body held in an exact-size heap block, through a
    // memory stream, which knows how many bytes it still holds, or (unsized) through
    // callbacks, which do not: then only the reads themselves find the body short.
    static Image* ReadBody(const std::vector<uint8_t>& body, bool sized = true) {
        auto* copy = static_cast<uint8_t*>(MemoryAllocate(body.size() + 1));
        if (!body.empty())
            std::memcpy(copy, body.data(), body.size());
        StreamMemoryDescriptor descriptor{copy, static_cast<uint32_t>(body.size())};
        Source source{copy, body.size(), 0};
        StreamCustomDescriptor callbacks{};
        callbacks.read = SourceRead;
        callbacks.skip = SourceSkip;
        callbacks.data = &source;
        Stream* stream = sized ? StreamOpen(StreamKindMemory, StreamAccessRead, &descriptor)
                               : StreamOpen(StreamKindCustom, StreamAccessRead, &callbacks);
        Image* image = ImageStreamRead(stream);
        StreamClose(stream, nullptr);
        MemoryFree(copy);
        return image;
    }

    // A body of 3-pixel 8-bit rows stored with stride 8: bytes 100, 101, ... and the
    // palette 0, 1, 2, ...
    static std::vector<uint8_t> WideStrideBody() {
        std::vector<uint8_t> body = LittleEndianBytes({1, 16, 0x303, 3, 2, 8, 8});
        for (int i = 0; i < 16; ++i)
            body.push_back(static_cast<uint8_t>(100 + i));
        for (int i = 0; i < 1024; ++i)
            body.push_back(static_cast<uint8_t>(i));
        return body;
    }

    static std::vector<uint8_t> Body(const std::vector<uint8_t>& chunk) {
        return std::vector<uint8_t>(chunk.begin() + 12, chunk.end());
    }
};

TEST_F(ImageChunkTest, LayoutAndSizes) {
    Image* colour = Patterned(2, 2, 32);
    EXPECT_EQ(ImageStreamGetSize(colour), 44);
    const std::vector<uint8_t> chunk = Write(colour);
    ASSERT_EQ(chunk.size(), 56u);
    const std::vector<uint8_t> header =
        LittleEndianBytes({24, 44, 0x303, 1, 16, 0x303, 2, 2, 32, 8});
    EXPECT_TRUE(std::equal(header.begin(), header.end(), chunk.begin()));
    EXPECT_EQ(0, std::memcmp(chunk.data() + 40, colour->pixels, 16));
    ImageDestroy(colour);

    Image* palettised = Patterned(3, 1, 8);
    EXPECT_EQ(ImageStreamGetSize(palettised), 1056);
    const std::vector<uint8_t> bytes = Write(palettised);
    ASSERT_EQ(bytes.size(), 1068u);
    EXPECT_EQ(0, std::memcmp(bytes.data() + 40, palettised->pixels, 4));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 44, palettised->palette, 1024));
    ImageDestroy(palettised);
}

TEST_F(ImageChunkTest, RoundTripForEachDepth) {
    for (int32_t depth : {4, 8, 32}) {
        Image* image = Patterned(5, 3, depth);
        image->flags |= ImageFlagGammaCorrected;
        const std::vector<uint8_t> chunk = Write(image);
        Image* back = ReadBody(Body(chunk));
        ASSERT_NE(back, nullptr) << depth;
        EXPECT_EQ(back->width, 5);
        EXPECT_EQ(back->height, 3);
        EXPECT_EQ(back->depth, depth);
        EXPECT_EQ(back->stride, image->stride);
        EXPECT_EQ(back->flags, ImageFlagOwnsPixels);
        EXPECT_EQ(0, std::memcmp(back->pixels, image->pixels, 3u * image->stride));
        if (depth != 32) {
            ASSERT_NE(back->palette, nullptr);
            EXPECT_EQ(0, std::memcmp(back->palette, image->palette, 4u << depth));
        } else {
            EXPECT_EQ(back->palette, nullptr);
        }
        ImageDestroy(image);
        ImageDestroy(back);
    }
}

TEST_F(ImageChunkTest, SkippingTheBodyLandsBehindThePalette) {
    Image* image = Patterned(3, 2, 4);
    Stream* stream = StreamOpen(StreamKindMemory, StreamAccessWrite, nullptr);
    ASSERT_NE(ImageStreamWrite(image, stream), nullptr);
    const uint8_t marker[4] = {'E', 'N', 'D', '!'};
    ASSERT_NE(StreamWrite(stream, marker, 4), nullptr);
    StreamMemoryDescriptor out{};
    StreamClose(stream, &out);
    Stream* reader = StreamOpen(StreamKindMemory, StreamAccessRead, &out);
    uint32_t type = 0, size = 0, version = 0;
    ASSERT_EQ(StreamReadChunkHeader(reader, &type, &size, &version), 1);
    EXPECT_EQ(type, 24u);
    ASSERT_NE(StreamSkip(reader, size), nullptr);
    uint8_t tail[4];
    ASSERT_EQ(StreamRead(reader, tail, 4), 4u);
    EXPECT_EQ(0, std::memcmp(tail, marker, 4));
    StreamClose(reader, nullptr);
    MemoryFree(out.buffer);
    ImageDestroy(image);
}

TEST_F(ImageChunkTest, StoredStrideWiderOrNarrowerThanTheImage) {
    // 3-pixel 8-bit rows stored with stride 8: the first 4 bytes of each row are taken.
    Image* wide = ReadBody(WideStrideBody());
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->stride, 4);
    const uint8_t rows[8] = {100, 101, 102, 103, 108, 109, 110, 111};
    EXPECT_EQ(0, std::memcmp(wide->pixels, rows, 8));
    EXPECT_EQ(wide->palette[1023], 255);
    ImageDestroy(wide);

    // A 32-bit row of 3 pixels stored without padding (stride 12 = the row) is whole; a
    // 5-pixel 8-bit row stored with stride 5 fills the start of each stride-8 row.
    std::vector<uint8_t> tight = LittleEndianBytes({1, 16, 0x303, 5, 2, 8, 5});
    for (int i = 0; i < 10; ++i)
        tight.push_back(static_cast<uint8_t>(i + 1));
    tight.resize(tight.size() + 1024, 7);
    Image* narrow = ReadBody(tight);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(narrow->stride, 8);
    const uint8_t expected[16] = {1, 2, 3, 4, 5, 0, 0, 0, 6, 7, 8, 9, 10, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(narrow->pixels, expected, 16));
    ImageDestroy(narrow);
}

TEST_F(ImageChunkTest, ZeroSizedImagesDoNoEmptyReads) {
    for (int32_t depth : {8, 32}) {
        Image* image = ImageCreate(0, 4, depth);
        ASSERT_EQ(ImageAllocatePixels(image), image);
        const std::vector<uint8_t> chunk = Write(image);
        EXPECT_EQ(TakeCode(), ErrorNone);
        EXPECT_EQ(chunk.size(), 40u + (depth == 8 ? 1024 : 0));
        Image* back = ReadBody(Body(chunk));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(TakeCode(), ErrorNone);
        EXPECT_EQ(back->width, 0);
        EXPECT_EQ(back->height, 4);
        ImageDestroy(back);
        ImageDestroy(image);
    }
}

TEST_F(ImageChunkTest, EveryTruncationFailsCleanly) {
    // Rows stored with the image's own stride (read in one piece) and with a wider one
    // (read row by row, the tails skipped). A stream that knows its size refuses a short
    // body before allocating; one that does not finds it short while reading, and the
    // image made so far must go.
    std::vector<std::vector<uint8_t>> bodies;
    for (int32_t depth : {4, 32}) {
        Image* image = Patterned(3, 2, depth);
        bodies.push_back(Body(Write(image)));
        ImageDestroy(image);
    }
    bodies.push_back(WideStrideBody());
    for (size_t b = 0; b < bodies.size(); ++b) {
        const std::vector<uint8_t>& body = bodies[b];
        for (bool sized : {true, false}) {
            SCOPED_TRACE(testing::Message() << "body " << b << (sized ? ", sized" : ", unsized"));
            const int64_t live = CountingMemoryGet()->live;
            for (size_t length = 0; length < body.size(); ++length) {
                const std::vector<uint8_t> prefix(body.begin(), body.begin() + length);
                EXPECT_EQ(ReadBody(prefix, sized), nullptr) << length;
                TakeCode();
                ASSERT_EQ(CountingMemoryGet()->live, live) << length;
            }
            Image* whole = ReadBody(body, sized);
            EXPECT_NE(whole, nullptr);
            ImageDestroy(whole);
        }
    }
}

TEST_F(ImageChunkTest, HostileHeadersAreRefusedBeforeAllocating) {
    struct Case {
        const char* what;
        int32_t width, height, depth, stride;
    };
    // The stream free list keeps its block once it has one: later opens allocate nothing.
    uint8_t byte = 0;
    StreamMemoryDescriptor one{&byte, 1};
    StreamClose(StreamOpen(StreamKindMemory, StreamAccessRead, &one), nullptr);
    const Case cases[] = {
        {"depth 16", 2, 2, 16, 4},
        {"depth 0", 2, 2, 0, 4},
        {"depth 1", 8, 1, 1, 4},
        {"negative width", -2, 2, 32, 8},
        {"negative height", 2, -2, 32, 8},
        {"width over the limit", 40000, 1, 8, 40000},
        {"stride shorter than the row", 3, 2, 8, 2},
        {"negative stride", 3, 2, 8, -4},
        {"over 256 MB", 32767, 32767, 32, 131068},
        {"more than the chunk holds", 100, 100, 32, 400},
        {"stride larger than the chunk", 1, 2, 8, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> body = LittleEndianBytes(
            {1, 16, 0x303, static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height),
             static_cast<uint32_t>(c.depth), static_cast<uint32_t>(c.stride)});
        body.resize(body.size() + 2048, 0);
        const int64_t allocations = CountingMemoryGet()->allocations;
        EXPECT_EQ(ReadBody(body), nullptr) << c.what;
        EXPECT_EQ(TakeCode(), ErrorInvalidImage) << c.what;
        // Only the test's own copy of the body was allocated.
        EXPECT_EQ(CountingMemoryGet()->allocations, allocations + 1) << c.what;
    }
}

// A writer writes only what its reader reads back. Each field of the struct the reader
// checks, just inside its bound (written, and read back with the same size, rows and
// palette) and just past it (refused before a byte with the reader's error, an earlier file
// kept). The images are filled by hand over pixels of the test's, as a caller may.
TEST_F(ImageChunkTest, EachFieldTheReaderChecksIsWrittenInsideItsBoundAndRefusedPastIt) {
    enum Missing { kNone, kPixels, kPalette };
    const struct {
        const char* what;
        int32_t width, height, depth, stride;
        bool refused;
        Missing missing = kNone;
    } rows[] = {
        {"the widest side", ImageMaxSide, 1, 8, ImageMaxSide + 1, false},
        {"a side past the widest", ImageMaxSide + 1, 1, 8, ImageMaxSide + 1, true},
        {"the tallest side", 1, ImageMaxSide, 8, 4, false},
        {"a side past the tallest", 1, ImageMaxSide + 1, 8, 4, true},
        {"depth 4", 3, 2, 4, 4, false},
        {"depth 32", 2, 2, 32, 8, false},
        {"depth 16", 2, 2, 16, 4, true},
        {"rows stored as short as they are", 3, 2, 8, 3, false},
        {"rows stored one byte short", 3, 2, 8, 2, true},
        {"a negative width", -1, 2, 8, 4, true},
        {"a negative height", 2, -1, 8, 4, true},
        {"no pixels for its rows", 3, 2, 8, 3, true, kPixels},
        {"no palette for its depth", 3, 2, 4, 4, true, kPalette},
        // Rows that pass the block an image may have (a row past it costs nothing: none is
        // written).
        {"rows stored past the largest block", 1, 2, 8,
         static_cast<int32_t>(ImageMaxBlockBytes / 2), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t rowsBytes =
            row.refused ? 16
                        : static_cast<size_t>(std::max(row.stride, 0)) * std::max(row.height, 0);
        std::vector<uint8_t> pixels(rowsBytes);
        std::vector<uint8_t> palette(static_cast<size_t>(ImagePaletteBytesFor(row.depth)));
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(i * 13 + 5);
        for (size_t i = 0; i < palette.size(); ++i)
            palette[i] = static_cast<uint8_t>(i * 7 + 1);
        Image* image = ImageCreate(0, 0, 32);
        ASSERT_NE(image, nullptr);
        image->width = row.width;
        image->height = row.height;
        image->depth = row.depth;
        image->stride = row.stride;
        image->pixels = row.missing == kPixels ? nullptr : pixels.data();
        image->palette = palette.empty() || row.missing == kPalette ? nullptr : palette.data();
        const auto write = [image](Stream* stream) {
            return ImageStreamWrite(image, stream) == image;
        };
        if (row.refused) {
            TakeCode();
            const UpFrontRefusal refusal = RefuseUpFront(write);
            EXPECT_TRUE(refusal.refused && refusal.nothingWritten && refusal.earlierKept);
            EXPECT_EQ(refusal.error.code, ErrorInvalidImage);
        } else {
            Image* back = ReadBody(Body(WriteToMemory(write)));
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->width, row.width);
            EXPECT_EQ(back->height, row.height);
            EXPECT_EQ(back->depth, row.depth);
            const size_t rowBytes = static_cast<size_t>((row.depth + 7) / 8 * row.width);
            for (int32_t y = 0; y < row.height; ++y) {
                ASSERT_EQ(
                    std::memcmp(back->pixels + static_cast<size_t>(y) * back->stride,
                                pixels.data() + static_cast<size_t>(y) * row.stride, rowBytes),
                    0)
                    << y;
            }
            if (!palette.empty()) {
                ASSERT_NE(back->palette, nullptr);
                EXPECT_EQ(std::memcmp(back->palette, palette.data(), palette.size()), 0);
            }
            ImageDestroy(back);
        }
        ImageDestroy(image);
    }
}

TEST_F(ImageChunkTest, MissingStructChunkAndShortWritesFail) {
    EXPECT_EQ(ReadBody(LittleEndianBytes({2, 4, 0x303, 0})), nullptr);
    TakeCode();

    // A stream that refuses writes after the headers: the failure is reported.
    Image* image = Patterned(2, 2, 8);
    struct Budget {
        uint32_t left;
    } budget{24};
    StreamCustomDescriptor custom{};
    custom.write = [](void* data, const void*, uint32_t length) -> int32_t {
        auto* b = static_cast<Budget*>(data);
        if (length > b->left)
            return 0;
        b->left -= length;
        return 1;
    };
    custom.data = &budget;
    for (uint32_t allowed : {0u, 12u, 24u, 40u, 48u}) {
        budget.left = allowed;
        Stream* stream = StreamOpen(StreamKindCustom, StreamAccessWrite, &custom);
        EXPECT_EQ(ImageStreamWrite(image, stream), nullptr) << allowed;
        StreamClose(stream, nullptr);
    }
    // Images that could not be read back are not written.
    Image* sixteen = ImageCreate(2, 2, 16);
    ASSERT_EQ(ImageAllocatePixels(sixteen), sixteen);
    Image* bare = ImageCreate(2, 2, 32);
    budget.left = 100000;
    for (Image* refused : {sixteen, bare}) {
        Stream* stream = StreamOpen(StreamKindCustom, StreamAccessWrite, &custom);
        EXPECT_EQ(ImageStreamWrite(refused, stream), nullptr);
        EXPECT_EQ(TakeCode(), ErrorInvalidImage);
        StreamClose(stream, nullptr);
    }
    EXPECT_EQ(budget.left, 100000u);
    for (Image* i : {image, sixteen, bare})
        ImageDestroy(i);
}

}  // namespace
