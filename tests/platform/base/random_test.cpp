// The program's random-number generator.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/base/random.h"

namespace {

TEST(RandomTest, ClassicSequenceFromStateOne) {
    KorvelSrand(1);
    EXPECT_EQ(KorvelRand(), 41);
    EXPECT_EQ(KorvelRand(), 18467);
    EXPECT_EQ(KorvelRand(), 6334);
    // Any seed: the state recurrence computed here independently.
    KorvelSrand(101);
    uint32_t state = 101;
    for (int i = 0; i < 1000; ++i) {
        state = state * 214013u + 2531011u;
        int expected = static_cast<int>((state >> 16) & 0x7FFF);
        ASSERT_EQ(KorvelRand(), expected);
    }
}

}  // namespace
