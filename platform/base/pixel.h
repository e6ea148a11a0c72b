// Pixel layouts by channel masks: packing 8-bit channels into a raw pixel (truncation) and
// expanding raw channels back to 8 bits (bit replication), and reading or writing raw pixels
// of 8, 16, 24 or 32 bits. Shared by blits, presentation and the rasterizer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct ChannelMask {
    uint32_t mask = 0;
    int shift = 0;  // position of the lowest bit
    int bits = 0;   // width of the channel
};

struct PixelLayout {
    int bitCount = 0;
    ChannelMask red, green, blue, alpha;  // alpha.bits == 0: no alpha channel
};

inline ChannelMask MakeChannelMask(uint32_t mask) {
    ChannelMask c;
    c.mask = mask;
    if (mask != 0) {
        c.shift = __builtin_ctz(mask);
        c.bits = __builtin_popcount(mask);
    }
    return c;
}

inline PixelLayout MakePixelLayout(int bitCount, uint32_t red, uint32_t green, uint32_t blue,
                                   uint32_t alpha) {
    PixelLayout layout;
    layout.bitCount = bitCount;
    layout.red = MakeChannelMask(red);
    layout.green = MakeChannelMask(green);
    layout.blue = MakeChannelMask(blue);
    layout.alpha = MakeChannelMask(alpha);
    return layout;
}

// An 8-bit value into a channel: its top bits.
inline uint32_t PackChannel(uint32_t value8, const ChannelMask& c) {
    if (c.bits == 0) {
        return 0;
    }
    uint32_t v = c.bits >= 8 ? value8 << (c.bits - 8) : value8 >> (8 - c.bits);
    return (v << c.shift) & c.mask;
}

// A channel of a raw pixel to 8 bits, repeating its bits downwards (5 bits 31 -> 255).
inline uint32_t ExpandChannel(uint32_t raw, const ChannelMask& c) {
    if (c.bits == 0) {
        return 0;
    }
    uint32_t v = (raw & c.mask) >> c.shift;
    if (c.bits >= 8) {
        return v >> (c.bits - 8);
    }
    uint32_t out = 0;
    int filled = 0;
    while (filled < 8) {
        out = (out << c.bits) | v;
        filled += c.bits;
    }
    return out >> (filled - 8);
}

// ARGB8888 (alpha in bits 24-31) into a raw pixel of the layout; unused bits stay 0.
inline uint32_t PackArgb(uint32_t argb, const PixelLayout& layout) {
    return PackChannel((argb >> 16) & 0xFF, layout.red) |
           PackChannel((argb >> 8) & 0xFF, layout.green) | PackChannel(argb & 0xFF, layout.blue) |
           PackChannel(argb >> 24, layout.alpha);
}

// A raw pixel to ARGB8888; alpha 255 when the layout has none.
inline uint32_t UnpackArgb(uint32_t raw, const PixelLayout& layout) {
    uint32_t a = layout.alpha.bits != 0 ? ExpandChannel(raw, layout.alpha) : 255;
    return a << 24 | ExpandChannel(raw, layout.red) << 16 | ExpandChannel(raw, layout.green) << 8 |
           ExpandChannel(raw, layout.blue);
}

// Raw pixel access for 8, 16, 24 and 32 bits per pixel (little-endian).
inline uint32_t ReadRawPixel(const uint8_t* p, int bytesPerPixel) {
    switch (bytesPerPixel) {
        case 1:
            return p[0];
        case 2: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case 3:
            return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                   static_cast<uint32_t>(p[2]) << 16;
        default: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
}

inline void WriteRawPixel(uint8_t* p, int bytesPerPixel, uint32_t value) {
    switch (bytesPerPixel) {
        case 1:
            p[0] = static_cast<uint8_t>(value);
            break;
        case 2: {
            uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(p, &v, 2);
            break;
        }
        case 3:
            p[0] = static_cast<uint8_t>(value);
            p[1] = static_cast<uint8_t>(value >> 8);
            p[2] = static_cast<uint8_t>(value >> 16);
            break;
        default:
            std::memcpy(p, &value, 4);
            break;
    }
}

// Fills the rectangle [left, right) x [top, bottom) (not empty) of a surface with one raw
// pixel value: the first row pixel by pixel doubling (a copy of what is already filled), the
// other rows as copies of the first, so that the format is looked at once per rectangle and
// every copy is as wide as the C library makes it.
inline void FillRawRect(uint8_t* base, int32_t pitch, int bytesPerPixel, int32_t left, int32_t top,
                        int32_t right, int32_t bottom, uint32_t value) {
    uint8_t* first =
        base + static_cast<ptrdiff_t>(top) * pitch + static_cast<ptrdiff_t>(left) * bytesPerPixel;
    const size_t rowBytes = static_cast<size_t>(right - left) * bytesPerPixel;
    WriteRawPixel(first, bytesPerPixel, value);
    for (size_t filled = static_cast<size_t>(bytesPerPixel); filled < rowBytes;) {
        const size_t n = std::min(filled, rowBytes - filled);
        std::memcpy(first + filled, first, n);
        filled += n;
    }
    for (int32_t y = top + 1; y < bottom; ++y) {
        std::memcpy(first + static_cast<ptrdiff_t>(y - top) * pitch, first, rowBytes);
    }
}
