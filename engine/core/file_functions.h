// The engine's file function table and the default functions behind it.
//
// File handles are opaque; the default functions open C stdio files through the path
// policy (backslashes, case-insensitive match, CR LF read as LF in text mode). The
// current instance's table holds the defaults from load on, so it is never empty.
//
// A default open or exists that fails leaves errno as the system gave it: ENOENT or ENOTDIR
// when there is no such file, otherwise why a file that may be there cannot be opened
// (EACCES, EMFILE, EIO...). The image search tells the two apart by it (images.h).
//
// A default open in a mode that writes from the start ("w", "wb", "wt", "w+"...) writes the file
// whole or not at all, through the capture writer (platform/base/whole_file_stream.h): the
// bytes are held in memory (seeks, overwrites and, with '+', reads of them work there) and put
// at the path by the close, which fails with errno the system's error where they cannot be,
// the earlier file then left as it was (as docs/captures.md says of a capture). A flush reaches
// memory alone. FileGiveUp closes such a handle and puts nothing there. Append ("a") and the
// other modes are the C library's own.
#pragma once

#include <cstddef>
#include <cstdint>

struct FileFunctions {
    int32_t (*exists)(const char* name);
    void* (*open)(const char* name, const char* mode);
    int32_t (*close)(void* handle);  // 0 on success
    size_t (*read)(void* buffer, size_t elementSize, size_t count, void* handle);
    size_t (*write)(const void* buffer, size_t elementSize, size_t count, void* handle);
    char* (*gets)(char* buffer, int32_t capacity, void* handle);
    int32_t (*puts)(const char* text, void* handle);
    int32_t (*eof)(void* handle);
    int32_t (*seek)(void* handle, long offset, int32_t origin);  // 0 on success
    int32_t (*flush)(void* handle);                              // 0 on success
};

// Never null: the current instance's table.
const FileFunctions* EngineGetFileFunctions();

// The default file functions (also usable before EngineInit).
const FileFunctions* FileFunctionsGetDefaults();
int32_t FileExists(const char* name);
// Closes a handle opened to write, giving up what was written through it: a file the default
// functions write whole stays at its path as it was (a new path's empty file removed). A handle
// of other file functions, or of another mode, is closed as the table's close closes it. The
// close's answer.
int32_t FileGiveUp(void* handle);
// Bytes left to read from a handle opened by the default file functions, when the
// handle is a regular file; false when unknown (other file functions, pipes, text mode).
bool FileGetBytesRemaining(void* handle, uint64_t* remaining);
// Resolves a name through the path policy into buffer: backslashes become slashes,
// then each component that does not exist as written is matched without regard to
// ASCII case (first match in byte order); forWriting matches only the folders.
// 1 when resolved, 0 when it does not fit or (for reading) nothing matches.
int32_t FilePathResolve(const char* name, bool forWriting, char* buffer, size_t capacity);
