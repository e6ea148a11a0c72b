// The object pipelines of model instances and world sectors.
#include "engine/d3d/object_pipelines.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/cameras.h"
#include "engine/core/engine.h"
#include "engine/core/frames.h"
#include "engine/core/pipelines.h"
#include "engine/core/textures.h"
#include "engine/d3d/driver.h"
#include "engine/d3d/immediate3d.h"
#include "engine/d3d/lighting.h"
#include "engine/world/geometry.h"
#include "engine/world/meshes.h"
#include "engine/world/model_instances.h"
#include "engine/world/worlds.h"

namespace {

// What a context copies again: the change flags of its geometry (GeometryLockFlags).
constexpr uint32_t kRefreshEverything = 0x3F;
// The bit of litFlags that DriverApplyLight sets and DriverFinishLighting tests; the two must
// agree.
constexpr uint32_t kLitFlag = 1;
constexpr uint32_t kTriangleStride = 3 * sizeof(uint16_t);
// A rebuilt triangle that names a vertex past the vertex count: never drawn. 65535 is
// never a vertex index (an object has at most 65535 vertices).
constexpr uint16_t kDroppedIndex = 0xFFFF;
// For vertices without prelit colours: opaque black, so that the lights add up from 0.
constexpr RGBA kDefaultColour{0, 0, 0, 255};
// Stands in for the colour of a mesh without a material, and is the colour for which modulation is
// skipped.
constexpr RGBA kWhite{255, 255, 255, 255};
// Takes a sector's packed normal components to floats: 64 becomes 0.5.
constexpr float kPackedNormalScale = 1.0f / 128.0f;

// Returned by reference, so code that holds it across a buffer growth reads the pointers and
// capacities as they are after the call.
Immediate3DState& State() {
    return driverGlobals.immediate3D;
}

// Whether the current level can be worked on: one is open and not wholly outside.
bool LevelVisible() {
    const Immediate3DTransformLevel* level = State().currentLevel;
    return level != nullptr && level->clipAnd == 0 && State().currentCamera != nullptr &&
           State().currentScreen != nullptr;
}

InstancedVertex& SourceVertex(InstancedData* context, uint32_t i) {
    return *reinterpret_cast<InstancedVertex*>(context->vertices +
                                               size_t{i} * context->vertexStride);
}

// The coordinates sit right behind the 28 bytes of the plain vertex. Valid only when texCoordMode
// is not 0; with the short stride this address is already the next vertex.
float* SourceTexCoords(InstancedData* context, uint32_t i) {
    return reinterpret_cast<float*>(context->vertices + size_t{i} * context->vertexStride +
                                    InstancedVertexStride);
}

bool Strips(const MeshHeader* header) {
    return (header->flags & MeshHeaderStrips) != 0;
}

// A strip of 5 indices gives 3 triangles; a list of 7 gives 2 and its odd index is ignored.
// Sizing, building and drawing all count with this function, which keeps the meshes' places in the
// triangle array in step.
uint32_t MeshTriangles(const MeshHeader* header, const Mesh& mesh) {
    if (Strips(header))
        return mesh.indexCount > 2 ? mesh.indexCount - 2 : 0;
    return mesh.indexCount / 3;
}

// The meshes' triangles in mesh order, three indices each; a triangle naming a vertex
// at or past vertexCount becomes a dropped one.
void BuildTriangles(InstancedData* context) {
    const MeshHeader* header = context->meshHeader;
    const Mesh* meshes = MeshHeaderGetMeshes(header);
    uint16_t* out = context->triangles;
    // A bad triangle is overwritten and not left out, because the render stage finds each mesh's
    // triangles by adding up the counts of the meshes before it.
    const auto store = [&](uint16_t a, uint16_t b, uint16_t c) {
        const uint32_t n = context->vertexCount;
        if (a >= n || b >= n || c >= n)
            a = b = c = kDroppedIndex;
        *out++ = a;
        *out++ = b;
        *out++ = c;
    };
    for (uint32_t m = 0; m < header->meshCount; ++m) {
        const Mesh& mesh = meshes[m];
        const uint16_t* s = mesh.indices;
        const uint32_t count = MeshTriangles(header, mesh);
        // In a strip the winding alternates, so odd triangles swap their first two indices to face
        // the same way as the even ones. The strip 4, 5, 6, 7 becomes (4, 5, 6) and (6, 5, 7).
        for (uint32_t k = 0; k < count; ++k) {
            if (!Strips(header))
                store(s[3 * k], s[3 * k + 1], s[3 * k + 2]);
            else if (k % 2 == 0)
                store(s[k], s[k + 1], s[k + 2]);
            else
                store(s[k + 1], s[k], s[k + 2]);
        }
    }
}

// The vertex layout of an object with these format flags.
uint32_t StrideFor(uint32_t formatFlags) {
    return (formatFlags & WorldFormatTexCoords) != 0 ? InstancedTexturedVertexStride
                                                     : InstancedVertexStride;
}
uint16_t TexCoordModeFor(uint32_t formatFlags) {
    return (formatFlags & WorldFormatTexCoords) != 0 ? Immediate3DTexCoordsPresent : 0;
}

// Whether a kept context still fits the object: same serial and layout, and room for the
// same vertices and triangles (a header with the same serial but other counts would
// otherwise be written past the entry).
bool ContextFits(const InstancedData* context, const MeshHeader* header, uint32_t stride,
                 uint16_t mode, uint32_t vertexCount, uint32_t triangleCount) {
    // The equal counts also bound the refresh loops, which write vertexCount vertices and as many
    // triangles as the mesh header holds into this entry.
    return context->serial == header->serial && context->texCoordMode == mode &&
           context->vertexStride == stride && context->vertexCount == vertexCount &&
           context->triangleCount == triangleCount;
}

// A new arena entry for the object: the fields (with matrix storage for instances), then
// the vertices, then the triangles. Null when the size is out of reach or the arena
// cannot give it.
InstancedData* AllocateContext(void* owner, ResourceArenaEntry** slot, bool withMatrix,
                               const MeshHeader* header, uint32_t formatFlags, uint32_t vertexCount,
                               uint32_t triangleCount) {
    // The size leaves out the arena's header: data starts just behind it, and size bytes from
    // there are cleared.
    const size_t fields = (withMatrix ? sizeof(InstancedDataWithMatrix) : sizeof(InstancedData)) -
                          sizeof(ResourceArenaEntry);
    const uint32_t stride = StrideFor(formatFlags);
    // Computed in 64 bits so that a large product cannot wrap before the limit is tested. 100
    // untextured vertices and 50 triangles take 2800 + 300 bytes after the fields.
    const uint64_t vertexBytes = uint64_t{vertexCount} * stride;
    const uint64_t size = fields + vertexBytes + uint64_t{triangleCount} * kTriangleStride;
    if (size > INT32_MAX)
        return nullptr;
    ResourceArenaEntry* entry =
        ResourceArenaAlloc(owner, slot, static_cast<int32_t>(size), nullptr);
    if (entry == nullptr)
        return nullptr;
    auto* context = reinterpret_cast<InstancedData*>(entry);
    auto* data = reinterpret_cast<uint8_t*>(entry) + sizeof(ResourceArenaEntry);
    // The zeros are relied on: vertices whose source has no normals or texture coordinates are not
    // written there later and must read as 0. The arena's own header is not touched.
    std::memset(data, 0, static_cast<size_t>(size));
    context->serial = header->serial;
    context->formatFlags = formatFlags;
    context->vertexCount = vertexCount;
    context->vertexStride = stride;
    context->vertices = data + fields;
    context->triangleCount = triangleCount;
    context->triangleStride = kTriangleStride;
    context->triangleOffset = 0;
    context->triangles = reinterpret_cast<uint16_t*>(context->vertices + vertexBytes);
    context->texCoordMode = TexCoordModeFor(formatFlags);
    context->meshHeader = const_cast<MeshHeader*>(header);
    // Only an instance has a matrix of its own. For a sector the pointer stays null until
    // DriverInstanceSector points it at the camera's view matrix.
    if (withMatrix)
        context->matrix = &reinterpret_cast<InstancedDataWithMatrix*>(context)->matrixStorage;
    return context;
}

void StoreColour(InstancedVertex& vertex, const RGBA& colour) {
    vertex.red = colour.red;
    vertex.green = colour.green;
    vertex.blue = colour.blue;
    vertex.alpha = colour.alpha;
}

// The run's common end of stage 0: texture-coordinate copy, lit flags, the level's
// vertices and room for them plus a quarter for clipping. Null when the arrays cannot
// grow.
InstancedData* OpenRun(InstancedData* context) {
    // Both callers have checked that a level is open, so level is not null here.
    Immediate3DState& s = State();
    Immediate3DTransformLevel* level = s.currentLevel;
    Immediate3DSelectTexCoordCopy(context->texCoordMode);
    // The context outlives the run, so the lit flag of the previous run has to be cleared before
    // any light is applied.
    context->litFlags = 0;
    const uint32_t n = context->vertexCount;
    const uint32_t wanted = n + n / 4;
    // Capacity counts from the start of the arrays, while the grow function counts from the
    // level's first vertex. With firstVertex 200 and n 100, wanted is 125: the test asks for 325
    // and the call for 125.
    if (s.capacity < uint64_t{level->firstVertex} + wanted &&
        Immediate3DGrowVertexBuffers(wanted) == 0) {
        return nullptr;
    }
    // Written only once the room is there, so a failed growth leaves the level's count unchanged.
    level->vertexCount = n;
    return context;
}

// Positions and normals of an instance from its morph interpolator.
void BlendMorphTargets(InstancedData* context, Geometry* geometry, const MorphInterpolator& blend) {
    const int32_t targets = geometry->morphTargetCount;
    const bool normals = (geometry->header.flags & GeometryFormatNormals) != 0;
    const auto valid = [targets](int32_t t) { return t >= 0 && t < targets; };
    const int32_t s = blend.startTarget, e = blend.endTarget;
    const uint32_t n = context->vertexCount;
    // Blending needs two different targets that both exist; anything else falls through to copying
    // a single target.
    if (s != e && valid(s) && valid(e)) {
        const MorphTarget& from = geometry->morphTargets[s];
        const MorphTarget& to = geometry->morphTargets[e];
        // The fraction of the way from the start to the end target: a time of 0.25 with a
        // reciprocal duration of 2 gives 0.5, the midpoint. It is not limited to 0-1 here.
        const float t = blend.time * blend.reciprocalDuration;
        // Both targets must have normals, or the context keeps those it has. The blended normals
        // are not made unit again.
        const bool blendNormals = normals && from.normals != nullptr && to.normals != nullptr;
        for (uint32_t i = 0; i < n; ++i) {
            InstancedVertex& v = SourceVertex(context, i);
            const Vec3& p0 = from.vertices[i];
            const Vec3& p1 = to.vertices[i];
            v.x = p0.x + (p1.x - p0.x) * t;
            v.y = p0.y + (p1.y - p0.y) * t;
            v.z = p0.z + (p1.z - p0.z) * t;
            if (blendNormals) {
                const Vec3& n0 = from.normals[i];
                const Vec3& n1 = to.normals[i];
                v.normalX = n0.x + (n1.x - n0.x) * t;
                v.normalY = n0.y + (n1.y - n0.y) * t;
                v.normalZ = n0.z + (n1.z - n0.z) * t;
            }
        }
        return;
    }
    // Copies the one target when start and end name the same valid one, otherwise target 0. The
    // caller makes sure that there is at least one target.
    const MorphTarget& target = geometry->morphTargets[s == e && valid(s) ? s : 0];
    for (uint32_t i = 0; i < n; ++i) {
        InstancedVertex& v = SourceVertex(context, i);
        v.x = target.vertices[i].x;
        v.y = target.vertices[i].y;
        v.z = target.vertices[i].z;
        if (normals && target.normals != nullptr) {
            v.normalX = target.normals[i].x;
            v.normalY = target.normals[i].y;
            v.normalZ = target.normals[i].z;
        }
    }
}

// Copies what the change flags name from the geometry into the instance's context.
void RefreshInstance(InstancedData* context, ModelInstance* instance, uint32_t changes) {
    Geometry* geometry = instance->geometry;
    const uint32_t n = context->vertexCount;
    // A context without texture coordinates has no room for them behind its vertices, so the flag
    // alone is not enough.
    if ((changes & GeometryLockTexCoords) != 0 && context->texCoordMode != 0) {
        const TexCoords* uv = geometry->texCoords;
        for (uint32_t i = 0; i < n; ++i) {
            float* out = SourceTexCoords(context, i);
            out[0] = uv != nullptr ? uv[i].u : 0.0f;
            out[1] = uv != nullptr ? uv[i].v : 0.0f;
        }
    }
    // The colours go into the source vertices, where DriverPrelightVertices reads them at each
    // run; lighting never alters this copy.
    if ((changes & GeometryLockPrelitColours) != 0) {
        const RGBA* colours = (geometry->header.flags & GeometryFormatPrelitColours) != 0
                                  ? geometry->prelitColours
                                  : nullptr;
        for (uint32_t i = 0; i < n; ++i)
            StoreColour(SourceVertex(context, i), colours != nullptr ? colours[i] : kDefaultColour);
    }
    if ((changes & GeometryLockTriangles) != 0)
        BuildTriangles(context);
    MorphInterpolator& blend = instance->interpolator;
    // The reblend flag belongs to the instance and not to the geometry, so animation refreshes
    // positions and normals even when the geometry has not been edited.
    if ((blend.flags & MorphInterpolatorReblend) != 0 ||
        (changes & (GeometryLockVertices | GeometryLockNormals)) != 0) {
        if (geometry->morphTargetCount > 0)
            BlendMorphTargets(context, geometry, blend);
        // Cleared even when there was no target to blend, so that the request is not repeated at
        // each run.
        blend.flags &= ~uint32_t{MorphInterpolatorReblend};
    }
}

// Copies a sector's vertices once, when its context is made.
void FillSector(InstancedData* context, const WorldSector* sector, uint32_t formatFlags) {
    for (uint32_t i = 0; i < context->vertexCount; ++i) {
        InstancedVertex& v = SourceVertex(context, i);
        v.x = sector->vertices[i].x;
        v.y = sector->vertices[i].y;
        v.z = sector->vertices[i].z;
        // A sector without normals keeps the zeros of the new entry. Its dot products are then 0,
        // and only ambient lights reach it.
        if ((formatFlags & WorldFormatNormals) != 0 && sector->normals != nullptr) {
            v.normalX = sector->normals[i].x * kPackedNormalScale;
            v.normalY = sector->normals[i].y * kPackedNormalScale;
            v.normalZ = sector->normals[i].z * kPackedNormalScale;
        }
        if (context->texCoordMode != 0 && sector->texCoords != nullptr) {
            float* uv = SourceTexCoords(context, i);
            uv[0] = sector->texCoords[i].x;
            uv[1] = sector->texCoords[i].y;
        }
        const bool prelit =
            (formatFlags & WorldFormatPreLitColours) != 0 && sector->preLitColours != nullptr;
        StoreColour(v, prelit ? sector->preLitColours[i] : kDefaultColour);
    }
}

// Rounds down and keeps the low 8 bits, so 127.9 gives 127 but 256 would wrap to 0. Values must
// already lie in 0-255, which is why lit sums are clamped before packing.
uint8_t ColourByte(float value) {
    return static_cast<uint8_t>(static_cast<int32_t>(std::floor(value)));
}

// Alpha takes the highest byte and blue the lowest: alpha 255 with red 1, green 2 and blue 3 gives
// 0xFF010203.
uint32_t PackArgb(uint8_t alpha, uint8_t red, uint8_t green, uint8_t blue) {
    return uint32_t{alpha} << 24 | uint32_t{red} << 16 | uint32_t{green} << 8 | blue;
}

uint32_t PackMaterialColour(const RGBA& c) {
    return PackArgb(c.alpha, c.red, c.green, c.blue);
}

// Returns whether the bit was set before the call, and sets it. Index 10 is bit 2 of byte 1.
bool ClipFlagTestAndSet(uint32_t index) {
    uint8_t& byte = State().clipFlagBits[index / 8];
    const auto bit = static_cast<uint8_t>(1u << (index % 8));
    const bool done = (byte & bit) != 0;
    byte |= bit;
    return done;
}

// Packs, once each, the vertices the mesh's own index list reaches (vertex colours
// modulated by the material, format flag 64).
template <typename Pack>
void PackReachedVertices(const Mesh& mesh, uint32_t vertexCount, Pack pack) {
    // Cleared for each mesh, because a vertex shared by two meshes has to be packed again with the
    // second material. The byte count rounds up (10 vertices need 2 bytes), and DriverRenderObject
    // has grown the bits to vertexCount beforehand.
    std::memset(State().clipFlagBits, 0, (size_t{vertexCount} + 7) / 8);
    for (uint32_t k = 0; k < mesh.indexCount; ++k) {
        const uint32_t index = mesh.indices[k];
        // The range test comes first, so an index past the vertices touches neither the bits nor
        // the screen vertices.
        if (index < vertexCount && !ClipFlagTestAndSet(index))
            pack(index);
    }
}

// Sets the device up for the mesh's material: vertex alpha and the vertex colours when
// they are modulated, the texture and its modes.
void PrepareMaterial(const InstancedData* context, const Mesh& mesh) {
    const Material* material = mesh.material;
    const Texture* texture = material != nullptr ? MaterialGetTexture(material) : nullptr;
    const RGBA colour = material != nullptr ? *MaterialGetColor(material) : kWhite;
    const bool modulated = (context->formatFlags & GeometryFormatMaterialColour) != 0;
    const bool white = std::memcmp(&colour, &kWhite, sizeof(RGBA)) == 0;
    // Without modulation the colours were already packed by DriverFinishLighting. With it that
    // stage left them out, so even a white material must pack here, though the plain vertex
    // colours will do.
    if (!modulated || white) {
        RenderStateSet(RenderStateVertexAlpha, 0);
        if (modulated)
            PackReachedVertices(mesh, context->vertexCount, DriverPackVertexColour);
    } else {
        RenderStateSet(RenderStateVertexAlpha, colour.alpha == 255 ? 0 : 1);
        constexpr float kInverse255 = 1.0f / 255.0f;
        // Red, green and blue become multipliers, while alpha stays on the 0-255 scale because it
        // replaces the vertex's alpha. A material red of 128 turns a vertex red of 200 into
        // 100.39, packed as 100.
        const float factors[4] = {colour.red * kInverse255, colour.green * kInverse255,
                                  colour.blue * kInverse255, static_cast<float>(colour.alpha)};
        PackReachedVertices(mesh, context->vertexCount,
                            [&](uint32_t index) { DriverPackModulatedColour(index, factors); });
    }
    Raster* raster = texture != nullptr ? TextureGetRaster(texture) : nullptr;
    // Set to null as well, so that an untextured mesh does not keep the texture of the mesh before
    // it.
    RenderStateSet(RenderStateTextureRaster, reinterpret_cast<uintptr_t>(raster));
    if (raster != nullptr) {
        RenderStateSet(RenderStateTextureFilter,
                       static_cast<uintptr_t>(TextureGetFilterMode(texture)));
        const auto address = static_cast<uintptr_t>(TextureGetAddressMode(texture));
        RenderStateSet(RenderStateTextureAddress, address);
        if (address == TextureAddressBorder)
            RenderStateSet(RenderStateBorderColour, PackMaterialColour(colour));
    }
}

// The mesh's triangles: appended as they are when the run needs no clipping (those the
// screen-cull test keeps), else each submitted to cull and clip.
void DrawTriangles(const uint16_t* triangles, uint32_t count, bool needsClipping) {
    Immediate3DState& s = State();
    for (uint32_t k = 0; k < count; ++k) {
        const uint16_t* t = triangles + 3 * k;
        // BuildTriangles marks all three indices of a dropped triangle, so testing the first is
        // enough.
        if (t[0] == kDroppedIndex)
            continue;
        if (needsClipping)
            Immediate3DSubmitTriangle(t[0], t[1], t[2]);
        else if (s.screenCullTest == nullptr || s.screenCullTest(t[0], t[1], t[2]) == 0)
            s.appendTriangle(t[0], t[1], t[2]);
    }
}

// Grows the triangle index buffer to hold a mesh of this many triangles (with 20 to
// spare) and the vertex arrays to hold usedVertices plus two new vertices a triangle
// for clipping. False when either cannot grow.
bool RoomForMesh(uint32_t usedVertices, uint32_t triangleCount) {
    Immediate3DState& s = State();
    // Twenty indices beyond the mesh's own: 100 triangles ask for 320. The sum is 64-bit and is
    // checked against the 32-bit limit before the cast.
    const uint64_t indices = 3 * uint64_t{triangleCount} + 20;
    if (s.triangles.capacity < indices &&
        (indices > UINT32_MAX ||
         Immediate3DGrowIndexBuffer(&s.triangles, static_cast<uint32_t>(indices)) == 0)) {
        return false;
    }
    // With 500 vertices in use and 100 triangles the mesh needs 700 places past the level's first
    // vertex; when that is not there, 720 are requested.
    const uint64_t room = uint64_t{usedVertices} + 2 * uint64_t{triangleCount};
    return s.capacity >= s.currentLevel->firstVertex + room ||
           (room + 20 <= UINT32_MAX &&
            Immediate3DGrowVertexBuffers(static_cast<uint32_t>(room + 20)) != 0);
}

const ObjectPipelineTable kObjectPipelines{
    DriverObjectPipelinesInit,
    DriverSetupInstancePipeline,
    DriverSetupSectorPipeline,
    DriverSelectLightFunction,
};

// Shared by instances and sectors, which differ only in stage 0. The order matters: stage 2 sets
// the base colours, stage 3 adds lights, stage 5 clamps and packs, stage 6 draws. Stages 1 and 4
// are not changed here.
void InstallCommonStages(Pipeline* pipeline) {
    pipeline->stage2 = DriverPrelightVertices;
    pipeline->stage3 = DriverApplyLight;
    pipeline->stage5 = DriverFinishLighting;
    pipeline->stage6 = DriverRenderObject;
}

}  // namespace

const ObjectPipelineTable* DriverGetObjectPipelines() {
    return &kObjectPipelines;
}

int32_t DriverObjectPipelinesInit() {
    return 1;
}

int32_t DriverSetupInstancePipeline(Pipeline* pipeline) {
    if (pipeline == nullptr)
        return 0;
    pipeline->stage0 = DriverInstanceModel;
    InstallCommonStages(pipeline);
    return 1;
}

int32_t DriverSetupSectorPipeline(Pipeline* pipeline) {
    if (pipeline == nullptr)
        return 0;
    pipeline->stage0 = DriverInstanceSector;
    InstallCommonStages(pipeline);
    return 1;
}

// Covers all the meshes together. Stage 0 uses the total both to size a new context and to decide
// whether a kept one still fits.
uint32_t DriverMeshTriangleCount(const MeshHeader* header) {
    const Mesh* meshes = MeshHeaderGetMeshes(header);
    uint32_t total = 0;
    for (uint32_t m = 0; m < header->meshCount; ++m)
        total += MeshTriangles(header, meshes[m]);
    return total;
}

void* DriverInstanceModel(void* object) {
    auto* instance = static_cast<ModelInstance*>(object);
    const Camera* camera = CameraGetCurrent();
    Geometry* geometry = instance != nullptr ? instance->geometry : nullptr;
    // A geometry whose triangles are locked has no meshes to draw.
    if (geometry == nullptr || geometry->meshHeader == nullptr || camera == nullptr ||
        State().currentLevel == nullptr) {
        return nullptr;
    }
    const MeshHeader* header = geometry->meshHeader;
    const auto n = static_cast<uint32_t>(geometry->vertexCount);
    const uint32_t formatFlags = geometry->header.flags;
    const uint32_t triangles = DriverMeshTriangleCount(header);
    const uint32_t stride = StrideFor(formatFlags);
    const uint16_t mode = TexCoordModeFor(formatFlags);
    auto* context = reinterpret_cast<InstancedData*>(instance->instancedData);
    uint32_t changes = 0;
    // A kept context saves copying the whole object: only what has been edited since is refreshed.
    // The header pointer is stored again because the test compares serials, not addresses.
    if (context != nullptr && ContextFits(context, header, stride, mode, n, triangles)) {
        context->meshHeader = const_cast<MeshHeader*>(header);
        ResourceArenaTouch(&context->header);
        // Every edit since this copy was refreshed, also those another instance of the
        // geometry has already caught up with (and cleared the lock bits of).
        changes = geometry->lockFlags | GeometryLockFlagsSince(geometry, context->editSerial);
    } else {
        // An entry that no longer fits is freed before a new one is requested for the same
        // instance.
        if (context != nullptr)
            ResourceArenaFree(&context->header);
        context = AllocateContext(instance, &instance->instancedData, true, header, formatFlags, n,
                                  triangles);
        if (context == nullptr)
            return nullptr;
        // A new entry holds only zeros, so everything has to be copied whatever the geometry's
        // lock flags say.
        changes = kRefreshEverything;
    }
    RefreshInstance(context, instance, changes);
    // Recorded after the refresh, so that the next run asks only for later edits.
    context->editSerial = geometry->editSerial;
    geometry->lockFlags = 0;
    Frame* frame = ModelInstanceGetFrame(instance);
    // Computed again at each run, since the frame and the camera can move without the geometry
    // being edited. An instance without a frame is treated as if its object space were world
    // space.
    if (frame != nullptr)
        MatrixMultiply(context->matrix, FrameGetWorldMatrix(frame), &camera->viewMatrix);
    else
        *context->matrix = camera->viewMatrix;
    return OpenRun(context);
}

void* DriverInstanceSector(void* object) {
    auto* sector = static_cast<WorldSector*>(object);
    const Camera* camera = CameraGetCurrent();
    // The world is needed because the format flags of its sectors are kept there and not in the
    // sector.
    const World* world = EngineGetInstance()->currentWorld;
    if (sector == nullptr || sector->meshHeader == nullptr || world == nullptr ||
        camera == nullptr || State().currentLevel == nullptr) {
        return nullptr;
    }
    const MeshHeader* header = sector->meshHeader;
    const uint32_t n = sector->vertexCount;
    const uint32_t formatFlags = world->header.flags;
    const uint32_t triangles = DriverMeshTriangleCount(header);
    const uint32_t stride = StrideFor(formatFlags);
    const uint16_t mode = TexCoordModeFor(formatFlags);
    auto* context = reinterpret_cast<InstancedData*>(sector->instancedData);
    // Dropping the pointer sends a context that does not fit through the same path as a sector
    // drawn for the first time.
    if (context != nullptr && !ContextFits(context, header, stride, mode, n, triangles)) {
        ResourceArenaFree(&context->header);
        context = nullptr;
    }
    if (context != nullptr) {
        context->meshHeader = const_cast<MeshHeader*>(header);
        ResourceArenaTouch(&context->header);
    } else {
        // A sector without triangles has nothing to draw, so no arena space is spent on it.
        if (triangles == 0)
            return nullptr;
        context = AllocateContext(sector, &sector->instancedData, false, header, formatFlags, n,
                                  triangles);
        if (context == nullptr)
            return nullptr;
        // Runs only for a new entry; a context that still fits is drawn with the copy made here.
        BuildTriangles(context);
        FillSector(context, sector, formatFlags);
    }
    // Sectors are in world space.
    context->matrix = const_cast<Matrix*>(&camera->viewMatrix);
    return OpenRun(context);
}

void DriverPrelightVertices(void* context) {
    auto* data = static_cast<InstancedData*>(context);
    if (!LevelVisible())
        return;
    Immediate3DVertex* out = State().currentCamera;
    // Overwrites the colours instead of adding to them, which gives the lights a fresh base at
    // each run. Alpha gets its value here and passes through lighting unchanged.
    for (uint32_t i = 0; i < data->vertexCount; ++i) {
        const InstancedVertex& v = SourceVertex(data, i);
        out[i].r = v.red;
        out[i].g = v.green;
        out[i].b = v.blue;
        out[i].a = v.alpha;
    }
}

float DriverClampColour(float value) {
    // Non-negative floats sort like their unsigned patterns, and a set sign bit puts every
    // negative above them. One comparison therefore finds both kinds of overflow: 300 becomes 255,
    // and -5 and -0.0 become 0.
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    if (bits <= std::bit_cast<uint32_t>(255.0f))
        return value;
    return (bits & 0x80000000u) != 0 ? 0.0f : 255.0f;
}

void DriverPackVertexColour(uint32_t index) {
    const Immediate3DVertex& v = State().currentCamera[index];
    State().currentScreen[index].colour =
        PackArgb(ColourByte(v.a), ColourByte(v.r), ColourByte(v.g), ColourByte(v.b));
}

// The vertex's own alpha is ignored: factors[3] is the material's alpha on the 0-255 scale, while
// the first three are multipliers.
void DriverPackModulatedColour(uint32_t index, const float factors[4]) {
    const Immediate3DVertex& v = State().currentCamera[index];
    State().currentScreen[index].colour =
        PackArgb(ColourByte(factors[3]), ColourByte(v.r * factors[0]), ColourByte(v.g * factors[1]),
                 ColourByte(v.b * factors[2]));
}

void DriverFinishLighting(void* context) {
    auto* data = static_cast<InstancedData*>(context);
    if (!LevelVisible())
        return;
    Immediate3DVertex* out = State().currentCamera;
    const uint32_t n = data->vertexCount;
    // Unlit colours came straight from bytes and are in range already. Alpha is left out of the
    // clamp because no light changes it.
    if ((data->litFlags & kLitFlag) != 0) {
        for (uint32_t i = 0; i < n; ++i) {
            out[i].r = DriverClampColour(out[i].r);
            out[i].g = DriverClampColour(out[i].g);
            out[i].b = DriverClampColour(out[i].b);
        }
    }
    // Modulated colours are packed per mesh by the render stage.
    if ((data->formatFlags & GeometryFormatMaterialColour) != 0)
        return;
    for (uint32_t i = 0; i < n; ++i)
        DriverPackVertexColour(i);
}

void DriverRenderObject(void* context) {
    auto* data = static_cast<InstancedData*>(context);
    Immediate3DState& s = State();
    if (!LevelVisible())
        return;
    const uint32_t n = data->vertexCount;
    // The clip bits must cover all n vertices before PrepareMaterial clears and tests them.
    if (s.clipFlagCapacity < n && Immediate3DGrowClipFlags(n) == 0)
        return;
    const MeshHeader* header = data->meshHeader;
    const Mesh* meshes = MeshHeaderGetMeshes(header);
    // Room for the largest mesh first, so that an object is drawn whole or, when the
    // buffers cannot grow, not at all this frame.
    uint32_t largest = 0;
    for (uint32_t m = 0; m < header->meshCount; ++m)
        largest = std::max(largest, MeshTriangles(header, meshes[m]));
    if (!RoomForMesh(n, largest))
        return;
    RenderStateSet(RenderStateShadeMode, ShadeModeGouraud);
    Immediate3DGouraudFlag = 1;
    // The context holds the header's triangles (stage 0 checks its count), mesh after
    // mesh.
    const uint16_t* triangles = data->triangles;
    for (uint32_t m = 0; m < header->meshCount; ++m) {
        const Mesh& mesh = meshes[m];
        const uint32_t count = MeshTriangles(header, mesh);
        const Immediate3DTransformLevel* level = s.begin();
        PrepareMaterial(data, mesh);
        // Measured again for each mesh, because clipping may have added vertices to the level
        // since the first check, which counted only the object's own.
        if (!RoomForMesh(level->usedCount, count))
            return;
        // A clipOr of 0 means that no vertex lies outside any plane, so the triangles can skip the
        // clip tests.
        DrawTriangles(triangles, count, level->clipOr != 0);
        // Each mesh is flushed on its own, since the next one changes the render states and may
        // repack the colours of shared vertices.
        s.flush();
        // Advances by the full count, dropped triangles included, because they keep their places
        // in the array.
        triangles += 3 * size_t{count};
    }
}
