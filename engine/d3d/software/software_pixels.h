// The driver's pixel arithmetic: fixed layouts, channel layouts, palette words, raw
// pixels and the classification of pixel formats and images.
//
// Everything here is a pure function of its arguments (no DirectDraw, no driver state).
// The driver keeps its channel layout and key thresholds in its globals
// (pixel_formats.h) and passes them in.
//
// A raster pixel whose value is 0 (layouts without alpha) or whose alpha bits are 0
// (layouts with alpha) is transparent; packing keeps opaque colours off that key, and
// keeps dark opaque colours above the key thresholds (8 at load) for each channel width.
#pragma once

#include <cstdint>

struct Image;

// The colour-key thresholds per channel, indexed by the channel's bit count.
constexpr int32_t DriverThresholdEntries = 32;
struct DriverKeyThresholds {
    uint32_t red[DriverThresholdEntries];
    uint32_t green[DriverThresholdEntries];
    uint32_t blue[DriverThresholdEntries];
};
// Every threshold at its load value, 8.
DriverKeyThresholds DriverKeyThresholdsAtLoad();

// A channel of a pixel format: its mask and how an 8-bit value shifts into it.
struct DriverChannel {
    uint32_t mask;
    int16_t shift;
    int16_t direction;  // 1: shift left when packing, 0: shift right
};
struct DriverChannelLayout {
    DriverChannel red, green, blue, alpha;
    int16_t redBits, greenBits, blueBits, alphaBits;
};

// The channel layout of a pixel format's masks; alphaMask is 0 for a format whose alpha
// bits are not in use.
DriverChannelLayout DriverChannelLayoutOf(uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                                          uint32_t alphaMask);
// A colour (4 bytes red, green, blue, alpha) packed through a layout, with the key rules.
uint32_t DriverPackPixelIn(const DriverChannelLayout& layout, const DriverKeyThresholds& thresholds,
                           const uint8_t* rgba);
// A pixel unpacked through a layout: transparent pixels give 0, 0, 0, 0, others alpha 255.
void DriverUnpackPixelIn(const DriverChannelLayout& layout, uint32_t pixel, uint8_t* rgba);

// A packed colour kept off the transparent key: 1 for 0.
inline uint32_t DriverOffKey(uint32_t pixel) {
    return pixel != 0 ? pixel : 1;
}

// The conversions of the fixed layouts (RasterFormat & 0xF00); false for a layout they
// do not know.
bool DriverPackLayout(uint32_t layout, const uint8_t* rgba, uint32_t* pixel);
bool DriverUnpackLayout(uint32_t layout, uint32_t pixel, uint8_t* rgba);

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

// Little-endian pixels of 1 to 4 bytes.
uint32_t DriverLoadPixel(const uint8_t* pixel, int32_t bytes);
void DriverStorePixel(uint8_t* pixel, int32_t bytes, uint32_t value);

// The colour of pixel x of an image row: its own (32-bit) or its palette entry (4- and
// 8-bit; a 4-bit image keeps one index per byte, its low nibble).
const uint8_t* DriverImageColour(const Image* image, const uint8_t* row, int32_t x);

// The RasterFormat code of a pixel format: its FourCC, or a layout by bit count and the
// bit counts of its masks.
uint32_t DriverClassifyMasks(uint32_t fourCC, uint32_t bitCount, uint32_t redMask,
                             uint32_t greenMask, uint32_t blueMask, uint32_t alphaMask);

// How much alpha an image's colours carry.
enum TextureAlphaClass : int32_t {
    TextureAlphaOpaque = 1,
    TextureAlphaOneBit = 2,  // only near-transparent alpha values
    TextureAlphaReal = 3,
};
// A 4-, 8- or 32-bit image with pixels (and palette): opaque when every alpha is at least
// 255 (32-bit) or 240 (palette entries), real when one lies in 16 ... that, one-bit when
// the others lie below 16. Other images are opaque.
TextureAlphaClass DriverClassifyImageAlpha(const Image* image);
