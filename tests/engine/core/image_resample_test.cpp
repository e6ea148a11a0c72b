// Area-averaging resampler: exact copies at equal sizes, the fixed-point span weights,
// uniform images, agreement with an exact area average, large sources, and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/errors.h"
#include "engine/core/images.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/engine_fixture.h"

namespace {

// The 16.16 fraction that the inclusive end of a span leaves off a whole pixel.
constexpr double kLastPixelWeight = 65535.0 / 65536.0;

// The helpers build images that the tests own and must release with ImageDestroy, and they model
// the expected result independently of the resampler. Make allocates a blank image, Random and
// Uniform fill one, and At finds a pixel through the stride. AreaAverage recomputes one channel of
// one destination pixel in double precision, using the same truncated 16.16 steps, and
// ExpectNearAreaAverage compares a whole destination against it. Tests that need exact bytes
// compare directly instead.
class ImageResampleTest : public StartedEngineTest {
  protected:
    // The checks here are EXPECT and not ASSERT because a fatal gtest assertion returns without a
    // value, so it compiles only in functions that return void.
    static Image* Make(int32_t width, int32_t height, int32_t depth = 32) {
        Image* image = ImageCreate(width, height, depth);
        EXPECT_NE(image, nullptr);
        EXPECT_EQ(ImageAllocatePixels(image), image);
        return image;
    }
    static Image* Random(int32_t width, int32_t height, uint32_t seed) {
        Image* image = Make(width, height);
        // The standard fixes the output of mt19937 for a given seed, so a failing image can be
        // made again from its size and seed. The cast keeps the low 8 bits of each draw.
        std::mt19937 random(seed);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < 4 * width; ++x)
                image->pixels[y * image->stride + x] = static_cast<uint8_t>(random());
        }
        return image;
    }
    static Image* Uniform(int32_t width, int32_t height, const uint8_t rgba[4]) {
        Image* image = Make(width, height);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x)
                std::memcpy(image->pixels + y * image->stride + 4 * x, rgba, 4);
        }
        return image;
    }
    // The row offset is multiplied as size_t, so a tall or wide image does not overflow 32 bits.
    // The pointer is writable even though the image is const, because only the Image structure is
    // const, not the pixels it points to.
    static uint8_t* At(const Image* image, int32_t x, int32_t y) {
        return image->pixels + static_cast<size_t>(y) * image->stride + 4 * x;
    }
    // Exact area average (0..255), by overlap, of the source area under destination
    // pixel (x, y). Destination pixels are placed in 16.16 steps of 65536 x source size /
    // destination size, truncated; pixel x covers x step .. x step + step - 1 (in units
    // of 1/65536 pixel), so the last unit of each step is left to the next pixel.
    static double AreaAverage(const Image* source, int32_t width, int32_t height, int32_t x,
                              int32_t y, int32_t channel) {
        // Multiplying before dividing keeps equal sizes exact: 65536 x 927 / 927 is 65536. For 2
        // pixels widened to 3 the quotient 43690.67 is truncated to 43690.
        const int64_t xStep = static_cast<int64_t>(65536.0 * source->width / width);
        const int64_t yStep = static_cast<int64_t>(65536.0 * source->height / height);
        // The products are 64-bit because xStep and yStep are. With step 43690, pixel 1 runs from
        // 43690 to 87379, which is 0.66666 to 1.33330 source pixels.
        const double left = x * xStep / 65536.0, right = (x * xStep + xStep - 1) / 65536.0;
        const double top = y * yStep / 65536.0, bottom = (y * yStep + yStep - 1) / 65536.0;
        double sum = 0.0;
        for (int32_t sy = static_cast<int32_t>(top); sy < source->height && sy < bottom; ++sy) {
            // The overlap of source row sy with the span is its weight. In the 2 to 3 example,
            // pixel 0 gets 65536 - 43690 = 21846 units and pixel 1 gets 87379 - 65536 = 21843.
            const double wy = std::min<double>(sy + 1, bottom) - std::max<double>(sy, top);
            for (int32_t sx = static_cast<int32_t>(left); sx < source->width && sx < right; ++sx) {
                const double wx = std::min<double>(sx + 1, right) - std::max<double>(sx, left);
                sum += wx * wy * At(source, sx, sy)[channel];
            }
        }
        // Dividing by the covered area, which is one unit shorter per axis than the step, makes
        // the weights add up to 1, so a uniform source gives its own value. The step must be at
        // least 2, or the span has no length and this divides by zero.
        return sum / ((right - left) * (bottom - top));
    }
    static void ExpectNearAreaAverage(const Image* destination, const Image* source) {
        for (int32_t y = 0; y < destination->height; ++y) {
            for (int32_t x = 0; x < destination->width; ++x) {
                for (int32_t c = 0; c < 4; ++c) {
                    const double expected =
                        AreaAverage(source, destination->width, destination->height, x, y, c);
                    // The expected value is a fraction and the stored one a whole level, so
                    // rounding alone can differ by 0.5. The other half level is left for the
                    // resampler's own arithmetic. A failure returns from this helper only; a
                    // caller in a loop has to ask HasFatalFailure to stop.
                    ASSERT_LE(std::fabs(At(destination, x, y)[c] - expected), 1.0)
                        << source->width << "x" << source->height << " -> " << destination->width
                        << "x" << destination->height << " at " << x << "," << y << " channel "
                        << c;
                }
            }
        }
    }
};

TEST_F(ImageResampleTest, EqualSizesCopyEveryPixel) {
    // 927 and 941 are sizes at which 65536 / size x size falls short of 65536 in double
    // precision: the step must still be exactly one pixel.
    struct Case {
        int32_t width, height;
    };
    for (const Case& c : {Case{1, 3}, Case{5, 7}, Case{33, 35}, Case{927, 2}, Case{2, 941}}) {
        Image* source = Random(c.width, c.height, 11u * c.width + c.height);
        Image* destination = Make(c.width, c.height);
        ASSERT_EQ(ImageResample(destination, source), destination);
        // Rows are compared one at a time and for 4 x width bytes, so whatever a longer stride
        // leaves behind the last pixel does not count.
        for (int32_t y = 0; y < c.height; ++y) {
            ASSERT_EQ(std::memcmp(At(destination, 0, y), At(source, 0, y), 4 * c.width), 0)
                << c.width << "x" << c.height << " row " << y;
        }
        ImageDestroy(source);
        ImageDestroy(destination);
    }
}

// Four pixels to two give a step of 131072, so the first span runs from 0 to 131071. Its first
// pixel weighs 65536 units and its second 65535, and the sum is divided by 131071.
TEST_F(ImageResampleTest, HalvingWeightsTheSecondPixelOfEachPairOneUnitShort) {
    Image* source = Make(4, 1);
    const uint8_t pixels[16] = {0, 255, 10, 200, 255, 0, 200, 10, 7, 7, 7, 7, 9, 9, 9, 9};
    std::memcpy(source->pixels, pixels, sizeof(pixels));
    Image* destination = Make(2, 1);
    ASSERT_EQ(ImageResample(destination, source), destination);
    // (0, 255): 255 x 65535/65536 over a span of 131071/65536 pixels is 127.498.
    EXPECT_EQ(At(destination, 0, 0)[0], 127);
    // The mirrored pair (255, 0) puts the full weight on 255: 255 x 65536 / 131071 is 127.501,
    // which rounds up. Together with the 127 above, this tells the uneven weights from an even
    // split, which would give 127.5 for both.
    EXPECT_EQ(At(destination, 0, 0)[1], 128);
    for (int32_t x = 0; x < 2; ++x) {
        for (int32_t c = 0; c < 4; ++c) {
            const double first = pixels[8 * x + c], second = pixels[8 * x + 4 + c];
            const double average = (first + second * kLastPixelWeight) / (131071.0 / 65536.0);
            // The match is exact, with halves rounded up. For the pair (7, 9) the average is
            // 7.99999, which must become 8; truncation would give 7.
            EXPECT_EQ(At(destination, x, 0)[c], std::floor(average + 0.5)) << x << " " << c;
        }
    }
    ImageDestroy(source);
    ImageDestroy(destination);
}

TEST_F(ImageResampleTest, WideningTwoToThreeMixesOnlyTheMiddlePixel) {
    Image* source = Make(2, 1);
    const uint8_t pixels[8] = {0, 255, 100, 30, 255, 0, 50, 240};
    std::memcpy(source->pixels, pixels, sizeof(pixels));
    Image* destination = Make(3, 1);
    ASSERT_EQ(ImageResample(destination, source), destination);
    // Step 43690: the middle span runs from 43690 to 87379.
    EXPECT_EQ(std::memcmp(At(destination, 0, 0), pixels, 4), 0);
    // The last span runs from 87380 to 131069. It starts beyond 65536, so it lies wholly in source
    // pixel 1 and must copy it, just as the first span, 0 to 43689, copies pixel 0.
    EXPECT_EQ(std::memcmp(At(destination, 2, 0), pixels + 4, 4), 0);
    for (int32_t c = 0; c < 4; ++c) {
        const double mixed = (pixels[c] * 21846.0 + pixels[4 + c] * 21843.0) / 43689.0;
        EXPECT_EQ(At(destination, 1, 0)[c], std::floor(mixed + 0.5)) << c;
    }
    ImageDestroy(source);
    ImageDestroy(destination);
}

// A constant colour comes back unchanged only if the weights are divided by exactly their own sum,
// so a span that loses or gains a pixel at the image edge shows up here. Reducing 32767 pixels to
// one gives a span end of 32767 x 65536 - 1 = 2147418111, still within a signed 32-bit integer.
TEST_F(ImageResampleTest, UniformImagesStayUniformAtAnySize) {
    struct Case {
        int32_t sourceWidth, sourceHeight, width, height;
    };
    // The first two colours sit at the ends of the byte range, where a small error could pass 255
    // or fall below 0. The other two have four different channels, so mixing up channels would be
    // noticed.
    const uint8_t colours[][4] = {
        {255, 255, 255, 255}, {0, 0, 0, 0}, {37, 200, 121, 90}, {1, 254, 128, 127}};
    for (const Case& s :
         {Case{1, 1, 300, 7}, Case{640, 480, 3, 2}, Case{5, 3, 7, 11}, Case{100, 1, 37, 1},
          Case{32767, 1, 1, 1}, Case{2, 9000, 3, 1}, Case{3, 7, 2000, 3}}) {
        for (const auto& colour : colours) {
            Image* source = Uniform(s.sourceWidth, s.sourceHeight, colour);
            Image* destination = Make(s.width, s.height);
            ASSERT_EQ(ImageResample(destination, source), destination);
            for (int32_t y = 0; y < s.height; ++y) {
                for (int32_t x = 0; x < s.width; ++x) {
                    ASSERT_EQ(std::memcmp(At(destination, x, y), colour, 4), 0)
                        << s.sourceWidth << "x" << s.sourceHeight << " -> " << s.width << "x"
                        << s.height << " at " << x << "," << y << " colour " << int(colour[2]);
                }
            }
            ImageDestroy(source);
            ImageDestroy(destination);
        }
    }
}

TEST_F(ImageResampleTest, SmallFactorsAgreeWithAnExactAreaAverage) {
    // The seed fixes the raw draws, but the standard leaves the mapping done by
    // uniform_int_distribution to the library, so another standard library may test other sizes.
    std::mt19937 random(1234);
    std::uniform_int_distribution<int32_t> side(1, 64);
    for (int32_t i = 0; i < 150; ++i) {
        const int32_t sw = side(random), sh = side(random), dw = side(random), dh = side(random);
        Image* source = Random(sw, sh, random());
        Image* destination = Make(dw, dh);
        ASSERT_EQ(ImageResample(destination, source), destination);
        ExpectNearAreaAverage(destination, source);
        ImageDestroy(source);
        ImageDestroy(destination);
        // The ASSERT inside ExpectNearAreaAverage ends only that helper. Asking here, after both
        // images are destroyed, stops the loop at the first bad case without leaking them.
        if (HasFatalFailure())
            return;
    }
}

TEST_F(ImageResampleTest, SourcesOf32768PixelsAndMoreAreAveragedWhole) {
    // Larger than an allocated image may be: the rows are the caller's memory.
    struct Case {
        int32_t sourceWidth, sourceHeight, width, height;
    };
    // From 32768 pixels on, the source length in 16.16 no longer fits a signed 32-bit integer:
    // 32768 x 65536 is 2^31. At 70000 pixels it is 4587520000, beyond unsigned 32 bits too, so
    // positions cut to 32 bits would average the wrong pixels.
    for (const Case& s : {Case{70000, 1, 7, 1}, Case{1, 70000, 1, 3}, Case{32768, 2, 5, 1}}) {
        std::vector<uint8_t> rows(static_cast<size_t>(s.sourceWidth) * s.sourceHeight * 4);
        // A ramp: every destination pixel has its own average.
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = static_cast<uint8_t>((i / 4) * 256 / (rows.size() / 4) + (i % 4) * 3);
        // The image only points at rows, so the vector has to outlive it; both images are
        // destroyed before the loop body ends. In the ramp, pixel 35000 of 70000 holds 128, 131,
        // 134, 137. Near the end the sums pass 255 and wrap, which does no harm because the
        // reference reads the same bytes.
        Image* source = ImageCreate(s.sourceWidth, s.sourceHeight, 32);
        ImageSetPixels(source, rows.data());
        ImageSetStride(source, 4 * s.sourceWidth);
        Image* destination = Make(s.width, s.height);
        ASSERT_EQ(ImageResample(destination, source), destination);
        ExpectNearAreaAverage(destination, source);
        ImageDestroy(source);
        ImageDestroy(destination);
    }
}

// One source pixel spread over 32768 gives the step 65536 / 32768 = 2. Pixel x then covers 2x to
// 2x + 1, a length of one unit, the shortest span that still has a weight to divide by.
TEST_F(ImageResampleTest, ADestination32768TimesWiderIsTheLimit) {
    const uint8_t colour[4] = {9, 99, 199, 249};
    Image* source = Uniform(1, 1, colour);
    // Four extra bytes behind the row keep the fill value unless the resampler writes past the
    // last pixel.
    std::vector<uint8_t> wide(4 * 32768 + 4, 0xAB);
    Image* destination = ImageCreate(32768, 1, 32);
    ImageSetPixels(destination, wide.data());
    ImageSetStride(destination, 4 * 32768);
    ASSERT_EQ(ImageResample(destination, source), destination);
    for (int32_t x = 0; x < 32768; ++x)
        ASSERT_EQ(std::memcmp(wide.data() + 4 * x, colour, 4), 0) << x;
    EXPECT_EQ(wide[4 * 32768], 0xAB);

    // One more pixel makes the step 1: spans would be empty.
    std::vector<uint8_t> wider(4 * 32769, 0xAB);
    Image* tooWide = ImageCreate(32769, 1, 32);
    ImageSetPixels(tooWide, wider.data());
    ImageSetStride(tooWide, 4 * 32769);
    EXPECT_EQ(ImageResample(tooWide, source), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    // The whole buffer is compared, so the refusal must come before the first pixel is written.
    EXPECT_EQ(wider, std::vector<uint8_t>(4 * 32769, 0xAB));
    ImageDestroy(tooWide);
    ImageDestroy(destination);
    ImageDestroy(source);
}

TEST_F(ImageResampleTest, RefusalsWriteNothing) {
    struct Case {
        const char* what;
        int32_t sourceWidth, sourceDepth, destinationDepth;
        bool sourcePixels, destinationPixels;
        int32_t sourceStride;  // 0: the allocated one
        uint32_t error;
    };
    // Each case departs in one respect from a 4x2 to 3x2 resample of 32-bit images, so the error
    // code can be tied to that one cause. The stride of 12 holds three 32-bit pixels where the
    // width needs 16 bytes.
    const Case cases[] = {
        {"8-bit source", 4, 8, 32, true, true, 0, ErrorInvalidImageDepth},
        {"4-bit source", 4, 4, 32, true, true, 0, ErrorInvalidImageDepth},
        {"8-bit destination", 4, 32, 8, true, true, 0, ErrorInvalidImageDepth},
        {"source without pixels", 4, 32, 32, false, true, 0, ErrorInvalidImage},
        {"destination without pixels", 4, 32, 32, true, false, 0, ErrorInvalidImage},
        {"source rows shorter than the width", 4, 32, 32, true, true, 12, ErrorInvalidImage},
        {"source of width 0", 0, 32, 32, true, true, 0, ErrorInvalidParameter},
    };
    for (const Case& c : cases) {
        Image* source = ImageCreate(c.sourceWidth, 2, c.sourceDepth);
        if (c.sourcePixels)
            ImageAllocatePixels(source);
        if (c.sourceStride != 0)
            ImageSetStride(source, c.sourceStride);
        // The source carries the gamma flag so that a refusal which had already passed it on would
        // change the destination's flags, compared below.
        source->flags |= ImageFlagGammaCorrected;
        Image* destination = ImageCreate(3, 2, c.destinationDepth);
        if (c.destinationPixels) {
            ImageAllocatePixels(destination);
            std::memset(destination->pixels, 0x5A, static_cast<size_t>(destination->stride) * 2);
        }
        const uint32_t flags = destination->flags;
        EXPECT_EQ(ImageResample(destination, source), nullptr) << c.what;
        EXPECT_EQ(TakeError().code, c.error) << c.what;
        EXPECT_EQ(destination->flags, flags) << c.what;
        if (c.destinationPixels) {
            for (int32_t i = 0; i < destination->stride * 2; ++i)
                ASSERT_EQ(destination->pixels[i], 0x5A) << c.what;
        }
        ImageDestroy(source);
        ImageDestroy(destination);
    }
    // Null images are reported with a different code from bad sizes: ErrorInvalidArgument here,
    // ErrorInvalidParameter for the width of 0.
    EXPECT_EQ(ImageResample(nullptr, nullptr), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidArgument);
}

TEST_F(ImageResampleTest, TheDestinationTakesTheGammaFlagAndKeepsItsOwn) {
    Image* source = Random(4, 4, 5);
    Image* destination = Make(2, 2);
    ASSERT_EQ(ImageResample(destination, source), destination);
    EXPECT_EQ(destination->flags & ImageFlagGammaCorrected, 0u);
    source->flags |= ImageFlagGammaCorrected;
    ASSERT_EQ(ImageResample(destination, source), destination);
    EXPECT_NE(destination->flags & ImageFlagGammaCorrected, 0u);
    // The third call reuses a destination that already has the flag, now with a source that lacks
    // it. The flag must therefore be added and not assigned from the source.
    source->flags &= ~static_cast<uint32_t>(ImageFlagGammaCorrected);
    ASSERT_EQ(ImageResample(destination, source), destination);
    EXPECT_NE(destination->flags & ImageFlagGammaCorrected, 0u);
    ImageDestroy(source);
    ImageDestroy(destination);
}

TEST_F(ImageResampleTest, RowAverageWeighsPartialPixelsByTheirCoveredPart) {
    Image* source = Random(3, 2, 77);
    // Half of pixel 0, all of pixel 1, 16383/65536 of pixel 2, in row 1.
    const int64_t x0 = 32768, x1 = 2 * 65536 + 16383, y = 65536 + 5;
    float out[4];
    // The row is the whole part of y: 65541 / 65536 gives 1, and the 5 left over has no effect.
    // The span is 131072 + 16383 - 32768 = 114687 units long, or about 1.75 pixels. The output is
    // scaled to 0..1, hence the division by 255 below.
    ImageResampleRow(source, x0, x1, y, out);
    for (int32_t c = 0; c < 4; ++c) {
        const double sum = 0.5 * At(source, 0, 1)[c] + At(source, 1, 1)[c] +
                           16383.0 / 65536.0 * At(source, 2, 1)[c];
        const double expected = sum / ((x1 - x0) / 65536.0) / 255.0;
        EXPECT_NEAR(out[c], expected, 1e-6) << c;
    }
    // Inside one pixel the average is that pixel.
    ImageResampleRow(source, 65536 + 100, 65536 + 200, 0, out);
    for (int32_t c = 0; c < 4; ++c)
        EXPECT_NEAR(out[c], At(source, 1, 0)[c] / 255.0, 1e-6);
    // Spans that leave the source, or have no length, give zeros.
    struct Span {
        int64_t x0, x1, y;
    };
    // Ends are inclusive, so in a source 3 pixels wide the last valid end is 196607, and 3 x 65536
    // is already outside. Row 2 is outside because the source has 2 rows.
    for (const Span& s : {Span{0, 3 * 65536, 0}, Span{-1, 100, 0}, Span{0, 100, 2 * 65536},
                          Span{500, 500, 0}, Span{0, 100, -1}}) {
        // With 7 in each channel beforehand, the zeros must really be written: an untouched array
        // would add up to 28.
        out[0] = out[1] = out[2] = out[3] = 7.0f;
        ImageResampleRow(source, s.x0, s.x1, s.y, out);
        EXPECT_EQ(out[0] + out[1] + out[2] + out[3], 0.0f) << s.x0 << ".." << s.x1 << " " << s.y;
    }
    ImageDestroy(source);
}

TEST_F(ImageResampleTest, CreateResampledExpandsPalettisedSources) {
    for (int32_t depth : {4, 8, 32}) {
        Image* source = Make(6, 4, depth);
        std::mt19937 random(depth);
        for (int32_t y = 0; y < 4; ++y) {
            // A 32-bit row has 24 bytes of colour, the others 6 bytes of indices. A 4-bit image
            // also keeps one index per byte, so its values are held below 16.
            for (int32_t x = 0; x < (depth == 32 ? 24 : 6); ++x)
                source->pixels[y * source->stride + x] =
                    static_cast<uint8_t>(depth == 4 ? random() % 16 : random());
        }
        if (source->palette != nullptr) {
            // Four bytes for each of 2^depth entries: 64 for 4 bits, 1024 for 8. The palette check
            // has to come first, since for depth 32 the shift would exceed the width of int.
            for (int32_t i = 0; i < 4 << depth; ++i)
                source->palette[i] = static_cast<uint8_t>(random());
        }
        // The source as 32-bit colours, built here from the palette.
        Image* colours = Make(6, 4);
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 6; ++x) {
                const uint8_t* in =
                    depth == 32 ? At(source, x, y)
                                : source->palette + 4 * source->pixels[y * source->stride + x];
                std::memcpy(At(colours, x, y), in, 4);
            }
        }
        Image* result = ImageCreateResampled(source, 4, 3);
        ASSERT_NE(result, nullptr) << depth;
        EXPECT_EQ(result->depth, 32);
        EXPECT_EQ(result->width, 4);
        EXPECT_EQ(result->height, 3);
        EXPECT_NE(result->flags & ImageFlagOwnsPixels, 0u);
        // The reference averages the looked-up colours. Averaging indices first and looking up
        // afterwards would give unrelated palette entries.
        ExpectNearAreaAverage(result, colours);

        Image* same = ImageCreateResampled(source, 6, 4);
        ASSERT_NE(same, nullptr);
        for (int32_t y = 0; y < 4; ++y)
            EXPECT_EQ(std::memcmp(At(same, 0, y), At(colours, 0, y), 24), 0) << depth;
        ImageDestroy(same);
        ImageDestroy(result);
        ImageDestroy(colours);
        ImageDestroy(source);
    }
}

class ImageResampleMemoryTest : public ImageResampleTest {
  protected:
    // This replaces the inherited SetUp without calling it, so the engine is started just once,
    // with the counting memory in place before a test creates images.
    void SetUp() override { ASSERT_TRUE(EngineStartOnRecordingDevice(0, CountingMemoryInstall())); }
};

TEST_F(ImageResampleMemoryTest, CreateResampledFailuresLeaveNothingBehind) {
    Image* palettised = Make(5, 5, 8);
    const uint8_t black[4] = {0, 0, 0, 255};
    // A 0x0 image passes through Make, and the fill loops then run zero times.
    Image* empty = Uniform(0, 0, black);
    // The baseline is taken after both inputs exist, so the later comparisons see only what
    // ImageCreateResampled leaves behind.
    const int64_t live = CountingMemoryGet()->live;

    // Too large to allocate: refused by the size check.
    EXPECT_EQ(ImageCreateResampled(palettised, ImageMaxSide + 1, 2), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidImage);
    EXPECT_EQ(CountingMemoryGet()->live, live);
    // Nothing to average from: the resampling itself fails.
    EXPECT_EQ(ImageCreateResampled(empty, 3, 3), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    EXPECT_EQ(CountingMemoryGet()->live, live);
    // The expanded copy cannot be allocated.
    CountingMemoryGet()->failAfter = CountingMemoryGet()->allocations + 1;
    EXPECT_EQ(ImageCreateResampled(palettised, 3, 3), nullptr);
    // The limit has to be lifted before the last call, which is expected to succeed.
    CountingMemoryGet()->failAfter = -1;
    EXPECT_EQ(CountingMemoryGet()->live, live);
    // And a success gives back everything but the result.
    Image* result = ImageCreateResampled(palettised, 3, 3);
    ASSERT_NE(result, nullptr);
    // The result itself counts as live memory, so it must go before the count is compared.
    ImageDestroy(result);
    EXPECT_EQ(CountingMemoryGet()->live, live);

    ImageDestroy(empty);
    ImageDestroy(palettised);
}

}  // namespace
