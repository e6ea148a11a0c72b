// Deferred translucent drawing: the records the 2D entries keep, their replay, and the
// depth-sorted pieces drawn last.
//
// A primitive is deferred when RenderStateDeferTranslucent and the z test are on and it
// is translucent (vertex alpha on, or the bound texture has alpha). It is then
// kept in the deferred list (deferred_list.h) with a snapshot of the render states:
// lines and triangles as their two or three vertices, primitives as their vertices and
// 16-bit indices (an indexed primitive keeps only the vertices its indices use,
// renumbered in order of first use).
//
// DriverFlushDeferred (camera end, z test set to 0, defer translucent turned off) replays
// the records in the render order (StandardFunctionSetRenderOrder): lines, triangles and
// fans are drawn as they come; lists and strips are cut into single lines and triangles
// (pieces) that are sorted farthest first and drawn after everything else, consecutive
// pieces of one record in one call. The render states in force before the flush are
// restored.
#pragma once

#include <cstdint>

#include "engine/d3d/driver_state.h"

// A raster being destroyed: the records kept with it as their texture are drawn
// without texture, as everything after them would be.
void DriverDeferredForgetRaster(const Raster* raster);

// Whether a primitive submitted now is deferred.
bool DriverDeferralApplies();

// Keep a primitive for the flush; false when the list cannot hold it (the caller then
// draws it at once). Indices must be below vertexCount.
bool DriverDeferLine(const Immediate2DVertex* vertices, int32_t i0, int32_t i1);
bool DriverDeferTriangle(const Immediate2DVertex* vertices, int32_t i0, int32_t i1, int32_t i2);
bool DriverDeferPrimitive(DWORD deviceType, int32_t primitiveCount,
                          const Immediate2DVertex* vertices, int32_t count);
bool DriverDeferIndexedPrimitive(DWORD deviceType, int32_t primitiveCount,
                                 const Immediate2DVertex* vertices, int32_t vertexCount,
                                 const uint16_t* indices, int32_t indexCount);

// The body of a primitive record: the header, then vertexCount vertices, then indexCount
// u16 indices into those vertices.
struct DriverDeferredPrimitive {
    DriverRenderStateSnapshot snapshot;
    uint32_t deviceType;
    uint32_t vertexCount;
    uint32_t indexCount;
};
Immediate2DVertex* DriverDeferredPrimitiveVertices(DriverDeferredPrimitive* record);
uint16_t* DriverDeferredPrimitiveIndices(DriverDeferredPrimitive* record);

// Replay functions of the three record kinds.
void DriverDrawDeferredLine(void* body);
void DriverDrawDeferredTriangle(void* body);
void DriverSplitDeferredPrimitive(void* body);

// The sort key of a depth: a signed integer that orders like the float (negative depths
// included; -0.0 just below +0.0), so that sorting by it is a consistent order.
int32_t DriverPieceDepthKey(float depth);
// Farthest first: negative when a is to be drawn before b.
int32_t DriverComparePieceDepth(const void* a, const void* b);
// Sorts the pieces of the flush and draws them.
void DriverDrawSortedPieces();
