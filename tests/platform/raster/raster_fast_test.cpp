// The fast back end against the reference back end: seeded random triangles and lines under
// random states, textures, targets and scissors, drawn by both into the same starting
// images. Coverage must be exactly the same; colours within 2 steps of 8 bits per channel
// (1 step of a narrower channel) on at least 99.5 % of covered pixels, and on at least 96.5 %
// of those of draws whose level of detail chooses the level or the filter (the fast path
// chooses it once per 16 pixels of a row; on these noise textures 96.6 % were measured with
// eight lanes and with four, 95.8 % with runs of 32). Long rows across a steeply receding
// wall, where the level moves most within a run: at least 62 % (66.9 % measured with eight
// lanes, 68.3 % with four); runs of 32 pixels, which show as blocks on the village's walls,
// keep 52 % and fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/raster/raster_fast.h"
#include "platform/raster/raster_reference.h"
#include "platform/raster/raster_setup.h"
#include "tests/platform/raster/raster_scenes.h"

namespace platform {

static const char* IsaName(RasterFastIsa isa) {
    return isa == RasterFastIsa::Sse2 ? "Sse2" : "Avx2";
}

// GoogleTest (and ctest's test names) print the instruction set by name rather than as a
// memory dump; found by argument-dependent lookup, so it lives in the enum's namespace.
static void PrintTo(RasterFastIsa isa, std::ostream* out) {
    *out << IsaName(isa);
}

}  // namespace platform

using namespace platform;
using namespace raster_test;

namespace {

struct Totals {
    uint64_t covered = 0;      // pixels some primitive covered
    uint64_t exact = 0;        // same colour and z
    uint64_t within = 0;       // within the tolerance
    uint64_t specialised = 0;  // draws the fast path ran through a loop of its own
    uint64_t draws = 0;
    // Of the covered pixels, those of draws whose level of detail decides the level or the
    // filter (mip-mapped, or magnification and minification filters that differ): the fast
    // path chooses it once per row segment, the reference per pixel.
    uint64_t lodCovered = 0;
    uint64_t lodWithin = 0;
};

// Whether the level of detail of a draw decides what is sampled.
bool ChoosesLevels(const RasterState& s) {
    return RasterSamplesTexture(s) &&
           ((s.mipFilter != RasterMipFilter::None && s.texture->levelCount > 1) ||
            s.magFilter != s.minFilter);
}

// Largest difference over the channels, in steps of each channel, and whether it is within
// the tolerance (2 steps of an 8-bit channel, 1 of a narrower one).
bool WithinTolerance(uint32_t a, uint32_t b, const PixelLayout& l) {
    for (const ChannelMask* c : {&l.red, &l.green, &l.blue, &l.alpha}) {
        if (c->bits == 0) {
            continue;
        }
        int va = static_cast<int>((a & c->mask) >> c->shift);
        int vb = static_cast<int>((b & c->mask) >> c->shift);
        int allowed = c->bits >= 8 ? 2 : 1;
        if (std::abs(va - vb) > allowed) {
            return false;
        }
    }
    return true;
}

// Each case runs on one instruction set's fast path; on a processor without it (AVX2 wants
// FMA too) the case is skipped and says so.
class FastDifferential : public ::testing::TestWithParam<RasterFastIsa> {
  protected:
    void SetUp() override {
        fast_ = RasterFastBackendFor(GetParam());
        if (fast_ == nullptr) {
            GTEST_SKIP() << "skipped on a CPU without "
                         << (GetParam() == RasterFastIsa::Avx2 ? "AVX2 and FMA" : "SSE2");
        }
    }
    const RasterBackend* Fast() const { return fast_; }

  private:
    const RasterBackend* fast_ = nullptr;
};

// The coverage of a batch as a count per pixel: additive blending of a colour of 1 in every
// channel, no z, no texture, no tests, so every covered pixel adds exactly 1 per primitive.
RasterState CountingState() {
    RasterState s{};
    s.gouraud = true;
    s.alphaBlend = true;
    s.srcBlend = RasterBlend::One;
    s.destBlend = RasterBlend::One;
    s.colourOp = RasterTexOp::SelectDiffuse;
    s.alphaOp = RasterTexOp::SelectDiffuse;
    return s;
}

void RunTrials(const RasterBackend& fast, bool lines, int trials, uint32_t seed, Totals* totals) {
    Random r(seed);
    const RasterBackend& reference = RasterReferenceBackend();
    for (int trial = 0; trial < trials; ++trial) {
        const TargetFormat& format = kFormats[Uniform(r, 0, std::size(kFormats) - 1)];
        int width = Uniform(r, 1, 70);
        int height = Uniform(r, 1, 50);
        int clip[4] = {0, 0, width, height};
        if (Chance(r, 0.3)) {
            clip[0] = Uniform(r, 0, width - 1);
            clip[1] = Uniform(r, 0, height - 1);
            clip[2] = Uniform(r, clip[0] + 1, width);
            clip[3] = Uniform(r, clip[1] + 1, height);
        }
        bool withDepth = Chance(r, 0.85);
        bool programLike = Chance(r, 0.5);
        TextureData texture;
        bool textured = programLike || Chance(r, 0.8);
        if (textured) {
            MakeTexture(r, programLike || Chance(r, 0.6), Chance(r, 0.5),
                        programLike || Chance(r, 0.5), &texture);
        }
        RasterState state = MakeState(r, textured ? &texture : nullptr, programLike, withDepth);

        std::vector<RasterVertex> vertices;
        int primitives = Uniform(r, 1, 8);
        for (int p = 0; p < primitives; ++p) {
            int kind = Uniform(r, 0, 9);  // 0: far corners, 1-3: small or thin, else any
            RasterVertex a = RandomVertex(r, width, height, kind == 0);
            if (lines) {
                vertices.push_back(a);
                vertices.push_back(kind <= 3 ? Near(r, a, 6.0f)
                                             : RandomVertex(r, width, height, false));
            } else if (kind >= 1 && kind <= 3) {
                vertices.push_back(a);
                vertices.push_back(Near(r, a, kind == 1 ? 2.0f : 25.0f));
                vertices.push_back(Near(r, a, kind == 1 ? 2.0f : 0.7f));
            } else {
                vertices.push_back(a);
                vertices.push_back(RandomVertex(r, width, height, kind == 0));
                vertices.push_back(RandomVertex(r, width, height, false));
            }
        }
        RasterPrimitive type = lines ? RasterPrimitive::LineList : RasterPrimitive::TriangleList;
        auto n = static_cast<uint32_t>(vertices.size());

        // Coverage, exactly.
        Image countReference = MakeImage(kFormats[0], width, height, false, clip);
        Image countFast = MakeImage(kFormats[0], width, height, false, clip);
        RasterState counting = CountingState();
        std::vector<RasterVertex> ones = vertices;
        for (RasterVertex& v : ones) {
            v.diffuse = 0x01010101;
        }
        ASSERT_TRUE(RasterDraw(reference, counting, countReference.target, type, ones.data(), n,
                               nullptr, 0));
        ASSERT_TRUE(RasterDraw(fast, counting, countFast.target, type, ones.data(), n, nullptr, 0));
        ASSERT_EQ(countReference.colour, countFast.colour)
            << "coverage differs in trial " << trial << " (" << width << "x" << height << ")";

        // Shading, from the same random starting images.
        Image ref = MakeImage(format, width, height, withDepth, clip);
        for (uint8_t& b : ref.colour) {
            b = static_cast<uint8_t>(r());
        }
        for (uint8_t& b : ref.depth) {
            b = static_cast<uint8_t>(r());
        }
        Image fastImage = ref;
        fastImage.target.colour = fastImage.colour.data();
        fastImage.target.depth = withDepth ? fastImage.depth.data() : nullptr;
        const std::vector<uint8_t> colourBefore = ref.colour;
        ASSERT_TRUE(RasterDraw(reference, state, ref.target, type, vertices.data(), n, nullptr, 0));
        ASSERT_TRUE(
            RasterDraw(fast, state, fastImage.target, type, vertices.data(), n, nullptr, 0));
        ++totals->draws;
        totals->specialised += RasterFastIsSpecialised(state, fastImage.target) ? 1 : 0;

        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                size_t countAt = static_cast<size_t>(y) * countReference.target.colourPitch + x * 4;
                bool covered = countReference.colour[countAt] != 0;
                size_t at = static_cast<size_t>(y) * ref.target.colourPitch + x * format.bytes;
                uint32_t a = ReadRawPixel(&ref.colour[at], format.bytes);
                uint32_t b = ReadRawPixel(&fastImage.colour[at], format.bytes);
                uint32_t za = 0, zb = 0;
                if (withDepth) {
                    size_t zAt = static_cast<size_t>(y) * ref.target.depthPitch + x * 2;
                    za = ReadRawPixel(&ref.depth[zAt], 2);
                    zb = ReadRawPixel(&fastImage.depth[zAt], 2);
                }
                if (!covered) {
                    ASSERT_EQ(a, b) << "uncovered pixel changed at " << x << "," << y;
                    ASSERT_EQ(za, zb) << "uncovered z changed at " << x << "," << y;
                    continue;
                }
                ++totals->covered;
                totals->exact += (a == b && za == zb) ? 1 : 0;
                bool ok = za == zb && WithinTolerance(a, b, ref.target.layout);
                totals->within += ok ? 1 : 0;
                if (ChoosesLevels(state)) {
                    ++totals->lodCovered;
                    totals->lodWithin += ok ? 1 : 0;
                }
            }
        }
        // Row padding is never written.
        for (int y = 0; y < height; ++y) {
            size_t pad = static_cast<size_t>(y) * ref.target.colourPitch + width * format.bytes;
            ASSERT_EQ(0, std::memcmp(&fastImage.colour[pad], &colourBefore[pad], 8));
        }
    }
}

void ExpectTolerance(const Totals& t, const char* what) {
    double within = t.covered != 0 ? static_cast<double>(t.within) / t.covered : 0.0;
    std::printf(
        "%s: %llu draws (%llu specialised), %llu covered pixels, %.3f %% exact, %.3f %% "
        "within tolerance\n",
        what, static_cast<unsigned long long>(t.draws),
        static_cast<unsigned long long>(t.specialised), static_cast<unsigned long long>(t.covered),
        t.covered != 0 ? 100.0 * static_cast<double>(t.exact) / t.covered : 0.0, 100.0 * within);
    const uint64_t lodCovered = t.lodCovered;
    const uint64_t lodWithin = t.lodWithin;
    double lodShare = lodCovered != 0 ? static_cast<double>(lodWithin) / lodCovered : 1.0;
    double restShare = t.covered != lodCovered ? static_cast<double>(t.within - lodWithin) /
                                                     static_cast<double>(t.covered - lodCovered)
                                               : 1.0;
    std::printf("  of which %llu pixels choose levels (%.3f %% within), the rest %.3f %% within\n",
                static_cast<unsigned long long>(lodCovered), 100.0 * lodShare, 100.0 * restShare);
    EXPECT_GT(t.covered, 10000u);
    EXPECT_GE(restShare, 0.995);
    EXPECT_GE(lodShare, 0.965);
}

TEST_P(FastDifferential, TrianglesAgreeWithReference) {
    const RasterBackend* fast = Fast();
    Totals totals;
    RunTrials(*fast, false, 1500, 0x5EED0017u, &totals);
    ExpectTolerance(totals, "triangles");
    EXPECT_GT(totals.specialised, totals.draws / 5);
}

TEST_P(FastDifferential, LinesAgreeWithReference) {
    const RasterBackend* fast = Fast();
    Totals totals;
    RunTrials(*fast, true, 1000, 0x11E50017u, &totals);
    ExpectTolerance(totals, "lines");
}

// Long rows across a steeply receding wall: over 512 pixels the footprint grows from under a
// texel to dozens, so the level of detail moves most within a run of the fast path's choice
// (the random draws above are at most 70 pixels wide and cannot tell a run of 32 from a
// whole span). Trilinear over a mip-mapped noise texture, where a level step shows most. The
// case of the village's west wall, whose far window showed 32-pixel blocks: runs of 32 keep
// 52 % here and fail.
TEST_P(FastDifferential, LongRowsOfARecedingWallKeepTheirTolerance) {
    Random r(0x3A11u);
    TextureData texture;
    do {
        MakeTexture(r, true, true, true, &texture);
    } while (texture.texture.levels[0].width < 32 || texture.texture.levels[0].height < 32);
    RasterState state{};
    state.gouraud = true;
    state.perspective = true;
    state.colourOp = RasterTexOp::Modulate;
    state.alphaOp = RasterTexOp::SelectDiffuse;
    state.address = RasterAddress::Wrap;
    state.magFilter = state.minFilter = RasterFilter::Linear;
    state.mipFilter = RasterMipFilter::Linear;
    state.texture = &texture.texture;

    constexpr int kWidth = 512;
    constexpr int kHeight = 32;
    int clip[4] = {0, 0, kWidth, kHeight};
    // Near at the left (1 / w = 1), far at the right (1 / w = 0.02): u runs over 40 repeats.
    auto corner = [](float x, float y, float rhw, float u, float v) {
        RasterVertex c{};
        c.x = x;
        c.y = y;
        c.z = 0.5f;
        c.reciprocalW = rhw;
        c.diffuse = 0xFFFFFFFFu;
        c.u = u;
        c.v = v;
        return c;
    };
    const RasterVertex a = corner(0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    const RasterVertex b = corner(kWidth, 0.0f, 0.02f, 40.0f, 0.0f);
    const RasterVertex c = corner(kWidth, kHeight, 0.02f, 40.0f, 1.0f);
    const RasterVertex d = corner(0.0f, kHeight, 1.0f, 0.0f, 1.0f);
    const RasterVertex quad[] = {a, b, c, a, c, d};

    Image ref = MakeImage(kFormats[0], kWidth, kHeight, false, clip);
    Image fast = MakeImage(kFormats[0], kWidth, kHeight, false, clip);
    ASSERT_TRUE(RasterDraw(RasterReferenceBackend(), state, ref.target,
                           RasterPrimitive::TriangleList, quad, 6, nullptr, 0));
    ASSERT_TRUE(RasterDraw(*Fast(), state, fast.target, RasterPrimitive::TriangleList, quad, 6,
                           nullptr, 0));
    uint64_t within = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            size_t at = static_cast<size_t>(y) * ref.target.colourPitch + x * 4;
            within += WithinTolerance(ReadRawPixel(&ref.colour[at], 4),
                                      ReadRawPixel(&fast.colour[at], 4), ref.target.layout)
                          ? 1
                          : 0;
        }
    }
    const double share = static_cast<double>(within) / (kWidth * kHeight);
    std::printf("receding wall: %.3f %% of pixels within tolerance\n", 100.0 * share);
    EXPECT_GE(share, 0.62);
}

// A z that lands next to a rounding boundary of the 16-bit z value: one float below, on and
// above (k +- 0.5) / 65535, drawn as a flat rectangle over a z buffer holding k (and k - 1 in
// its second row). The test and the write must come out as the reference's, bit for bit.
TEST_P(FastDifferential, DepthTestAgreesAtRoundingBoundaries) {
    const RasterBackend* fast = Fast();
    const TargetFormat& format = kFormats[0];
    int clip[4] = {0, 0, 21, 2};
    RasterState state{};
    state.zTest = state.zWrite = true;
    state.gouraud = true;
    state.colourOp = state.alphaOp = RasterTexOp::SelectDiffuse;
    int passed = 0;
    int failed = 0;
    for (int k : {1, 2, 255, 32767, 32768, 65534}) {
        for (double half : {-0.5, 0.5}) {
            const float boundary = static_cast<float>((k + half) / 65535.0);
            for (float z :
                 {std::nextafter(boundary, 0.0f), boundary, std::nextafter(boundary, 2.0f)}) {
                Image images[2] = {MakeImage(format, 21, 2, true, clip),
                                   MakeImage(format, 21, 2, true, clip)};
                for (Image& image : images) {
                    for (int y = 0; y < 2; ++y) {
                        for (int x = 0; x < 21; ++x) {
                            const uint16_t stored = static_cast<uint16_t>(k - y);
                            std::memcpy(
                                &image.depth[static_cast<size_t>(y) * image.target.depthPitch +
                                             x * 2],
                                &stored, 2);
                        }
                    }
                }
                RasterVertex v[4]{};
                const float corners[4][2] = {
                    {-0.5f, -0.5f}, {21.5f, -0.5f}, {-0.5f, 2.5f}, {21.5f, 2.5f}};
                for (int i = 0; i < 4; ++i) {
                    v[i].x = corners[i][0];
                    v[i].y = corners[i][1];
                    v[i].z = z;
                    v[i].reciprocalW = 1.0f;
                    v[i].diffuse = 0xFFFFFFFFu;
                }
                const RasterBackend* backends[2] = {&RasterReferenceBackend(), fast};
                for (int b = 0; b < 2; ++b) {
                    ASSERT_TRUE(RasterDraw(*backends[b], state, images[b].target,
                                           RasterPrimitive::TriangleStrip, v, 4, nullptr, 0));
                }
                EXPECT_EQ(images[0].depth, images[1].depth) << "k " << k << ", z " << z;
                EXPECT_EQ(images[0].colour, images[1].colour) << "k " << k << ", z " << z;
                // The first row holds k: whether it was drawn shows the reference's decision.
                (images[0].colour[0] != 0 ? passed : failed) += 1;
            }
        }
    }
    // Both outcomes occur, so that the boundaries were really straddled.
    EXPECT_GT(passed, 0);
    EXPECT_GT(failed, 0);
}

// The modulating loops take an alpha that modulates or is the diffuse alpha; any alpha
// operation where the alpha is never seen (an opaque draw into a target without alpha).
TEST(FastChoice, UnseenAlphaOperationKeepsTheSpecialisedLoop) {
    Random r(7);
    TextureData texture;
    MakeTexture(r, true, true, true, &texture);
    struct Case {
        const char* what;
        int format;  // in kFormats
        bool blended;
        RasterTexOp alphaOp;
        bool specialised;
    };
    const Case cases[] = {
        {"opaque, both modulate", 0, false, RasterTexOp::Modulate, true},
        {"opaque, diffuse alpha", 0, false, RasterTexOp::SelectDiffuse, true},
        {"opaque, texture alpha", 0, false, RasterTexOp::SelectTexture, true},
        {"opaque, diffuse alpha, 16 bits", 2, false, RasterTexOp::SelectDiffuse, true},
        {"target with alpha, diffuse alpha", 1, false, RasterTexOp::SelectDiffuse, true},
        {"target with alpha, texture alpha", 1, false, RasterTexOp::SelectTexture, false},
        {"blended, diffuse alpha", 0, true, RasterTexOp::SelectDiffuse, true},
        {"blended, texture alpha", 0, true, RasterTexOp::SelectTexture, false},
        {"blended, both modulate", 0, true, RasterTexOp::Modulate, true},
    };
    for (const Case& c : cases) {
        for (RasterMipFilter mip : {RasterMipFilter::None, RasterMipFilter::Linear}) {
            int clip[4] = {0, 0, 8, 8};
            Image image = MakeImage(kFormats[c.format], 8, 8, true, clip);
            RasterState s{};
            s.zTest = s.zWrite = true;
            s.gouraud = true;
            s.perspective = true;
            s.alphaBlend = c.blended;
            s.alphaTest = c.blended;
            s.srcBlend = RasterBlend::SrcAlpha;
            s.destBlend = RasterBlend::InvSrcAlpha;
            s.alphaFunc = RasterAlphaFunc::Greater;
            s.colourOp = RasterTexOp::Modulate;
            s.alphaOp = c.alphaOp;
            s.address = RasterAddress::Wrap;
            s.magFilter = s.minFilter = RasterFilter::Linear;
            s.mipFilter = mip;
            s.texture = &texture.texture;
            EXPECT_EQ(c.specialised, RasterFastIsSpecialised(s, image.target))
                << c.what << ", mip filter " << static_cast<int>(mip);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Isa, FastDifferential,
                         ::testing::Values(RasterFastIsa::Sse2, RasterFastIsa::Avx2),
                         [](const ::testing::TestParamInfo<RasterFastIsa>& info) {
                             return std::string(IsaName(info.param));
                         });

}  // namespace
