// The driver's pixel arithmetic.
#include "engine/d3d/software/software_pixels.h"

#include <algorithm>
#include <bit>
#include <iterator>

#include "engine/core/images.h"
#include "engine/core/rasters.h"

namespace {

// The highest bit of the mask's lowest run of set bits (0 for an empty mask).
int32_t TopOfLowestRun(uint32_t mask) {
    // An empty mask has to leave here: its count of trailing zeros is 32, and shifting a 32-bit
    // value by 32 is undefined.
    if (mask == 0)
        return 0;
    // For 0xF800 the run starts at bit 11 and is 5 long, so its top is bit 15.
    const int32_t low = std::countr_zero(mask);
    const int32_t run = std::countr_one(mask >> low);
    return std::min(low + run - 1, 31);
}

// The shift lines up bit 7 of an 8-bit value with the top bit of the mask; direction 1 means left
// when packing. Mask 0xF800 has top 15 and gives 8 to the left, 0x07E0 gives 3 to the left, and
// 0x001F has top 4 and gives 3 to the right.
DriverChannel ChannelOf(uint32_t mask) {
    const int32_t top = TopOfLowestRun(mask);
    if (top > 6)
        return DriverChannel{mask, static_cast<int16_t>(top - 7), 1};
    return DriverChannel{mask, static_cast<int16_t>(7 - top), 0};
}

uint32_t PackChannel(const DriverChannel& channel, uint32_t value) {
    const uint32_t shifted =
        channel.direction != 0 ? value << channel.shift : value >> channel.shift;
    return shifted & channel.mask;
}

// The shift of PackChannel undone. The low bits stay 0 rather than being filled, so a full 5-bit
// channel reads back as 248, not 255.
uint8_t UnpackChannel(const DriverChannel& channel, uint32_t pixel) {
    const uint32_t bits = pixel & channel.mask;
    const uint32_t value = channel.direction != 0 ? bits >> channel.shift : bits << channel.shift;
    return static_cast<uint8_t>(value);
}

// The bit count of a channel picks the entry; counts outside the table use its nearest end.
uint32_t Threshold(const uint32_t* table, int16_t bits) {
    return table[std::clamp<int32_t>(bits, 0, DriverThresholdEntries - 1)];
}

// 16-bit layouts by the bit counts of their masks (alpha, red, green, blue nibbles).
struct LayoutKey {
    uint32_t key;
    uint32_t code;
};
// Only the number of bits per channel is compared, not their position, so masks with red and blue
// swapped find the same code.
constexpr LayoutKey kLayouts16[] = {{0x555, RasterFormat555},
                                    {0x565, RasterFormat565},
                                    {0x1555, RasterFormat1555},
                                    {0x4444, RasterFormat4444}};

uint32_t LookUp(const LayoutKey* begin, const LayoutKey* end, uint32_t key, uint32_t otherwise) {
    for (const LayoutKey* entry = begin; entry != end; ++entry) {
        if (entry->key == key)
            return entry->code;
    }
    return otherwise;
}

}  // namespace

DriverKeyThresholds DriverKeyThresholdsAtLoad() {
    DriverKeyThresholds thresholds{};
    // In a 5-bit channel 8 is the smallest value that does not pack to 0, as 8 >> 3 is 1.
    for (int32_t bits = 0; bits < DriverThresholdEntries; ++bits) {
        thresholds.red[bits] = 8;
        thresholds.green[bits] = 8;
        thresholds.blue[bits] = 8;
    }
    return thresholds;
}

DriverChannelLayout DriverChannelLayoutOf(uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                                          uint32_t alphaMask) {
    DriverChannelLayout layout{};
    layout.red = ChannelOf(redMask);
    layout.green = ChannelOf(greenMask);
    layout.blue = ChannelOf(blueMask);
    // Without an alpha mask the channel's mask is 0, so packing adds no bits, and the pack and
    // unpack functions test that mask to fall back on the colour key.
    layout.alpha = alphaMask != 0 ? ChannelOf(alphaMask) : DriverChannel{0, 0, 1};
    layout.redBits = static_cast<int16_t>(std::popcount(layout.red.mask));
    layout.greenBits = static_cast<int16_t>(std::popcount(layout.green.mask));
    layout.blueBits = static_cast<int16_t>(std::popcount(layout.blue.mask));
    layout.alphaBits = static_cast<int16_t>(std::popcount(layout.alpha.mask));
    return layout;
}

uint32_t DriverPackPixelIn(const DriverChannelLayout& layout, const DriverKeyThresholds& thresholds,
                           const uint8_t* rgba) {
    uint32_t r = rgba[0], g = rgba[1], b = rgba[2];
    const uint32_t a = rgba[3];
    // With an alpha channel the colour is kept and the alpha bits alone carry the transparency; a
    // one-bit mask 0x8000 is set from alpha 128 up.
    if (a < 128) {
        if (layout.alpha.mask == 0)
            r = g = b = 0;  // the key
    } else {
        const uint32_t red = Threshold(thresholds.red, layout.redBits);
        const uint32_t green = Threshold(thresholds.green, layout.greenBits);
        const uint32_t blue = Threshold(thresholds.blue, layout.blueBits);
        // All three channels must lie below their thresholds; one brighter channel leaves the
        // colour alone. With thresholds of 8 and 565 masks, opaque (3, 5, 2) becomes (8, 8, 8) and
        // packs to 0x0841.
        if (r < red && g < green && b < blue) {
            // An opaque dark colour never packs to the key.
            r = red;
            g = green;
            b = blue;
        }
    }
    return PackChannel(layout.red, r) | PackChannel(layout.green, g) | PackChannel(layout.blue, b) |
           PackChannel(layout.alpha, a);
}

void DriverUnpackPixelIn(const DriverChannelLayout& layout, uint32_t pixel, uint8_t* rgba) {
    // One set alpha bit is enough to count as opaque, so partial alpha in a 4-bit channel comes
    // out as 255.
    const bool transparent =
        layout.alpha.mask != 0
            ? (pixel & layout.alpha.mask) == 0
            : (pixel & (layout.red.mask | layout.green.mask | layout.blue.mask)) == 0;
    if (transparent) {
        rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0;
        return;
    }
    rgba[0] = UnpackChannel(layout.red, pixel);
    rgba[1] = UnpackChannel(layout.green, pixel);
    rgba[2] = UnpackChannel(layout.blue, pixel);
    rgba[3] = 255;
}

// Packs by format code instead of masks. In the layouts without alpha the key is written only for
// alpha 0, whereas DriverPackPixelIn takes everything below 128. An unknown layout returns false
// and leaves the pixel unwritten.
bool DriverPackLayout(uint32_t layout, const uint8_t* rgba, uint32_t* pixel) {
    const uint32_t r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
    switch (layout) {
        // Opaque red (255, 0, 0, 255) gives 0x7C00 for the colour and 0x8000 for the alpha bit,
        // together 0xFC00.
        case RasterFormat1555:
            *pixel = (r & 0xF8) << 7 | (g & 0xF8) << 2 | b >> 3 | (a & 0x80) << 8;
            return true;
        case RasterFormat555:
            *pixel = a == 0 ? 0 : DriverOffKey((r & 0xF8) << 7 | (g & 0xF8) << 2 | b >> 3);
            return true;
        case RasterFormat565:
            *pixel = a == 0 ? 0 : DriverOffKey((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3);
            return true;
        case RasterFormat4444:
            *pixel = (r & 0xF0) << 4 | (g & 0xF0) | b >> 4 | (a & 0xF0) << 8;
            return true;
        case RasterFormat8888:
            *pixel = r << 16 | g << 8 | b | a << 24;
            return true;
        case RasterFormat888:
            *pixel = a == 0 ? 0 : DriverOffKey(r << 16 | g << 8 | b);
            return true;
        default:
            return false;
    }
}

bool DriverUnpackLayout(uint32_t layout, uint32_t v, uint8_t* rgba) {
    uint32_t r, g, b, a;
    switch (layout) {
        case RasterFormat1555:
            r = (v >> 7) & 0xF8, g = (v >> 2) & 0xF8, b = (v << 3) & 0xF8;
            a = (v & 0x8000) != 0 ? 255 : 0;
            break;
        // There is no alpha bit here, so a value of exactly 0 is the key and reads as transparent.
        case RasterFormat555:
            r = (v >> 7) & 0xF8, g = (v >> 2) & 0xF8, b = (v << 3) & 0xF8;
            a = v == 0 ? 0 : 255;
            break;
        case RasterFormat565:
            r = (v >> 8) & 0xF8, g = (v >> 3) & 0xFC, b = (v << 3) & 0xF8;
            a = v == 0 ? 0 : 255;
            break;
        case RasterFormat4444:
            r = (v >> 4) & 0xF0, g = v & 0xF0, b = (v << 4) & 0xF0;
            a = (v >> 8) & 0xF0;
            break;
        case RasterFormat8888:
            r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
            a = v >> 24;
            break;
        case RasterFormat888:
            r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
            a = v == 0 ? 0 : 255;
            break;
        default:
            return false;
    }
    rgba[0] = static_cast<uint8_t>(r);
    rgba[1] = static_cast<uint8_t>(g);
    rgba[2] = static_cast<uint8_t>(b);
    rgba[3] = static_cast<uint8_t>(a);
    return true;
}

// Built byte by byte, lowest first, so the address needs no alignment and 3-byte pixels read
// nothing beyond their end: bytes 0x34, 0x12 give 0x1234. More than 4 bytes would shift past the
// 32-bit value.
uint32_t DriverLoadPixel(const uint8_t* pixel, int32_t bytes) {
    uint32_t value = 0;
    for (int32_t b = 0; b < bytes; ++b)
        value |= static_cast<uint32_t>(pixel[b]) << (8 * b);
    return value;
}

void DriverStorePixel(uint8_t* pixel, int32_t bytes, uint32_t value) {
    for (int32_t b = 0; b < bytes; ++b)
        pixel[b] = static_cast<uint8_t>(value >> (8 * b));
}

// The result points into the image's palette or row, so it is valid only as long as they are.
// Depths other than 4 and 8 are read as four bytes per pixel.
const uint8_t* DriverImageColour(const Image* image, const uint8_t* row, int32_t x) {
    switch (image->depth) {
        case 4:
            return image->palette + 4 * (row[x] & 0x0F);
        case 8:
            return image->palette + 4 * row[x];
        default:
            return row + 4 * x;
    }
}

uint32_t DriverClassifyMasks(uint32_t fourCC, uint32_t bitCount, uint32_t redMask,
                             uint32_t greenMask, uint32_t blueMask, uint32_t alphaMask) {
    // A four-character code names the format by itself and is returned unchanged; the masks are
    // not looked at.
    if (fourCC != 0)
        return fourCC;
    const auto bits = [](uint32_t mask) { return static_cast<uint32_t>(std::popcount(mask)); };
    // One hex digit per channel: masks with 1, 5, 5 and 5 bits give 0x1555.
    const uint32_t key =
        bits(alphaMask) << 12 | bits(redMask) << 8 | bits(greenMask) << 4 | bits(blueMask);
    switch (bitCount) {
        case 4:
            return RasterFormatPal4 | RasterFormat888;
        case 8:
            return RasterFormatPal8 | RasterFormat888;
        case 16:
            return LookUp(std::begin(kLayouts16), std::end(kLayouts16), key, RasterFormatOther16);
        case 24:
            return key == 0x888 ? RasterFormat888 : RasterFormatOther24;
        case 32:
            // Alpha counts in the key, so 32-bit pixels with 8-bit colours but no alpha mask give
            // 0x888 and fall to the other-format code.
            return key == 0x8888 ? RasterFormat8888 : RasterFormatOther32;
        default:
            return 0;
    }
}

TextureAlphaClass DriverClassifyImageAlpha(const Image* image) {
    const int32_t depth = image->depth;
    if ((depth != 4 && depth != 8 && depth != 32) || image->pixels == nullptr)
        return TextureAlphaOpaque;
    if (depth != 32 && image->palette == nullptr)
        return TextureAlphaOpaque;
    // A 4-bit image holds one index per byte; only the low nibble indexes its 16 entries.
    const uint32_t indexMask = depth == 4 ? 0x0F : 0xFF;
    // Palette alphas count as opaque from 240 up, while a 32-bit pixel has to reach 255.
    const uint32_t opaque = depth == 32 ? 255 : 240;
    bool flagged = false;
    for (int32_t y = 0; y < image->height; ++y) {
        const uint8_t* row = image->pixels + static_cast<int64_t>(y) * image->stride;
        for (int32_t x = 0; x < image->width; ++x) {
            const uint32_t alpha =
                depth == 32 ? row[4 * x + 3] : image->palette[4 * (row[x] & indexMask) + 3];
            if (alpha < opaque) {
                flagged = true;
                // An alpha from 16 up to the opaque limit settles the class at once. Lower ones
                // only set the flag, since a later pixel may still be partial: alphas 0 and 255
                // end as one-bit, and a single 128 makes the image real alpha.
                if (alpha >= 16)
                    return TextureAlphaReal;
            }
        }
    }
    return flagged ? TextureAlphaOneBit : TextureAlphaOpaque;
}
