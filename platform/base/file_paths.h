// The one path policy for every file the program opens.
//
// The data was written for a case-insensitive file system with backslash separators:
// '\' becomes '/'; the name is tried as given; failing that, each component is taken
// as written when it exists, else matched without regard to ASCII case (the first
// matching directory entry in byte order wins). For writing, only the folder
// components are matched and the file name is kept as given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Resolves name into buffer (capacity bytes, terminator included).
// 1 when resolved; 0 when the result does not fit (errno ENAMETOOLONG), for reading when
// nothing matches (ENOENT, or ENOTDIR where a folder on the way is a file), or when a folder
// whose entries had to be matched cannot be read (its error: EACCES, EMFILE...).
int32_t PlatformResolvePath(const char* name, bool forWriting, char* buffer, size_t capacity);

// True for a name of blanks alone (spaces, tabs, line ends, vertical tabs, form feeds):
// no file a user means, and a message naming it would show nothing. An empty name is not
// blank; callers that take one as unset say so themselves.
bool PlatformPathIsBlank(std::string_view name);

// Bytes left between the position of an open stdio stream and the end of its file,
// when the stream is a plain stream over a regular file; false otherwise (pipes,
// devices, streams with their own read functions).
bool PlatformFileBytesRemaining(void* stdioFile, uint64_t* remaining);
