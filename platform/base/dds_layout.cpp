// The DDS block's header and level sizes.
#include "platform/base/dds_layout.h"

#include <algorithm>
#include <bit>

#include "platform/base/little_endian.h"

// Converts the DDS header between bytes and DdsDescription and computes mip level sizes. Encoding
// and decoding both walk this one table, so its order alone fixes each field's place in the file,
// whatever the struct's own layout. The size functions keep no state and work from the sides and
// bit or block size they are given.
uint32_t DdsDescription::*const DdsDescriptionWords[DdsDescriptionWordCount] = {
    &DdsDescription::size,
    &DdsDescription::flags,
    &DdsDescription::height,
    &DdsDescription::width,
    &DdsDescription::pitchOrLinearSize,
    &DdsDescription::depth,
    &DdsDescription::mipMapCount,
    &DdsDescription::alphaBitDepth,
    &DdsDescription::reserved,
    &DdsDescription::surfaceWord,
    &DdsDescription::destOverlayKeyLow,
    &DdsDescription::destOverlayKeyHigh,
    &DdsDescription::destBlitKeyLow,
    &DdsDescription::destBlitKeyHigh,
    &DdsDescription::sourceOverlayKeyLow,
    &DdsDescription::sourceOverlayKeyHigh,
    &DdsDescription::sourceBlitKeyLow,
    &DdsDescription::sourceBlitKeyHigh,
    &DdsDescription::pixelFormatSize,
    &DdsDescription::pixelFormatFlags,
    &DdsDescription::fourCC,
    &DdsDescription::bitCount,
    &DdsDescription::redMask,
    &DdsDescription::greenMask,
    &DdsDescription::blueMask,
    &DdsDescription::alphaMask,
    &DdsDescription::caps,
    &DdsDescription::caps2,
    &DdsDescription::caps3,
    &DdsDescription::caps4,
    &DdsDescription::textureStage,
};
static_assert(4 * DdsDescriptionWordCount == DdsDescriptionBytes);

void DdsEncodeHeader(const DdsDescription& description, uint8_t header[DdsHeaderBytes]) {
    LittleEndianStore32(header, DdsMagic);
    uint8_t* at = header + 4;
    for (const auto field : DdsDescriptionWords) {
        LittleEndianStore32(at, description.*field);
        at += 4;
    }
}

bool DdsDecodeHeader(const uint8_t header[DdsHeaderBytes], DdsDescription* description) {
    // Checked before any field is written, so a refused block leaves the description as it was.
    if (LittleEndianLoad32(header) != DdsMagic)
        return false;
    const uint8_t* at = header + 4;
    for (const auto field : DdsDescriptionWords) {
        description->*field = LittleEndianLoad32(at);
        at += 4;
    }
    return true;
}

uint32_t DdsLevelSide(uint32_t side, uint32_t level) {
    // Shifting a 32-bit value by 32 or more is undefined, hence the separate case. Side 20 gives 2
    // at level 3 and 1 from level 4 on.
    return level >= 32 ? 1 : std::max<uint32_t>(1, side >> level);
}

uint32_t DdsMaxLevelCount(uint32_t width, uint32_t height) {
    // The 1u makes a 0 x 0 surface count one level; 256 x 64 gives bit_width(256) = 9.
    return static_cast<uint32_t>(std::bit_width(std::max({width, height, 1u})));
}

uint64_t DdsRowBytes(uint32_t width, uint32_t bitCount) {
    // Bits round up to whole bytes per pixel: 4 gives 1, 15 gives 2.
    return uint64_t{width} * ((uint64_t{bitCount} + 7) >> 3);
}

uint64_t DdsLevelBytes(uint32_t width, uint32_t height, uint32_t bitCount) {
    return DdsRowBytes(width, bitCount) * height;
}

uint64_t DdsBlockLevelBytes(uint32_t width, uint32_t height, uint32_t blockBytes) {
    // Partial blocks count whole: 5 x 5 with 8-byte blocks takes 2 * 2 * 8 = 32 bytes.
    return ((uint64_t{width} + 3) / 4) * ((uint64_t{height} + 3) / 4) * blockBytes;
}
