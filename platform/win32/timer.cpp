// The performance counter. The clock is chosen at the first call, which comes before the
// entry function (a static timer asks for the frequency): KORVEL_CLOCK=fixed:MICROSECONDS
// selects the virtual clock (frequency 1,000,000, starting at 0, advancing by the step at
// each frame), otherwise a monotonic clock in nanoseconds counting from the first call. Any
// other value (a step of 0, or one above kLargestStep, among them) stops the process there,
// with status 2.
#include <chrono>
#include <cstring>
#include <string>

#include "platform/base/decimal_count.h"
#include "platform/base/environment.h"
#include "platform/base/instrument.h"
#include "platform/win32/platform_state.h"
#include "platform/win32/win32_testing.h"

namespace {

// The largest step: what a signed 32-bit count of microseconds holds (about 36 minutes a
// frame), so that the 64-bit counter runs over four billion frames without wrapping.
constexpr uint64_t kLargestStep = 2147483647;

struct ClockState {
    bool chosen = false;
    bool fixed = false;
    uint64_t step = 0;
    uint64_t fixedTicks = 0;
    std::chrono::steady_clock::time_point origin{};
};

ClockState& Clock() {
    static ClockState* clock = new ClockState;
    ClockState& c = *clock;
    if (!c.chosen) {
        c.chosen = true;
        c.origin = std::chrono::steady_clock::now();
        const char* text = EnvironmentGet("KORVEL_CLOCK");
        std::string reason;  // the message below says the whole form instead
        // A step of 0 would stop the clock: every frame would take no time.
        if (text != nullptr && std::strncmp(text, "fixed:", 6) == 0 &&
            DecimalCountParse(text + 6, 1, kLargestStep, "", &c.step, &reason)) {
            c.fixed = true;
        }
        if (text != nullptr && !c.fixed) {
            platform::StopOnBadVariable(std::string("KORVEL_CLOCK '") + text +
                                        "' is not fixed:MICROSECONDS (a whole number from 1 to " +
                                        std::to_string(kLargestStep) + ")");
        }
    }
    return c;
}

}  // namespace

namespace platform {

void ClockAdvanceFrame() {
    ClockState& c = Clock();
    if (c.fixed) {
        c.fixedTicks += c.step;
    }
}

}  // namespace platform

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    ClockState& c = Clock();
    if (frequency == nullptr || InstrumentEnter(PlatformCall::QueryPerformanceFrequency, nullptr)) {
        return FALSE;
    }
    frequency->QuadPart = c.fixed ? 1000000 : 1000000000;
    return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) {
    ClockState& c = Clock();
    if (counter == nullptr || InstrumentEnter(PlatformCall::QueryPerformanceCounter, nullptr)) {
        return FALSE;
    }
    if (c.fixed) {
        counter->QuadPart = static_cast<LONGLONG>(c.fixedTicks);
    } else {
        counter->QuadPart = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - c.origin)
                                .count();
    }
    return TRUE;
}

void TimerUseFixedClock(uint64_t stepMicroseconds) {
    ClockState& c = Clock();
    c.fixed = true;
    c.step = stepMicroseconds;
    c.fixedTicks = 0;
}

void TimerUseRealClock() {
    ClockState& c = Clock();
    c.fixed = false;
}
