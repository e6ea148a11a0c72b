// The immediate-3D module: the driver's engine plugin 0x40E.
//
// It owns the two vertex arrays into which every pipeline transforms its vertices (the
// screen vertices handed to the 2D entries and the same vertices in camera space),
// stacks them in transform levels that follow the engine's pipeline stack (each push
// starts a level after the vertices of the one below), collects the indices of one draw,
// and supplies stages 0 and 5 of the core's immediate-3D pipeline. The core reaches it
// through Immediate3DHookTable: register (while the core registers its modules), the
// camera hook (at each begin render) and the stage installer.
//
// A run: push a level; stage 0 sizes the arrays and makes the caller's vertices the
// level's; the transform stage (transform_stage.h) fills the arrays; the 3D entries draw
// vertices of the level; pop. Indices are relative to the current level.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/core/arena.h"
#include "engine/core/math.h"
#include "engine/core/pipelines.h"
#include "engine/d3d/driver_state.h"

struct Camera;
struct MeshHeader;
struct Pipeline;

// The six-bit outcode of a camera-space point.
enum ClipCode : uint8_t {
    ClipCodeLeft = 1,    // x < 0
    ClipCodeRight = 2,   // x > z (perspective) or x > 1 (parallel)
    ClipCodeTop = 4,     // y < 0
    ClipCodeBottom = 8,  // y > z or y > 1
    ClipCodeNear = 16,   // z < near clip
    ClipCodeFar = 32,    // z > far clip
    ClipCodeAll = 63,
};

// The camera-space vertex; colours on a 0-255 scale.
struct Immediate3DVertex {
    float x, y, z;
    uint8_t clipCode;
    float r, g, b, a;
    float u, v;
};
static_assert(std::is_trivially_copyable_v<Immediate3DVertex>);

// The source vertex of a pipeline: 28 bytes, or 36 with texture coordinates (the layout
// of Immediate3DInputVertex).
struct InstancedVertex {
    float x, y, z;
    float normalX, normalY, normalZ;
    uint8_t red, green, blue, alpha;
};
constexpr uint32_t InstancedVertexStride = sizeof(InstancedVertex);
constexpr uint32_t InstancedTexturedVertexStride = sizeof(InstancedVertex) + 2 * sizeof(float);
static_assert(InstancedTexturedVertexStride == sizeof(Immediate3DInputVertex));

// InstancedData.texCoordMode
constexpr uint16_t Immediate3DTexCoordsPresent = 2;

// The pipeline context that stage 0 of every driver pipeline returns. A resource-arena
// entry: the arena's header comes first.
struct InstancedData {
    ResourceArenaEntry header;
    uint32_t serial;       // of the MeshHeader the triangles were copied from
    uint32_t formatFlags;  // the geometry's or world's format flags
    uint32_t vertexCount;
    uint32_t vertexStride;  // InstancedVertexStride or InstancedTexturedVertexStride
    uint8_t* vertices;      // InstancedVertex records of vertexStride bytes
    uint32_t triangleCount;
    uint32_t triangleStride;  // 6: three u16 indices
    uint32_t triangleOffset;
    uint16_t* triangles;
    uint16_t texCoordMode;  // Immediate3DTexCoordsPresent or 0
    uint16_t litFlags;      // bit 0: a light was applied in this run
    MeshHeader* meshHeader;
    Matrix* matrix;       // object space to camera space
    uint64_t editSerial;  // an instance's: the geometry edit its copy has caught up with
};
static_assert(std::is_trivially_copyable_v<InstancedData>);

// A context with its own matrix (model instances and the immediate work context).
struct InstancedDataWithMatrix {
    InstancedData data;
    Matrix matrixStorage;
};

// Module life.
int32_t Immediate3DDriverModuleRegister();
void* Immediate3DDriverModuleOpen(void* instance, int32_t offset, int32_t size);
void* Immediate3DDriverModuleClose(void* instance, int32_t offset, int32_t size);
void Immediate3DCameraHook(Camera* camera);
uintptr_t Immediate3DRenderStateHook(uint32_t state, uintptr_t value);
int32_t Immediate3DInstallStages(Pipeline* pipeline);

// The pipeline stack's callbacks: a push beyond Immediate3DMaxLevels is refused.
int32_t Immediate3DPushTransformLevel(Pipeline* pipeline);
int32_t Immediate3DPopTransformLevel();

// Buffers. The vertex arrays grow to count vertices past the current level's first
// vertex (1 when both grew); an index buffer to count indices; the clip-flag bits to one
// bit per vertex, cleared.
int32_t Immediate3DGrowVertexBuffers(uint32_t count);
int32_t Immediate3DGrowIndexBuffer(Immediate3DIndexBuffer* buffer, uint32_t count);
int32_t Immediate3DGrowClipFlags(uint32_t count);

// Texture coordinates: mode with the bit Immediate3DTexCoordsPresent installs the copy
// into the current level, any other mode the function that writes u = v = 0.
void Immediate3DSelectTexCoordCopy(int32_t mode);
void Immediate3DTexCoordSelector(int32_t mode);
void Immediate3DCopyTexCoords(InstancedData* context);
void Immediate3DZeroTexCoords(InstancedData* context);
void Immediate3DSelectClipper(uint32_t projection);

// Draw slots: begin a draw of the current level, collect indices, hand them to the 2D
// indexed-primitive entry (triangles first, then lines). Collecting drops an index
// pair or triple that the buffer cannot grow for.
Immediate3DTransformLevel* Immediate3DBegin();
void Immediate3DAppendTriangle(int32_t i0, int32_t i1, int32_t i2);
void Immediate3DAppendLine(int32_t i0, int32_t i1);
void Immediate3DFlush();

// Submits a triangle of the current level as the 3D entries do: dropped when its
// vertices lie outside one plane (or an index is not in the level or past 65535),
// screen-culled and appended when all are inside, else clip-culled and clipped (the
// arrays grown for the vertices a clip makes). Between a begin and a flush.
void Immediate3DSubmitTriangle(int32_t i0, int32_t i1, int32_t i2);

// DeviceTable slots 10-13; each returns 1. A line or triangle with an index not below
// the level's vertex count, or past 65535 (the draw slots' indices are 16-bit), is
// dropped.
int32_t Immediate3DDrawLine(int32_t i0, int32_t i1);
int32_t Immediate3DDrawTriangle(int32_t i0, int32_t i1, int32_t i2);
int32_t Immediate3DDrawPrimitive(uint32_t primitiveType);
int32_t Immediate3DDrawIndexedPrimitive(uint32_t primitiveType, uint16_t* indices,
                                        int32_t indexCount);

// Stages of the immediate pipeline: 0 (takes an Immediate3DTransformRequest, returns the
// work context or null), 5 (packs the source colours into the screen vertices).
void* Immediate3DInstanceStage(void* object);
void Immediate3DPackColoursStage(void* context);
