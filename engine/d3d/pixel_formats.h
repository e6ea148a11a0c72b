// Pixel formats: colour to pixel and back, the channel layout in force, and the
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

// StandardFunctionColourToPixel and StandardFunctionPixelToColour in the raster format
// word's layout: a colour is 4 bytes red, green, blue, alpha.
int32_t DriverColourToPixel(uint32_t* pixel, const uint8_t* colour, uint32_t format);
int32_t DriverPixelToColour(uint8_t* colour, const uint32_t* pixel, uint32_t format);

// Sets driverGlobals.channelLayout from a pixel format's masks.
void DriverComputeChannelShifts(const DDPIXELFORMAT* format);
// Through the current channel layout.
uint32_t DriverPackPixel(const uint8_t* rgba);
int32_t DriverUnpackPixel(uint8_t* rgba, uint32_t pixel);
