// Scene worlds: a world file written by the world library and read back, the files that
// fail (missing, without a world chunk, corrupt), empty worlds, and FindNearest.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/scene_frame.h"
#include "app/shell/scene_world.h"
#include "engine/core/images.h"
#include "engine/core/streams.h"
#include "engine/world/worlds.h"
#include "tests/app/shell/scene_test.h"
#include "tests/support/file_bytes.h"
#include "tests/support/open_descriptors.h"
#include "tests/support/temp_files.h"
#include "tests/support/world/world_streams.h"

namespace {

class SceneWorldTest : public SceneTest {
  protected:
    // The lists a world read keeps for the next one (the world module's block records)
    // grow once here, before any test counts live memory.
    void SetUp() override {
        SceneTest::SetUp();
        const std::string path = folder_.Path("warm.bsp");
        Vec3 origin{};
        WriteWorldFile(path, BBox{{1.0f, 1.0f, 1.0f}, {-1.0f, -1.0f, -1.0f}}, &origin);
        SceneWorld warm(path.c_str(), "");
        ASSERT_TRUE(warm.IsValid());
    }
    // Writes a world made around the box by the world library into a file; its origin
    // goes to *origin.
    void WriteWorldFile(const std::string& path, const BBox& box, Vec3* origin) {
        World* world = WorldCreate(&box);
        ASSERT_NE(world, nullptr);
        *origin = *WorldGetOrigin(world);
        EXPECT_TRUE(::WriteWorldFile(world, path));
        WorldDestroy(world);
    }
    TempFolder folder_;
};

TEST_F(SceneWorldTest, ReadsAWorldWrittenByTheWorldLibraryWithItsOrigin) {
    const std::string path = folder_.Path("small.bsp");
    Vec3 written{};
    WriteWorldFile(path, BBox{{40.0f, 12.0f, 25.0f}, {-40.0f, -3.0f, -25.0f}}, &written);
    ASSERT_TRUE(written.x != 0.0f || written.y != 0.0f || written.z != 0.0f);

    const int64_t live = LiveBlocks();
    auto world = std::make_unique<SceneWorld>(path.c_str(), "Textures/");
    EXPECT_FALSE(world->GetError().IsError());
    EXPECT_TRUE(world->IsValid());
    ASSERT_NE(world->GetEngineWorld(), nullptr);
    EXPECT_STREQ(ImageGetPath(), "Textures/");
    Vector3 origin;
    EXPECT_EQ(&world->GetOrigin(origin), &origin);
    EXPECT_EQ(origin.x, written.x);
    EXPECT_EQ(origin.y, written.y);
    EXPECT_EQ(origin.z, written.z);
    EXPECT_EQ(world->GetTypeRecord(), &SceneWorld::typeRecord);

    {
        SceneObject object;
        ASSERT_EQ(object.AddToWorld(world.get()), 0u);
        object.GetFrame()->SetPosition(1.0f, 2.0f, 3.0f);
        const Vec3 translation = FrameGetMatrix(object.GetFrame()->GetEngineFrame())->pos;
        EXPECT_EQ(translation.x, written.x + 1.0f);
        EXPECT_EQ(translation.y, written.y + 2.0f);
        EXPECT_EQ(translation.z, written.z + 3.0f);
    }
    world.reset();
    EXPECT_EQ(LiveBlocks(), live);
}

// Files a world cannot be read from; each leaves nothing behind.
TEST_F(SceneWorldTest, FilesThatFailLeaveNothingAllocated) {
    const std::string good = folder_.Path("good.bsp");
    Vec3 origin{};
    WriteWorldFile(good, BBox{{8.0f, 8.0f, 8.0f}, {-8.0f, -8.0f, -8.0f}}, &origin);
    const std::string written = ReadWholeFile(good);
    ASSERT_GT(written.size(), 64u);

    // A file with a string chunk and no world chunk.
    const std::string noWorld = folder_.Path("strings.bsp");
    {
        Stream* stream =
            StreamOpen(StreamKindFileName, StreamAccessWrite, const_cast<char*>(noWorld.c_str()));
        ASSERT_NE(stream, nullptr);
        ASSERT_NE(StringStreamWrite("village", stream), nullptr);
        StreamClose(stream, nullptr);
    }
    // A world chunk header followed by bytes that are no world.
    std::string garbage(12 + 96, '\xFF');
    const uint32_t header[3] = {ChunkTypeWorld, 96, 0x303};
    std::memcpy(garbage.data(), header, sizeof(header));  // little-endian host
    WriteWholeFile(folder_.Path("garbage.bsp"), garbage);
    // The library's own world cut short.
    WriteWholeFile(folder_.Path("truncated.bsp"), written.substr(0, written.size() / 2));
    // The library's own world under world chunk versions the reader does not know.
    for (const uint32_t version : {0x200u, 0x300u, 0x304u}) {
        std::string other = written;
        std::memcpy(other.data() + 8, &version, sizeof(version));  // little-endian host
        WriteWholeFile(folder_.Path("version" + std::to_string(version) + ".bsp"), other);
    }

    struct Case {
        const char* file;
        uint32_t code;
    };
    const Case cases[] = {
        {"missing.bsp", SceneErrorStreamOpen},    {"strings.bsp", SceneErrorChunkMissing},
        {"garbage.bsp", SceneErrorStreamRead},    {"truncated.bsp", SceneErrorStreamRead},
        {"version512.bsp", SceneErrorStreamRead}, {"version768.bsp", SceneErrorStreamRead},
        {"version772.bsp", SceneErrorStreamRead},
    };
    for (const Case& c : cases) {
        const std::string path = folder_.Path(c.file);
        const int64_t live = LiveBlocks();
        const int descriptors = OpenDescriptorCount();
        TakeError();
        auto world = std::make_unique<SceneWorld>(path.c_str(), "Textures/");
        const ErrorRecord engineError = TakeError();
        if (std::string(c.file).starts_with("version")) {
            EXPECT_EQ(engineError.code, ErrorChunkVersion) << c.file;
        }
        EXPECT_EQ(world->GetError().GetCode(), c.code) << c.file;
        EXPECT_FALSE(world->IsValid()) << c.file;
        EXPECT_EQ(world->GetEngineWorld(), nullptr) << c.file;
        Vector3 zero;
        world->GetOrigin(zero);
        EXPECT_EQ(zero.x, 0.0f);
        EXPECT_EQ(zero.y, 0.0f);
        EXPECT_EQ(zero.z, 0.0f);
        EXPECT_EQ(LiveBlocks(), live) << c.file;
        EXPECT_EQ(OpenDescriptorCount(), descriptors) << c.file;
        world.reset();
        EXPECT_EQ(LiveBlocks(), live) << c.file;
    }
}

// Every engine allocation of a world read failing in turn: a world that stores its code
// (the stream could not be opened or the world not read) or a whole one, and nothing
// left behind when it goes.
TEST_F(SceneWorldTest, AnyFailingAllocationLeavesNothingAllocated) {
    const std::string path = folder_.Path("small.bsp");
    Vec3 origin{};
    WriteWorldFile(path, BBox{{40.0f, 12.0f, 25.0f}, {-40.0f, -3.0f, -25.0f}}, &origin);
    CountingMemory* memory = CountingMemoryGet();
    bool allSucceeded = false;
    for (int64_t k = 0; !allSucceeded && k < 10000; ++k) {
        const int64_t live = LiveBlocks();
        const int64_t start = memory->allocations;
        memory->failAfter = start + k;
        auto world = std::make_unique<SceneWorld>(path.c_str(), "Textures/");
        // Fewer than k allocations: the limit was never reached, the read was whole.
        allSucceeded = memory->allocations - start < k;
        AllowAllocations();
        TakeError();
        const uint32_t code = world->GetError().GetCode();
        if (allSucceeded) {
            EXPECT_EQ(code, 0u);
            EXPECT_TRUE(world->IsValid());
        } else {
            EXPECT_TRUE(code == 0 || code == SceneErrorStreamOpen || code == SceneErrorStreamRead)
                << std::hex << code << " at allocation " << k;
            EXPECT_EQ(world->IsValid(), code == 0) << k;
        }
        world.reset();
        ASSERT_EQ(LiveBlocks(), live) << "failing allocation " << k;
    }
    EXPECT_TRUE(allSucceeded);
}

TEST_F(SceneWorldTest, MissingWorldStillListsItsObjects) {
    SceneWorld world(folder_.Path("village.bsp").c_str(), "Resources/Textures/");
    TakeError();
    ASSERT_EQ(world.GetError().GetCode(), uint32_t{SceneErrorStreamOpen});
    SceneObject first;
    FixedDistanceObject second(0.5f);
    EXPECT_EQ(first.AddToWorld(&world), 0u);
    EXPECT_EQ(second.AddToWorld(&world), 0u);
    EXPECT_EQ(world.GetObjects(), (std::vector<SceneObject*>{&first, &second}));
    // No origin: the frame's translation is its position.
    first.GetFrame()->SetPosition(2.0f, 3.0f, 4.0f);
    const Vec3 translation = FrameGetMatrix(first.GetFrame()->GetEngineFrame())->pos;
    EXPECT_EQ(translation.x, 2.0f);
    EXPECT_EQ(translation.y, 3.0f);
    EXPECT_EQ(translation.z, 4.0f);
    EXPECT_EQ(world.FindNearest(Line{{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}}), &second);
}

TEST_F(SceneWorldTest, EmptyWorldAroundABox) {
    const BBox box{{5.0f, 6.0f, 7.0f}, {-5.0f, -6.0f, -7.0f}};
    const int64_t live = LiveBlocks();
    {
        SceneWorld world(box);
        EXPECT_FALSE(world.GetError().IsError());
        EXPECT_TRUE(world.IsValid());
        ASSERT_NE(world.GetEngineWorld(), nullptr);
        Vector3 origin;
        world.GetOrigin(origin);
        const Vec3* engineOrigin = WorldGetOrigin(world.GetEngineWorld());
        EXPECT_EQ(origin.x, engineOrigin->x);
        EXPECT_EQ(origin.y, engineOrigin->y);
        EXPECT_EQ(origin.z, engineOrigin->z);
    }
    EXPECT_EQ(LiveBlocks(), live);

    FailNextAllocation();
    SceneWorld refused(box);
    AllowAllocations();
    TakeError();
    EXPECT_EQ(refused.GetError().GetCode(), uint32_t{SceneErrorWorldCreate});
    EXPECT_FALSE(refused.IsValid());
    EXPECT_EQ(refused.GetEngineWorld(), nullptr);
    EXPECT_EQ(LiveBlocks(), live);
}

// ---------------------------------------------------------------------------------------
// FindNearest

TEST_F(SceneWorldTest, FindNearestTakesTheSmallestDistance) {
    constexpr float kNone = SceneDistanceNone;
    struct Case {
        const char* name;
        std::vector<float> distances;
        int nearest;  // index into distances, -1: null
    };
    const Case cases[] = {
        {"empty list", {}, -1},
        {"only misses", {kNone, kNone}, -1},
        {"one hit", {kNone, 0.25f}, 1},
        {"smallest", {0.9f, 0.3f, 0.6f}, 1},
        {"earlier wins a tie", {0.7f, 0.4f, 0.4f, 0.5f}, 1},
        {"zero", {0.5f, 0.0f}, 1},
        {"first", {0.1f, kNone, 0.2f}, 0},
    };
    const Line line{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 10.0f}};
    for (const Case& c : cases) {
        SceneWorld world(BBox{{1.0f, 1.0f, 1.0f}, {-1.0f, -1.0f, -1.0f}});
        // A plain object in front is no bounded object: it is never asked.
        SceneObject plain;
        ASSERT_EQ(plain.AddToWorld(&world), 0u);
        std::vector<std::unique_ptr<FixedDistanceObject>> objects;
        for (float d : c.distances) {
            objects.push_back(std::make_unique<FixedDistanceObject>(d));
            ASSERT_EQ(objects.back()->AddToWorld(&world), 0u);
        }
        SceneBoundedObject* found = world.FindNearest(line);
        if (c.nearest < 0)
            EXPECT_EQ(found, nullptr) << c.name;
        else
            EXPECT_EQ(found, objects[static_cast<size_t>(c.nearest)].get()) << c.name;
        for (const auto& object : objects)
            EXPECT_EQ(object->questions, 1) << c.name;
    }
}

TEST_F(SceneWorldTest, FindNearestSkipsObjectsThatLeftTheWorld) {
    SceneWorld world(BBox{{1.0f, 1.0f, 1.0f}, {-1.0f, -1.0f, -1.0f}});
    FixedDistanceObject near(0.1f), far(0.8f);
    ASSERT_EQ(near.AddToWorld(&world), 0u);
    ASSERT_EQ(far.AddToWorld(&world), 0u);
    const Line line{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
    EXPECT_EQ(world.FindNearest(line), &near);
    near.RemoveFromWorld();
    EXPECT_EQ(world.FindNearest(line), &far);
}

}  // namespace
