// Sun raster files: a 32-byte big-endian header, an optional colour map, then rows top
// row first, each padded to 16 bits; stored plain (types 0, 1, 3) or byte-encoded
// (type 2). The reader takes 1, 4, 8, 24 and 32 bits per pixel; the writer writes 4 and
// 8 bits with a colour map and 32-bit images as 24 bits.
#include <cstring>

#include "engine/core/errors.h"
#include "engine/core/image_module.h"
#include "engine/core/images.h"
#include "engine/core/memory_functions.h"
#include "engine/core/streams.h"

namespace {

// Reads Sun raster streams into newly created images and writes images back as files of that kind.
// On reading, the header is checked against the size limits and the bytes left in the stream
// before an image is created; then the palette is filled, and each row passes through one row
// buffer into ConvertRow, straight from the stream or by way of the run decoder. Header, colour
// map and rows must be taken in that order, because the stream is only read forwards. Writing
// mirrors this: row buffer, header, colour map, rows. On failure the half-made image or output is
// given up and null is returned.
constexpr uint32_t kMagic = 0x59A66A95;
constexpr uint32_t kHeaderSize = 32;
constexpr uint8_t kEscape = 0x80;

// Types 0 and 1 are read alike. Type 2 changes how the rows are stored, and type 3 only changes
// the channel order that ConvertRow uses. The writer stores type 1.
enum SunType : uint32_t {
    SunTypeOld = 0,
    SunTypeStandard = 1,
    SunTypeByteEncoded = 2,
    SunTypeRgb = 3,
};

enum SunMapType : uint32_t {
    SunMapNone = 0,
    SunMapRgbPlanes = 1,
    SunMapGrey = 2,
};

// Each byte is widened before its shift; a byte promoted to int and shifted by 24 could run into
// the sign bit.
uint32_t LoadBig32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
}
void StoreBig32(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// True only when the full length arrived, so a short read counts as failure. A length of zero
// succeeds without touching the stream.
bool ReadBytes(Stream* stream, void* buffer, uint64_t length) {
    return length == 0 || StreamRead(stream, buffer, static_cast<uint32_t>(length)) == length;
}
bool Skip(Stream* stream, uint64_t length) {
    return length == 0 || StreamSkip(stream, static_cast<uint32_t>(length)) != nullptr;
}

// Bytes of one stored row: bits rounded up to whole bytes, then up to an even count. Five pixels
// of 4 bits give (20 + 7) / 8 = 3, padded to 4; three pixels of 24 bits give 9, padded to 10. The
// reader and the writer both rely on it.
uint64_t RowBytes(uint64_t width, uint32_t bits) {
    const uint64_t bytes = (width * bits + 7) / 8;
    return bytes + (bytes & 1);
}

struct SunHeader {
    uint32_t width;
    uint32_t height;
    uint32_t bits;
    uint32_t type;
    uint32_t mapType;
    uint32_t mapLength;
};

// The colour map into the image's palette; the parts that the palette cannot hold, and
// maps of other types, are skipped without being read into memory.
bool ReadColourMap(Stream* stream, const SunHeader& header, Image* image) {
    // Zero entries for an image without a palette, so the whole map is then skipped. Otherwise 16
    // or 256, which keeps every read within the 256 bytes of plane.
    const uint32_t entries = image->palette != nullptr ? 1u << image->depth : 0;
    uint8_t plane[256];
    if (header.mapType == SunMapRgbPlanes) {
        // The map is three planes of n bytes. With 768 bytes and a 16-entry palette, n is 256 and
        // taken is 16, so 240 bytes are skipped after each plane to reach the start of the next
        // one.
        const uint32_t n = header.mapLength / 3;
        const uint32_t taken = n < entries ? n : entries;
        for (int channel = 0; channel < 3; ++channel) {
            if (!ReadBytes(stream, plane, taken) || !Skip(stream, n - taken))
                return false;
            for (uint32_t i = 0; i < taken; ++i) {
                image->palette[4 * i + channel] = plane[i];
                image->palette[4 * i + 3] = 255;
            }
        }
        // A length that is not a multiple of three leaves one or two bytes, which must be passed
        // over or the first row would start too early: 50 bytes give n = 16 and 2 left.
        return Skip(stream, header.mapLength - 3 * n);
    }
    if (header.mapType == SunMapGrey) {
        const uint32_t taken = header.mapLength < entries ? header.mapLength : entries;
        if (!ReadBytes(stream, plane, taken) || !Skip(stream, header.mapLength - taken))
            return false;
        for (uint32_t i = 0; i < taken; ++i) {
            uint8_t* entry = image->palette + 4 * i;
            entry[0] = entry[1] = entry[2] = plane[i];
            entry[3] = 255;
        }
        return true;
    }
    return Skip(stream, header.mapLength);
}

// Palette of a file without a colour map.
void DefaultPalette(const SunHeader& header, Image* image) {
    // 32-bit images have no palette to fill.
    if (image->palette == nullptr)
        return;
    // One-bit files are held at depth 4, yet their indices are only 0 and 1. The other 14 entries
    // keep the zeros of the fresh pixel block.
    if (header.bits == 1) {
        const uint8_t black[4] = {0, 0, 0, 255};
        const uint8_t white[4] = {255, 255, 255, 255};
        std::memcpy(image->palette, black, 4);
        std::memcpy(image->palette + 4, white, 4);
        return;
    }
    // A grey ramp over the indices the depth can hold (16 levels for 4 bits).
    const int32_t entries = 1 << image->depth;
    for (int32_t i = 0; i < entries; ++i) {
        // Spreads the indices over 0 to 255 with both ends exact: at depth 4 index 5 gives 5 * 255
        // / 15 = 85, and at depth 8 the level equals the index.
        const uint8_t level = static_cast<uint8_t>(i * 255 / (entries - 1));
        uint8_t* entry = image->palette + 4 * i;
        entry[0] = entry[1] = entry[2] = level;
        entry[3] = 255;
    }
}

// Turns one stored row into image row `row`. 32-bit data is unpacked here, while other depths go
// to ImageConvertRow with the same byte order flag.
bool ConvertRow(const SunHeader& header, Image* image, int32_t row, const uint8_t* data) {
    const int32_t byteOrder = header.type == SunTypeRgb ? 1 : 0;
    if (header.bits != 32)
        return ImageConvertRow(image, row, data, static_cast<int32_t>(header.bits), byteOrder) != 0;
    uint8_t* out = image->pixels + static_cast<size_t>(row) * image->stride;
    for (int32_t x = 0; x < image->width; ++x) {
        const uint8_t* in = data + 4 * x + 1;  // behind the padding byte
        // Stored pixels are blue first except in type 3, and the image wants red first. The bytes
        // 0, 10, 20, 30 become 30, 20, 10, 255 for type 1 and 10, 20, 30, 255 for type 3. The
        // padding byte is not used as alpha; pixels come out opaque.
        out[4 * x + 0] = byteOrder != 0 ? in[0] : in[2];
        out[4 * x + 1] = in[1];
        out[4 * x + 2] = byteOrder != 0 ? in[2] : in[0];
        out[4 * x + 3] = 255;
    }
    return true;
}

// Byte-encoded data: 0x80 0 is one 0x80, 0x80 n v is n + 1 bytes v, anything else is
// itself. Runs may cross rows; decoding stops once the last row is full.
bool ReadByteEncoded(Stream* stream, const SunHeader& header, Image* image, uint8_t* row,
                     uint64_t rowBytes) {
    int32_t r = 0;
    uint64_t filled = 0;
    // Appends `count` copies of a byte and converts the row whenever it fills up. With rows of 4
    // bytes, a run of 6 fills row 0 with 4 and leaves 2 at the start of row 1. Whatever a run
    // holds beyond the last row is dropped, since r then equals the height.
    auto put = [&](uint8_t value, uint32_t count) {
        while (count > 0 && r < image->height) {
            const uint64_t room = rowBytes - filled;
            const uint64_t taken = count < room ? count : room;
            std::memset(row + filled, value, static_cast<size_t>(taken));
            filled += taken;
            count -= static_cast<uint32_t>(taken);
            if (filled == rowBytes) {
                if (!ConvertRow(header, image, r, row))
                    return false;
                ++r;
                filled = 0;
            }
        }
        return true;
    };
    // An image of zero width has no data, so nothing may be demanded from the stream.
    if (rowBytes == 0)
        return true;
    while (r < image->height) {
        uint8_t byte = 0;
        if (!ReadBytes(stream, &byte, 1))
            return false;
        if (byte != kEscape) {
            if (!put(byte, 1))
                return false;
            continue;
        }
        uint8_t count = 0;
        if (!ReadBytes(stream, &count, 1))
            return false;
        if (count == 0) {
            if (!put(kEscape, 1))
                return false;
            continue;
        }
        uint8_t value = 0;
        // The stored count is one less than the run length, so 255 means 256 bytes; the sum is
        // made in unsigned int because it would not fit a byte.
        if (!ReadBytes(stream, &value, 1) || !put(value, count + 1u))
            return false;
    }
    return true;
}

// Returns a new image that the caller owns, or null. A wrong magic number or a short header
// returns null without an error being raised here, unlike an unsupported depth or type.
Image* ReadSunStream(Stream* stream) {
    uint8_t bytes[kHeaderSize];
    if (!ReadBytes(stream, bytes, kHeaderSize) || LoadBig32(bytes) != kMagic)
        return nullptr;
    // The word at offset 16 is passed over: the length of the data is worked out from width,
    // height and bits instead.
    SunHeader header{LoadBig32(bytes + 4),  LoadBig32(bytes + 8),  LoadBig32(bytes + 12),
                     LoadBig32(bytes + 20), LoadBig32(bytes + 24), LoadBig32(bytes + 28)};
    int32_t depth = 0;
    // Image depth for the stored bits: 1-bit pixels widen to depth 4, and 24-bit ones to 32.
    switch (header.bits) {
        case 1:
        case 4:
            depth = 4;
            break;
        case 8:
            depth = 8;
            break;
        case 24:
        case 32:
            depth = 32;
            break;
        default:
            ErrorRaiseCommon(ErrorInvalidImage);
            return nullptr;
    }
    if (header.type != SunTypeOld && header.type != SunTypeStandard &&
        header.type != SunTypeByteEncoded && header.type != SunTypeRgb) {
        ErrorRaiseCommon(ErrorInvalidImage);
        return nullptr;
    }
    // Both sides must fit a signed 32-bit integer before the casts below, or they would turn
    // negative. The limit also keeps the 64-bit size sums that follow from overflowing.
    if (header.width > INT32_MAX || header.height > INT32_MAX) {
        ErrorRaiseCommon(ErrorInvalidImage);
        return nullptr;
    }
    const int32_t width = static_cast<int32_t>(header.width);
    const int32_t height = static_cast<int32_t>(header.height);
    const uint64_t rowBytes = RowBytes(header.width, header.bits);
    const uint64_t mapBytes = header.mapType != SunMapNone ? header.mapLength : 0;
    // The stored size of byte-encoded rows cannot be told from the dimensions, so for type 2 only
    // the colour map is counted against what is left in the stream.
    const uint64_t dataBytes = header.type == SunTypeByteEncoded ? 0 : rowBytes * header.height;
    if (ImageCheckSize(width, height, depth, stream, mapBytes + dataBytes) == 0)
        return nullptr;

    Image* image = ImageCreate(width, height, depth);
    if (image == nullptr)
        return nullptr;
    uint8_t* row = nullptr;
    bool ok = ImageAllocatePixels(image) != nullptr;
    if (ok) {
        if (header.mapType != SunMapNone && header.mapLength != 0) {
            ok = ReadColourMap(stream, header, image);
        } else {
            DefaultPalette(header, image);
        }
    }
    if (ok) {
        // The extra byte keeps the request above zero when the width is zero.
        row = static_cast<uint8_t*>(MemoryAllocateZeroed(1, static_cast<size_t>(rowBytes) + 1));
        if (row == nullptr)
            ErrorRaiseOutOfMemory(rowBytes);
        ok = row != nullptr;
    }
    if (ok && header.type == SunTypeByteEncoded) {
        ok = ReadByteEncoded(stream, header, image, row, rowBytes);
    } else {
        for (int32_t r = 0; ok && r < height && rowBytes != 0; ++r)
            ok = ReadBytes(stream, row, rowBytes) && ConvertRow(header, image, r, row);
    }
    // Success and failure both come through here, so the row buffer has a single point of release;
    // a failed read then drops the image together with its pixels.
    MemoryFree(row);
    if (!ok) {
        ImageDestroy(image);
        return nullptr;
    }
    return image;
}

// The colour map: all R bytes, then all G, then all B (uncorrected when the image's
// colours are gamma corrected).
bool WriteColourMap(Stream* stream, const Image* image) {
    const int32_t entries = 1 << image->depth;
    uint8_t palette[256 * 4];
    // Gamma is taken out of a copy, so the image's own palette stays as it was.
    std::memcpy(palette, image->palette, 4 * static_cast<size_t>(entries));
    if ((image->flags & ImageFlagGammaCorrected) != 0)
        ImageGammaUncorrectPixels(palette, palette, entries);
    uint8_t plane[256];
    for (int channel = 0; channel < 3; ++channel) {
        for (int32_t i = 0; i < entries; ++i)
            plane[i] = palette[4 * i + channel];
        if (StreamWrite(stream, plane, static_cast<uint32_t>(entries)) == nullptr)
            return false;
    }
    return true;
}

bool WriteRows(Stream* stream, const Image* image, uint8_t* row, uint64_t rowBytes) {
    const bool uncorrect = (image->flags & ImageFlagGammaCorrected) != 0;
    for (int32_t y = 0; y < image->height && rowBytes != 0; ++y) {
        const uint8_t* in = image->pixels + static_cast<size_t>(y) * image->stride;
        // Clearing matters twice: 4-bit pixels are ORed into the row, and the padding byte of an
        // odd row must not carry old memory into the file.
        std::memset(row, 0, static_cast<size_t>(rowBytes));
        for (int32_t x = 0; x < image->width; ++x) {
            if (image->depth == 8) {
                row[x] = in[x];
            } else if (image->depth == 4) {
                // Two pixels share a byte, the even one in the high nibble: indices 3 and 10 are
                // stored as 0x3A.
                row[x >> 1] |= static_cast<uint8_t>((in[x] & 0x0F) << ((x & 1) == 0 ? 4 : 0));
            } else {
                uint8_t colour[4];
                std::memcpy(colour, in + 4 * x, 4);
                // Only 32-bit pixels are uncorrected here; for palettised images WriteColourMap
                // has already done it on the colours.
                if (uncorrect)
                    ImageGammaUncorrectPixels(colour, colour, 1);
                row[3 * x + 0] = colour[2];
                row[3 * x + 1] = colour[1];
                row[3 * x + 2] = colour[0];
            }
        }
        if (StreamWrite(stream, row, static_cast<uint32_t>(rowBytes)) == nullptr)
            return false;
    }
    return true;
}

}  // namespace

Image* ImageReadSunRaster(const char* fileName) {
    return ImageReadNamedFile(fileName, ReadSunStream);
}

Image* ImageWriteSunRaster(Image* image, const char* fileName) {
    if (!ImageCheckWritable(image, fileName))
        return nullptr;
    const int32_t depth = image->depth;
    const uint32_t bits = depth == 32 ? 24 : static_cast<uint32_t>(depth);
    const uint64_t rowBytes = RowBytes(static_cast<uint64_t>(image->width), bits);
    // The data length has to fit the 32-bit header field at offset 16.
    if (rowBytes * static_cast<uint64_t>(image->height) > UINT32_MAX) {
        ErrorRaiseCommon(ErrorInvalidImage);
        return nullptr;
    }
    // Allocated before the file is opened, so running out of memory leaves the path untouched.
    auto* row = static_cast<uint8_t*>(MemoryAllocate(static_cast<size_t>(rowBytes) + 1));
    if (row == nullptr) {
        ErrorRaiseOutOfMemory(rowBytes);
        return nullptr;
    }
    Stream* stream = StreamOpen(StreamKindFileName, StreamAccessWrite, const_cast<char*>(fileName));
    if (stream == nullptr) {
        MemoryFree(row);
        return nullptr;
    }
    uint8_t header[kHeaderSize];
    StoreBig32(header + 0, kMagic);
    StoreBig32(header + 4, static_cast<uint32_t>(image->width));
    StoreBig32(header + 8, static_cast<uint32_t>(image->height));
    StoreBig32(header + 12, bits);
    StoreBig32(header + 16, static_cast<uint32_t>(rowBytes * image->height));
    StoreBig32(header + 20, SunTypeStandard);
    StoreBig32(header + 24, SunMapRgbPlanes);
    // Three planes of 2^depth bytes: 48 at depth 4 and 768 at depth 8. A 32-bit image stores zero,
    // which the reader takes as having no map.
    StoreBig32(header + 28, depth == 32 ? 0 : 3u << depth);
    bool ok = StreamWrite(stream, header, kHeaderSize) != nullptr;
    if (ok && depth != 32)
        ok = WriteColourMap(stream, image);
    if (ok)
        ok = WriteRows(stream, image, row, rowBytes);
    MemoryFree(row);
    // A failed write gives the file up: the earlier one stays at the path.
    if (!ok) {
        StreamAbandon(stream);
        return nullptr;
    }
    // Closing can still fail, so success is reported only when StreamClose returns 1.
    return StreamClose(stream, nullptr) == 1 ? image : nullptr;
}
