// The driver's pixel library: raw pixels, block filters, mip levels, rows, nearest entry.
#include "engine/d3d/pixel_library.h"

#include <cstddef>
#include <limits>

#include "engine/core/images.h"
#include "engine/core/rasters.h"
#include "engine/d3d/pixel_formats.h"

namespace {

// Moves pixels between Image objects and packed rows in several pixel layouts, and finds the
// palette entry nearest to a colour. The exported readers and writers each choose a RowLayout and
// hand it to one of three shared loops: ReadRows, WriteRows, or WriteMipLevel, which averages
// blocks through DriverBoxFilterTable. Strides are in bytes, and sizes come from the Image, so the
// caller's buffer must be large enough for them. The 16-bit reader also depends on the channel
// layout currently in force.
constexpr int32_t kMaxBlockShift = 15;

// The fixed formulas, without the colour-key rules.
uint32_t Pack8888(const uint8_t* c) {
    return DriverColourToWord(c);
}
uint32_t PackX888(const uint8_t* c) {
    // The top byte is forced to 255, so the source alpha is lost.
    return DriverColourToWord(c) | 0xFF000000u;
}
uint32_t Pack4444(const uint8_t* c) {
    uint32_t pixel = 0;
    DriverPackLayout(RasterFormat4444, c, &pixel);
    return pixel;
}
uint32_t Pack1555(const uint8_t* c) {
    uint32_t pixel = 0;
    DriverPackLayout(RasterFormat1555, c, &pixel);
    return pixel;
}
uint32_t Pack565(const uint8_t* c) {
    // Low bits are cut off, not rounded, and alpha is ignored: 255, 128, 64 gives 0xF800 | 0x0400
    // | 0x0008 = 0xFC08.
    return static_cast<uint32_t>(c[0] & 0xF8) << 8 | static_cast<uint32_t>(c[1] & 0xFC) << 3 |
           static_cast<uint32_t>(c[2]) >> 3;
}

void Unpack8888(uint32_t pixel, uint8_t* c) {
    DriverWordToColour(pixel, c);
}
void UnpackX888(uint32_t pixel, uint8_t* c) {
    DriverWordToColour(pixel, c);
    c[3] = 255;
}
// Follows driverGlobals.channelLayout, so the same pixel can decode differently after
// DriverComputeChannelShifts.
void UnpackCurrentLayout(uint32_t pixel, uint8_t* c) {
    DriverUnpackPixel(c, pixel);
}
void Unpack1555(uint32_t pixel, uint8_t* c) {
    DriverUnpackLayout(RasterFormat1555, pixel, c);
}
void Unpack565(uint32_t pixel, uint8_t* c) {
    DriverUnpackLayout(RasterFormat565, pixel, c);
    // 565 has no alpha bits, so every pixel reads as opaque.
    c[3] = 255;
}

// A layout of the writers and readers: its pixel size and its formulas.
struct RowLayout {
    int32_t bytes;
    // A null formula marks a direction the layout does not serve. The loops call it unchecked, so
    // a layout without pack must stay out of WriteRows and WriteMipLevel, and one without unpack
    // out of ReadRows.
    uint32_t (*pack)(const uint8_t* colour);
    void (*unpack)(uint32_t pixel, uint8_t* colour);
};
constexpr RowLayout kLayout8888{4, Pack8888, Unpack8888};
constexpr RowLayout kLayoutX888{4, PackX888, UnpackX888};
constexpr RowLayout kLayout16{2, nullptr, UnpackCurrentLayout};
constexpr RowLayout kLayout4444{2, Pack4444, nullptr};
constexpr RowLayout kLayout1555{2, Pack1555, Unpack1555};
constexpr RowLayout kLayout565{2, Pack565, Unpack565};

const uint8_t* Row(const Image* image, int32_t y) {
    return image->pixels + static_cast<ptrdiff_t>(y) * image->stride;
}

// Averages a square block of 2^s by 2^s pixels per channel, rounding down. With s = 1 and reds 10,
// 20, 30 and 41, the sum 101 >> 2 gives 25; with s = 0 the single pixel is copied.
void BoxFilter(uint8_t* out, const uint8_t* first, const Image* image, int32_t s, bool indexed) {
    const int32_t side = 1 << s;
    // At the largest shift, 15, a block has 2^30 pixels and a channel can sum to 255 * 2^30, which
    // overflows 32 bits.
    uint64_t sums[4] = {0, 0, 0, 0};
    for (int32_t y = 0; y < side; ++y) {
        const uint8_t* row = first + static_cast<ptrdiff_t>(y) * image->stride;
        for (int32_t x = 0; x < side; ++x) {
            // Indexed pixels are looked up first, because averaging the indices themselves would
            // give unrelated colours.
            const uint8_t* colour = indexed ? image->palette + 4 * row[x] : row + 4 * x;
            for (int32_t c = 0; c < 4; ++c)
                sums[c] += colour[c];
        }
    }
    for (int32_t c = 0; c < 4; ++c)
        out[c] = static_cast<uint8_t>(sums[c] >> (2 * s));
}

int32_t WriteMipLevel(uint8_t* destination, int32_t stride, const Image* image, int32_t s,
                      const RowLayout& layout) {
    // The depth is checked before it indexes the table, and the bound on s keeps the block side
    // and the 64-bit sums in range.
    if (image->depth < 0 || image->depth >= static_cast<int32_t>(DriverBoxFilterTable.size()) ||
        s < 0 || s > kMaxBlockShift) {
        return 0;
    }
    const DriverBoxFilter filter = DriverBoxFilterTable[static_cast<size_t>(image->depth)];
    // Depths without a filter, 4 bits among them, are refused before anything is written.
    if (filter == nullptr)
        return 0;
    const int32_t bytesPerSource = image->depth / 8;
    // Only whole blocks count: width 13 with s = 2 gives 3 pixels and leaves the last source
    // column out. A side shorter than one block gives 0, so nothing is written and the result is
    // still 1.
    const int32_t width = image->width >> s;
    const int32_t height = image->height >> s;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* sourceRow = Row(image, y << s);
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            uint8_t colour[4];
            // Destination pixel x starts at source column x << s: for x = 3, s = 2 and a 32-bit
            // image that is column 12, byte 48.
            filter(colour, sourceRow + static_cast<ptrdiff_t>(bytesPerSource) * (x << s), image, s);
            DriverStorePixel(out + layout.bytes * x, layout.bytes, layout.pack(colour));
        }
    }
    return 1;
}

Image* ReadRows(Image* image, const uint8_t* rows, int32_t stride, const RowLayout& layout) {
    // The target must already have its pixels allocated at 32 bits; otherwise null is returned and
    // nothing changes.
    if (image->depth != 32 || image->pixels == nullptr)
        return nullptr;
    for (int32_t y = 0; y < image->height; ++y) {
        const uint8_t* in = rows + static_cast<ptrdiff_t>(y) * stride;
        uint8_t* out = image->pixels + static_cast<ptrdiff_t>(y) * image->stride;
        for (int32_t x = 0; x < image->width; ++x)
            layout.unpack(DriverLoadPixel(in + layout.bytes * x, layout.bytes), out + 4 * x);
    }
    return image;
}

int32_t WriteRows(uint8_t* destination, int32_t stride, const Image* image,
                  const RowLayout& layout) {
    // Unlike the mip writer, this accepts 4-bit images, since DriverImageColour fetches the
    // colours instead of a block filter.
    if (image->depth != 4 && image->depth != 8 && image->depth != 32)
        return 0;
    for (int32_t y = 0; y < image->height; ++y) {
        const uint8_t* in = Row(image, y);
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * stride;
        for (int32_t x = 0; x < image->width; ++x) {
            DriverStorePixel(out + layout.bytes * x, layout.bytes,
                             layout.pack(DriverImageColour(image, in, x)));
        }
    }
    return 1;
}

}  // namespace

void DriverBoxFilter8(uint8_t* out, const uint8_t* first, const Image* image, int32_t s) {
    BoxFilter(out, first, image, s, true);
}

void DriverBoxFilter32(uint8_t* out, const uint8_t* first, const Image* image, int32_t s) {
    BoxFilter(out, first, image, s, false);
}

// Indexed directly by image depth in bits, hence 33 entries to make 32 valid. The braces leave the
// other entries null, which WriteMipLevel takes as unsupported.
const std::array<DriverBoxFilter, 33> DriverBoxFilterTable = [] {
    std::array<DriverBoxFilter, 33> table{};
    table[8] = DriverBoxFilter8;
    table[32] = DriverBoxFilter32;
    return table;
}();

int32_t DriverWriteMipLevel8888(uint8_t* destination, int32_t stride, const Image* image,
                                int32_t s) {
    return WriteMipLevel(destination, stride, image, s, kLayout8888);
}
int32_t DriverWriteMipLevelX888(uint8_t* destination, int32_t stride, const Image* image,
                                int32_t s) {
    return WriteMipLevel(destination, stride, image, s, kLayoutX888);
}
int32_t DriverWriteMipLevel1555(uint8_t* destination, int32_t stride, const Image* image,
                                int32_t s) {
    return WriteMipLevel(destination, stride, image, s, kLayout1555);
}

Image* DriverReadRows8888(Image* image, const uint8_t* rows, int32_t stride) {
    return ReadRows(image, rows, stride, kLayout8888);
}
Image* DriverReadRowsX888(Image* image, const uint8_t* rows, int32_t stride) {
    return ReadRows(image, rows, stride, kLayoutX888);
}
// The layout in force must match the rows being read; DriverReadRows1555 and DriverReadRows565 use
// fixed layouts instead.
Image* DriverReadRows16(Image* image, const uint8_t* rows, int32_t stride) {
    return ReadRows(image, rows, stride, kLayout16);
}
Image* DriverReadRows1555(Image* image, const uint8_t* rows, int32_t stride) {
    return ReadRows(image, rows, stride, kLayout1555);
}
Image* DriverReadRows565(Image* image, const uint8_t* rows, int32_t stride) {
    return ReadRows(image, rows, stride, kLayout565);
}

int32_t DriverWriteRows8888(uint8_t* destination, int32_t stride, const Image* image) {
    return WriteRows(destination, stride, image, kLayout8888);
}
int32_t DriverWriteRowsX888(uint8_t* destination, int32_t stride, const Image* image) {
    return WriteRows(destination, stride, image, kLayoutX888);
}
int32_t DriverWriteRows4444(uint8_t* destination, int32_t stride, const Image* image) {
    return WriteRows(destination, stride, image, kLayout4444);
}
int32_t DriverWriteRows1555(uint8_t* destination, int32_t stride, const Image* image) {
    return WriteRows(destination, stride, image, kLayout1555);
}
int32_t DriverWriteRows565(uint8_t* destination, int32_t stride, const Image* image) {
    return WriteRows(destination, stride, image, kLayout565);
}

// Scans all entries for the smallest weighted squared distance, alpha included. A count of 0 or
// less returns 0, so the result alone does not prove that an entry exists.
int32_t DriverNearestPaletteEntry(const uint8_t* palette, const uint8_t* colour, int32_t count) {
    // Weights by channel in colour order: red, green, blue, alpha.
    constexpr int32_t kWeights[4] = {30, 59, 11, 50};
    int32_t best = 0;
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* entry = palette + 4 * i;
        int64_t distance = 0;
        for (int32_t c = 0; c < 4; ++c) {
            const int32_t delta = static_cast<int32_t>(colour[c]) - entry[c];
            // Squaring makes the sign of delta irrelevant. A red error of 10 costs 30 * 100 =
            // 3000, more than a blue error of 16 at 11 * 256 = 2816.
            distance += static_cast<int64_t>(kWeights[c]) * delta * delta;
        }
        // The strict comparison keeps the lowest index among equally near or duplicate entries.
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}
