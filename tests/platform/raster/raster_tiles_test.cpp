// The tiled queue against RasterDraw: seeded frames of random draws (triangle lists, strips and
// fans, lines, indexed or not) and clears, under the fast back end's state tables, on 16- and
// 32-bit colour and 16-, 24- and 32-bit z (which the reference back end draws), with a
// scissor, drawn once at once and once through a queue of 2, 3, 4, 7 and 8 threads. The
// colour and z bytes must be the same, row padding included: blending, z and clears make the
// order of the operations on a pixel show, and a primitive drawn twice (a band that draws
// rows of another) shows through blending.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/raster/raster_fast.h"
#include "platform/raster/raster_setup.h"
#include "platform/raster/raster_tiles.h"
#include "tests/platform/raster/raster_scenes.h"
#include "tests/support/process_threads.h"

using namespace platform;
using namespace raster_test;

namespace {

// One operation of a frame.
struct Operation {
    // Selects which half of the fields counts: DrawAtOnce and Queue read the rectangle and clear
    // values when it is set, and the state, primitive and vertices otherwise.
    bool clear = false;
    // A draw.
    RasterState state{};
    RasterPrimitive primitive = RasterPrimitive::TriangleList;
    std::vector<RasterVertex> vertices;
    std::vector<uint16_t> indices;
    bool indexed = false;
    // A clear.
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool colour = false;
    // Written to the pixels as it stands, with no conversion from ARGB, so any 32 random bits will
    // do.
    uint32_t raw = 0;
    // Carries no value of its own: a z clear writes the target's depthMax.
    bool depth = false;
};

// Operations run in list order. The draw states point into a Textures list, which must outlive the
// frame and any queue that still holds its draws.
struct Frame {
    std::vector<Operation> operations;
};

// Where a frame's primitives fall.
enum class Placement { Anywhere, OneBand, NoBand, EveryBand };

// One surface layout to draw on. AtOnce uses the address of a Target as part of its cache key, so
// pass elements of kTargets, not temporaries.
struct Target {
    const TargetFormat* format;
    int depthBytes;  // 0: no z buffer
};

// Textures the states point at, kept for the test's life.
struct Textures {
    // Held by pointer because MakeFrame hands out raw addresses: the vector may move its elements
    // as it grows, but the textures stay where they are.
    std::vector<std::unique_ptr<TextureData>> list;
};

// Keeps the colours and other fields of `like` and replaces only its position. The 0.6 keeps y
// clear of the row after the last: with top 0 and bottom 6, y is at most 5.4, which still rounds
// to row 5. x may fall 2 pixels outside either side, so side clipping is tried as well.
RasterVertex Inside(Random& r, const RasterVertex& like, int32_t top, int32_t bottom, int width) {
    RasterVertex v = like;
    v.x = UniformF(r, -2.0f, static_cast<float>(width) + 2.0f);
    v.y = UniformF(r, static_cast<float>(top), static_cast<float>(bottom) - 0.6f);
    return v;
}

// Builds a frame without drawing it. All choices come from `r`, so a generator in the same state
// with the same arguments gives the same frame; DrawFrames relies on this to repeat a sequence for
// another thread count. Textures made here are appended to `textures`, and later draws and frames
// pick from them again.
Frame MakeFrame(Random& r, int width, int height, const RasterTarget& target, Placement placement,
                Textures* textures) {
    Frame frame;
    const int operations = placement == Placement::Anywhere ? Uniform(r, 20, 60) : 12;
    for (int o = 0; o < operations; ++o) {
        Operation op;
        // With NoBand there are no clears, since a clear inside the scissor would change pixels
        // and that placement must leave the picture as it was.
        if (placement != Placement::NoBand && Chance(r, 0.08)) {
            op.clear = true;
            // The rectangle is never empty and stays inside the scissor: left stops one short of
            // clipRight, so right has at least one column to take. With a scissor from 0 to 100, a
            // left of 99 forces a right of 100.
            op.left = Uniform(r, target.clipLeft, target.clipRight - 1);
            op.right = Uniform(r, op.left + 1, target.clipRight);
            op.top = Uniform(r, target.clipTop, target.clipBottom - 1);
            op.bottom = Uniform(r, op.top + 1, target.clipBottom);
            if (placement == Placement::EveryBand) {
                op.top = target.clipTop, op.bottom = target.clipBottom;
            } else if (placement == Placement::OneBand) {
                // Rows 0 to 5, the same rows that Inside gives the vertices. They lie inside the
                // scissor only because DrawFrames moves its top to 0 for this placement.
                op.top = 0, op.bottom = 6;
            }
            op.colour = Chance(r, 0.8);
            // A clear always asks for something: when the colour is left out, z is set without a
            // further draw of chance.
            op.depth = !op.colour || Chance(r, 0.5);
            op.raw = static_cast<uint32_t>(r());
            frame.operations.push_back(std::move(op));
            continue;
        }
        const bool programLike = Chance(r, 0.5);
        const TextureData* texture = nullptr;
        // Once six textures exist, most draws share one of the first six, so the same texture
        // turns up under different states and in different frames.
        if ((programLike || Chance(r, 0.7)) && textures->list.size() >= 6) {
            texture = textures->list[Uniform(r, 0, 5)].get();  // made once: most of the time
        } else if (programLike || Chance(r, 0.7)) {
            auto data = std::make_unique<TextureData>();
            MakeTexture(r, programLike || Chance(r, 0.6), Chance(r, 0.5),
                        programLike || Chance(r, 0.5), data.get());
            texture = data.get();
            textures->list.push_back(std::move(data));
        }
        op.state = MakeState(r, texture, programLike, target.depth != nullptr);
        const int kind = Uniform(r, 0, 9);
        // Of the ten values, 0 to 4 and 9 give a triangle list, and 5, 6, 7 and 8 give one of the
        // other kinds each: lists come up six times in ten.
        op.primitive =
            kind <= 4   ? RasterPrimitive::TriangleList
            : kind == 5 ? RasterPrimitive::TriangleStrip
            : kind == 6 ? RasterPrimitive::TriangleFan
            : kind == 7 ? RasterPrimitive::LineList
                        : (kind == 8 ? RasterPrimitive::LineStrip : RasterPrimitive::TriangleList);
        // Not rounded to the primitive's size, so a list may end in an incomplete primitive: 40
        // vertices make 13 triangles with one vertex over.
        const int count = Uniform(r, 3, 40);
        for (int v = 0; v < count; ++v) {
            const int shape = Uniform(r, 0, 9);  // 0: far, 1-4: near the last, else anywhere
            RasterVertex a = RandomVertex(r, width, height, shape == 0);
            // Staying near the previous vertex gives small triangles and short lines, the smallest
            // with shape 1. The first vertex has no predecessor and keeps its random place.
            if (shape >= 1 && shape <= 4 && !op.vertices.empty()) {
                a = Near(r, op.vertices.back(), shape == 1 ? 3.0f : 30.0f);
            }
            switch (placement) {
                case Placement::OneBand:
                    a = Inside(r, a, 0, 6, width);
                    break;
                case Placement::NoBand:
                    // Beside the target, above it, below it, or degenerate.
                    if (v % 3 == 0) {
                        a.x = -50.0f - UniformF(r, 0.0f, 100.0f);
                    } else if (v % 3 == 1) {
                        a.y = -20.0f - UniformF(r, 0.0f, 100.0f);
                    } else {
                        a.y = static_cast<float>(height) + UniformF(r, 1.0f, 100.0f);
                    }
                    // Leaves every vertex at x = -10 or further left, whatever its y. Strips, fans
                    // and random indices join vertices in any combination, and none of these can
                    // reach column 0.
                    a.x = v % 3 == 0 ? a.x : -10.0f;
                    break;
                case Placement::EveryBand:
                    // Neighbouring vertices lie on opposite sides of the target, so a primitive
                    // made of consecutive vertices crosses its whole height. Indices may still
                    // pick vertices from one side only, and such a primitive draws nothing.
                    a.y = v % 2 == 0 ? -5.0f : static_cast<float>(height) + 5.0f;
                    break;
                case Placement::Anywhere:
                    break;
            }
            op.vertices.push_back(a);
        }
        op.indexed = Chance(r, 0.3);
        if (op.indexed) {
            // May be 0, and need not be a multiple of the primitive's size. Repeated indices are
            // left in, which gives degenerate primitives among the others.
            const int indices = Uniform(r, 0, 60);
            for (int i = 0; i < indices; ++i) {
                // Stays below the vertex count: an index out of range would have the draw refused,
                // and both DrawAtOnce and Queue assert that each draw is accepted.
                op.indices.push_back(static_cast<uint16_t>(Uniform(r, 0, count - 1)));
            }
        }
        frame.operations.push_back(std::move(op));
    }
    return frame;
}

// The expected side of the comparisons: each operation reaches the target's memory before the next
// begins. A failed ASSERT_TRUE returns from this function only, so the caller goes on to its own
// checks.
void DrawAtOnce(const Frame& frame, const RasterTarget& target) {
    const RasterBackend& fast = RasterFastBackend();
    for (const Operation& op : frame.operations) {
        if (op.clear) {
            if (op.colour) {
                FillRawRect(target.colour, target.colourPitch, target.colourBytes, op.left, op.top,
                            op.right, op.bottom, op.raw);
            }
            // A frame can hold z clears even for a target without a z buffer, where they do
            // nothing.
            if (op.depth && target.depth != nullptr) {
                FillRawRect(target.depth, target.depthPitch, target.depthBytes, op.left, op.top,
                            op.right, op.bottom, target.depthMax);
            }
            continue;
        }
        ASSERT_TRUE(RasterDraw(fast, op.state, target, op.primitive, op.vertices.data(),
                               static_cast<uint32_t>(op.vertices.size()),
                               op.indexed ? op.indices.data() : nullptr,
                               static_cast<uint32_t>(op.indices.size())));
    }
}

// Hands the frame over in the same order as DrawAtOnce. The pixels are complete only after
// RasterTilesFlush or RasterTilesDestroy, so the target's memory has to last until then.
void Queue(RasterTiles* tiles, const Frame& frame, const RasterTarget& target) {
    const RasterBackend& fast = RasterFastBackend();
    for (const Operation& op : frame.operations) {
        if (op.clear) {
            // The z flag goes through unfiltered, unlike in DrawAtOnce: the queue itself has to
            // ignore it when the target has no z buffer.
            RasterTilesClear(tiles, target, op.left, op.top, op.right, op.bottom, op.colour, op.raw,
                             op.depth);
            continue;
        }
        ASSERT_TRUE(RasterTilesDraw(tiles, fast, op.state, target, op.primitive, op.vertices.data(),
                                    static_cast<uint32_t>(op.vertices.size()),
                                    op.indexed ? op.indices.data() : nullptr,
                                    static_cast<uint32_t>(op.indices.size())));
    }
}

// Tests pick entries by position and count on their layout: PlacementsCoverWhatTheySay reads entry
// 0 as 4-byte pixels with 2-byte z, and PendingUntilFlushAndDestroyFlushes reads entry 2 as 2-byte
// pixels. Add new entries at the end.
const Target kTargets[] = {
    {&kFormats[0], 2}, {&kFormats[1], 0}, {&kFormats[2], 2},
    {&kFormats[4], 2}, {&kFormats[3], 4}, {&kFormats[5], 3},  // reference back end
    {&kFormats[0], 4},
};

// The image a seeded sequence of frames leaves, drawn at once (threads 0) or through one
// queue of `threads` threads.
struct Result {
    std::vector<uint8_t> colour;
    std::vector<uint8_t> depth;
};

// Size, scissor, starting bytes and frames all come from the one generator, and `threads` takes
// nothing from it. Two calls that differ only in `threads` therefore draw the same operations on
// the same starting image, and their results can be compared byte for byte. A new random choice
// must not depend on `threads`, or the two sequences part from there on.
Result DrawFrames(uint32_t seed, const Target& t, int threads, Placement placement, int frames) {
    Random r(seed);
    const int width = Uniform(r, 60, 170);
    const int height = Uniform(r, 90, 300);
    // Left, top, right, bottom, at first the whole image. A random scissor keeps at least half the
    // width and height: at width 60 the left is 0 to 20 and the right at least 30 further, 50 at
    // the most, so its range up to 60 never turns round.
    int clip[4] = {0, 0, width, height};
    if (Chance(r, 0.6)) {
        clip[0] = Uniform(r, 0, width / 3);
        clip[1] = Uniform(r, 0, height / 3);
        clip[2] = Uniform(r, clip[0] + width / 2, width);
        clip[3] = Uniform(r, clip[1] + height / 2, height);
    }
    if (placement == Placement::OneBand) {
        // The frames of this placement touch rows 0 to 5 only, and a scissor starting lower could
        // hide all of them.
        clip[1] = 0;
    }
    Image image = MakeImage(*t.format, width, height, t.depthBytes != 0, clip,
                            t.depthBytes != 0 ? t.depthBytes : 2);
    // Random contents instead of a plain fill: blending and z tests then depend on what lies
    // underneath, and a stray write into the row padding shows up as a difference.
    for (uint8_t& b : image.colour) {
        b = static_cast<uint8_t>(r());
    }
    for (uint8_t& b : image.depth) {
        b = static_cast<uint8_t>(r());
    }
    Textures textures;
    // Declared after the image and the textures, so it is destroyed before them: destroying a
    // queue flushes it, which may still read the textures and write the image. With 0 threads the
    // pointer is null and the deleter is not called.
    std::unique_ptr<RasterTiles, void (*)(RasterTiles*)> tiles(
        threads > 0 ? RasterTilesCreate(threads) : nullptr, RasterTilesDestroy);
    if (threads > 0) {
        // EXPECT and an explicit return, because gtest's ASSERT macros work only in functions
        // returning void. The empty result then fails the caller's comparison as well.
        EXPECT_NE(tiles, nullptr);
        if (tiles == nullptr) {
            return {};
        }
    }
    for (int f = 0; f < frames; ++f) {
        Frame frame = MakeFrame(r, width, height, image.target, placement, &textures);
        if (tiles != nullptr) {
            Queue(tiles.get(), frame, image.target);
            // One queue serves all the frames, with a flush after each, so its reuse after a flush
            // is tested too.
            RasterTilesFlush(tiles.get());
            EXPECT_FALSE(RasterTilesPending(tiles.get()));
        } else {
            DrawAtOnce(frame, image.target);
        }
    }
    return {image.colour, image.depth};
}

// DrawFrames at once, kept for the other thread counts' cases.
const Result& AtOnce(uint32_t seed, const Target& t, Placement placement, int frames) {
    // The frame count is not part of the key, so one seed, target and placement must always come
    // with the same count; the tests here use 3 for Anywhere and 2 for the rest. A std::map keeps
    // its elements in place as it grows, so references returned earlier stay valid.
    static std::map<std::tuple<uint32_t, const Target*, Placement>, Result> done;
    auto key = std::tuple{seed, &t, placement};
    auto found = done.find(key);
    if (found == done.end()) {
        found = done.emplace(key, DrawFrames(seed, t, 0, placement, frames)).first;
    }
    return found->second;
}

std::string Describe(const Target& t, uint32_t seed) {
    return std::string(t.format->name) + " z" + std::to_string(t.depthBytes * 8) + " seed " +
           std::to_string(seed);
}

// The parameter is the queue's total thread count, with the calling thread included: 4 means three
// workers.
class TilesThreads : public ::testing::TestWithParam<int> {};

TEST_P(TilesThreads, FramesMatchRasterDraw) {
    const int threads = GetParam();
    // Seven targets with three trials each use 21 consecutive seeds. They are the same for each
    // thread count, so within one process the picture drawn at once is made by the first case and
    // reused by the others.
    uint32_t seed = 0x71E50000u;
    for (const Target& t : kTargets) {
        for (int trial = 0; trial < 3; ++trial, ++seed) {
            const Result& once = AtOnce(seed, t, Placement::Anywhere, 3);
            Result queued = DrawFrames(seed, t, threads, Placement::Anywhere, 3);
            ASSERT_EQ(once.colour, queued.colour) << Describe(t, seed);
            ASSERT_EQ(once.depth, queued.depth) << Describe(t, seed);
        }
    }
}

TEST_P(TilesThreads, FramesInOneBandNoBandAndEveryBandMatch) {
    const int threads = GetParam();
    const std::pair<Placement, const char*> kPlacements[] = {{Placement::OneBand, "one band"},
                                                             {Placement::NoBand, "no band"},
                                                             {Placement::EveryBand, "every band"}};
    uint32_t seed = 0xBA4D0000u;
    for (const auto& [placement, name] : kPlacements) {
        for (const Target* t : {&kTargets[0], &kTargets[2], &kTargets[5]}) {
            // Advances across placements and targets alike, giving the nine cases the seeds
            // 0xBA4D0001 to 0xBA4D0009, each with its own size, scissor and frames.
            ++seed;
            const Result& once = AtOnce(seed, *t, placement, 2);
            Result queued = DrawFrames(seed, *t, threads, placement, 2);
            ASSERT_EQ(once.colour, queued.colour) << name << ", " << Describe(*t, seed);
            ASSERT_EQ(once.depth, queued.depth) << name << ", " << Describe(*t, seed);
        }
    }
}

// From 2, the fewest that RasterTilesCreate accepts, with odd counts among them so that the rows
// do not always divide evenly.
INSTANTIATE_TEST_SUITE_P(Threads, TilesThreads, ::testing::Values(2, 3, 4, 7, 8));

// The placements draw what they say: otherwise the cases above would compare nothing.
TEST(Tiles, PlacementsCoverWhatTheySay) {
    const Target& t = kTargets[0];
    // The exact first and last rows below hold for the frames this seed gives. Changing the
    // numbers MakeFrame takes, or their order, gives other frames, and another seed may then be
    // needed to reach the outermost rows.
    Random r(7);
    int clip[4] = {0, 0, 100, 200};
    Image image = MakeImage(*t.format, 100, 200, true, clip);
    for (auto [placement, first, last] :
         {std::tuple{Placement::OneBand, 0, 5}, std::tuple{Placement::EveryBand, 0, 199}}) {
        // Known bytes, so that a differing one marks its row as drawn. Both buffers are looked at,
        // because a draw may change only one of them.
        std::fill(image.colour.begin(), image.colour.end(), 0);
        std::fill(image.depth.begin(), image.depth.end(), 0xFF);
        Textures textures;
        DrawAtOnce(MakeFrame(r, 100, 200, image.target, placement, &textures), image.target);
        // Start values that no row can have: if nothing is drawn they stay at 200 and -1, and both
        // checks fail.
        int low = 200, high = -1;
        for (int y = 0; y < 200; ++y) {
            const uint8_t* row = &image.colour[static_cast<size_t>(y) * image.target.colourPitch];
            const uint8_t* z = &image.depth[static_cast<size_t>(y) * image.target.depthPitch];
            for (int x = 0; x < 100 * 4; ++x) {
                // x counts colour bytes, 4 to a pixel, and the z has 2 to a pixel, so x / 2 stays
                // within the same pixel: colour byte 7 and z byte 3 both belong to pixel 1.
                if (row[x] != 0 || z[x / 2] != 0xFF) {
                    low = std::min(low, y), high = std::max(high, y);
                }
            }
        }
        EXPECT_EQ(low, first);
        EXPECT_EQ(high, last);
    }
    std::fill(image.colour.begin(), image.colour.end(), 0);
    Textures textures;
    Frame none = MakeFrame(r, 100, 200, image.target, Placement::NoBand, &textures);
    const std::vector<uint8_t> before = image.colour;
    DrawAtOnce(none, image.target);
    EXPECT_EQ(image.colour, before);
    std::unique_ptr<RasterTiles, void (*)(RasterTiles*)> tiles(RasterTilesCreate(4),
                                                               RasterTilesDestroy);
    Queue(tiles.get(), none, image.target);
    // Checked before the flush: primitives outside the target have to be dropped while the draw is
    // being queued, not later by the threads.
    EXPECT_FALSE(RasterTilesPending(tiles.get())) << "a frame of culled draws queues nothing";
    RasterTilesFlush(tiles.get());
    EXPECT_EQ(image.colour, before);
}

TEST(Tiles, CreateTakesTwoToTheMostThreads) {
    // One thread is refused along with zero and negative counts: a queue starts with at least one
    // worker beside the calling thread.
    for (int threads : {-1, 0, 1, kRasterMaxThreads + 1}) {
        EXPECT_EQ(RasterTilesCreate(threads), nullptr) << threads;
    }
    for (int threads : {2, kRasterMaxThreads}) {
        RasterTiles* tiles = RasterTilesCreate(threads);
        ASSERT_NE(tiles, nullptr) << threads;
        EXPECT_EQ(RasterTilesThreadCount(tiles), threads);
        EXPECT_FALSE(RasterTilesPending(tiles));
        RasterTilesFlush(tiles);  // an empty queue
        RasterTilesDestroy(tiles);
    }
    RasterTilesDestroy(nullptr);
}

// Pending until the flush; destroy flushes what is queued.
TEST(Tiles, PendingUntilFlushAndDestroyFlushes) {
    const Target& t = kTargets[2];
    Random r(11);
    int clip[4] = {3, 5, 120, 150};
    Image once = MakeImage(*t.format, 128, 160, true, clip);
    Image queued = MakeImage(*t.format, 128, 160, true, clip);
    Textures textures;
    Frame frame = MakeFrame(r, 128, 160, once.target, Placement::Anywhere, &textures);
    DrawAtOnce(frame, once.target);
    // Makes sure the frame changes something. If it drew nothing, the comparison at the end would
    // hold even for a queue that lost its work.
    ASSERT_NE(once.colour, queued.colour);

    RasterTiles* tiles = RasterTilesCreate(3);
    ASSERT_NE(tiles, nullptr);
    // The rectangle lies inside the scissor, and z is left out, so only the colour has to be put
    // back before the frame is queued.
    RasterTilesClear(tiles, queued.target, 10, 10, 20, 20, true, 0x1234, false);
    EXPECT_TRUE(RasterTilesPending(tiles));
    RasterTilesFlush(tiles);
    EXPECT_FALSE(RasterTilesPending(tiles));
    // The pixel at column 15, row 15, inside the cleared square from 10 to 20; 15 * 2 is its byte
    // offset within the row.
    EXPECT_EQ(ReadRawPixel(&queued.colour[15 * queued.target.colourPitch + 15 * 2], 2), 0x1234u);
    // Wipes the test clear, so that the frame blends over the same background as it did in `once`.
    FillRawRect(queued.colour.data(), queued.target.colourPitch, 2, 10, 10, 20, 20, 0);

    Queue(tiles, frame, queued.target);
    EXPECT_TRUE(RasterTilesPending(tiles));
    // No flush before this on purpose: the queued frame has to reach the image through the destroy
    // alone.
    RasterTilesDestroy(tiles);
    EXPECT_EQ(once.colour, queued.colour);
    EXPECT_EQ(once.depth, queued.depth);
}

// A draw the queue refuses queues nothing and answers as RasterDraw does, with its counts.
TEST(Tiles, RefusedDrawsQueueNothingAndCountAsRasterDraw) {
    const Target& t = kTargets[0];
    int clip[4] = {0, 0, 64, 64};
    Image image = MakeImage(*t.format, 64, 64, true, clip);
    RasterState state{};
    state.gouraud = true;
    state.colourOp = state.alphaOp = RasterTexOp::SelectDiffuse;
    RasterVertex v[4] = {};
    // The first three points make an ordinary triangle. The fourth lies so far out that a triangle
    // using it is skipped instead of drawn.
    const float xy[4][2] = {{1, 1}, {60, 2}, {3, 50}, {1e30f, 3}};
    for (int i = 0; i < 4; ++i) {
        v[i].x = xy[i][0], v[i].y = xy[i][1], v[i].diffuse = 0xFF00FF00u;
    }
    // Index 4 is the first one past the four vertices.
    const uint16_t outOfRange[3] = {0, 1, 4};
    const uint16_t good[9] = {0, 1, 2, 0, 1, 3, 0, 0, 1};  // drawn, skipped, culled
    struct Case {
        const char* name;
        const RasterVertex* vertices;
        const uint16_t* indices;
        uint32_t indexCount;
    } cases[] = {{"index out of range", v, outOfRange, 3},
                 {"no vertex array", nullptr, nullptr, 3},
                 {"drawn, skipped and culled", v, good, 9}};
    RasterTiles* tiles = RasterTilesCreate(2);
    ASSERT_NE(tiles, nullptr);
    const std::vector<uint8_t> before = image.colour;
    for (const Case& c : cases) {
        RasterDrawStats direct{}, queued{};
        // The direct draw works on copies, so the image stays as it was for the queue. The copied
        // target keeps the pitches and scissor, and only its two pointers are changed.
        std::vector<uint8_t> scratch = image.colour;
        RasterTarget scratchTarget = image.target;
        scratchTarget.colour = scratch.data();
        std::vector<uint8_t> scratchDepth = image.depth;
        scratchTarget.depth = scratchDepth.data();
        const bool expected =
            RasterDraw(RasterFastBackend(), state, scratchTarget, RasterPrimitive::TriangleList,
                       c.vertices, 4, c.indices, c.indexCount, &direct);
        // A stale value that the queue must overwrite even when it refuses the draw; otherwise the
        // comparison with the direct count fails.
        queued.primitives = 99;
        EXPECT_EQ(RasterTilesDraw(tiles, RasterFastBackend(), state, image.target,
                                  RasterPrimitive::TriangleList, c.vertices, 4, c.indices,
                                  c.indexCount, &queued),
                  expected)
            << c.name;
        EXPECT_EQ(queued.primitives, direct.primitives) << c.name;
        EXPECT_EQ(queued.skipped, direct.skipped) << c.name;
        EXPECT_EQ(queued.culled, direct.culled) << c.name;
        // An accepted draw leaves work behind and a refused one leaves none. The flush after it
        // empties the queue, so the next case starts from nothing pending.
        EXPECT_EQ(RasterTilesPending(tiles), expected) << c.name;
        RasterTilesFlush(tiles);
        EXPECT_EQ(image.colour, scratch) << c.name;
    }
    EXPECT_NE(image.colour, before);  // the good draw drew
    RasterTilesDestroy(tiles);
}

// More primitives than the queue stores at once: a frame flushed part way, a draw too large
// for the whole of it drawn at once; the picture unchanged by either.
TEST(Tiles, FramesLargerThanTheQueueMatch) {
    const Target& t = kTargets[0];
    int clip[4] = {0, 0, 256, 256};
    Image once = MakeImage(*t.format, 256, 256, true, clip);
    Image queued = MakeImage(*t.format, 256, 256, true, clip);
    Random r(5);
    std::vector<RasterVertex> vertices;
    for (int i = 0; i < 3 * 140000; ++i) {
        RasterVertex v = RandomVertex(r, 256, 256, false);
        if (i % 3 != 0) {
            // i - i % 3 is the first vertex of the current triangle: vertices 7 and 8 are placed
            // near vertex 6. The triangles stay small, which keeps 140000 of them quick to draw.
            v = Near(r, vertices[i - i % 3], 4.0f);
        }
        vertices.push_back(v);
    }
    RasterState state{};
    state.gouraud = true;
    // Blending with z test and z write makes the result depend on the order, so a flush part way
    // that swapped, lost or repeated triangles would show.
    state.alphaBlend = true;
    state.srcBlend = RasterBlend::SrcAlpha;
    state.destBlend = RasterBlend::InvSrcAlpha;
    state.colourOp = state.alphaOp = RasterTexOp::SelectDiffuse;
    state.zTest = true;
    state.zWrite = true;
    RasterTiles* tiles = RasterTilesCreate(4);
    ASSERT_NE(tiles, nullptr);
    // Three draws of 50000 triangles, then one of 140000.
    struct Part {
        uint32_t first;
        uint32_t count;
    };
    // Counted in triangles. The third part starts at 90000 so that it ends with the array at
    // 140000; it draws again 10000 triangles of the second part.
    for (Part part : {Part{0, 50000}, Part{50000, 50000}, Part{90000, 50000}, Part{0, 140000}}) {
        const RasterVertex* from = vertices.data() + size_t{part.first} * 3;
        ASSERT_TRUE(RasterDraw(RasterFastBackend(), state, once.target,
                               RasterPrimitive::TriangleList, from, part.count * 3, nullptr, 0));
        ASSERT_TRUE(RasterTilesDraw(tiles, RasterFastBackend(), state, queued.target,
                                    RasterPrimitive::TriangleList, from, part.count * 3, nullptr,
                                    0));
    }
    // Flushes whatever the last draws left in the queue before the images are compared.
    RasterTilesDestroy(tiles);
    EXPECT_EQ(once.colour, queued.colour);
    EXPECT_EQ(once.depth, queued.depth);
}

// Workers stopped with work queued (memory ran short): the queue goes on, drawn by the calling
// thread alone at each flush, the picture the same; no worker is left.
TEST(Tiles, AQueueWhoseWorkersStoppedDrawsOnTheCallingThread) {
    std::thread([] {}).join();  // ThreadSanitizer's own thread, there before the count
    const int threadsAtStart = ProcessThreadCount();
    const Target& t = kTargets[2];
    Random r(13);
    int clip[4] = {0, 0, 128, 160};
    Image once = MakeImage(*t.format, 128, 160, true, clip);
    Image queued = MakeImage(*t.format, 128, 160, true, clip);
    Textures textures;
    // Both frames are made before anything is drawn, from one generator, and share the texture
    // list.
    const Frame first = MakeFrame(r, 128, 160, once.target, Placement::Anywhere, &textures);
    const Frame second = MakeFrame(r, 128, 160, once.target, Placement::Anywhere, &textures);
    DrawAtOnce(first, once.target);
    DrawAtOnce(second, once.target);

    RasterTiles* tiles = RasterTilesCreate(4);
    ASSERT_NE(tiles, nullptr);
    // Three more threads for a queue of four, since the calling thread is the fourth.
    EXPECT_EQ(ProcessThreadCount(), threadsAtStart + 3);
    Queue(tiles, first, queued.target);
    ASSERT_TRUE(RasterTilesPending(tiles));
    RasterTilesStopWorkers(tiles);
    EXPECT_EQ(ProcessThreadCount(), threadsAtStart);
    EXPECT_EQ(RasterTilesThreadCount(tiles), 1);
    // Stopping the workers must neither draw nor drop what was queued. The second frame then joins
    // the first in the same queue, and one flush draws both in order.
    EXPECT_TRUE(RasterTilesPending(tiles));
    Queue(tiles, second, queued.target);
    RasterTilesFlush(tiles);
    EXPECT_FALSE(RasterTilesPending(tiles));
    EXPECT_EQ(once.colour, queued.colour);
    EXPECT_EQ(once.depth, queued.depth);
    RasterTilesDestroy(tiles);
}

#if !defined(KORVEL_SANITIZED)
// The process's address space in KiB (VmSize), what a limit on it (ulimit -v) counts.
long AddressSpaceKiB() {
    // Stays -1 when the file cannot be opened or has no such entry; the test then stops at its
    // check that the first reading is above 0.
    long kib = -1;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof(line), status) != nullptr) {
            if (std::strncmp(line, "VmSize:", 7) == 0) {
                // Starts after the 7 characters of the label. strtol skips the blanks before the
                // number and stops at the unit after it.
                kib = std::strtol(line + 7, nullptr, 10);
            }
        }
        std::fclose(status);
    }
    return kib;
}
#endif

// A queue of the most threads holds little address space and gives it all back: its workers'
// stacks are of the size the drawing needs (not the C library's 8 MiB), no worker has an
// allocation arena of its own (glibc reserves 64 MiB for a thread at its first allocation or
// free), and its storage goes with it.
TEST(Tiles, AQueueHoldsLittleAddressSpaceAndGivesItBack) {
#if defined(KORVEL_SANITIZED)
    GTEST_SKIP() << "the sanitizers map shadow memory and stacks of their own for every thread";
#else
    const Target& t = kTargets[2];
    Random r(17);
    int clip[4] = {0, 0, 256, 300};
    Image image = MakeImage(*t.format, 256, 300, true, clip);
    Textures textures;
    // Made before the first reading, so that their vertices and textures do not count as the
    // queue's memory. They cross the whole height to give all the bands work.
    std::vector<Frame> frames;
    for (int f = 0; f < 3; ++f) {
        frames.push_back(MakeFrame(r, 256, 300, image.target, Placement::EveryBand, &textures));
    }
    const long before = AddressSpaceKiB();
    ASSERT_GT(before, 0);
    RasterTiles* tiles = RasterTilesCreate(kRasterMaxThreads);
    ASSERT_NE(tiles, nullptr);
    for (const Frame& frame : frames) {
        Queue(tiles, frame, image.target);
        RasterTilesFlush(tiles);
    }
    // Seven stacks of 68 KiB, the bands and the frames' blocks: some 800 KiB.
    EXPECT_LT(AddressSpaceKiB() - before, 1536);
    // Afterwards less than 128 KiB may remain, a far tighter limit than while the queue lived: two
    // worker stacks of 68 KiB left behind, 136 KiB together, would already fail.
    RasterTilesDestroy(tiles);
    EXPECT_LT(AddressSpaceKiB() - before, 128);
#endif
}

}  // namespace
