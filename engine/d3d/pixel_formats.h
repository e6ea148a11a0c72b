// Pixel formats: the fixed RasterFormat layouts and the channel layout of any pixel
// format, with the colour-key convention.
//
// A raster pixel whose value is 0 (layouts without alpha) or whose alpha bits are 0
// (layouts with alpha) is transparent; conversions keep opaque colours off that key.
// DriverPackPixel also keeps dark opaque colours above the key thresholds the texture
// validation measured for each channel width (8 at load).
#pragma once

#include <cstdint>

#include "engine/d3d/driver_state.h"

// Standard functions 2 and 3: a colour is 4 bytes red, green, blue, alpha.
int32_t DriverColourToPixel(void* pixel, void* colour, int32_t format);  // out u32
int32_t DriverPixelToColour(void* colour, void* pixel, int32_t format);  // in u32*

// The conversions of the fixed layouts (RasterFormat & 0xF00); false for a layout they
// do not know.
bool DriverPackLayout(uint32_t layout, const uint8_t* rgba, uint32_t* pixel);
bool DriverUnpackLayout(uint32_t layout, uint32_t pixel, uint8_t* rgba);

// Sets driverGlobals.channelLayout from a pixel format's masks.
void DriverComputeChannelShifts(const DDPIXELFORMAT* format);
// Through the current channel layout.
uint32_t DriverPackPixel(const uint8_t* rgba);
int32_t DriverUnpackPixel(uint8_t* rgba, uint32_t pixel);

// Raster palette words (and 8888 pixels): red << 16 | green << 8 | blue | alpha << 24.
inline uint32_t DriverColourToWord(const uint8_t* rgba) {
    return static_cast<uint32_t>(rgba[0]) << 16 | static_cast<uint32_t>(rgba[1]) << 8 | rgba[2] |
           static_cast<uint32_t>(rgba[3]) << 24;
}
inline void DriverWordToColour(uint32_t word, uint8_t* rgba) {
    rgba[0] = static_cast<uint8_t>(word >> 16);
    rgba[1] = static_cast<uint8_t>(word >> 8);
    rgba[2] = static_cast<uint8_t>(word);
    rgba[3] = static_cast<uint8_t>(word >> 24);
}
