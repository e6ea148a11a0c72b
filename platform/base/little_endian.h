// Little-endian words in byte buffers: the file formats the program reads and writes
// (chunks, BMP, DDS, the archive and resource tools) store their integers low byte
// first, whatever the machine's own order.
//   LittleEndianLoad16 / LittleEndianLoad32(bytes): the word at bytes.
//   LittleEndianStore16 / LittleEndianStore32(bytes, value): value written at bytes.
// The bytes need no alignment.
#pragma once

#include <cstdint>

inline uint16_t LittleEndianLoad16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

inline uint32_t LittleEndianLoad32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline void LittleEndianStore16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

inline void LittleEndianStore32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}
