// Geometry: creation and its errors, the creators, morph targets, bounding spheres, lock
// and unlock, transformation, counted materials, plugins and the module's close.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <vector>

#include "engine/core/memory.h"
#include "engine/world/geometry.h"
#include "engine/world/meshes.h"
#include "engine/world/model_instances.h"
#include "tests/engine/world/material_fixture.h"

namespace {

// Written as bits so that exact comparisons do not hang on how a decimal literal is rounded.
// 0x20C5 is 8389 steps of 2^-23 above 1, and 8389 / 8388608 is about 0.001. The two-point sphere
// test multiplies by it and compares with EXPECT_EQ.
const float kMargin = std::bit_cast<float>(0x3F8020C5u);  // 1.001 as the spheres use it

// The helpers here are static because they work on their arguments or on engine-wide state. The
// error, allocation and plugin counters that the tests read are shared, so a test that needs a
// fresh baseline takes it first or compares differences.
class GeometryTest : public MaterialTest {
  protected:
    // Four vertices, two triangles (0 1 2) (2 1 3), unlocked.
    static Geometry* Quad(uint32_t flags = 0) {
        // No lock call comes first: a new geometry has no mesh header, and that alone makes the
        // unlock below build one. Vertex positions are left at zero, so tests using this helper
        // check structure, not shape. The caller receives the single reference and has to destroy
        // it.
        Geometry* geometry = GeometryCreate(4, 2, flags);
        EXPECT_NE(geometry, nullptr);
        GeometryTriangle* triangles = GeometryGetTriangles(geometry);
        // The two triangles share the edge between vertices 1 and 2. The setter refuses an index
        // at or above the vertex count, so with four vertices 3 is the highest usable index.
        GeometrySetTriangleVertices(geometry, &triangles[0], 0, 1, 2);
        GeometrySetTriangleVertices(geometry, &triangles[1], 2, 1, 3);
        EXPECT_EQ(GeometryUnlock(geometry), geometry);
        return geometry;
    }
    // Used after TakeError in the tests, so the detail text has to outlive the taking of the error
    // code.
    static ErrorDetail LastDetail() {
        ErrorDetail detail{};
        ErrorGetLastDetail(&detail);
        return detail;
    }
    // Compares bytes, not values, which is stricter for floats: a -0.0f equals zero but has its
    // sign bit set and would fail here. The size is in bytes, and a size of zero answers true
    // without reading the pointer.
    static bool AllZero(const void* bytes, size_t size) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        for (size_t i = 0; i < size; ++i) {
            if (p[i] != 0)
                return false;
        }
        return true;
    }
};

// One row of the creation table. A pluginId of -1 marks an expected success, in which case code
// and text are not looked at.
struct CreateCase {
    const char* what;
    int32_t vertices;
    int32_t triangles;
    int32_t pluginId;  // of the error; -1: the creation succeeds
    uint32_t code;
    const char* text;  // the error's text, or null
};

// Runs both outcomes through one loop. 65535 vertices is the largest accepted count; triangles
// hold 16-bit indices, so the highest index in such a geometry is 65534. A count of zero is
// accepted for vertices and for triangles, even seven triangles with no vertex to refer to.
TEST_F(GeometryTest, CreationChecksItsCounts) {
    const CreateCase cases[] = {
        {"the most vertices", 65535, 0, -1, 0, nullptr},
        {"one vertex too many", 65536, 0, ErrorPluginWorld, WorldErrorTooManyVertices, nullptr},
        {"negative vertex count", -1, 0, ErrorPluginCommon, ErrorInvalidParameter,
         "negative parameter passed"},
        {"negative triangle count", 0, -1, ErrorPluginCommon, ErrorInvalidParameter,
         "negative parameter passed"},
        {"nothing", 0, 0, -1, 0, nullptr},
        {"triangles without vertices", 0, 7, -1, 0, nullptr},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Measured again for each row, so that a refused creation and a created-then-destroyed
        // geometry must both return to the same number of live blocks.
        const int64_t live = LiveBlocks();
        Geometry* geometry = GeometryCreate(c.vertices, c.triangles, 0);
        if (c.pluginId < 0) {
            ASSERT_NE(geometry, nullptr);
            EXPECT_EQ(GeometryGetVertexCount(geometry), c.vertices);
            EXPECT_EQ(GeometryGetTriangleCount(geometry), c.triangles);
            GeometryDestroy(geometry);
        } else {
            EXPECT_EQ(geometry, nullptr);
            // The code means something only together with the plugin id, so both are checked: the
            // vertex limit is reported by the world plugin, a negative count by the common one.
            const ErrorRecord error = TakeError();
            EXPECT_EQ(error.pluginId, c.pluginId);
            EXPECT_EQ(error.code, c.code);
            // A null text means that the row makes no claim about the wording, not that the text
            // must be empty.
            if (c.text != nullptr) {
                EXPECT_STREQ(LastDetail().text, c.text);
            }
        }
        EXPECT_EQ(LiveBlocks(), live);
    }
}

TEST_F(GeometryTest, ANewGeometryHasOneZeroedTargetAndTrianglesWithoutMaterial) {
    // 32 | 64 | 0x100 is 0x160. The last flag lies above the low byte, so the stored flags must
    // come back as 0x60.
    Geometry* geometry = GeometryCreate(5, 3, 32 | 64 | 0x100);
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->header.type, ObjectTypeGeometry);
    EXPECT_EQ(GeometryGetFormatFlags(geometry), 32u | 64u);  // a byte is kept
    EXPECT_EQ(geometry->referenceCount, 1);
    EXPECT_EQ(geometry->lockFlags, 0);
    // A new geometry does not start at 0. Other tests therefore read the count first and check the
    // difference.
    EXPECT_EQ(GeometryGetChangeCount(geometry), 2);
    EXPECT_EQ(geometry->meshHeader, nullptr);  // until the first unlock
    EXPECT_EQ(GeometryGetMaterialCount(geometry), 0);
    EXPECT_EQ(GeometryGetMorphTargetCount(geometry), 1);
    const SurfaceProperties* surface = GeometryGetSurfaceProperties(geometry);
    EXPECT_EQ(surface->ambient, 1.0f);
    EXPECT_EQ(surface->second, 1.0f);
    EXPECT_EQ(surface->diffuse, 1.0f);
    for (int i = 0; i < 3; ++i) {
        const GeometryTriangle& triangle = GeometryGetTriangles(geometry)[i];
        EXPECT_EQ(triangle.materialIndex, -1);
        // The OR of the three indices is zero exactly when each of them is zero, so one comparison
        // covers the triangle.
        EXPECT_EQ(triangle.vertex0 | triangle.vertex1 | triangle.vertex2, 0);
    }
    MorphTarget* target = GeometryGetMorphTarget(geometry, 0);
    ASSERT_NE(target, nullptr);
    // A target points back to its geometry, which is how functions that receive just a target can
    // find the vertex count.
    EXPECT_EQ(target->parent, geometry);
    EXPECT_TRUE(AllZero(MorphTargetGetVertices(target), 5 * sizeof(Vec3)));
    EXPECT_TRUE(AllZero(MorphTargetGetBoundingSphere(target), sizeof(Sphere)));
    // Counted through the plugin registered for the tests, so this shows that plugin constructors
    // run on creation and, after the destroy below, that destructors run once.
    EXPECT_EQ(geometryCounts.constructed, 1);
    GeometryDestroy(geometry);
    EXPECT_EQ(geometryCounts.destroyed, 1);
}

TEST_F(GeometryTest, TheArraysFollowTheFlagsAndStartZeroed) {
    // Flag 4 asks for texture coordinates, 8 for prelit colours and 16 for normals. Each is tried
    // alone, then together, so that an array that appears because of another's flag is noticed.
    const uint32_t cases[] = {0, 4, 8, 16, 4 | 8 | 16};
    for (uint32_t flags : cases) {
        SCOPED_TRACE(flags);
        Geometry* geometry = GeometryCreate(3, 1, flags);
        ASSERT_NE(geometry, nullptr);
        const RGBA* colours = GeometryGetPrelitColors(geometry);
        const TexCoords* uv = GeometryGetTexCoords(geometry);
        MorphTarget* target = GeometryGetMorphTarget(geometry, 0);
        const Vec3* normals = MorphTargetGetNormals(target);
        // Both sides are booleans, so this fails when the array is missing although asked for and
        // also when it is present although not asked for.
        EXPECT_EQ(colours != nullptr, (flags & 8) != 0);
        EXPECT_EQ(uv != nullptr, (flags & 4) != 0);
        EXPECT_EQ(normals != nullptr, (flags & 16) != 0);
        if (colours != nullptr) {
            EXPECT_TRUE(AllZero(colours, 3 * sizeof(RGBA)));
        }
        if (uv != nullptr) {
            EXPECT_TRUE(AllZero(uv, 3 * sizeof(TexCoords)));
        }
        if (normals != nullptr) {
            // One allocation: the normals follow the last vertex.
            EXPECT_EQ(normals, MorphTargetGetVertices(target) + 3);
            EXPECT_TRUE(AllZero(normals, 3 * sizeof(Vec3)));
        }
        GeometryDestroy(geometry);
    }
    // Without vertices there is no array whatever the flags.
    Geometry* empty = GeometryCreate(0, 2, 4 | 8 | 16);
    // Creation succeeds here: the two triangles exist, but vertex-sized arrays of length zero are
    // represented by null. Code that walks them must go by the vertex count and not treat null as
    // an error.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GeometryGetPrelitColors(empty), nullptr);
    EXPECT_EQ(GeometryGetTexCoords(empty), nullptr);
    EXPECT_EQ(MorphTargetGetVertices(GeometryGetMorphTarget(empty, 0)), nullptr);
    EXPECT_EQ(MorphTargetGetNormals(GeometryGetMorphTarget(empty, 0)), nullptr);
    GeometryDestroy(empty);
}

// Lets creation get one allocation further on each round until it succeeds. That visits each point
// of failure in turn without the test having to know the order of the allocations inside.
TEST_F(GeometryTest, EveryAllocationThatFailsFailsTheCreationWithNothingLeft) {
    const int64_t live = LiveBlocks();
    CountingMemory* memory = CountingMemoryGet();
    Geometry* geometry = nullptr;
    int failures = 0;
    // Stops at the first success. The limit of 20 only keeps a creation that never succeeds from
    // looping forever; the assertion after the loop then reports it.
    for (int64_t k = 0; geometry == nullptr && k < 20; ++k) {
        // failAfter is compared with the running total, not with a count from now, hence the
        // addition. With k = 0 the very next allocation fails; with k = 3 three succeed and the
        // fourth fails.
        memory->failAfter = memory->allocations + k;
        geometry = GeometryCreate(5, 4, 4 | 8 | 16);
        // Switched off before anything else runs, so that the checks below are not hit by the
        // forced failure.
        memory->failAfter = -1;
        if (geometry == nullptr) {
            ++failures;
            EXPECT_EQ(TakeError().code, ErrorOutOfMemory) << k;
            // Whatever the attempt had already allocated must have been given back. At k = 3, for
            // example, three blocks were taken before the failure and none may remain.
            EXPECT_EQ(LiveBlocks(), live) << k;
        }
    }
    ASSERT_NE(geometry, nullptr);
    // Colours, coordinates, triangles, target array, vertices; and the record itself when
    // free lists give every entry its own allocation.
    EXPECT_EQ(failures, FreeListGetHeapEntries() ? 6 : 5);
    // The normals add no failure of their own although flag 16 is set, because they share the
    // vertices' block.
    GeometryDestroy(geometry);
    EXPECT_EQ(LiveBlocks(), live);
}

// Collects the calls in a table of lambdas because their refusals differ: null from functions
// returning a pointer, 0 from the destroy and -1 from the counts. Each lambda answers true when
// its call gave the right one, and the loop then checks the common error code.
TEST_F(GeometryTest, NullArgumentsAreRefused) {
    Geometry* geometry = Quad();
    GeometryTriangle* triangle = GeometryGetTriangles(geometry);
    MorphTarget* target = GeometryGetMorphTarget(geometry, 0);
    // A valid material is needed so that the set-material call has exactly one null argument, the
    // triangle.
    Material* material = MaterialCreate();
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"create point", [&] { return GeometryCreatePoint(nullptr, 1.0f) == nullptr; }},
        {"add reference", [&] { return GeometryAddReference(nullptr) == nullptr; }},
        {"destroy", [&] { return GeometryDestroy(nullptr) == 0; }},
        {"vertex count", [&] { return GeometryGetVertexCount(nullptr) == -1; }},
        {"morph count", [&] { return GeometryGetMorphTargetCount(nullptr) == -1; }},
        {"set sphere", [&] { return MorphTargetSetBoundingSphere(target, nullptr) == nullptr; }},
        {"compute sphere",
         [&] { return MorphTargetComputeBoundingSphere(nullptr, nullptr) == nullptr; }},
        {"set material",
         [&] { return GeometrySetTriangleMaterial(geometry, nullptr, material) == nullptr; }},
        {"set vertices",
         [&] { return GeometrySetTriangleVertices(nullptr, triangle, 0, 0, 0) == nullptr; }},
        {"lock", [&] { return GeometryLock(nullptr, 1) == nullptr; }},
        {"unlock", [&] { return GeometryUnlock(nullptr) == nullptr; }},
        {"transform", [&] { return GeometryTransform(geometry, nullptr) == nullptr; }},
        {"meshes walk",
         [&] { return GeometryForAllMeshes(geometry, nullptr, nullptr) == nullptr; }},
        {"write", [&] { return GeometryStreamWrite(geometry, nullptr) == nullptr; }},
        {"read", [&] { return GeometryStreamRead(nullptr) == nullptr; }},
    };
    for (const auto& [what, call] : calls) {
        EXPECT_TRUE(call()) << what;
        // Taken after each call, so an error recorded by one row cannot stand in for one that the
        // next row failed to record.
        EXPECT_EQ(TakeError().code, ErrorInvalidArgument) << what;
    }
    // The header that Quad built is still there, so no refused call got as far as dropping it. The
    // refused transform in particular must check its matrix before it locks.
    EXPECT_NE(geometry->meshHeader, nullptr);
    MaterialDestroy(material);
    GeometryDestroy(geometry);
}

TEST_F(GeometryTest, NothingWhileTheModuleIsClosed) {
    // The calls below check just the null result and no error code, as the engine has been shut
    // down by then.
    EngineShutDown();
    EXPECT_EQ(GeometryCreate(1, 1, 0), nullptr);
    EXPECT_EQ(GeometryCreateEmpty(1.0f), nullptr);
}

TEST_F(GeometryTest, APointHasOneVertexOneTriangleAndItsMaterial) {
    Material* material = MaterialCreate();
    ASSERT_NE(material, nullptr);
    // The radius is taken as given, without the 1.001 margin that a computed sphere carries: 2.5
    // goes in and exactly 2.5 is read back below.
    Geometry* point = GeometryCreatePoint(material, 2.5f);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(GeometryGetVertexCount(point), 1);
    EXPECT_EQ(GeometryGetTriangleCount(point), 1);
    const GeometryTriangle& triangle = GeometryGetTriangles(point)[0];
    EXPECT_EQ(triangle.vertex0 | triangle.vertex1 | triangle.vertex2, 0);
    EXPECT_EQ(GeometryGetTriangleMaterial(point, &triangle), material);
    // Ours, the list's and the triangle's.
    EXPECT_EQ(material->referenceCount, 3);
    const Sphere* sphere = MorphTargetGetBoundingSphere(GeometryGetMorphTarget(point, 0));
    EXPECT_EQ(sphere->radius, 2.5f);
    EXPECT_EQ(sphere->centre.x, 0.0f);
    const Vec3* vertex = MorphTargetGetVertices(GeometryGetMorphTarget(point, 0));
    EXPECT_EQ(vertex->x, 0.0f);
    EXPECT_EQ(vertex->z, 0.0f);
    // The meshes are built: one mesh of the triangle with that material.
    ASSERT_NE(point->meshHeader, nullptr);
    ASSERT_EQ(point->meshHeader->meshCount, 1);
    EXPECT_EQ(MeshHeaderGetMeshes(point->meshHeader)[0].material, material);
    GeometryDestroy(point);
    // Destroying the point gives back two references, 3 - 2 = 1, and leaves the creator's. The
    // material dies with the MaterialDestroy that follows, so the destroyed count is read after
    // it.
    EXPECT_EQ(material->referenceCount, 1);
    MaterialDestroy(material);
    EXPECT_EQ(materialCounts.destroyed, 1);
}

TEST_F(GeometryTest, AnEmptyGeometryKeepsItsRadiusAndTheSharedEmptyHeader) {
    // A negative radius is refused before a geometry exists, so there is nothing to destroy on
    // this path.
    EXPECT_EQ(GeometryCreateEmpty(-0.5f), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    EXPECT_STREQ(LastDetail().text, "negative radius");

    Geometry* empty = GeometryCreateEmpty(3.0f);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GeometryGetFormatFlags(empty), 0u);
    // Compared by address: the geometry points at the common header for geometries without meshes,
    // so code that frees or edits a mesh header has to tell this one apart.
    EXPECT_EQ(empty->meshHeader, MeshHeaderGetEmpty());
    int calls = 0;
    // Walking no meshes is still a success and returns the geometry. A locked geometry, which has
    // no header at all, gets null from the same call.
    EXPECT_EQ(GeometryForAllMeshes(
                  empty,
                  [](Mesh* mesh, MeshHeader*, void* data) {
                      ++*static_cast<int*>(data);
                      return mesh;
                  },
                  &calls),
              empty);
    EXPECT_EQ(calls, 0);
    // Nothing recomputes the sphere of a geometry without vertices.
    MorphTarget* target = GeometryGetMorphTarget(empty, 0);
    // Filled with nines so that the stored values must really be written to it; a call that
    // returned early would leave 9 behind.
    Sphere sphere{{9.0f, 9.0f, 9.0f}, 9.0f};
    EXPECT_EQ(MorphTargetComputeBoundingSphere(target, &sphere), target);
    EXPECT_EQ(sphere.radius, 3.0f);
    EXPECT_EQ(sphere.centre.y, 0.0f);
    GeometryDestroy(empty);
}

TEST_F(GeometryTest, AGeometryLivesUntilItsLastReference) {
    Geometry* geometry = Quad();
    EXPECT_EQ(GeometryAddReference(geometry), geometry);
    // The destroy returns 1 when it merely drops a reference and also, below, when it frees the
    // geometry. The return value cannot tell the two apart, so the plugin's destroyed count is
    // used.
    EXPECT_EQ(GeometryDestroy(geometry), 1);
    EXPECT_EQ(geometryCounts.destroyed, 0);
    EXPECT_EQ(GeometryIsValid(geometry), 1);
    // Reading the record is valid here because one reference is left. After the next destroy just
    // the global counter may be read.
    EXPECT_EQ(geometry->referenceCount, 1);
    EXPECT_EQ(GeometryDestroy(geometry), 1);
    EXPECT_EQ(geometryCounts.destroyed, 1);
}

// 65,536 references (an instance each) do not wrap the count back to few: the geometry
// lives until the last is dropped. At the count's limit a further reference is refused,
// and so is an instance of the geometry, which keeps what it had.
TEST_F(GeometryTest, ReferenceCountsNeverWrap) {
    // Starts with one reference, so the loop below leads to 65537. Kept in 16 bits that would read
    // as 1, and the first drop would free a geometry that still had 65536 users.
    Geometry* geometry = Quad();
    for (int32_t i = 0; i < 65536; ++i)
        ASSERT_EQ(GeometryAddReference(geometry), geometry);
    EXPECT_EQ(geometry->referenceCount, 65537);
    for (int32_t i = 0; i < 65536; ++i)
        GeometryDestroy(geometry);
    // Checked after 65536 drops: exactly the original reference is left and the destructor has not
    // run.
    EXPECT_EQ(geometryCounts.destroyed, 0);
    EXPECT_EQ(geometry->referenceCount, 1);

    // The instance is given a different geometry first, so that the refusal below has a previous
    // value to preserve.
    Geometry* other = Quad();
    ModelInstance* instance = ModelInstanceCreate();
    ASSERT_EQ(ModelInstanceSetGeometry(instance, other, 0), instance);
    // Written directly, since reaching the limit by calls would take over two thousand million of
    // them. The true count is still 1 and must be put back before the cleanup.
    geometry->referenceCount = INT32_MAX;
    // Discards whatever error is pending, so that the next one taken comes from the refused
    // reference.
    TakeError();
    EXPECT_EQ(GeometryAddReference(geometry), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    EXPECT_EQ(geometry->referenceCount, INT32_MAX);
    // The new reference has to be obtained before the old geometry is let go. In the other order
    // this failure would leave the instance with nothing, or with a released geometry.
    EXPECT_EQ(ModelInstanceSetGeometry(instance, geometry, 0), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    EXPECT_EQ(ModelInstanceGetGeometry(instance), other);
    // One reference from the test and one from the instance, the same as before the refused call.
    EXPECT_EQ(other->referenceCount, 2);
    EXPECT_EQ(geometry->referenceCount, INT32_MAX);
    // Puts back the real count. With INT32_MAX left in place the destroy at the end would just
    // lower the number and the geometry would stay alive.
    geometry->referenceCount = 1;
    // Goes before the destroy of the other geometry and drops the instance's reference to it, from
    // 2 to 1. Both geometries are then freed by their own destroy, which gives the final count of
    // 2.
    ModelInstanceDestroy(instance);
    GeometryDestroy(other);
    GeometryDestroy(geometry);
    EXPECT_EQ(geometryCounts.destroyed, 2);
}

// Which lock bit drops the MeshHeader.
TEST_F(GeometryTest, OnlyTheTriangleBitDropsTheMeshHeader) {
    // A new geometry is made for each bit, because lock flags stay set and a dropped header would
    // affect the following rounds.
    for (uint32_t bit : {1u, 2u, 4u, 8u, 16u, 32u}) {
        SCOPED_TRACE(bit);
        Geometry* geometry = Quad();
        MeshHeader* header = geometry->meshHeader;
        ASSERT_NE(header, nullptr);
        // The sum below is an int while the count is a byte, so this comparison holds because a
        // new geometry's count is far from 255.
        const uint8_t changes = GeometryGetChangeCount(geometry);
        EXPECT_EQ(GeometryLock(geometry, bit), geometry);
        EXPECT_EQ(geometry->lockFlags, bit);
        EXPECT_EQ(GeometryGetChangeCount(geometry), changes + 1);
        EXPECT_EQ(geometry->meshHeader, bit == 1 ? nullptr : header);
        // For bit 1 this destroys a geometry that is still locked and has no header; for the
        // others the header goes with it.
        GeometryDestroy(geometry);
    }
}

TEST_F(GeometryTest, UnlockBuildsANewHeaderOnlyWhenTheTrianglesWereLocked) {
    Geometry* geometry = Quad();
    // The serial tells a rebuilt header from a kept one. The address would not do, as an allocator
    // may hand the freed block out again.
    const uint16_t first = geometry->meshHeader->serial;
    // Locking the vertices keeps the header, so the unlock finds nothing to build and the serial
    // stays the same.
    GeometryLock(geometry, GeometryLockVertices);
    EXPECT_EQ(GeometryUnlock(geometry), geometry);
    EXPECT_EQ(geometry->meshHeader->serial, first);

    // This lock includes the triangle bit, so the header is released at once and not at the
    // unlock.
    GeometryLock(geometry, GeometryLockAll);
    EXPECT_EQ(geometry->meshHeader, nullptr);
    // Locked: the meshes walk answers null without an error and calls nothing.
    int calls = 0;
    EXPECT_EQ(GeometryForAllMeshes(
                  geometry,
                  [](Mesh* mesh, MeshHeader*, void* data) {
                      ++*static_cast<int*>(data);
                      return mesh;
                  },
                  &calls),
              nullptr);
    EXPECT_EQ(calls, 0);
    // A locked geometry is an expected state for the walk. Callers have to take null without an
    // error as nothing to visit for now.
    EXPECT_EQ(TakeError().code, ErrorNone);

    EXPECT_EQ(GeometryUnlock(geometry), geometry);
    ASSERT_NE(geometry->meshHeader, nullptr);
    EXPECT_NE(geometry->meshHeader->serial, first);
    // The device clears the lock bits, not the unlock.
    EXPECT_EQ(geometry->lockFlags, GeometryLockAll);
    EXPECT_EQ(GeometryForAllMeshes(
                  geometry,
                  [](Mesh* mesh, MeshHeader*, void* data) {
                      ++*static_cast<int*>(data);
                      return mesh;
                  },
                  &calls),
              geometry);
    // The two triangles both have no material and so end up in a single mesh.
    EXPECT_EQ(calls, 1);
    GeometryDestroy(geometry);
}

TEST_F(GeometryTest, RebuildsEveryFrameAllocateOnlyTheirNewHeader) {
    // A skinned model locks everything and unlocks every frame. The first rebuild takes
    // the mesh module's working memory; from then on a frame takes one block (the new
    // header) and frees one (the old), whatever the allocator does with freed memory.
    for (uint32_t flags : {0u, uint32_t{GeometryFormatStrips}}) {
        // Both ways of building are measured, without and with the strips flag, since either could
        // allocate in a different pattern.
        SCOPED_TRACE(flags);
        constexpr int32_t kColumns = 20;
        // Twenty columns need 21 pairs of vertices, 42 in all, and two triangles per column, 40 in
        // all.
        Geometry* geometry = GeometryCreate(2 * (kColumns + 1), 2 * kColumns, flags);
        ASSERT_NE(geometry, nullptr);
        GeometryTriangle* triangles = GeometryGetTriangles(geometry);
        for (int32_t x = 0; x < kColumns; ++x) {
            // Column x starts at vertex 2x and uses the four vertices from there. Column 0 gives
            // (0, 1, 2) and (2, 1, 3); column 19 starts at 38 and ends at 41, the last of the 42.
            const auto a = static_cast<uint16_t>(2 * x);
            GeometrySetTriangleVertices(geometry, &triangles[2 * x], a, a + 1, a + 2);
            GeometrySetTriangleVertices(geometry, &triangles[2 * x + 1], a + 2, a + 1, a + 3);
        }
        // Done once outside the measured loop, because this unlock is the one that may also take
        // the working memory.
        ASSERT_EQ(GeometryUnlock(geometry), geometry);
        CountingMemory* memory = CountingMemoryGet();
        for (int frame = 0; frame < 3; ++frame) {
            const int64_t allocations = memory->allocations;
            const int64_t live = memory->live;
            // The lock releases the old header and the unlock allocates the new one. Allocations
            // therefore grow by one per frame, while the number of live blocks is the same at the
            // end as at the start.
            GeometryLock(geometry, GeometryLockAll);
            ASSERT_EQ(GeometryUnlock(geometry), geometry);
            EXPECT_EQ(memory->allocations - allocations, 1) << frame;
            EXPECT_EQ(memory->live, live) << frame;
        }
        // Makes sure that some working memory is held; otherwise the release checked below would
        // have nothing to prove.
        EXPECT_GT(MeshWorkMemoryBlocks(), 0);
        // The release must lower the live count by exactly the blocks the module reported. It also
        // makes the next value of flags start without working memory, so that its first unlock has
        // to take it anew.
        const int64_t live = memory->live;
        const int32_t kept = MeshWorkMemoryBlocks();
        EXPECT_EQ(MeshWorkMemoryRelease(), 1);
        EXPECT_EQ(MeshWorkMemoryBlocks(), 0);
        EXPECT_EQ(memory->live, live - kept);
        GeometryDestroy(geometry);
    }
}

TEST_F(GeometryTest, AFailedUnlockLeavesTheGeometryLockedForARetry) {
    Geometry* geometry = Quad();
    // Drops the header, so that the unlock has something to build and therefore must allocate.
    GeometryLock(geometry, GeometryLockTriangles);
    CountingMemory* memory = CountingMemoryGet();
    // No allocations are left to succeed: the next one fails, whichever part of the rebuild asks
    // for it.
    memory->failAfter = memory->allocations;
    EXPECT_EQ(GeometryUnlock(geometry), nullptr);
    memory->failAfter = -1;
    EXPECT_EQ(TakeError().code, ErrorOutOfMemory);
    EXPECT_EQ(geometry->meshHeader, nullptr);
    // No second lock is needed. The missing header is itself the sign that a build is due, so
    // calling unlock again finishes the work.
    EXPECT_EQ(GeometryUnlock(geometry), geometry);
    EXPECT_NE(geometry->meshHeader, nullptr);
    GeometryDestroy(geometry);
}

// Separates the calls that mark the geometry as changed from those that do not. Editing triangles,
// materials on triangles or the sphere leaves the count alone; the lock around such edits is what
// counts them.
TEST_F(GeometryTest, TheChangeCountCountsSettersAndStructuralChanges) {
    Geometry* geometry = Quad(16);
    GeometryTriangle* triangle = GeometryGetTriangles(geometry);
    Material* material = MaterialCreate();
    const SurfaceProperties surface{0.5f, 0.5f, 0.5f};
    const Sphere sphere{{1.0f, 2.0f, 3.0f}, 4.0f};
    const Matrix identity{{1, 0, 0}, MatrixFlagsIdentity, {0, 1, 0}, 0, {}, {0, 0, 1}, 0, {}, 0};
    // The rows run in order on one geometry and depend on it: removing target 1 works because the
    // row before added it. The last element is the expected rise of the count; the transform adds
    // 1 although it locks and unlocks inside.
    const std::vector<std::tuple<const char*, std::function<void()>, int>> steps = {
        {"flags", [&] { GeometrySetFormatFlags(geometry, 16 | 32); }, 1},
        {"surface", [&] { GeometrySetSurfaceProperties(geometry, &surface); }, 1},
        {"add target", [&] { GeometryAddMorphTarget(geometry); }, 1},
        {"remove target", [&] { GeometryRemoveMorphTarget(geometry, 1); }, 1},
        {"lock", [&] { GeometryLock(geometry, 2); }, 1},
        {"transform", [&] { GeometryTransform(geometry, &identity); }, 1},
        {"triangle vertices", [&] { GeometrySetTriangleVertices(geometry, triangle, 3, 2, 1); }, 0},
        {"triangle material", [&] { GeometrySetTriangleMaterial(geometry, triangle, material); },
         0},
        {"sphere",
         [&] { MorphTargetSetBoundingSphere(GeometryGetMorphTarget(geometry, 0), &sphere); }, 0},
        {"unlock", [&] { GeometryUnlock(geometry); }, 0},
    };
    for (const auto& [what, step, delta] : steps) {
        const int before = GeometryGetChangeCount(geometry);
        step();
        // The count is one byte, so the expected value is reduced the same way: 255 plus 1 would
        // have to read as 0.
        EXPECT_EQ(GeometryGetChangeCount(geometry), (before + delta) % 256) << what;
    }
    // It wraps at 256.
    const int before = GeometryGetChangeCount(geometry);
    // Each lock adds 1, so 256 of them bring a byte back to its starting value. Code that compares
    // counts to notice a change would miss exactly that many.
    for (int i = 0; i < 256; ++i)
        GeometryLock(geometry, 2);
    EXPECT_EQ(GeometryGetChangeCount(geometry), before);
    MaterialDestroy(material);
    GeometryDestroy(geometry);
}

TEST_F(GeometryTest, ATriangleVertexAtTheVertexCountIsRefusedWithNothingWritten) {
    Geometry* geometry = Quad();
    GeometryTriangle* triangle = &GeometryGetTriangles(geometry)[1];
    // The quad has vertices 0 to 3, so 4 is the first invalid index. It is tried in each position,
    // which shows that all three are checked before any is written.
    const uint16_t bad[3][3] = {{4, 0, 1}, {0, 4, 1}, {0, 1, 4}};
    for (const auto& v : bad) {
        EXPECT_EQ(GeometrySetTriangleVertices(geometry, triangle, v[0], v[1], v[2]), nullptr);
        EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
        EXPECT_STREQ(LastDetail().text, "Invalid vertex index");
        uint16_t a = 0, b = 0, c = 0;
        // Still (2, 1, 3) from Quad. In the third row 0 and 1 were valid, and yet neither may have
        // been stored.
        GeometryGetTriangleVertices(geometry, triangle, &a, &b, &c);
        EXPECT_EQ(a, 2);
        EXPECT_EQ(b, 1);
        EXPECT_EQ(c, 3);
    }
    // The range is the sole condition: a triangle that names a vertex twice is accepted.
    EXPECT_EQ(GeometrySetTriangleVertices(geometry, triangle, 3, 3, 0), geometry);
    uint16_t last = 9;
    // Outputs passed as null are skipped. The 9 set beforehand is replaced by the third index, 0.
    EXPECT_EQ(GeometryGetTriangleVertices(geometry, triangle, nullptr, nullptr, &last), geometry);
    EXPECT_EQ(last, 0);
    GeometryDestroy(geometry);
}

TEST_F(GeometryTest, MorphTargetsAreAddedZeroedAndRemovedWithTheLaterOnesMovingDown) {
    Geometry* geometry = GeometryCreate(2, 0, 16);
    ASSERT_NE(geometry, nullptr);
    // The call answers the index of the new target, not the count. Creation made target 0, so the
    // first added one is 1.
    EXPECT_EQ(GeometryAddMorphTarget(geometry), 1);
    EXPECT_EQ(GeometryAddMorphTarget(geometry), 2);
    EXPECT_EQ(GeometryGetMorphTargetCount(geometry), 3);
    for (int t = 0; t < 3; ++t) {
        MorphTarget* target = GeometryGetMorphTarget(geometry, t);
        // Two vertices and two normals lie one after the other in the target's block, so four
        // vectors are checked from the vertex pointer.
        EXPECT_TRUE(AllZero(MorphTargetGetVertices(target), 4 * sizeof(Vec3)));
        // Marks each target so that it can be recognised after it moves: target 2 holds 3 in its
        // first vertex and 30 in its second normal.
        MorphTargetGetVertices(target)[0].x = static_cast<float>(t + 1);
        MorphTargetGetNormals(target)[1].z = static_cast<float>(10 * (t + 1));
    }
    EXPECT_EQ(GeometryGetMorphTarget(geometry, 3), nullptr);
    EXPECT_EQ(GeometryGetMorphTarget(geometry, -1), nullptr);
    // With three targets index 3 is one too far. The removal is refused with null but without an
    // error, so callers have to look at the return value.
    EXPECT_EQ(GeometryRemoveMorphTarget(geometry, 3), nullptr);
    EXPECT_EQ(TakeError().code, ErrorNone);

    // The former target 2 becomes target 1, so 3 and 30 are found there below. An index kept from
    // before a removal may therefore name a different target.
    EXPECT_EQ(GeometryRemoveMorphTarget(geometry, 1), geometry);
    EXPECT_EQ(GeometryGetMorphTargetCount(geometry), 2);
    EXPECT_EQ(MorphTargetGetVertices(GeometryGetMorphTarget(geometry, 0))[0].x, 1.0f);
    EXPECT_EQ(MorphTargetGetVertices(GeometryGetMorphTarget(geometry, 1))[0].x, 3.0f);
    EXPECT_EQ(MorphTargetGetNormals(GeometryGetMorphTarget(geometry, 1))[1].z, 30.0f);
    // Two targets are left, so this succeeds, and the former target 2 moves down once more, to
    // index 0.
    EXPECT_EQ(GeometryRemoveMorphTarget(geometry, 0), geometry);
    // The last target stays.
    EXPECT_EQ(GeometryRemoveMorphTarget(geometry, 0), nullptr);
    EXPECT_EQ(TakeError().code, ErrorNone);
    EXPECT_EQ(GeometryGetMorphTargetCount(geometry), 1);
    EXPECT_EQ(MorphTargetGetVertices(GeometryGetMorphTarget(geometry, 0))[0].x, 3.0f);
    GeometryDestroy(geometry);
}

// A geometry whose target 0 holds the points.
Geometry* PointCloud(const std::vector<Vec3>& points) {
    // No triangles are made and the geometry is never unlocked, as the sphere needs just the
    // vertices. The caller owns the result and destroys it.
    Geometry* geometry = GeometryCreate(static_cast<int32_t>(points.size()), 0, 0);
    EXPECT_NE(geometry, nullptr);
    Vec3* vertices = MorphTargetGetVertices(GeometryGetMorphTarget(geometry, 0));
    for (size_t i = 0; i < points.size(); ++i)
        vertices[i] = points[i];
    return geometry;
}

TEST_F(GeometryTest, TheSphereOfTwoPointsIsExact) {
    Geometry* geometry = PointCloud({{0, 0, 0}, {4, 0, 0}});
    MorphTarget* target = GeometryGetMorphTarget(geometry, 0);
    Sphere sphere{};
    EXPECT_EQ(MorphTargetComputeBoundingSphere(target, &sphere), target);
    EXPECT_EQ(sphere.centre.x, 2.0f);
    EXPECT_EQ(sphere.centre.y, 0.0f);
    EXPECT_EQ(sphere.centre.z, 0.0f);
    // The box from 0 to 4 has its centre at 2 and the farthest vertex 2 away, so the radius is 2
    // times 1.001. The squared distance is 4, whose root is a whole number, which is why exact
    // equality can be asked for.
    EXPECT_EQ(sphere.radius, kMargin * 2.0f);
    EXPECT_NEAR(sphere.radius, 2.002f, 1e-6f);
    // Computing does not store.
    EXPECT_EQ(MorphTargetGetBoundingSphere(target)->radius, 0.0f);
    // Storing is a separate step that copies the caller's sphere into the target. Code that moves
    // vertices by hand has to do both, compute and set.
    EXPECT_EQ(MorphTargetSetBoundingSphere(target, &sphere), target);
    EXPECT_EQ(MorphTargetGetBoundingSphere(target)->radius, sphere.radius);
    GeometryDestroy(geometry);
}

TEST_F(GeometryTest, OneOrCoincidentVerticesGiveRadiusZero) {
    const std::vector<std::vector<Vec3>> clouds = {
        {{1, 2, 3}},
        {{-1, 5, 2}, {-1, 5, 2}, {-1, 5, 2}, {-1, 5, 2}},
    };
    for (const auto& cloud : clouds) {
        Geometry* geometry = PointCloud(cloud);
        // Starts with nines to show that centre and radius are written even when there is no
        // extent. The margin multiplies the distance, so 0 stays 0 and is not padded.
        Sphere sphere{{9, 9, 9}, 9};
        MorphTargetCalcBoundingSphere(GeometryGetMorphTarget(geometry, 0),
                                      static_cast<int32_t>(cloud.size()), &sphere);
        EXPECT_EQ(sphere.radius, 0.0f);
        EXPECT_EQ(sphere.centre.x, cloud[0].x);
        EXPECT_EQ(sphere.centre.y, cloud[0].y);
        EXPECT_EQ(sphere.centre.z, cloud[0].z);
        GeometryDestroy(geometry);
    }
}

TEST_F(GeometryTest, TheSphereHoldsEveryVertexJustOutsideTheFarthest) {
    std::vector<Vec3> cloud;
    // A fixed seed gives the same cloud on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    const auto next = [&seed] {
        // The unsigned product wraps modulo 2^32, which the language defines.
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^24 gives 0 up to 1,
        // and the rest maps that to -7 up to about 13, so the cloud is not centred on the origin.
        return static_cast<float>(seed >> 8) / 16777216.0f * 20.0f - 7.0f;
    };
    // The factors stretch the axes differently: y spans about -3.5 to 6.5 and z about -14 to 26. A
    // mixed-up axis would thus show in the centre.
    for (int i = 0; i < 500; ++i)
        cloud.push_back({next(), next() * 0.5f, next() * 2.0f});
    Geometry* geometry = PointCloud(cloud);
    Sphere sphere{};
    MorphTargetComputeBoundingSphere(GeometryGetMorphTarget(geometry, 0), &sphere);
    // The reference: the box centre and the farthest vertex, in double.
    double low[3] = {1e9, 1e9, 1e9}, high[3] = {-1e9, -1e9, -1e9};
    for (const Vec3& p : cloud) {
        const double c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], c[k]);
            high[k] = std::max(high[k], c[k]);
        }
    }
    const double centre[3] = {(low[0] + high[0]) / 2, (low[1] + high[1]) / 2,
                              (low[2] + high[2]) / 2};
    double farthest = 0;
    for (const Vec3& p : cloud) {
        const double d = std::hypot(p.x - centre[0], p.y - centre[1], p.z - centre[2]);
        farthest = std::max(farthest, d);
        // The stated guarantee: no vertex lies outside. It holds because the margin of 0.001 is
        // larger than the error allowed for the radius below, 0.0003.
        EXPECT_LE(std::hypot(p.x - sphere.centre.x, p.y - sphere.centre.y, p.z - sphere.centre.z),
                  sphere.radius);
    }
    // The reference is worked out in double and the sphere in float, so the centres agree within a
    // tolerance and not exactly.
    EXPECT_NEAR(sphere.centre.x, centre[0], 1e-5);
    EXPECT_NEAR(sphere.centre.y, centre[1], 1e-5);
    EXPECT_NEAR(sphere.centre.z, centre[2], 1e-5);
    // 1.001 times the distance, within the table square root's precision.
    EXPECT_NEAR(sphere.radius / farthest, 1.001, 3e-4);
    GeometryDestroy(geometry);
}

TEST_F(GeometryTest, TransformMovesEveryTargetRenormalisesAndRecomputesSpheres) {
    Geometry* geometry = GeometryCreate(3, 1, 16);
    ASSERT_NE(geometry, nullptr);
    ASSERT_EQ(GeometryAddMorphTarget(geometry), 1);
    const Vec3 points[3] = {{1, 0, 0}, {0, 2, -1}, {-3, 1, 4}};
    // The three are already of unit length, for example 0.48² + 0.6² + 0.64² = 0.2304 + 0.36 +
    // 0.4096 = 1, so any change of length comes from the matrix.
    const Vec3 normals[3] = {{1, 0, 0}, {0, 0.6f, 0.8f}, {0.48f, 0.6f, 0.64f}};
    for (int t = 0; t < 2; ++t) {
        MorphTarget* target = GeometryGetMorphTarget(geometry, t);
        for (int i = 0; i < 3; ++i) {
            // Target 1 gets twice the positions of target 0, so handling one target twice and the
            // other not at all would be noticed.
            MorphTargetGetVertices(target)[i] = Vec3Scale(points[i], static_cast<float>(t + 1));
            MorphTargetGetNormals(target)[i] = normals[i];
        }
    }
    GeometryTriangle* triangle = GeometryGetTriangles(geometry);
    GeometrySetTriangleVertices(geometry, triangle, 0, 1, 2);
    GeometryLock(geometry, GeometryLockTriangles);  // the transform unlocks
    // Scale by (2, 3, 4), then move by (1, -2, 5).
    const Matrix matrix{{2, 0, 0}, 0, {0, 3, 0}, 0, {}, {0, 0, 4}, 0, {1, -2, 5}, 0};
    const uint8_t changes = GeometryGetChangeCount(geometry);
    EXPECT_EQ(GeometryTransform(geometry, &matrix), geometry);
    // The transform locks once for the whole geometry, so the count rises by 1 even with two
    // targets.
    EXPECT_EQ(GeometryGetChangeCount(geometry), changes + 1);
    // Bits 2 and 4 are added to the triangle bit that was already set. The unlock inside leaves
    // the lock flags standing, so they can all still be read here.
    EXPECT_EQ(geometry->lockFlags, GeometryLockTriangles | 6);
    // The triangles were locked and no header had been built before, so this one comes from the
    // unlock inside the transform.
    EXPECT_NE(geometry->meshHeader, nullptr);
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        MorphTarget* target = GeometryGetMorphTarget(geometry, t);
        const float s = static_cast<float>(t + 1);
        for (int i = 0; i < 3; ++i) {
            const Vec3& p = MorphTargetGetVertices(target)[i];
            // For point (0, 2, -1) in target 1, s is 2 and the result is x = 1, y = 3 * 2 * 2 - 2
            // = 10, z = 4 * 2 * -1 + 5 = -3. Scaling comes first and the move after it.
            EXPECT_FLOAT_EQ(p.x, 2 * s * points[i].x + 1);
            EXPECT_FLOAT_EQ(p.y, 3 * s * points[i].y - 2);
            EXPECT_FLOAT_EQ(p.z, 4 * s * points[i].z + 5);
            // Normals take the scale but not the move, and are then brought back to unit length.
            // (0, 0.6, 0.8) becomes (0, 1.8, 3.2), of length about 3.67, and so about (0, 0.49,
            // 0.87).
            const double n[3] = {2.0 * normals[i].x, 3.0 * normals[i].y, 4.0 * normals[i].z};
            const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            const Vec3& m = MorphTargetGetNormals(target)[i];
            EXPECT_NEAR(m.x, n[0] / length, 1e-3);
            EXPECT_NEAR(m.y, n[1] / length, 1e-3);
            EXPECT_NEAR(m.z, n[2] / length, 1e-3);
        }
        Sphere expected{};
        // Computed afresh from the moved vertices with the same function, so the stored sphere
        // must match exactly. A sphere left over from before the transform would not.
        MorphTargetComputeBoundingSphere(target, &expected);
        const Sphere* stored = MorphTargetGetBoundingSphere(target);
        EXPECT_EQ(stored->radius, expected.radius);
        EXPECT_EQ(stored->centre.y, expected.centre.y);
        EXPECT_GT(stored->radius, 0.0f);
    }
    GeometryDestroy(geometry);

    // Without vertices the sphere stays as it was given.
    Geometry* empty = GeometryCreateEmpty(2.0f);
    // The move by (1, -2, 5) is not applied to the sphere either: with no vertices to compute
    // from, centre and radius are both left alone.
    EXPECT_EQ(GeometryTransform(empty, &matrix), empty);
    EXPECT_EQ(MorphTargetGetBoundingSphere(GeometryGetMorphTarget(empty, 0))->radius, 2.0f);
    EXPECT_EQ(MorphTargetGetBoundingSphere(GeometryGetMorphTarget(empty, 0))->centre.x, 0.0f);
    GeometryDestroy(empty);
}

TEST_F(GeometryTest, ATransformWhoseUnlockFailsDropsAReference) {
    Geometry* geometry = Quad();
    // Raises the count to 2, so that the geometry survives the failure and can be inspected. A
    // caller with a single reference must not use the geometry after a failed transform, nor
    // destroy it again.
    GeometryAddReference(geometry);
    // Without the triangle lock the header would remain, the unlock inside would have nothing to
    // allocate and the forced failure would not occur.
    GeometryLock(geometry, GeometryLockTriangles);
    const Matrix identity{{1, 0, 0}, MatrixFlagsIdentity, {0, 1, 0}, 0, {}, {0, 0, 1}, 0, {}, 0};
    CountingMemory* memory = CountingMemoryGet();
    memory->failAfter = memory->allocations;
    EXPECT_EQ(GeometryTransform(geometry, &identity), nullptr);
    memory->failAfter = -1;
    // The count went from 2 to 1 in the failed call, and this remaining reference is the one
    // destroyed below.
    EXPECT_EQ(geometry->referenceCount, 1);
    EXPECT_EQ(geometry->meshHeader, nullptr);
    GeometryDestroy(geometry);
    EXPECT_EQ(geometryCounts.destroyed, 1);
}

// Follows the reference counts through each change. The sums are written as the creator's
// reference plus those held by the geometry: one for the material's place in the list and one for
// each triangle that uses it.
TEST_F(GeometryTest, TrianglesCountTheirMaterials) {
    Material* a = MaterialCreate();
    Material* b = MaterialCreate();
    Geometry* geometry = GeometryCreate(3, 3, 0);
    GeometryTriangle* triangles = GeometryGetTriangles(geometry);
    EXPECT_EQ(GeometrySetTriangleMaterial(geometry, &triangles[0], a), geometry);
    EXPECT_EQ(GeometrySetTriangleMaterial(geometry, &triangles[1], a), geometry);
    // One list entry and two triangles.
    EXPECT_EQ(a->referenceCount, 1 + 3);
    EXPECT_EQ(GeometryGetMaterialCount(geometry), 1);
    // The second triangle finds the material already in the list and reuses entry 0 instead of
    // appending it again.
    EXPECT_EQ(triangles[1].materialIndex, 0);
    // Setting what a triangle has changes nothing.
    GeometrySetTriangleMaterial(geometry, &triangles[1], a);
    EXPECT_EQ(a->referenceCount, 1 + 3);
    // Clearing drops the triangle's reference; the list entry stays.
    EXPECT_EQ(GeometrySetTriangleMaterial(geometry, &triangles[0], nullptr), geometry);
    EXPECT_EQ(triangles[0].materialIndex, -1);
    EXPECT_EQ(a->referenceCount, 1 + 2);
    EXPECT_EQ(GeometryGetMaterialCount(geometry), 1);
    // From a to b.
    GeometrySetTriangleMaterial(geometry, &triangles[1], b);
    // No triangle uses a any more, yet its list entry still holds a reference. Indices of other
    // materials thus stay valid, at the price of keeping a alive until the geometry goes.
    EXPECT_EQ(a->referenceCount, 1 + 1);
    EXPECT_EQ(b->referenceCount, 1 + 2);
    EXPECT_EQ(triangles[1].materialIndex, 1);
    EXPECT_EQ(GeometryGetTriangleMaterial(geometry, &triangles[1]), b);
    // Index -1 is the normal state of having no material, so null comes back without an error.
    EXPECT_EQ(GeometryGetTriangleMaterial(geometry, &triangles[0]), nullptr);
    EXPECT_EQ(TakeError().code, ErrorNone);
    EXPECT_EQ(GeometryGetMaterial(geometry, 0), a);
    // The list holds a and b, so 2 is the first index past the end. Here null does come with an
    // error.
    EXPECT_EQ(GeometryGetMaterial(geometry, 2), nullptr);
    ErrorRecord error = TakeError();
    EXPECT_EQ(error.pluginId, ErrorPluginWorld);
    EXPECT_EQ(error.code, WorldErrorIndexOutOfRange);
    // An index written past the list reads as an error and is replaced as no material.
    triangles[2].materialIndex = 7;
    EXPECT_EQ(GeometryGetTriangleMaterial(geometry, &triangles[2]), nullptr);
    EXPECT_EQ(TakeError().code, WorldErrorIndexOutOfRange);
    EXPECT_EQ(GeometrySetTriangleMaterial(geometry, &triangles[2], b), geometry);
    // Drops the error that may have been recorded while the setter looked up the bad index; the
    // call itself succeeded.
    TakeError();
    // The list entry and two triangles, on top of the creator's. The count of a is unchanged, so
    // no reference was given back for the invalid index.
    EXPECT_EQ(b->referenceCount, 1 + 3);
    EXPECT_EQ(a->referenceCount, 1 + 1);
    // Walking the materials in list order.
    std::vector<Material*> seen;
    GeometryForAllMaterials(
        geometry,
        [](Material* material, void* data) {
            static_cast<std::vector<Material*>*>(data)->push_back(material);
            return material;
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<Material*>{a, b}));
    GeometryDestroy(geometry);
    EXPECT_EQ(a->referenceCount, 1);
    EXPECT_EQ(b->referenceCount, 1);
    MaterialDestroy(a);
    MaterialDestroy(b);
    EXPECT_EQ(materialCounts.destroyed, 2);
}

// The scene code's pattern: materials set on triangles still at -1, then the creator's
// references dropped, so that the geometry holds the only ones.
TEST_F(GeometryTest, TheSceneCodesMaterialPatternLeavesNothingAfterDestroy) {
    // Taken before the materials are made, so the final comparison covers them as well as the
    // geometry.
    const int64_t live = LiveBlocks();
    Geometry* geometry = GeometryCreate(8, 12, 32 | 64 | 16 | 4);
    ASSERT_NE(geometry, nullptr);
    GeometryLock(geometry, GeometryLockAll);
    Material* materials[3];
    for (Material*& material : materials)
        material = MaterialCreate();
    GeometryTriangle* triangles = GeometryGetTriangles(geometry);
    for (int t = 0; t < 12; ++t) {
        ASSERT_EQ(triangles[t].materialIndex, -1);
        // The offsets 0, 1 and 3 modulo 8 give three different vertices within range for any t; t
        // = 7 gives (7, 0, 2).
        GeometrySetTriangleVertices(geometry, &triangles[t], static_cast<uint16_t>(t % 8),
                                    static_cast<uint16_t>((t + 1) % 8),
                                    static_cast<uint16_t>((t + 3) % 8));
        // Twelve triangles over three materials make four for each, which the reference count
        // below relies on.
        GeometrySetTriangleMaterial(geometry, &triangles[t], materials[t % 3]);
    }
    for (Material* material : materials) {
        // Here this drops a reference without freeing. Reading the count on the next line is valid
        // just because the geometry still holds the material.
        MaterialDestroy(material);
        EXPECT_EQ(material->referenceCount, 1 + 4);  // the list's and four triangles'
    }
    EXPECT_EQ(GeometryUnlock(geometry), geometry);
    // Triangles are grouped by material, so the three interleaved sets of four become three
    // meshes.
    EXPECT_EQ(geometry->meshHeader->meshCount, 3);
    EXPECT_EQ(materialCounts.destroyed, 0);
    GeometryDestroy(geometry);
    EXPECT_EQ(materialCounts.destroyed, 3);
    EXPECT_EQ(LiveBlocks(), live);
}

TEST_F(GeometryTest, AListThatCannotGrowLeavesTheTriangleAsItWas) {
    Material* material = MaterialCreate();
    Geometry* geometry = GeometryCreate(3, 1, 0);
    GeometryTriangle* triangle = GeometryGetTriangles(geometry);
    CountingMemory* memory = CountingMemoryGet();
    // The list is still empty, so the first material needs memory for its array, and that
    // allocation is the one that fails.
    memory->failAfter = memory->allocations;
    EXPECT_EQ(GeometrySetTriangleMaterial(geometry, triangle, material), nullptr);
    memory->failAfter = -1;
    EXPECT_EQ(TakeError().code, ErrorOutOfMemory);
    // The index must not be written before the list has taken the material, or the triangle would
    // point at an entry that does not exist. The material's count is also back at the creator's
    // one.
    EXPECT_EQ(triangle->materialIndex, -1);
    EXPECT_EQ(material->referenceCount, 1);
    GeometryDestroy(geometry);
    MaterialDestroy(material);
}

TEST_F(GeometryTest, MaterialListCopyTakesAReferencePerEntry) {
    MaterialList source;
    MaterialListInit(&source);
    Material* a = MaterialCreate();
    Material* b = MaterialCreate();
    // The append keeps duplicates: a fills entries 0 and 2 and therefore gains two references.
    for (Material* material : {a, b, a})
        MaterialListAppendMaterial(&source, material);
    MaterialList copy{};
    EXPECT_EQ(MaterialListCopy(&copy, &source), &copy);
    EXPECT_EQ(copy.count, 3);
    // The copy takes over the capacity, not just the count, and the slots behind the third entry
    // must read as null.
    EXPECT_EQ(copy.space, source.space);
    EXPECT_NE(copy.array, source.array);
    for (int32_t i = 0; i < copy.space; ++i)
        EXPECT_EQ(copy.array[i], i < 3 ? source.array[i] : nullptr) << i;
    // For a: the creator's, two from the source and two from the copy, 5 in all. For b it is 1 + 1
    // + 1 = 3.
    EXPECT_EQ(a->referenceCount, 1 + 2 + 2);
    EXPECT_EQ(b->referenceCount, 1 + 1 + 1);
    // Gives back the references of the copy before the variable is used again, since a copy writes
    // over its destination.
    MaterialListDeinit(&copy);

    // A source without an array gives an empty list.
    MaterialList empty;
    MaterialListInit(&empty);
    // Filled with a wrong pointer and counts on purpose: the copy has to overwrite these fields
    // without following or freeing them. A list that still owns something must be released before
    // it is used as a destination.
    copy = MaterialList{reinterpret_cast<Material**>(&copy), 9, 9};
    EXPECT_EQ(MaterialListCopy(&copy, &empty), &copy);
    EXPECT_EQ(copy.array, nullptr);
    EXPECT_EQ(copy.count, 0);

    // Without memory: an empty list and nothing taken.
    CountingMemory* memory = CountingMemoryGet();
    memory->failAfter = memory->allocations;
    EXPECT_EQ(MaterialListCopy(&copy, &source), nullptr);
    memory->failAfter = -1;
    EXPECT_EQ(TakeError().code, ErrorOutOfMemory);
    EXPECT_EQ(copy.array, nullptr);
    EXPECT_EQ(copy.count, 0);
    EXPECT_EQ(copy.space, 0);
    // Two references from the source and the creator's. None was taken for the failed copy, so
    // there is nothing to release in it.
    EXPECT_EQ(a->referenceCount, 1 + 2);
    MaterialListDeinit(&source);
    MaterialDestroy(a);
    MaterialDestroy(b);
}

TEST_F(GeometryTest, PluginsRegisterBeforeTheModuleOpens) {
    // The offset is where the plugin's data lies in the geometry record, and -1 stands for a
    // plugin that is not registered. Zero must thus be accepted as an offset where a plugin may
    // come first.
    EXPECT_GT(GeometryGetPluginOffset(kCountingPluginId), 0);
    EXPECT_GE(GeometryGetPluginOffset(0x50E), 0);  // the mesh extension, from the attach
    EXPECT_EQ(GeometryGetPluginOffset(0x7F7F), -1);
    // The record size is fixed once the engine is open, so adding data to it is refused from then
    // on.
    EXPECT_EQ(GeometryRegisterPlugin(4, 0x7F02, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(TakeError().code, ErrorPluginAfterOpen);
    // One of the three stream callbacks is null, which is enough to refuse the whole set.
    EXPECT_EQ(GeometryRegisterPluginStream(kCountingPluginId, nullptr, GeometryMeshExtensionWrite,
                                           GeometryMeshExtensionGetSize),
              -1);
    EXPECT_EQ(TakeError().code, ErrorInvalidArgument);

    // A negative size is refused before the engine opens as well.
    EngineShutDown();
    WorldStartSteps steps;
    steps.beforeOpen = [] {
        // Both results are checked inside the hook: the negative size must be refused and the
        // registration after it must still work. The offsets read after the start confirm the
        // same.
        return GeometryRegisterPlugin(-4, 0x7F03, nullptr, nullptr, nullptr) == -1 &&
               GeometryRegisterPlugin(8, 0x7F04, nullptr, nullptr, nullptr) >= 0;
    };
    ASSERT_TRUE(WorldEngineStart(steps));
    EXPECT_EQ(GeometryGetPluginOffset(0x7F03), -1);
    EXPECT_GE(GeometryGetPluginOffset(0x7F04), 0);
}

TEST_F(GeometryTest, ARefusingConstructorFailsTheCreationWithNothingLeft) {
    // Plain records: every geometry its own block, so a kept record would stay live.
    EngineShutDown();
    // Clears what the fixture's own start had counted, including the switch that makes the
    // constructor refuse.
    geometryCounts = PluginCounts{};
    WorldStartSteps steps;
    steps.memory = CountingMemoryInstall();
    steps.initFlags = EngineInitPlainAllocation;
    steps.beforeOpen = [] {
        // The second plugin's constructor can be told to refuse through the shared counters. A
        // lambda without captures is needed, as it is passed as a plain function pointer.
        return GeometryRegisterPlugin(4, kCountingPluginId, nullptr, nullptr, nullptr) > 0 &&
               GeometryRegisterPlugin(
                   4, kCountingPluginId + 1,
                   [](void* object, int32_t, int32_t) -> void* {
                       return geometryCounts.refuseConstruction ? nullptr : object;
                   },
                   nullptr, nullptr) > 0;
    };
    ASSERT_TRUE(WorldEngineStart(steps));
    Material* material = MaterialCreate();
    // Measured after the material is made, so that just the blocks left by the creations below
    // could raise it.
    const int64_t live = LiveBlocks();
    geometryCounts.refuseConstruction = true;
    EXPECT_EQ(GeometryCreate(4, 2, 4 | 8 | 16), nullptr);
    // Takes a second route to the same refusal. The point must not keep a reference to the
    // material when the geometry beneath it could not be made.
    EXPECT_EQ(GeometryCreatePoint(material, 1.0f), nullptr);
    EXPECT_EQ(LiveBlocks(), live);
    EXPECT_EQ(material->referenceCount, 1);
    geometryCounts.refuseConstruction = false;
    // The same call succeeds once the constructor agrees, which shows that the refusals left the
    // module usable.
    Geometry* geometry = GeometryCreatePoint(material, 1.0f);
    ASSERT_NE(geometry, nullptr);
    GeometryDestroy(geometry);
    EXPECT_EQ(LiveBlocks(), live);
    MaterialDestroy(material);
}

TEST_F(GeometryTest, TheModuleCloseReleasesTheGeometriesStillAlive) {
    Material* material = MaterialCreate();
    // Leaves geometries in different states for the close to find: one with a material on a
    // triangle, one empty, one point and one never unlocked. Their references are deliberately not
    // dropped here.
    Geometry* quad = Quad(4 | 8 | 16);
    GeometrySetTriangleMaterial(quad, &GeometryGetTriangles(quad)[0], material);
    GeometryCreateEmpty(1.0f);
    GeometryCreatePoint(material, 1.0f);
    GeometryCreate(3, 2, 16);  // never unlocked
    // Drops the creator's reference, so that the material is kept alive by the quad and the point
    // alone.
    MaterialDestroy(material);
    EXPECT_EQ(geometryCounts.constructed, 4);
    // The stop has to run the geometries' destructors while plugins and materials can still be
    // used, since releasing a geometry also releases its materials.
    EXPECT_EQ(EngineStop(), 1);
    EXPECT_EQ(geometryCounts.destroyed, 4);
    // Both geometries that used the material gave back their references, so it was destroyed once
    // and not twice.
    EXPECT_EQ(materialCounts.destroyed, 1);
    EngineShutDown();
    // Everything the engine took from the counting table went back.
    EXPECT_EQ(LiveBlocks(), 0);
}

}  // namespace
