// Palette quantiser: exact palettes for images of few colours, the tie and stopping
// rules of the box cuts, large images, mapping, refusals and memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "engine/core/errors.h"
#include "engine/core/images.h"
#include "engine/core/palette_quantizer.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/engine_fixture.h"

namespace {

using Colour = std::array<uint8_t, 4>;

class PaletteQuantizerTest : public StartedEngineTest {
  protected:
    void SetUp() override {
        StartedEngineTest::SetUp();
        ASSERT_EQ(PaletteQuantizerCreate(&q), 1);
    }
    void TearDown() override {
        PaletteQuantizerDestroy(&q);
        StartedEngineTest::TearDown();
    }

    // A 32-bit image of the colours, each repeated counts[i] times, row by row.
    static Image* ImageOf(const std::vector<Colour>& colours, const std::vector<int>& counts = {},
                          int32_t width = 7) {
        std::vector<Colour> pixels;
        for (size_t i = 0; i < colours.size(); ++i) {
            for (int n = 0; n < (counts.empty() ? 1 : counts[i]); ++n)
                pixels.push_back(colours[i]);
        }
        EXPECT_EQ(pixels.size() % width, 0u) << "the rows must come out full";
        const int32_t height = static_cast<int32_t>(pixels.size() / width);
        Image* image = ImageCreate(width, height, 32);
        EXPECT_EQ(ImageAllocatePixels(image), image);
        for (size_t i = 0; i < pixels.size(); ++i) {
            std::memcpy(image->pixels + (i / width) * image->stride + 4 * (i % width),
                        pixels[i].data(), 4);
        }
        return image;
    }
    static Colour PixelOf(const Image* image, int32_t x, int32_t y) {
        Colour c;
        const uint8_t* p = image->depth == 32
                               ? image->pixels + y * image->stride + 4 * x
                               : image->palette + 4 * image->pixels[y * image->stride + x];
        std::memcpy(c.data(), p, 4);
        return c;
    }
    static Colour Entry(const std::vector<uint8_t>& palette, int32_t k) {
        return {palette[4 * k], palette[4 * k + 1], palette[4 * k + 2], palette[4 * k + 3]};
    }
    // Indices of the image's pixels, one byte each.
    std::vector<uint8_t> Map(const Image* image, int32_t depth = 8) {
        std::vector<uint8_t> indices(static_cast<size_t>(image->width) * image->height, 0xEE);
        PaletteQuantizerMapImage(indices.data(), image->width, depth, &q, image);
        return indices;
    }
    std::vector<uint8_t> MakePalette(int32_t colours, int32_t* made) {
        std::vector<uint8_t> palette(4 * 256, 0xCC);
        *made = PaletteQuantizerMakePalette(palette.data(), colours, &q);
        return palette;
    }
    // Adds the image, makes a palette of the colours asked for and checks how many
    // entries came from the image.
    std::vector<uint8_t> Quantise(const Image* image, int32_t colours, int32_t expectedMade) {
        EXPECT_EQ(PaletteQuantizerAddImage(&q, image), 1);
        int32_t made = 0;
        std::vector<uint8_t> palette = MakePalette(colours, &made);
        EXPECT_EQ(made, expectedMade);
        return palette;
    }
    static uint32_t ReducedKey(const Colour& c) {
        return (c[0] >> 3) << 15 | (c[1] >> 3) << 10 | (c[2] >> 3) << 5 | (c[3] >> 3);
    }

    PaletteQuantizer q;
};

TEST_F(PaletteQuantizerTest, OneColourGivesItsOwnEntryAndZerosAfterIt) {
    Image* image = ImageOf({{200, 100, 50, 255}}, {15}, 5);
    std::vector<uint8_t> palette = Quantise(image, 16, 1);
    EXPECT_EQ(Entry(palette, 0), (Colour{200, 100, 50, 255}));
    for (int32_t k = 1; k < 16; ++k)
        EXPECT_EQ(Entry(palette, k), (Colour{0, 0, 0, 0})) << k;
    EXPECT_EQ(palette[4 * 16], 0xCC);  // nothing past the entries asked for
    for (int32_t depth : {4, 8})
        EXPECT_EQ(Map(image, depth), std::vector<uint8_t>(15, 0)) << depth;
    ImageDestroy(image);
}

TEST_F(PaletteQuantizerTest, ALargeSingleColourImageKeepsItsExactColour) {
    // 2048 x 2048 pixels: counting in single precision stalls long before the end.
    for (const Colour& colour :
         {Colour{200, 100, 50, 255}, Colour{1, 2, 3, 4}, Colour{77, 177, 27, 127}}) {
        PaletteQuantizerDestroy(&q);
        ASSERT_EQ(PaletteQuantizerCreate(&q), 1);
        Image* image = ImageCreate(2048, 2048, 32);
        ASSERT_EQ(ImageAllocatePixels(image), image);
        for (int32_t i = 0; i < 2048 * 2048; ++i)
            std::memcpy(image->pixels + 4 * i, colour.data(), 4);
        ASSERT_EQ(PaletteQuantizerAddImage(&q, image), 1);
        int32_t made = 0;
        std::vector<uint8_t> palette = MakePalette(256, &made);
        EXPECT_EQ(made, 1);
        EXPECT_EQ(Entry(palette, 0), colour);
        ImageDestroy(image);
    }
}

TEST_F(PaletteQuantizerTest, ColoursDifferingInTheLowThreeBitsShareAnEntry) {
    Image* image = ImageOf({{8, 8, 8, 255}, {15, 15, 15, 255}}, {}, 2);
    std::vector<uint8_t> palette = Quantise(image, 4, 1);
    EXPECT_EQ(Entry(palette, 0), (Colour{11, 11, 11, 255}));  // 11.5, truncated
    EXPECT_EQ(Map(image), (std::vector<uint8_t>{0, 0}));
    ImageDestroy(image);
}

TEST_F(PaletteQuantizerTest, AtMostAsManyColoursAsAskedGiveAnExactPaletteAndMapping) {
    struct Case {
        int32_t distinct, asked, depth;
    };
    std::mt19937 random(99);
    for (const Case& c :
         {Case{2, 2, 4}, Case{3, 256, 8}, Case{16, 16, 4}, Case{40, 64, 8}, Case{256, 256, 8}}) {
        PaletteQuantizerDestroy(&q);
        ASSERT_EQ(PaletteQuantizerCreate(&q), 1);
        std::vector<Colour> colours;
        std::set<uint32_t> keys;
        while (static_cast<int32_t>(colours.size()) < c.distinct) {
            Colour colour{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                          static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
            if (keys.insert(ReducedKey(colour)).second)
                colours.push_back(colour);
        }
        std::vector<int> counts;
        for (int32_t i = 0; i < c.distinct; ++i)
            counts.push_back(1 + static_cast<int>(random() % 5));
        Image* image = ImageOf(colours, counts, 1);
        ASSERT_EQ(PaletteQuantizerAddImage(&q, image), 1);
        int32_t made = 0;
        std::vector<uint8_t> palette = MakePalette(c.asked, &made);
        ASSERT_EQ(made, c.distinct);
        std::set<Colour> entries;
        for (int32_t k = 0; k < c.distinct; ++k)
            entries.insert(Entry(palette, k));
        EXPECT_EQ(entries, std::set<Colour>(colours.begin(), colours.end())) << c.distinct;
        for (int32_t k = c.distinct; k < c.asked; ++k)
            ASSERT_EQ(Entry(palette, k), (Colour{0, 0, 0, 0})) << k;
        std::vector<uint8_t> indices = Map(image, c.depth);
        for (int32_t y = 0; y < image->height; ++y)
            ASSERT_EQ(Entry(palette, indices[y]), PixelOf(image, 0, y)) << c.distinct << " " << y;
        ImageDestroy(image);
    }
}

TEST_F(PaletteQuantizerTest, EqualGainsCutTheEarlierChannelAndEqualVariancesTheLowerBox) {
    // Cutting red or alpha separates these equally well; red comes first. The two halves
    // then have equal variances (0.5), and the lower box (red 0) is cut next.
    Image* image = ImageOf({{0, 0, 0, 0}, {0, 0, 0, 255}, {255, 0, 0, 0}, {255, 0, 0, 255}}, {}, 4);
    std::vector<uint8_t> palette = Quantise(image, 3, 3);
    EXPECT_EQ(Entry(palette, 0), (Colour{0, 0, 0, 0}));
    EXPECT_EQ(Entry(palette, 1), (Colour{255, 0, 0, 127}));
    EXPECT_EQ(Entry(palette, 2), (Colour{0, 0, 0, 255}));
    EXPECT_EQ(Map(image), (std::vector<uint8_t>{0, 2, 1, 1}));
    ImageDestroy(image);
}

TEST_F(PaletteQuantizerTest, AlphaAloneSeparatesTwoColours) {
    Image* image = ImageOf({{90, 60, 30, 0}, {90, 60, 30, 255}}, {3, 1}, 4);
    std::vector<uint8_t> palette = Quantise(image, 2, 2);
    EXPECT_EQ(Entry(palette, 0), (Colour{90, 60, 30, 0}));
    EXPECT_EQ(Entry(palette, 1), (Colour{90, 60, 30, 255}));
    // The cut lies on alpha, right above the lower colour's cell.
    EXPECT_EQ(q.boxes[0].upper[3], 1);
    EXPECT_EQ(q.boxes[1].lower[3], 1);
    EXPECT_EQ(Map(image), (std::vector<uint8_t>{0, 0, 0, 1}));
    ImageDestroy(image);
}

TEST_F(PaletteQuantizerTest, EqualGainsAlongAChannelCutAtTheFirstPosition) {
    // Every position from 1 to 31 separates red 0 from red 31 equally well.
    Image* image = ImageOf({{0, 50, 50, 255}, {255, 50, 50, 255}}, {}, 2);
    ASSERT_EQ(PaletteQuantizerAddImage(&q, image), 1);
    const ColourBox whole{{0, 0, 0, 0}, {32, 32, 32, 32}};
    ColourBoxStats total;
    ColourTreeSumBox(&q, &whole, &total);
    EXPECT_EQ(total.count, 2.0);
    int32_t cut = 0;
    EXPECT_GT(ColourBoxFindCut(&q, &whole, 0, &total, &cut), 0.0);
    EXPECT_EQ(cut, 1);
    // Green, blue and alpha have one value: no cut leaves both sides filled.
    for (int32_t channel = 1; channel < 4; ++channel) {
        EXPECT_EQ(ColourBoxFindCut(&q, &whole, channel, &total, &cut), 0.0);
        EXPECT_EQ(cut, -1);
    }
    int32_t made = 0;
    MakePalette(2, &made);
    ASSERT_EQ(made, 2);
    EXPECT_EQ(q.boxes[0].upper[0], 1);
    EXPECT_EQ(q.boxes[1].lower[0], 1);
    EXPECT_EQ(q.boxes[1].upper[0], 32);
    ImageDestroy(image);
}

TEST_F(PaletteQuantizerTest, TheCutScanStopsWhenTheGainFirstFalls) {
    // Red cells 0, 8, 12 (ten pixels) and 28. The gain of cutting above cell 0 is
    // 1.996 (plus the alpha part, 13); above 8 it falls to 1.991, so the scan stops,
    // although cutting above 12 would give 2.115.
    const std::vector<Colour> colours = {
        {0, 0, 0, 255}, {64, 0, 0, 255}, {96, 0, 0, 255}, {224, 0, 0, 255}};
    Image* image = ImageOf(colours, {1, 1, 10, 1}, 13);
    ASSERT_EQ(PaletteQuantizerAddImage(&q, image), 1);
    const ColourBox whole{{0, 0, 0, 0}, {32, 32, 32, 32}};
    ColourBoxStats total;
    ColourTreeSumBox(&q, &whole, &total);
    int32_t cut = 0;
    const double gain = ColourBoxFindCut(&q, &whole, 0, &total, &cut);
    EXPECT_EQ(cut, 1);
    const double upper = (64.0 + 10 * 96.0 + 224.0) / 255.0;
    EXPECT_NEAR(gain, upper * upper / 12.0 + 13.0, 1e-5);

    int32_t made = 0;
    std::vector<uint8_t> palette = MakePalette(2, &made);
    ASSERT_EQ(made, 2);
    EXPECT_EQ(Entry(palette, 0), (Colour{0, 0, 0, 255}));
    EXPECT_EQ(Entry(palette, 1), (Colour{104, 0, 0, 255}));  // (64 + 960 + 224) / 12
    ImageDestroy(image);
}

TEST_F(PaletteQuantizerTest, ABoxInsideOneCellIsPassedOverForTheNext) {
    // Cell 0 holds two colours (the largest variance once cut off) but cannot be cut;
    // the two grey colours of the other box still get their own entries.
    Image* image = ImageOf(
        {{0, 0, 0, 255}, {7, 7, 7, 255}, {128, 128, 128, 255}, {136, 128, 128, 255}}, {}, 4);
    std::vector<uint8_t> palette = Quantise(image, 3, 3);
    std::set<Colour> entries{Entry(palette, 0), Entry(palette, 1), Entry(palette, 2)};
    EXPECT_EQ(entries,
              (std::set<Colour>{{3, 3, 3, 255}, {128, 128, 128, 255}, {136, 128, 128, 255}}));
    ImageDestroy(image);
}

TEST_F(PaletteQuantizerTest, AnImageWithoutPixelsGivesAnAllZeroPalette) {
    Image* image = ImageCreate(0, 4, 32);
    ASSERT_EQ(ImageAllocatePixels(image), image);
    std::vector<uint8_t> palette = Quantise(image, 256, 0);
    EXPECT_EQ(palette, std::vector<uint8_t>(1024, 0));
    ImageDestroy(image);
}

TEST_F(PaletteQuantizerTest, ManyColoursMapToTheMeanOfTheirBox) {
    // A smooth image of many colours: every pixel's entry is the mean of the pixels that
    // map to it, and the entry's box holds the pixel's reduced colour.
    Image* image = ImageCreate(96, 80, 32);
    ASSERT_EQ(ImageAllocatePixels(image), image);
    std::mt19937 random(5);
    for (int32_t y = 0; y < 80; ++y) {
        for (int32_t x = 0; x < 96; ++x) {
            uint8_t* p = image->pixels + y * image->stride + 4 * x;
            p[0] = static_cast<uint8_t>(x * 255 / 95);
            p[1] = static_cast<uint8_t>(y * 3);
            p[2] = static_cast<uint8_t>((x * y + random() % 16) & 255);
            p[3] = static_cast<uint8_t>(200 + random() % 56);
        }
    }
    std::vector<uint8_t> palette = Quantise(image, 256, 256);
    std::vector<uint8_t> indices = Map(image);
    std::map<int, std::array<double, 5>> sums;
    for (int32_t y = 0; y < 80; ++y) {
        for (int32_t x = 0; x < 96; ++x) {
            const Colour c = PixelOf(image, x, y);
            const int index = indices[y * 96 + x];
            const ColourBox& box = q.boxes[index];
            for (int32_t ch = 0; ch < 4; ++ch) {
                ASSERT_GE(c[ch] >> 3, box.lower[ch]);
                ASSERT_LT(c[ch] >> 3, box.upper[ch]);
                sums[index][ch] += c[ch];
            }
            sums[index][4] += 1;
        }
    }
    EXPECT_EQ(sums.size(), 256u);  // every entry is used
    for (const auto& [index, s] : sums) {
        for (int32_t ch = 0; ch < 4; ++ch) {
            const double mean = s[ch] / s[4];
            EXPECT_LE(std::fabs(palette[4 * index + ch] - std::floor(mean)), 1.0)
                << index << " " << ch;
        }
    }
    ImageDestroy(image);
}

TEST_F(PaletteQuantizerTest, SeveralImagesAndPalettisedSourcesShareOnePalette) {
    Image* reds = ImageOf({{255, 0, 0, 255}, {128, 0, 0, 255}}, {}, 2);
    Image* blues = ImageCreate(3, 1, 4);
    ASSERT_EQ(ImageAllocatePixels(blues), blues);
    const Colour blueEntries[3] = {{0, 0, 255, 255}, {0, 0, 128, 255}, {0, 0, 64, 255}};
    for (int32_t i = 0; i < 3; ++i)
        std::memcpy(blues->palette + 4 * i, blueEntries[i].data(), 4);
    // A depth-4 index uses its low nibble only.
    blues->pixels[0] = 0xF0;
    blues->pixels[1] = 1;
    blues->pixels[2] = 0x22;
    ASSERT_EQ(PaletteQuantizerAddImage(&q, reds), 1);
    std::vector<uint8_t> palette = Quantise(blues, 16, 5);
    const std::vector<uint8_t> redIndices = Map(reds);
    EXPECT_EQ(Entry(palette, redIndices[0]), (Colour{255, 0, 0, 255}));
    EXPECT_EQ(Entry(palette, redIndices[1]), (Colour{128, 0, 0, 255}));
    const std::vector<uint8_t> blueIndices = Map(blues, 4);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(Entry(palette, blueIndices[i]), blueEntries[i]) << i;
    ImageDestroy(reds);
    ImageDestroy(blues);
}

TEST_F(PaletteQuantizerTest, AColourNeverAddedMapsToTheEntryOfItsBox) {
    Image* image = ImageOf({{0, 0, 0, 255}, {255, 255, 255, 255}}, {}, 2);
    ASSERT_EQ(PaletteQuantizerAddImage(&q, image), 1);
    // Before any palette is made every pixel gets entry 0.
    EXPECT_EQ(Map(image), (std::vector<uint8_t>{0, 0}));
    int32_t made = 0;
    std::vector<uint8_t> palette = MakePalette(2, &made);
    ASSERT_EQ(made, 2);
    const std::vector<uint8_t> known = Map(image);
    Image* strangers = ImageOf({{250, 250, 250, 255}, {2, 3, 4, 255}, {200, 90, 30, 40}}, {}, 3);
    const std::vector<uint8_t> indices = Map(strangers);
    EXPECT_EQ(indices[0], known[1]);  // near white
    EXPECT_EQ(indices[1], known[0]);  // black's own cell
    EXPECT_LT(indices[2], 2);
    ImageDestroy(strangers);
    ImageDestroy(image);
}

TEST_F(PaletteQuantizerTest, RefusalsAndUnsupportedDepthsChangeNothing) {
    Image* image = ImageOf({{10, 20, 30, 40}}, {}, 1);
    ASSERT_EQ(PaletteQuantizerAddImage(&q, image), 1);
    for (int32_t colours : {257, 1000, -1}) {
        std::vector<uint8_t> palette(4 * 300, 0xCC);
        EXPECT_EQ(PaletteQuantizerMakePalette(palette.data(), colours, &q), -1) << colours;
        EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
        EXPECT_EQ(palette, std::vector<uint8_t>(4 * 300, 0xCC));
    }
    // A 16-bit image adds nothing, and mapping to or from 16 bits writes nothing.
    Image* other = ImageCreate(2, 1, 16);
    ASSERT_EQ(ImageAllocatePixels(other), other);
    other->pixels[0] = 0xFF;
    EXPECT_EQ(PaletteQuantizerAddImage(&q, other), 1);
    // A palettised image without its palette cannot be read.
    Image* noPalette = ImageCreate(2, 1, 8);
    uint8_t rows[4] = {1, 2, 0, 0};
    ImageSetPixels(noPalette, rows);
    ImageSetStride(noPalette, 4);
    EXPECT_EQ(PaletteQuantizerAddImage(&q, noPalette), 0);
    EXPECT_EQ(TakeError().code, ErrorInvalidImage);

    int32_t made = 0;
    std::vector<uint8_t> palette = MakePalette(4, &made);
    EXPECT_EQ(made, 1);
    std::vector<uint8_t> out(8, 0xEE);
    PaletteQuantizerMapImage(out.data(), 2, 16, &q, image);
    PaletteQuantizerMapImage(out.data(), 2, 8, &q, other);
    PaletteQuantizerMapImage(out.data(), 2, 8, &q, noPalette);
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0xEE));
    ImageDestroy(noPalette);
    ImageDestroy(other);
    ImageDestroy(image);
}

class PaletteQuantizerMemoryTest : public StartedEngineTest {
  protected:
    void SetUp() override { ASSERT_TRUE(EngineStartOnRecordingDevice(0, CountingMemoryInstall())); }
};

TEST_F(PaletteQuantizerMemoryTest, CreateReleasesWhatItMadeWhenAnAllocationFails) {
    const int64_t live = CountingMemoryGet()->live;
    int32_t failures = 0;
    for (int64_t allowed = 0;; ++allowed) {
        PaletteQuantizer q;
        CountingMemoryGet()->failAfter = CountingMemoryGet()->allocations + allowed;
        const int32_t created = PaletteQuantizerCreate(&q);
        CountingMemoryGet()->failAfter = -1;
        if (created == 1) {
            PaletteQuantizerDestroy(&q);
            EXPECT_EQ(CountingMemoryGet()->live, live);
            break;
        }
        ++failures;
        EXPECT_EQ(TakeError().code, ErrorOutOfMemory) << allowed;
        EXPECT_EQ(q.root, nullptr);
        EXPECT_EQ(CountingMemoryGet()->live, live) << allowed;
        ASSERT_LT(allowed, 20);
    }
    EXPECT_GE(failures, 3);  // boxes, variances, the free list and its first block
}

TEST_F(PaletteQuantizerMemoryTest, ATreeThatCannotGrowStopsAddingAndIsFreedWhole) {
    // Many distinct colours need many node blocks; let the tree run out part way.
    Image* image = ImageCreate(64, 64, 32);
    ASSERT_EQ(ImageAllocatePixels(image), image);
    for (int32_t i = 0; i < 64 * 64; ++i) {
        const uint8_t rgba[4] = {static_cast<uint8_t>(i * 8), static_cast<uint8_t>(i / 32 * 8),
                                 static_cast<uint8_t>(i / 1024 * 8), 255};
        std::memcpy(image->pixels + 4 * i, rgba, 4);
    }
    const int64_t live = CountingMemoryGet()->live;
    PaletteQuantizer q;
    ASSERT_EQ(PaletteQuantizerCreate(&q), 1);
    const int64_t beforeAdd = CountingMemoryGet()->live;
    CountingMemoryGet()->failAfter = CountingMemoryGet()->allocations + 10;
    EXPECT_EQ(PaletteQuantizerAddImage(&q, image), 0);
    CountingMemoryGet()->failAfter = -1;
    EXPECT_EQ(TakeError().code, ErrorOutOfMemory);
    EXPECT_GT(CountingMemoryGet()->live, beforeAdd);
    // What was added still makes a palette.
    std::vector<uint8_t> palette(1024);
    EXPECT_GT(PaletteQuantizerMakePalette(palette.data(), 256, &q), 0);
    PaletteQuantizerDestroy(&q);
    EXPECT_EQ(CountingMemoryGet()->live, live);
    ImageDestroy(image);
}

}  // namespace
