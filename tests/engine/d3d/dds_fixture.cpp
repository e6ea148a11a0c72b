/*
 * Builds DDS blocks as byte vectors, runs the engine's readers and writers over memory streams,
 * and turns rasters back into bytes that a test can compare. DdsBlock's output goes through
 * ReadFromBytes, which both typed readers wrap, and the raster or dictionary it yields is handed
 * to the caller. FillRaster writes known patterns through the engine's locks and RasterContents
 * reads them back the same way, while SurfaceLevelBytes goes straight to the surface.
 * CountLeftOvers is a snapshot, so a leak check takes one before and one after the read.
 */
#include "tests/engine/d3d/dds_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/memory_functions.h"
#include "engine/d3d/dds_data.h"
#include "engine/d3d/raster_surfaces.h"
#include "platform/base/instrument.h"
#include "tests/support/counting_memory.h"

DdsDescription DdsRgbDescription(uint32_t width, uint32_t height, uint32_t levels,
                                 uint32_t bitCount, uint32_t red, uint32_t green, uint32_t blue,
                                 uint32_t alpha) {
    DdsDescription d{};
    d.size = DdsDescriptionBytes;
    // With one level the mip-map flag stays clear, although mipMapCount is still stored as 1. The
    // caps below follow the same test.
    d.flags = kDdsdBasic | (levels > 1 ? kDdsdMipCount : 0);
    d.width = width;
    d.height = height;
    d.mipMapCount = levels;
    d.pixelFormatSize = 32;
    // The bit count alone picks a palette flag, so an alpha mask has no effect on the flags for 4
    // and 8 bits. A count of 0, as passed for DXTn, ends up as plain RGB.
    d.pixelFormatFlags = bitCount == 4   ? DDPF_PALETTEINDEXED4
                         : bitCount == 8 ? DDPF_PALETTEINDEXED8
                                         : DDPF_RGB | (alpha != 0 ? DDPF_ALPHAPIXELS : 0);
    d.bitCount = bitCount;
    d.redMask = red;
    d.greenMask = green;
    d.blueMask = blue;
    d.alphaMask = alpha;
    d.caps = kCapsTexture | (levels > 1 ? kCapsMipmap | kCapsComplex : 0);
    return d;
}

DdsDescription DdsDxtDescription(uint32_t width, uint32_t height, uint32_t levels,
                                 uint32_t fourCC) {
    DdsDescription d = DdsRgbDescription(width, height, levels, 0, 0, 0, 0, 0);
    d.flags |= kDdsdLinearSize;
    // Assigned, not or-ed: the base description has already set the RGB flag, which must not stay
    // beside the FourCC flag.
    d.pixelFormatFlags = DDPF_FOURCC;
    d.fourCC = fourCC;
    // The size covers the top level alone, whatever the level count. DXT1 stores a 4 x 4 block in
    // 8 bytes, the other DXTn formats in 16.
    d.pitchOrLinearSize =
        static_cast<uint32_t>(DdsBlockLevelBytes(width, height, fourCC == FOURCC_DXT1 ? 8 : 16));
    return d;
}

std::vector<uint8_t> DdsBlock(const DdsDescription& description,
                              const std::vector<std::vector<uint8_t>>& parts) {
    // The vector starts at header size so the encoder can write in place, and the parts are then
    // appended unpadded. Their length is not compared with the description, so a test can build a
    // block that is too short or too long.
    std::vector<uint8_t> block(DdsHeaderBytes);
    DdsEncodeHeader(description, block.data());
    for (const std::vector<uint8_t>& part : parts)
        block.insert(block.end(), part.begin(), part.end());
    return block;
}

std::vector<uint8_t> PatternBytes(uint64_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    // i * 7 alone would repeat after 256 bytes. The (i >> 5) * 3 term breaks that: byte 256 is 24
    // above byte 0, modulo 256.
    for (uint64_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(seed * 29 + i * 7 + (i >> 5) * 3);
    return bytes;
}

void ReadFromBytes(const std::vector<uint8_t>& bytes, const std::function<void(Stream*)>& read,
                   uint64_t* remaining) {
    // The extra byte keeps the request above zero for an empty vector; the descriptor carries the
    // true length.
    auto* copy = static_cast<uint8_t*>(MemoryAllocate(bytes.size() + 1));
    ASSERT_NE(copy, nullptr);
    if (!bytes.empty())
        std::memcpy(copy, bytes.data(), bytes.size());
    StreamMemoryDescriptor descriptor{copy, static_cast<uint32_t>(bytes.size())};
    Stream* stream = StreamOpen(StreamKindMemory, StreamAccessRead, &descriptor);
    read(stream);
    // The rest is asked for after the read and while the stream is still open. The copy is freed
    // last, so the stream does not outlive its memory.
    if (remaining != nullptr)
        StreamGetRemaining(stream, remaining);
    StreamClose(stream, nullptr);
    MemoryFree(copy);
}

Raster* ReadDdsFrom(const std::vector<uint8_t>& bytes, uint32_t expectedLength,
                    uint64_t* remaining) {
    // Stays null when the read yields nothing or the copy could not be allocated, since the
    // callback then does not run.
    Raster* raster = nullptr;
    ReadFromBytes(
        bytes, [&](Stream* stream) { raster = DriverReadDds(stream, expectedLength); }, remaining);
    return raster;
}

TextureDictionary* ReadDictionaryFrom(const std::vector<uint8_t>& bytes) {
    TextureDictionary* dictionary = nullptr;
    ReadFromBytes(bytes, [&](Stream* stream) { dictionary = TextureDictionaryStreamRead(stream); });
    return dictionary;
}

std::vector<uint8_t> WriteDictionary(TextureDictionary* dictionary) {
    return WriteToMemory([dictionary](Stream* stream) {
        return TextureDictionaryStreamWrite(dictionary, stream) == dictionary;
    });
}

std::vector<uint8_t> DictionaryBody(TextureDictionary* dictionary) {
    std::vector<uint8_t> chunk = WriteDictionary(dictionary);
    EXPECT_GE(chunk.size(), 12u);
    EXPECT_EQ(LoadWord(chunk, 0), static_cast<uint32_t>(ChunkTypeTextureDictionary));
    // The header's second word counts the body alone: a chunk of 112 bytes holds 100 there.
    EXPECT_EQ(LoadWord(chunk, 4), chunk.size() - 12);
    return std::vector<uint8_t>(chunk.begin() + 12, chunk.end());
}

int32_t RasterLevelCount(const Raster* raster) {
    int32_t levels = 0;
    IDirectDrawSurface4* level = DriverSurfaceMipLevel(DriverRasterExtOf(raster)->surface, 0);
    while (level != nullptr) {
        ++levels;
        // The next level is fetched through the current one, so the current reference is released
        // only afterwards.
        IDirectDrawSurface4* next = DriverSurfaceNextMipLevel(level);
        level->Release();
        level = next;
    }
    return levels;
}

namespace {

size_t RowBytes(const Raster* raster) {
    // Rounds up to whole bytes: 5 pixels of 4 bits are 20 bits, so 3 bytes.
    return (static_cast<size_t>(raster->width) * static_cast<size_t>(raster->depth) + 7) / 8;
}

}  // namespace

void FillRaster(Raster* raster, int32_t levels, uint32_t seed) {
    for (int32_t level = 0; level < levels; ++level) {
        uint8_t* pixels = RasterLock(raster, static_cast<uint8_t>(level), RasterLockWrite);
        ASSERT_NE(pixels, nullptr) << "level " << level;
        // Width, height and stride are read inside the lock, anew for each level.
        const size_t rowBytes = RowBytes(raster);
        for (int32_t y = 0; y < raster->height; ++y) {
            // Level and row both shift the seed, so swapped rows or levels show up: row 1 of level
            // 0 uses seed + 5, row 0 of level 1 uses seed + 17. Bytes between the row's end and
            // the stride are left alone.
            const std::vector<uint8_t> row = PatternBytes(rowBytes, seed + 17 * level + 5 * y);
            std::memcpy(pixels + static_cast<int64_t>(y) * raster->stride, row.data(), rowBytes);
        }
        RasterUnlock(raster);
    }
    if (uint32_t* palette = RasterLockPalette(raster, RasterLockWrite)) {
        const int32_t entries = DriverRasterPaletteEntries(raster);
        // Counting from i + 1 keeps entry 0 from being the seed's term alone: with seed 0 it is
        // 0x01000193, not 0.
        for (int32_t i = 0; i < entries; ++i)
            palette[i] = 0x01000193u * static_cast<uint32_t>(i + 1) ^ seed * 0x9E3779B9u;
        RasterUnlockPalette(raster);
    }
}

std::vector<uint8_t> LevelPixels(Raster* raster, int32_t level) {
    std::vector<uint8_t> bytes;
    const uint8_t* pixels = RasterLock(raster, static_cast<uint8_t>(level), RasterLockRead);
    // ASSERT_NE cannot be used in a function that returns a value, so a failed lock is recorded
    // and an empty vector returned.
    EXPECT_NE(pixels, nullptr) << "level " << level;
    if (pixels == nullptr)
        return bytes;
    const size_t rowBytes = RowBytes(raster);
    for (int32_t y = 0; y < raster->height; ++y) {
        const uint8_t* row = pixels + static_cast<int64_t>(y) * raster->stride;
        bytes.insert(bytes.end(), row, row + rowBytes);
    }
    RasterUnlock(raster);
    return bytes;
}

std::vector<uint8_t> PaletteBytes(Raster* raster) {
    std::vector<uint8_t> bytes;
    const int32_t entries = DriverRasterPaletteEntries(raster);
    const uint32_t* palette = entries != 0 ? RasterLockPalette(raster, RasterLockRead) : nullptr;
    if (palette == nullptr)
        return bytes;
    for (int32_t i = 0; i < entries; ++i) {
        // Low byte first, whatever the host's byte order: 0x11223344 gives 44 33 22 11.
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(palette[i] >> shift));
    }
    RasterUnlockPalette(raster);
    return bytes;
}

std::vector<std::vector<uint8_t>> RasterContents(Raster* raster, int32_t levels) {
    std::vector<std::vector<uint8_t>> contents;
    for (int32_t level = 0; level < levels; ++level)
        contents.push_back(LevelPixels(raster, level));
    if (DriverRasterPaletteEntries(raster) != 0)
        contents.push_back(PaletteBytes(raster));
    return contents;
}

std::vector<uint8_t> SurfaceLevelBytes(const Raster* raster, int32_t level) {
    IDirectDrawSurface4* surface = DriverSurfaceMipLevel(DriverRasterExtOf(raster)->surface, level);
    SurfaceMemory memory{};
    std::vector<uint8_t> bytes;
    if (surface != nullptr && SurfaceGetMemory(surface, &memory)) {
        DDSURFACEDESC2 description{};
        description.dwSize = sizeof(description);
        surface->GetSurfaceDesc(&description);
        // A surface with a linear size reports the level's whole byte count; otherwise it is pitch
        // times height, which includes any row padding that LevelPixels leaves out.
        const size_t size = (description.dwFlags & DDSD_LINEARSIZE) != 0
                                ? description.dwLinearSize
                                : static_cast<size_t>(memory.pitch) * memory.height;
        bytes.assign(memory.pixels, memory.pixels + size);
    }
    if (surface != nullptr)
        surface->Release();
    return bytes;
}

uint32_t LoadWord(const std::vector<uint8_t>& bytes, size_t at) {
    // Little-endian: 01 02 00 00 reads as 513. at() throws when the word runs past the end.
    return static_cast<uint32_t>(bytes.at(at)) | static_cast<uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<uint32_t>(bytes.at(at + 2)) << 16 |
           static_cast<uint32_t>(bytes.at(at + 3)) << 24;
}

void StoreWord(std::vector<uint8_t>* bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        bytes->at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

LeftOvers CountLeftOvers() {
    return LeftOvers{CountingMemoryGet()->live, PlatformLiveObjectCount(), DriverTexChainCount()};
}
