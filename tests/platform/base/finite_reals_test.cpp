// The one check of the floats a reader takes.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/base/finite_reals.h"

namespace {

// Every value that is not a number, and the numbers nearest to them, at every place of arrays
// that end inside a block of eight, at one, and past one: the block and the tail both seen.
TEST(FiniteRealsTest, AnArrayIsFiniteUnlessOneOfItsValuesIsNot) {
    const float notNumbers[] = {
        std::numeric_limits<float>::quiet_NaN(),     -std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::signaling_NaN(),
        std::bit_cast<float>(0x7F800001u),  // the smallest NaN payload
        std::bit_cast<float>(0xFFFFFFFFu),           std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
    };
    const float numbers[] = {
        0.0f,    -0.0f,        FLT_MAX,       -FLT_MAX,
        FLT_MIN, FLT_TRUE_MIN, -FLT_TRUE_MIN, std::bit_cast<float>(0x7F7FFFFFu),
        1.0f,    -3e38f};
    for (size_t count = 0; count <= 19; ++count) {
        std::vector<float> values(count);
        for (size_t i = 0; i < count; ++i)
            values[i] = numbers[i % std::size(numbers)];
        EXPECT_TRUE(RealsAreFinite(values.data(), count)) << count << " numbers";
        for (size_t at = 0; at < count; ++at) {
            for (const float bad : notNumbers) {
                std::vector<float> damaged = values;
                damaged[at] = bad;
                EXPECT_FALSE(RealsAreFinite(damaged.data(), count))
                    << std::hex << std::bit_cast<uint32_t>(bad) << " at " << std::dec << at
                    << " of " << count;
            }
        }
    }
}

TEST(FiniteRealsTest, ARangeRefusesWhatLiesOutsideItAndNaN) {
    EXPECT_TRUE(RealWithin(3.4e38, 3.4e38));
    EXPECT_TRUE(RealWithin(-3.4e38, 3.4e38));
    EXPECT_FALSE(RealWithin(3.4000001e38, 3.4e38));
    EXPECT_FALSE(RealWithin(std::numeric_limits<double>::quiet_NaN(), 3.4e38));
    EXPECT_FALSE(RealWithin(-std::numeric_limits<double>::infinity(), DBL_MAX));
    EXPECT_TRUE(RealWithin(DBL_MAX, DBL_MAX));
}

}  // namespace
