// Random reals for the writers' round-trip tables: any finite float, of every magnitude and
// sign (denormals and zeros among them), drawn from the program's one generator; seed it with
// KorvelSrand first.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "platform/base/random.h"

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
