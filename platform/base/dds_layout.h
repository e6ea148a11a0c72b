// The DDS block: the layout in which the driver stores a texture's surface (in texture
// dictionaries and in ".dds" files), shared by everything that writes or reads it.
//
//   offset 0    the magic "DDS "
//   offset 4    the 124-byte surface description: 31 little-endian words (DdsDescription)
//   offset 128  the pixels of level 0, then of each further mip level: a compressed level
//               is its 4 x 4 blocks; any other level is height rows of width x
//               ((bit count + 7) >> 3) bytes, without padding (a 4-bit level too stores
//               one byte per pixel's place: the indices fill the front of each row)
//   then        palettised surfaces: the palette's caps word and its entries
//
// Levels halve each side down to 1, so a level count goes up to one more than the base-2
// logarithm of the longer side (the shorter side stays at 1 meanwhile).
//
//   uint8_t header[DdsHeaderBytes];
//   DdsEncodeHeader(description, header);          // write the header
//   if (!DdsDecodeHeader(header, &description))    // read one: false when not "DDS "
#pragma once

#include <cstdint>

constexpr uint32_t DdsMagic = 0x20534444;  // "DDS ", first character lowest
constexpr uint32_t DdsDescriptionBytes = 124;
constexpr uint32_t DdsHeaderBytes = 4 + DdsDescriptionBytes;

// The description's words in file order; the field names follow DirectDraw's
// DDSURFACEDESC2, whose pixel address is the 32-bit surfaceWord here.
struct DdsDescription {
    uint32_t size;
    uint32_t flags;
    uint32_t height;
    uint32_t width;
    uint32_t pitchOrLinearSize;
    uint32_t depth;
    uint32_t mipMapCount;
    uint32_t alphaBitDepth;
    uint32_t reserved;
    uint32_t surfaceWord;
    uint32_t destOverlayKeyLow;
    uint32_t destOverlayKeyHigh;
    uint32_t destBlitKeyLow;
    uint32_t destBlitKeyHigh;
    uint32_t sourceOverlayKeyLow;
    uint32_t sourceOverlayKeyHigh;
    uint32_t sourceBlitKeyLow;
    uint32_t sourceBlitKeyHigh;
    uint32_t pixelFormatSize;
    uint32_t pixelFormatFlags;
    uint32_t fourCC;
    uint32_t bitCount;
    uint32_t redMask;
    uint32_t greenMask;
    uint32_t blueMask;
    uint32_t alphaMask;
    uint32_t caps;
    uint32_t caps2;
    uint32_t caps3;
    uint32_t caps4;
    uint32_t textureStage;
};

// The description's fields in file order, 4 bytes each.
constexpr int DdsDescriptionWordCount = 31;
extern uint32_t DdsDescription::*const DdsDescriptionWords[DdsDescriptionWordCount];

void DdsEncodeHeader(const DdsDescription& description, uint8_t header[DdsHeaderBytes]);
// False (description untouched) when the block does not start with the magic.
bool DdsDecodeHeader(const uint8_t header[DdsHeaderBytes], DdsDescription* description);

// A side of mip level `level`: halved that many times, at least 1.
uint32_t DdsLevelSide(uint32_t side, uint32_t level);
// The most levels a surface of this size has: floor(log2(max(width, height))) + 1.
uint32_t DdsMaxLevelCount(uint32_t width, uint32_t height);
// Bytes of one stored row and of one stored level of an uncompressed surface (exact for
// sides below 2^29, more than any surface has).
uint64_t DdsRowBytes(uint32_t width, uint32_t bitCount);
uint64_t DdsLevelBytes(uint32_t width, uint32_t height, uint32_t bitCount);
// Bytes of a compressed level: its 4 x 4 blocks of blockBytes each.
uint64_t DdsBlockLevelBytes(uint32_t width, uint32_t height, uint32_t blockBytes);
