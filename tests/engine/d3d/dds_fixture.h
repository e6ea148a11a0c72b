// What the DDS and native-texture tests share: DDS blocks built byte by byte, memory
// streams over byte vectors, texture rasters filled with patterns and read back level by
// level, and the count of what a failed read could leave behind.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/core/rasters.h"
#include "engine/core/streams.h"
#include "engine/core/textures.h"
#include "platform/base/dds_layout.h"
#include "platform/directx/ddraw.h"
#include "tests/support/memory_streams.h"
#include "tests/support/texture_dictionaries.h"

// DDS description flags and caps, as the published layout has them.
constexpr uint32_t kDdsdBasic = 0x1 | 0x2 | 0x4 | 0x1000;  // caps, height, width, pixel format
constexpr uint32_t kDdsdMipCount = 0x20000;
constexpr uint32_t kDdsdLinearSize = 0x80000;
constexpr uint32_t kDdsdPitch = 0x8;
constexpr uint32_t kCapsTexture = 0x1000;
constexpr uint32_t kCapsMipmap = 0x400000;
constexpr uint32_t kCapsComplex = 0x8;

// A description of an uncompressed surface (RGB flag, or a palette flag for 4 and 8
// bits) with `levels` levels (1: no mip-map caps).
DdsDescription DdsRgbDescription(uint32_t width, uint32_t height, uint32_t levels,
                                 uint32_t bitCount, uint32_t red, uint32_t green, uint32_t blue,
                                 uint32_t alpha);
// A DXTn description with its linear size.
DdsDescription DdsDxtDescription(uint32_t width, uint32_t height, uint32_t levels, uint32_t fourCC);
// Header, then the given bytes.
std::vector<uint8_t> DdsBlock(const DdsDescription& description,
                              const std::vector<std::vector<uint8_t>>& parts);
// Bytes of a pattern that differs per level and per seed.
std::vector<uint8_t> PatternBytes(uint64_t count, uint32_t seed);

// Runs read on a memory stream over an exact-size copy of the bytes (reads past the end
// show under the address sanitizer); *remaining gets the bytes left behind.
void ReadFromBytes(const std::vector<uint8_t>& bytes, const std::function<void(Stream*)>& read,
                   uint64_t* remaining = nullptr);
Raster* ReadDdsFrom(const std::vector<uint8_t>& bytes, uint32_t expectedLength,
                    uint64_t* remaining = nullptr);
TextureDictionary* ReadDictionaryFrom(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> WriteDictionary(TextureDictionary* dictionary);
// The dictionary chunk's body (behind its 12-byte header).
std::vector<uint8_t> DictionaryBody(TextureDictionary* dictionary);

// The levels of a raster's surface.
int32_t RasterLevelCount(const Raster* raster);
// Fills the rows of the first `levels` levels and the palette with patterns (through the
// engine's locks).
void FillRaster(Raster* raster, int32_t levels, uint32_t seed);
// A level's pixel rows as the raster holds them ((width x depth + 7) / 8 bytes each).
std::vector<uint8_t> LevelPixels(Raster* raster, int32_t level);
// The pixels of the first `levels` levels, then the palette's words when there is one
// (through the engine's locks: on any device).
std::vector<std::vector<uint8_t>> RasterContents(Raster* raster, int32_t levels);
std::vector<uint8_t> PaletteBytes(Raster* raster);
// The bytes of a level as its surface holds them, without locking (compressed surfaces).
std::vector<uint8_t> SurfaceLevelBytes(const Raster* raster, int32_t level);

uint32_t LoadWord(const std::vector<uint8_t>& bytes, size_t at);
void StoreWord(std::vector<uint8_t>* bytes, size_t at, uint32_t value);

// What a failed read must not leave: engine memory, platform objects, texture chain
// elements.
struct LeftOvers {
    int64_t liveBlocks;
    uint32_t platformObjects;
    int32_t textureChain;
    bool operator==(const LeftOvers&) const = default;
};
LeftOvers CountLeftOvers();
