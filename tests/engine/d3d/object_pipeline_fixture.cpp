/*
 * Builds and tears down the scene that the pipeline tests render. Set-up starts the driver, reads
 * a one-leaf world from chunk bytes and adds a camera to it; the helpers then fill that world with
 * geometries, instances and lights. Whatever they create is recorded in member vectors, which
 * tear-down walks to release it before the world and engine go. Rendering leaves its vertices in
 * the driver's global immediate-3D arrays, and the last methods read or mark those directly.
 */
#include "tests/engine/d3d/object_pipeline_fixture.h"

#include "engine/world/world_library.h"
#include "engine/world/world_link.h"
#include "tests/support/world/world_streams.h"

World* ReadTestWorld(const TestWorld& world) {
    return ReadWorldChunk(WorldChunkBytes(world));
}

void ObjectPipelineTest::SetUp() {
    DriverEngineOptions options;
    options.afterInit = WorldLibraryAttach;
    // Called from SetUp rather than a constructor, so a derived fixture's override takes effect.
    options.referenceDevice = ReferenceDevice();
    ASSERT_TRUE(DriverEngineStart(options));
    TestWorld description;
    TestLeaf leaf;
    leaf.boxMin = {0.0f, 0.0f, 0.0f};
    leaf.boxMax = {100.0f, 100.0f, 100.0f};
    description.root = TestLeafSector(leaf);
    world = ReadTestWorld(description);
    ASSERT_NE(world, nullptr);
    camera = DriverMakeCamera(64, 64);
    ASSERT_NE(camera.camera, nullptr);
    const Vec2 window{0.5f, 0.5f};
    CameraSetViewWindow(camera.camera, &window);
    CameraSetNearClip(camera.camera, 1.0f);
    CameraSetFarClip(camera.camera, 80.0f);
    // Looking along +z from z = 10 with the far plane at 80, the camera sees as far as z = 90,
    // still inside the leaf box. An object at z = 40 lies at depth 30.
    const Vec3 position{50.0f, 50.0f, 10.0f};
    FrameTranslate(camera.frame, &position, CombineReplace);
    WorldAddCamera(world, camera.camera);
}

void ObjectPipelineTest::TearDown() {
    // A test that destroys an instance itself must first take it out of this vector, or it is
    // destroyed twice.
    for (ModelInstance* instance : instances) {
        WorldRemoveModelInstance(world, instance);
        ModelInstanceDestroy(instance);
    }
    for (Light* light : lights)
        LightDestroy(light);
    for (Geometry* geometry : geometries)
        GeometryDestroy(geometry);
    // GoogleTest runs TearDown even after a failed assertion in SetUp, so either pointer may still
    // be null here.
    if (camera.camera != nullptr && world != nullptr)
        WorldRemoveCamera(world, camera.camera);
    DriverDestroyCamera(&camera);
    for (Frame* frame : frames)
        FrameDestroy(frame);
    if (world != nullptr)
        WorldDestroy(world);
    DriverEngineShutDown();
}

Geometry* ObjectPipelineTest::MakeGeometry(const GeometrySpec& spec) {
    // Normals with the default lit flag give 16 | 32 = 48. Each optional array that isn't empty
    // needs at least as many entries as positions, since the copy loop indexes them all by vertex.
    uint32_t flags = spec.extraFlags;
    if (!spec.normals.empty())
        flags |= GeometryFormatNormals;
    if (!spec.colours.empty())
        flags |= GeometryFormatPrelitColours;
    if (!spec.texCoords.empty())
        flags |= GeometryFormatTexCoords;
    const auto n = static_cast<int32_t>(spec.positions.size());
    Geometry* geometry = GeometryCreate(n, static_cast<int32_t>(spec.triangles.size()), flags);
    EXPECT_NE(geometry, nullptr);
    if (geometry == nullptr)
        return nullptr;
    geometries.push_back(geometry);
    GeometryLock(geometry, GeometryLockAll);
    MorphTarget* target = GeometryGetMorphTarget(geometry, 0);
    for (int32_t i = 0; i < n; ++i) {
        const auto k = static_cast<size_t>(i);
        MorphTargetGetVertices(target)[i] = spec.positions[k];
        if (!spec.normals.empty())
            MorphTargetGetNormals(target)[i] = spec.normals[k];
        if (!spec.colours.empty())
            GeometryGetPrelitColors(geometry)[i] = spec.colours[k];
        if (!spec.texCoords.empty())
            GeometryGetTexCoords(geometry)[i] = spec.texCoords[k];
    }
    for (size_t t = 0; t < spec.triangles.size(); ++t) {
        GeometryTriangle* triangle = &GeometryGetTriangles(geometry)[t];
        const auto& v = spec.triangles[t];
        EXPECT_NE(GeometrySetTriangleVertices(geometry, triangle, v[0], v[1], v[2]), nullptr);
        // Materials are assigned before the unlock because the unlock builds the meshes, which are
        // split by material.
        if (spec.material != nullptr)
            GeometrySetTriangleMaterial(geometry, triangle, spec.material);
    }
    GeometrySetSurfaceProperties(geometry, &spec.surface);
    Sphere sphere{};
    MorphTargetComputeBoundingSphere(target, &sphere);
    MorphTargetSetBoundingSphere(target, &sphere);
    EXPECT_NE(GeometryUnlock(geometry), nullptr);
    return geometry;
}

ModelInstance* ObjectPipelineTest::Place(Geometry* geometry, const Vec3& position, float scale) {
    ModelInstance* instance = ModelInstanceCreate();
    EXPECT_NE(instance, nullptr);
    Frame* frame = FrameCreate();
    frames.push_back(frame);
    const Vec3 factors{scale, scale, scale};
    FrameScale(frame, &factors, CombineReplace);
    // The translation comes after the scale so that it isn't scaled itself: x = 2 with scale 3 at
    // position 50 lands at 56, not 156.
    FrameTranslate(frame, &position, CombinePostConcat);
    ModelInstanceSetGeometry(instance, geometry, 0);
    ModelInstanceSetFrame(instance, frame);
    WorldAddModelInstance(world, instance);
    instances.push_back(instance);
    return instance;
}

Light* ObjectPipelineTest::AddLight(uint32_t type, const Vec3& position,
                                    const std::array<float, 3>& colour, float radius,
                                    float coneAngle) {
    Light* light = LightCreate(type);
    EXPECT_NE(light, nullptr);
    Frame* frame = FrameCreate();
    frames.push_back(frame);
    FrameTranslate(frame, &position, CombineReplace);
    LightSetFrame(light, frame);
    const float rgba[4] = {colour[0], colour[1], colour[2], 1.0f};
    LightSetColor(light, rgba);
    LightSetRadius(light, radius);
    LightSetConeAngle(light, coneAngle);
    WorldAddLight(world, light);
    lights.push_back(light);
    return light;
}

void ObjectPipelineTest::RenderFrame() {
    ASSERT_EQ(CameraBeginRender(camera.camera), camera.camera);
    // A non-fatal check, so that CameraEndRender still runs when the world fails to render.
    EXPECT_EQ(WorldRender(world), world);
    ASSERT_EQ(CameraEndRender(camera.camera), camera.camera);
}

const Immediate3DVertex& ObjectPipelineTest::CameraVertex(uint32_t i) {
    return driverGlobals.immediate3D.cameraVertices[i];
}

const Immediate2DVertex& ObjectPipelineTest::ScreenVertex(uint32_t i) {
    return driverGlobals.immediate3D.screenVertices[i];
}

void ObjectPipelineTest::MarkArrays() {
    Immediate3DState& s = driverGlobals.immediate3D;
    // Covers the whole capacity, not just the last run, so any vertex a later frame skips still
    // shows its marks.
    for (uint32_t i = 0; i < s.capacity; ++i) {
        Immediate3DVertex& v = s.cameraVertices[i];
        // Clamped colours lie in 0 to 255, so -1 can't be mistaken for a lit result.
        v.r = v.g = v.b = v.a = -1.0f;
        v.u = v.v = 7.0f;
        s.screenVertices[i].colour = 0xDEADBEEFu;
        s.screenVertices[i].u = s.screenVertices[i].v = 7.0f;
    }
}
