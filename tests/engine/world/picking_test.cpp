// Picking: the line through a pixel for both projections, the pick on a line and through
// a camera; and the triangle queries over one model instance's geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "engine/core/cameras.h"
#include "engine/core/rasters.h"
#include "engine/world/collision.h"
#include "engine/world/picking.h"
#include "tests/engine/world/world_link_fixture.h"

namespace {

class PickingTest : public WorldLinkTest {};

void ExpectNear(const Vec3& a, const Vec3& b, float tolerance = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST_F(PickingTest, ThePixelRayRunsBetweenTheFrustumCorners) {
    for (CameraProjection projection : {CameraProjectionPerspective, CameraProjectionParallel}) {
        SCOPED_TRACE(projection);
        Camera* camera = RenderingCamera({10, 10, 1});
        CameraSetProjection(camera, projection);
        FrameSyncDirty();  // the frustum corners come with the frame's sync
        const Vec3* c = camera->frustumCorners;
        Line ray;
        const Vec2 topLeft{0, 0};
        ASSERT_EQ(CameraComputePixelRay(camera, &ray, &topLeft), camera);
        ExpectNear(ray.start, c[0]);
        ExpectNear(ray.end, c[4]);
        const Vec2 bottomRight{64, 48};
        CameraComputePixelRay(camera, &ray, &bottomRight);
        ExpectNear(ray.start, c[2]);
        ExpectNear(ray.end, c[6]);
        // The middle of the picture lies on the view axis: the camera looks along +z
        // from (10, 10, 1), from the near plane to the far plane.
        const Vec2 middle{32, 24};
        CameraComputePixelRay(camera, &ray, &middle);
        ExpectNear(ray.start, {10, 10, 1 + CameraGetNearClip(camera)});
        ExpectNear(ray.end, {10, 10, 1 + CameraGetFarClip(camera)}, 1e-3f);
        // A quarter across: a quarter of the way from c0 to c1 on the top edge.
        const Vec2 quarter{16, 0};
        CameraComputePixelRay(camera, &ray, &quarter);
        ExpectNear(ray.start, Vec3Add(c[0], Vec3Scale(Vec3Sub(c[1], c[0]), 0.25f)));
        CameraDestroy(camera);
    }
}

TEST_F(PickingTest, AComputedRayNeedsAFrameBuffer) {
    Camera* camera = CameraCreate();
    Line ray{{1, 2, 3}, {4, 5, 6}};
    const Vec2 pixel{1, 1};
    TakeError();
    EXPECT_EQ(CameraComputePixelRay(camera, &ray, &pixel), nullptr);
    const ErrorRecord error = TakeError();
    EXPECT_EQ(error.pluginId, ErrorPluginCore);
    EXPECT_EQ(error.code, CoreErrorNoFrameBuffer);
    EXPECT_EQ(ray.start.x, 1.0f);  // untouched
    // A frame buffer without pixels (0 wide, 0 high) is no frame buffer to cast through.
    for (const auto& [width, height] : {std::pair{0, 48}, std::pair{64, 0}}) {
        SCOPED_TRACE(width);
        Raster* empty = RasterCreate(width, height, 0, RasterTypeCamera);
        ASSERT_NE(empty, nullptr);
        CameraSetFrameBuffer(camera, empty);
        TakeError();
        EXPECT_EQ(CameraComputePixelRay(camera, &ray, &pixel), nullptr);
        EXPECT_EQ(TakeError().code, CoreErrorNoFrameBuffer);
        EXPECT_EQ(ray.start.x, 1.0f);
        CameraSetFrameBuffer(camera, nullptr);
        RasterDestroy(empty);
    }
    CameraDestroy(camera);
}

class PickOnWorldTest : public PickingTest {
  protected:
    void SetUp() override {
        PickingTest::SetUp();
        world = ReadWorld(TwoPlaneWorld());
        ASSERT_NE(world, nullptr);
        leaves = Leaves(world);
    }
    void TearDown() override {
        for (ModelInstance* instance : instances)
            ModelInstanceDestroy(instance);
        WorldDestroy(world);
        PickingTest::TearDown();
    }
    ModelInstance* Add(const Vec3& centre, float radius) {
        ModelInstance* instance = Instance(centre, radius);
        WorldAddModelInstance(world, instance);
        instances.push_back(instance);
        return instance;
    }
    World* world = nullptr;
    std::vector<WorldSector*> leaves;
    std::vector<ModelInstance*> instances;
};

TEST_F(PickOnWorldTest, TheNearestCentreInTheFirstLeafWithAHit) {
    // In R1, both on the line along y; the second projects nearer the start.
    ModelInstance* far = Add({15, 8, 5}, 1);
    ModelInstance* near = Add({15, 4, 5}, 1);
    // Without collision flag, nearest of all on the line.
    ModelInstance* ghost = Add({15, 2.5f, 5}, 0.5f);
    ghost->object.header.flags = ModelInstanceRender;  // never picked
    FrameSyncDirty();
    const Line line{{15, 1, 5}, {15, 19, 5}};
    EXPECT_EQ(WorldPickModelInstanceOnLine(world, &line), near);
    const Line reversed{{15, 19, 5}, {15, 1, 5}};
    EXPECT_EQ(WorldPickModelInstanceOnLine(world, &reversed), far);
    // A line that misses every sphere, and a world without instances on it.
    const Line beside{{5, 1, 5}, {5, 19, 5}};
    EXPECT_EQ(WorldPickModelInstanceOnLine(world, &beside), nullptr);
    // The instance without collision flag is never picked, even alone on the line.
    const Line throughGhost{{15, 2.5f, 2}, {15, 2.5f, 8}};
    EXPECT_EQ(WorldPickModelInstanceOnLine(world, &throughGhost), nullptr);
}

TEST_F(PickOnWorldTest, TheFirstLeafWinsOverANearerCentreInALaterOne) {
    // A: tied to R1 and R2, its centre far along the line (parameter 0.75).
    ModelInstance* a = Add({18, 14, 5}, 5);
    // B: in R2 alone, its centre at parameter 0.59, before A's.
    ModelInstance* b = Add({18, 11.5f, 5}, 1);
    FrameSyncDirty();
    ASSERT_EQ(TiedLeaves(b), (std::vector<WorldSector*>{leaves[LeafR2]}));
    const Line line{{18, 2, 5}, {18, 18, 5}};
    EXPECT_EQ(WorldPickModelInstanceOnLine(world, &line), a);
    // The callback itself: once an instance is kept, a hit in another leaf ends the query.
    PickResult result{nullptr, 0, nullptr};
    Intersection query{};
    EXPECT_EQ(PickKeepClosest(&query, leaves[LeafR1], a, 0.75f, &result), a);
    EXPECT_EQ(PickKeepClosest(&query, leaves[LeafR2], b, 0.59f, &result), nullptr);
    EXPECT_EQ(result.instance, a);
    EXPECT_EQ(result.parameter, 0.75f);
    EXPECT_EQ(result.sector, leaves[LeafR1]);
}

TEST_F(PickOnWorldTest, TiesKeepTheInstanceMetFirst) {
    ModelInstance* one = Add({15, 5, 5}, 1);
    ModelInstance* two = Add({15, 5, 5}, 1);
    FrameSyncDirty();
    const Line line{{15, 1, 5}, {15, 9, 5}};
    Intersection query{};
    query.type = IntersectionTypeLine;
    query.line = line;
    ModelInstance* first = nullptr;
    WorldForAllModelInstanceIntersections(
        world, &query,
        [](Intersection*, WorldSector*, ModelInstance* instance, float, void* data) {
            auto** met = static_cast<ModelInstance**>(data);
            if (*met == nullptr)
                *met = instance;
            return instance;
        },
        &first);
    ASSERT_TRUE(first == one || first == two);
    EXPECT_EQ(WorldPickModelInstanceOnLine(world, &line), first);
}

TEST_F(PickOnWorldTest, ThroughACamera) {
    ModelInstance* target = Add({15, 5, 12}, 1);
    Camera* camera = RenderingCamera({15, 5, 1});
    const Vec2 middle{32, 24};
    // In no world: null, nothing recorded.
    TakeError();
    EXPECT_EQ(CameraPickModelInstance(camera, &middle), nullptr);
    EXPECT_EQ(TakeError().code, ErrorNone);
    WorldAddCamera(world, camera);
    FrameSyncDirty();
    EXPECT_EQ(CameraPickModelInstance(camera, &middle), target);
    const Vec2 corner{0, 0};
    EXPECT_EQ(CameraPickModelInstance(camera, &corner), nullptr);
    WorldRemoveCamera(world, camera);
    CameraDestroy(camera);
}

// --- Triangles of one instance -------------------------------------------------------

class InstanceTrianglesTest : public PickingTest {
  protected:
    void TearDown() override {
        for (ModelInstance* instance : instances)
            ModelInstanceDestroy(instance);
        PickingTest::TearDown();
    }
    // A geometry of the triangles (three vertices each, in order) with a second morph
    // target shifted by targetShift when it is given.
    ModelInstance* Model(const std::vector<Vec3>& corners, const Vec3* targetShift = nullptr) {
        const auto count = static_cast<int32_t>(corners.size());
        Geometry* geometry = GeometryCreate(count, count / 3, 0);
        EXPECT_NE(geometry, nullptr);
        GeometryLock(geometry, GeometryLockAll);
        for (int32_t t = 0; t < count / 3; ++t) {
            GeometrySetTriangleVertices(
                geometry, &GeometryGetTriangles(geometry)[t], static_cast<uint16_t>(3 * t),
                static_cast<uint16_t>(3 * t + 1), static_cast<uint16_t>(3 * t + 2));
        }
        Vec3* vertices = MorphTargetGetVertices(GeometryGetMorphTarget(geometry, 0));
        std::copy(corners.begin(), corners.end(), vertices);
        if (targetShift != nullptr) {
            const int32_t index = GeometryAddMorphTarget(geometry);
            Vec3* shifted = MorphTargetGetVertices(GeometryGetMorphTarget(geometry, index));
            for (int32_t i = 0; i < count; ++i)
                shifted[i] = Vec3Add(corners[static_cast<size_t>(i)], *targetShift);
        }
        GeometryUnlock(geometry);
        geometries_.push_back(geometry);
        ModelInstance* instance = ModelInstanceCreate();
        ModelInstanceSetGeometry(instance, geometry, 0);
        Frame* frame = FrameCreate();
        ModelInstanceSetFrame(instance, frame);
        instances.push_back(instance);
        return instance;
    }
    struct Met {
        int32_t index;
        float parameter;
        Vec3 normal;
        Vec3 vertex0;
        const Vec3* vertices[3];
        Vec3 positions[3];
    };
    static std::vector<Met> Query(ModelInstance* instance, Intersection query, int stopAfter = -1) {
        struct Record {
            std::vector<Met> met;
            int stopAfter;
        } record{{}, stopAfter};
        ModelInstance* result = ModelInstanceForAllTriangleIntersections(
            instance, &query,
            [](Intersection*, TriangleHit* hit, float parameter, void* data) -> TriangleHit* {
                auto* r = static_cast<Record*>(data);
                Met met{hit->index,
                        parameter,
                        hit->normal,
                        hit->vertex0,
                        {hit->vertices[0], hit->vertices[1], hit->vertices[2]},
                        {*hit->vertices[0], *hit->vertices[1], *hit->vertices[2]}};
                r->met.push_back(met);
                return static_cast<int>(r->met.size()) == r->stopAfter ? nullptr : hit;
            },
            &record);
        EXPECT_EQ(result, instance);
        return record.met;
    }
    static Intersection LineQuery(const Vec3& s, const Vec3& e) {
        Intersection q{};
        q.type = IntersectionTypeLine;
        q.line = Line{s, e};
        return q;
    }
    static Intersection SphereQuery(const Vec3& c, float r) {
        Intersection q{};
        q.type = IntersectionTypeSphere;
        q.sphere = Sphere{c, r};
        return q;
    }
    std::vector<ModelInstance*> instances;
};

const std::vector<Vec3> kTriangle = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}};

TEST_F(InstanceTrianglesTest, ALineThroughATranslatedFrame) {
    ModelInstance* instance = Model(kTriangle);
    const Vec3 offset{10, 0, 0};
    FrameTranslate(ModelInstanceGetFrame(instance), &offset, CombineReplace);
    std::vector<Met> met = Query(instance, LineQuery({10, 0, 1}, {10, 0, -1}));
    ASSERT_EQ(met.size(), 1u);
    EXPECT_EQ(met[0].index, 0);
    EXPECT_FLOAT_EQ(met[0].parameter, 0.5f);
    ExpectNear(met[0].normal, {0, 0, 1}, 1e-3f);
    ExpectNear(met[0].vertex0, kTriangle[0]);  // model space
    // The vertices point into morph target 0.
    const Vec3* target = MorphTargetGetVertices(GeometryGetMorphTarget(instance->geometry, 0));
    EXPECT_EQ(met[0].vertices[0], &target[0]);
    EXPECT_EQ(met[0].vertices[2], &target[2]);
    // From behind: a back face, no hit.
    EXPECT_TRUE(Query(instance, LineQuery({10, 0, -1}, {10, 0, 1})).empty());
    // Beside the translated triangle (where the untranslated one would be): no hit.
    EXPECT_TRUE(Query(instance, LineQuery({0, 0, 1}, {0, 0, -1})).empty());
}

TEST_F(InstanceTrianglesTest, TwoFrontFacesInTriangleOrderAndAStop) {
    std::vector<Vec3> corners = kTriangle;
    for (const Vec3& v : kTriangle)
        corners.push_back(Vec3{v.x, v.y, -0.5f});
    ModelInstance* instance = Model(corners);
    std::vector<Met> met = Query(instance, LineQuery({0, 0, 1}, {0, 0, -1}));
    ASSERT_EQ(met.size(), 2u);
    EXPECT_EQ(met[0].index, 0);
    EXPECT_FLOAT_EQ(met[0].parameter, 0.5f);
    EXPECT_EQ(met[1].index, 1);
    EXPECT_FLOAT_EQ(met[1].parameter, 0.75f);
    EXPECT_EQ(Query(instance, LineQuery({0, 0, 1}, {0, 0, -1}), 1).size(), 1u);
}

TEST_F(InstanceTrianglesTest, BlendedTargets) {
    const Vec3 up{0, 0, 1};
    ModelInstance* instance = Model(kTriangle, &up);
    MorphInterpolator* blend = ModelInstanceGetInterpolator(instance);
    blend->startTarget = 0;
    blend->endTarget = 1;
    blend->time = 0.5f;
    blend->reciprocalDuration = 1.0f;
    // Halfway between the targets: the triangle at z = 0.5.
    std::vector<Met> met = Query(instance, LineQuery({0, 0, 1}, {0, 0, -1}));
    ASSERT_EQ(met.size(), 1u);
    EXPECT_FLOAT_EQ(met[0].parameter, 0.25f);
    ExpectNear(met[0].positions[0], {-1, -1, 0.5f});
    ExpectNear(met[0].positions[2], {0, 1, 0.5f});
    ExpectNear(met[0].vertex0, {-1, -1, 0.5f});
    // The same target twice: that target alone.
    blend->startTarget = 1;
    met = Query(instance, LineQuery({0, 0, 2}, {0, 0, -2}));
    ASSERT_EQ(met.size(), 1u);
    EXPECT_FLOAT_EQ(met[0].parameter, 0.25f);  // at z = 1
    // An end target at or above the count: target 0.
    blend->startTarget = 0;
    blend->endTarget = 2;
    met = Query(instance, LineQuery({0, 0, 1}, {0, 0, -1}));
    ASSERT_EQ(met.size(), 1u);
    EXPECT_FLOAT_EQ(met[0].parameter, 0.5f);
    blend->endTarget = -1;
    EXPECT_FLOAT_EQ(Query(instance, LineQuery({0, 0, 1}, {0, 0, -1}))[0].parameter, 0.5f);
}

TEST_F(InstanceTrianglesTest, SpheresAndInstances) {
    ModelInstance* instance = Model(kTriangle);
    const Vec3 offset{10, 0, 0};
    FrameTranslate(ModelInstanceGetFrame(instance), &offset, CombineReplace);
    // 0.5 above the triangle with radius 1: parameter 0.5, normal up.
    std::vector<Met> met = Query(instance, SphereQuery({10, 0, 0.5f}, 1));
    ASSERT_EQ(met.size(), 1u);
    EXPECT_NEAR(met[0].parameter, 0.5f, 1e-3f);
    ExpectNear(met[0].normal, {0, 0, 1}, 1e-3f);
    EXPECT_NEAR(Query(instance, SphereQuery({10, 0, -0.5f}, 1))[0].parameter, -0.5f, 1e-3f);
    EXPECT_TRUE(Query(instance, SphereQuery({10, 0, 1.5f}, 1)).empty());
    // A frame scaled by 2: world distances and radii are twice the model's, the
    // parameter stays the ratio.
    const Vec3 twice{2, 2, 2};
    FrameScale(ModelInstanceGetFrame(instance), &twice, CombinePreConcat);
    met = Query(instance, SphereQuery({10, 0, 1}, 2));
    ASSERT_EQ(met.size(), 1u);
    EXPECT_NEAR(met[0].parameter, 0.5f, 2e-3f);
    // A model instance stands for its world sphere; the instance passed in is tested.
    Geometry* ball = GeometryCreateEmpty(2);
    geometries_.push_back(ball);
    ModelInstance* probe = ModelInstanceCreate();
    instances.push_back(probe);
    ModelInstanceSetGeometry(probe, ball, 0);
    Frame* frame = FrameCreate();
    const Vec3 at{10, 0, 1};
    FrameTranslate(frame, &at, CombineReplace);
    ModelInstanceSetFrame(probe, frame);
    Intersection byInstance{};
    byInstance.type = IntersectionTypeModelInstance;
    byInstance.instance = probe;
    met = Query(instance, byInstance);
    ASSERT_EQ(met.size(), 1u);
    EXPECT_NEAR(met[0].parameter, 0.5f, 2e-3f);
    // A sphere of radius 0 in a triangle of the plane x + y + z = 6: distance 0 over
    // radius 0 gives parameter 0, never NaN.
    ModelInstance* tilted = Model({{1, 2.5f, 2.5f}, {2.5f, 1, 2.5f}, {2.5f, 2.5f, 1}});
    met = Query(tilted, SphereQuery({2, 2, 2}, 0));
    ASSERT_EQ(met.size(), 1u);
    EXPECT_EQ(met[0].parameter, 0.0f);
}

TEST_F(InstanceTrianglesTest, RefusedQueries) {
    ModelInstance* instance = Model(kTriangle);
    struct Case {
        const char* what;
        Intersection query;
        int32_t pluginId;
        uint32_t code;
    };
    Intersection point{};
    point.type = IntersectionTypePoint;
    Intersection box{};
    box.type = IntersectionTypeBox;
    box.box = BBox{{1, 1, 1}, {-1, -1, -1}};
    for (const Intersection& query : {point, box}) {
        Intersection q = query;
        TakeError();
        EXPECT_EQ(ModelInstanceForAllTriangleIntersections(
                      instance, &q, [](Intersection*, TriangleHit* h, float, void*) { return h; },
                      nullptr),
                  nullptr);
        const ErrorRecord error = TakeError();
        EXPECT_EQ(error.pluginId, ErrorPluginWorld);
        EXPECT_EQ(error.code, WorldErrorIntersectionType);
    }
    // A line of length 0: the vector module's error, no hit, no NaN.
    TakeError();
    EXPECT_TRUE(Query(instance, LineQuery({0, 0, 0}, {0, 0, 0})).empty());
    EXPECT_EQ(TakeError().code, CoreErrorZeroLengthVector);
    // Without a frame, or without a geometry: refused.
    Intersection line = LineQuery({0, 0, 1}, {0, 0, -1});
    ModelInstance* frameless = ModelInstanceCreate();
    instances.push_back(frameless);
    ModelInstanceSetGeometry(frameless, instance->geometry, 0);
    ModelInstance* empty = ModelInstanceCreate();
    instances.push_back(empty);
    ModelInstanceSetFrame(empty, FrameCreate());
    for (ModelInstance* refused : {frameless, empty}) {
        TakeError();
        EXPECT_EQ(ModelInstanceForAllTriangleIntersections(
                      refused, &line, [](Intersection*, TriangleHit* h, float, void*) { return h; },
                      nullptr),
                  nullptr);
        const ErrorRecord error = TakeError();
        EXPECT_EQ(error.pluginId, ErrorPluginCommon);
        EXPECT_EQ(error.code, ErrorInvalidArgument);
    }
}

}  // namespace
