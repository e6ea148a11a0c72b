/*
 * Keeps time as raw counter ticks and converts to microseconds only when a caller asks. Total and
 * lap are kept apart: GetTime adds the open span to total_ without storing it, while GetLapTime
 * moves last_ forward and empties lap_, so neither query disturbs the other.
 */
#include "app/shell/high_res_timer.h"

#include "platform/win32/win32.h"

HighResTimer::HighResTimer() {
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
        frequency_ = frequency.QuadPart;
}

int64_t HighResTimer::Now() {
    LARGE_INTEGER now;
    if (!QueryPerformanceCounter(&now))
        return 0;
    return now.QuadPart;
}

uint32_t HighResTimer::Start() {
    if (running_ || frequency_ == 0)
        return kStatusFailed;
    start_ = last_ = Now();
    running_ = 1;
    return kStatusOk;
}

uint32_t HighResTimer::Stop() {
    if (!running_)
        return kStatusFailed;
    // One reading closes both sums at the same tick.
    const int64_t now = Now();
    lap_ += now - last_;
    total_ += now - start_;
    running_ = 0;
    return kStatusOk;
}

uint32_t HighResTimer::Reset() {
    // A running timer opens a new span here; otherwise the ticks before the reset would return
    // through start_ and last_.
    if (running_)
        start_ = last_ = Now();
    total_ = 0;
    lap_ = 0;
    return kStatusOk;
}

uint32_t HighResTimer::GetTime(int64_t* microseconds) {
    int64_t ticks = total_;
    if (running_)
        ticks += Now() - start_;
    *microseconds = static_cast<int64_t>(TicksToMicroseconds(static_cast<uint64_t>(ticks)));
    return kStatusOk;
}

uint32_t HighResTimer::GetLapTime(int64_t* microseconds) {
    if (running_) {
        const int64_t now = Now();
        lap_ += now - last_;
        last_ = now;
    }
    *microseconds = static_cast<int64_t>(TicksToMicroseconds(static_cast<uint64_t>(lap_)));
    lap_ = 0;
    return kStatusOk;
}

uint64_t HighResTimer::TicksToMicroseconds(uint64_t ticks) const {
    // Whole seconds first, so that the product below stays within 64 bits.
    if (frequency_ <= 0)
        return 0;
    const uint64_t frequency = static_cast<uint64_t>(frequency_);
    // At 10,000,000 ticks a second, 25,000,000 ticks give 2 seconds and a rest of 5,000,000, so
    // 2,000,000 + 500,000 = 2,500,000.
    const uint64_t seconds = ticks / frequency;
    const uint64_t rest = ticks % frequency;
    return seconds * 1000000u + rest * 1000000u / frequency;
}

uint64_t HighResTimer::CounterMicroseconds() {
    const HighResTimer timer;
    return timer.TicksToMicroseconds(static_cast<uint64_t>(Now()));
}
