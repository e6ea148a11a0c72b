// Model instances and model sets: defaults, destruction inside a set or without a frame,
// geometries, the morph sphere blend, world spheres, the interpolator, clones and the
// sphere set; a refusing plugin constructor.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "engine/core/engine.h"
#include "engine/world/geometry.h"
#include "engine/world/lights.h"
#include "engine/world/model_instances.h"
#include "engine/world/world_link.h"
#include "tests/engine/world/world_test_fixture.h"
#include "tests/support/memory_streams.h"
#include "tests/support/random_reals.h"
#include "tests/support/world/world_streams.h"

namespace {

class ModelInstanceTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        // The first blocks of the free lists a sphere set takes (frame, geometry,
        // instance, set), which then stay, are there before any test counts live memory.
        const Vec3 origin{0.0f, 0.0f, 0.0f};
        ModelSetDestroy(ModelSetCreateSphere(&origin, 1.0f));
    }
    // A geometry without vertices whose morph targets have the spheres given.
    static Geometry* WithSpheres(const std::vector<Sphere>& spheres) {
        Geometry* geometry = GeometryCreate(0, 0, 0);
        EXPECT_NE(geometry, nullptr);
        for (size_t t = 1; t < spheres.size(); ++t)
            EXPECT_EQ(GeometryAddMorphTarget(geometry), static_cast<int32_t>(t));
        for (size_t t = 0; t < spheres.size(); ++t)
            MorphTargetSetBoundingSphere(GeometryGetMorphTarget(geometry, static_cast<int32_t>(t)),
                                         &spheres[t]);
        EXPECT_EQ(GeometryUnlock(geometry), geometry);
        return geometry;
    }
};

void ExpectSphere(const Sphere& got, const Sphere& expected, float tolerance = 0.0f) {
    EXPECT_NEAR(got.centre.x, expected.centre.x, tolerance);
    EXPECT_NEAR(got.centre.y, expected.centre.y, tolerance);
    EXPECT_NEAR(got.centre.z, expected.centre.z, tolerance);
    EXPECT_NEAR(got.radius, expected.radius, tolerance);
}

TEST_F(ModelInstanceTest, NewInstancesAndSetsHaveTheirDefaults) {
    EngineInstance* engine = EngineGetInstance();
    engine->intersectionQueryStamp = 7;
    engine->renderFrameCounter = 40;
    ModelInstance* instance = ModelInstanceCreate();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->object.header.type, ObjectTypeModelInstance);
    EXPECT_EQ(instance->object.header.flags, 5);
    EXPECT_EQ(instance->object.header.privateFlags, ModelInstanceWorldSphereStale);
    EXPECT_EQ(ModelInstanceGetFrame(instance), nullptr);
    EXPECT_EQ(instance->changeCount, 1);
    EXPECT_EQ(instance->geometry, nullptr);
    EXPECT_EQ(instance->instancedData, nullptr);
    EXPECT_EQ(instance->set, nullptr);
    ExpectSphere(instance->modelSphere, Sphere{});
    ExpectSphere(instance->worldSphere, Sphere{});
    EXPECT_EQ(instance->renderCallback, ModelInstanceRenderDefault);
    // The world link wraps the default sync.
    EXPECT_EQ(instance->object.sync, WorldLinkModelInstanceSync);
    const MorphInterpolator& blend = instance->interpolator;
    EXPECT_EQ(blend.flags, 3u);
    EXPECT_EQ(blend.startTarget, 0);
    EXPECT_EQ(blend.endTarget, 0);
    EXPECT_EQ(blend.duration, 1.0f);
    EXPECT_EQ(blend.reciprocalDuration, 1.0f);
    EXPECT_EQ(blend.time, 0.0f);
    // Neither the next query nor the render of the current frame takes it for visited.
    EXPECT_EQ(instance->lastQueryStamp, 6);
    EXPECT_EQ(instance->lastRenderedStamp, 39);
    EXPECT_TRUE(LinkListIsEmpty(&instance->tieList));
    EXPECT_EQ(ModelInstanceGetWorld(instance), nullptr);

    ModelSet* set = ModelSetCreate();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->header.type, ObjectTypeModelSet);
    EXPECT_EQ(set->header.flags, 0);
    EXPECT_EQ(ModelSetGetFrame(set), nullptr);
    EXPECT_EQ(ModelSetGetModelInstanceCount(set), 0);
    EXPECT_EQ(set->changeCount, 0);
    EXPECT_EQ(ModelSetGetCallback(set), nullptr);
    EXPECT_EQ(set->callback(set, nullptr), set);  // the no-op
    EXPECT_EQ(ModelSetGetWorld(set), nullptr);
    // Half the stamp range from the counter: neither this frame's stamp nor one before.
    EXPECT_EQ(set->lastCameraFrame, 40 + (uint64_t{1} << 63));
    ModelSetDestroy(set);
    ModelInstanceDestroy(instance);
}

TEST_F(ModelInstanceTest, AnInstanceDestroyedInsideASetLeavesIt) {
    const int64_t live = LiveBlocks();
    ModelSet* set = ModelSetCreate();
    std::vector<ModelInstance*> made;
    for (int i = 0; i < 3; ++i) {
        made.push_back(ModelInstanceCreate());
        ModelSetAddModelInstance(set, made.back());
    }
    // Added at the head: the list reads c, b, a.
    EXPECT_EQ(InstancesOf(set), (std::vector<ModelInstance*>{made[2], made[1], made[0]}));
    const uint8_t setCount = set->changeCount;
    ModelInstanceDestroy(made[1]);
    EXPECT_EQ(ModelSetGetModelInstanceCount(set), 2);
    EXPECT_EQ(InstancesOf(set), (std::vector<ModelInstance*>{made[2], made[0]}));
    EXPECT_EQ(set->changeCount, static_cast<uint8_t>(setCount + 1));

    // A walk whose callback destroys the instance it is on visits every other one.
    ModelInstance* extra = ModelInstanceCreate();
    ModelSetAddModelInstance(set, extra);
    std::vector<ModelInstance*> visited;
    ModelSetForAllModelInstances(
        set,
        [](ModelInstance* instance, void* data) {
            static_cast<std::vector<ModelInstance*>*>(data)->push_back(instance);
            ModelInstanceDestroy(instance);
            return instance;
        },
        &visited);
    EXPECT_EQ(visited, (std::vector<ModelInstance*>{extra, made[2], made[0]}));
    EXPECT_EQ(ModelSetGetModelInstanceCount(set), 0);
    ModelSetDestroy(set);
    EXPECT_EQ(LiveBlocks(), live);
}

TEST_F(ModelInstanceTest, AnInstanceLeftWithoutAFrameGivesItsModelSphere) {
    ModelInstance* instance = ModelInstanceCreate();
    Geometry* geometry = WithSpheres({Sphere{{1.0f, 2.0f, 3.0f}, 4.0f}});
    ModelInstanceSetGeometry(instance, geometry, 0);
    Frame* frame = FrameCreate();
    const Vec3 offset{10.0f, 0.0f, 0.0f};
    FrameTranslate(frame, &offset, CombineReplace);
    ModelInstanceSetFrame(instance, frame);
    ExpectSphere(*ModelInstanceGetWorldBoundingSphere(instance), Sphere{{11.0f, 2.0f, 3.0f}, 4.0f},
                 1e-5f);
    // Destroying the frame detaches the instance.
    FrameDestroy(frame);
    EXPECT_EQ(ModelInstanceGetFrame(instance), nullptr);
    Sphere* sphere = ModelInstanceGetWorldBoundingSphere(instance);
    ASSERT_NE(sphere, nullptr);
    ExpectSphere(*sphere, Sphere{{1.0f, 2.0f, 3.0f}, 4.0f});
    ModelInstanceDestroy(instance);
    GeometryDestroy(geometry);
}

TEST_F(ModelInstanceTest, SetGeometryTakesReferencesAndSpheresByItsFlags) {
    Geometry* first = WithSpheres({Sphere{{1.0f, 1.0f, 1.0f}, 2.0f}});
    Geometry* second = WithSpheres({Sphere{{5.0f, 5.0f, 5.0f}, 6.0f}});
    ModelInstance* instance = ModelInstanceCreate();
    Frame* frame = FrameCreate();
    ModelInstanceSetFrame(instance, frame);
    FrameSyncDirty();

    EXPECT_EQ(ModelInstanceSetGeometry(instance, first, 0), instance);
    EXPECT_EQ(first->referenceCount, 2);
    ExpectSphere(instance->modelSphere, Sphere{{1.0f, 1.0f, 1.0f}, 2.0f});
    EXPECT_EQ(FrameIsDirty(frame), 1);  // the world sphere and ties follow at the sync
    FrameSyncDirty();

    // The same geometry changes nothing, not even the count.
    const uint8_t count = instance->changeCount;
    EXPECT_EQ(ModelInstanceSetGeometry(instance, first, 0), instance);
    EXPECT_EQ(instance->changeCount, count);
    EXPECT_EQ(first->referenceCount, 2);
    EXPECT_EQ(FrameIsDirty(frame), 0);

    // Flags 1 keeps a sphere the caller set.
    instance->modelSphere = Sphere{{9.0f, 9.0f, 9.0f}, 9.0f};
    ModelInstanceSetGeometry(instance, second, 1);
    EXPECT_EQ(first->referenceCount, 1);
    EXPECT_EQ(second->referenceCount, 2);
    ExpectSphere(instance->modelSphere, Sphere{{9.0f, 9.0f, 9.0f}, 9.0f});
    EXPECT_EQ(FrameIsDirty(frame), 0);
    EXPECT_EQ(instance->changeCount, static_cast<uint8_t>(count + 1));

    // Null releases the geometry and keeps the sphere.
    ModelInstanceSetGeometry(instance, nullptr, 0);
    EXPECT_EQ(second->referenceCount, 1);
    EXPECT_EQ(instance->geometry, nullptr);
    ExpectSphere(instance->modelSphere, Sphere{{9.0f, 9.0f, 9.0f}, 9.0f});

    // A geometry whose only reference the instance held survives being set again after
    // another: the new reference is taken before the old one is dropped.
    ModelInstanceSetGeometry(instance, second, 0);
    GeometryDestroy(second);
    EXPECT_EQ(second->referenceCount, 1);
    ModelInstanceDestroy(instance);
    GeometryDestroy(first);
    FrameDestroy(frame);
}

TEST_F(ModelInstanceTest, TheModelSphereBlendsTwoTargets) {
    // Targets 0 and 1, each case's sphere worked out by hand.
    const Sphere s0{{0.0f, 0.0f, 0.0f}, 1.0f};
    const Sphere s1{{2.0f, 4.0f, 6.0f}, 3.0f};
    Geometry* geometry = WithSpheres({s0, s1});
    struct Case {
        int16_t start, end;
        float time, reciprocal;
        Sphere expected;
    };
    const Case cases[] = {
        {0, 1, 0.5f, 1.0f, Sphere{{1.0f, 2.0f, 3.0f}, 2.0f}},  // the midpoint, the mean radius
        {0, 1, 0.0f, 1.0f, s0},
        {0, 1, 1.0f, 1.0f, s1},
        {1, 0, 0.25f, 1.0f, Sphere{{1.5f, 3.0f, 4.5f}, 2.5f}},
        {0, 1, 1.0f, 0.5f, Sphere{{1.0f, 2.0f, 3.0f}, 2.0f}},  // factor = time * reciprocal
        {1, 1, 0.5f, 1.0f, s1},                                // one target: its sphere
        {0, 2, 0.5f, 1.0f, s0},                                // end not below the count
        {-1, 1, 0.5f, 1.0f, s0},                               // start below 0
    };
    ModelInstance* instance = ModelInstanceCreate();
    ModelInstanceSetGeometry(instance, geometry, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.end << " " << c.time);
        MorphInterpolator* blend = ModelInstanceGetInterpolator(instance);
        blend->startTarget = c.start;
        blend->endTarget = c.end;
        blend->time = c.time;
        blend->reciprocalDuration = c.reciprocal;
        blend->flags |= MorphInterpolatorUpdateSphere;
        // Without a frame the world sphere is the model sphere.
        ExpectSphere(*ModelInstanceGetWorldBoundingSphere(instance), c.expected, 1e-6f);
        EXPECT_EQ(instance->interpolator.flags & MorphInterpolatorUpdateSphere, 0u);
    }
    ModelInstanceDestroy(instance);
    GeometryDestroy(geometry);
}

TEST_F(ModelInstanceTest, WorldRadiiScaleWithTheAtRowAlone) {
    struct Case {
        Vec3 scale;
        Sphere expected;  // of the model sphere {(1, 0, 0), 1}
    };
    const Case cases[] = {
        {{1.0f, 1.0f, 2.0f}, Sphere{{1.0f, 0.0f, 0.0f}, 2.0f}},
        {{2.0f, 1.0f, 1.0f}, Sphere{{2.0f, 0.0f, 0.0f}, 1.0f}},
        {{3.0f, 3.0f, 3.0f}, Sphere{{3.0f, 0.0f, 0.0f}, 3.0f}},
    };
    Geometry* geometry = WithSpheres({Sphere{{1.0f, 0.0f, 0.0f}, 1.0f}});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale.x << " " << c.scale.z);
        ModelInstance* instance = ModelInstanceCreate();
        ModelInstanceSetGeometry(instance, geometry, 0);
        Frame* frame = FrameCreate();
        FrameScale(frame, &c.scale, CombineReplace);
        ModelInstanceSetFrame(instance, frame);
        // The square roots come from a table: about 12 significant bits.
        ExpectSphere(*ModelInstanceGetWorldBoundingSphere(instance), c.expected, 2e-3f);
        EXPECT_EQ(instance->object.header.privateFlags & ModelInstanceWorldSphereStale, 0);
        ModelInstanceDestroy(instance);
        FrameDestroy(frame);
    }
    GeometryDestroy(geometry);
}

TEST_F(ModelInstanceTest, TheInterpolatorQueuesASyncWithoutRecomputingAMatrix) {
    Geometry* geometry =
        WithSpheres({Sphere{{0.0f, 0.0f, 0.0f}, 1.0f}, Sphere{{0.0f, 0.0f, 0.0f}, 5.0f}});
    Frame* root = FrameCreate();
    Frame* child = FrameCreate();
    FrameAddChild(root, child);
    ModelInstance* instance = ModelInstanceCreate();
    ModelInstanceSetGeometry(instance, geometry, 0);
    ModelInstanceSetFrame(instance, child);
    FrameSyncDirty();
    ASSERT_EQ(FrameIsDirty(child), 0);
    // A modelling change nobody was told of: a recomputed matrix would show it.
    FrameGetMatrix(child)->pos = Vec3{100.0f, 0.0f, 0.0f};
    MatrixUpdate(FrameGetMatrix(child));

    const uint8_t count = instance->changeCount;
    MorphInterpolator* blend = ModelInstanceGetInterpolator(instance);
    EXPECT_EQ(FrameIsDirty(child), 1);  // the root is queued
    EXPECT_EQ(child->header.privateFlags & FrameMatrixDirty, 0);
    EXPECT_EQ(root->header.privateFlags & FrameHierarchyDirty, 0);
    blend->endTarget = 1;
    blend->time = 1.0f;
    blend->flags |= MorphInterpolatorUpdateSphere;
    FrameSyncDirty();
    // The instance's sync ran (the world link counts it, the sphere follows the blend)...
    EXPECT_EQ(instance->changeCount, static_cast<uint8_t>(count + 1));
    EXPECT_EQ(blend->flags & MorphInterpolatorUpdateSphere, 0u);
    EXPECT_EQ(instance->modelSphere.radius, 5.0f);
    // ...and no world matrix was recomputed.
    EXPECT_EQ(FrameGetWorldMatrix(child)->pos.x, 0.0f);
    ModelInstanceDestroy(instance);
    FrameDestroyHierarchy(root);
    GeometryDestroy(geometry);
}

TEST_F(ModelInstanceTest, ClonesCopyTheHierarchyAndListTheInstancesReversed) {
    Geometry* geometry = WithSpheres({Sphere{{0.0f, 0.0f, 0.0f}, 1.0f}});
    Frame* root = FrameCreate();
    Frame* first = FrameCreate();
    Frame* second = FrameCreate();
    FrameAddChild(root, first);
    FrameAddChild(root, second);
    ModelSet* source = ModelSetCreate();
    ModelSetSetFrame(source, root);
    ModelInstance* a = ModelInstanceCreate();
    ModelInstance* b = ModelInstanceCreate();
    ModelInstanceSetGeometry(a, geometry, 0);
    ModelInstanceSetGeometry(b, geometry, 0);
    b->renderCallback = [](ModelInstance* instance) { return instance; };
    ModelInstanceSetFrame(a, first);
    ModelInstanceSetFrame(b, second);
    ModelSetAddModelInstance(source, b);
    ModelSetAddModelInstance(source, a);  // the list reads a, b
    ModelSetSetCallback(source, [](ModelSet* set, void*) { return set; });

    ModelSet* clone = ModelSetClone(source);
    ASSERT_NE(clone, nullptr);
    const std::vector<ModelInstance*> copies = InstancesOf(clone);
    ASSERT_EQ(copies.size(), 2u);
    ModelInstance* bCopy = copies[0];
    ModelInstance* aCopy = copies[1];
    EXPECT_EQ(bCopy->renderCallback, b->renderCallback);
    EXPECT_EQ(aCopy->renderCallback, ModelInstanceRenderDefault);
    EXPECT_EQ(geometry->referenceCount, 5);
    // The copies hang on the copied frames, under the clone's own root.
    Frame* rootCopy = ModelSetGetFrame(clone);
    ASSERT_NE(rootCopy, nullptr);
    EXPECT_NE(rootCopy, root);
    for (ModelInstance* copy : copies) {
        Frame* frame = ModelInstanceGetFrame(copy);
        ASSERT_NE(frame, nullptr);
        EXPECT_NE(frame, first);
        EXPECT_NE(frame, second);
        EXPECT_EQ(FrameGetParent(frame), rootCopy);
        EXPECT_EQ(copy->set, clone);
    }
    EXPECT_NE(ModelInstanceGetFrame(aCopy), ModelInstanceGetFrame(bCopy));
    // The source's frames have their roots back.
    for (Frame* frame : {root, first, second})
        EXPECT_EQ(FrameGetRoot(frame), root);
    EXPECT_EQ(ModelSetGetCallback(clone), ModelSetGetCallback(source));
    ModelSetDestroy(clone);
    EXPECT_EQ(geometry->referenceCount, 3);

    // An instance without a frame fails the whole clone, leaving nothing.
    ModelInstance* loose = ModelInstanceCreate();
    ModelSetAddModelInstance(source, loose);
    const int64_t live = LiveBlocks();
    TakeError();
    EXPECT_EQ(ModelSetClone(source), nullptr);
    const ErrorRecord error = TakeError();
    EXPECT_EQ(error.pluginId, ErrorPluginWorld);
    EXPECT_EQ(error.code, WorldErrorInstanceWithoutFrame);
    EXPECT_EQ(LiveBlocks(), live);
    EXPECT_EQ(geometry->referenceCount, 3);
    for (Frame* frame : {root, first, second})
        EXPECT_EQ(FrameGetRoot(frame), root);
    EXPECT_EQ(ModelSetGetModelInstanceCount(source), 3);
    ModelSetDestroy(source);
    GeometryDestroy(geometry);
}

TEST_F(ModelInstanceTest, ASphereSetHoldsOneEmptyGeometryAtThePosition) {
    const int64_t live = LiveBlocks();
    const Vec3 position{5.0f, 6.0f, 7.0f};
    ModelSet* set = ModelSetCreateSphere(&position, 2.0f);
    ASSERT_NE(set, nullptr);
    const std::vector<ModelInstance*> instances = InstancesOf(set);
    ASSERT_EQ(instances.size(), 1u);
    ModelInstance* instance = instances[0];
    ASSERT_NE(instance->geometry, nullptr);
    EXPECT_EQ(GeometryGetVertexCount(instance->geometry), 0);
    EXPECT_EQ(GeometryGetTriangleCount(instance->geometry), 0);
    EXPECT_EQ(instance->geometry->referenceCount, 1);  // the instance's only
    ExpectSphere(instance->modelSphere, Sphere{{0.0f, 0.0f, 0.0f}, 2.0f});
    EXPECT_EQ(ModelInstanceGetFrame(instance), ModelSetGetFrame(set));
    ExpectSphere(*ModelInstanceGetWorldBoundingSphere(instance), Sphere{position, 2.0f}, 1e-3f);
    ModelSetDestroy(set);
    EXPECT_EQ(LiveBlocks(), live);

    // A negative radius makes no geometry and so no set.
    EXPECT_EQ(ModelSetCreateSphere(&position, -1.0f), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    EXPECT_EQ(LiveBlocks(), live);
}

// The set's frame takes the position, which its chunk must hold: a coordinate that is not a
// finite number makes nothing (ErrorInvalidParameter); the largest finite ones make a set
// that is written and read back at that position.
TEST_F(ModelInstanceTest, ASphereSetIsMadeAtAFinitePositionOnly) {
    const int64_t live = LiveBlocks();
    constexpr float kLargest = std::numeric_limits<float>::max();
    for (int axis = 0; axis < 3; ++axis) {
        for (const float value : kNoNumberFloats) {
            SCOPED_TRACE(testing::Message() << "axis " << axis << " " << value);
            Vec3 position{1.0f, 2.0f, 3.0f};
            (&position.x)[axis] = value;
            TakeError();
            EXPECT_EQ(ModelSetCreateSphere(&position, 1.0f), nullptr);
            EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
            EXPECT_EQ(LiveBlocks(), live);
        }
    }
    const Vec3 farthest{kLargest, -kLargest, kLargest};
    ModelSet* set = ModelSetCreateSphere(&farthest, 1.0f);
    ASSERT_NE(set, nullptr);
    std::vector<uint8_t> bytes =
        WriteToMemory([set](Stream* stream) { return ModelSetStreamWrite(set, stream) == set; });
    MemoryReader reader(bytes);
    ASSERT_TRUE(reader.FindChunk(ChunkTypeModelSet));
    ModelSet* read = ModelSetStreamRead(reader.stream());
    ASSERT_NE(read, nullptr);
    const Vec3& pos = FrameGetMatrix(ModelSetGetFrame(read))->pos;
    EXPECT_EQ(pos.x, kLargest);
    EXPECT_EQ(pos.y, -kLargest);
    EXPECT_EQ(pos.z, kLargest);
    ModelSetDestroy(read);
    ModelSetDestroy(set);
    EXPECT_EQ(LiveBlocks(), live);
}

// A plugin on instances, sets and lights whose constructor refuses when told.
bool refuseConstruction = false;
void* MaybeConstruct(void* object, int32_t, int32_t) {
    return refuseConstruction ? nullptr : object;
}
void* Destruct(void* object, int32_t, int32_t) {
    return object;
}

bool RegisterRefusingPlugins() {
    return ModelInstanceRegisterPlugin(8, 0x7F31, MaybeConstruct, Destruct, nullptr) >= 0 &&
           ModelSetRegisterPlugin(8, 0x7F31, MaybeConstruct, Destruct, nullptr) >= 0 &&
           LightRegisterPlugin(8, 0x7F31, MaybeConstruct, Destruct, nullptr) >= 0;
}

class RefusingPluginTest : public ::testing::Test {
  protected:
    void TearDown() override {
        refuseConstruction = false;
        EngineShutDown();
    }
};

TEST_F(RefusingPluginTest, ARefusingConstructorFailsTheCreation) {
    WorldStartSteps steps;
    steps.memory = CountingMemoryInstall();
    steps.beforeOpen = RegisterRefusingPlugins;
    ASSERT_TRUE(WorldEngineStart(steps));
    // The free lists' first blocks, which stay.
    ModelInstanceDestroy(ModelInstanceCreate());
    ModelSetDestroy(ModelSetCreate());
    LightDestroy(LightCreate(LightTypePoint));
    const int64_t live = CountingMemoryGet()->live;
    refuseConstruction = true;
    EXPECT_EQ(ModelInstanceCreate(), nullptr);
    EXPECT_EQ(ModelSetCreate(), nullptr);
    EXPECT_EQ(LightCreate(LightTypePoint), nullptr);
    EXPECT_EQ(CountingMemoryGet()->live, live);
    refuseConstruction = false;
    ModelInstance* instance = ModelInstanceCreate();
    ASSERT_NE(instance, nullptr);
    ModelInstanceDestroy(instance);
}

}  // namespace
