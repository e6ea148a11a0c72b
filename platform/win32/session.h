// What the session tells the program at its end, for its exit status.
//
//   const int ran = WinMain(...);
//   return SessionExitStatus(ran);
//
// The status: 1 when the program did not run (WinMain answered other than 1: no window, or
// a world that could not be read); 3 when a capture asked for (KORVEL_CAPTURE, or a script's
// capture event) ended the run without its file written: its write failed (a line
// "korvel: PATH: REASON" said so), no frame was drawn for it, or the run ended before its
// frame (counted among the script events not run); KORVEL_CAPTURE with "%d" asks for the
// frames drawn, so only a failed write misses; 0 otherwise. One rule for the program's main
// and for a run of the program inside another process (the soak, the program tests).
#pragma once

bool SessionCapturesMissing();

int SessionExitStatus(int winMainResult);
