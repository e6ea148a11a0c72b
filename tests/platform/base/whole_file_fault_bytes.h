// The bytes the fault table's driver writes and the test expects back, and (from another
// seed) the earlier files' bytes: a pseudo-random pattern, so that a part of one is never
// taken for the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/noise_bytes.h"

inline std::vector<uint8_t> WholeFaultBytes(size_t size, uint32_t seed = 0x6b6f7276u) {
    return NoiseBytes(size, seed);
}
