// The default file functions: C stdio under the path policy shared by every file open.
//
// The data was written for a case-insensitive file system with backslash separators:
// a name is tried as given, then component by component without regard to ASCII case
// (the first match in byte order wins). Text-mode reads drop the CR of each CR LF pair.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "engine/core/engine.h"

namespace {

constexpr size_t kMaxPath = 4096;

bool Exists(const char* path) {
    struct stat info;
    return lstat(path, &info) == 0;
}

bool SameIgnoringAsciiCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char ca = *a, cb = *b;
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}

// Appends to the resolved prefix the entry of folder `prefix` that matches `component`:
// as written when it exists, else the first case-insensitive match in byte order.
bool AppendComponent(char* resolved, size_t* length, size_t capacity, const char* component,
                     bool mustMatch) {
    char candidate[kMaxPath];
    const size_t componentLength = std::strlen(component);
    if (*length + componentLength + 1 >= capacity)
        return false;
    std::memcpy(candidate, resolved, *length);
    std::memcpy(candidate + *length, component, componentLength + 1);

    const char* chosen = component;
    char best[NAME_MAX + 1] = {0};
    const bool special = componentLength == 0 || std::strcmp(component, ".") == 0 ||
                         std::strcmp(component, "..") == 0;
    if (mustMatch && !special && !Exists(candidate)) {
        char folder[kMaxPath];
        if (*length == 0) {
            std::strcpy(folder, ".");
        } else {
            std::memcpy(folder, resolved, *length);
            folder[*length] = 0;
        }
        DIR* dir = opendir(folder);
        if (dir == nullptr)
            return false;
        bool found = false;
        while (dirent* entry = readdir(dir)) {
            if (!SameIgnoringAsciiCase(entry->d_name, component))
                continue;
            if (!found || std::strcmp(entry->d_name, best) < 0) {
                const size_t nameLength = strnlen(entry->d_name, NAME_MAX);
                std::memcpy(best, entry->d_name, nameLength);
                best[nameLength] = 0;
                found = true;
            }
        }
        closedir(dir);
        if (!found)
            return false;
        chosen = best;
    }
    const size_t chosenLength = std::strlen(chosen);
    if (*length + chosenLength + 1 >= capacity)
        return false;
    std::memcpy(resolved + *length, chosen, chosenLength + 1);
    *length += chosenLength;
    return true;
}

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
    if (FilePathResolve(name, writing, path, sizeof(path)) == 0)
        return nullptr;
    FILE* file = std::fopen(path, mode);
    if (file == nullptr)
        return nullptr;
    const bool text = std::strchr(mode, 'b') == nullptr;
    if (!text || (writing && std::strchr(mode, '+') == nullptr))
        return file;
    FILE* textFile =
        fopencookie(file, mode, cookie_io_functions_t{TextRead, TextWrite, TextSeek, TextClose});
    if (textFile == nullptr) {
        std::fclose(file);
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

int32_t FileExists(const char* name) {
    const FileFunctions* files = EngineGetFileFunctions();
    void* handle = files->open(name, "rb");
    if (handle == nullptr)
        return 0;
    files->close(handle);
    return 1;
}

int32_t FilePathResolve(const char* name, bool forWriting, char* buffer, size_t capacity) {
    if (name == nullptr || buffer == nullptr || capacity == 0)
        return 0;
    const size_t nameLength = std::strlen(name);
    if (nameLength >= capacity || nameLength >= kMaxPath)
        return 0;
    char path[kMaxPath];
    for (size_t i = 0; i <= nameLength; ++i)
        path[i] = name[i] == '\\' ? '/' : name[i];

    // As given: a file to read must exist; a file to write needs its folder.
    const char* lastSlash = std::strrchr(path, '/');
    bool asGiven;
    if (!forWriting) {
        asGiven = Exists(path);
    } else if (lastSlash == nullptr || lastSlash == path) {
        asGiven = true;
    } else {
        char folder[kMaxPath];
        std::memcpy(folder, path, static_cast<size_t>(lastSlash - path));
        folder[lastSlash - path] = 0;
        asGiven = Exists(folder);
    }
    if (asGiven) {
        std::memcpy(buffer, path, nameLength + 1);
        return 1;
    }

    // Component by component.
    char resolved[kMaxPath];
    size_t length = 0;
    resolved[0] = 0;
    char* component = path;
    if (path[0] == '/') {
        resolved[length++] = '/';
        resolved[length] = 0;
        ++component;
    }
    for (;;) {
        char* slash = std::strchr(component, '/');
        const bool last = slash == nullptr;
        if (!last)
            *slash = 0;
        if (!AppendComponent(resolved, &length, sizeof(resolved), component,
                             !(last && forWriting))) {
            return 0;
        }
        if (last)
            break;
        if (length + 1 >= sizeof(resolved))
            return 0;
        resolved[length++] = '/';
        resolved[length] = 0;
        component = slash + 1;
    }
    if (length >= capacity)
        return 0;
    std::memcpy(buffer, resolved, length + 1);
    return 1;
}
