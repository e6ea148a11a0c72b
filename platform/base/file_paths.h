// The one path policy for every file the program opens.
//
// The data was written for a case-insensitive file system with backslash separators:
// '\' becomes '/'; the name is tried as given; failing that, each component is taken
// as written when it exists, else matched without regard to ASCII case (the first
// matching directory entry in byte order wins). For writing, only the folder
// components are matched and the file name is kept as given.
//
// The program's resources: a relative name read whose first component is the resources
// folder's name ("Resources/Scenes/village.bsp") is read from the folder chosen once at
// start-up (PlatformResourcesChoose): the working folder when it holds that folder, as a
// program started beside its data expects, else the executable's folder or the installed
// data folder. Names keep their own spelling in what callers report; what is written is
// written where the name says, relative to the working folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Resolves name into buffer (capacity bytes, terminator included).
// 1 when resolved; 0 when the result does not fit (errno ENAMETOOLONG), for reading when
// nothing matches (ENOENT, or ENOTDIR where a folder on the way is a file), or when a folder
// whose entries had to be matched cannot be read (its error: EACCES, EMFILE...).
// A name read under the resources folder (above) resolves within the folder chosen for it.
int32_t PlatformResolvePath(const char* name, bool forWriting, char* buffer, size_t capacity);

// The folder of the running executable (/proc/self/exe's, links resolved); empty where the
// system does not say.
std::string PlatformExecutableFolder();

// Chooses, once at start-up, where the names under `folder` ("Resources") are read from: the
// working folder when `folder` is a folder there (found by the path policy), else
// `executableFolder` when it holds one, else `dataFolder` (relative to `executableFolder`,
// or absolute; empty: none) when it does. Where none holds it, the working folder stays (a
// missing file is then said missing, as before). Returns the folder chosen, "" for the
// working folder. Lasts for the process; PlatformResourcesChoose(nullptr, ...) puts back the
// working folder (tests).
std::string PlatformResourcesChoose(const char* folder, const std::string& executableFolder,
                                    const std::string& dataFolder);

// True for a name of blanks alone (spaces, tabs, line ends, vertical tabs, form feeds):
// no file a user means, and a message naming it would show nothing. An empty name is not
// blank; callers that take one as unset say so themselves.
bool PlatformPathIsBlank(std::string_view name);

// Bytes left between the position of an open stdio stream and the end of its file,
// when the stream is a plain stream over a regular file; false otherwise (pipes,
// devices, streams with their own read functions).
bool PlatformFileBytesRemaining(void* stdioFile, uint64_t* remaining);
