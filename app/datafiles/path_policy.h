// How the application turns a file name into an open stream. The data was written for
// a case-insensitive file system with '\' separators, so:
//  - '\' becomes '/';
//  - the name is tried as given;
//  - failing that, each path component is taken as written when it exists, else
//    matched without regard to ASCII case (the first matching directory entry in byte
//    order wins); when writing, only the folder components are matched and the file
//    name is kept as given.
#pragma once

#include <cstdio>
#include <string>

// The name with '\' turned into '/' and its components matched without regard to
// ASCII case against what exists. With foldersOnly the last component is kept as is.
// A component that matches nothing is kept as given.
std::string ResolvePathIgnoringCase(const char* name, bool foldersOnly);

// fopen under the policy above; mode is passed to fopen without any 't'.
FILE* OpenWithPathPolicy(const char* name, const char* mode);
