// The performance counter, the virtual clock and the frame count.
#include <cstdlib>
#include <string>

#include "platform/base/instrument.h"
#include "tests/platform/support/platform_test_support.h"

using namespace platform_test;

namespace {

class TimerTest : public PlatformTest {};

LONGLONG Counter() {
    LARGE_INTEGER value;
    EXPECT_TRUE(QueryPerformanceCounter(&value));
    return value.QuadPart;
}

TEST_F(TimerTest, FixedClockAdvancesOneStepPerFrame) {
    TimerUseFixedClock(16667);
    LARGE_INTEGER frequency;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 1000000);
    EXPECT_EQ(Counter(), 0);
    MakeWindow();
    PostMessageA(nullptr, WM_USER, 0, 0);
    PumpToFrame();  // a message, then frame 0
    EXPECT_EQ(Counter(), 16667);
    EXPECT_EQ(Counter(), 16667);  // reading does not advance it
    for (int i = 0; i < 9; ++i) {
        PumpToFrame();
    }
    EXPECT_EQ(PlatformFrameCount(), 10u);
    EXPECT_EQ(Counter(), 166670);
}

TEST_F(TimerTest, RealClockIsMonotonicNanoseconds) {
    TimerUseRealClock();
    LARGE_INTEGER frequency;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 1000000000);
    LONGLONG first = Counter();
    LONGLONG second = Counter();
    EXPECT_GE(first, 0);
    EXPECT_GE(second, first);
}

TEST_F(TimerTest, CounterCanBeMadeToFail) {
    InstrumentFailCall(PlatformCall::QueryPerformanceFrequency, 1, E_FAIL);
    LARGE_INTEGER frequency;
    EXPECT_FALSE(QueryPerformanceFrequency(&frequency));
    EXPECT_TRUE(QueryPerformanceFrequency(&frequency));
}

TEST_F(TimerTest, SummaryLineReportsFramesAndCapture) {
    MakeWindow();
    for (int i = 0; i < 4; ++i) {
        PumpToFrame();
    }
    // A capture asked for but not written (yet) is not named.
    PlatformSetCapturePath("out/frame.png");
    std::string line = PlatformSessionSummary();
    EXPECT_EQ(line.rfind("korvel: 4 frames, mean frame ", 0), 0u) << line;
    EXPECT_NE(line.find("frames per second"), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(", capture none")) << line;
}

// The clock is chosen from KORVEL_CLOCK at the first call, whenever that is. Each death test
// runs in a fresh process so that this first call is really the first. Rows: the value, the
// frequency it gives, or 0 where it stops the process with status 2. Empty is as unset; a
// step must fit a signed 32-bit count of microseconds (one that does not would wrap the
// counter within a few frames).
TEST(TimerFirstCallTest, EnvironmentSelectsTheClock) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char* value;
        LONGLONG frequency;
    };
    const Row rows[] = {
        {"fixed:250", 1000000}, {"fixed:2147483647", 1000000},
        {"", 1000000000},       {"fixed:2147483648", 0},
        {"fixed:0", 0},         {"fixed:18446744073709551615", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        setenv("KORVEL_CLOCK", row.value, 1);
        if (row.frequency == 0) {
            EXPECT_EXIT(
                {
                    LARGE_INTEGER f;
                    QueryPerformanceFrequency(&f);
                    std::exit(0);
                },
                ::testing::ExitedWithCode(2),
                std::string("korvel: KORVEL_CLOCK '") + row.value + "' is not fixed:MICROSECONDS");
            continue;
        }
        EXPECT_EXIT(
            {
                LARGE_INTEGER f;
                LARGE_INTEGER c;
                QueryPerformanceFrequency(&f);
                QueryPerformanceCounter(&c);
                std::exit(f.QuadPart == row.frequency &&
                                  (row.frequency != 1000000 || c.QuadPart == 0)
                              ? 0
                              : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    unsetenv("KORVEL_CLOCK");
}

}  // namespace
