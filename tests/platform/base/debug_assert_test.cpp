// The project's debug assertion: with assertions on (no NDEBUG, the sanitized
// configuration) a false expression stops the program with its text as written, the file
// and the line; with NDEBUG the expression is not even evaluated.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/debug_assert.h"

namespace {

#ifdef NDEBUG
constexpr bool kAssertionsOn = false;
#else
constexpr bool kAssertionsOn = true;
#endif

// The failure names the assertion's line: kAssertLine is taken on that same line, so the
// expected message follows any edit above it.
// clang-format off
constexpr int kAssertLine = __LINE__; int CheckedCount(int count, const int* items) { KORVEL_ASSERT(count >= 3 && items); return count; }
// clang-format on

TEST(KorvelAssertTest, FalseExpressionStopsWithItsTextFileAndLine) {
    if (!kAssertionsOn) {
        GTEST_SKIP() << "assertions are compiled out with NDEBUG";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int items[3] = {};
    EXPECT_DEATH(CheckedCount(2, items),
                 "Assertion failed: count >= 3 && items, file .*debug_assert_test\\.cpp, "
                 "line " +
                     std::to_string(kAssertLine) + "\n");
    EXPECT_DEATH(CheckedCount(3, nullptr), "Assertion failed: count >= 3 && items, file ");
}

TEST(KorvelAssertTest, TrueExpressionContinues) {
    const int items[3] = {};
    EXPECT_EQ(CheckedCount(3, items), 3);
}

TEST(KorvelAssertTest, ExpressionIsEvaluatedOnlyWithAssertionsOn) {
    int evaluations = 0;
    KORVEL_ASSERT(++evaluations == 1);
    EXPECT_EQ(evaluations, kAssertionsOn ? 1 : 0);
}

}  // namespace
