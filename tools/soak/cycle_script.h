// Input scripts as text, re-timed: a cycle repeated back to back, a script moved to a
// coarser clock, and a script cut to the frames a run reaches.
//
//   RepeatCycle(cycle, 400, 3, &text, &error);        // three cycles of 400 frames
//   RepeatCycleFile(path, 400, 3, &text, &error);     // the same, the cycle read from a file
//   std::string half = DivideFrames(demo, 2);         // the same actions at twice the step
//   std::string run = EventsBefore(walk, 151);        // what a run of 151 frames reaches
//
// Each rewrites the frame number of every "at N ..." line it keeps, "at" and N read as the
// script reader reads words (ScriptReadWord: '"at" 5' too), and keeps the line's other words;
// comments, blank lines and a byte-order mark before line 1 are dropped. A cycle is read
// whole by the program's own script reader (ScriptParse, platform/win32/script.h) before it is
// repeated: a line the program would refuse is refused, in the reader's words and with its
// line number in the cycle ("line 1: bad frame number '+5': at +5 key g down"), and so is an
// event at or past the cycle's length. The other two take any text: a line that does not start
// with "at N" is kept as it is, so the platform's script reader reports it where it stands. A
// cycle file is read as the program reads its script (ScriptReadFile): a folder, a file that
// cannot be read and one over 1 MiB (/dev/zero, an endless pipe) are refused, never read
// whole. Paths and script text quoted in a reason have their bytes that do not print written
// as \xNN (platform/base/message.h).
#pragma once

#include <cstdint>
#include <string>

// The demo's cycle (tests/e2e/cycle.script): 400 frames on a 50,000 us clock.
inline constexpr uint64_t kDemoCycleFrames = 400;
inline constexpr uint64_t kDemoCycleStepUs = 50000;

// The cycle's events repeated `cycles` times, cycle c's at N + c × cycleFrames. False, with
// the line in *error, when the script reader refuses a line of the cycle, or when an event of
// the cycle falls at or after cycleFrames (it would land in the next cycle): "line 9: the event
// 'at 400 quit' lies outside a cycle of 400 frames".
bool RepeatCycle(const std::string& cycle, uint64_t cycleFrames, uint64_t cycles, std::string* out,
                 std::string* error);

// RepeatCycle on the text of the file at path; false, with the path in the reason, when
// the file cannot be read whole ("cycles/x.script: cannot be read (No such file or
// directory)") or the cycle does not fit.
bool RepeatCycleFile(const std::string& path, uint64_t cycleFrames, uint64_t cycles,
                     std::string* out, std::string* error);

// Every frame number divided by `divisor` (rounded down): the same script for a clock
// whose step is `divisor` times longer. Events at least `divisor` frames apart stay in
// distinct frames and in order.
std::string DivideFrames(const std::string& script, uint64_t divisor);

// The script's events before frame `frames`: those that a run of that many frames reaches,
// so that its session has no events left over to report. Untimed lines are kept.
std::string EventsBefore(const std::string& script, uint64_t frames);
