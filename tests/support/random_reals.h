// Reals for the writers' and readers' tables: the three floats that are no number, which every
// reader refuses, and random finite ones of every magnitude and sign (denormals and zeros
// among them), drawn from the program's one generator; seed it with KorvelSrand first.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/base/random.h"

inline constexpr float kNoNumberFloats[] = {std::numeric_limits<float>::quiet_NaN(),
                                            std::numeric_limits<float>::infinity(),
                                            -std::numeric_limits<float>::infinity()};

// Thirty-two random bits (three draws of 15), drawn again while they are no finite float.
inline float RandomFiniteFloat() {
    for (;;) {
        const uint32_t bits = static_cast<uint32_t>(KorvelRand()) << 17 ^
                              static_cast<uint32_t>(KorvelRand()) << 2 ^
                              static_cast<uint32_t>(KorvelRand());
        const float value = std::bit_cast<float>(bits);
        if (std::isfinite(value))
            return value;
    }
}
