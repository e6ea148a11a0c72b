// The performance counter, the virtual clock and the frame count.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/base/instrument.h"
#include "platform/win32/platform_state.h"
#include "tests/platform/support/platform_test_support.h"

using namespace platform_test;

namespace {

class TimerTest : public PlatformTest {};

// Shows a one-pixel picture in the frame running now, as the driver's present does.
void DrawFrame(HWND window) {
    static const uint32_t pixel = 0x00FF8040;
    platform::PresentImage image;
    image.pixels = reinterpret_cast<const uint8_t*>(&pixel);
    image.pitch = 4;
    image.width = image.height = 1;
    image.bitCount = 32;
    image.redMask = 0xFF0000, image.greenMask = 0xFF00, image.blueMask = 0xFF;
    platform::PresentFrame(platform::FindWindow(window), image);
}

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
    HWND window = MakeWindow();
    for (int i = 0; i < 4; ++i) {
        PumpToFrame();
        DrawFrame(window);
    }
    // A capture asked for but not written (yet) is not named.
    PlatformSetCapturePath("out/frame.png");
    std::string line = PlatformSessionSummary();
    EXPECT_EQ(line.rfind("korvel: 4 frames, 1 thread, mean frame ", 0), 0u) << line;
    EXPECT_NE(line.find("frames per second"), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(", capture none")) << line;
}

// The line for 0, 1 and 2 frames: "frame" in the singular for one; every frame that ran has
// its time, the last one up to the moment the line is made (at the end of the session, its
// end), so that the figures are true for a single frame too; without a frame no figures.
TEST_F(TimerTest, SummaryLineTimesEveryFrameThatRan) {
    constexpr double kFrameMs = 20.0;
    struct Row {
        uint64_t frames;
        const char* start;
    };
    const Row rows[] = {
        {0, "korvel: 0 frames, capture none"},
        {1, "korvel: 1 frame, 1 thread, mean frame "},
        {2, "korvel: 2 frames, 1 thread, mean frame "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.frames);
        PlatformTestReset();
        HWND window = MakeWindow();
        for (uint64_t i = 0; i < row.frames; ++i) {
            PumpToFrame();
            DrawFrame(window);
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(kFrameMs));
        }
        const std::string line = PlatformSessionSummary();
        if (line.rfind(row.start, 0) != 0) {
            ADD_FAILURE() << line;
            continue;
        }
        if (row.frames == 0) {
            EXPECT_EQ(line, row.start);
            continue;
        }
        double mean = 0, worst = 0, fps = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + std::strlen(row.start),
                              "%lf ms, worst %lf ms, %lf frames per second", &mean, &worst, &fps),
                  3)
            << line;
        EXPECT_GE(mean, kFrameMs) << line;
        EXPECT_GE(worst, mean) << line;
        EXPECT_NEAR(fps, 1000.0 / mean, 0.1) << line;
    }
}

// The line counts the frames that drew: a frame that ran and showed nothing (the one that
// reads Escape and ends the program, or frames before the scene could draw) is neither
// counted nor timed, so that a run ended at its first frame says "0 frames" and a run ended
// by Escape gives the drawn frames' rate, not one pulled up by a frame that did nothing.
TEST_F(TimerTest, SummaryLineCountsAndTimesTheFramesDrawn) {
    constexpr double kFrameMs = 20.0;
    HWND window = MakeWindow();
    PumpToFrame();  // frame 0 draws nothing
    EXPECT_EQ(PlatformSessionSummary(), "korvel: 0 frames, capture none");
    for (int i = 0; i < 2; ++i) {
        PumpToFrame();
        DrawFrame(window);
        DrawFrame(window);  // twice in one frame: one frame
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(kFrameMs));
    }
    PumpToFrame();  // frame 3 reads Escape: nothing drawn
    const std::string line = PlatformSessionSummary();
    const char* start = "korvel: 2 frames, 1 thread, mean frame ";
    ASSERT_EQ(line.rfind(start, 0), 0u) << line;
    double mean = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + std::strlen(start), "%lf ms", &mean), 1) << line;
    EXPECT_GE(mean, kFrameMs) << line;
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
