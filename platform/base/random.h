// The program's one random-number generator: a u32 state, 1 until seeded; each draw does
// state = state * 214013 + 2531011 and returns (state >> 16) & 0x7FFF (0 ... 32767).
// Our own pair, so the sequence does not depend on the C library.
#pragma once

#include <cstdint>

constexpr int KORVEL_RAND_MAX = 32767;

void KorvelSrand(uint32_t seed);
int KorvelRand();
