// How many threads draw a frame: KORVEL_THREADS when set (1 to kDrawingThreadsMax; 1 draws
// on the program's own thread with no worker), otherwise the cores the process may run on
// (its CPU affinity), at most kDrawingThreadsMax. The window system checks the variable
// before the first frame and stops on a bad value; a device asks here at its first draw.
#pragma once

#include <string>

// The most threads that draw a frame, the program's own counted.
inline constexpr int kDrawingThreadsMax = 8;

inline constexpr const char* kDrawingThreadsVariable = "KORVEL_THREADS";

// The cores the process may run on, 1 when that cannot be told.
int DrawingThreadsAvailable();

// The count to draw with: KORVEL_THREADS's, or DrawingThreadsAvailable() capped at
// kDrawingThreadsMax. `refusal` (may be null) gets why the variable's value is refused,
// ("KORVEL_THREADS '0' ..."), empty otherwise; a refused value counts as unset here.
int DrawingThreadsChosen(std::string* refusal = nullptr);
