// Pixel formats: the fixed layouts, the channel layout of a pixel format and packing.
#include "engine/d3d/pixel_formats.h"

#include <algorithm>
#include <bit>

#include "engine/core/rasters.h"

namespace {

// 1 for a colour that would pack to the transparent key.
uint32_t OffKey(uint32_t pixel) {
    return pixel != 0 ? pixel : 1;
}

// The highest bit of the mask's lowest run of set bits (0 for an empty mask).
int32_t TopOfLowestRun(uint32_t mask) {
    if (mask == 0)
        return 0;
    const int32_t low = std::countr_zero(mask);
    const int32_t run = std::countr_one(mask >> low);
    return std::min(low + run - 1, 31);
}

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

uint8_t UnpackChannel(const DriverChannel& channel, uint32_t pixel) {
    const uint32_t bits = pixel & channel.mask;
    const uint32_t value = channel.direction != 0 ? bits >> channel.shift : bits << channel.shift;
    return static_cast<uint8_t>(value);
}

uint32_t Threshold(const uint32_t* table, int16_t bits) {
    return table[std::clamp<int32_t>(bits, 0, DriverThresholdEntries - 1)];
}

}  // namespace

bool DriverPackLayout(uint32_t layout, const uint8_t* rgba, uint32_t* pixel) {
    const uint32_t r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
    switch (layout) {
        case RasterFormat1555:
            *pixel = (r & 0xF8) << 7 | (g & 0xF8) << 2 | b >> 3 | (a & 0x80) << 8;
            return true;
        case RasterFormat555:
            *pixel = a == 0 ? 0 : OffKey((r & 0xF8) << 7 | (g & 0xF8) << 2 | b >> 3);
            return true;
        case RasterFormat565:
            *pixel = a == 0 ? 0 : OffKey((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3);
            return true;
        case RasterFormat4444:
            *pixel = (r & 0xF0) << 4 | (g & 0xF0) | b >> 4 | (a & 0xF0) << 8;
            return true;
        case RasterFormat8888:
            *pixel = r << 16 | g << 8 | b | a << 24;
            return true;
        case RasterFormat888:
            *pixel = a == 0 ? 0 : OffKey(r << 16 | g << 8 | b);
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

int32_t DriverColourToPixel(void* a, void* b, int32_t c) {
    const auto* rgba = static_cast<const uint8_t*>(b);
    const uint32_t layout = static_cast<uint32_t>(c) & RasterFormatLayoutMask;
    uint32_t pixel = 0;
    if (layout == RasterFormatDefault) {
        // The display's layout, with the key kept for transparent colours only.
        if (rgba[3] == 0) {
            pixel = 0;
        } else if (DriverPackLayout(driverGlobals.cameraFormatCode & RasterFormatLayoutMask, rgba,
                                    &pixel)) {
            pixel = OffKey(pixel);
        } else {
            return 0;
        }
    } else if (!DriverPackLayout(layout, rgba, &pixel)) {
        return 0;
    }
    *static_cast<uint32_t*>(a) = pixel;
    return 1;
}

int32_t DriverPixelToColour(void* a, void* b, int32_t c) {
    auto* rgba = static_cast<uint8_t*>(a);
    const uint32_t pixel = *static_cast<const uint32_t*>(b);
    const uint32_t layout = static_cast<uint32_t>(c) & RasterFormatLayoutMask;
    if (layout == RasterFormatDefault) {
        uint8_t colour[4];
        if (!DriverUnpackLayout(driverGlobals.cameraFormatCode & RasterFormatLayoutMask, pixel,
                                colour)) {
            return 0;
        }
        colour[3] = pixel == 0 ? 0 : 255;
        std::copy(colour, colour + 4, rgba);
        return 1;
    }
    return DriverUnpackLayout(layout, pixel, rgba) ? 1 : 0;
}

void DriverComputeChannelShifts(const DDPIXELFORMAT* format) {
    DriverChannelLayout& layout = driverGlobals.channelLayout;
    layout.red = ChannelOf(format->dwRBitMask);
    layout.green = ChannelOf(format->dwGBitMask);
    layout.blue = ChannelOf(format->dwBBitMask);
    if ((format->dwFlags & DDPF_ALPHAPIXELS) != 0)
        layout.alpha = ChannelOf(format->dwRGBAlphaBitMask);
    else
        layout.alpha = DriverChannel{0, 0, 1};
    layout.redBits = static_cast<int16_t>(std::popcount(layout.red.mask));
    layout.greenBits = static_cast<int16_t>(std::popcount(layout.green.mask));
    layout.blueBits = static_cast<int16_t>(std::popcount(layout.blue.mask));
    layout.alphaBits = static_cast<int16_t>(std::popcount(layout.alpha.mask));
}

uint32_t DriverPackPixel(const uint8_t* rgba) {
    const DriverChannelLayout& layout = driverGlobals.channelLayout;
    const DriverKeyThresholds& thresholds = driverGlobals.keyThresholds;
    uint32_t r = rgba[0], g = rgba[1], b = rgba[2];
    const uint32_t a = rgba[3];
    if (a < 128) {
        if (layout.alpha.mask == 0)
            r = g = b = 0;  // the key
    } else {
        const uint32_t red = Threshold(thresholds.red, layout.redBits);
        const uint32_t green = Threshold(thresholds.green, layout.greenBits);
        const uint32_t blue = Threshold(thresholds.blue, layout.blueBits);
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

int32_t DriverUnpackPixel(uint8_t* rgba, uint32_t pixel) {
    const DriverChannelLayout& layout = driverGlobals.channelLayout;
    const bool transparent =
        layout.alpha.mask != 0
            ? (pixel & layout.alpha.mask) == 0
            : (pixel & (layout.red.mask | layout.green.mask | layout.blue.mask)) == 0;
    if (transparent) {
        rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0;
        return 1;
    }
    rgba[0] = UnpackChannel(layout.red, pixel);
    rgba[1] = UnpackChannel(layout.green, pixel);
    rgba[2] = UnpackChannel(layout.blue, pixel);
    rgba[3] = 255;
    return 1;
}
