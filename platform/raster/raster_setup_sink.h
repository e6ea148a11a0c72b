// Inside the rasterizer only: the front end with its set-up primitives going to a sink rather
// than straight to a back end. RasterDraw passes them to its back end; the tiled queue
// (raster_tiles.cpp) stores and bins them, so that a draw is set up once, on the calling
// thread, however many threads then draw it.
#pragma once

#include <cstdint>

#include "platform/raster/raster_setup.h"

namespace platform {

// Triangles reach a sink in batches of at most this many, in order.
constexpr uint32_t kRasterSetUpBatch = 32;

struct RasterSink {
    void* context;
    void (*triangles)(void* context, const RasterTriangle* triangles, uint32_t count);
    void (*line)(void* context, const RasterLine& line);
};

// RasterDraw's checks, counts and set-up, the primitives to `sink` in order. False (nothing
// given to the sink) where RasterDraw answers false.
bool RasterSetUp(const RasterState& state, const RasterTarget& target, RasterPrimitive primitive,
                 const RasterVertex* vertices, uint32_t vertexCount, const uint16_t* indices,
                 uint32_t indexCount, const RasterSink& sink, RasterDrawStats* stats);

}  // namespace platform
