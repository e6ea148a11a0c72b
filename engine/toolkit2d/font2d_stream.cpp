// The font chunk (type 0x199): a struct chunk holding the 7444-byte font record, then
// the font's texture dictionary chunk (type 22). The record is little-endian, field by
// field: type, glyph height, baseline ratio, spacing, a dictionary word, 256 glyphs of
// seven words (width, raster word, uLeft, vTop, uRight, vBottom, outline word), then the
// 256 texture letters. Pointers are written as presence words (1 or 0); the reader
// finds each glyph's raster again through the texture named by its letter.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/core/engine.h"
#include "engine/core/streams.h"
#include "engine/core/textures.h"
#include "engine/toolkit2d/font2d.h"
#include "engine/toolkit2d/font2d_internal.h"
#include "platform/base/finite_reals.h"

namespace {

// The record's words before the texture letters.
enum HeaderWord : uint32_t {
    kTypeWord,
    kGlyphHeightWord,
    kBaselineRatioWord,
    kSpacingWord,
    kDictionaryWord,
    kHeaderWords,
};
enum GlyphWord : uint32_t {
    kWidthWord,
    kRasterWord,
    kULeftWord,
    kVTopWord,
    kURightWord,
    kVBottomWord,
    kOutlineWord,
    kGlyphWords,
};
constexpr uint32_t kRecordWords = kHeaderWords + kGlyphWords * Font2DGlyphCount;
constexpr uint32_t kWordBytes = kRecordWords * 4;
constexpr uint32_t kRecordBytes = kWordBytes + Font2DGlyphCount;
static_assert(kRecordBytes == 7444);

// The body without a dictionary: the struct chunk.
constexpr uint32_t kStructChunkBytes = ChunkHeaderSize + kRecordBytes;

struct FontRecord {
    std::array<uint32_t, kRecordWords> words;
    std::array<uint8_t, Font2DGlyphCount> letters;
};

// The index of one word of glyph code in the record's words.
size_t GlyphWordIndex(int32_t code, GlyphWord field) {
    return kHeaderWords + kGlyphWords * static_cast<size_t>(code) + field;
}

uint32_t Bits(float value) {
    return std::bit_cast<uint32_t>(value);
}

float Real(uint32_t word) {
    return std::bit_cast<float>(word);
}

// Whether every real of the record is a finite number: the reader refuses a record holding
// a NaN or an infinity (damage in a file), and the writer writes no record it would refuse.
bool RecordRealsAreFinite(const FontRecord& record) {
    for (const uint32_t word : {kGlyphHeightWord, kBaselineRatioWord, kSpacingWord}) {
        if (!RealIsFinite(Real(record.words[word])))
            return false;
    }
    for (int32_t c = 0; c < Font2DGlyphCount; ++c) {
        for (const GlyphWord field :
             {kWidthWord, kULeftWord, kVTopWord, kURightWord, kVBottomWord}) {
            if (!RealIsFinite(Real(record.words[GlyphWordIndex(c, field)])))
                return false;
        }
    }
    return true;
}

void Encode(const Font2D* font, FontRecord* record) {
    record->words[kTypeWord] = static_cast<uint32_t>(font->type);
    record->words[kGlyphHeightWord] = Bits(font->glyphHeight);
    record->words[kBaselineRatioWord] = Bits(font->baselineRatio);
    record->words[kSpacingWord] = Bits(font->spacing);
    record->words[kDictionaryWord] = font->dictionary != nullptr ? 1 : 0;
    for (int32_t c = 0; c < Font2DGlyphCount; ++c) {
        const Glyph2D& glyph = font->glyphs[c];
        record->words[GlyphWordIndex(c, kWidthWord)] = Bits(glyph.width);
        record->words[GlyphWordIndex(c, kRasterWord)] = glyph.raster != nullptr ? 1 : 0;
        record->words[GlyphWordIndex(c, kULeftWord)] = Bits(glyph.uLeft);
        record->words[GlyphWordIndex(c, kVTopWord)] = Bits(glyph.vTop);
        record->words[GlyphWordIndex(c, kURightWord)] = Bits(glyph.uRight);
        record->words[GlyphWordIndex(c, kVBottomWord)] = Bits(glyph.vBottom);
        record->words[GlyphWordIndex(c, kOutlineWord)] = 0;
    }
    std::memcpy(record->letters.data(), font->textureLetters, Font2DGlyphCount);
}

// Everything but the rasters, which come from the dictionary; outlines are never read.
void Decode(const FontRecord& record, Font2D* font) {
    font->type = static_cast<int32_t>(record.words[kTypeWord]);
    font->glyphHeight = Real(record.words[kGlyphHeightWord]);
    font->baselineRatio = Real(record.words[kBaselineRatioWord]);
    font->spacing = Real(record.words[kSpacingWord]);
    for (int32_t c = 0; c < Font2DGlyphCount; ++c) {
        Glyph2D& glyph = font->glyphs[c];
        glyph.width = Real(record.words[GlyphWordIndex(c, kWidthWord)]);
        glyph.uLeft = Real(record.words[GlyphWordIndex(c, kULeftWord)]);
        glyph.vTop = Real(record.words[GlyphWordIndex(c, kVTopWord)]);
        glyph.uRight = Real(record.words[GlyphWordIndex(c, kURightWord)]);
        glyph.vBottom = Real(record.words[GlyphWordIndex(c, kVBottomWord)]);
        glyph.raster = nullptr;
        glyph.outline = nullptr;
    }
    std::memcpy(font->textureLetters, record.letters.data(), Font2DGlyphCount);
}

// The raster a glyph with a raster word takes on reading: that of the texture its letter
// names in the font's dictionary, or null when there is none (the reader then refuses the
// font, and the writer refuses a glyph whose raster is not the one it would take).
Raster* LetterRaster(TextureDictionary* dictionary, uint8_t letter) {
    const char name[2] = {static_cast<char>(letter), 0};
    Texture* texture = TextureDictionaryFindTexture(dictionary, name);
    return texture != nullptr ? TextureGetRaster(texture) : nullptr;
}

// Each glyph with a raster word takes the raster of the texture named by its letter.
bool FindGlyphRasters(const FontRecord& record, Font2D* font) {
    for (int32_t c = 0; c < Font2DGlyphCount; ++c) {
        if (record.words[GlyphWordIndex(c, kRasterWord)] == 0)
            continue;
        Raster* raster = LetterRaster(font->dictionary, font->textureLetters[c]);
        if (raster == nullptr)
            return false;
        font->glyphs[c].raster = raster;
    }
    return true;
}

// Whether the font is read back as written: the reader takes the dictionary from behind the
// record, and each glyph's raster from the texture its letter names there.
bool GlyphsAreWritable(const Font2D* font) {
    if (font->dictionary == nullptr)
        return false;
    for (int32_t c = 0; c < Font2DGlyphCount; ++c) {
        const Raster* raster = font->glyphs[c].raster;
        if (raster != nullptr && LetterRaster(font->dictionary, font->textureLetters[c]) != raster)
            return false;
    }
    return true;
}

}  // namespace

int32_t Font2DStreamGetSize(const Font2D* font) {
    if (font == nullptr || font->type != Font2DTypeBitmap)
        return 0;
    if (font->dictionary == nullptr)
        return static_cast<int32_t>(kStructChunkBytes);
    const int32_t dictionary = TextureDictionaryStreamGetSize(font->dictionary);
    constexpr int32_t kFixed = static_cast<int32_t>(kStructChunkBytes + ChunkHeaderSize);
    if (dictionary <= 0 || dictionary > std::numeric_limits<int32_t>::max() - kFixed)
        return 0;
    return kFixed + dictionary;
}

namespace {

const Font2D* WriteFont(const Font2D* font, Stream* stream) {
    if (stream == nullptr)
        return nullptr;
    const int32_t size = Font2DStreamGetSize(font);
    if (size == 0)
        return nullptr;
    FontRecord record;
    Encode(font, &record);
    if (!RecordRealsAreFinite(record) || !GlyphsAreWritable(font))
        return nullptr;
    if (StreamWriteChunkHeader(stream, ChunkTypeFont, static_cast<uint32_t>(size), EngineVersion) ==
            nullptr ||
        StreamWriteChunkHeader(stream, ChunkTypeStruct, kRecordBytes, EngineVersion) == nullptr ||
        StreamWriteInt32Array(stream, record.words.data(), kWordBytes) == nullptr ||
        StreamWrite(stream, record.letters.data(), Font2DGlyphCount) == nullptr) {
        return nullptr;
    }
    if (font->dictionary != nullptr &&
        TextureDictionaryStreamWrite(font->dictionary, stream) == nullptr) {
        return nullptr;
    }
    return font;
}

}  // namespace

const Font2D* Font2DStreamWrite(const Font2D* font, Stream* stream) {
    return StreamWriteAnswer(stream, WriteFont(font, stream));
}

Font2D* Font2DStreamRead(Stream* stream) {
    uint32_t size = 0;
    if (stream == nullptr || StreamFindChunk(stream, ChunkTypeStruct, &size, nullptr) == 0 ||
        size != kRecordBytes) {
        return nullptr;
    }
    FontRecord record;
    if (StreamReadInt32Array(stream, record.words.data(), kWordBytes) == nullptr ||
        StreamRead(stream, record.letters.data(), Font2DGlyphCount) != Font2DGlyphCount) {
        return nullptr;
    }
    // Only bitmap fonts are written; any other type is no font of ours.
    if (record.words[kTypeWord] != static_cast<uint32_t>(Font2DTypeBitmap) ||
        !RecordRealsAreFinite(record)) {
        return nullptr;
    }
    Font2D* font = FontCreateRecord();
    if (font == nullptr)
        return nullptr;
    Decode(record, font);
    if (StreamFindChunk(stream, ChunkTypeTextureDictionary, nullptr, nullptr) == 0)
        return FontFail(font);
    font->dictionary = TextureDictionaryStreamRead(stream);
    if (font->dictionary == nullptr || !FindGlyphRasters(record, font))
        return FontFail(font);
    return font;
}
