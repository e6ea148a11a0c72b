// Bytes that look random and are the same in every run: a linear congruential sequence's high
// bytes from a seed. Noise that zlib cannot shrink, garbage for the readers, and patterns that
// a part of one is never taken for part of another (another seed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> NoiseBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed;
    for (uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}
