// Inside the font module: what the ".metrics" readers, the chunk and the module share.
#pragma once

#include <cstdint>

#include "engine/toolkit2d/font2d.h"

struct FileFunctions;

// A ".metrics" file open for reading through the engine's file functions.
struct FontFile {
    const FileFunctions* files;
    void* handle;
};

// A line of the file: at most 79 characters with the newline, then the NUL.
constexpr int32_t FontLineCapacity = 80;
using FontLine = char[FontLineCapacity];

// Reads the next line (or the next 79 characters of a longer one): false at the end.
bool FontReadLine(FontFile* file, FontLine line);

// A record from the free list, initialised as a new font (an outline font without
// glyphs, glyph height 1), or null.
Font2D* FontCreateRecord();
// Destroys the font and returns null: how a reader gives up.
Font2D* FontFail(Font2D* font);
// The font folder, ending with its separator.
const char* FontGetFolder();

// The body readers, run on the file after its first line. Each returns the font, or
// destroys it and returns null.
Font2D* FontReadMetrics1(Font2D* font, FontFile* file);
Font2D* FontReadMetrics2(Font2D* font, FontFile* file);
Font2D* FontReadMetrics3(Font2D* font, FontFile* file);
