// BMP files: the reader (1, 4, 8, 16, 24, 32 bits per pixel; uncompressed or 8-bit run
// lengths; 12- or 40-byte info headers; rows stored bottom row first) and the writer
// (24 bits per pixel).
#include <cstring>

#include "engine/core/errors.h"
#include "engine/core/image_module.h"
#include "engine/core/images.h"
#include "engine/core/memory_functions.h"
#include "engine/core/streams.h"
#include "platform/base/little_endian.h"

namespace {

constexpr uint32_t kCoreHeaderSize = 12;
// The reader's buffer holds the info header and then the palette.
constexpr uint32_t kHeaderBufferSize = 1024;

bool ReadBytes(Stream* stream, void* buffer, uint64_t length) {
    return length == 0 || StreamRead(stream, buffer, static_cast<uint32_t>(length)) == length;
}

struct BmpHeader {
    uint32_t dataOffset;
    uint32_t headerSize;
    int32_t width;
    int32_t height;
    int32_t bits;
    uint32_t compression;
    uint32_t paletteEntries;
    uint32_t paletteEntrySize;
};

// Reads and judges the file header and the info header. False when the file is no BMP
// or is refused (the error, if any, recorded).
bool ReadHeaders(Stream* stream, BmpHeader* header) {
    uint8_t buffer[kHeaderBufferSize];
    if (!ReadBytes(stream, buffer, BmpFileHeaderSize + 4) || buffer[0] != 'B' || buffer[1] != 'M')
        return false;
    header->dataOffset = LittleEndianLoad32(buffer + 10);
    header->headerSize = LittleEndianLoad32(buffer + 14);
    // Only the two headers whose fields this reader knows; larger ones (108, 124 bytes)
    // carry colour masks and orders that it would silently misread.
    if (header->headerSize != kCoreHeaderSize && header->headerSize != BmpInfoHeaderSize) {
        ErrorRaiseCommon(ErrorInvalidImage);
        return false;
    }
    uint8_t* info = buffer + BmpFileHeaderSize;
    if (!ReadBytes(stream, info + 4, header->headerSize - 4))
        return false;
    if (header->headerSize == kCoreHeaderSize) {
        header->width = static_cast<int16_t>(LittleEndianLoad16(info + 4));
        header->height = static_cast<int16_t>(LittleEndianLoad16(info + 6));
        header->bits = LittleEndianLoad16(info + 10);
        header->compression = 0;
        header->paletteEntries = 0;
        header->paletteEntrySize = 3;
    } else {
        header->width = static_cast<int32_t>(LittleEndianLoad32(info + 4));
        header->height = static_cast<int32_t>(LittleEndianLoad32(info + 8));
        header->bits = LittleEndianLoad16(info + 14);
        header->compression = LittleEndianLoad32(info + 16);
        header->paletteEntries = LittleEndianLoad32(info + 32);
        header->paletteEntrySize = 4;
    }
    const int32_t bits = header->bits;
    if (header->compression == 2) {
        ErrorRaiseCommon(ErrorInvalidImage);
        return false;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        ErrorRaiseCommon(ErrorInvalidImageDepth);
        return false;
    }
    // Other compressions (bitfields among them) are read only for 24 bits, as none.
    if (header->compression > 1 && bits != 24) {
        ErrorRaiseCommon(ErrorInvalidImage);
        return false;
    }
    if (bits == 24)
        header->compression = 0;
    // Top-down files (negative height) and negative widths are not supported.
    if (header->width < 0 || header->height < 0) {
        ErrorRaiseCommon(ErrorInvalidImage);
        return false;
    }
    const uint32_t full = bits <= 8 ? 1u << bits : 0;
    if (bits <= 8 && (header->paletteEntries == 0 || header->paletteEntries > full))
        header->paletteEntries = full;
    if (bits > 8)
        header->paletteEntries = 0;
    return true;
}

bool ReadPalette(Stream* stream, const BmpHeader& header, Image* image) {
    uint8_t entries[256 * 4];
    const uint32_t bytes = header.paletteEntries * header.paletteEntrySize;
    if (!ReadBytes(stream, entries, bytes))
        return false;
    for (uint32_t i = 0; i < header.paletteEntries; ++i) {
        const uint8_t* in = entries + i * header.paletteEntrySize;
        uint8_t* out = image->palette + 4 * i;
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 255;
    }
    return true;
}

bool ReadUncompressed(Stream* stream, const BmpHeader& header, Image* image, uint8_t* row,
                      uint64_t rowSize) {
    const int32_t sourceDepth = header.bits == 16 ? 15 : header.bits;
    for (int32_t r = 0; r < header.height; ++r) {
        if (!ReadBytes(stream, row, rowSize))
            return false;
        if (header.width != 0 &&
            ImageConvertRow(image, header.height - 1 - r, row, sourceDepth, 0) == 0) {
            return false;
        }
    }
    return true;
}

// 8-bit run lengths. Runs and literal blocks are cut at the end of the row buffer, and
// nothing is written once the last row is done.
bool ReadRunLengths(Stream* stream, const BmpHeader& header, Image* image, uint8_t* row,
                    uint64_t rowSize) {
    auto convert = [&](int32_t r) {
        return header.width == 0 ||
               ImageConvertRow(image, header.height - 1 - r, row, header.bits, 1) != 0;
    };
    int32_t r = 0;
    uint64_t position = 0;
    for (;;) {
        uint8_t pair[2];
        if (!ReadBytes(stream, pair, 2))
            return false;
        // Behind the last row only the end of the picture is expected: whatever follows
        // ends the reading without being written.
        if (r >= header.height)
            return true;
        const uint8_t n = pair[0];
        const uint8_t v = pair[1];
        if (n > 0) {
            const uint64_t count = position + n <= rowSize ? n : rowSize - position;
            std::memset(row + position, v, static_cast<size_t>(count));
            position += count;
        } else if (v == 0) {
            if (!convert(r))
                return false;
            ++r;
            position = 0;
        } else if (v == 1) {
            return convert(r);
        } else if (v == 2) {
            return false;  // position jumps are not supported
        } else {
            uint8_t literal[256];
            const uint32_t length = v + (v & 1);
            if (!ReadBytes(stream, literal, length))
                return false;
            const uint64_t count = position + v <= rowSize ? v : rowSize - position;
            std::memcpy(row + position, literal, static_cast<size_t>(count));
            position += count;
        }
    }
}

Image* ReadBmpStream(Stream* stream) {
    BmpHeader header{};
    if (!ReadHeaders(stream, &header))
        return nullptr;
    const int32_t depth = header.bits <= 4 ? 4 : header.bits == 8 ? 8 : 32;
    const uint64_t rowSize =
        ((static_cast<uint64_t>(header.bits) * header.width + 7) / 8 + 3) & ~3ull;
    const uint64_t paletteBytes =
        static_cast<uint64_t>(header.paletteEntries) * header.paletteEntrySize;
    const uint64_t pixelBytes = header.compression == 1 ? 2 : rowSize * header.height;
    if (ImageCheckSize(header.width, header.height, depth, stream, paletteBytes + pixelBytes) ==
        0) {
        return nullptr;
    }
    const uint64_t consumed = BmpFileHeaderSize + header.headerSize + paletteBytes;
    if (header.dataOffset < consumed) {
        ErrorRaiseCommon(ErrorInvalidImage);
        return nullptr;
    }

    Image* image = ImageCreate(header.width, header.height, depth);
    if (image == nullptr)
        return nullptr;
    uint8_t* row = nullptr;
    bool ok = ImageAllocatePixels(image) != nullptr;
    if (ok && header.bits <= 8)
        ok = ReadPalette(stream, header, image);
    if (ok && header.dataOffset > consumed)
        ok = StreamSkip(stream, static_cast<uint32_t>(header.dataOffset - consumed)) != nullptr;
    if (ok) {
        // The size check bounds the row: at most 32767 pixels of 32 bits.
        row = static_cast<uint8_t*>(MemoryAllocateZeroed(1, static_cast<size_t>(rowSize) + 1));
        if (row == nullptr)
            ErrorRaiseOutOfMemory(rowSize);
        ok = row != nullptr;
    }
    if (ok) {
        ok = header.compression == 1 ? ReadRunLengths(stream, header, image, row, rowSize)
                                     : ReadUncompressed(stream, header, image, row, rowSize);
    }
    MemoryFree(row);
    if (!ok) {
        ImageDestroy(image);
        return nullptr;
    }
    return image;
}

// The 54 header bytes of a 24-bit file of this size.
bool BmpWriteHeaders(Stream* stream, int32_t width, int32_t height) {
    uint8_t bytes[BmpFileHeaderSize + BmpInfoHeaderSize] = {};
    bytes[0] = 'B';
    bytes[1] = 'M';
    LittleEndianStore32(bytes + 2, static_cast<uint32_t>(BmpFileSize(width, height)));
    LittleEndianStore32(bytes + 10, BmpFileHeaderSize + BmpInfoHeaderSize);
    uint8_t* info = bytes + BmpFileHeaderSize;
    LittleEndianStore32(info + 0, BmpInfoHeaderSize);
    LittleEndianStore32(info + 4, static_cast<uint32_t>(width));
    LittleEndianStore32(info + 8, static_cast<uint32_t>(height));
    LittleEndianStore16(info + 12, 1);
    LittleEndianStore16(info + 14, 24);
    return StreamWrite(stream, bytes, sizeof(bytes)) != nullptr;
}

// The rows, bottom row first, as B, G, R, each padded with zeros to a multiple of 4.
// Rows are built in pieces in a fixed buffer, so writing allocates nothing.
bool BmpWritePixels(Stream* stream, const Image* image) {
    uint8_t piece[3 * 256 + 4];
    const uint64_t padding = BmpRowSize(image->width) - 3ull * image->width;
    for (int32_t r = image->height - 1; r >= 0; --r) {
        const uint8_t* in = image->pixels + static_cast<size_t>(r) * image->stride;
        int32_t x = 0;
        while (x < image->width) {
            uint32_t used = 0;
            for (; x < image->width && used < 3 * 256; ++x, used += 3) {
                const uint8_t* colour =
                    image->depth == 32
                        ? in + 4 * x
                        : image->palette + 4 * (image->depth == 4 ? in[x] & 0x0F : in[x]);
                piece[used + 0] = colour[2];
                piece[used + 1] = colour[1];
                piece[used + 2] = colour[0];
            }
            if (x == image->width) {
                std::memset(piece + used, 0, static_cast<size_t>(padding));
                used += static_cast<uint32_t>(padding);
            }
            if (StreamWrite(stream, piece, used) == nullptr)
                return false;
        }
    }
    return true;
}

}  // namespace

uint64_t BmpRowSize(int32_t width) {
    return (24ull * static_cast<uint64_t>(width) + 31) / 32 * 4;
}

uint64_t BmpFileSize(int32_t width, int32_t height) {
    return BmpFileHeaderSize + BmpInfoHeaderSize +
           BmpRowSize(width) * static_cast<uint64_t>(height);
}

Image* ImageReadBmp(const char* fileName) {
    return ImageReadNamedFile(fileName, ReadBmpStream);
}

Image* ImageWriteBmp(Image* image, const char* fileName) {
    if (!ImageCheckWritable(image, fileName))
        return nullptr;
    if (BmpFileSize(image->width, image->height) > UINT32_MAX) {
        ErrorRaiseCommon(ErrorInvalidImage);
        return nullptr;
    }
    Stream* stream = StreamOpen(StreamKindFileName, StreamAccessWrite, const_cast<char*>(fileName));
    if (stream == nullptr)
        return nullptr;
    const bool ok =
        BmpWriteHeaders(stream, image->width, image->height) && BmpWritePixels(stream, image);
    // A failed write gives the file up: the earlier one stays at the path.
    if (!ok) {
        StreamAbandon(stream);
        return nullptr;
    }
    return StreamClose(stream, nullptr) == 1 ? image : nullptr;
}
