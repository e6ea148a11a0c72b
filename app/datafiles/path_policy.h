// How the application turns a file name into an open stream: the program-wide path
// policy (backslashes, names matched without regard to case) in front of fopen.
#pragma once

#include <cstdio>

// fopen under the path policy; mode is passed to fopen without any 't'. A mode that writes from
// the start ("w", "wb", "w+"...) opens a stream that writes the file whole or not at all, at its
// close (platform/base/whole_file_stream.h). Null with errno as the policy or the open left it
// (ENOENT or ENOTDIR: no such file; otherwise why not).
FILE* OpenWithPathPolicy(const char* name, const char* mode);
