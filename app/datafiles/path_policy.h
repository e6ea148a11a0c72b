// How the application turns a file name into an open stream: the program-wide path
// policy (backslashes, names matched without regard to case) in front of fopen.
#pragma once

#include <cstdio>

// fopen under the path policy; mode is passed to fopen without any 't'.
FILE* OpenWithPathPolicy(const char* name, const char* mode);
