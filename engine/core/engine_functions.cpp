// The default memory and string function tables and the string, path and time helpers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/core/memory_functions.h"
#include "engine/core/string_helpers.h"
#include "platform/base/out_of_memory.h"

namespace {

// Where memory runs out, what can be given back is (the drawing threads') and the request is
// made again; a failure left is noted for the program, which ends its run
// (platform/base/out_of_memory.h), and the caller fails its step as usual.
template <typename Request>
void* Relieved(size_t size, Request request) {
    void* block = request();
    // A zero-size request may properly yield null, so the size test keeps it from being taken for
    // exhaustion. The loop ends once a block arrives or OutOfMemoryRelieve returns false.
    while (block == nullptr && size != 0 && OutOfMemoryRelieve())
        block = request();
    if (block == nullptr && size != 0)
        OutOfMemoryNote("an engine block", size);
    return block;
}

void* DefaultAllocate(size_t size) {
    return Relieved(size, [size] { return std::malloc(size); });
}
void DefaultFree(void* block) {
    std::free(block);
}
// A failed realloc leaves the old block intact, so each retry can pass the same pointer; on a null
// result for a nonzero size the caller still owns that block.
void* DefaultReallocate(void* block, size_t size) {
    return Relieved(size, [block, size] { return std::realloc(block, size); });
}

// count * size with the default allocate, cleared; an overflowing product fails.
void* DefaultAllocateZeroed(size_t count, size_t size) {
    // Dividing avoids computing the product that would wrap: with a 64-bit size_t, count 2^61 and
    // size 16 would multiply to 0. The zero test guards the division. This refusal happens before
    // DefaultAllocate, so no relief is tried and nothing is noted.
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    void* block = DefaultAllocate(count * size);
    if (block != nullptr)
        std::memset(block, 0, count * size);
    return block;
}

int DefaultFormat(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = std::vsprintf(buffer, format, args);
    va_end(args);
    return result;
}

int DefaultFormatList(char* buffer, const char* format, va_list args) {
    return std::vsprintf(buffer, format, args);
}

char* DefaultCopy(char* destination, const char* source) {
    return std::strcpy(destination, source);
}
// As strncpy does, this leaves no terminator when source has count or more characters, and fills
// the rest with zeros when it is shorter.
char* DefaultCopyBounded(char* destination, const char* source, size_t count) {
    return std::strncpy(destination, source, count);
}
char* DefaultConcat(char* destination, const char* source) {
    return std::strcat(destination, source);
}
// Here count limits the characters appended, not the buffer size; the terminator comes on top, so
// up to count + 1 bytes are written.
char* DefaultConcatBounded(char* destination, const char* source, size_t count) {
    return std::strncat(destination, source, count);
}
char* DefaultFindString(const char* s, const char* sub) {
    return const_cast<char*>(std::strstr(s, sub));
}
int DefaultCompare(const char* a, const char* b) {
    return std::strcmp(a, b);
}
size_t DefaultLength(const char* s) {
    return std::strlen(s);
}
// strtok remembers its position between calls: pass the string first, then null for each further
// token. Starting another string drops the earlier scan, and the delimiters found are overwritten
// with zeros.
char* DefaultTokenize(char* s, const char* delimiters) {
    return std::strtok(s, delimiters);
}

int DefaultScan(const char* text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = std::vsscanf(text, format, args);
    va_end(args);
    return result;
}

// Folds ASCII letters alone, whatever the locale; other bytes pass through unchanged.
char FoldLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

void EngineInstallDefaultMemoryFunctions(MemoryFunctions* table) {
    *table =
        MemoryFunctions{DefaultAllocate, DefaultFree, DefaultReallocate, DefaultAllocateZeroed};
}

// The initialiser is positional, so the order here must match the fields of StringFunctions.
void EngineInstallDefaultStringFunctions(StringFunctions* table) {
    *table = StringFunctions{
        DefaultFormat,     DefaultFormatList,    DefaultCopy,         DefaultCopyBounded,
        DefaultConcat,     DefaultConcatBounded, StringFindLastChar,  StringFindChar,
        DefaultFindString, DefaultCompare,       StringCompareNoCase, DefaultLength,
        StringToUpper,     StringToLower,        DefaultTokenize,     DefaultScan};
}

// A null on either side gives 0, the same answer as equality.
int StringCompareNoCase(const char* a, const char* b) {
    if (a == nullptr || b == nullptr)
        return 0;
    for (;; ++a, ++b) {
        // Going through signed char fixes the order on platforms where plain char is unsigned:
        // byte 0xE9 counts as -23 and sorts before 'a' (97), the reverse of DefaultCompare.
        const signed char ca = static_cast<signed char>(FoldLower(*a));
        const signed char cb = static_cast<signed char>(FoldLower(*b));
        if (ca != cb)
            return ca - cb;
        if (ca == 0)
            return 0;
    }
}

char* StringToUpper(char* s) {
    if (s == nullptr)
        return s;
    for (char* p = s; *p != 0; ++p) {
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
    }
    return s;
}

char* StringToLower(char* s) {
    if (s == nullptr)
        return s;
    for (char* p = s; *p != 0; ++p)
        *p = FoldLower(*p);
    return s;
}

char* StringFindChar(const char* s, int c) {
    if (s == nullptr)
        return nullptr;
    const char wanted = static_cast<char>(c);
    for (;; ++s) {
        // Testing for a match before the terminator lets a search for 0 return the end of the
        // string.
        if (*s == wanted)
            return const_cast<char*>(s);
        if (*s == 0)
            return nullptr;
    }
}

char* StringFindLastChar(const char* s, int c) {
    if (s == nullptr)
        return nullptr;
    const char wanted = static_cast<char>(c);
    const char* found = nullptr;
    for (;; ++s) {
        if (*s == wanted)
            found = s;
        if (*s == 0)
            return const_cast<char*>(found);
    }
}

int32_t StringCopyChecked(char* destination, size_t capacity, const char* source) {
    if (destination == nullptr || source == nullptr || capacity == 0)
        return 0;
    const size_t length = std::strlen(source);
    // Equality is refused because the terminator needs a byte: capacity 4 takes "abc" but not
    // "abcd". A refusal leaves destination untouched.
    if (length >= capacity)
        return 0;
    std::memcpy(destination, source, length + 1);
    return 1;
}

int32_t StringAppendChecked(char* destination, size_t capacity, const char* source) {
    if (destination == nullptr || source == nullptr || capacity == 0)
        return 0;
    // The bounded length keeps the scan inside capacity; a destination with no terminator there is
    // refused.
    const size_t used = strnlen(destination, capacity);
    if (used >= capacity)
        return 0;
    const size_t length = std::strlen(source);
    // used is below capacity, so the subtraction cannot wrap. With capacity 8 and 5 used, two
    // characters and the terminator fit.
    if (length >= capacity - used)
        return 0;
    std::memcpy(destination + used, source, length + 1);
    return 1;
}

bool PathIsAbsolute(const char* path) {
    if (path == nullptr)
        return false;
    if (path[0] == '\\')
        return true;
    const bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
    // The letter test comes first, so path[1] is not read for an empty string. "C:name" counts as
    // absolute, while a leading forward slash does not.
    return letter && path[1] == ':';
}

char* TimeGetText(char* buffer, uint32_t size) {
    if (buffer == nullptr)
        return nullptr;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) {
        return nullptr;
    }
    char text[64];
    if (asctime_r(&local, text) == nullptr)
        return nullptr;
    const size_t length = std::strlen(text);
    // The signed casts make a size of 0 compare as -1 and be refused instead of wrapping. The
    // usual 25-character text, its newline included, is accepted from size 27 up.
    if (static_cast<int64_t>(length) >= static_cast<int64_t>(size) - 1)
        return nullptr;
    std::memcpy(buffer, text, length + 1);
    return buffer;
}
