// The recording test device's textures: the raster a texture is given (standard
// function 8) and native textures (standard functions 25-27), whose body is laid out as
// the driver lays it out: a struct chunk {"D3D\0", modes}, the name and mask-name string
// chunks, and a struct chunk holding a DDS block (magic, surface description, the
// levels' pixels row by row without pitch padding, and for palettised surfaces the
// palette).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/device.h"
#include "engine/core/errors.h"
#include "engine/core/streams.h"
#include "engine/core/textures.h"
#include "platform/base/dds_layout.h"
#include "platform/base/little_endian.h"
#include "tests/support/test_device_internal.h"

namespace {

TestDeviceState& Device() {
    return *TestDeviceGet();
}

constexpr uint8_t kPlatformTag[4] = {'D', '3', 'D', 0};
constexpr uint32_t kPlatformBodySize = 8;
constexpr uint32_t kPixelFormatSize = 32;
constexpr uint32_t kFlagsBase = 0x1 | 0x2 | 0x4 | 0x1000;  // caps, height, width, pixel format
constexpr uint32_t kFlagMipCount = 0x20000;
constexpr uint32_t kFlagColourKey = 0x10000;
constexpr uint32_t kPixelAlpha = 0x1;
constexpr uint32_t kPixelFourCC = 0x4;
constexpr uint32_t kPixelPal4 = 0x8;
constexpr uint32_t kPixelPal8 = 0x20;
constexpr uint32_t kPixelRgb = 0x40;
constexpr uint32_t kCapsComplex = 0x8;
constexpr uint32_t kCapsMipmap = 0x400000;
constexpr uint32_t kPaletteCaps4 = 0x1;
constexpr uint32_t kPaletteCaps8 = 0x4 | 0x2;  // 8 bits, all 256 entries

// Largest side the device makes a texture of.
constexpr int32_t kMaxSide = 4096;

TestRasterExt* Ext(const Raster* raster) {
    return TestDeviceRasterExt(raster);
}

uint64_t StoredLevelBytes(int32_t width, int32_t height, int32_t bitCount) {
    return DdsLevelBytes(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                         static_cast<uint32_t>(bitCount));
}

// The format byte is the upper byte of a raster format code, so the constants are shifted down by
// 8 before testing. A result of 0 means no palette, and callers use it directly as that test.
int32_t PaletteEntries(uint8_t formatByte) {
    if ((formatByte & (RasterFormatPal4 >> 8)) != 0)
        return 16;
    if ((formatByte & (RasterFormatPal8 >> 8)) != 0)
        return 256;
    return 0;
}

// Must equal the byte count WriteDds puts out for the same raster, because NativeWriteFunction
// stores it in the chunk header before the block itself is written.
uint64_t DdsLength(const Raster* raster) {
    const TestSurface* surface = Ext(raster)->surface;
    uint64_t length = DdsHeaderBytes;
    for (const TestSurfaceLevel& level : surface->levels)
        length += StoredLevelBytes(level.width, level.height, surface->format.bitCount);
    // The palette part is a 4-byte caps word and four bytes per entry: 4 + 4 * 16 = 68 bytes for
    // 16 entries, 4 + 4 * 256 = 1028 for 256.
    if (const int32_t entries = PaletteEntries(raster->format))
        length += 4 + 4 * static_cast<uint64_t>(entries);
    return length;
}

// Guards both the size and the write function. Everything after it may dereference the raster and
// its surface without testing again.
bool HasSurface(const Texture* texture) {
    return texture != nullptr && texture->raster != nullptr &&
           Ext(texture->raster)->surface != nullptr;
}

// Standard function 25.
int32_t NativeSizeFunction(uint32_t* out, const Texture* texture) {
    if (!HasSurface(texture))
        return 0;
    // Adds up the four chunks in the order NativeWriteFunction writes them, each with its own
    // header. A change to the written layout has to be made here as well, or the reported size no
    // longer matches the stream.
    const uint64_t size = ChunkHeaderSize + kPlatformBodySize + ChunkHeaderSize +
                          StringStreamGetSize(texture->name) + ChunkHeaderSize +
                          StringStreamGetSize(texture->maskName) + ChunkHeaderSize +
                          DdsLength(texture->raster);
    *out = static_cast<uint32_t>(size);
    return 1;
}

// Stops at the first failed write and returns false. What was written before that stays in the
// stream.
bool WriteDds(Stream* stream, const Raster* raster) {
    const TestSurface* surface = Ext(raster)->surface;
    const TestPixelFormat& format = surface->format;
    // A surface with one level still counts as mipmapped when its format byte has bit 0x80, so the
    // mipmap flag and caps do not depend on the level count alone.
    const bool mipmapped = surface->levels.size() > 1 || (raster->format & 0x80) != 0;
    DdsDescription description{};
    description.size = DdsDescriptionBytes;
    description.flags = kFlagsBase | (mipmapped ? kFlagMipCount : 0) |
                        (Ext(raster)->sourceColourKey != 0 ? kFlagColourKey : 0);
    // The surface must have at least one level, as the top level supplies the size in the header.
    description.height = static_cast<uint32_t>(surface->levels[0].height);
    description.width = static_cast<uint32_t>(surface->levels[0].width);
    description.mipMapCount = static_cast<uint32_t>(surface->levels.size());
    // ReadDds turns the value 1 back into the auto-mipmap bit, but only for a block whose caps
    // also say it is mipmapped.
    description.surfaceWord = (raster->format & (RasterFormatAutoMipmap >> 8)) != 0 ? 1 : 0;
    description.pixelFormatSize = kPixelFormatSize;
    // The bit count alone picks the kind: 4 and 8 are marked as palettised, everything else as
    // RGB. ReadDds does not look at these three bits; it classifies the format from the bit count,
    // masks and alpha flag.
    const uint32_t pixelFlags = format.bitCount == 4   ? kPixelPal4
                                : format.bitCount == 8 ? kPixelPal8
                                                       : kPixelRgb;
    description.pixelFormatFlags = pixelFlags | (format.alphaPixels ? kPixelAlpha : 0) |
                                   (format.fourCC != 0 ? kPixelFourCC : 0);
    description.fourCC = format.fourCC;
    description.bitCount = static_cast<uint32_t>(format.bitCount);
    description.redMask = format.redMask;
    description.greenMask = format.greenMask;
    description.blueMask = format.blueMask;
    description.alphaMask = format.alphaMask;
    // ReadDds decides from the mipmap bit in caps, not from the mip count flag, whether to believe
    // the stored level count.
    description.caps = mipmapped ? kCapsMipmap | kCapsComplex : 0;
    uint8_t header[DdsHeaderBytes];
    DdsEncodeHeader(description, header);
    if (StreamWrite(stream, header, sizeof(header)) == nullptr)
        return false;
    for (const TestSurfaceLevel& level : surface->levels) {
        // Rows of width x bytes-per-pixel bytes: a 4-bit surface's rows are padded out.
        const uint64_t stored =
            DdsRowBytes(static_cast<uint32_t>(level.width), static_cast<uint32_t>(format.bitCount));
        // The bytes of a row that really carry pixels, rounded up to whole bytes: 5 pixels of 4
        // bits give (20 + 7) / 8 = 3. It must not exceed stored, since this many bytes are copied
        // into the row buffer.
        const uint64_t held = (static_cast<uint64_t>(level.width) * format.bitCount + 7) / 8;
        // Zeroed once for the whole level. The copy below overwrites only the first held bytes, so
        // the padding after them is written as zeros in every row.
        std::vector<uint8_t> row(stored, 0);
        for (int32_t y = 0; y < level.height; ++y) {
            // Rows lie pitch bytes apart in memory, so each start is found from the pitch, while
            // the pitch's spare bytes never reach the stream.
            std::memcpy(row.data(), level.memory.data() + static_cast<size_t>(y) * level.pitch,
                        held);
            if (StreamWrite(stream, row.data(), static_cast<uint32_t>(stored)) == nullptr)
                return false;
        }
    }
    // The palette follows the last level. Its size comes from the raster's format byte, as in
    // DdsLength, so the two agree.
    if (const int32_t entries = PaletteEntries(raster->format)) {
        uint8_t caps[4];
        LittleEndianStore32(caps, entries == 16 ? kPaletteCaps4 : kPaletteCaps8);
        if (StreamWrite(stream, caps, 4) == nullptr ||
            StreamWrite(stream, surface->palette, 4 * static_cast<uint32_t>(entries)) == nullptr) {
            return false;
        }
    }
    return true;
}

// Standard function 27.
int32_t NativeWriteFunction(Stream* stream, const Texture* texture) {
    if (!HasSurface(texture))
        return 0;
    uint8_t body[kPlatformBodySize];
    std::memcpy(body, kPlatformTag, 4);
    // Packs the filter mode into the low byte and the address mode into the next: filter 2 and
    // address 1 give 0x0102. Only the low 8 bits of either survive.
    LittleEndianStore32(body + 4, (static_cast<uint32_t>(texture->filterMode) & 0xFF) |
                                      (static_cast<uint32_t>(texture->addressMode) & 0xFF) << 8);
    const uint64_t length = DdsLength(texture->raster);
    // The order of the conditions is the order in the stream, and the first failure skips all
    // later writes.
    if (StreamWriteChunkHeader(stream, ChunkTypeStruct, kPlatformBodySize, 0x303) == nullptr ||
        StreamWrite(stream, body, sizeof(body)) == nullptr ||
        StringStreamWrite(texture->name, stream) == nullptr ||
        StringStreamWrite(texture->maskName, stream) == nullptr ||
        StreamWriteChunkHeader(stream, ChunkTypeStruct, static_cast<uint32_t>(length), 0x303) ==
            nullptr ||
        !WriteDds(stream, texture->raster)) {
        return 0;
    }
    return 1;
}

// A short read counts as failure, because the returned count must equal the length. A length of 0
// succeeds without touching the stream.
bool ReadBytes(Stream* stream, void* buffer, uint64_t length) {
    return length == 0 || StreamRead(stream, buffer, static_cast<uint32_t>(length)) == length;
}

bool SkipBytes(Stream* stream, uint64_t length) {
    return length == 0 || StreamSkip(stream, static_cast<uint32_t>(length)) != nullptr;
}

// Reads a DDS block of `expected` bytes into a new texture raster, or null. Levels the
// device cannot use (no mip-mapping) are skipped.
Raster* ReadDds(Stream* stream, uint32_t expected) {
    uint8_t header[DdsHeaderBytes];
    DdsDescription description{};
    if (!ReadBytes(stream, header, sizeof(header)) || !DdsDecodeHeader(header, &description))
        return nullptr;
    const auto width = static_cast<int32_t>(description.width);
    const auto height = static_cast<int32_t>(description.height);
    const uint32_t flags = description.flags;
    const uint32_t caps = description.caps;
    const uint32_t pixelFlags = description.pixelFormatFlags;
    TestPixelFormat format{};
    // The field counts only when its flag is set. Otherwise it is taken as zero, so a leftover
    // value does not get the block refused below.
    format.fourCC = (pixelFlags & kPixelFourCC) != 0 ? description.fourCC : 0;
    format.bitCount = static_cast<int32_t>(description.bitCount);
    format.redMask = description.redMask;
    format.greenMask = description.greenMask;
    format.blueMask = description.blueMask;
    format.alphaMask = description.alphaMask;
    format.alphaPixels = (pixelFlags & kPixelAlpha) != 0;
    // Sides of 2^31 or more have become negative in the casts above and fail here too. The limits
    // also keep the size sums below small.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || format.fourCC != 0 ||
        format.bitCount <= 0 || format.bitCount > 32) {
        return nullptr;  // this device has no compressed formats
    }
    const bool mipmapped = (caps & kCapsMipmap) != 0;
    const uint32_t possible =
        DdsMaxLevelCount(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    // Without the mipmap cap the header's level count is ignored, and with it a count of 0 is read
    // as 1.
    const uint32_t storedCount = mipmapped ? std::max(1u, description.mipMapCount) : 1u;
    // Bounding the count by the size of the texture also bounds the shifts by level in the loops
    // below.
    if (storedCount > possible)
        return nullptr;
    const int32_t stored = static_cast<int32_t>(storedCount);
    // Two counts are needed from here on: stored drives the byte counting and the reading, kept
    // the levels the surface gets. A device without mip-mapping keeps one level but still has to
    // pass over the others.
    const int32_t kept = Device().canMipmap ? stored : 1;
    const uint32_t code = TestDeviceClassifyPixelFormat(&format);
    const TestTextureFormat* element = TestDeviceFindTextureFormat(code);
    if (element == nullptr)
        return nullptr;
    // Everything the block promises must lie inside it.
    uint64_t levelBytes = 0;
    for (int32_t level = 0; level < stored; ++level) {
        // Sides halve per level and stop at 1, so an 8 x 2 texture has levels 8 x 2, 4 x 1, 2 x 1
        // and 1 x 1.
        levelBytes += StoredLevelBytes(std::max(1, width >> level), std::max(1, height >> level),
                                       format.bitCount);
    }
    const int32_t entries = PaletteEntries(static_cast<uint8_t>(code >> 8));
    const uint64_t paletteBytes = entries != 0 ? 4 + 4 * static_cast<uint64_t>(entries) : 0;
    // Only a block that is too short is refused. Spare bytes after the palette are allowed and are
    // skipped at the end.
    if (DdsHeaderBytes + levelBytes + paletteBytes > expected)
        return nullptr;

    // Created only after all header checks have passed, so the earlier returns have no raster to
    // release. It starts without storage, because the surface is attached by hand below.
    Raster* raster = RasterCreate(0, 0, 0, RasterTypeTexture | RasterDontAllocate);
    if (raster == nullptr)
        return nullptr;
    TestRasterExt* ext = Ext(raster);
    TestSurface* surface = TestDeviceCreateSurface(element->pixelFormat, width, height, kept);
    surface->hasPalette = element->palettised;
    ext->surface = surface;
    ext->pixelFormat->format = element->pixelFormat;
    ext->sourceColourKey = (flags & kFlagColourKey) != 0 ? 1 : 0;
    // The raster has its surface now, so the mark it was created with no longer applies.
    raster->flags &= static_cast<uint8_t>(~RasterDontAllocate);
    raster->width = width;
    raster->height = height;
    raster->depth = format.bitCount;
    raster->stride = 0;
    uint8_t formatByte = static_cast<uint8_t>(code >> 8);
    // The mipmap bits need both a mipmapped block and a device that can use it. Otherwise the
    // raster is described as having a single level, which matches kept.
    if (mipmapped && Device().canMipmap) {
        formatByte |= RasterFormatMipmap >> 8;
        if (description.surfaceWord == 1)
            formatByte |= RasterFormatAutoMipmap >> 8;
    }
    raster->format = formatByte;

    bool ok = true;
    // Counts the bytes of the block used so far, starting with the header already read. It decides
    // how much is left to skip at the end.
    uint64_t read = DdsHeaderBytes;
    for (int32_t level = 0; ok && level < stored; ++level) {
        const int32_t levelWidth = std::max(1, width >> level);
        const int32_t levelHeight = std::max(1, height >> level);
        const uint64_t rowBytes =
            DdsRowBytes(static_cast<uint32_t>(levelWidth), static_cast<uint32_t>(format.bitCount));
        read += rowBytes * static_cast<uint64_t>(levelHeight);
        // A level the device does not keep must still be consumed, or the palette would be read
        // from pixel data.
        if (level >= kept) {
            ok = SkipBytes(stream, rowBytes * static_cast<uint64_t>(levelHeight));
            continue;
        }
        TestSurfaceLevel& data = surface->levels[static_cast<size_t>(level)];
        // The reverse of WriteDds: a full stored row is read into the buffer, but only the bytes
        // carrying pixels go to the surface, at its own pitch.
        const uint64_t held = (static_cast<uint64_t>(levelWidth) * format.bitCount + 7) / 8;
        std::vector<uint8_t> row(rowBytes);
        for (int32_t y = 0; ok && y < levelHeight; ++y) {
            ok = ReadBytes(stream, row.data(), rowBytes);
            if (ok)
                std::memcpy(data.memory.data() + static_cast<size_t>(y) * data.pitch, row.data(),
                            held);
        }
    }
    // The caps word is read only to move past it; the number of entries was already settled by the
    // format code.
    if (ok && entries != 0) {
        uint8_t capsWord[4];
        ok = ReadBytes(stream, capsWord, 4) &&
             ReadBytes(stream, surface->palette, 4 * static_cast<uint64_t>(entries));
        read += paletteBytes;
    }
    // Leaves the stream just past the block, so whatever follows can be read.
    if (ok && read < expected)
        ok = SkipBytes(stream, expected - read);
    if (!ok) {
        RasterDestroy(raster);
        return nullptr;
    }
    return raster;
}

// Standard function 26.
int32_t NativeReadFunction(Stream* stream, Texture** out) {
    TestDeviceState& device = Device();
    *out = nullptr;
    // Lets a test make a chosen read fail: with nativeReads at 2 and failNativeReadAt at 3, the
    // next call returns 0 before touching the stream. Every call counts, including those that fail
    // later.
    if (++device.nativeReads == device.failNativeReadAt)
        return 0;
    uint32_t size = 0, version = 0;
    if (StreamFindChunk(stream, ChunkTypeStruct, &size, &version) == 0)
        return 0;
    if (!ChunkVersionIsValid(version)) {
        ErrorRaiseCommon(ErrorChunkVersion);
        return 0;
    }
    uint8_t body[kPlatformBodySize];
    // The size is tested first so that the subtraction cannot wrap. A longer body is accepted and
    // its extra bytes skipped.
    if (size < kPlatformBodySize || !ReadBytes(stream, body, sizeof(body)) ||
        !SkipBytes(stream, size - kPlatformBodySize) || std::memcmp(body, kPlatformTag, 4) != 0) {
        return 0;
    }
    char* name = StringStreamRead(stream);
    if (name == nullptr)
        return 0;
    char* maskName = StringStreamRead(stream);
    Raster* raster = nullptr;
    // From here failures do not return at once. They leave raster null and reach the shared branch
    // below, which releases the strings. A null mask name takes the same way without looking for
    // the DDS block.
    if (maskName != nullptr && StreamFindChunk(stream, ChunkTypeStruct, &size, &version) != 0) {
        if (ChunkVersionIsValid(version)) {
            raster = ReadDds(stream, size);
        } else {
            ErrorRaiseCommon(ErrorChunkVersion);
        }
    }
    Texture* texture = raster != nullptr ? TextureCreate(raster) : nullptr;
    if (texture == nullptr) {
        // When TextureCreate fails, the raster still belongs to this function and has to be
        // destroyed here.
        if (raster != nullptr)
            RasterDestroy(raster);
        StringFree(name);
        StringFree(maskName);
        return 0;
    }
    // Undoes the packing of NativeWriteFunction: filter mode in bits 0 to 7, address mode in bits
    // 8 to 15.
    const uint32_t modes = LittleEndianLoad32(body + 4);
    TextureSetFilterMode(texture, static_cast<int32_t>(modes & 0xFF));
    TextureSetAddressMode(texture, static_cast<int32_t>((modes >> 8) & 0xFF));
    TextureSetName(texture, name);
    TextureSetMaskName(texture, maskName);
    StringFree(name);
    StringFree(maskName);
    *out = texture;
    return 1;
}

}  // namespace

// The meaning of out and in depends on the id: for reading and writing, out is the stream, and for
// reading, in is where the texture pointer is stored. The handled flag lets a caller tell an
// unknown id from a known function that failed, as both return 0.
int32_t TestDeviceTextureStandard(uint32_t id, void* out, void* in, int32_t /*param*/,
                                  bool* handled) {
    *handled = true;
    switch (id) {
        case StandardFunctionTextureSetRaster:
            static_cast<Texture*>(out)->raster = static_cast<Raster*>(in);
            return 1;
        case StandardFunctionNativeTextureGetSize:
            return NativeSizeFunction(static_cast<uint32_t*>(out), static_cast<Texture*>(in));
        case StandardFunctionNativeTextureRead:
            return NativeReadFunction(static_cast<Stream*>(out), static_cast<Texture**>(in));
        case StandardFunctionNativeTextureWrite:
            return NativeWriteFunction(static_cast<Stream*>(out), static_cast<Texture*>(in));
        default:
            *handled = false;
            return 0;
    }
}
