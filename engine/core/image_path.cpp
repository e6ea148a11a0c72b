// The image search path: ';'-separated folder prefixes along which image files are
// looked up, and the scratch buffer in which candidate names are built.
#include <cstring>

#include "engine/core/errors.h"
#include "engine/core/image_module.h"
#include "engine/core/images.h"
#include "engine/core/memory_functions.h"
#include "engine/core/string_helpers.h"

namespace {

// Makes the scratch buffer hold at least `bytes` bytes; it only grows.
bool ReserveScratch(ImageModuleState* state, uint64_t bytes) {
    if (bytes <= static_cast<uint64_t>(state->scratchCapacity))
        return true;
    if (bytes > INT32_MAX) {
        ErrorRaiseOutOfMemory(bytes);
        return false;
    }
    void* grown = state->scratch == nullptr
                      ? MemoryAllocate(static_cast<size_t>(bytes))
                      : MemoryReallocate(state->scratch, static_cast<size_t>(bytes));
    if (grown == nullptr) {
        ErrorRaiseOutOfMemory(bytes);
        return false;
    }
    state->scratch = static_cast<char*>(grown);
    state->scratchCapacity = static_cast<int32_t>(bytes);
    return true;
}

// Puts prefix + name into the scratch buffer, with room for spare more bytes.
char* BuildCandidate(ImageModuleState* state, const char* prefix, size_t prefixLength,
                     const char* name, size_t nameLength, int32_t spareBytes) {
    const uint64_t spare = spareBytes > 0 ? static_cast<uint64_t>(spareBytes) : 0;
    if (!ReserveScratch(state, prefixLength + nameLength + 1 + spare))
        return nullptr;
    std::memcpy(state->scratch, prefix, prefixLength);
    std::memcpy(state->scratch + prefixLength, name, nameLength + 1);
    return state->scratch;
}

}  // namespace

const char* ImageSetPath(const char* path) {
    ImageModuleState* state = ImageModuleGetState();
    if (state == nullptr) {
        ErrorRaiseCommon(ErrorModuleNotOpen);
        return nullptr;
    }
    if (path == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return nullptr;
    }
    const size_t n = std::strlen(path) + 1;
    if (n > static_cast<size_t>(state->pathCapacity)) {
        if (n > INT32_MAX) {
            ErrorRaiseOutOfMemory(static_cast<uint64_t>(n));
            return nullptr;
        }
        void* grown = MemoryReallocate(state->path, n);
        if (grown == nullptr) {
            ErrorRaiseOutOfMemory(static_cast<uint64_t>(n));
            return nullptr;
        }
        state->path = static_cast<char*>(grown);
        state->pathCapacity = static_cast<int32_t>(n);
    }
    std::memmove(state->path, path, n);
    return path;
}

const char* ImageGetPath() {
    ImageModuleState* state = ImageModuleGetState();
    return state != nullptr ? state->path : "";
}

const char* ImageSearchPath(const char* name, int32_t spareBytes, ImageSearchCallback callback,
                            void* context) {
    ImageModuleState* state = ImageModuleGetState();
    if (state == nullptr) {
        ErrorRaiseCommon(ErrorModuleNotOpen);
        return nullptr;
    }
    if (name == nullptr || callback == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return nullptr;
    }
    const size_t nameLength = std::strlen(name);
    const char* path = state->path;
    if (PathIsAbsolute(name) || path[0] == 0) {
        char* candidate = BuildCandidate(state, "", 0, name, nameLength, spareBytes);
        if (candidate == nullptr)
            return nullptr;
        callback(candidate, context);
        return name;
    }
    // The callback may change the path; walk a position, re-reading the buffer each time.
    size_t position = 0;
    for (;;) {
        path = state->path;
        if (position > std::strlen(path))
            break;
        const char* element = path + position;
        const char* separator = std::strchr(element, ';');
        const size_t elementLength =
            separator != nullptr ? static_cast<size_t>(separator - element) : std::strlen(element);
        char* candidate =
            BuildCandidate(state, element, elementLength, name, nameLength, spareBytes);
        if (candidate == nullptr)
            return nullptr;
        if (callback(candidate, context) == 0)
            return name;
        if (separator == nullptr || separator[1] == 0)
            break;
        position += elementLength + 1;
    }
    // A Linux absolute path is not absolute for the search path (so "/x.bmp" is
    // prefixed like any name); when no prefix found it, it is tried once as it stands.
    if (name[0] == '/') {
        char* candidate = BuildCandidate(state, "", 0, name, nameLength, spareBytes);
        if (candidate == nullptr)
            return nullptr;
        callback(candidate, context);
    }
    return name;
}
