// The object pipelines on the driver: instances and sectors of worlds made with the
// world library, rendered with WorldRender, and what the stages left in the vertex
// arrays, the arena and the device.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/rasters.h"
#include "engine/core/textures.h"
#include "engine/d3d/lighting.h"
#include "engine/d3d/object_pipelines.h"
#include "engine/d3d/transform_stage.h"
#include "engine/world/materials.h"
#include "engine/world/meshes.h"
#include "engine/world/world_link.h"
#include "platform/base/instrument.h"
#include "tests/engine/d3d/object_pipeline_fixture.h"
#include "tests/support/counting_memory.h"

namespace {

uint32_t Argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t{a} << 24 | uint32_t{r} << 16 | uint32_t{g} << 8 | b;
}

InstancedData* ContextOf(ModelInstance* instance) {
    return reinterpret_cast<InstancedData*>(instance->instancedData);
}
InstancedData* ContextOf(WorldSector* sector) {
    return reinterpret_cast<InstancedData*>(sector->instancedData);
}

// Indices the device was handed in indexed draws since the draw log was cleared.
uint32_t DrawnIndices() {
    uint32_t indices = 0;
    for (const DrawLogEntry& entry : DrawLog()) {
        if (entry.call == PlatformCall::DeviceDrawIndexedPrimitive)
            indices += entry.count;
    }
    return indices;
}

// Three vertices in front of the camera, wound to face it, with the given pre-lit colours (none
// when empty).
GeometrySpec Triangle(std::vector<RGBA> colours, uint32_t extraFlags) {
    GeometrySpec spec;
    spec.positions = {{-2, -2, 0}, {2, -2, 0}, {0, 2, 0}};
    spec.normals = {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}};
    spec.colours = std::move(colours);
    spec.triangles = {{0, 2, 1}};
    spec.extraFlags = extraFlags;
    spec.surface = {1.0f, 0.0f, 1.0f};
    return spec;
}

using ObjectPipelines = ObjectPipelineTest;

TEST_F(ObjectPipelines, TheTableFillsBothPipelinesAndRefusesNull) {
    const ObjectPipelineTable* table = DriverGetObjectPipelines();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->init(), 1);
    EXPECT_EQ(table->setupInstancePipeline(nullptr), 0);
    EXPECT_EQ(table->setupSectorPipeline(nullptr), 0);
    Pipeline* instance = ModelInstanceGetPipeline();
    Pipeline* sector = WorldGetSectorPipeline();
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(sector, nullptr);
    EXPECT_EQ(instance->stage0, DriverInstanceModel);
    EXPECT_EQ(sector->stage0, DriverInstanceSector);
    for (const Pipeline* p : {instance, sector}) {
        EXPECT_EQ(p->stage1, DriverTransformVertices);
        EXPECT_EQ(p->stage2, DriverPrelightVertices);
        EXPECT_EQ(p->stage3, DriverApplyLight);
        EXPECT_EQ(p->stage5, DriverFinishLighting);
        EXPECT_EQ(p->stage6, DriverRenderObject);
    }
}

// Unlit: the pre-lit bytes as they are (or black, alpha 255, without any); lit: the
// pre-lit colour plus the light, clamped.
TEST_F(ObjectPipelines, PrelitLitAndUnlitInstances) {
    const std::vector<RGBA> prelit = {{10, 20, 30, 40}, {200, 0, 100, 255}, {1, 2, 3, 4}};
    ModelInstance* unlit = Place(MakeGeometry(Triangle(prelit, 0)), {50, 50, 40});
    RenderFrame();
    for (uint32_t i = 0; i < 3; ++i) {
        const RGBA& c = prelit[i];
        EXPECT_EQ(ScreenVertex(i).colour, Argb(c.alpha, c.red, c.green, c.blue)) << i;
    }
    EXPECT_EQ(ContextOf(unlit)->litFlags, 0);

    // Without pre-lit colours and without light: black with alpha 255.
    instances.clear();
    WorldRemoveModelInstance(world, unlit);
    ModelInstanceDestroy(unlit);
    ModelInstance* black = Place(MakeGeometry(Triangle({}, 0)), {50, 50, 40});
    AddLight(LightTypeAmbient, {50, 50, 40}, {1, 1, 1});  // the geometry is not lit (no 32)
    RenderFrame();
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(ScreenVertex(i).colour, 0xFF000000u) << i;

    // Lit (format flag 32): ambient 0.2 of white adds 51 to each channel; 200 + 51
    // stays under 255, 100 + 51 too.
    instances.clear();
    WorldRemoveModelInstance(world, black);
    ModelInstanceDestroy(black);
    const float dim[4] = {0.2f, 0.2f, 0.2f, 1.0f};
    LightSetColor(lights.back(), dim);
    ModelInstance* lit = Place(MakeGeometry(Triangle(prelit, GeometryFormatLit)), {50, 50, 40});
    RenderFrame();
    EXPECT_EQ(ContextOf(lit)->litFlags & 1, 1);
    for (uint32_t i = 0; i < 3; ++i) {
        const RGBA& c = prelit[i];
        const auto add = [](uint8_t byte) {
            return static_cast<uint8_t>(std::floor(byte + 0.2f * 255.0f));
        };
        EXPECT_EQ(ScreenVertex(i).colour, Argb(c.alpha, add(c.red), add(c.green), add(c.blue)))
            << i;
    }
}

TEST(ObjectPipelineColours, TheClampFollowsTheBitPatterns) {
    const struct {
        float in, out;
    } table[] = {
        {300.0f, 255.0f},   {-5.0f, 0.0f},     {-0.0f, 0.0f},        {255.0f, 255.0f},
        {254.5f, 254.5f},   {0.0f, 0.0f},      {1e30f, 255.0f},      {-1e-30f, 0.0f},
        {INFINITY, 255.0f}, {-INFINITY, 0.0f}, {255.00002f, 255.0f},
    };
    for (const auto& row : table) {
        const float got = DriverClampColour(row.in);
        EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(row.out)) << row.in;
    }
}

// Lit sums of 300 and -5 reach the screen as 255 and 0.
TEST_F(ObjectPipelines, LitColoursAreClampedBeforePacking) {
    GeometrySpec spec =
        Triangle({{200, 5, 0, 255}, {200, 5, 0, 255}, {200, 5, 0, 255}}, GeometryFormatLit);
    Place(MakeGeometry(spec), {50, 50, 40});
    // Ambient factor 1: red + 100, green - 10, blue + 0.
    AddLight(LightTypeAmbient, {50, 50, 40}, {100.0f / 255.0f, -10.0f / 255.0f, 0.0f});
    RenderFrame();
    EXPECT_EQ(CameraVertex(0).r, 255.0f);
    EXPECT_EQ(CameraVertex(0).g, 0.0f);
    EXPECT_EQ(ScreenVertex(0).colour, Argb(255, 255, 0, 0));
}

// Format flag 64: the vertex colours are multiplied by the material's at render time and
// take its alpha; vertex alpha is on for a translucent material.
TEST_F(ObjectPipelines, MaterialColourModulationPacksPerMesh) {
    Material* material = MaterialCreate();
    const RGBA colour{255, 128, 0, 128};
    MaterialSetColor(material, &colour);
    GeometrySpec spec = Triangle({{200, 200, 200, 255}, {200, 200, 200, 255}, {200, 200, 200, 255}},
                                 GeometryFormatMaterialColour);
    spec.material = material;
    Place(MakeGeometry(spec), {50, 50, 40});
    MaterialDestroy(material);
    RenderFrame();
    // 200 * 128 / 255 = 100.4 rounds down to 100.
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(ScreenVertex(i).colour, Argb(128, 200, 100, 0)) << i;
    uintptr_t vertexAlpha = 0;
    ASSERT_EQ(RenderStateGet(RenderStateVertexAlpha, &vertexAlpha), 1);
    EXPECT_EQ(vertexAlpha, 1u);
}

TEST_F(ObjectPipelines, AnOpaqueWhiteMaterialPacksTheVertexColoursAsTheyAre) {
    Material* material = MaterialCreate();  // white, opaque
    GeometrySpec spec =
        Triangle({{200, 100, 50, 77}, {1, 2, 3, 4}, {5, 6, 7, 8}}, GeometryFormatMaterialColour);
    spec.material = material;
    Place(MakeGeometry(spec), {50, 50, 40});
    MaterialDestroy(material);
    RenderFrame();
    EXPECT_EQ(ScreenVertex(0).colour, Argb(77, 200, 100, 50));
    EXPECT_EQ(ScreenVertex(2).colour, Argb(8, 5, 6, 7));
    uintptr_t vertexAlpha = 1;
    ASSERT_EQ(RenderStateGet(RenderStateVertexAlpha, &vertexAlpha), 1);
    EXPECT_EQ(vertexAlpha, 0u);
}

// The context is kept while the mesh serial, the layout and the change flags say
// nothing changed; a change flag refreshes it in place, a new serial or layout makes a
// new one.
TEST_F(ObjectPipelines, ContextsAreReusedAndRebuiltOnSerialLayoutAndChangeFlags) {
    Geometry* geometry =
        MakeGeometry(Triangle({{10, 10, 10, 255}, {10, 10, 10, 255}, {10, 10, 10, 255}}, 0));
    ModelInstance* instance = Place(geometry, {50, 50, 40});
    RenderFrame();
    InstancedData* first = ContextOf(instance);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->serial, geometry->meshHeader->serial);
    EXPECT_EQ(first->vertexStride, InstancedVertexStride);
    EXPECT_EQ(geometry->lockFlags, 0) << "the change flags are cleared by the instancing";
    EXPECT_EQ(ScreenVertex(0).colour, Argb(255, 10, 10, 10));

    // Written without a change flag: the cached colours stay.
    GeometryGetPrelitColors(geometry)[0] = {90, 90, 90, 255};
    RenderFrame();
    EXPECT_EQ(ContextOf(instance), first);
    EXPECT_EQ(ScreenVertex(0).colour, Argb(255, 10, 10, 10));

    // Change flag 32: refreshed in the same context.
    GeometryLock(geometry, GeometryLockPrelitColours);
    GeometryUnlock(geometry);
    RenderFrame();
    EXPECT_EQ(ContextOf(instance), first);
    EXPECT_EQ(ScreenVertex(0).colour, Argb(255, 90, 90, 90));

    // New triangles: a new mesh header with a new serial makes a new context.
    GeometryLock(geometry, GeometryLockTriangles);
    GeometrySetTriangleVertices(geometry, &GeometryGetTriangles(geometry)[0], 2, 1, 0);
    GeometryUnlock(geometry);
    const uint16_t serial = geometry->meshHeader->serial;
    EXPECT_NE(serial, first->serial);
    RenderFrame();
    ASSERT_NE(ContextOf(instance), nullptr);
    EXPECT_EQ(ContextOf(instance)->serial, serial);
    EXPECT_EQ(ContextOf(instance)->triangles[0], 2);

    // Texture coordinates in the layout: stride 36 and the copy mode.
    const uint32_t flags = GeometryGetFormatFlags(geometry);
    GeometrySetFormatFlags(geometry, flags | GeometryFormatTexCoords);
    RenderFrame();
    ASSERT_NE(ContextOf(instance), nullptr);
    EXPECT_EQ(ContextOf(instance)->vertexStride, InstancedTexturedVertexStride);
    EXPECT_EQ(ContextOf(instance)->texCoordMode, Immediate3DTexCoordsPresent);
    GeometrySetFormatFlags(geometry, flags);
    EXPECT_EQ(ResourceArenaGetEvictionCount(), 0);
}

// Vertex i of an instance's kept copy.
const InstancedVertex& CopiedVertex(ModelInstance* instance, uint32_t i) {
    const InstancedData* context = ContextOf(instance);
    return *reinterpret_cast<const InstancedVertex*>(context->vertices +
                                                     size_t{i} * context->vertexStride);
}

// Each instance of a shared geometry keeps its own copy: every copy takes every edit,
// whichever instance is drawn first and however many edits it missed while not drawn.
TEST_F(ObjectPipelines, InstancesSharingAGeometryEachSeeEveryEdit) {
    Geometry* geometry =
        MakeGeometry(Triangle({{10, 10, 10, 255}, {10, 10, 10, 255}, {10, 10, 10, 255}}, 0));
    ModelInstance* first = Place(geometry, {45, 50, 40});
    ModelInstance* second = Place(geometry, {55, 50, 40});
    RenderFrame();
    ASSERT_NE(ContextOf(first), nullptr);
    ASSERT_NE(ContextOf(second), nullptr);

    // One edit, both drawn.
    GeometryLock(geometry, GeometryLockPrelitColours);
    GeometryGetPrelitColors(geometry)[0] = {90, 90, 90, 255};
    GeometryUnlock(geometry);
    RenderFrame();
    for (ModelInstance* instance : {first, second})
        EXPECT_EQ(int{CopiedVertex(instance, 0).red}, 90);

    // Two edits while the second is outside the world (not drawn), each drawn by the
    // first: the second catches up on both when it is back.
    Frame* away = ModelInstanceGetFrame(second);
    const Vec3 out{-500, 0, 0}, back{500, 0, 0};
    FrameTranslate(away, &out, CombinePostConcat);
    RenderFrame();
    GeometryLock(geometry, GeometryLockPrelitColours);
    GeometryGetPrelitColors(geometry)[0] = {40, 40, 40, 255};
    GeometryUnlock(geometry);
    RenderFrame();
    GeometryLock(geometry, GeometryLockVertices);
    MorphTargetGetVertices(GeometryGetMorphTarget(geometry, 0))[0] = {-3, -2, 0};
    GeometryUnlock(geometry);
    RenderFrame();
    EXPECT_EQ(int{CopiedVertex(first, 0).red}, 40);
    EXPECT_EQ(CopiedVertex(first, 0).x, -3.0f);
    EXPECT_EQ(int{CopiedVertex(second, 0).red}, 90) << "not drawn: the copy waits";
    FrameTranslate(away, &back, CombinePostConcat);
    RenderFrame();
    EXPECT_EQ(int{CopiedVertex(second, 0).red}, 40);
    EXPECT_EQ(CopiedVertex(second, 0).x, -3.0f);
    EXPECT_EQ(CopiedVertex(second, 1).x, 2.0f);
    EXPECT_EQ(ResourceArenaGetEvictionCount(), 0);
}

// Two morph targets blended a quarter of the way; normals blended and not renormalised.
TEST_F(ObjectPipelines, MorphTargetsAreBlendedByTheInterpolator) {
    GeometrySpec spec = Triangle({}, 0);
    Geometry* geometry = MakeGeometry(spec);
    ASSERT_EQ(GeometryAddMorphTarget(geometry), 1);
    GeometryLock(geometry, GeometryLockVertices | GeometryLockNormals);
    MorphTarget* end = GeometryGetMorphTarget(geometry, 1);
    const Vec3 endPositions[3] = {{-2, -2, 4}, {6, -2, 0}, {0, 2, 8}};
    const Vec3 endNormals[3] = {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i) {
        MorphTargetGetVertices(end)[i] = endPositions[i];
        MorphTargetGetNormals(end)[i] = endNormals[i];
    }
    GeometryUnlock(geometry);
    ModelInstance* instance = Place(geometry, {50, 50, 40});
    MorphInterpolator* blend = ModelInstanceGetInterpolator(instance);
    blend->startTarget = 0;
    blend->endTarget = 1;
    blend->time = 1.0f;
    blend->reciprocalDuration = 0.25f;
    blend->flags |= MorphInterpolatorReblend;
    RenderFrame();
    EXPECT_EQ(blend->flags & MorphInterpolatorReblend, 0u);
    const InstancedData* context = ContextOf(instance);
    for (uint32_t i = 0; i < 3; ++i) {
        const auto* v =
            reinterpret_cast<const InstancedVertex*>(context->vertices + i * context->vertexStride);
        const Vec3& p0 = spec.positions[i];
        const Vec3& n0 = spec.normals[i];
        EXPECT_FLOAT_EQ(v->x, p0.x + (endPositions[i].x - p0.x) * 0.25f) << i;
        EXPECT_FLOAT_EQ(v->z, p0.z + (endPositions[i].z - p0.z) * 0.25f) << i;
        EXPECT_FLOAT_EQ(v->normalX, n0.x + (endNormals[i].x - n0.x) * 0.25f) << i;
        EXPECT_FLOAT_EQ(v->normalY, n0.y + (endNormals[i].y - n0.y) * 0.25f) << i;
    }
    // Start = end: target 1 as it is; a target past the count: target 0.
    blend->startTarget = blend->endTarget = 1;
    blend->flags |= MorphInterpolatorReblend;
    RenderFrame();
    const auto* v0 = reinterpret_cast<const InstancedVertex*>(context->vertices);
    EXPECT_EQ(v0->z, 4.0f);
    EXPECT_EQ(v0->normalX, 1.0f);
    blend->startTarget = blend->endTarget = 7;
    blend->flags |= MorphInterpolatorReblend;
    RenderFrame();
    EXPECT_EQ(v0->z, 0.0f);
}

MeshHeader* HandMadeHeader(std::vector<uint8_t>* storage, uint32_t flags,
                           const std::vector<uint32_t>& counts) {
    storage->assign(sizeof(MeshHeader) + counts.size() * sizeof(Mesh), 0);
    auto* header = reinterpret_cast<MeshHeader*>(storage->data());
    header->flags = flags;
    header->meshCount = static_cast<uint16_t>(counts.size());
    Mesh* meshes = MeshHeaderGetMeshes(header);
    for (size_t m = 0; m < counts.size(); ++m) {
        meshes[m].indexCount = counts[m];
        header->totalIndexCount += counts[m];
    }
    return header;
}

TEST(ObjectPipelineMeshes, TrianglesAreCountedFromTheMeshes) {
    std::vector<uint8_t> storage;
    EXPECT_EQ(DriverMeshTriangleCount(HandMadeHeader(&storage, MeshHeaderStrips, {0, 5})), 3u);
    EXPECT_EQ(DriverMeshTriangleCount(HandMadeHeader(&storage, MeshHeaderStrips, {0})), 0u);
    EXPECT_EQ(DriverMeshTriangleCount(HandMadeHeader(&storage, MeshHeaderStrips, {1, 2, 3})), 1u);
    EXPECT_EQ(DriverMeshTriangleCount(HandMadeHeader(&storage, 0, {0, 6, 7})), 4u);
}

// A strip geometry whose second material's triangles are all degenerate keeps an empty
// strip mesh beside the full one; the full mesh's triangles are all drawn.
TEST_F(ObjectPipelines, AnEmptyStripMeshBesideAFullOne) {
    Material* second = MaterialCreate();
    const RGBA red{255, 0, 0, 255};
    MaterialSetColor(second, &red);
    GeometrySpec spec;
    spec.positions = {{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}};
    // Both windings of the quad, so that whichever way the strip runs two triangles face
    // the camera; then a degenerate triangle of the second material.
    spec.triangles = {{0, 1, 2}, {0, 2, 3}, {2, 1, 0}, {3, 2, 0}, {1, 1, 2}};
    spec.extraFlags = GeometryFormatStrips;
    Geometry* geometry = MakeGeometry(spec);
    GeometryLock(geometry, GeometryLockTriangles);
    GeometrySetTriangleMaterial(geometry, &GeometryGetTriangles(geometry)[4], second);
    ASSERT_NE(GeometryUnlock(geometry), nullptr);
    MaterialDestroy(second);
    const MeshHeader* header = geometry->meshHeader;
    ASSERT_EQ(header->flags & MeshHeaderStrips, MeshHeaderStrips);
    ASSERT_EQ(header->meshCount, 2);
    uint32_t fromMeshes = 0, empty = 0;
    for (uint32_t m = 0; m < header->meshCount; ++m) {
        const uint32_t count = MeshHeaderGetMeshes(header)[m].indexCount;
        fromMeshes += count > 2 ? count - 2 : 0;
        empty += count == 0;
    }
    ASSERT_EQ(empty, 1u) << "the degenerate material keeps an empty mesh";
    ModelInstance* instance = Place(geometry, {50, 50, 40});
    DrawLogEnable(true);
    DrawLogClear();
    RenderFrame();
    DrawLogEnable(false);
    ASSERT_NE(ContextOf(instance), nullptr);
    EXPECT_EQ(ContextOf(instance)->triangleCount, fromMeshes);
    EXPECT_EQ(DrawnIndices(), 6u) << "the two triangles facing the camera";
}

// A leaf whose box the camera sees but whose triangles all lie beyond the far plane:
// stage 0 makes its context, the transform finds everything beyond far, and pre-light,
// lighting, packing and drawing are skipped.
TEST_F(ObjectPipelines, ASectorBeyondFarSkipsStagesTwoToSix) {
    WorldDestroy(world);
    TestWorld description;
    description.flags |= WorldFormatDynamicallyLit | WorldFormatPreLitColours;
    description.materialCount = 1;
    description.surface = {1.0f, 0.0f, 1.0f};
    TestLeaf leaf;
    leaf.boxMin = {0, 0, 0};
    leaf.boxMax = {100, 100, 200};
    leaf.vertices = {{40, 40, 150}, {60, 40, 150}, {50, 60, 150}};
    leaf.colours = {{10, 20, 30, 255}, {10, 20, 30, 255}, {10, 20, 30, 255}};
    leaf.triangles = {{0, 0, 1, 2}, {0, 2, 1, 0}};
    description.root = TestLeafSector(leaf);
    world = ReadTestWorld(description);
    ASSERT_NE(world, nullptr);
    WorldAddCamera(world, camera.camera);
    AddLight(LightTypeAmbient, {50, 50, 40}, {1, 1, 1});
    WorldSector* sector = reinterpret_cast<WorldSector*>(world->root);
    RenderFrame();
    ASSERT_NE(ContextOf(sector), nullptr) << "stage 0 ran";
    MarkArrays();
    DrawLogEnable(true);
    DrawLogClear();
    RenderFrame();
    DrawLogEnable(false);
    EXPECT_EQ(driverGlobals.immediate3D.levels[0].clipAnd, uint32_t{ClipCodeFar});
    EXPECT_EQ(ContextOf(sector)->litFlags, 0);
    EXPECT_EQ(DrawnIndices(), 0u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(CameraVertex(i).r, -1.0f) << i;
        EXPECT_EQ(ScreenVertex(i).colour, 0xDEADBEEFu) << i;
    }

    // The same leaf within the far plane is lit and drawn (one of its two windings).
    CameraSetFarClip(camera.camera, 300.0f);
    DrawLogEnable(true);
    DrawLogClear();
    RenderFrame();
    DrawLogEnable(false);
    EXPECT_EQ(ContextOf(sector)->litFlags, 1);
    EXPECT_EQ(DrawnIndices(), 3u);
    EXPECT_EQ(ScreenVertex(0).colour, Argb(255, 255, 255, 255));
}

// Without texture coordinates the vertices get u = v = 0, also under a textured material.
TEST_F(ObjectPipelines, AnInstanceWithoutTextureCoordinatesDrawsAtZeroZero) {
    Raster* raster = RasterCreate(8, 8, 0, RasterTypeTexture | RasterFormat8888);
    ASSERT_NE(raster, nullptr);
    Texture* texture = TextureCreate(raster);
    Material* material = MaterialCreate();
    MaterialSetTexture(material, texture);
    TextureDestroy(texture);
    GeometrySpec spec = Triangle({}, 0);
    spec.material = material;
    Place(MakeGeometry(spec), {50, 50, 40});
    MaterialDestroy(material);
    RenderFrame();
    MarkArrays();
    DrawLogEnable(true);
    DrawLogClear();
    RenderFrame();
    DrawLogEnable(false);
    EXPECT_GT(DrawnIndices(), 0u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ScreenVertex(i).u, 0.0f) << i;
        EXPECT_EQ(ScreenVertex(i).v, 0.0f) << i;
    }
    uintptr_t bound = 0;
    ASSERT_EQ(RenderStateGet(RenderStateTextureRaster, &bound), 1);
    EXPECT_EQ(bound, reinterpret_cast<uintptr_t>(raster));
}

}  // namespace

namespace {

// A mesh index at or past the vertex count (here written into the header behind the
// library's back) drops its triangle when the triangles are rebuilt; the others draw.
TEST_F(ObjectPipelines, ATriangleNamingAMissingVertexIsDropped) {
    GeometrySpec spec = Triangle({}, 0);
    spec.positions.push_back({0, -4, 0});
    spec.normals.push_back({0, 0, -1});
    spec.triangles.push_back({1, 3, 0});
    Geometry* geometry = MakeGeometry(spec);
    ModelInstance* instance = Place(geometry, {50, 50, 40});
    RenderFrame();
    Mesh* mesh = MeshHeaderGetMeshes(geometry->meshHeader);
    ASSERT_EQ(geometry->meshHeader->meshCount, 1);
    ASSERT_EQ(mesh->indexCount, 6u);
    const uint16_t kept = mesh->indices[0];
    mesh->indices[0] = 4;
    geometry->lockFlags |= GeometryLockTriangles;
    DrawLogEnable(true);
    DrawLogClear();
    RenderFrame();
    DrawLogEnable(false);
    const InstancedData* context = ContextOf(instance);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->triangleCount, 2u);
    EXPECT_EQ(context->triangles[0], 0xFFFF) << "dropped";
    EXPECT_EQ(DrawnIndices(), 3u) << "the other triangle";
    mesh->indices[0] = kept;
}

// When the vertex arrays, the triangle index buffer or the clip-flag bits cannot grow,
// the object is not drawn that frame (no mesh of it, not even one that would fit) and is
// drawn whole the next. Two meshes of one and three triangles over eight vertices: stage
// 0 wants 8 + 8 / 4 = 10 vertices, the one-triangle mesh 8 + 2, the three-triangle mesh
// 8 + 6 and 3 * 3 + 20 indices, the clip-flag bits 8.
TEST_F(ObjectPipelines, AnObjectWhoseBuffersCannotGrowIsNotDrawnThatFrame) {
    Material* second = MaterialCreate();
    const RGBA red{255, 0, 0, 255};
    MaterialSetColor(second, &red);
    GeometrySpec spec;
    spec.positions = {{-5, -2, 0}, {-1, -2, 0}, {-1, 2, 0}, {-5, 2, 0},
                      {1, -2, 0},  {5, -2, 0},  {5, 2, 0},  {1, 2, 0}};
    spec.normals.assign(8, {0, 0, -1});
    spec.triangles = {{0, 2, 1}, {0, 3, 2}, {4, 6, 5}, {4, 7, 6}};
    spec.surface = {1.0f, 0.0f, 1.0f};
    Geometry* geometry = MakeGeometry(spec);
    GeometryLock(geometry, GeometryLockTriangles);
    for (int32_t t = 1; t < 4; ++t)
        GeometrySetTriangleMaterial(geometry, &GeometryGetTriangles(geometry)[t], second);
    ASSERT_NE(GeometryUnlock(geometry), nullptr);
    MaterialDestroy(second);
    ASSERT_EQ(geometry->meshHeader->meshCount, 2);
    // The smaller mesh first: a growth for the larger one fails after it could be drawn.
    ASSERT_EQ(MeshHeaderGetMeshes(geometry->meshHeader)[0].indexCount, 3u);
    Place(geometry, {50, 50, 40});
    const auto drawn = [this] {
        DrawLogEnable(true);
        DrawLogClear();
        RenderFrame();
        DrawLogEnable(false);
        return DrawnIndices();
    };
    ASSERT_EQ(drawn(), 12u) << "the four triangles face the camera";

    Immediate3DState& s = driverGlobals.immediate3D;
    const struct {
        const char* name;
        bool (*shrink)(Immediate3DState&);
        uint32_t expected;
    } cases[] = {
        {"nothing to grow", [](Immediate3DState&) { return true; }, 12},
        {"vertex arrays for stage 0",
         [](Immediate3DState& st) {
             return Immediate3DGrowVertexBuffers(9) == 1 && st.capacity == 9;
         },
         0},
        {"vertex arrays for the larger mesh",
         [](Immediate3DState& st) {
             return Immediate3DGrowVertexBuffers(12) == 1 && st.capacity == 12;
         },
         0},
        {"index buffer for the larger mesh",
         [](Immediate3DState& st) {
             return Immediate3DGrowIndexBuffer(&st.triangles, 23) == 1 && st.triangles.count <= 23;
         },
         0},
        {"clip-flag bits", [](Immediate3DState&) { return Immediate3DGrowClipFlags(4) == 1; }, 0},
    };
    const MemoryFunctions* saved = driverGlobals.memory;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(s.currentLevel == nullptr ? 0u : s.currentLevel->firstVertex, 0u);
        ASSERT_TRUE(row.shrink(s));
        driverGlobals.memory = CountingMemoryInstall();
        CountingMemoryGet()->failSizeAtLeast = 1;
        EXPECT_EQ(drawn(), row.expected);
        driverGlobals.memory = saved;
        EXPECT_EQ(drawn(), 12u) << "drawn whole again once memory is there";
    }
}

}  // namespace
