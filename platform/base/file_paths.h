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
// start-up (PlatformResourcesChoose): the first of the working folder, the executable's folder
// and the installed data folder where the program's world file is found, so that a home folder
// with a resources/ of its own does not hide the program's. Names keep their own spelling in
// what callers report; what is written is written where the name says, relative to the
// working folder.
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

// Chooses, once at start-up, where the names under the resources folder are read from, judged
// by `marker`, a relative name under that folder (the world file: its first component is the
// folder's name): the first of the working folder, `executableFolder` and `dataFolder`
// (relative to `executableFolder`, or absolute; empty: none) where the path policy finds the
// marker, as the reads will find it. A folder whose Resources/ holds something else, or whose
// folder of that name in another case (resources/, RESOURCES/) holds no marker, is passed over;
// a marker that is there but damaged or unreadable is that folder's, and said so by its reader.
// Where none holds it, the working folder stays (the marker is then said missing). Returns the
// folder chosen, "" for the working folder. Lasts for the process;
// PlatformResourcesChoose(nullptr, ...) puts back the working folder and forgets the choice
// (tests).
std::string PlatformResourcesChoose(const char* marker, const std::string& executableFolder,
                                    const std::string& dataFolder);

// The places of the last choice, to follow the reason of a failed read under the folder, so
// that its line names the folder read and those passed over: "; read from the working folder
// /home/me", "; read from /opt/k/share/korvel3d (passed over: the working folder /home/me,
// /opt/k/bin)", or where none held the marker "; not in the working folder /home/me, /opt/k/bin
// or /opt/k/share/korvel3d". Paths with their bytes that do not print written as \xNN. Empty
// when no choice was made (a program run in a test's process reads its working folder's).
std::string PlatformResourcesNote();

// True for a name of blanks alone (spaces, tabs, line ends, vertical tabs, form feeds):
// no file a user means, and a message naming it would show nothing. An empty name is not
// blank; callers that take one as unset say so themselves.
bool PlatformPathIsBlank(std::string_view name);

// Bytes left between the position of an open stdio stream and the end of its file,
// when the stream is a plain stream over a regular file; false otherwise (pipes,
// devices, streams with their own read functions).
bool PlatformFileBytesRemaining(void* stdioFile, uint64_t* remaining);
