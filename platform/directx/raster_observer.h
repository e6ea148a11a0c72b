// The raster observer: what the devices hand the rasterizer, seen as it goes, for
// benchmarks that record a frame and replay it. It sees every draw as the rasterizer
// receives it (the state's texture is valid during the call only) and every viewport
// clear, cut to the viewport, with the target's raw colour value. Observing changes nothing
// that is drawn.
#pragma once

#include <cstdint>

#include "platform/raster/raster_setup.h"

struct RasterObserver {
    virtual void Draw(const platform::RasterState& state, const platform::RasterTarget& target,
                      platform::RasterPrimitive primitive, const platform::RasterVertex* vertices,
                      uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount) = 0;
    virtual void Clear(const platform::RasterTarget& target, int32_t left, int32_t top,
                       int32_t right, int32_t bottom, bool colour, uint32_t rawColour,
                       bool depth) = 0;

  protected:
    ~RasterObserver() = default;
};

// Null: nobody observes (the start-up state). PlatformTestReset (testing.h) leaves the
// observer in place, so that a program run in-process can be observed from its first frame.
void PlatformSetRasterObserver(RasterObserver* observer);
