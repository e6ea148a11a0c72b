// Decoding of DXT1-5 blocks to ARGB8888 by one fixed rule: endpoint colours expanded from
// 5-6-5 by bit replication; four-colour blocks add (2*c0 + c1) / 3 and (c0 + 2*c1) / 3 per
// channel, three-colour blocks (c0 <= c1, DXT1 only) add (c0 + c1) / 2 and transparent
// black; DXT2/3 alpha is the 4-bit value * 17; DXT4/5 alpha interpolates its two endpoints in
// sevenths (six values) or fifths (four values, plus 0 and 255). Integer division throughout;
// premultiplied colour (DXT2, DXT4) is kept as stored.
#pragma once

#include <cstdint>

// The FourCC codes of the five block formats ("DXT1" .. "DXT5", first character lowest).
constexpr uint32_t DxtFourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr uint32_t kDxt1 = DxtFourCC('D', 'X', 'T', '1');
constexpr uint32_t kDxt2 = DxtFourCC('D', 'X', 'T', '2');
constexpr uint32_t kDxt3 = DxtFourCC('D', 'X', 'T', '3');
constexpr uint32_t kDxt4 = DxtFourCC('D', 'X', 'T', '4');
constexpr uint32_t kDxt5 = DxtFourCC('D', 'X', 'T', '5');

// Bytes of one 4x4 block; 0 for a FourCC that is not DXT1-5.
int DxtBlockBytes(uint32_t fourCC);
// The 16 texels of a block, row by row (texel (x, y) at index y * 4 + x).
void DxtDecodeBlock(uint32_t fourCC, const uint8_t* block, uint32_t texels[16]);
