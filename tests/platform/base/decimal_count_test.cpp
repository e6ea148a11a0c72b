// Counts given as text: digits alone, within their range, and the reasons a refusal gives.
#include "platform/base/decimal_count.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Runs one table of texts through DecimalCountParse, each with its own range and unit, and checks
// the result, the stored value and the wording of a refusal. The rows keep two refusals apart:
// text that is not purely digits is no number, while digits outside low to high, both ends
// included, are out of range. Each row starts with a fresh target and reason, so none depends on
// another.
TEST(DecimalCountTest, DigitsAloneWithinTheRange) {
    struct Case {
        const char* text;
        uint64_t low, high;
        const char* unit;
        bool taken;
        uint64_t value;      // when taken
        const char* reason;  // when refused
    };
    // The overflow rows catch arithmetic that wraps at 64 bits: 18446744073709551616 would become
    // 0 and 184467440737095516150 would become 18446744073709551606, both inside the range given.
    // An empty unit drops the word from either reason, as in "(0 to 7)".
    const Case cases[] = {
        {"0", 0, UINT64_MAX, "frames", true, 0, ""},
        {"007", 0, UINT64_MAX, "frames", true, 7, ""},
        {"18446744073709551615", 0, UINT64_MAX, "frames", true, UINT64_MAX, ""},
        {"18446744073709551616", 0, UINT64_MAX, "frames", false, 0,
         "is out of range (0 to 18446744073709551615 frames)"},
        // Past 64 bits: never cut down to the largest count.
        {"99999999999999999999999", 0, UINT64_MAX, "frames", false, 0,
         "is out of range (0 to 18446744073709551615 frames)"},
        {"184467440737095516150", 0, UINT64_MAX, "frames", false, 0,
         "is out of range (0 to 18446744073709551615 frames)"},
        {"0", 1, 400, "frames", false, 0, "is out of range (1 to 400 frames)"},
        {"401", 1, 400, "frames", false, 0, "is out of range (1 to 400 frames)"},
        {"1", 1, 400, "frames", true, 1, ""},
        {"400", 1, 400, "frames", true, 400, ""},
        {"8", 0, 7, "", false, 0, "is out of range (0 to 7)"},
        {"", 0, UINT64_MAX, "frames", false, 0, "is not a number of frames"},
        {"abc", 0, UINT64_MAX, "frames", false, 0, "is not a number of frames"},
        // The C library's reader takes these: a sign, leading blanks, a base prefix.
        {"-1", 0, UINT64_MAX, "frames", false, 0, "is not a number of frames"},
        {"+1", 0, UINT64_MAX, "frames", false, 0, "is not a number of frames"},
        {" 1", 0, UINT64_MAX, "frames", false, 0, "is not a number of frames"},
        {"1 ", 0, UINT64_MAX, "frames", false, 0, "is not a number of frames"},
        {"0x10", 0, UINT64_MAX, "frames", false, 0, "is not a number of frames"},
        {"1e3", 0, UINT64_MAX, "frames", false, 0, "is not a number of frames"},
        {"abc", 0, 7, "", false, 0, "is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' from " + std::to_string(c.low) + " to " +
                     std::to_string(c.high));
        // No row expects 12345, so a taken count that was not stored shows up as well as a refused
        // one that was.
        uint64_t value = 12345;
        std::string reason;
        EXPECT_EQ(DecimalCountParse(c.text, c.low, c.high, c.unit, &value, &reason), c.taken);
        if (c.taken) {
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(value, 12345u) << "a refused count leaves the target as it was";
            EXPECT_EQ(reason, c.reason);
        }
    }
}

}  // namespace
