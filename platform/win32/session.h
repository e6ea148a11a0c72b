// What the session tells the program at its end, for its exit status.
//
//   const int ran = WinMain(...);
//   return ran != 1 ? 1 : SessionCapturesMissing() ? 3 : 0;
//
// A capture asked for (KORVEL_CAPTURE, or a script's capture event) that ended the run
// without its file written: its write failed (a line "korvel: PATH: REASON" said so), no
// frame was drawn for it, or the run ended before its frame (counted among the script events
// not run). KORVEL_CAPTURE with "%d" asks for the frames drawn: only a failed write misses.
#pragma once

bool SessionCapturesMissing();
