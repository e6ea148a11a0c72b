// The engine's string function table and the string, path and time helpers.
//
// The table holds the C library's string functions plus the case-insensitive ones
// below; the current instance's table holds the defaults from load on.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct StringFunctions {
    int (*format)(char* buffer, const char* format, ...);
    int (*formatList)(char* buffer, const char* format, va_list args);
    char* (*copy)(char* destination, const char* source);
    char* (*copyBounded)(char* destination, const char* source, size_t count);
    char* (*concat)(char* destination, const char* source);
    char* (*concatBounded)(char* destination, const char* source, size_t count);
    char* (*findLastChar)(const char* s, int c);
    char* (*findChar)(const char* s, int c);
    char* (*findString)(const char* s, const char* sub);
    int (*compare)(const char* a, const char* b);
    int (*compareNoCase)(const char* a, const char* b);
    size_t (*length)(const char* s);
    char* (*toUpper)(char* s);
    char* (*toLower)(char* s);
    char* (*tokenize)(char* s, const char* delimiters);
    int (*scan)(const char* text, const char* format, ...);
};

// Never null: the current instance's table.
const StringFunctions* EngineGetStringFunctions();
// Fills a table with the default functions.
void EngineInstallDefaultStringFunctions(StringFunctions* table);

// String helpers (also entries of the string table).
int StringCompareNoCase(const char* a, const char* b);
char* StringToUpper(char* s);
char* StringToLower(char* s);
char* StringFindChar(const char* s, int c);
char* StringFindLastChar(const char* s, int c);
// Bounded copy and append for names that come from files: 1 on success, 0 (destination
// left a valid, unchanged string) when the result would not fit in capacity bytes.
int32_t StringCopyChecked(char* destination, size_t capacity, const char* source);
int32_t StringAppendChecked(char* destination, size_t capacity, const char* source);

// True for a leading backslash or a drive letter and colon; a leading slash is relative.
bool PathIsAbsolute(const char* path);
// The local date text ("Wed Jun 30 21:49:08 1993\n") when it fits with room to spare.
char* TimeGetText(char* buffer, uint32_t size);
