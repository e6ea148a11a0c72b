// The default file functions: C stdio under the path policy shared by every file open.
//
// The data was written for a case-insensitive file system with backslash separators:
// a name is tried as given, then component by component without regard to ASCII case
// (the first match in byte order wins). Text-mode reads drop the CR of each CR LF pair. A file
// opened to be written from its start goes through the capture writer
// (platform/base/whole_file_stream.h): its bytes reach the path at its close, whole or not at
// all.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/core/file_functions.h"
#include "platform/base/file_paths.h"
#include "platform/base/whole_file_stream.h"

namespace {

constexpr size_t kMaxPath = 4096;

// Text-mode reading: a stdio stream over the real file that turns CR LF into LF.
ssize_t TextRead(void* cookie, char* buffer, size_t size) {
    FILE* file = static_cast<FILE*>(cookie);
    size_t count = 0;
    while (count < size) {
        int c = std::getc(file);
        if (c == EOF)
            break;
        if (c == '\r') {
            int next = std::getc(file);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                std::ungetc(next, file);
            }
        }
        buffer[count++] = static_cast<char>(c);
    }
    if (count == 0 && std::ferror(file))
        return -1;
    return static_cast<ssize_t>(count);
}

ssize_t TextWrite(void* cookie, const char* buffer, size_t size) {
    return static_cast<ssize_t>(std::fwrite(buffer, 1, size, static_cast<FILE*>(cookie)));
}

int TextSeek(void* cookie, off64_t* offset, int whence) {
    FILE* file = static_cast<FILE*>(cookie);
    if (fseeko(file, *offset, whence) != 0)
        return -1;
    *offset = ftello(file);
    return 0;
}

int TextClose(void* cookie) {
    return std::fclose(static_cast<FILE*>(cookie));
}

void* DefaultOpen(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr)
        return nullptr;
    const bool writing = std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr;
    char path[kMaxPath];
    // Refused before the writer: its words must be this open's, not an earlier one's.
    if (FilePathResolve(name, writing, path, sizeof(path)) == 0)
        return WholeFileStreamOpenRefused(mode, errno);
    FILE* file = WholeFileStreamOpen(path, mode);
    if (file == nullptr)
        return nullptr;
    // The writer's stream reads back its own bytes as they were written ("w+"): nothing to fold.
    const bool text = std::strchr(mode, 'b') == nullptr;
    if (!text || WholeFileStreamTakes(mode) || (writing && std::strchr(mode, '+') == nullptr))
        return file;
    FILE* textFile =
        fopencookie(file, mode, cookie_io_functions_t{TextRead, TextWrite, TextSeek, TextClose});
    if (textFile == nullptr) {
        const int error = errno;
        std::fclose(file);
        errno = error;
        return nullptr;
    }
    return textFile;
}

int32_t DefaultClose(void* handle) {
    return std::fclose(static_cast<FILE*>(handle)) == 0 ? 0 : -1;
}

size_t DefaultRead(void* buffer, size_t elementSize, size_t count, void* handle) {
    return std::fread(buffer, elementSize, count, static_cast<FILE*>(handle));
}

size_t DefaultWrite(const void* buffer, size_t elementSize, size_t count, void* handle) {
    return std::fwrite(buffer, elementSize, count, static_cast<FILE*>(handle));
}

char* DefaultGets(char* buffer, int32_t capacity, void* handle) {
    return std::fgets(buffer, capacity, static_cast<FILE*>(handle));
}

int32_t DefaultPuts(const char* text, void* handle) {
    return std::fputs(text, static_cast<FILE*>(handle));
}

int32_t DefaultEof(void* handle) {
    return std::feof(static_cast<FILE*>(handle));
}

int32_t DefaultSeek(void* handle, long offset, int32_t origin) {
    return std::fseek(static_cast<FILE*>(handle), offset, origin);
}

int32_t DefaultFlush(void* handle) {
    return std::fflush(static_cast<FILE*>(handle));
}

constexpr FileFunctions kDefaultFileFunctions{FileExists,   DefaultOpen, DefaultClose, DefaultRead,
                                              DefaultWrite, DefaultGets, DefaultPuts,  DefaultEof,
                                              DefaultSeek,  DefaultFlush};

}  // namespace

const FileFunctions* FileFunctionsGetDefaults() {
    return &kDefaultFileFunctions;
}

int32_t FileGiveUp(void* handle) {
    const FileFunctions* files = EngineGetFileFunctions();
    if (files->close == kDefaultFileFunctions.close)
        WholeFileStreamGiveUp(static_cast<FILE*>(handle));
    return files->close(handle);
}

int32_t FileExists(const char* name) {
    const FileFunctions* files = EngineGetFileFunctions();
    void* handle = files->open(name, "rb");
    if (handle == nullptr)
        return 0;
    files->close(handle);
    return 1;
}

bool FileGetBytesRemaining(void* handle, uint64_t* remaining) {
    // Only the default functions' handles are known to be stdio streams.
    if (EngineGetFileFunctions()->read != kDefaultFileFunctions.read)
        return false;
    return PlatformFileBytesRemaining(handle, remaining);
}

int32_t FilePathResolve(const char* name, bool forWriting, char* buffer, size_t capacity) {
    return PlatformResolvePath(name, forWriting, buffer, capacity);
}
