// WorldRender through the recording pipelines on the four-leaf world, and what stopping
// the engine or destroying a world leaves of the objects in it.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/engine.h"
#include "engine/core/memory.h"
#include "tests/engine/world/world_link_fixture.h"

namespace {

// Instances made one at a time (each tied at once, so each leaf's list is in the order
// made, newest first): i1 in A; i5 in A but beyond the far clip; i3 in all four; i2
// over C and D, not in the collision lists; i4 in B without the render flag. The camera
// stands above the crossing of the planes and sees the four leaves, back to front:
// D, C, B, A.
class WorldRenderTest : public WorldLinkTest {
  protected:
    void SetUp() override {
        WorldLinkTest::SetUp();
        world = ReadWorld(FourLeafWorld());
        ASSERT_NE(world, nullptr);
        leaves = Leaves(world);
        i1 = Placed({5, 5, 5}, 1, 5);
        i5 = Placed({5, 5, 200}, 1, 5);
        i3 = Placed({10, 10, 5}, 3, 5);
        i2 = Placed({15, 10, 5}, 2, ModelInstanceRender);
        i4 = Placed({5, 15, 5}, 1, ModelInstanceCollision);
        camera = RenderingCamera({10, 10, -5});
        WorldAddCamera(world, camera);
    }
    ModelInstance* Placed(const Vec3& centre, float radius, uint8_t flags) {
        ModelInstance* instance = Instance(centre, radius);
        instance->object.header.flags = flags;
        WorldAddModelInstance(world, instance);
        FrameSyncDirty();
        return instance;
    }
    // The objects the pipelines' stage 0 was run on during one render.
    std::vector<void*> RenderFrame() {
        RecordingPipelinesGet()->stages.clear();
        EXPECT_EQ(CameraBeginRender(camera), camera);
        EXPECT_EQ(WorldRender(world), world);
        EXPECT_EQ(CameraEndRender(camera), camera);
        std::vector<void*> drawn;
        for (const PipelineStageCall& call : RecordingPipelinesGet()->stages) {
            if (call.stage == 0)
                drawn.push_back(call.object);
        }
        return drawn;
    }
    enum { A, B, C, D };
    World* world = nullptr;
    std::vector<WorldSector*> leaves;
    ModelInstance *i1 = nullptr, *i2 = nullptr, *i3 = nullptr, *i4 = nullptr, *i5 = nullptr;
    Camera* camera = nullptr;
};

TEST_F(WorldRenderTest, EachLeafAndEachInstanceOncePerFrameInOrder) {
    const std::vector<void*> expected = {leaves[D], i3, i2, leaves[C], leaves[B], leaves[A], i1};
    EXPECT_EQ(RenderFrame(), expected);
    const uint64_t frame = EngineGetInstance()->renderFrameCounter;
    // i5 was met (stamped) but outside the frustum; i4 lacks the render flag.
    EXPECT_EQ(i5->lastRenderedStamp, frame);
    EXPECT_NE(i4->lastRenderedStamp, frame);
    // The next begin starts the stamps afresh.
    EXPECT_EQ(RenderFrame(), expected);
    EXPECT_EQ(EngineGetInstance()->renderFrameCounter, frame + 1);

    // Front to back: A, B, C, D; i3 is then drawn through A.
    WorldSetRenderOrder(world, WorldRenderFrontToBack);
    FrameMarkDirty(CameraGetFrame(camera));
    EXPECT_EQ(RenderFrame(),
              (std::vector<void*>{leaves[A], i3, i1, leaves[B], leaves[C], i2, leaves[D]}));
}

// The stamp says only whether an instance was met in this frame: one last met exactly
// 65,536 frames earlier, a 16-bit stamp's whole range, is drawn again.
TEST_F(WorldRenderTest, AnInstanceLastMet65536FramesEarlierIsDrawn) {
    const std::vector<void*> all = {leaves[D], i3, i2, leaves[C], leaves[B], leaves[A], i1};
    ASSERT_EQ(RenderFrame(), all);
    // Frames that draw the world without i1 (hidden), then frames that draw no world.
    i1->object.header.flags = ModelInstanceCollision;
    EXPECT_EQ(RenderFrame(),
              (std::vector<void*>{leaves[D], i3, i2, leaves[C], leaves[B], leaves[A]}));
    i1->object.header.flags = ModelInstanceCollision | ModelInstanceRender;
    for (int32_t frame = 2; frame < 65536; ++frame) {
        ASSERT_EQ(CameraBeginRender(camera), camera);
        ASSERT_EQ(CameraEndRender(camera), camera);
    }
    EXPECT_EQ(RenderFrame(), all);
}

TEST_F(WorldRenderTest, ALeafWhoseCallbackAnswersNullDrawsNoneOfItsInstances) {
    static std::vector<WorldSector*> called;
    called.clear();
    static World* skipping = nullptr;
    skipping = world;
    // D and C are skipped; i3 is then drawn through B, i2 (in C and D only) not at all.
    WorldSetSectorRenderCallback(world, [](WorldSector* sector) -> WorldSector* {
        called.push_back(sector);
        const std::vector<WorldSector*> all = WorldTest::Leaves(skipping);
        return sector == all[C] || sector == all[D] ? nullptr : sector;
    });
    EXPECT_EQ(RenderFrame(), (std::vector<void*>{i3, i1}));
    EXPECT_EQ(called, (std::vector<WorldSector*>{leaves[D], leaves[C], leaves[B], leaves[A]}));
    EXPECT_NE(i2->lastRenderedStamp, EngineGetInstance()->renderFrameCounter);
}

TEST_F(WorldRenderTest, RenderingWithoutACurrentCameraIsRefused) {
    TakeError();
    EXPECT_EQ(WorldRender(world), nullptr);
    const ErrorRecord error = TakeError();
    EXPECT_EQ(error.pluginId, ErrorPluginCore);
    EXPECT_EQ(error.code, CoreErrorNoCameraRendering);
    EXPECT_EQ(WorldRender(nullptr), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidArgument);
}

// Shut-down: a live world holding tied instances, lights and a camera, with free lists
// in both of their modes (heap entries let AddressSanitizer see a tie given back to a
// destroyed list).
class ShutDownTest : public WorldLinkTest {
  protected:
    void TearDown() override {
        WorldLinkTest::TearDown();
        FreeListSetHeapEntries(false);
    }
    struct Scene {
        World* world;
        Camera* camera;
        ModelInstance* instance;
        ModelSet* set;
        Light* point;
        Light* ambient;
    };
    Scene Populate() {
        Scene scene{};
        scene.world = ReadWorld(FourLeafWorld());
        EXPECT_NE(scene.world, nullptr);
        scene.camera = RenderingCamera({10, 10, -5});
        WorldAddCamera(scene.world, scene.camera);
        scene.instance = Instance({10, 10, 5}, 3);
        WorldAddModelInstance(scene.world, scene.instance);
        scene.set = ModelSetCreate();
        ModelSetAddModelInstance(scene.set, Instance({5, 5, 5}, 1));
        WorldAddModelSet(scene.world, scene.set);
        scene.point = PlacedLight(LightTypePoint, {10, 10, 5}, 4);
        scene.ambient = LightCreate(LightTypeAmbient);
        WorldAddLight(scene.world, scene.point);
        WorldAddLight(scene.world, scene.ambient);
        EXPECT_EQ(CameraBeginRender(scene.camera), scene.camera);
        EXPECT_EQ(WorldRender(scene.world), scene.world);
        EXPECT_EQ(CameraEndRender(scene.camera), scene.camera);
        EXPECT_EQ(TiedLeaves(scene.instance).size(), 4u);
        EXPECT_EQ(TiedLeaves(scene.point).size(), 4u);
        return scene;
    }
};

TEST_F(ShutDownTest, StoppingWithALiveWorldLeavesNothing) {
    for (bool heapEntries : {false, true}) {
        SCOPED_TRACE(heapEntries);
        FreeListSetHeapEntries(heapEntries);
        Start(WorldTestStart{});
        Populate();
        // Everything is still alive and tied: the stop takes it all down.
        geometries_.clear();
        rasters_.clear();
        EngineShutDown();
        EXPECT_EQ(CountingMemoryGet()->live, 0);
    }
}

TEST_F(ShutDownTest, AWorldDestroyedWhileItsModelsRemainLetsGoOfThem) {
    for (bool heapEntries : {false, true}) {
        SCOPED_TRACE(heapEntries);
        FreeListSetHeapEntries(heapEntries);
        Start(WorldTestStart{});
        Scene scene = Populate();
        // The program's order: the world goes first, its objects stay.
        EXPECT_EQ(WorldDestroy(scene.world), 1);
        EXPECT_EQ(CameraGetWorld(scene.camera), nullptr);
        EXPECT_EQ(ModelInstanceGetWorld(scene.instance), nullptr);
        EXPECT_EQ(ModelSetGetWorld(scene.set), nullptr);
        EXPECT_EQ(LightGetWorld(scene.point), nullptr);
        EXPECT_EQ(LightGetWorld(scene.ambient), nullptr);
        EXPECT_TRUE(TiedLeaves(scene.instance).empty());
        EXPECT_TRUE(TiedLeaves(scene.point).empty());
        EXPECT_EQ(WorldLinkTest::Visible(scene.camera).size(), 0u);
        // They move on without it: a sync ties nothing, a render has no world.
        MoveTo(ModelInstanceGetFrame(scene.instance), {12, 12, 5});
        ASSERT_EQ(CameraBeginRender(scene.camera), scene.camera);
        EXPECT_EQ(EngineGetInstance()->currentWorld, nullptr);
        CameraEndRender(scene.camera);
        EXPECT_TRUE(TiedLeaves(scene.instance).empty());
        // Some are destroyed by the program, the rest by the stop.
        LightDestroy(scene.point);
        CameraDestroy(scene.camera);
        geometries_.clear();
        rasters_.clear();
        EngineShutDown();
        EXPECT_EQ(CountingMemoryGet()->live, 0);
    }
}

}  // namespace
