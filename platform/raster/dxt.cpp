/*
 * Turns one compressed 4x4 block into 16 ARGB texels in up to two passes. DecodeColours fills
 * whole texels, alpha included; for the 16-byte formats SetAlpha then replaces the top byte from
 * the block's first half, so the colour pass has to run first. Nothing is kept between calls.
 */
#include "platform/raster/dxt.h"

#include "platform/base/little_endian.h"

namespace {

void Expand565(uint32_t c, uint32_t rgb[3]) {
    uint32_t r = (c >> 11) & 0x1F, g = (c >> 5) & 0x3F, b = c & 0x1F;
    // Refilling the low bits from the top ones makes full scale reach 255: r = 31 gives 248 | 7.
    rgb[0] = (r << 3) | (r >> 2);
    rgb[1] = (g << 2) | (g >> 4);
    rgb[2] = (b << 3) | (b >> 2);
}

uint32_t Argb(uint32_t a, const uint32_t rgb[3]) {
    return a << 24 | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
}

// The colour part: 8 bytes. threeColourAllowed: DXT1 blocks with c0 <= c1.
void DecodeColours(const uint8_t* block, bool threeColourAllowed, uint32_t texels[16]) {
    uint32_t c0 = LittleEndianLoad16(block), c1 = LittleEndianLoad16(block + 2);
    uint32_t e0[3], e1[3], mid[2][3];
    Expand565(c0, e0);
    Expand565(c1, e1);
    // The packed 16-bit values are compared, not the expanded channels; equal endpoints count as
    // three-colour.
    bool three = threeColourAllowed && c0 <= c1;
    for (int i = 0; i < 3; ++i) {
        if (three) {
            mid[0][i] = (e0[i] + e1[i]) / 2;
            mid[1][i] = 0;
        } else {
            mid[0][i] = (2 * e0[i] + e1[i]) / 3;
            mid[1][i] = (e0[i] + 2 * e1[i]) / 3;
        }
    }
    uint32_t palette[4] = {Argb(255, e0), Argb(255, e1), Argb(255, mid[0]),
                           three ? 0u : Argb(255, mid[1])};
    uint32_t indices = LittleEndianLoad32(block + 4);
    for (int t = 0; t < 16; ++t) {
        texels[t] = palette[(indices >> (2 * t)) & 3];
    }
}

void SetAlpha(uint32_t& texel, uint32_t alpha) {
    texel = (texel & 0x00FFFFFFu) | alpha << 24;
}

}  // namespace

int DxtBlockBytes(uint32_t fourCC) {
    switch (fourCC) {
        case kDxt1:
            return 8;
        case kDxt2:
        case kDxt3:
        case kDxt4:
        case kDxt5:
            return 16;
        default:
            return 0;
    }
}

void DxtDecodeBlock(uint32_t fourCC, const uint8_t* block, uint32_t texels[16]) {
    if (fourCC == kDxt1) {
        DecodeColours(block, true, texels);
        return;
    }
    // Passing false keeps four colours here whatever the order of the endpoints.
    DecodeColours(block + 8, false, texels);
    if (fourCC == kDxt2 || fourCC == kDxt3) {
        for (int t = 0; t < 16; ++t) {
            // The low nibble comes first: texel 5 is the high nibble of block[2].
            uint32_t a4 = (block[t / 2] >> (4 * (t & 1))) & 0xF;
            SetAlpha(texels[t], a4 * 17);
        }
        return;
    }
    uint32_t a = block[0], b = block[1];
    uint32_t alphas[8] = {a, b, 0, 0, 0, 0, 0, 0};
    if (a > b) {
        for (uint32_t i = 1; i <= 6; ++i) {
            // With a = 80 and b = 10, i = 1 gives (480 + 10) / 7 = 70.
            alphas[i + 1] = (a * (7 - i) + b * i) / 7;
        }
    } else {
        for (uint32_t i = 1; i <= 4; ++i) {
            alphas[i + 1] = (a * (5 - i) + b * i) / 5;
        }
        alphas[6] = 0;
        alphas[7] = 255;
    }
    // Codes of 3 bits straddle bytes (texel 2 takes bits 6 to 8), hence one 48-bit word.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) {
        bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    }
    for (int t = 0; t < 16; ++t) {
        SetAlpha(texels[t], alphas[(bits >> (3 * t)) & 7]);
    }
}
