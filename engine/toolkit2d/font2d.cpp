// Fonts: the module, the folder, records, destruction and the reading of a ".metrics"
// file up to the choice of its body reader.
#include <array>
#include <cstdio>
#include <cstring>

#include "engine/core/file_functions.h"
#include "engine/core/memory.h"
#include "engine/core/textures.h"
#include "engine/toolkit2d/font2d.h"
#include "engine/toolkit2d/font2d_internal.h"
#include "engine/toolkit2d/path2d.h"

// Keeps font records in a free list and turns a metrics file into a font. Font2DRead joins folder
// and name, takes a blank record, opens the file and lets its first line pick the body reader,
// which continues from the same file position. Module open must come first, since it creates the
// free list and fills the index table. Destruction and module close share one release routine for
// what a font owns.
uint16_t Font2DQuadIndices[Font2DQuadIndexCount];

namespace {

FreeList* fontRecords;

constexpr int32_t kFontsPerBlock = 10;

// Lasts for the process: module close and open leave it as it is.
char fontFolder[Font2DPathCapacity] = "fonts\\";

// The first line of each layout, newline included, and the reader of its body.
struct MetricsLayout {
    const char* firstLine;
    Font2D* (*read)(Font2D* font, FontFile* file);
};
constexpr std::array<MetricsLayout, 3> kLayouts{{
    {"METRICS1\n", FontReadMetrics1},
    {"METRICS2\n", FontReadMetrics2},
    {"METRICS3\n", FontReadMetrics3},
}};

// Quad k: top-left 4k, bottom-left 4k + 1, top-right 4k + 2, bottom-right 4k + 3.
void BuildQuadIndices() {
    // Quad 1 gives 5, 7, 6 and 5, 6, 4; the last quad, 63, ends at vertex 255.
    constexpr uint16_t kQuad[6] = {1, 3, 2, 1, 2, 0};
    for (int32_t k = 0; k < Font2DQuadsPerBatch; ++k) {
        for (int32_t i = 0; i < 6; ++i)
            Font2DQuadIndices[6 * k + i] = static_cast<uint16_t>(4 * k + kQuad[i]);
    }
}

// What a font owns: its outlines and its dictionary with the textures.
void ReleaseContents(Font2D* font) {
    for (Glyph2D& glyph : font->glyphs) {
        Path2DDestroy(glyph.outline);
        glyph.outline = nullptr;
    }
    if (font->dictionary != nullptr)
        TextureDictionaryDestroy(font->dictionary);
    font->dictionary = nullptr;
}

}  // namespace

int32_t Font2DModuleOpen() {
    fontRecords = FreeListCreate(static_cast<int32_t>(sizeof(Font2D)), kFontsPerBlock, 0);
    BuildQuadIndices();
    return fontRecords != nullptr ? 1 : 0;
}

int32_t Font2DModuleClose() {
    // The callback runs on entries still in use, so fonts nobody destroyed release their outlines
    // and textures too.
    FreeListDispose(&fontRecords,
                    [](void* entry, void*) { ReleaseContents(static_cast<Font2D*>(entry)); });
    return 1;
}

const char* Font2DSetPath(const char* folder) {
    // The terminator needs a byte, so the longest accepted folder has 127 characters.
    if (folder == nullptr || std::strlen(folder) >= sizeof(fontFolder))
        return nullptr;
    std::memcpy(fontFolder, folder, std::strlen(folder) + 1);
    return folder;
}

const char* FontGetFolder() {
    return fontFolder;
}

Font2D* FontCreateRecord() {
    if (fontRecords == nullptr)
        return nullptr;
    auto* font = static_cast<Font2D*>(FreeListEntryAlloc(fontRecords));
    if (font == nullptr)
        return nullptr;
    // Zeroing must precede any failure path: ReleaseContents reads every outline and the
    // dictionary, even of a half-read font.
    std::memset(static_cast<void*>(font), 0, sizeof(Font2D));
    font->type = Font2DTypeOutline;
    font->glyphHeight = 1.0f;
    return font;
}

int32_t Font2DDestroy(Font2D* font) {
    if (font == nullptr)
        return 0;
    ReleaseContents(font);
    FreeListEntryFree(fontRecords, font);
    return 1;
}

Font2D* FontFail(Font2D* font) {
    Font2DDestroy(font);
    return nullptr;
}

bool FontReadLine(FontFile* file, FontLine line) {
    return file->files->gets(line, FontLineCapacity, file->handle) != nullptr;
}

Font2D* Font2DRead(const char* name) {
    const FileFunctions* files = EngineGetFileFunctions();
    if (name == nullptr || files == nullptr || files->open == nullptr || files->gets == nullptr ||
        files->close == nullptr) {
        return nullptr;
    }
    char fileName[Font2DPathCapacity];
    const int length = std::snprintf(fileName, sizeof(fileName), "%s%s.metrics", fontFolder, name);
    // snprintf returns the untruncated length, so a cut name is caught here. With the 6-character
    // default folder and the 8-character suffix, a name may have 113 characters.
    if (length < 0 || length >= static_cast<int>(sizeof(fileName)))
        return nullptr;
    Font2D* font = FontCreateRecord();
    if (font == nullptr)
        return nullptr;
    FontFile file{files, files->open(fileName, "r")};
    if (file.handle == nullptr) {
        Font2DDestroy(font);
        return nullptr;
    }
    FontLine line;
    if (FontReadLine(&file, line)) {
        for (const MetricsLayout& layout : kLayouts) {
            if (std::strcmp(line, layout.firstLine) == 0) {
                // The reader may have destroyed the record, so only its result may be used
                // afterwards. The file stays open either way and is closed below.
                font = layout.read(font, &file);
                break;
            }
        }
    }
    files->close(file.handle);
    return font;
}
