// The driver's pixel library: block filters, mip-level writers, row readers and writers,
// and the nearest palette entry (raw pixel access is in software/software_pixels.h).
//
// Colours are 4 bytes red, green, blue, alpha; an image's colour at a pixel is its own
// (32-bit) or its palette entry (4- and 8-bit; a 4-bit image keeps one index per byte,
// its low nibble). Row writers and mip-level writers pack with the fixed formulas of the
// layouts they are named after, without the colour-key rules; row readers unpack with
// them (DriverReadRows16 through the current channel layout, DriverComputeChannelShifts).
// Only the raw pixel access and DriverImageColour have callers in the driver; the rest is
// kept for tools and tests.
#pragma once

#include <array>
#include <cstdint>

#include "engine/d3d/software/software_pixels.h"

struct Image;

// Averages of the 2^s x 2^s block whose top-left pixel is first (rows by the image's
// stride): the palette colours of 8-bit indices, or 32-bit colours. Each channel's sum
// is shifted right by 2s. s is 0 ... 15.
using DriverBoxFilter = void (*)(uint8_t* out, const uint8_t* first, const Image* image, int32_t s);
void DriverBoxFilter8(uint8_t* out, const uint8_t* first, const Image* image, int32_t s);
void DriverBoxFilter32(uint8_t* out, const uint8_t* first, const Image* image, int32_t s);
// By image depth: entries 8 and 32, the others null.
extern const std::array<DriverBoxFilter, 33> DriverBoxFilterTable;

// The level that is 2^s times smaller than an 8- or 32-bit image ((width >> s) x
// (height >> s) box-filtered pixels), packed as A8R8G8B8, as X8R8G8B8 (alpha 255) or as
// A1R5G5B5; destination rows advance by the stride. 1, or 0 for another image depth or
// an s outside 0 ... 15.
int32_t DriverWriteMipLevel8888(uint8_t* destination, int32_t stride, const Image* image,
                                int32_t s);
int32_t DriverWriteMipLevelX888(uint8_t* destination, int32_t stride, const Image* image,
                                int32_t s);
int32_t DriverWriteMipLevel1555(uint8_t* destination, int32_t stride, const Image* image,
                                int32_t s);

// Fill a 32-bit image (its width and height) from pixel rows of the given stride; the
// image, or null when it is not a 32-bit image with pixels.
Image* DriverReadRows8888(Image* image, const uint8_t* rows, int32_t stride);
Image* DriverReadRowsX888(Image* image, const uint8_t* rows, int32_t stride);
Image* DriverReadRows16(Image* image, const uint8_t* rows, int32_t stride);
Image* DriverReadRows1555(Image* image, const uint8_t* rows, int32_t stride);
Image* DriverReadRows565(Image* image, const uint8_t* rows, int32_t stride);

// Write every pixel of a 4-, 8- or 32-bit image as pixel rows of the given stride; 1, or
// 0 for another image depth.
int32_t DriverWriteRows8888(uint8_t* destination, int32_t stride, const Image* image);
int32_t DriverWriteRowsX888(uint8_t* destination, int32_t stride, const Image* image);
int32_t DriverWriteRows4444(uint8_t* destination, int32_t stride, const Image* image);
int32_t DriverWriteRows1555(uint8_t* destination, int32_t stride, const Image* image);
int32_t DriverWriteRows565(uint8_t* destination, int32_t stride, const Image* image);

// The first of count palette colours closest to colour, weighing the squared channel
// differences 50 alpha, 30 red, 59 green, 11 blue; 0 when count is 0.
int32_t DriverNearestPaletteEntry(const uint8_t* palette, const uint8_t* colour, int32_t count);
