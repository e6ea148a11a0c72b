// HighResTimer on the platform's fixed clock: the counter runs at 1,000,000 ticks per
// second and advances by a fixed step at each frame (each PeekMessageA that finds the
// queue empty).
#include "app/shell/high_res_timer.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/base/instrument.h"
#include "platform/win32/win32.h"
#include "tests/platform/support/platform_test_support.h"

namespace {

constexpr int64_t kStep = 16667;

class HighResTimerTest : public platform_test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        TimerUseFixedClock(kStep);
    }
    void TearDown() override { TimerUseRealClock(); }
    static void Frames(int count) {
        for (int i = 0; i < count; ++i)
            platform_test::PumpToFrame();
    }
    static int64_t Time(HighResTimer& timer) {
        int64_t us = -1;
        EXPECT_EQ(timer.GetTime(&us), kStatusOk);
        return us;
    }
    static int64_t Lap(HighResTimer& timer) {
        int64_t us = -1;
        EXPECT_EQ(timer.GetLapTime(&us), kStatusOk);
        return us;
    }
};

TEST_F(HighResTimerTest, TotalAndLapTimesFollowTheClock) {
    Frames(2);  // time before the start does not count
    HighResTimer timer;
    EXPECT_EQ(timer.GetFrequency(), 1000000);
    EXPECT_EQ(Time(timer), 0);
    ASSERT_EQ(timer.Start(), kStatusOk);
    Frames(3);
    EXPECT_EQ(Time(timer), 3 * kStep);
    EXPECT_EQ(Lap(timer), 3 * kStep);
    // Two laps in a row: the second gives only the time between them.
    EXPECT_EQ(Lap(timer), 0);
    Frames(1);
    EXPECT_EQ(Lap(timer), kStep);
    EXPECT_EQ(Time(timer), 4 * kStep);
}

TEST_F(HighResTimerTest, StoppedSpansAreKeptAndTheTimeBetweenSpansIsNot) {
    HighResTimer timer;
    ASSERT_EQ(timer.Start(), kStatusOk);
    Frames(2);
    ASSERT_EQ(timer.Stop(), kStatusOk);
    Frames(5);  // stopped: not counted
    EXPECT_EQ(Time(timer), 2 * kStep);
    ASSERT_EQ(timer.Start(), kStatusOk);
    Frames(1);
    EXPECT_EQ(Time(timer), 3 * kStep);
    // The lap holds the stopped span's ticks and the running ones since.
    EXPECT_EQ(Lap(timer), 3 * kStep);
}

TEST_F(HighResTimerTest, StartingARunningTimerOrStoppingAStoppedOneFailsAndChangesNothing) {
    HighResTimer timer;
    EXPECT_EQ(timer.Stop(), kStatusFailed);
    EXPECT_FALSE(timer.IsRunning());
    ASSERT_EQ(timer.Start(), kStatusOk);
    Frames(2);
    EXPECT_EQ(timer.Start(), kStatusFailed);  // the span keeps its start
    EXPECT_EQ(Time(timer), 2 * kStep);
    ASSERT_EQ(timer.Stop(), kStatusOk);
    EXPECT_EQ(timer.Stop(), kStatusFailed);
    EXPECT_EQ(Time(timer), 2 * kStep);
}

TEST_F(HighResTimerTest, ResetClearsTotalAndLap) {
    HighResTimer timer;
    ASSERT_EQ(timer.Start(), kStatusOk);
    Frames(2);
    ASSERT_EQ(timer.Reset(), kStatusOk);  // running: the span restarts now
    EXPECT_EQ(Time(timer), 0);
    Frames(1);
    EXPECT_EQ(Time(timer), kStep);
    EXPECT_EQ(Lap(timer), kStep);
    ASSERT_EQ(timer.Stop(), kStatusOk);
    Frames(1);
    ASSERT_EQ(timer.Reset(), kStatusOk);  // stopped: total and lap cleared
    EXPECT_EQ(Time(timer), 0);
    EXPECT_EQ(Lap(timer), 0);
}

TEST_F(HighResTimerTest, TicksConvertToMicrosecondsWithoutOverflow) {
    HighResTimer fixed;  // 1,000,000 ticks per second
    TimerUseRealClock();
    HighResTimer real;  // 1,000,000,000 ticks per second
    ASSERT_EQ(real.GetFrequency(), 1000000000);
    struct Case {
        HighResTimer* timer;
        uint64_t ticks;
        uint64_t microseconds;
    };
    const Case cases[] = {
        {&fixed, 1000000, 1000000},
        {&fixed, 2500000, 2500000},
        {&fixed, 999999, 999999},
        {&real, 1000000000, 1000000},
        {&real, 2500000000, 2500000},
        {&real, 999, 0},  // truncated
        {&real, 1999, 1},
        // A year of nanoseconds: ticks × 10^6 alone would overflow 64 bits.
        {&real, 31536000000000000ull, 31536000000000ull},
        {&real, UINT64_MAX, UINT64_MAX / 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(c.timer->TicksToMicroseconds(c.ticks), c.microseconds);
    }
}

TEST_F(HighResTimerTest, TheCounterReadsInMicrosecondsOnEitherClock) {
    EXPECT_EQ(HighResTimer::CounterMicroseconds(), 0u);  // the fixed clock starts at 0
    Frames(3);
    EXPECT_EQ(HighResTimer::CounterMicroseconds(), static_cast<uint64_t>(3 * kStep));
    // The real clock counts nanoseconds: the reading is their thousandth and never goes back.
    TimerUseRealClock();
    LARGE_INTEGER before{};
    ASSERT_TRUE(QueryPerformanceCounter(&before));
    const uint64_t reading = HighResTimer::CounterMicroseconds();
    LARGE_INTEGER after{};
    ASSERT_TRUE(QueryPerformanceCounter(&after));
    EXPECT_GE(reading, static_cast<uint64_t>(before.QuadPart) / 1000);
    EXPECT_LE(reading, static_cast<uint64_t>(after.QuadPart) / 1000);
}

TEST_F(HighResTimerTest, WithoutACounterTheTimerCannotStartAndReadsZero) {
    InstrumentFailCall(PlatformCall::QueryPerformanceFrequency, 1, E_FAIL);
    HighResTimer timer;
    EXPECT_EQ(timer.GetFrequency(), 0);
    EXPECT_EQ(timer.Start(), kStatusFailed);
    EXPECT_FALSE(timer.IsRunning());
    Frames(2);
    EXPECT_EQ(Time(timer), 0);
    EXPECT_EQ(Lap(timer), 0);
    EXPECT_EQ(timer.TicksToMicroseconds(123456), 0u);
    const uint64_t next = InstrumentCallCount(PlatformCall::QueryPerformanceFrequency) + 1;
    InstrumentFailCall(PlatformCall::QueryPerformanceFrequency, next, E_FAIL);
    EXPECT_EQ(HighResTimer::CounterMicroseconds(), 0u);
}

}  // namespace
