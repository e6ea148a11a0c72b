// Lights: types, defaults, setters, the light chunk, and both lighting stages handing
// the lights that reach an object to the per-light function.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/engine.h"
#include "engine/core/streams.h"
#include "tests/engine/world/world_link_fixture.h"
#include "tests/support/little_endian_bytes.h"
#include "tests/support/memory_streams.h"
#include "tests/support/random_reals.h"
#include "tests/support/world/world_streams.h"

namespace {

using LightTest = WorldLinkTest;

constexpr uint32_t kTypes[] = {LightTypeDirectional, LightTypeAmbient, LightTypePoint,
                               LightTypeSpot, LightTypeSoftSpot};

TEST_F(LightTest, EachTypeGetsTheDefaultsAndItsLightingFunction) {
    EngineGetInstance()->lightPassStamp = 300;
    for (uint32_t type : kTypes) {
        SCOPED_TRACE(type);
        RecordingPipelinesGet()->calls.clear();
        Light* light = LightCreate(type);
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(light->object.header.type, ObjectTypeLight);
        EXPECT_EQ(LightGetType(light), type);
        EXPECT_EQ(LightGetFlags(light), 3u);
        EXPECT_EQ(light->object.header.privateFlags, LightPrivateEqualRgb);
        EXPECT_EQ(LightGetFrame(light), nullptr);
        EXPECT_EQ(LightGetRadius(light), 0.0f);
        EXPECT_EQ(LightGetConeTangent(light), 0.0f);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(LightGetColor(light)[i], 1.0f);
        EXPECT_EQ(LightGetChangeCount(light), 1);
        EXPECT_EQ(light->lightPassStamp, 299);
        EXPECT_EQ(LightGetWorld(light), nullptr);
        // The device's hook chose the function of the type.
        ASSERT_EQ(RecordingPipelinesGet()->calls.size(), 1u);
        EXPECT_EQ(RecordingPipelinesGet()->calls[0].slot, PipelineSlot::SelectLightFunction);
        EXPECT_EQ(RecordingPipelinesGet()->calls[0].argument, light);
        EXPECT_EQ(light->lightingFunction, RecordingLightingFunction(type));
        LightDestroy(light);
    }
}

TEST_F(LightTest, UnknownTypesAreRefused) {
    const int64_t live = LiveBlocks();
    RecordingPipelinesGet()->calls.clear();
    for (uint32_t type : {0u, 3u, 127u, 131u, 255u, 0x102u}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(LightCreate(type), nullptr);
        EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    }
    EXPECT_TRUE(RecordingPipelinesGet()->calls.empty());  // the device is not asked
    EXPECT_EQ(LiveBlocks(), live);
}

TEST_F(LightTest, SettersStoreAndCount) {
    Light* light = LightCreate(LightTypeSpot);
    Frame* frame = FrameCreate();
    LightSetFrame(light, frame);
    EXPECT_EQ(LightGetFrame(light), frame);
    EXPECT_EQ(FrameIsDirty(frame), 1);
    FrameSyncDirty();

    uint8_t count = LightGetChangeCount(light);
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    LightSetColor(light, grey);
    EXPECT_EQ(light->object.header.privateFlags, LightPrivateEqualRgb);
    const float bluish[4] = {0.5f, 0.5f, 0.6f, 0.25f};
    LightSetColor(light, bluish);
    EXPECT_EQ(light->object.header.privateFlags, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(LightGetColor(light)[i], bluish[i]);
    LightSetConeAngle(light, std::numbers::pi_v<float> / 4.0f);
    EXPECT_NEAR(LightGetConeTangent(light), 1.0f, 1e-6f);
    // A new radius re-ties the light at its frame's next sync.
    LightSetRadius(light, 7.5f);
    EXPECT_EQ(LightGetRadius(light), 7.5f);
    EXPECT_EQ(FrameIsDirty(frame), 1);
    LightSetFlags(light, 0x102);  // the byte is kept
    EXPECT_EQ(LightGetFlags(light), 2u);
    EXPECT_EQ(LightGetChangeCount(light), static_cast<uint8_t>(count + 5));
    LightDestroy(light);
}

constexpr float kNoNumbers[] = {std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()};

// The setters of reals refuse a value that is not a finite number (the chunk could not hold
// it): null with ErrorInvalidParameter, the light and its change count as they were.
TEST_F(LightTest, SettersRefuseRealsThatAreNoNumbers) {
    Light* light = LightCreate(LightTypeSpot);
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    LightSetColor(light, colour);
    LightSetRadius(light, 7.5f);
    LightSetConeAngle(light, 0.5f);
    const float cone = LightGetConeTangent(light);
    const uint8_t count = LightGetChangeCount(light);
    for (const float value : kNoNumbers) {
        SCOPED_TRACE(value);
        EXPECT_EQ(LightSetRadius(light, value), nullptr);
        EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
        EXPECT_EQ(LightSetConeAngle(light, value), nullptr);
        EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
        for (int c = 0; c < 4; ++c) {
            float bad[4] = {colour[0], colour[1], colour[2], colour[3]};
            bad[c] = value;
            EXPECT_EQ(LightSetColor(light, bad), nullptr) << c;
            EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
        }
        EXPECT_EQ(LightGetRadius(light), 7.5f);
        EXPECT_EQ(LightGetConeTangent(light), cone);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(LightGetColor(light)[c], colour[c]);
        EXPECT_EQ(LightGetChangeCount(light), count);
    }
    LightDestroy(light);
}

// A writer writes only what its reader reads: a radius, colour or cone tangent that is not a
// finite number is refused before a byte of the chunk, with the reader's error; random
// finite ones are written and read back bit for bit.
TEST_F(LightTest, TheWriterRefusesWhatItsReaderRefusesAndKeepsEveryFiniteReal) {
    Light* light = LightCreate(LightTypeSoftSpot);
    float* reals[] = {&light->radius, &light->colour[0], &light->colour[1], &light->colour[2],
                      &light->coneTangent};
    for (float* real : reals) {
        const float kept = *real;
        for (const float value : kNoNumbers) {
            SCOPED_TRACE(testing::Message() << (real - &light->radius) << " " << value);
            *real = value;
            const WriteAttempt attempt = AttemptWrite(
                [&](Stream* stream) { return LightStreamWrite(light, stream) != nullptr; });
            EXPECT_FALSE(attempt.succeeded);
            EXPECT_TRUE(attempt.bytes.empty());
            EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
        }
        *real = kept;
    }
    KorvelSrand(4107);
    for (int round = 0; round < 20; ++round) {
        for (float* real : reals)
            *real = RandomFiniteFloat();
        std::vector<uint8_t> bytes =
            WriteToMemory([&](Stream* stream) { return LightStreamWrite(light, stream) == light; });
        MemoryReader reader(bytes);
        ASSERT_TRUE(reader.FindChunk(ChunkTypeLight));
        Light* read = LightStreamRead(reader.stream());
        ASSERT_NE(read, nullptr);
        const float* readReals[] = {&read->radius, &read->colour[0], &read->colour[1],
                                    &read->colour[2], &read->coneTangent};
        for (size_t k = 0; k < std::size(reals); ++k)
            EXPECT_EQ(std::bit_cast<uint32_t>(*readReals[k]), std::bit_cast<uint32_t>(*reals[k]));
        LightDestroy(read);
    }
    LightDestroy(light);
}

// A writer writes only what its reader reads back: a light's type, set by hand in its
// record, is written and read back when it is one of the five; any other (those beside
// each) is refused before a byte with the reader's error, an earlier file kept.
TEST_F(LightTest, EachTypeIsWrittenAndReadBackAndAnyOtherRefused) {
    Light* light = LightCreate(LightTypePoint);
    for (uint32_t type = 0; type < 256; ++type) {
        const bool known = LightTypeIsKnown(type);
        const bool beside = LightTypeIsKnown(type - 1) || LightTypeIsKnown(type + 1);
        if (!known && !beside)
            continue;
        SCOPED_TRACE(type);
        light->object.header.subType = static_cast<uint8_t>(type);
        const auto write = [light](Stream* stream) {
            return LightStreamWrite(light, stream) == light;
        };
        if (!known) {
            TakeError();
            const UpFrontRefusal refusal = RefuseUpFront(write);
            EXPECT_TRUE(refusal.refused && refusal.nothingWritten && refusal.earlierKept);
            EXPECT_EQ(refusal.error.code, ErrorInvalidParameter);
            continue;
        }
        std::vector<uint8_t> bytes = WriteToMemory(write);
        MemoryReader reader(bytes);
        ASSERT_TRUE(reader.FindChunk(ChunkTypeLight));
        Light* read = LightStreamRead(reader.stream());
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(LightGetType(read), type);
        LightDestroy(read);
    }
    light->object.header.subType = LightTypePoint;
    LightDestroy(light);
}

// The light chunk's bytes, written by hand: struct {radius, r, g, b, cone, flags | type <<
// 16} of structBytes (padded with junk), then an empty extension.
std::vector<uint8_t> LightChunkBody(uint32_t type, uint32_t flags, uint32_t structBytes = 24,
                                    uint32_t version = 0x303) {
    std::vector<uint8_t> bytes;
    for (uint32_t word : {1u, structBytes, version, FloatBits(2.5f), FloatBits(0.25f),
                          FloatBits(0.5f), FloatBits(0.75f), FloatBits(1.5f), flags | type << 16})
        Put32(bytes, word);
    for (uint32_t extra = 24; extra < structBytes; extra += 4)
        Put32(bytes, 0xDEADBEEF);
    for (uint32_t word : {3u, 0u, 0x303u})
        Put32(bytes, word);
    return bytes;
}

Light* ReadLightBody(std::vector<uint8_t>& body) {
    MemoryReader reader(body);
    return LightStreamRead(reader.stream());
}

TEST_F(LightTest, TheChunkRoundTripsWithAlphaOne) {
    Light* light = LightCreate(LightTypeAmbient);
    const float colour[4] = {0.25f, 0.5f, 0.75f, 0.3f};
    LightSetColor(light, colour);
    LightSetRadius(light, 2.5f);
    LightSetConeAngle(light, std::atan(1.5f));
    LightSetFlags(light, 1);
    EXPECT_EQ(LightStreamGetSize(light), 48u);
    std::vector<uint8_t> bytes =
        WriteToMemory([&](Stream* stream) { return LightStreamWrite(light, stream) == light; });
    // Header, struct chunk and the struct as written by hand, then the extension.
    std::vector<uint8_t> expected;
    for (uint32_t word : {18u, 48u, 0x303u})
        Put32(expected, word);
    const std::vector<uint8_t> body = LightChunkBody(LightTypeAmbient, 1);
    expected.insert(expected.end(), body.begin(), body.end());
    // The cone tangent is tan(atan(1.5)), which need not be 1.5 to the bit.
    SetWordAt(expected, 12 + 12 + 16, FloatBits(LightGetConeTangent(light)));
    EXPECT_EQ(bytes, expected);

    MemoryReader reader(bytes);
    ASSERT_TRUE(reader.FindChunk(ChunkTypeLight));
    Light* read = LightStreamRead(reader.stream());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(LightGetType(read), LightTypeAmbient);
    EXPECT_EQ(LightGetFlags(read), 1u);
    EXPECT_EQ(LightGetRadius(read), 2.5f);
    EXPECT_EQ(LightGetColor(read)[0], 0.25f);
    EXPECT_EQ(LightGetColor(read)[1], 0.5f);
    EXPECT_EQ(LightGetColor(read)[2], 0.75f);
    EXPECT_EQ(LightGetColor(read)[3], 1.0f);  // alpha is not stored
    EXPECT_EQ(read->object.header.privateFlags, 0);
    EXPECT_EQ(LightGetChangeCount(read), 2);
    EXPECT_EQ(read->lightingFunction, RecordingLightingFunction(LightTypeAmbient));
    LightDestroy(read);
    LightDestroy(light);
}

TEST_F(LightTest, ALongerStructIsReadByItsFirst24Bytes) {
    std::vector<uint8_t> body = LightChunkBody(LightTypePoint, 2, 28);
    // A chunk after the light: the reader must stop right before it.
    for (uint32_t word : {0x7Fu, 0u, 0x303u})
        Put32(body, word);
    MemoryReader reader(body);
    Light* light = LightStreamRead(reader.stream());
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(LightGetType(light), LightTypePoint);
    EXPECT_EQ(LightGetFlags(light), 2u);
    EXPECT_EQ(LightGetRadius(light), 2.5f);
    EXPECT_EQ(LightGetConeTangent(light), 1.5f);
    uint32_t size = 0;
    uint32_t version = 0;
    EXPECT_EQ(StreamFindChunk(reader.stream(), 0x7F, &size, &version), 1);
    LightDestroy(light);
}

TEST_F(LightTest, BadChunksAreRefusedWithNothingLeft) {
    struct Case {
        std::string what;
        std::vector<uint8_t> body;
        uint32_t code;  // ErrorNone: refused without a code of its own
    };
    std::vector<uint8_t> noStruct;
    for (uint32_t word : {3u, 0u, 0x303u})
        Put32(noStruct, word);
    std::vector<uint8_t> badExtension = LightChunkBody(LightTypePoint, 3);
    SetWordAt(badExtension, badExtension.size() - 8, 100);  // an extension longer than the data
    std::vector<Case> cases = {
        {"an old struct", LightChunkBody(LightTypePoint, 3, 24, 0x300), ErrorChunkVersion},
        {"a new struct", LightChunkBody(LightTypePoint, 3, 24, 0x304), ErrorChunkVersion},
        {"an unknown type", LightChunkBody(3, 3), ErrorInvalidParameter},
        {"type 0", LightChunkBody(0, 3), ErrorInvalidParameter},
        {"no struct", noStruct, ErrorNone},
        {"an extension beyond the data", badExtension, ErrorNone},
    };
    // Each real of the struct (after the struct chunk's header) holding a NaN or an infinity.
    const char* const reals[] = {"radius", "red", "green", "blue", "cone tangent"};
    for (size_t field = 0; field < std::size(reals); ++field) {
        for (const float value : kNoNumberFloats) {
            std::vector<uint8_t> body = LightChunkBody(LightTypeSpot, 3);
            SetWordAt(body, 12 + 4 * field, FloatBits(value));
            cases.push_back({std::string(reals[field]) + " " + std::to_string(value), body,
                             ErrorInvalidParameter});
        }
    }
    const int64_t live = LiveBlocks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> body = c.body;
        TakeError();
        EXPECT_EQ(ReadLightBody(body), nullptr);
        if (c.code != ErrorNone) {
            EXPECT_EQ(TakeError().code, c.code);
        }
        EXPECT_EQ(LiveBlocks(), live);
    }
    // Every truncation of a good body fails and leaves nothing.
    const std::vector<uint8_t> good = LightChunkBody(LightTypeSpot, 3);
    for (size_t length = 0; length < good.size(); ++length) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(ReadLightBody(cut), nullptr) << length;
        EXPECT_EQ(LiveBlocks(), live) << length;
    }
    TakeError();
}

// The lighting stages, on the two-plane world made dynamically lit: a global ambient
// light (both flags), a global directional one for instances only, a point light tied
// to R1 and R2, a spot light for sectors only tied to R1 and R2, and an instance
// straddling the plane y = 10 on the right (tied to R1 and R2).
class LightingStageTest : public WorldLinkTest {
  protected:
    void SetUp() override {
        WorldLinkTest::SetUp();
        world = ReadWorld(TwoPlaneWorld());
        ASSERT_NE(world, nullptr);
        leaves = Leaves(world);
        WorldSetFormatFlags(world, WorldFormatDynamicallyLit);
        ambient = LightCreate(LightTypeAmbient);
        directional = LightCreate(LightTypeDirectional);
        LightSetFlags(directional, LightLightsInstances);
        point = PlacedLight(LightTypePoint, Vec3{15.0f, 10.0f, 5.0f}, 2.0f);
        spot = PlacedLight(LightTypeSpot, Vec3{15.0f, 10.0f, 5.0f}, 2.0f);
        LightSetFlags(spot, LightLightsSectors);
        for (Light* light : {ambient, directional, point, spot})
            WorldAddLight(world, light);
        instance = Instance(Vec3{15.0f, 10.0f, 5.0f}, 1.0f, GeometryFormatLit);
        const SurfaceProperties surface{0.1f, 0.2f, 0.3f};
        GeometrySetSurfaceProperties(instance->geometry, &surface);
        WorldAddModelInstance(world, instance);
        FrameSyncDirty();
        // Re-tied in a known order: the spot's ties are the newest in R1 and R2.
        LightPlaceInSectors(point);
        LightPlaceInSectors(spot);
        ASSERT_EQ(TiedLeaves(instance).size(), 2u);
        ASSERT_EQ(TiedLeaves(point).size(), 2u);
        RecordingPipelinesGet()->lightApplications.clear();
        RecordingPipelinesGet()->lightings.clear();
    }
    void TearDown() override {
        EngineGetInstance()->currentWorld = nullptr;
        WorldLinkTest::TearDown();
    }
    static std::vector<Light*> Applied() {
        std::vector<Light*> lights;
        for (const LightApplication& call : RecordingPipelinesGet()->lightApplications)
            lights.push_back(call.light);
        RecordingPipelinesGet()->lightApplications.clear();
        return lights;
    }
    World* world = nullptr;
    std::vector<WorldSector*> leaves;
    Light* ambient = nullptr;
    Light* directional = nullptr;
    Light* point = nullptr;
    Light* spot = nullptr;
    ModelInstance* instance = nullptr;
};

TEST_F(LightingStageTest, SectorsGetGlobalLightsFirstThenTheirTiedOnes) {
    WorldSector* leaf = leaves[LeafR1];
    // No current world: nothing.
    EXPECT_EQ(WorldRenderSectorDefault(leaf), leaf);
    EXPECT_TRUE(Applied().empty());
    EngineGetInstance()->currentWorld = world;
    EXPECT_EQ(WorldRenderSectorDefault(leaf), leaf);
    // The ambient light (flag 2), then the tied lights newest first, the point light and
    // the spot; the directional light lights instances only.
    const std::vector<LightApplication> calls = RecordingPipelinesGet()->lightApplications;
    EXPECT_EQ(Applied(), (std::vector<Light*>{ambient, spot, point}));
    for (const LightApplication& call : calls) {
        EXPECT_TRUE(call.sector);
        EXPECT_EQ(call.context, leaf->instancedData);
        EXPECT_FALSE(call.hasInverse);
        EXPECT_EQ(call.scale, 1.0f);
        EXPECT_EQ(call.surface.diffuse, world->surfaceProperties.diffuse);
    }
    // Each light's own function ran, with the same context.
    ASSERT_EQ(RecordingPipelinesGet()->lightings.size(), 3u);
    EXPECT_EQ(RecordingPipelinesGet()->lightings[0].type, LightTypeAmbient);
    EXPECT_EQ(RecordingPipelinesGet()->lightings[1].type, LightTypeSpot);
    EXPECT_EQ(RecordingPipelinesGet()->lightings[2].light, point);
    // A leaf without ties gets the global lights only.
    EXPECT_EQ(WorldRenderSectorDefault(leaves[LeafL]), leaves[LeafL]);
    EXPECT_EQ(Applied(), std::vector<Light*>{ambient});
    // A world that is not dynamically lit lights no sector.
    WorldSetFormatFlags(world, 0);
    EXPECT_EQ(WorldRenderSectorDefault(leaf), leaf);
    EXPECT_TRUE(Applied().empty());
}

TEST_F(LightingStageTest, InstancesGetEachLightOncePerPass) {
    // No current world: nothing.
    EXPECT_EQ(ModelInstanceRenderDefault(instance), instance);
    EXPECT_TRUE(Applied().empty());
    EngineGetInstance()->currentWorld = world;
    const uint64_t pass = EngineGetInstance()->lightPassStamp;
    EXPECT_EQ(ModelInstanceRenderDefault(instance), instance);
    ASSERT_NE(instance->instancedData, nullptr);
    EXPECT_EQ(instance->instancedData->owner, instance);
    // Global lights with flag 1 first (newest first), then the point light once, although
    // it shares both of the instance's leaves; the spot lights sectors only.
    const std::vector<LightApplication> calls = RecordingPipelinesGet()->lightApplications;
    EXPECT_EQ(Applied(), (std::vector<Light*>{directional, ambient, point}));
    EXPECT_EQ(EngineGetInstance()->lightPassStamp, pass + 1);
    EXPECT_EQ(point->lightPassStamp, pass + 1);
    EXPECT_EQ(spot->lightPassStamp, pass + 1);
    for (const LightApplication& call : calls) {
        EXPECT_FALSE(call.sector);
        EXPECT_EQ(call.context, instance->instancedData);
        // The inverse of the frame's translation to (15, 10, 5), and its at row's length.
        ASSERT_TRUE(call.hasInverse);
        EXPECT_NEAR(call.inverse.pos.x, -15.0f, 1e-5f);
        EXPECT_NEAR(call.inverse.pos.y, -10.0f, 1e-5f);
        EXPECT_NEAR(call.inverse.pos.z, -5.0f, 1e-5f);
        EXPECT_NEAR(call.scale, 1.0f, 1e-3f);
        EXPECT_EQ(call.surface.ambient, 0.1f);
        EXPECT_EQ(call.surface.diffuse, 0.3f);
    }
    // The next pass meets the point light again.
    EXPECT_EQ(ModelInstanceRenderDefault(instance), instance);
    EXPECT_EQ(Applied(), (std::vector<Light*>{directional, ambient, point}));
    // A frame scaled by 2 gives the inverse's scale 1/2.
    const Vec3 twice{2.0f, 2.0f, 2.0f};
    FrameScale(ModelInstanceGetFrame(instance), &twice, CombinePreConcat);
    EXPECT_EQ(ModelInstanceRenderDefault(instance), instance);
    ASSERT_FALSE(RecordingPipelinesGet()->lightApplications.empty());
    EXPECT_NEAR(RecordingPipelinesGet()->lightApplications[0].scale, 0.5f, 1e-3f);
    Applied();
    // A geometry that is not dynamically lit gets no light.
    GeometrySetFormatFlags(instance->geometry, 0);
    EXPECT_EQ(ModelInstanceRenderDefault(instance), instance);
    EXPECT_TRUE(Applied().empty());
}

// A light's stamp says only whether this pass met it already: a light last met exactly
// 65,536 passes earlier, a 16-bit stamp's whole range, is applied again.
TEST_F(LightingStageTest, ALightLastMetExactly65536PassesEarlierIsAppliedAgain) {
    EngineGetInstance()->currentWorld = world;
    // An instance in the left leaf alone, out of the point light's reach.
    ModelInstance* aside = Instance(Vec3{3.0f, 10.0f, 5.0f}, 1.0f, GeometryFormatLit);
    WorldAddModelInstance(world, aside);
    FrameSyncDirty();
    ASSERT_EQ(TiedLeaves(aside), std::vector<WorldSector*>{leaves[LeafL]});
    const std::vector<Light*> all = {directional, ambient, point};
    EXPECT_EQ(ModelInstanceRenderDefault(instance), instance);
    ASSERT_EQ(Applied(), all);
    for (int32_t pass = 1; pass < 65536; ++pass) {
        EXPECT_EQ(ModelInstanceRenderDefault(aside), aside);
        RecordingPipelinesGet()->lightings.clear();
        ASSERT_EQ(Applied(), (std::vector<Light*>{directional, ambient})) << pass;
    }
    EXPECT_EQ(ModelInstanceRenderDefault(instance), instance);
    EXPECT_EQ(Applied(), all);
}

}  // namespace
