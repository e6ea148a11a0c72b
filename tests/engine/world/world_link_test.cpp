// The world link: placement of instances and lights on a known two-plane world, the
// visible leaves and their order, the walks, the round-robin set walk, the camera hooks,
// and what destroying a world or stopping the engine leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/memory.h"
#include "engine/core/rasters.h"
#include "engine/world/world_library.h"
#include "tests/engine/world/world_link_fixture.h"

namespace {

class PlacementTest : public WorldLinkTest {
  protected:
    void SetUp() override {
        WorldLinkTest::SetUp();
        world = ReadWorld(TwoPlaneWorld());
        ASSERT_NE(world, nullptr);
        leaves = Leaves(world);
        ASSERT_EQ(leaves.size(), 3u);
    }
    std::vector<WorldSector*> Named(std::vector<TwoPlaneLeaf> names) const {
        std::vector<WorldSector*> named;
        for (TwoPlaneLeaf name : names)
            named.push_back(leaves[name]);
        return named;
    }
    static std::vector<WorldSector*> Sorted(std::vector<WorldSector*> sectors) {
        std::sort(sectors.begin(), sectors.end());
        return sectors;
    }
    World* world = nullptr;
    std::vector<WorldSector*> leaves;
};

struct PlaceCase {
    const char* what;
    Vec3 centre;
    float radius;
    std::vector<TwoPlaneLeaf> leaves;
};

// The leaves each sphere's box reaches, by the plane values: L reaches x 11, R1 and R2
// start at x 9; y = 10 splits R1 from R2. A box reaching below 0 is clamped at 0; one
// wholly below 0 lies outside the world.
const PlaceCase kInstanceCases[] = {
    {"inside L", {5, 5, 5}, 1, {LeafL}},
    {"inside R1", {15, 5, 5}, 1, {LeafR1}},
    {"inside R2", {15, 15, 5}, 1, {LeafR2}},
    {"straddling x = 10", {10, 5, 5}, 2, {LeafL, LeafR1}},
    {"in the overlap band", {10, 15, 5}, 0.5f, {LeafL, LeafR2}},
    {"in the band, left of the plane", {9.5f, 15, 5}, 0.25f, {LeafL, LeafR2}},
    {"straddling both planes", {10, 10, 5}, 2, {LeafL, LeafR1, LeafR2}},
    // Reaching below 0: clamped there, as lights are.
    {"a box reaching below 0", {0.5f, 5, 5}, 1, {LeafL}},
    {"below 0 on z only", {15, 5, 0.5f}, 1, {LeafR1}},
    {"below 0 on every axis, across x = 10", {10, 0.5f, 0.5f}, 2, {LeafL, LeafR1}},
    {"wholly below 0 on x", {-5, 5, 5}, 1, {}},
};

TEST_F(PlacementTest, InstancesAreTiedToTheLeavesTheirBoxReaches) {
    for (const PlaceCase& c : kInstanceCases) {
        SCOPED_TRACE(c.what);
        ModelInstance* instance = Instance(c.centre, c.radius);
        WorldAddModelInstance(world, instance);
        EXPECT_EQ(ModelInstanceGetWorld(instance), world);
        EXPECT_TRUE(TiedLeaves(instance).empty());  // tied at the frame's sync
        FrameSyncDirty();
        EXPECT_EQ(Sorted(TiedLeaves(instance)), Sorted(Named(c.leaves)));
        ExpectTiesConsistent(world, {instance}, {});
        WorldRemoveModelInstance(world, instance);
        EXPECT_TRUE(TiedLeaves(instance).empty());
        EXPECT_EQ(ModelInstanceGetWorld(instance), nullptr);
        ModelInstanceDestroy(instance);
    }
    ExpectTiesConsistent(world, {}, {});
}

TEST_F(PlacementTest, EveryMoveReTiesAndTheListsStayConsistent) {
    ModelInstance* mover = Instance({5, 5, 5}, 1);
    ModelInstance* other = Instance({10, 10, 5}, 2);
    other->object.header.flags = ModelInstanceRender;  // not in the collision lists
    Light* light = PlacedLight(LightTypePoint, {15, 5, 5}, 1);
    WorldAddModelInstance(world, mover);
    WorldAddModelInstance(world, other);
    WorldAddLight(world, light);
    FrameSyncDirty();
    // The newest tie first: the walk went L, R1, R2.
    EXPECT_EQ(TiedLeaves(other), Named({LeafR2, LeafR1, LeafL}));
    EXPECT_EQ(TiedLeaves(light), Named({LeafR1}));
    for (const PlaceCase& c : kInstanceCases) {
        SCOPED_TRACE(c.what);
        MoveTo(ModelInstanceGetFrame(mover), c.centre);
        MoveTo(LightGetFrame(light), c.centre);
        FrameSyncDirty();
        EXPECT_EQ(Sorted(TiedLeaves(mover)), Sorted(Named(c.leaves)));
        ExpectTiesConsistent(world, {mover, other}, {light});
    }
    ModelInstanceDestroy(mover);  // its destructor frees its ties
    ExpectTiesConsistent(world, {other}, {light});
    LightDestroy(light);  // leaves the world first
    EXPECT_TRUE(LinkListIsEmpty(&world->positionalLights));
    ExpectTiesConsistent(world, {other}, {});
}

TEST_F(PlacementTest, PositionalLightsAreClampedAtZeroAndGlobalOnesNeverTied) {
    // Near 0 its box is clamped there and it is tied.
    Light* near = PlacedLight(LightTypeSpot, {0.5f, 5, 5}, 1);
    // Wholly below 0 on x: an error, and no tie.
    Light* below = PlacedLight(LightTypePoint, {-5, 5, 5}, 1);
    // A global light: in the world's list, tied to nothing.
    Light* ambient = PlacedLight(LightTypeAmbient, {15, 5, 5}, 1);
    for (Light* light : {near, below, ambient})
        WorldAddLight(world, light);
    EXPECT_EQ(world->globalLights.next, &ambient->worldLink.node);
    TakeError();
    FrameSyncDirty();
    const ErrorRecord error = TakeError();
    EXPECT_EQ(error.pluginId, ErrorPluginWorld);
    EXPECT_EQ(error.code, WorldErrorNegativeCoordinate);
    EXPECT_EQ(TiedLeaves(near), Named({LeafL}));
    EXPECT_TRUE(TiedLeaves(below).empty());
    EXPECT_TRUE(TiedLeaves(ambient).empty());
    ExpectTiesConsistent(world, {}, {near, below, ambient});
    // A radius reaching across the planes from the band.
    LightSetRadius(near, 0.5f);
    MoveTo(LightGetFrame(near), {10, 10, 5});
    FrameSyncDirty();
    EXPECT_EQ(Sorted(TiedLeaves(near)), Sorted(Named({LeafL, LeafR1, LeafR2})));
    ExpectTiesConsistent(world, {}, {near, below, ambient});
    // Removal frees the ties; a light in no world is refused.
    EXPECT_EQ(WorldRemoveLight(world, near), world);
    EXPECT_TRUE(TiedLeaves(near).empty());
    EXPECT_EQ(LightGetWorld(near), nullptr);
    EXPECT_EQ(WorldRemoveLight(world, near), nullptr);
    ExpectTiesConsistent(world, {}, {below, ambient});
}

TEST_F(PlacementTest, ATieThatCannotBeHadStopsThePlacement) {
    // Plain allocation: every tie is an allocation of its own.
    Start(WorldTestStart{true});
    world = ReadWorld(TwoPlaneWorld());
    ASSERT_NE(world, nullptr);
    leaves = Leaves(world);
    ModelInstance* instance = Instance({10, 10, 5}, 2);
    WorldAddModelInstance(world, instance);
    CountingMemory* memory = CountingMemoryGet();
    memory->failAfter = memory->allocations + 1;
    TakeError();
    FrameSyncDirty();
    memory->failAfter = -1;
    EXPECT_EQ(TakeError().code, ErrorOutOfMemory);
    EXPECT_EQ(TiedLeaves(instance), Named({LeafL}));
    ExpectTiesConsistent(world, {instance}, {});
    // The next sync ties it everywhere.
    FrameMarkDirty(ModelInstanceGetFrame(instance));
    FrameSyncDirty();
    EXPECT_EQ(TiedLeaves(instance).size(), 3u);
    ExpectTiesConsistent(world, {instance}, {});
    FrameDestroy(ModelInstanceGetFrame(instance));
    ModelInstanceDestroy(instance);
    WorldDestroy(world);
}

// Visible leaves, with planes that keep everything unless a case says otherwise.
class VisibilityTest : public PlacementTest {
  protected:
    void SetUp() override {
        PlacementTest::SetUp();
        camera = CameraCreate();
        frame = FrameCreate();
        CameraSetFrame(camera, frame);
    }
    std::vector<WorldSector*> CollectFrom(const Vec3& eye) {
        MoveTo(frame, eye);
        FrameSyncDirty();
        SeeEverything(camera);
        CameraCollectVisibleSectors(world, camera);
        return Visible(camera);
    }
    Camera* camera = nullptr;
    Frame* frame = nullptr;
};

TEST_F(VisibilityTest, TheOrderFollowsTheRenderOrderAndTheSideOfEachPlane) {
    WorldAddCamera(world, camera);
    struct Case {
        Vec3 eye;
        int32_t order;
        std::vector<TwoPlaneLeaf> expected;
    };
    // Front to back takes the eye's side of each plane first, back to front the other;
    // an eye on a plane counts as below it.
    const Case cases[] = {
        {{5, 5, -5}, WorldRenderFrontToBack, {LeafL, LeafR1, LeafR2}},
        {{5, 5, -5}, WorldRenderBackToFront, {LeafR2, LeafR1, LeafL}},
        {{15, 15, -5}, WorldRenderFrontToBack, {LeafR2, LeafR1, LeafL}},
        {{15, 15, -5}, WorldRenderBackToFront, {LeafL, LeafR1, LeafR2}},
        {{15, 5, -5}, WorldRenderFrontToBack, {LeafR1, LeafR2, LeafL}},
        {{15, 5, -5}, WorldRenderBackToFront, {LeafL, LeafR2, LeafR1}},
        {{10, 10, -5}, WorldRenderFrontToBack, {LeafL, LeafR1, LeafR2}},
        {{10, 10, -5}, WorldRenderBackToFront, {LeafR2, LeafR1, LeafL}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.eye.x << ", " << c.eye.y << " order " << c.order);
        WorldSetRenderOrder(world, c.order);
        EXPECT_EQ(CollectFrom(c.eye), Named(c.expected));
        EXPECT_EQ(CameraGetLastSectorTestCount(), 3);  // each leaf tested once
    }
}

TEST_F(VisibilityTest, SubtreesOutsideTheFrustumBoxAreNeverTested) {
    WorldAddCamera(world, camera);
    struct Case {
        const char* what;
        float minX, maxX;
        std::vector<TwoPlaneLeaf> expected;
        int32_t tests;
    };
    // The planes keep every leaf: what goes is cut by the box against the plane values.
    const Case cases[] = {
        {"beyond the left side's reach", 11.0f, 30.0f, {LeafR1, LeafR2}, 2},
        {"before the right side's start", -5.0f, 9.0f, {LeafL}, 1},
        {"across the band", 10.5f, 30.0f, {LeafR2, LeafR1, LeafL}, 3},
        {"just inside the left reach", 10.9f, 30.0f, {LeafR2, LeafR1, LeafL}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MoveTo(frame, {15, 5, -5});
        FrameSyncDirty();
        SeeEverything(camera);
        camera->frustumBox.min.x = c.minX;
        camera->frustumBox.max.x = c.maxX;
        WorldSetRenderOrder(world, WorldRenderBackToFront);
        CameraCollectVisibleSectors(world, camera);
        std::vector<WorldSector*> visible = Visible(camera);
        EXPECT_EQ(Sorted(visible), Sorted(Named(c.expected)));
        EXPECT_EQ(CameraGetLastSectorTestCount(), c.tests);
    }
}

TEST_F(VisibilityTest, ALeafWhoseNearestCornerLiesOnAPlaneIsKept) {
    WorldAddCamera(world, camera);
    struct Case {
        Vec3 normal;
        float distance;
        std::vector<TwoPlaneLeaf> expected;
    };
    // n . corner - d with the corner least far along n: R1 and R2 start at x 9, L ends
    // at x 11, R1 ends at y 10.
    const Case cases[] = {
        {{1, 0, 0}, 9.0f, {LeafL, LeafR1, LeafR2}},     // R1 and R2 exactly on the plane
        {{1, 0, 0}, 8.5f, {LeafL}},                     // strictly outside
        {{-1, 0, 0}, -11.0f, {LeafL, LeafR1, LeafR2}},  // L's far side on the plane
        {{-1, 0, 0}, -11.5f, {LeafR1, LeafR2}},
        {{0, 1, 0}, 10.0f, {LeafL, LeafR1, LeafR2}},
        {{0, 1, 0}, 9.5f, {LeafL, LeafR1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.normal.x << " " << c.normal.y << " " << c.distance);
        MoveTo(frame, {5, 5, -5});
        FrameSyncDirty();
        SeeEverything(camera);
        camera->frustumPlanes[3] = Plane(c.normal, c.distance);
        WorldSetRenderOrder(world, WorldRenderFrontToBack);
        CameraCollectVisibleSectors(world, camera);
        EXPECT_EQ(Visible(camera), Named(c.expected));
    }
}

TEST_F(VisibilityTest, TheSyncCollectsAndTellsTheDeviceTheRenderOrder) {
    for (int32_t order : {WorldRenderFrontToBack, WorldRenderBackToFront}) {
        SCOPED_TRACE(order);
        WorldSetRenderOrder(world, order);
        MoveTo(frame, {10, 10, -5});
        const Vec2 window{4.0f, 4.0f};
        CameraSetViewWindow(camera, &window);
        CameraSetFarClip(camera, 100.0f);
        WorldAddCamera(world, camera);
        EXPECT_EQ(CameraGetWorld(camera), world);
        EXPECT_TRUE(Visible(camera).empty());  // collected at the sync
        RecordingDeviceGet()->calls.clear();
        const uint8_t counter = CameraGetUpdateCounter(camera);
        FrameSyncDirty();
        EXPECT_EQ(Visible(camera).size(), 3u);
        // The camera's own sync counts once, the world link's once more.
        EXPECT_EQ(CameraGetUpdateCounter(camera), static_cast<uint8_t>(counter + 2));
        int32_t told = 0;
        for (const RecordedCall& call : RecordingDeviceGet()->calls) {
            if (call.kind == RecordedCallKind::StandardFunction &&
                call.id == StandardFunctionSetRenderOrder) {
                ++told;
                EXPECT_EQ(call.in, order == WorldRenderFrontToBack ? 1 : 0);
                EXPECT_EQ(call.out, nullptr);
                EXPECT_EQ(call.inOut, nullptr);
            }
        }
        EXPECT_EQ(told, 1);
        EXPECT_EQ(WorldRemoveCamera(world, camera), world);
        EXPECT_TRUE(Visible(camera).empty());
        EXPECT_EQ(CameraGetWorld(camera), nullptr);
        // A camera in no world: refused, nothing recorded.
        TakeError();
        EXPECT_EQ(WorldRemoveCamera(world, camera), nullptr);
        EXPECT_EQ(TakeError().code, ErrorNone);
    }
}

// The walks over a leaf's instances and lights, with callbacks that remove ties.
TEST_F(PlacementTest, SectorWalksSurviveTheRemovalOfTheCurrentTieAndOthers) {
    std::vector<ModelInstance*> instances;
    for (int i = 0; i < 4; ++i) {
        instances.push_back(Instance({15, 5, 5}, 1));
        if (i % 2 == 1)
            instances.back()->object.header.flags = ModelInstanceRender;
        WorldAddModelInstance(world, instances.back());
        FrameSyncDirty();  // one at a time: the ties' order is the order made
    }
    WorldSector* leaf = leaves[LeafR1];
    struct Walk {
        std::vector<ModelInstance*> visited;
        World* world;
        ModelInstance* alsoRemove;
    };
    // Collision instances (2, 0) first, then the others (3, 1), newest first each.
    Walk walk{{}, world, nullptr};
    const auto removeCurrent = [](ModelInstance* instance, void* data) {
        auto* w = static_cast<Walk*>(data);
        w->visited.push_back(instance);
        WorldRemoveModelInstance(w->world, instance);
        if (w->alsoRemove != nullptr && w->alsoRemove != instance)
            WorldRemoveModelInstance(w->world, w->alsoRemove);
        return instance;
    };
    WorldSectorForAllModelInstances(leaf, removeCurrent, &walk);
    EXPECT_EQ(walk.visited, (std::vector<ModelInstance*>{instances[2], instances[0], instances[3],
                                                         instances[1]}));
    ExpectTiesConsistent(world, instances, {});

    // Removing another instance as well: the removed one is not visited.
    for (ModelInstance* instance : instances) {
        WorldAddModelInstance(world, instance);
        FrameSyncDirty();
    }
    walk = Walk{{}, world, instances[0]};
    WorldSectorForAllModelInstances(leaf, removeCurrent, &walk);
    EXPECT_EQ(walk.visited,
              (std::vector<ModelInstance*>{instances[2], instances[3], instances[1]}));
    ExpectTiesConsistent(world, instances, {});

    // Lights: tied ones, then the world's global ones; removing the current one.
    Light* first = PlacedLight(LightTypePoint, {15, 5, 5}, 1);
    Light* second = PlacedLight(LightTypeSpot, {15, 5, 5}, 1);
    Light* ambient = LightCreate(LightTypeAmbient);
    for (Light* light : {first, second, ambient})
        WorldAddLight(world, light);
    FrameSyncDirty();
    LightPlaceInSectors(first);
    LightPlaceInSectors(second);
    std::vector<Light*> lights;
    WorldSectorForAllLights(
        leaf,
        [](Light* light, void* data) {
            static_cast<std::vector<Light*>*>(data)->push_back(light);
            WorldRemoveLight(LightGetWorld(light), light);
            return light;
        },
        &lights);
    EXPECT_EQ(lights, (std::vector<Light*>{second, first, ambient}));
    ExpectTiesConsistent(world, instances, {first, second, ambient});
    // A walk that stops at once.
    for (ModelInstance* instance : instances)
        WorldAddModelInstance(world, instance);
    FrameSyncDirty();
    int calls = 0;
    WorldSectorForAllModelInstances(
        leaf,
        [](ModelInstance*, void* data) -> ModelInstance* {
            ++*static_cast<int*>(data);
            return nullptr;
        },
        &calls);
    EXPECT_EQ(calls, 1);
}

// The global half of a leaf's light walk, with callbacks that destroy lights. Plain
// allocation gives each light its own block, so AddressSanitizer sees a walk that reads
// a destroyed light.
TEST_F(PlacementTest, TheGlobalLightWalkSurvivesDestroyingTheCurrentAndTheNextLight) {
    Start(WorldTestStart{.plainAllocation = true});
    world = ReadWorld(TwoPlaneWorld());
    ASSERT_NE(world, nullptr);
    leaves = Leaves(world);
    WorldSector* leaf = leaves[LeafR1];
    struct Walk {
        World* world;
        std::vector<Light*> doomed;  // destroyed at the first global light's visit
        std::vector<Light*> visited;
        int seenInside = -1;  // lights a whole-world walk nested in that visit finds
    };
    const auto destroying = [](Light* light, void* data) -> Light* {
        auto* walk = static_cast<Walk*>(data);
        walk->visited.push_back(light);
        if (LightGetType(light) < LightTypeFirstPositional && !walk->doomed.empty()) {
            for (Light* doomed : walk->doomed)
                LightDestroy(doomed);
            walk->doomed.clear();
            walk->seenInside = 0;
            WorldForAllLights(
                walk->world,
                [](Light* seen, void* count) -> Light* {
                    EXPECT_NE(seen, nullptr);
                    ++*static_cast<int*>(count);
                    return seen;
                },
                &walk->seenInside);
        }
        // A walk gone wrong could cycle on a destroyed light: end it.
        return walk->visited.size() < 10 ? light : nullptr;
    };
    struct Case {
        const char* name;
        bool destroyCurrent, destroyNext;
        size_t visitedGlobals;  // c, b, a less what was destroyed before its visit
    };
    for (const Case& test : {Case{"current", true, false, 3}, Case{"next", false, true, 2},
                             Case{"current and next", true, true, 2}}) {
        SCOPED_TRACE(test.name);
        Light* point = PlacedLight(LightTypePoint, {15, 5, 5}, 1);
        WorldAddLight(world, point);
        FrameSyncDirty();
        // Each global light goes to the head of the list: walked as c, b, a.
        Light* a = LightCreate(LightTypeAmbient);
        Light* b = LightCreate(LightTypeDirectional);
        Light* c = LightCreate(LightTypeAmbient);
        for (Light* light : {a, b, c})
            WorldAddLight(world, light);
        Walk walk{world, {}, {}, -1};
        std::vector<Light*> expected{point, c};
        std::vector<Light*> alive{point, a};
        if (test.destroyCurrent)
            walk.doomed.push_back(c);
        else
            alive.push_back(c);
        if (test.destroyNext) {
            walk.doomed.push_back(b);
        } else {
            expected.push_back(b);
            alive.push_back(b);
        }
        expected.push_back(a);
        ASSERT_EQ(expected.size(), 1 + test.visitedGlobals);
        EXPECT_EQ(WorldSectorForAllLights(leaf, destroying, &walk), leaf);
        EXPECT_EQ(walk.visited, expected);
        EXPECT_EQ(walk.seenInside, static_cast<int>(alive.size()));
        ExpectTiesConsistent(world, {}, alive);
        Frame* frame = LightGetFrame(point);
        for (Light* light : alive)
            LightDestroy(light);
        FrameDestroy(frame);
    }
}

void DestroyObject(ModelSet* set) {
    ModelSetDestroy(set);
}
void DestroyObject(Light* light) {
    LightDestroy(light);
}

// A walk whose callback destroys the doomed objects when it visits the trigger.
struct DestroyingWalk {
    void* trigger;
    std::vector<void*> doomed;
    std::vector<void*> visited;
};

template <typename Object>
Object* VisitDestroying(Object* object, void* data) {
    auto* walk = static_cast<DestroyingWalk*>(data);
    walk->visited.push_back(object);
    if (object == walk->trigger) {
        for (void* doomed : walk->doomed)
            DestroyObject(static_cast<Object*>(doomed));
        walk->doomed.clear();
    }
    // A walk gone wrong could cycle on a destroyed object: end it.
    return walk->visited.size() < 20 ? object : nullptr;
}

// The whole-world walks and a leaf's tied-light walk, with callbacks that destroy the
// entry they are given, the next one or both. Plain allocation gives each object its own
// block, so AddressSanitizer sees a walk that reads a destroyed one.
TEST_F(PlacementTest, TheWorldWalksSurviveDestroyingTheCurrentAndTheNextEntry) {
    Start(WorldTestStart{.plainAllocation = true});
    world = ReadWorld(TwoPlaneWorld());
    ASSERT_NE(world, nullptr);
    leaves = Leaves(world);
    struct Case {
        const char* name;
        bool destroyCurrent, destroyNext;
    };
    // order: the objects as an undisturbed walk visits them; the case dooms order[first]
    // and/or order[first + 1] at the visit of order[first]. Returns the survivors.
    const auto run = [](const Case& test, const std::vector<void*>& order, size_t first,
                        const std::function<void(DestroyingWalk*)>& walkWith) {
        DestroyingWalk walk{order[first], {}, {}};
        std::vector<void*> expected, alive;
        for (size_t i = 0; i < order.size(); ++i) {
            const bool doomed =
                (i == first && test.destroyCurrent) || (i == first + 1 && test.destroyNext);
            if (doomed)
                walk.doomed.push_back(order[i]);
            else
                alive.push_back(order[i]);
            if (!doomed || i == first)
                expected.push_back(order[i]);
        }
        walkWith(&walk);
        EXPECT_EQ(walk.visited, expected);
        return alive;
    };
    for (const Case& test : {Case{"current", true, false}, Case{"next", false, true},
                             Case{"current and next", true, true}}) {
        SCOPED_TRACE(test.name);
        // Model sets, walked newest first, with the round-robin cursor on the first: it
        // moves on with its set and never rests on the walk's own link.
        std::vector<void*> sets;
        for (int i = 0; i < 3; ++i) {
            ModelSet* set = ModelSetCreate();
            WorldAddModelSet(world, set);
            sets.insert(sets.begin(), set);
        }
        world->modelSetCursor = &static_cast<ModelSet*>(sets[0])->worldLink.node;
        const std::vector<void*> setsLeft = run(test, sets, 0, [&](DestroyingWalk* walk) {
            EXPECT_EQ(WorldForAllModelSets(world, VisitDestroying<ModelSet>, walk), world);
        });
        EXPECT_EQ(world->modelSetCursor, &static_cast<ModelSet*>(setsLeft[0])->worldLink.node);
        EXPECT_EQ(world->modelSetCount, static_cast<int32_t>(setsLeft.size()));
        for (void* set : setsLeft)
            ModelSetDestroy(static_cast<ModelSet*>(set));

        // Lights: the global ones newest first, then the positional ones; the doomed pair
        // in either list. Then the positional ones through their leaf's tie list.
        for (size_t first : {size_t{0}, size_t{3}}) {
            SCOPED_TRACE(first == 0 ? "global lights" : "positional lights");
            std::vector<void*> globals, positionals;
            for (int i = 0; i < 3; ++i) {
                Light* global = LightCreate(i == 1 ? LightTypeDirectional : LightTypeAmbient);
                WorldAddLight(world, global);
                globals.insert(globals.begin(), global);
                Light* positional = PlacedLight(LightTypePoint, {15, 5, 5}, 1);
                WorldAddLight(world, positional);
                positionals.insert(positionals.begin(), positional);
            }
            FrameSyncDirty();
            std::vector<void*> order = globals;
            order.insert(order.end(), positionals.begin(), positionals.end());
            std::vector<Frame*> frames;
            for (void* light : positionals)
                frames.push_back(LightGetFrame(static_cast<Light*>(light)));
            std::vector<void*> left = run(test, order, first, [&](DestroyingWalk* walk) {
                EXPECT_EQ(WorldForAllLights(world, VisitDestroying<Light>, walk), world);
            });
            if (first == 0) {
                std::vector<void*> tied;
                WorldSectorForAllTiedLights(
                    leaves[LeafR1],
                    [](Light* light, void* data) {
                        static_cast<std::vector<void*>*>(data)->push_back(light);
                        return light;
                    },
                    &tied);
                ASSERT_EQ(tied.size(), 3u);
                const std::vector<void*> tiedLeft = run(test, tied, 0, [&](DestroyingWalk* walk) {
                    EXPECT_EQ(
                        WorldSectorForAllTiedLights(leaves[LeafR1], VisitDestroying<Light>, walk),
                        leaves[LeafR1]);
                });
                left.erase(std::remove_if(left.begin(), left.end(),
                                          [&](void* light) {
                                              return std::find(tied.begin(), tied.end(), light) !=
                                                         tied.end() &&
                                                     std::find(tiedLeft.begin(), tiedLeft.end(),
                                                               light) == tiedLeft.end();
                                          }),
                           left.end());
            }
            std::vector<Light*> alive;
            for (void* light : left)
                alive.push_back(static_cast<Light*>(light));
            ExpectTiesConsistent(world, {}, alive);
            for (Light* light : alive)
                LightDestroy(light);
            for (Frame* frame : frames)
                FrameDestroy(frame);
        }
    }
}

class SetWalkTest : public VisibilityTest {
  protected:
    // Sets that record the order their callback is called in.
    static ModelSet* Record(ModelSet* set, void* data) {
        static_cast<std::vector<ModelSet*>*>(data)->push_back(set);
        return set;
    }
    ModelSet* SetWith(std::vector<Vec3> centres) {
        ModelSet* set = ModelSetCreate();
        for (const Vec3& centre : centres)
            ModelSetAddModelInstance(set, Instance(centre, 1));
        ModelSetSetCallback(set, Record);
        return set;
    }
    std::vector<ModelSet*> RoundRobin(int32_t n) {
        std::vector<ModelSet*> called;
        CameraForAllWorldModelSets(camera, n, &called);
        return called;
    }
};

TEST_F(SetWalkTest, VisibleSetsAreCalledOnceEachAndSurviveRemoval) {
    ModelSet* spanning = SetWith({{15, 5, 5}, {15, 15, 5}});  // R1 and R2
    ModelSet* left = SetWith({{5, 5, 5}});                    // L only
    ModelSet* removed = SetWith({{15, 5, 5}});                // R1, taken out by its callback
    ModelSetSetCallback(removed, [](ModelSet* set, void* data) {
        Record(set, data);
        WorldRemoveModelSet(ModelSetGetWorld(set), set);
        return set;
    });
    for (ModelSet* set : {spanning, left, removed})
        ASSERT_EQ(WorldAddModelSet(world, set), world);
    EXPECT_EQ(WorldGetModelSetCount(world), 3);
    ModelInstance* loose = Instance({15, 5, 5}, 1);  // in no set: skipped
    WorldAddModelInstance(world, loose);
    WorldAddCamera(world, camera);
    FrameSyncDirty();
    // Only the right side is seen.
    SeeEverything(camera);
    camera->frustumBox.min.x = 12.0f;
    CameraCollectVisibleSectors(world, camera);
    ASSERT_EQ(Visible(camera).size(), 2u);

    const uint64_t counter = EngineGetInstance()->renderFrameCounter;
    std::vector<ModelSet*> called;
    CameraForAllVisibleModelSets(camera, &called);
    EXPECT_EQ(EngineGetInstance()->renderFrameCounter, counter + 1);
    EXPECT_EQ(camera->modelSetStamp, counter + 1);
    std::sort(called.begin(), called.end());
    std::vector<ModelSet*> expected{spanning, removed};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(called, expected);
    EXPECT_EQ(ModelSetGetWorld(removed), nullptr);
    EXPECT_EQ(WorldGetModelSetCount(world), 2);
    // The round-robin walk of the same frame skips the sets already met.
    EXPECT_EQ(RoundRobin(10), std::vector<ModelSet*>{left});
    ModelSetDestroy(removed);
}

TEST_F(SetWalkTest, RoundRobinWalksResumeAndStepOffARemovedSet) {
    std::vector<ModelSet*> sets;
    for (int i = 0; i < 4; ++i) {
        sets.push_back(SetWith({}));
        WorldAddModelSet(world, sets.back());
    }
    // Adding a set twice is refused and changes nothing.
    EXPECT_EQ(WorldAddModelSet(world, sets[0]), nullptr);
    EXPECT_EQ(TakeError().code, WorldErrorModelSetInWorld);
    EXPECT_EQ(WorldGetModelSetCount(world), 4);
    WorldAddCamera(world, camera);
    // The list reads 3, 2, 1, 0 from the head, where the cursor starts: the head counts
    // as a step without a call.
    EXPECT_EQ(RoundRobin(2), std::vector<ModelSet*>{sets[3]});
    EXPECT_EQ(RoundRobin(2), (std::vector<ModelSet*>{sets[2], sets[1]}));
    EXPECT_EQ(RoundRobin(2), std::vector<ModelSet*>{sets[0]});
    EXPECT_EQ(RoundRobin(10), (std::vector<ModelSet*>{sets[3], sets[2], sets[1], sets[0]}));
    // The cursor is on the head again; one step: no call, then set 3 stands next.
    EXPECT_EQ(RoundRobin(1), std::vector<ModelSet*>{});
    // A callback returning null ends the walk on its set.
    ModelSetSetCallback(sets[2], [](ModelSet* set, void* data) -> ModelSet* {
        Record(set, data);
        return nullptr;
    });
    EXPECT_EQ(RoundRobin(4), (std::vector<ModelSet*>{sets[3], sets[2]}));
    EXPECT_EQ(world->modelSetCursor, &sets[2]->worldLink.node);
    // Removing the set the cursor stands on moves the cursor to the one after it.
    EXPECT_EQ(WorldRemoveModelSet(world, sets[2]), world);
    EXPECT_EQ(world->modelSetCursor, &sets[1]->worldLink.node);
    EXPECT_EQ(RoundRobin(2), (std::vector<ModelSet*>{sets[1], sets[0]}));
    EXPECT_EQ(WorldRemoveModelSet(world, sets[2]), nullptr);
    EXPECT_EQ(TakeError().code, WorldErrorModelSetNotInWorld);
    ModelSetDestroy(sets[2]);
    // A set destroyed while in the world leaves it.
    ModelSetDestroy(sets[1]);
    EXPECT_EQ(WorldGetModelSetCount(world), 2);
    // Two steps at most now, the first on the head where the cursor stands.
    EXPECT_EQ(RoundRobin(10), std::vector<ModelSet*>{sets[3]});
    EXPECT_EQ(RoundRobin(10), std::vector<ModelSet*>{sets[0]});
}

// A set's stamp says only whether this frame's walk met it already: a set last met exactly
// 65,536 walks earlier, a 16-bit stamp's whole range, is called again, by the round-robin
// walk of a frame that does not see it and by the walk of the visible sets that does.
TEST_F(SetWalkTest, ASetLastMet65536WalksEarlierIsCalledAgain) {
    ModelSet* right = SetWith({{15, 5, 5}});
    ModelSet* left = SetWith({{5, 5, 5}});
    for (ModelSet* set : {left, right})  // the round-robin walk meets right first
        ASSERT_EQ(WorldAddModelSet(world, set), world);
    WorldAddCamera(world, camera);
    FrameSyncDirty();
    const auto walk = [&](bool bothSides) {
        SeeEverything(camera);
        if (!bothSides)
            camera->frustumBox.max.x = 9.0f;  // the left leaf alone
        CameraCollectVisibleSectors(world, camera);
        std::vector<ModelSet*> called;
        CameraForAllVisibleModelSets(camera, &called);
        std::sort(called.begin(), called.end());
        return called;
    };
    std::vector<ModelSet*> both{right, left};
    std::sort(both.begin(), both.end());
    const std::vector<ModelSet*> leftOnly{left};

    ASSERT_EQ(walk(true), both);
    for (int32_t n = 1; n < 65536; ++n)
        ASSERT_EQ(walk(false), leftOnly) << n;
    EXPECT_EQ(walk(false), leftOnly);
    EXPECT_EQ(RoundRobin(10), std::vector<ModelSet*>{right});
    // The right set was last met 131,072 walks before the next.
    for (int32_t n = 1; n < 65536; ++n)
        ASSERT_EQ(walk(false), leftOnly) << n;
    EXPECT_EQ(walk(true), both);
}

// Camera hooks on a started engine whose cameras carry an observer registered before
// the world link, so that its destructor runs after the world link's.
struct HookObservation {
    CameraRenderCallback begin;
    CameraRenderCallback end;
    FramedObjectSyncCallback sync;
};
HookObservation observedAtDestroy;

bool StartWithObserver() {
    RecordingDeviceInstall();
    RecordingPipelinesInstall();
    return EngineInit(nullptr, 0) == 1 &&
           CameraRegisterPlugin(
               8, 0x7F21, [](void* object, int32_t, int32_t) { return object; },
               [](void* object, int32_t, int32_t) {
                   auto* camera = static_cast<Camera*>(object);
                   observedAtDestroy = {camera->beginRender, camera->endRender,
                                        camera->object.sync};
                   return object;
               },
               [](void* destination, const void*, int32_t, int32_t) { return destination; }) >= 0 &&
           WorldLibraryAttach() == 1 && EngineOpen(RecordingDeviceOpenParameter()) == 1 &&
           EngineStart() == 1;
}

int32_t VisibleCount(Camera* camera) {
    int32_t count = 0;
    CameraForAllVisibleSectors(
        camera,
        [](WorldSector* sector, void* data) {
            ++*static_cast<int32_t*>(data);
            return sector;
        },
        &count);
    return count;
}

class CameraHookTest : public ::testing::Test {
  protected:
    void TearDown() override { EngineShutDown(); }
};

TEST_F(CameraHookTest, RenderingSetsTheCurrentWorldAndDestroyRestoresTheCallbacks) {
    ASSERT_TRUE(StartWithObserver());
    // One leaf from (30, 30, 30) to (50, 50, 40) once shifted.
    const BBox box{{20, 20, 10}, {0, 0, 0}};
    World* world = WorldCreate(&box);
    ASSERT_NE(world, nullptr);
    Camera* camera = CameraCreate();
    EXPECT_EQ(camera->beginRender, WorldLinkCameraBeginRender);
    EXPECT_EQ(camera->endRender, WorldLinkCameraEndRender);
    EXPECT_EQ(camera->object.sync, WorldLinkCameraSync);
    Raster* image = RasterCreate(32, 32, 0, RasterTypeCamera);
    CameraSetFrameBuffer(camera, image);
    CameraSetFarClip(camera, 100.0f);
    Frame* frame = FrameCreate();
    const Vec3 eye{40.0f, 40.0f, 25.0f};
    FrameTranslate(frame, &eye, CombineReplace);
    CameraSetFrame(camera, frame);
    WorldAddCamera(world, camera);

    EngineInstance* engine = EngineGetInstance();
    const uint64_t counter = engine->renderFrameCounter;
    EXPECT_EQ(engine->currentWorld, nullptr);
    ASSERT_EQ(CameraBeginRender(camera), camera);
    EXPECT_EQ(engine->currentWorld, world);
    EXPECT_EQ(CameraGetCurrent(), camera);
    EXPECT_EQ(engine->renderFrameCounter, counter + 1);
    EXPECT_EQ(VisibleCount(camera), 1);  // collected at the begin's sync
    ASSERT_EQ(CameraEndRender(camera), camera);
    EXPECT_EQ(engine->currentWorld, nullptr);
    EXPECT_EQ(CameraGetCurrent(), nullptr);

    // A clone joins its source's world.
    Camera* clone = CameraClone(camera);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(CameraGetWorld(clone), world);
    FrameSyncDirty();
    EXPECT_EQ(VisibleCount(clone), 1);
    EXPECT_EQ(CameraDestroy(clone), 1);

    // A camera outside any world renders with no current world.
    WorldRemoveCamera(world, camera);
    ASSERT_EQ(CameraBeginRender(camera), camera);
    EXPECT_EQ(engine->currentWorld, nullptr);
    CameraEndRender(camera);

    observedAtDestroy = {};
    EXPECT_EQ(CameraDestroy(camera), 1);
    EXPECT_EQ(observedAtDestroy.begin, CameraDefaultBeginRender);
    EXPECT_EQ(observedAtDestroy.end, CameraDefaultEndRender);
    EXPECT_EQ(observedAtDestroy.sync, CameraSync);
    RasterDestroy(image);
    WorldDestroy(world);
}

}  // namespace
