// The engine's and the application's files as C stdio streams: a file opened to be written
// from its start ("w", "wb", "wt", "w+"...) goes through the capture writer
// (platform/base/whole_file.h), its bytes gathered in memory and put at the path at its close,
// whole or not at all, by the same rules as a capture (docs/captures.md). Every other mode is
// fopen's: reading, appending ("a": the bytes go on at the end as they are written), "r+", and
// a mode with 'x' (exclusive: there is no earlier file to keep).
//
//   std::FILE* file = WholeFileStreamOpen(path, "wb");  // null, errno set: nothing made or changed
//   std::fwrite(...);                                   // in memory, as seeks, overwrites and,
//   std::fseek(file, 4, SEEK_SET); std::fwrite(...);    // with '+', reads of what was written
//   if (std::fclose(file) != 0) ...  // errno, and WholeFileStreamWords(): "cannot be written
//                                    // (No space left on device)"; the earlier file as it was
//
//   WholeFileStreamGiveUp(file);  // a save that failed for its own reason: the close
//   std::fclose(file);            // then puts nothing at the path
//
// Nothing reaches the path before the close: a flush fills memory alone, and a write fails
// only for want of memory (ENOMEM), after which the close gives the file up and fails. The
// close fails with the system's error of the call that failed (errno), the path then holding
// the earlier file, or nothing where there was none, wherever the writer replaces it by rename
// (a file written in place, with a second name say, can be left part written by an I/O error,
// as a plain open's write leaves it). A stream that is never closed writes nothing: an empty
// file made at a new path by its open stays there. Any number may be open at once; an ending
// signal caught (platform/base/ending_signals.h) removes what each open one made.
//
// Every stdio call answers on it as on fopen's stream of the same mode, "+" modes included
// (writes, reads, fseek from each origin, before the start or past the end, ftell, fgetpos and
// fsetpos, ungetc, setvbuf, fflush, feof, ferror, clearerr: a test runs thousands of random
// sequences of them against fopen's over a twin file). A stream opened "w+" reads back the bytes
// it holds as they are: a text mode folds nothing. Positions past the end are taken, and a write
// there fills the gap with zero bytes, as a file does. One departure: a seek from the current
// position that fails (before the start) forgets a character put back by ungetc and not read
// since, where fopen's stream keeps it (the C library drops a cookie stream's put-back
// characters before it asks the stream to seek).
//
// It is a stream of the C library's cookies (fopencookie) and holds no descriptor: fileno
// answers -1 (EBADF), and freopen refuses it (null, EBADF; the writer's own freopen, which
// passes every other stream on to the C library's), the stream left open as it was, to be
// closed. The wide-character calls are not for it (the C library's cookie streams have no wide
// side).
#pragma once

#include <cstdio>
#include <string>

// Whether the mode is one that writes from the start and so goes through the writer: 'w'
// followed by any of "b", "t", "+", "e", "c", "m", and nothing else.
bool WholeFileStreamTakes(const char* mode);

// fopen, but for a mode WholeFileStreamTakes, a stream over the writer: the path opened as a
// plain open opens it, without truncating (WholeFileOpen). Null with errno, and
// WholeFileStreamWords, where it cannot be opened.
std::FILE* WholeFileStreamOpen(const char* path, const char* mode);

// An open its caller refused before it reached WholeFileStreamOpen (a name its path policy
// cannot resolve): null, errno the error, and the words those of such an open in that mode, so
// that they are this open's and not an earlier one's.
std::FILE* WholeFileStreamOpenRefused(const char* mode, int error);

// Makes the stream's close give the file up (WholeFileAbandon): nothing written, the path as it
// was. False, and nothing done, for a stream that is not one of the writer's.
bool WholeFileStreamGiveUp(std::FILE* stream);

// What the latest WholeFileStreamOpen, or close of one of the writer's streams, on this thread
// had to say, in the writer's words: why it failed ("cannot be opened for writing (Is a
// directory)", "cannot be written (No space left on device); a temporary /d/.x.korvel-7-0 is
// left (Input/output error)"), what a close that succeeded left beside the file ("a temporary
// ... is left (...)"), what a stream given up left, to be said after the reason its caller gives
// ("; an empty d/x.png is left (Operation not permitted)"), or "" where there was nothing to
// say. An open in another mode says why fopen failed ("cannot be opened for reading (No such
// file or directory)"), else "", so that the words never outlast the call they are of.
const std::string& WholeFileStreamWords();
