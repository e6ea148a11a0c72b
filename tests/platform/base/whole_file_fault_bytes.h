// The bytes the fault table's driver writes and the test expects back, and (from another
// seed) the earlier files' bytes: a pseudo-random pattern, so that a part of one is never
// taken for the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> WholeFaultBytes(size_t size, uint32_t seed = 0x6b6f7276u) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed;
    for (uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}
