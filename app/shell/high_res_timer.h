// HighResTimer: running time in microseconds from the performance counter.
//
// The timer accumulates ticks over running spans: GetTime gives the total running time
// since Start (or the last Reset), GetLapTime the running time since the previous
// GetLapTime (or since Start). The program starts one static timer at the end of its
// start-up and never stops it.
//
//   HighResTimer timer;          // asks the counter's frequency once
//   timer.Start();
//   ...
//   int64_t lap = 0;
//   timer.GetLapTime(&lap);      // microseconds since the previous lap
//
// Start, Stop and Reset return 0 or kStatusFailed (Start on a running timer or without a
// counter, Stop on a stopped one: nothing changes). GetTime and GetLapTime always
// return 0; without a counter they give 0 microseconds.
#pragma once

#include <cstdint>

#include "app/datafiles/error_code.h"

class HighResTimer : public ErrorCode {
  public:
    HighResTimer();
    virtual ~HighResTimer() = default;

    uint32_t Start();
    uint32_t Stop();
    uint32_t Reset();
    uint32_t GetTime(int64_t* microseconds);
    uint32_t GetLapTime(int64_t* microseconds);
    // Ticks of the counter in microseconds (truncated); 0 without a counter.
    uint64_t TicksToMicroseconds(uint64_t ticks) const;
    // The counter's reading now, in microseconds, with the frequency asked afresh (so it
    // follows a change of clock); 0 without a counter. For readers that keep no timer.
    static uint64_t CounterMicroseconds();

    bool IsRunning() const { return running_ != 0; }
    int64_t GetFrequency() const { return frequency_; }

  private:
    static int64_t Now();

    int64_t frequency_ = 0;  // ticks per second; 0 when the system has no counter
    int64_t total_ = 0;      // ticks of the earlier running spans
    int64_t start_ = 0;      // counter value when the current span started
    int64_t lap_ = 0;        // ticks since the last lap query
    int64_t last_ = 0;       // counter value of the last lap update
    uint8_t running_ = 0;
};
