/*
 * Builds a whole BMP file in memory, in file order: headers, palette, then pixel rows. The sizes
 * are worked out first, because the header states the file size and the pixel offset before any of
 * that data is appended.
 */
#include "tests/support/palettised_bmp.h"

#include "tests/support/little_endian_bytes.h"

std::vector<uint8_t> PalettisedBmpBytes(int32_t width, int32_t height, int32_t bits,
                                        const std::vector<std::array<uint8_t, 4>>& palette,
                                        const std::function<uint8_t(int32_t x, int32_t y)>& index) {
    // 16 entries for 4 bits, 256 for 8.
    const uint32_t entries = 1u << bits;
    // Rows are padded to whole 32-bit words: 5 pixels at 4 bits give (20 + 31) / 32 = 1 word, 4
    // bytes.
    const uint32_t rowBytes = ((static_cast<uint32_t>(width) * bits + 31) / 32) * 4;
    const uint32_t offset = 14 + 40 + 4 * entries;
    const uint32_t size = offset + rowBytes * static_cast<uint32_t>(height);
    std::vector<uint8_t> bytes;
    bytes.push_back('B');
    bytes.push_back('M');
    Put32(bytes, size);
    Put32(bytes, 0);
    Put32(bytes, offset);
    Put32(bytes, 40);
    Put32(bytes, static_cast<uint32_t>(width));
    Put32(bytes, static_cast<uint32_t>(height));
    Put16(bytes, 1);
    Put16(bytes, static_cast<uint32_t>(bits));
    Put32(bytes, 0);
    Put32(bytes, rowBytes * static_cast<uint32_t>(height));
    Put32(bytes, 2835);
    Put32(bytes, 2835);
    Put32(bytes, entries);
    Put32(bytes, 0);
    for (uint32_t i = 0; i < entries; ++i) {
        const std::array<uint8_t, 4> c =
            i < palette.size() ? palette[i] : std::array<uint8_t, 4>{0, 0, 0, 255};
        // BMP stores blue first, and the fourth byte is reserved.
        bytes.insert(bytes.end(), {c[2], c[1], c[0], 0});
    }
    // A positive height means the bottom row comes first.
    for (int32_t y = height - 1; y >= 0; --y) {
        std::vector<uint8_t> row(rowBytes, 0);
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t i = index(x, y);
            if (bits == 8) {
                row[static_cast<size_t>(x)] = i;
            } else {
                // The left pixel of a pair takes the high four bits, so an index must stay below
                // 16.
                row[static_cast<size_t>(x / 2)] |= (x & 1) == 0 ? i << 4 : i;
            }
        }
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
    return bytes;
}
