// Pixel formats: standard functions 2 and 3 and the channel layout in force, with the
// colour-key convention. The arithmetic itself (fixed layouts, channel layouts, palette
// words) is in software/software_pixels.h.
//
// A raster pixel whose value is 0 (layouts without alpha) or whose alpha bits are 0
// (layouts with alpha) is transparent; conversions keep opaque colours off that key.
// DriverPackPixel also keeps dark opaque colours above the key thresholds the texture
// validation measured for each channel width (8 at load).
#pragma once

#include <cstdint>

#include "engine/d3d/driver_state.h"
#include "engine/d3d/software/software_pixels.h"

// Standard functions 2 and 3: a colour is 4 bytes red, green, blue, alpha.
int32_t DriverColourToPixel(void* pixel, void* colour, int32_t format);  // out u32
int32_t DriverPixelToColour(void* colour, void* pixel, int32_t format);  // in u32*

// Sets driverGlobals.channelLayout from a pixel format's masks.
void DriverComputeChannelShifts(const DDPIXELFORMAT* format);
// Through the current channel layout.
uint32_t DriverPackPixel(const uint8_t* rgba);
int32_t DriverUnpackPixel(uint8_t* rgba, uint32_t pixel);
