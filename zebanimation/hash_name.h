// HashName: the 32-bit key of every bone, node, chain and message name.
//
// Byte i of the name (taken as unsigned) is XOR-ed into byte i mod 4 of a zeroed
// 4-byte accumulator, which is then read as a little-endian u32: "abc" gives 0x00636261
// and "" gives 0. Different names can share a hash (the same character added at
// positions i and i + 4 cancels out); the framework compares hashes only and treats
// such names as equal.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/little_endian.h"

// Inline, so that the resources writer (tools/resgen) hashes its names without linking the
// animation library.
inline uint32_t HashName(std::string_view name) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < name.size(); ++i) {
        bytes[i % 4] ^= static_cast<uint8_t>(name[i]);
    }
    return LittleEndianLoad32(bytes);
}
