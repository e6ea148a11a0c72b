// The immediate 2D drawing entries (DeviceTable slots 6-9) and the 2D buffers.
//
// The entries draw projected Immediate2DVertex records with the current camera
// extension's device (vertex format 0x1C4, flags wait and do-not-clip). DriverOpen2D,
// at device start, makes the deferred list and the run buffer, writes the entries into
// the engine's table copy and sets the fog defaults; DriverClose2D frees the buffers.
// Until then the static table holds stubs that draw nothing and answer 1. A translucent,
// depth-tested primitive is deferred instead while RenderStateDeferTranslucent is on
// (deferred_drawing.h); one the deferred list cannot take is drawn at once.
#pragma once

#include <cstdint>

#include "engine/core/device.h"
#include "platform/directx/d3d.h"
#include "platform/directx/d3dtypes.h"

// The flags of every immediate draw call: wait for the device, and no clipping (the
// vertices come projected, inside the screen).
constexpr DWORD DriverImmediateDrawFlags = D3DDP_WAIT | D3DDP_DONOTCLIP;

// The current camera extension's device; null outside begin and end render.
IDirect3DDevice3* DriverCurrentDevice();

// One line or triangle of a deferred primitive record, sorted by depth at flush.
struct DriverPrimitivePiece {
    void* record;
    uint16_t* indices;
    uint16_t indexCount;  // 2 or 3
    uint16_t deviceType;  // D3DPT_LINELIST or D3DPT_TRIANGLELIST
    float depthKey;       // the screen z of its vertices, summed
};

int32_t DriverOpen2D();
void DriverClose2D();

// Each returns 1; a primitive with an index not below its vertex count is dropped. The
// primitive entries answer 0 for a type outside 1-5, and every entry answers 0 when no
// device is current.
int32_t DriverDrawLine2D(Immediate2DVertex* vertices, int32_t vertexCount, int32_t i0, int32_t i1);
int32_t DriverDrawTriangle2D(Immediate2DVertex* vertices, int32_t vertexCount, int32_t i0,
                             int32_t i1, int32_t i2);
int32_t DriverDrawPrimitive2D(uint32_t primitiveType, Immediate2DVertex* vertices, int32_t count);
int32_t DriverDrawIndexedPrimitive2D(uint32_t primitiveType, Immediate2DVertex* vertices,
                                     int32_t vertexCount, uint16_t* indices, int32_t indexCount);

// The stubs of the static table.
int32_t DriverStubLine2D(Immediate2DVertex*, int32_t, int32_t, int32_t);
int32_t DriverStubTriangle2D(Immediate2DVertex*, int32_t, int32_t, int32_t, int32_t);
int32_t DriverStubPrimitive2D(uint32_t, Immediate2DVertex*, int32_t);
int32_t DriverStubIndexedPrimitive2D(uint32_t, Immediate2DVertex*, int32_t, uint16_t*, int32_t);

// The Direct3D primitive type of an engine PrimitiveType and its primitive count for n
// vertices or indices; false for a type outside 1-5.
bool DriverMapPrimitive(uint32_t primitiveType, int32_t count, DWORD* deviceType,
                        int32_t* primitiveCount);
