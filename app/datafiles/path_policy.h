// How the application turns a file name into an open stream: the program-wide path
// policy (backslashes, names matched without regard to case) in front of fopen.
#pragma once

#include <cstdio>

// fopen under the path policy; mode is passed to fopen without any 't'. Null with errno as
// the policy or fopen left it (ENOENT or ENOTDIR: no such file; otherwise why not).
FILE* OpenWithPathPolicy(const char* name, const char* mode);
