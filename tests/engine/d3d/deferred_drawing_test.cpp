// Deferred translucent drawing: when the 2D entries defer, the records and pieces they
// make, the depth sort, runs and snapshots at the flush, and the flushes of states 4 and 17.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/images.h"
#include "engine/d3d/camera_device.h"
#include "engine/d3d/deferred_drawing.h"
#include "engine/d3d/deferred_list.h"
#include "engine/d3d/immediate2d.h"
#include "engine/d3d/raster_surfaces.h"
#include "engine/d3d/render_states.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/driver_fixture.h"

namespace {

// The top byte of the colour is alpha, so the default is white at about half opacity.
Immediate2DVertex ScreenVertex(float x, float y, float z, uint32_t colour = 0x80FFFFFF) {
    return Immediate2DVertex{x, y, z, 1.0f, colour, 0xFF000000u, 0.0f, 0.0f};
}

// A started engine rendering a 64 x 64 camera with a z buffer, deferral on and vertex
// alpha on (every primitive is translucent and depth-tested).
class DriverDeferredTest : public ::testing::Test {
  protected:
    // The start-up sits in a method of its own so that a derived fixture can pass other engine
    // options.
    void SetUp() override { StartRendering({}); }
    void StartRendering(const DriverEngineOptions& options) {
        ASSERT_TRUE(DriverEngineStart(options));
        camera_ = DriverMakeCamera(64, 64);
        ASSERT_NE(camera_.camera, nullptr);
        ASSERT_NE(CameraClear(camera_.camera, kBackground, CameraClearImage | CameraClearZ),
                  nullptr);
        ASSERT_NE(CameraBeginRender(camera_.camera), nullptr);
        // The z test is not set here: the tests that defer straight away rely on it being on once
        // the engine has started.
        ASSERT_EQ(RenderStateSet(RenderStateDeferTranslucent, 1), 1);
        ASSERT_EQ(RenderStateSet(RenderStateVertexAlpha, 1), 1);
        DrawLogEnable(true);
        // Cleared after the set-up, so the log begins with the test's own calls.
        DrawLogClear();
    }
    void TearDown() override {
        DrawLogEnable(false);
        // A test may have ended the rendering itself, as the quad test does to read the frame
        // buffer. Rendering ends before the textures go, and the engine shuts down after
        // everything made with it.
        if (driverGlobals.currentCamera != nullptr)
            CameraEndRender(camera_.camera);
        for (Raster* texture : textures_)
            RasterDestroy(texture);
        DriverDestroyCamera(&camera_);
        DriverEngineShutDown();
    }
    static DriverDeferredList* List() { return driverGlobals.draw2D.deferred; }
    static uint32_t Records() { return List()->count; }
    // The body of record i.
    static void* Body(uint32_t i) { return List()->data + List()->offsets[i] + 8; }
    // The cast checks nothing. It is meant for records that came from DriverDrawPrimitive2D or its
    // indexed form, not for those of a single line or triangle.
    static DriverDeferredPrimitive* Primitive(uint32_t i) {
        return static_cast<DriverDeferredPrimitive*>(Body(i));
    }
    // Device draws in the log.
    static std::vector<DrawLogEntry> Draws() {
        // A filtered copy in log order: state changes do not disturb the counts, and the result
        // outlives a later DrawLogClear.
        std::vector<DrawLogEntry> draws;
        for (const DrawLogEntry& entry : DrawLog()) {
            if (entry.call == PlatformCall::DeviceDrawPrimitive ||
                entry.call == PlatformCall::DeviceDrawIndexedPrimitive) {
                draws.push_back(entry);
            }
        }
        return draws;
    }
    // A texture for telling records apart in the draw log (its surface is the draw's
    // source).
    uintptr_t MakeTexture(Raster** raster) {
        *raster = RasterCreate(8, 8, 0, RasterTypeTexture | RasterFormat565);
        EXPECT_NE(*raster, nullptr);
        // From here on TearDown destroys the raster, so a test must not destroy it as well.
        textures_.push_back(*raster);
        // The surface's address as an integer, to be compared with the source of a logged draw.
        return reinterpret_cast<uintptr_t>(DriverRasterExtOf(*raster)->surface);
    }
    // One triangle-list record of triangles at the given screen depths (each flat).
    static void DeferTriangles(const std::vector<float>& depths) {
        std::vector<Immediate2DVertex> vertices;
        for (size_t t = 0; t < depths.size(); ++t) {
            // Triangles are 3 wide and start 4 apart, so they do not overlap. All three corners
            // share one depth, and as a piece's key is the sum of its corners, depth 0.9 gives a
            // key of about 2.7.
            const float x = 4.0f * static_cast<float>(t);
            vertices.push_back(ScreenVertex(x, 0, depths[t]));
            vertices.push_back(ScreenVertex(x + 3, 0, depths[t]));
            vertices.push_back(ScreenVertex(x, 3, depths[t]));
        }
        // One call for all triangles puts them in one record, which the tests on merging pieces
        // depend on.
        EXPECT_EQ(DriverDrawPrimitive2D(PrimitiveTypeTriList, vertices.data(),
                                        static_cast<int32_t>(vertices.size())),
                  1);
    }

    static constexpr uint8_t kBackground[4] = {0, 0, 0, 255};
    DriverTestCamera camera_{};
    std::vector<Raster*> textures_;
};

TEST_F(DriverDeferredTest, DeferralNeedsStateSeventeenTheZTestAndTranslucency) {
    // The 1555 format has an alpha bit, which makes a draw translucent even with vertex alpha off.
    Raster* alphaTexture = RasterCreate(8, 8, 0, RasterTypeTexture | RasterFormat1555);
    ASSERT_NE(alphaTexture, nullptr);
    textures_.push_back(alphaTexture);
    struct Case {
        uintptr_t defer, zTest, vertexAlpha;
        bool textureAlpha;
        bool deferred;
    };
    // The first row has all that deferral needs, with translucency from the vertices, the texture
    // or both. The second row takes away one condition at a time. The third turns everything off,
    // then repeats the missing deferral and the missing z test with translucency coming from the
    // texture.
    const Case cases[] = {
        {1, 1, 1, false, true},  {1, 1, 0, true, true},   {1, 1, 1, true, true},
        {0, 1, 1, false, false}, {1, 0, 1, false, false}, {1, 1, 0, false, false},
        {0, 0, 0, false, false}, {0, 1, 0, true, false},  {1, 0, 0, true, false},
    };
    Immediate2DVertex v[4] = {ScreenVertex(1, 1, 0.5f), ScreenVertex(9, 1, 0.5f),
                              ScreenVertex(1, 9, 0.5f), ScreenVertex(9, 9, 0.5f)};
    uint16_t indices[4] = {0, 1, 2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "defer " << c.defer << " z " << c.zTest << " alpha "
                                        << c.vertexAlpha << " texture " << c.textureAlpha);
        ASSERT_EQ(RenderStateSet(RenderStateZTest, c.zTest), 1);
        ASSERT_EQ(RenderStateSet(RenderStateDeferTranslucent, c.defer), 1);
        ASSERT_EQ(RenderStateSet(RenderStateVertexAlpha, c.vertexAlpha), 1);
        ASSERT_EQ(RenderStateSet(RenderStateTextureRaster,
                                 c.textureAlpha ? reinterpret_cast<uintptr_t>(alphaTexture) : 0),
                  1);
        // The state calls above come before this, so the log holds the four draws below and
        // nothing else.
        DrawLogClear();
        EXPECT_EQ(DriverDrawLine2D(v, 4, 0, 1), 1);
        EXPECT_EQ(DriverDrawTriangle2D(v, 4, 0, 1, 2), 1);
        EXPECT_EQ(DriverDrawPrimitive2D(PrimitiveTypeTriStrip, v, 4), 1);
        EXPECT_EQ(DriverDrawIndexedPrimitive2D(PrimitiveTypeTriStrip, v, 4, indices, 4), 1);
        // The entries return 1 whether they defer or draw, so the return value cannot tell the two
        // apart. The record count and the log can: each of the four entries makes one record or
        // one device call.
        EXPECT_EQ(Records(), c.deferred ? 4u : 0u);
        EXPECT_EQ(Draws().size(), c.deferred ? 0u : 4u) << "drawn at once";
        // Leave nothing deferred for the next case.
        ASSERT_EQ(RenderStateSet(RenderStateZTest, 0), 1);
        EXPECT_EQ(Records(), 0u);
    }
}

TEST_F(DriverDeferredTest, StripsAndListsAreCutIntoPiecesAndFansAreNot) {
    std::vector<Immediate2DVertex> v;
    // Depth rises by 0.1 per vertex, so different pieces get different keys: vertices 0, 1, 2 sum
    // to 0.3 and vertices 1, 2, 3 to 0.6.
    for (int i = 0; i < 7; ++i)
        v.push_back(ScreenVertex(static_cast<float>(i), static_cast<float>(i % 2), 0.1f * i));
    struct Case {
        uint32_t type;
        int32_t count;
        std::vector<std::vector<uint16_t>> pieces;
        uint16_t pieceType;
    };
    // Vertices that do not complete a piece are left out: 5 line-list vertices make two lines, and
    // 7 triangle-list vertices make two triangles with vertex 6 unused. Strip triangles keep the
    // order of the strip, so the second one is 1, 2, 3 and is not turned round.
    const Case cases[] = {
        {PrimitiveTypePolyLine, 4, {{0, 1}, {1, 2}, {2, 3}}, D3DPT_LINELIST},
        {PrimitiveTypeLineList, 5, {{0, 1}, {2, 3}}, D3DPT_LINELIST},
        {PrimitiveTypeTriStrip, 5, {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}}, D3DPT_TRIANGLELIST},
        {PrimitiveTypeTriList, 7, {{0, 1, 2}, {3, 4, 5}}, D3DPT_TRIANGLELIST},
        {PrimitiveTypeTriFan, 5, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(DriverDrawPrimitive2D(c.type, v.data(), c.count), 1);
        ASSERT_EQ(Records(), 1u);
        DriverDeferredPrimitive* record = Primitive(0);
        // The record keeps all vertices, leftover ones too, and an unindexed primitive gets one
        // index per vertex.
        EXPECT_EQ(record->vertexCount, static_cast<uint32_t>(c.count));
        EXPECT_EQ(record->indexCount, static_cast<uint32_t>(c.count));
        // Cut the record into a piece array of our own.
        Driver2DState& s = driverGlobals.draw2D;
        // The split writes through the shared 2D state. The state is copied whole and pointed at a
        // local array, then put back, so the record is still there for the real flush at the end
        // of the case. Eight entries are enough, as no case makes more than three pieces.
        const Driver2DState saved = s;
        DriverPrimitivePiece pieces[8]{};
        s.pieces = pieces;
        s.pieceCapacity = 8;
        s.pieceCount = 0;
        DrawLogClear();
        DriverSplitDeferredPrimitive(record);
        // Read before the restore below, which overwrites the count.
        const uint32_t count = s.pieceCount;
        s = saved;
        ASSERT_EQ(count, c.pieces.size());
        for (uint32_t p = 0; p < count; ++p) {
            const std::vector<uint16_t> got(pieces[p].indices,
                                            pieces[p].indices + pieces[p].indexCount);
            EXPECT_EQ(got, c.pieces[p]) << "piece " << p;
            EXPECT_EQ(pieces[p].deviceType, c.pieceType);
            EXPECT_EQ(pieces[p].record, record);
            // The key is the plain sum of the corner depths, not their mean. Pieces with different
            // corner counts therefore have keys on different scales.
            float depth = 0.0f;
            for (uint16_t index : got)
                depth += v[index].z;
            EXPECT_FLOAT_EQ(pieces[p].depthKey, depth);
        }
        // A fan is drawn whole while the list replays.
        const std::vector<DrawLogEntry> draws = Draws();
        // The fan yields no pieces: the split itself issues the device call, one for all 5
        // vertices. The other types log nothing at this point.
        ASSERT_EQ(draws.size(), c.type == PrimitiveTypeTriFan ? 1u : 0u);
        if (!draws.empty()) {
            EXPECT_EQ(draws[0].value, static_cast<DWORD>(D3DPT_TRIANGLEFAN));
            EXPECT_EQ(draws[0].count, 5u);
        }
        // Turning the z test off flushes the record, and turning it on again lets the next case
        // defer. Without the pair the next case would find two records, or none.
        ASSERT_EQ(RenderStateSet(RenderStateZTest, 0), 1);
        ASSERT_EQ(RenderStateSet(RenderStateZTest, 1), 1);
    }
}

TEST_F(DriverDeferredTest, AnIndexedPrimitiveKeepsOnlyTheVerticesItUses) {
    std::vector<Immediate2DVertex> v;
    for (int i = 0; i < 20; ++i)
        v.push_back(ScreenVertex(static_cast<float>(i), 1.0f, 0.5f));
    // Three distinct vertices, with 7 used twice. The fourth index does not complete a triangle
    // but is kept all the same.
    uint16_t indices[4] = {7, 9, 7, 12};
    ASSERT_EQ(DriverDrawIndexedPrimitive2D(PrimitiveTypeTriList, v.data(), 20, indices, 4), 1);
    ASSERT_EQ(Records(), 1u);
    DriverDeferredPrimitive* record = Primitive(0);
    EXPECT_EQ(record->deviceType, static_cast<uint32_t>(D3DPT_TRIANGLELIST));
    ASSERT_EQ(record->vertexCount, 3u);
    ASSERT_EQ(record->indexCount, 4u);
    const Immediate2DVertex* kept = DriverDeferredPrimitiveVertices(record);
    // Vertices are stored in the order of their first use: 7 becomes 0, 9 becomes 1 and 12 becomes
    // 2. The indices 7, 9, 7, 12 are thus rewritten as 0, 1, 0, 2.
    EXPECT_EQ(kept[0].x, 7.0f);
    EXPECT_EQ(kept[1].x, 9.0f);
    EXPECT_EQ(kept[2].x, 12.0f);
    const uint16_t* keptIndices = DriverDeferredPrimitiveIndices(record);
    EXPECT_EQ(std::vector<uint16_t>(keptIndices, keptIndices + 4),
              (std::vector<uint16_t>{0, 1, 0, 2}));
    // Four triangle-list indices give one whole triangle, so one piece is added to the total.
    EXPECT_EQ(driverGlobals.draw2D.pieceTotal, 1u);
    ASSERT_EQ(driverGlobals.draw2D.workCapacity, 20u);
    // An index not below the vertex count (the remap table's last entry is 19) drops the
    // primitive: neither kept nor drawn, the table untouched past its end.
    DrawLogClear();
    uint16_t past[3] = {7, 9, 20};
    // The call reports success although the primitive is dropped. The checks below make sure that
    // neither the record count nor the piece total moved.
    EXPECT_EQ(DriverDrawIndexedPrimitive2D(PrimitiveTypeTriList, v.data(), 20, past, 3), 1);
    EXPECT_EQ(Records(), 1u);
    EXPECT_TRUE(Draws().empty());
    EXPECT_EQ(driverGlobals.draw2D.pieceTotal, 1u);
}

TEST_F(DriverDeferredTest, PiecesOfOneRecordThatStayTogetherAreDrawnInOneCall) {
    Raster* first = nullptr;
    Raster* second = nullptr;
    const uintptr_t a = MakeTexture(&first);
    const uintptr_t b = MakeTexture(&second);
    // Defers one record per texture, changes the states, flushes, and returns the draws the flush
    // made. The texture and blend set just before the flush differ from what the records were made
    // with, so a flush that failed to restore them would show.
    const auto flushWith = [&](const std::vector<float>& depthsA,
                               const std::vector<float>& depthsB) {
        DrawLogClear();
        RenderStateSet(RenderStateTextureRaster, reinterpret_cast<uintptr_t>(first));
        DeferTriangles(depthsA);
        RenderStateSet(RenderStateTextureRaster, reinterpret_cast<uintptr_t>(second));
        DeferTriangles(depthsB);
        // The state in force at the flush comes back after it.
        RenderStateSet(RenderStateTextureRaster, 0);
        RenderStateSet(RenderStateSrcBlend, BlendOne);
        DrawLogClear();
        DriverFlushDeferred();
        EXPECT_EQ(driverGlobals.renderStates.textureRaster, nullptr);
        EXPECT_EQ(driverGlobals.renderStates.srcBlend, static_cast<uint32_t>(BlendOne));
        EXPECT_EQ(Records(), 0u);
        return Draws();
    };
    // A's two triangles sort next to each other: one call of six indices.
    std::vector<DrawLogEntry> draws = flushWith({0.9f, 0.8f}, {0.5f});
    // The keys are about 2.7 and 2.4 for A and 1.5 for B, and the largest is drawn first. A's
    // pieces are neighbours, so their indices go out together.
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].source, a);
    EXPECT_EQ(draws[0].count, 6u);
    EXPECT_EQ(draws[0].value, static_cast<DWORD>(D3DPT_TRIANGLELIST));
    EXPECT_EQ(draws[1].source, b);
    EXPECT_EQ(draws[1].count, 3u);
    // B's triangle lies between them: three calls, each with its own record's texture.
    draws = flushWith({0.9f, 0.3f}, {0.5f});
    // The keys now run 2.7 for A, 1.5 for B and 0.9 for A. Joining A's two pieces would draw one
    // of them out of depth order, so they stay apart.
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0].source, a);
    EXPECT_EQ(draws[1].source, b);
    EXPECT_EQ(draws[2].source, a);
    for (const DrawLogEntry& draw : draws)
        EXPECT_EQ(draw.count, 3u);
    // Each draw above took its record's texture from the record's snapshot; the state in
    // force before the flush is back after it.
    EXPECT_EQ(driverGlobals.renderStates.textureRaster, nullptr);
    EXPECT_EQ(driverGlobals.renderStates.srcBlend, static_cast<uint32_t>(BlendOne));
}

TEST_F(DriverDeferredTest, RenderOrderPicksTheReplayDirectionAndPiecesComeLast) {
    Raster* rasters[3]{};
    uintptr_t sources[3]{};
    for (int i = 0; i < 3; ++i)
        sources[i] = MakeTexture(&rasters[i]);
    Raster* stripTexture = nullptr;
    const uintptr_t strip = MakeTexture(&stripTexture);
    for (const int32_t order : {1, 2}) {
        SCOPED_TRACE(order);
        // The argument and the stored order differ: passing 1 leaves renderOrder at 2, as the end
        // of this test checks.
        ASSERT_EQ(DriverSetRenderOrder(order == 2 ? 1 : 0), 1);
        // A strip first: its pieces are drawn after every triangle all the same.
        RenderStateSet(RenderStateTextureRaster, reinterpret_cast<uintptr_t>(stripTexture));
        Immediate2DVertex quad[4] = {ScreenVertex(1, 1, 0.2f), ScreenVertex(9, 1, 0.2f),
                                     ScreenVertex(1, 9, 0.2f), ScreenVertex(9, 9, 0.2f)};
        ASSERT_EQ(DriverDrawPrimitive2D(PrimitiveTypeTriStrip, quad, 4), 1);
        for (int i = 0; i < 3; ++i) {
            RenderStateSet(RenderStateTextureRaster, reinterpret_cast<uintptr_t>(rasters[i]));
            // A single triangle is not cut into pieces or depth-sorted; it is replayed as a
            // record, so its place depends on the render order alone.
            ASSERT_EQ(DriverDrawTriangle2D(quad, 4, 0, 1, 2), 1);
        }
        DrawLogClear();
        DriverFlushDeferred();
        const std::vector<DrawLogEntry> draws = Draws();
        ASSERT_EQ(draws.size(), 4u);
        for (int i = 0; i < 3; ++i) {
            // Order 1 replays the first record first. Order 2 runs backwards, so draw 0 is
            // triangle 2 and draw 2 is triangle 0.
            EXPECT_EQ(draws[static_cast<size_t>(i)].source, sources[order == 1 ? i : 2 - i]);
            EXPECT_EQ(draws[static_cast<size_t>(i)].call, PlatformCall::DeviceDrawPrimitive);
        }
        EXPECT_EQ(draws[3].source, strip);
        // The strip's two triangles have the same depth and the same record, so they go out as one
        // call of six indices.
        EXPECT_EQ(draws[3].count, 6u);
    }
    EXPECT_EQ(DriverSetRenderOrder(1), 1);
    EXPECT_EQ(driverGlobals.renderOrder, 2);
}

TEST_F(DriverDeferredTest, AnAppendThatFailsDrawsAtOnce) {
    Immediate2DVertex v[3] = {ScreenVertex(1, 1, 0.5f), ScreenVertex(9, 1, 0.5f),
                              ScreenVertex(1, 9, 0.5f)};
    uint16_t indices[3] = {2, 1, 0};
    const MemoryFunctions* saved = driverGlobals.memory;
    // The driver's memory functions are swapped for counting ones. Between here and the restore
    // there are EXPECT checks but no ASSERT, so a failed check cannot leave the swapped functions
    // in place.
    driverGlobals.memory = CountingMemoryInstall();
    // From here on a request of one byte or more fails, so no record can be appended.
    CountingMemoryGet()->failSizeAtLeast = 1;
    EXPECT_EQ(DriverDrawLine2D(v, 3, 2, 0), 1);
    EXPECT_EQ(DriverDrawTriangle2D(v, 3, 0, 1, 2), 1);
    EXPECT_EQ(DriverDrawPrimitive2D(PrimitiveTypeTriList, v, 3), 1);
    EXPECT_EQ(DriverDrawIndexedPrimitive2D(PrimitiveTypeTriList, v, 3, indices, 3), 1);
    driverGlobals.memory = saved;
    EXPECT_EQ(Records(), 0u);
    // The draws above returned 1, yet the failed allocation is still recorded as an error. Taking
    // it here also checks its code.
    EXPECT_EQ(DriverTakeError().code, 0x80000002u);
    const std::vector<DrawLogEntry> draws = Draws();
    ASSERT_EQ(draws.size(), 4u);
    // Single lines and triangles name their corners by index, so they reach the device as indexed
    // calls. The unindexed list goes out as a plain one. The four draws keep the order in which
    // they were submitted.
    EXPECT_EQ(draws[0].call, PlatformCall::DeviceDrawIndexedPrimitive);
    EXPECT_EQ(draws[0].value, static_cast<DWORD>(D3DPT_LINELIST));
    EXPECT_EQ(draws[0].count, 2u);
    EXPECT_EQ(draws[1].value, static_cast<DWORD>(D3DPT_TRIANGLELIST));
    EXPECT_EQ(draws[2].call, PlatformCall::DeviceDrawPrimitive);
    EXPECT_EQ(draws[3].call, PlatformCall::DeviceDrawIndexedPrimitive);
    // Nothing is left for the flush.
    DrawLogClear();
    DriverFlushDeferred();
    EXPECT_TRUE(Draws().empty());
}

// Plain allocation gives each raster its own block, so AddressSanitizer sees a flush
// that applies a destroyed raster.
class DriverDeferredPlainTest : public DriverDeferredTest {
  protected:
    // Replaces the base SetUp rather than adding to it, so the engine is started once, with plain
    // allocation.
    void SetUp() override { StartRendering({.initFlags = EngineInitPlainAllocation}); }
};

TEST_F(DriverDeferredPlainTest, ARasterDestroyedBeforeTheFlushLeavesNoRecordPointingAtIt) {
    Raster* kept = nullptr;
    const uintptr_t keptSource = MakeTexture(&kept);
    // Not made through MakeTexture: the test destroys this raster itself, and TearDown would
    // destroy it a second time.
    Raster* doomed = RasterCreate(8, 8, 0, RasterTypeTexture | RasterFormat565);
    ASSERT_NE(doomed, nullptr);
    Immediate2DVertex quad[4] = {ScreenVertex(1, 1, 0.5f), ScreenVertex(9, 1, 0.5f),
                                 ScreenVertex(1, 9, 0.5f), ScreenVertex(9, 9, 0.5f)};
    ASSERT_EQ(DriverSetRenderOrder(0), 1);  // first record first
    // A line, a triangle and a strip kept with the raster, a triangle with another.
    ASSERT_EQ(RenderStateSet(RenderStateTextureRaster, reinterpret_cast<uintptr_t>(doomed)), 1);
    ASSERT_EQ(DriverDrawLine2D(quad, 4, 0, 3), 1);
    ASSERT_EQ(DriverDrawTriangle2D(quad, 4, 0, 1, 2), 1);
    ASSERT_EQ(DriverDrawPrimitive2D(PrimitiveTypeTriStrip, quad, 4), 1);
    // Binding the other raster also means that the doomed one is no longer the current texture.
    // When it is destroyed, the three records above are what still refers to it.
    ASSERT_EQ(RenderStateSet(RenderStateTextureRaster, reinterpret_cast<uintptr_t>(kept)), 1);
    ASSERT_EQ(DriverDrawTriangle2D(quad, 4, 1, 2, 3), 1);
    ASSERT_EQ(Records(), 4u);
    EXPECT_EQ(RasterDestroy(doomed), 1);
    DrawLogClear();
    DriverFlushDeferred();
    // Every record is drawn; those of the destroyed raster without texture.
    const std::vector<DrawLogEntry> draws = Draws();
    // Four records make four draws: line, triangle, triangle with the kept raster, then the strip,
    // whose two pieces share one call.
    ASSERT_EQ(draws.size(), 4u);
    EXPECT_EQ(draws[0].value, static_cast<DWORD>(D3DPT_LINELIST));
    EXPECT_EQ(draws[0].source, 0u);
    EXPECT_EQ(draws[1].source, 0u);
    EXPECT_EQ(draws[2].source, keptSource);
    EXPECT_EQ(draws[3].count, 6u);  // the strip's two pieces come last
    EXPECT_EQ(draws[3].source, 0u);
    // The states in force before the flush come back: the kept raster.
    uintptr_t bound = 0;
    ASSERT_EQ(RenderStateGet(RenderStateTextureRaster, &bound), 1);
    EXPECT_EQ(bound, reinterpret_cast<uintptr_t>(kept));
}

TEST(DriverPieceDepth, KeysOrderLikeTheDepthsNegativesIncluded) {
    const float depths[] = {-1e30f, -2.0f, -0.5f, -0.1f, -1e-30f, -0.0f, 0.0f,
                            1e-30f, 0.1f,  0.2f,  0.9f,  2.9997f, 1e30f};
    // Checking neighbours is enough, as a strict order between them carries over to the whole
    // list. -0.0f and 0.0f are equal as floats, but their keys must differ, with the negative zero
    // lower.
    for (size_t i = 0; i + 1 < std::size(depths); ++i) {
        SCOPED_TRACE(testing::Message() << depths[i] << " < " << depths[i + 1]);
        EXPECT_LT(DriverPieceDepthKey(depths[i]), DriverPieceDepthKey(depths[i + 1]));
    }
    // The comparison puts the larger depth first and is antisymmetric.
    const auto compare = [](float a, float b) {
        // The comparison reads the depth keys, so the rest of the two pieces can stay zero.
        DriverPrimitivePiece pa{};
        DriverPrimitivePiece pb{};
        pa.depthKey = a;
        pb.depthKey = b;
        return DriverComparePieceDepth(&pa, &pb);
    };
    // A positive result means that the first piece comes later: 0.2 is nearer than 0.9 and is
    // drawn after it.
    EXPECT_GT(compare(0.2f, 0.9f), 0);
    EXPECT_LT(compare(0.9f, 0.2f), 0);
    EXPECT_LT(compare(0.1f, -0.1f), 0);
    EXPECT_GT(compare(-0.5f, -0.1f), 0);
    EXPECT_LT(compare(-0.1f, -3e38f), 0) << "a subtraction of the patterns would wrap here";
    // Equal keys compare as 0, so the comparison itself does not decide between pieces of the same
    // depth.
    EXPECT_EQ(compare(0.5f, 0.5f), 0);
}

TEST_F(DriverDeferredTest, NegativeDepthKeysSortFarthestFirst) {
    // Screen z just below 0 (rounding at the near plane) gives negative keys.
    const float depths[] = {-0.1f, 0.3f, -0.5f, 0.0f, -1e-7f};
    std::vector<Raster*> rasters(std::size(depths));
    std::vector<uintptr_t> sources(std::size(depths));
    for (size_t i = 0; i < std::size(depths); ++i) {
        sources[i] = MakeTexture(&rasters[i]);
        // A texture and a record for each depth: the source of a draw then tells which depth it
        // had, and no two pieces can be joined into one call.
        RenderStateSet(RenderStateTextureRaster, reinterpret_cast<uintptr_t>(rasters[i]));
        DeferTriangles({depths[i]});
    }
    DrawLogClear();
    DriverFlushDeferred();
    const std::vector<DrawLogEntry> draws = Draws();
    ASSERT_EQ(draws.size(), std::size(depths));
    // Entry i names the submitted triangle that must be drawn i-th. The negative depths come after
    // zero, with the one closest to zero first.
    const size_t expected[] = {1, 3, 4, 0, 2};  // 0.3, 0.0, -1e-7, -0.1, -0.5
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(draws[i].source, sources[expected[i]]) << "draw " << i;
}

TEST_F(DriverDeferredTest, TurningTheZTestOrDeferralOffFlushesFirst) {
    Immediate2DVertex v[3] = {ScreenVertex(1, 1, 0.5f), ScreenVertex(9, 1, 0.5f),
                              ScreenVertex(1, 9, 0.5f)};
    ASSERT_EQ(DriverDrawTriangle2D(v, 3, 0, 1, 2), 1);
    ASSERT_EQ(Records(), 1u);
    EXPECT_TRUE(Draws().empty());
    ASSERT_EQ(RenderStateSet(RenderStateZTest, 0), 1);
    EXPECT_EQ(Records(), 0u);
    ASSERT_EQ(Draws().size(), 1u);
    // The record was deferred with the z test on, so it has to be drawn before the new value takes
    // hold.
    EXPECT_EQ(driverGlobals.renderStates.zTest, 0u) << "the new state after the flush";
    // With the z test already off another 0 still flushes (nothing is waiting).
    ASSERT_EQ(RenderStateSet(RenderStateZTest, 0), 1);
    // The log is not cleared within this test, so the draw counts add up: 1 here, 2 after deferral
    // is turned off, 3 after the last triangle.
    EXPECT_EQ(Draws().size(), 1u);

    ASSERT_EQ(RenderStateSet(RenderStateZTest, 1), 1);
    ASSERT_EQ(DriverDrawTriangle2D(v, 3, 0, 1, 2), 1);
    ASSERT_EQ(Records(), 1u);
    ASSERT_EQ(RenderStateSet(RenderStateDeferTranslucent, 0), 1);
    EXPECT_EQ(Records(), 0u);
    EXPECT_EQ(Draws().size(), 2u);
    // Starts at 1, so a get that writes nothing fails the check for 0 below.
    uintptr_t defer = 1;
    ASSERT_EQ(RenderStateGet(RenderStateDeferTranslucent, &defer), 1);
    EXPECT_EQ(defer, 0u);
    // Drawn at once from now on.
    ASSERT_EQ(DriverDrawTriangle2D(v, 3, 0, 1, 2), 1);
    EXPECT_EQ(Records(), 0u);
    EXPECT_EQ(Draws().size(), 3u);
}

// Colours of the frame buffer read back as RGBA bytes.
struct Pixels {
    // Borrowed: the test that makes the image also destroys it.
    Image* image;
    const uint8_t* At(int32_t x, int32_t y) const {
        // Four bytes per pixel, so the image must be 32 bits deep. Pixel (10, 10) lies 10 strides
        // and 40 bytes from the start.
        return image->pixels + static_cast<ptrdiff_t>(y) * image->stride + 4 * x;
    }
};

TEST_F(DriverDeferredTest, OverlappingQuadsSubmittedNearestFirstComposeBackToFront) {
    struct Quad {
        float x0, y0, z;
        // The three alphas differ, so blending the quads in a wrong order changes the colours
        // where they overlap.
        uint8_t r, g, b, a;
    };
    // Nearest first; each 24 x 24, shifted by 8 pixels.
    const Quad quads[] = {
        {24, 24, 0.2f, 255, 0, 0, 128},
        {16, 16, 0.5f, 0, 255, 0, 96},
        {8, 8, 0.8f, 0, 0, 255, 160},
    };
    for (const Quad& q : quads) {
        // Packs alpha, red, green and blue from the top byte down: the first quad becomes
        // 0x80FF0000.
        const uint32_t colour =
            uint32_t{q.a} << 24 | uint32_t{q.r} << 16 | uint32_t{q.g} << 8 | q.b;
        Immediate2DVertex strip[4] = {ScreenVertex(q.x0, q.y0, q.z, colour),
                                      ScreenVertex(q.x0 + 24, q.y0, q.z, colour),
                                      ScreenVertex(q.x0, q.y0 + 24, q.z, colour),
                                      ScreenVertex(q.x0 + 24, q.y0 + 24, q.z, colour)};
        ASSERT_EQ(DriverDrawPrimitive2D(PrimitiveTypeTriStrip, strip, 4), 1);
    }
    ASSERT_EQ(Records(), 3u);
    // Ending the render flushes the three records, so it has to come before the frame buffer is
    // read.
    ASSERT_EQ(CameraEndRender(camera_.camera), camera_.camera);

    Image* frame = ImageCreate(64, 64, 32);
    ASSERT_NE(ImageAllocatePixels(frame), nullptr);
    ASSERT_EQ(ImageSetFromRaster(frame, camera_.frameBuffer), frame);
    const Pixels pixels{frame};
    // Source alpha over inverse source alpha, farthest quad first.
    const auto expected = [&](int32_t x, int32_t y) {
        double colour[3] = {0, 0, 0};
        // The quads are listed nearest first, so the loop runs backwards to start with the
        // farthest. At (18, 18) blue alone gives (0, 0, 160), and green at alpha 96 over it gives
        // about (0, 96, 99.8). At (28, 28) red then brings it to about (128, 47.8, 49.7).
        for (int i = 2; i >= 0; --i) {
            const Quad& q = quads[i];
            // The right and bottom edges are outside: the quad that starts at 8 covers pixels 8 to
            // 31.
            if (x < q.x0 || x >= q.x0 + 24 || y < q.y0 || y >= q.y0 + 24)
                continue;
            const double a = q.a / 255.0;
            const double source[3] = {double(q.r), double(q.g), double(q.b)};
            for (int c = 0; c < 3; ++c)
                colour[c] = source[c] * a + colour[c] * (1.0 - a);
        }
        return std::vector<double>{colour[0], colour[1], colour[2]};
    };
    // One pixel in each region: blue alone, blue+green, all three, green+red, red alone.
    const int32_t samples[][2] = {{10, 10}, {18, 18}, {28, 28}, {36, 36}, {44, 44}, {2, 2}};
    // The sixth sample, (2, 2), lies outside all the quads and must still show the black
    // background.
    for (const auto& p : samples) {
        const uint8_t* got = pixels.At(p[0], p[1]);
        const std::vector<double> want = expected(p[0], p[1]);
        for (int c = 0; c < 3; ++c) {
            // The expected value is kept in doubles, while the frame buffer holds whole steps and
            // may round at each of up to three blends. Two steps of tolerance allow for that.
            EXPECT_NEAR(got[c], want[static_cast<size_t>(c)], 2.0)
                << "pixel " << p[0] << ", " << p[1] << " channel " << c;
        }
    }
    // Every pixel agrees.
    int32_t mismatches = 0;
    // Mismatches are counted over all 64 x 64 x 3 channel values and checked once, so a broken
    // blend gives one failure here instead of thousands.
    for (int32_t y = 0; y < 64; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            const std::vector<double> want = expected(x, y);
            for (int c = 0; c < 3; ++c)
                mismatches += std::fabs(pixels.At(x, y)[c] - want[static_cast<size_t>(c)]) > 2.0;
        }
    }
    EXPECT_EQ(mismatches, 0);
    ImageDestroy(frame);
}

}  // namespace
