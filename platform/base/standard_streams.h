// What a program writes to standard output, checked, and the three standard streams held.
//
//   int main() {
//       StandardStreamsHold();                     // first, before anything is opened
//       ...
//       StandardOutputWrite(line);                 // false once a write has failed
//       if (StandardOutputFinishOrSay("korvel"))   // said: "korvel: standard output:
//           return 3;                              // cannot be written (REASON)"
//   }
//
// A run started with a standard stream closed (`>&-`) would hand that number to the first
// file it opens, and its lines would land in that file (a capture, say). StandardStreamsHold
// puts /dev/null, opened for reading alone, on each closed one: the number stays taken, and a
// write to it still fails as on a closed stream (Bad file descriptor). It also ignores SIGPIPE
// for the process, from then to its exit: a write into a pipe whose reader has left
// (`korvel3d --help | true`) then fails with EPIPE and is said as any other output that cannot
// be written ("Broken pipe"), where the signal's default action ended the process before its
// line, with no word (status 141 in a shell). A program the process starts keeps it ignored
// (exec keeps an ignored signal so); none of ours starts another than itself.
//
// StandardOutputWrite writes and flushes at once, so that a failure is seen with the
// system's reason for it: stdio keeps no reason, and drops the bytes it could not write.
// StandardOutputFinish flushes what other code printed to stdout and answers the reason of
// the first failure of the run (EIO when a write failed elsewhere without one), or 0. A
// standard error that cannot be written cannot be told, and nothing here checks it.
#pragma once

#include <string>
#include <string_view>

// Puts /dev/null (read-only) on standard input, output and error where one is closed, and
// ignores SIGPIPE.
void StandardStreamsHold();

// Writes the text to standard output and flushes it. False when it failed, then or before.
bool StandardOutputWrite(std::string_view text);

// Flushes standard output. 0 when everything written to it reached it; otherwise the
// system's error of the first failure.
int StandardOutputFinish();

// "standard output: cannot be written (REASON)": the line's text after "PROGRAM: ".
std::string StandardOutputFailure(int error);

// StandardOutputFinish, and when it answers an error, the line "PROGRAM: standard output:
// cannot be written (REASON)" on standard error, flushed. The error, or 0.
int StandardOutputFinishOrSay(std::string_view program);
