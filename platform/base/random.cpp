#include "platform/base/random.h"

namespace {
uint32_t g_randomState = 1;  // trivially destructible: valid at any time
}

void KorvelSrand(uint32_t seed) {
    g_randomState = seed;
}

int KorvelRand() {
    g_randomState = g_randomState * 214013u + 2531011u;
    return static_cast<int>((g_randomState >> 16) & 0x7FFF);
}
