// The geometry module (0x503): geometry records, morph targets and their spheres,
// triangles and their materials, lock and unlock, transformation and the plugins.
#include "engine/world/geometry.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "engine/core/memory.h"
#include "engine/core/memory_functions.h"
#include "engine/core/streams.h"
#include "engine/world/geometry_module.h"
#include "engine/world/meshes.h"
#include "engine/world/world_chunks.h"

namespace {

// Passed on as entriesPerBlock in GeometryFreeListModule; it shapes how the free list grows and
// does not limit how many geometries can exist.
constexpr int32_t kGeometriesPerBlock = 20;
// Spheres are this much larger than the farthest vertex (the float with bits
// 0x3F8020C5), so that rounding never leaves a vertex outside.
const float kSphereMargin = std::bit_cast<float>(0x3F8020C5u);

// The module's own data, reached through GeometryBlock. GeometryFreeListModule finds the list in
// it by offsetof, and GeometryModuleDataSize tells how large it is.
struct GeometryModuleBlock {
    FreeList* geometries;  // records of the geometry registry's full size
};

// The size starts at that of the plain record and plugins add their blocks to it, so code that
// clears or allocates a whole geometry must use the registry's size and not sizeof(Geometry).
PluginRegistry geometryRegistry = PluginRegistryMake(sizeof(Geometry));

GeometryModuleBlock* GeometryBlock() {
    return CoreModuleData<GeometryModuleBlock>(worldModuleGeometry);
}

void RaiseInvalidParameter(const char* text) {
    ErrorRaiseCommon(ErrorInvalidParameter, text);
}

void RaiseIndexOutOfRange() {
    ErrorRaise(ErrorPluginWorld, ErrorMakeCode(WorldErrorIndexOutOfRange));
}

// A template because the walks take callbacks of different function types. A null callback is
// recorded as an error here, so the caller only has to return.
template <typename Callback>
bool CallbackGiven(Callback callback) {
    if (callback == nullptr)
        ErrorRaiseCommon(ErrorInvalidArgument);
    return callback != nullptr;
}

// The -1 that marks a triangle without material is outside the list too. Callers for whom "none"
// is not an error test for -1 before they ask here.
bool IndexInList(const MaterialList* list, int32_t index) {
    return index >= 0 && index < list->count;
}

// Frees the target's arrays and moves the later targets down (the array keeps its size).
void RemoveTarget(Geometry* geometry, int32_t index) {
    // Normals lie in the same allocation, behind the vertices (GeometryAddMorphTarget), so this
    // one call frees both.
    MemoryFree(geometry->morphTargets[index].vertices);
    MorphTarget* targets = geometry->morphTargets;
    // The ranges overlap, hence memmove. With 3 targets and index 0, two targets move down; for
    // the last index the size is 0. A MorphTarget pointer taken earlier then refers to a different
    // target or to an unused slot.
    std::memmove(static_cast<void*>(targets + index), targets + index + 1,
                 static_cast<size_t>(geometry->morphTargetCount - index - 1) * sizeof(MorphTarget));
    --geometry->morphTargetCount;
    ++geometry->changeCount;
}

// Everything a geometry owns besides its plugins' data and its MeshHeader; the record
// goes back to the free list.
void ReleaseRecord(Geometry* geometry) {
    // GeometryCreate also comes here with a half-made geometry, so any of these arrays may still
    // be null. This relies on the record having been cleared before its first allocation.
    MemoryFree(geometry->prelitColours);
    MemoryFree(geometry->texCoords);
    geometry->prelitColours = nullptr;
    geometry->texCoords = nullptr;
    // Going from the last target to the first means that no removal has to move any others.
    for (int32_t i = geometry->morphTargetCount - 1; i >= 0; --i)
        RemoveTarget(geometry, i);
    MemoryFree(geometry->morphTargets);
    geometry->morphTargets = nullptr;
    // Each triangle with a material holds one reference to it, taken when its index was set. They
    // are given back while the list can still turn an index into a material, so this loop must
    // stay before MaterialListDeinit.
    for (int32_t i = 0; i < geometry->triangleCount; ++i) {
        GeometryTriangle& triangle = geometry->triangles[i];
        if (IndexInList(&geometry->materials, triangle.materialIndex))
            MaterialDestroy(MaterialListGetMaterial(&geometry->materials, triangle.materialIndex));
        triangle.materialIndex = -1;
    }
    MemoryFree(geometry->triangles);
    geometry->triangles = nullptr;
    MaterialListDeinit(&geometry->materials);
    if (GeometryModuleBlock* block = GeometryBlock())
        FreeListEntryFree(block->geometries, geometry);
}

// The MeshHeader of the triangles as they are now, or null (nothing changed).
MeshHeader* BuildMeshHeader(const Geometry* geometry) {
    MeshBuildList* list = MeshBuildListCreate(geometry->triangleCount);
    if (list == nullptr)
        return nullptr;
    // The list was made for exactly these triangles: they are written straight in
    // (this runs at every unlock, so every frame for a skinned model).
    const MaterialList& materials = geometry->materials;
    // One entry is written per triangle, in triangle order, with the index already resolved to a
    // material pointer.
    for (int32_t i = 0; i < geometry->triangleCount; ++i) {
        const GeometryTriangle& triangle = geometry->triangles[i];
        // An index the caller left outside the list draws without material.
        Material* material = IndexInList(&materials, triangle.materialIndex)
                                 ? materials.array[triangle.materialIndex]
                                 : nullptr;
        list->entries[i] =
            MeshBuildEntry{triangle.vertex0, triangle.vertex1, triangle.vertex2, material};
    }
    // The entries were stored directly, so the count has to be set by hand before the list is
    // handed to the builder.
    list->count = geometry->triangleCount;
    const uint32_t flags =
        (geometry->header.flags & GeometryFormatStrips) != 0 ? MeshHeaderStrips : 0;
    MeshHeader* header = MeshHeaderBuild(list, flags);
    // The list is destroyed here only when the build fails. After a success it is no longer this
    // function's to free.
    if (header == nullptr)
        MeshBuildListDestroy(list);
    return header;
}

// The unlock step that ends the creators: a failed build releases the geometry.
Geometry* UnlockOrRelease(Geometry* geometry) {
    // Unlocking fails when the mesh build fails. GeometryDestroy drops one reference, and for a
    // geometry fresh from GeometryCreate that is the only one, so everything it holds goes with
    // it.
    if (GeometryUnlock(geometry) == nullptr) {
        GeometryDestroy(geometry);
        return nullptr;
    }
    return geometry;
}

// Centres the sphere on the middle of the bounding box and reaches to the farthest point. For
// (0,0,0) and (6,8,0) the centre is (3,4,0), the largest squared distance 25, the distance about 5
// and the radius about 5.005 with the margin. The count must be positive; both callers deal with
// empty targets themselves.
void ComputeSphere(const Vec3* points, int32_t count, Sphere* out) {
    BBox box;
    BBoxCalculate(&box, points, count);
    const Vec3 centre{(box.max.x + box.min.x) * 0.5f, (box.max.y + box.min.y) * 0.5f,
                      (box.max.z + box.min.z) * 0.5f};
    // Differences and squares are kept in double, and only the largest is rounded to float, just
    // before the root. Comparing squares needs one root for the whole set instead of one per
    // point.
    double farthest = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        const double dx = static_cast<double>(points[i].x) - centre.x;
        const double dy = static_cast<double>(points[i].y) - centre.y;
        const double dz = static_cast<double>(points[i].z) - centre.z;
        const double squared = dy * dy + dz * dz + dx * dx;
        if (squared > farthest)
            farthest = squared;
    }
    // A single point, or points that all coincide, leaves 0 here and gets radius 0 without a root
    // being taken.
    const float distance = farthest > 0.0 ? FastSqrt(static_cast<float>(farthest)) : 0.0f;
    out->centre = centre;
    out->radius = kSphereMargin * distance;
}

// Sets the lock bits for the device, and numbers the edit for each copy it keeps.
void MarkEdited(Geometry* geometry, uint32_t lockFlags) {
    // Bits are added to those already set, so several locks in a row accumulate.
    geometry->lockFlags = static_cast<uint16_t>(geometry->lockFlags | lockFlags);
    // One serial is drawn per call and shared by all the bits named. With editSerial at 7 and bits
    // 0 and 2 given, both of their entries become 8 while the others keep their older numbers,
    // which shows which kind of data changed last.
    const uint64_t serial = ++geometry->editSerial;
    for (int32_t bit = 0; bit < GeometryLockBitCount; ++bit) {
        if ((lockFlags & (1u << bit)) != 0)
            geometry->bitEditSerial[bit] = serial;
    }
}

// At the module's close every geometry still allocated loses one reference; those that
// reach zero give back what they hold while the material module is still open.
void ReleaseAtClose(void* entry, void*) {
    GeometryDestroy(static_cast<Geometry*>(entry));
}

}  // namespace

// GeometryBlock finds the module's data through this state, and GeometryRegisterPlugin reads its
// openCount to refuse late registrations.
CoreModuleState worldModuleGeometry = CoreModuleStateInitial;
const int32_t GeometryModuleDataSize = sizeof(GeometryModuleBlock);

// The registry is given by address and not as a size, because plugins registered later still
// enlarge the record.
constexpr FreeListModule GeometryFreeListModule{
    .state = &worldModuleGeometry,
    .listOffset = offsetof(GeometryModuleBlock, geometries),
    .registry = &geometryRegistry,
    .entriesPerBlock = kGeometriesPerBlock,
    .eachInUse = ReleaseAtClose};

PluginRegistry* GeometryGetRegistry() {
    return &geometryRegistry;
}

// The counts are 64 bits wide so that an unsigned 32-bit value can be passed without turning
// negative: 0xFFFFFFFF vertices arrive as 4294967295 and fail the upper limit. For triangles only
// the sign is tested.
bool GeometryCountsAreValid(int64_t vertexCount, int64_t triangleCount) {
    if (vertexCount < 0 || triangleCount < 0) {
        RaiseInvalidParameter("negative parameter passed");
        return false;
    }
    if (vertexCount > GeometryMaxVertices) {
        ErrorRaise(ErrorPluginWorld, ErrorMakeCode(WorldErrorTooManyVertices, vertexCount));
        return false;
    }
    return true;
}

bool GeometryVertexIndicesFit(uint32_t vertex0, uint32_t vertex1, uint32_t vertex2,
                              int64_t vertexCount) {
    // The comparison is made in 64 bits with the sign kept, so a vertex count of 0 refuses every
    // index. With 4 vertices, index 3 passes and 4 fails.
    const auto fits = [vertexCount](uint32_t index) { return index < vertexCount; };
    if (!fits(vertex0) || !fits(vertex1) || !fits(vertex2)) {
        RaiseInvalidParameter("Invalid vertex index");
        return false;
    }
    return true;
}

// Creation and references.

Geometry* GeometryCreate(int32_t vertexCount, int32_t triangleCount, uint32_t formatFlags) {
    // The result has one reference, one morph target, zeroed arrays and no MeshHeader. The caller
    // fills in vertices and triangles and then calls GeometryUnlock, which builds the meshes.
    if (!GeometryCanCall() || !GeometryCountsAreValid(vertexCount, triangleCount))
        return nullptr;
    GeometryModuleBlock* block = GeometryBlock();
    auto* geometry = static_cast<Geometry*>(FreeListEntryAlloc(block->geometries));
    if (geometry == nullptr)
        return nullptr;
    // Clears the plugins' blocks along with the record, since the memory may have held another
    // geometry before. It has to come first: ReleaseRecord depends on null pointers and zero
    // counts for whatever was not reached.
    std::memset(static_cast<void*>(geometry), 0, static_cast<size_t>(geometryRegistry.size));
    MaterialListInit(&geometry->materials);
    geometry->header = ObjectHeader{ObjectTypeGeometry, 0, 0, 0, nullptr};
    geometry->referenceCount = 1;
    // Must follow the header assignment above, which sets the flags to 0. Only the low eight bits
    // are kept.
    geometry->header.flags = static_cast<uint8_t>(formatFlags);
    ++geometry->changeCount;

    geometry->vertexCount = vertexCount;
    const auto vertices = static_cast<size_t>(vertexCount);
    // Failures are collected and handled once, after all the arrays have been tried. A vertex
    // count of 0 leaves the vertex arrays null even when their format flag is set, and that is no
    // failure.
    bool allocated = true;
    if (vertexCount > 0 && (formatFlags & GeometryFormatPrelitColours) != 0) {
        geometry->prelitColours = static_cast<RGBA*>(MemoryAllocateZeroed(vertices, sizeof(RGBA)));
        allocated &= geometry->prelitColours != nullptr;
    }
    if (vertexCount > 0 && (formatFlags & GeometryFormatTexCoords) != 0) {
        geometry->texCoords =
            static_cast<TexCoords*>(MemoryAllocateZeroed(vertices, sizeof(TexCoords)));
        allocated &= geometry->texCoords != nullptr;
    }
    geometry->triangleCount = triangleCount;
    if (triangleCount > 0) {
        geometry->triangles = static_cast<GeometryTriangle*>(
            MemoryAllocateZeroed(static_cast<size_t>(triangleCount), sizeof(GeometryTriangle)));
        allocated &= geometry->triangles != nullptr;
    }
    if (!allocated) {
        // The size reported counts both vertex arrays, whether or not the format asked for them.
        ErrorRaiseOutOfMemory(vertices * (sizeof(RGBA) + sizeof(TexCoords)) +
                              static_cast<uint64_t>(triangleCount) * sizeof(GeometryTriangle));
        // ReleaseRecord walks the triangles by this count, and the triangle array may be the very
        // allocation that failed.
        geometry->triangleCount = 0;
        ReleaseRecord(geometry);
        return nullptr;
    }
    // The zeroed array would name material 0; -1 is the value that means none.
    for (int32_t i = 0; i < triangleCount; ++i)
        geometry->triangles[i].materialIndex = -1;
    // Only the triangles, with no reference taken yet, are left to release on failure.
    if (GeometryAddMorphTarget(geometry) < 0) {
        ReleaseRecord(geometry);
        return nullptr;
    }
    geometry->surfaceProperties = SurfaceProperties{1.0f, 1.0f, 1.0f};
    // A refusing constructor has had the earlier plugins' data destroyed again.
    if (PluginRegistryInitObject(&geometryRegistry, geometry) == nullptr) {
        ReleaseRecord(geometry);
        return nullptr;
    }
    return geometry;
}

Geometry* GeometryCreatePoint(Material* material, float radius) {
    // Makes one vertex, at the origin from the zeroed allocation, and one triangle that uses it
    // three times. That triangle is what carries the material into the mesh build.
    if (!GeometryCanCall(material) || !StreamRealsAreFinite(&radius, sizeof(radius)))
        return nullptr;
    Geometry* geometry = GeometryCreate(1, 1, 0);
    if (geometry == nullptr)
        return nullptr;
    // If this fails the triangle still holds -1, so GeometryDestroy gives back no reference that
    // was never taken.
    const int32_t index = MaterialListAppendMaterial(&geometry->materials, material);
    if (index < 0) {
        GeometryDestroy(geometry);
        return nullptr;
    }
    geometry->triangles[0] = GeometryTriangle{0, 0, 0, static_cast<int16_t>(index)};
    // This reference belongs to the triangle, and ReleaseRecord gives it back.
    MaterialAddReference(material);
    // The radius is stored as given. Computing a sphere from the single vertex would yield 0.
    geometry->morphTargets[0].boundingSphere = Sphere{{0.0f, 0.0f, 0.0f}, radius};
    return UnlockOrRelease(geometry);
}

Geometry* GeometryCreateEmpty(float radius) {
    if (!GeometryCanCall())
        return nullptr;
    // A NaN compares false here and passes on to the finiteness test below, which is therefore
    // still needed.
    if (radius < 0.0f) {
        RaiseInvalidParameter("negative radius");
        return nullptr;
    }
    if (!StreamRealsAreFinite(&radius, sizeof(radius)))
        return nullptr;
    Geometry* geometry = GeometryCreate(0, 0, 0);
    if (geometry == nullptr)
        return nullptr;
    // With no vertices, MorphTargetCalcBoundingSphere answers this stored sphere, so the radius
    // given here is the one later queries see.
    geometry->morphTargets[0].boundingSphere = Sphere{{0.0f, 0.0f, 0.0f}, radius};
    return UnlockOrRelease(geometry);
}

Geometry* GeometryAddReference(Geometry* geometry) {
    if (!GeometryCanCall(geometry))
        return nullptr;
    // One more increment would overflow the signed count.
    if (geometry->referenceCount == INT32_MAX) {
        RaiseInvalidParameter("too many references");
        return nullptr;
    }
    ++geometry->referenceCount;
    return geometry;
}

// Answers 1 both when the geometry is torn down and when other references keep it alive; 0 means
// only that the call was refused.
int32_t GeometryDestroy(Geometry* geometry) {
    if (!GeometryCanCall(geometry))
        return 0;
    if (--geometry->referenceCount != 0)
        return 1;
    // Lock everything: the device's copy goes with the geometry.
    ++geometry->changeCount;
    MarkEdited(geometry, GeometryLockAll);
    if (geometry->meshHeader != nullptr)
        MeshHeaderDestroy(geometry->meshHeader);
    geometry->meshHeader = nullptr;
    // The plugins' destructors run after the MeshHeader is gone but before ReleaseRecord, so
    // vertices, triangles and materials can still be read from them.
    PluginRegistryDeinitObject(&geometryRegistry, geometry);
    ReleaseRecord(geometry);
    return 1;
}

int32_t GeometryIsValid(Geometry* geometry) {
    return GeometryCanCall(geometry) ? 1 : 0;
}

// Morph targets and spheres.

int32_t GeometryAddMorphTarget(Geometry* geometry) {
    if (!GeometryCanCall(geometry))
        return -1;
    const int32_t count = geometry->morphTargetCount;
    // The array grows by one target at a time and may move, so MorphTarget pointers obtained
    // earlier must be fetched again after an add.
    const size_t bytes = (static_cast<size_t>(count) + 1) * sizeof(MorphTarget);
    auto* targets = static_cast<MorphTarget*>(
        geometry->morphTargets == nullptr ? MemoryAllocate(bytes)
                                          : MemoryReallocate(geometry->morphTargets, bytes));
    if (targets == nullptr) {
        ErrorRaiseOutOfMemory(bytes);
        return -1;
    }
    // Stored before the vertices are allocated, because the old array may no longer exist. If that
    // allocation then fails, the count is unchanged and the new slot simply stays unused.
    geometry->morphTargets = targets;
    MorphTarget& target = targets[count];
    target = MorphTarget{geometry, Sphere{{0.0f, 0.0f, 0.0f}, 0.0f}, nullptr, nullptr};
    if (geometry->vertexCount > 0) {
        const bool normals = (geometry->header.flags & GeometryFormatNormals) != 0;
        const auto vertices = static_cast<size_t>(geometry->vertexCount);
        // Vertices and normals share one block: 100 vertices with normals take 200 Vec3, the
        // normals starting at element 100. The format flags of this moment decide, so targets
        // added at different times can differ.
        target.vertices = static_cast<Vec3*>(
            MemoryAllocateZeroed(normals ? 2 * vertices : vertices, sizeof(Vec3)));
        if (target.vertices == nullptr) {
            ErrorRaiseOutOfMemory((normals ? 2 : 1) * vertices * sizeof(Vec3));
            return -1;
        }
        if (normals)
            target.normals = target.vertices + vertices;
    }
    // The count rises only once the target is complete. The index returned is the count from
    // before the add.
    ++geometry->morphTargetCount;
    ++geometry->changeCount;
    return count;
}

Geometry* GeometryRemoveMorphTarget(Geometry* geometry, int32_t index) {
    if (!GeometryCanCall(geometry))
        return nullptr;
    // Spheres, the chunk and the device read target 0: the last one stays.
    if (index < 0 || index >= geometry->morphTargetCount || geometry->morphTargetCount == 1)
        return nullptr;
    RemoveTarget(geometry, index);
    return geometry;
}

// The pointer holds only until a target is added or removed, since either can move the targets.
MorphTarget* GeometryGetMorphTarget(Geometry* geometry, int32_t index) {
    if (!GeometryCanCall(geometry) || index < 0 || index >= geometry->morphTargetCount)
        return nullptr;
    return &geometry->morphTargets[index];
}

int32_t GeometryGetMorphTargetCount(Geometry* geometry) {
    return GeometryCanCall(geometry) ? geometry->morphTargetCount : -1;
}

MorphTarget* MorphTargetSetBoundingSphere(MorphTarget* target, const Sphere* sphere) {
    if (!GeometryCanCall(target, sphere))
        return nullptr;
    // The components are copied into one array because the finiteness test takes a block of floats
    // and its size in bytes.
    const float reals[4] = {sphere->centre.x, sphere->centre.y, sphere->centre.z, sphere->radius};
    if (!StreamRealsAreFinite(reals, sizeof(reals)))
        return nullptr;
    target->boundingSphere = *sphere;
    return target;
}

Sphere* MorphTargetGetBoundingSphere(MorphTarget* target) {
    return GeometryCanCall(target) ? &target->boundingSphere : nullptr;
}

MorphTarget* MorphTargetComputeBoundingSphere(MorphTarget* target, Sphere* out) {
    if (!GeometryCanCall(target, out))
        return nullptr;
    // Only *out receives the result; the sphere stored in the target stays as it was until
    // MorphTargetSetBoundingSphere is called.
    MorphTargetCalcBoundingSphere(target, target->parent->vertexCount, out);
    return target;
}

// Does no checking of its own pointers, unlike MorphTargetComputeBoundingSphere, and takes the
// vertex count from the caller instead of the parent.
int32_t MorphTargetCalcBoundingSphere(MorphTarget* target, int32_t vertexCount, Sphere* out) {
    // Without vertices there is no box: the stored sphere stands.
    if (vertexCount <= 0 || target->vertices == nullptr)
        *out = target->boundingSphere;
    else
        ComputeSphere(target->vertices, vertexCount, out);
    return 1;
}

Vec3* MorphTargetGetVertices(MorphTarget* target) {
    return GeometryCanCall(target) ? target->vertices : nullptr;
}

Vec3* MorphTargetGetNormals(MorphTarget* target) {
    return GeometryCanCall(target) ? target->normals : nullptr;
}

// Accessors.

int32_t GeometryGetVertexCount(Geometry* geometry) {
    // -1 marks a refused call, which keeps it apart from a geometry with 0 vertices.
    return GeometryCanCall(geometry) ? geometry->vertexCount : -1;
}

int32_t GeometryGetTriangleCount(Geometry* geometry) {
    return GeometryCanCall(geometry) ? geometry->triangleCount : -1;
}

// Gives direct write access. Lock with GeometryLockTriangles and unlock around such edits, or the
// meshes keep the old triangles. Set materials through GeometrySetTriangleMaterial: an index
// written by hand takes no reference, yet ReleaseRecord gives one back for it.
GeometryTriangle* GeometryGetTriangles(Geometry* geometry) {
    return GeometryCanCall(geometry) ? geometry->triangles : nullptr;
}

RGBA* GeometryGetPrelitColors(Geometry* geometry) {
    return GeometryCanCall(geometry) ? geometry->prelitColours : nullptr;
}

TexCoords* GeometryGetTexCoords(Geometry* geometry) {
    return GeometryCanCall(geometry) ? geometry->texCoords : nullptr;
}

int32_t GeometryGetMaterialCount(Geometry* geometry) {
    return GeometryCanCall(geometry) ? geometry->materials.count : -1;
}

Material* GeometryGetMaterial(Geometry* geometry, int32_t index) {
    if (!GeometryCanCall(geometry))
        return nullptr;
    if (!IndexInList(&geometry->materials, index)) {
        RaiseIndexOutOfRange();
        return nullptr;
    }
    return MaterialListGetMaterial(&geometry->materials, index);
}

// Writing through this pointer passes by the finiteness test and the change count of
// GeometrySetSurfaceProperties.
SurfaceProperties* GeometryGetSurfaceProperties(Geometry* geometry) {
    return GeometryCanCall(geometry) ? &geometry->surfaceProperties : nullptr;
}

Geometry* GeometrySetSurfaceProperties(Geometry* geometry, const SurfaceProperties* properties) {
    if (!GeometryCanCall(geometry, properties) || !WorldSurfaceIsFinite(properties))
        return nullptr;
    geometry->surfaceProperties = *properties;
    ++geometry->changeCount;
    return geometry;
}

uint32_t GeometryGetFormatFlags(Geometry* geometry) {
    return GeometryCanCall(geometry) ? geometry->header.flags : 0;
}

Geometry* GeometrySetFormatFlags(Geometry* geometry, uint32_t formatFlags) {
    if (!GeometryCanCall(geometry))
        return nullptr;
    // Only the flags change: no array is allocated or freed to match them. Later morph targets
    // follow the new normals flag, and the strips flag takes effect at the next mesh build.
    geometry->header.flags = static_cast<uint8_t>(formatFlags);
    ++geometry->changeCount;
    return geometry;
}

// Eight bits are handed out, so 256 changes bring the same value back. It can show that something
// changed, not how often.
uint8_t GeometryGetChangeCount(Geometry* geometry) {
    return GeometryCanCall(geometry) ? geometry->changeCount : 0;
}

// Triangles.

Geometry* GeometrySetTriangleVertices(Geometry* geometry, GeometryTriangle* triangle,
                                      uint16_t vertex0, uint16_t vertex1, uint16_t vertex2) {
    if (!GeometryCanCall(geometry, triangle))
        return nullptr;
    // All three indices are checked before any is stored, so a refused call leaves the triangle
    // whole. The MeshHeader is not touched here; GeometryLock with the triangle bit is what makes
    // the next unlock rebuild it.
    if (!GeometryVertexIndicesFit(vertex0, vertex1, vertex2, geometry->vertexCount))
        return nullptr;
    triangle->vertex0 = vertex0;
    triangle->vertex1 = vertex1;
    triangle->vertex2 = vertex2;
    return geometry;
}

Geometry* GeometryGetTriangleVertices(Geometry* geometry, const GeometryTriangle* triangle,
                                      uint16_t* vertex0, uint16_t* vertex1, uint16_t* vertex2) {
    if (!GeometryCanCall(geometry, triangle))
        return nullptr;
    // Each output is optional; a null pointer skips that vertex.
    if (vertex0 != nullptr)
        *vertex0 = triangle->vertex0;
    if (vertex1 != nullptr)
        *vertex1 = triangle->vertex1;
    if (vertex2 != nullptr)
        *vertex2 = triangle->vertex2;
    return geometry;
}

Geometry* GeometrySetTriangleMaterial(Geometry* geometry, GeometryTriangle* triangle,
                                      Material* material) {
    if (!GeometryCanCall(geometry, triangle))
        return nullptr;
    MaterialList* list = &geometry->materials;
    // The old material is remembered and released only at the end. When the same material is set
    // again, its new reference is then taken before the old one is dropped, so the count cannot
    // touch zero in between.
    Material* previous = nullptr;
    if (triangle->materialIndex != -1) {
        if (IndexInList(list, triangle->materialIndex))
            previous = MaterialListGetMaterial(list, triangle->materialIndex);
        else
            RaiseIndexOutOfRange();  // counts as no material
    }
    if (material == nullptr) {
        triangle->materialIndex = -1;
    } else {
        // A material already in the list is reused, so triangles that share it share one index.
        int32_t index = MaterialListFindMaterial(list, material);
        if (index < 0) {
            // Triangles store 16-bit indices: the list stops where they stop.
            if (list->count > INT16_MAX) {
                RaiseInvalidParameter("too many materials");
                return nullptr;
            }
            index = MaterialListAppendMaterial(list, material);
            if (index < 0)
                return nullptr;
        }
        triangle->materialIndex = static_cast<int16_t>(index);
        // One reference is taken per triangle, even when the material was already in the list.
        MaterialAddReference(material);
    }
    if (previous != nullptr)
        MaterialDestroy(previous);
    return geometry;
}

Material* GeometryGetTriangleMaterial(Geometry* geometry, const GeometryTriangle* triangle) {
    // A triangle without material answers null silently; an index outside the list also answers
    // null but records an error.
    if (!GeometryCanCall(geometry, triangle) || triangle->materialIndex == -1)
        return nullptr;
    if (!IndexInList(&geometry->materials, triangle->materialIndex)) {
        RaiseIndexOutOfRange();
        return nullptr;
    }
    return MaterialListGetMaterial(&geometry->materials, triangle->materialIndex);
}

// Walks.

Geometry* GeometryForAllMaterials(Geometry* geometry, GeometryMaterialCallback callback,
                                  void* data) {
    if (!GeometryCanCall(geometry) || !CallbackGiven(callback))
        return nullptr;
    // The count is read again on each round, so materials the callback appends are visited too. A
    // null from the callback ends the walk, and the geometry is still returned.
    for (int32_t i = 0; i < geometry->materials.count; ++i) {
        if (callback(MaterialListGetMaterial(&geometry->materials, i), data) == nullptr)
            break;
    }
    return geometry;
}

Geometry* GeometryForAllMeshes(Geometry* geometry, MeshCallback callback, void* data) {
    if (!GeometryCanCall(geometry) || !CallbackGiven(callback))
        return nullptr;
    // There is no MeshHeader between a lock of the triangles and the unlock that rebuilds it, so a
    // walk in that span answers null.
    if (geometry->meshHeader == nullptr)
        return nullptr;
    MeshHeaderForAllMeshes(geometry->meshHeader, callback, data);
    return geometry;
}

// Editing.

Geometry* GeometryLock(Geometry* geometry, uint32_t lockFlags) {
    if (!GeometryCanCall(geometry))
        return nullptr;
    MarkEdited(geometry, lockFlags);
    ++geometry->changeCount;
    // Meshes depend on the triangles and their materials, so only the triangle bit discards them.
    // A lock for vertices or normals keeps the MeshHeader, and the unlock after it builds nothing.
    if ((lockFlags & GeometryLockTriangles) != 0 && geometry->meshHeader != nullptr) {
        MeshHeaderDestroy(geometry->meshHeader);
        geometry->meshHeader = nullptr;
    }
    return geometry;
}

Geometry* GeometryUnlock(Geometry* geometry) {
    if (!GeometryCanCall(geometry))
        return nullptr;
    // After a failed build the pointer stays null, so the unlock can be tried again. The lock bits
    // are left set here.
    if (geometry->meshHeader == nullptr) {
        geometry->meshHeader = BuildMeshHeader(geometry);
        if (geometry->meshHeader == nullptr)
            return nullptr;
    }
    return geometry;
}

Geometry* GeometryTransform(Geometry* geometry, const Matrix* matrix) {
    if (!GeometryCanCall(geometry, matrix))
        return nullptr;
    ++geometry->changeCount;
    MarkEdited(geometry, GeometryLockVertices | GeometryLockNormals);
    const int32_t count = geometry->vertexCount;
    for (int32_t t = 0; t < geometry->morphTargetCount; ++t) {
        MorphTarget& target = geometry->morphTargets[t];
        if (count == 0 || target.vertices == nullptr)
            continue;  // nothing to move; the stored sphere stands
        // Source and destination are the same array: the vertices are moved in place, and every
        // morph target gets the same matrix.
        Vec3TransformPoints(target.vertices, target.vertices, count, matrix);
        if (target.normals != nullptr) {
            Vec3TransformVectors(target.normals, target.normals, count, matrix);
            // A matrix that scales changes the length of the normals, so they are made unit again.
            for (int32_t i = 0; i < count; ++i)
                Vec3NormalizeFast(&target.normals[i], &target.normals[i]);
        }
        // Measured anew from the moved vertices, which replaces any sphere set by hand. Targets
        // without vertices were skipped above and keep theirs.
        ComputeSphere(target.vertices, count, &target.boundingSphere);
    }
    // Moving vertices leaves the MeshHeader valid, so this builds one only if the triangles were
    // locked beforehand.
    return UnlockOrRelease(geometry);
}

// Plugins.

int32_t GeometryRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                               PluginDestructor destructor, PluginCopy copy) {
    // Registration enlarges every record, and records are handed out from a list sized for the
    // registry, so it must happen before the module opens.
    if (worldModuleGeometry.openCount > 0) {
        ErrorRaiseCommon(ErrorPluginAfterOpen);
        return -1;
    }
    if (size < 0) {
        RaiseInvalidParameter("Invalid data block size specified");
        return -1;
    }
    return PluginRegistryRegister(&geometryRegistry, size, pluginId, constructor, destructor, copy);
}

int32_t GeometryRegisterPluginStream(uint32_t pluginId, PluginStreamRead read,
                                     PluginStreamWrite write, PluginStreamSize getSize) {
    // The three functions are accepted only as a set. Unlike GeometryRegisterPlugin, this is not
    // tied to the module being closed, as it leaves the record size alone.
    if (read == nullptr || write == nullptr || getSize == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return -1;
    }
    return PluginRegistrySetStreamFunctions(&geometryRegistry, pluginId, read, write, getSize);
}

int32_t GeometryGetPluginOffset(uint32_t pluginId) {
    return PluginRegistryGetOffset(&geometryRegistry, pluginId);
}
