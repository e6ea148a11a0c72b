// The font chunk: its bytes, sizes, round trips through the device's native textures,
// refused fonts and records, and every prefix of a written chunk.
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/errors.h"
#include "engine/core/memory_functions.h"
#include "engine/core/streams.h"
#include "engine/core/textures.h"
#include "engine/toolkit2d/font2d.h"
#include "tests/engine/toolkit2d/font2d_fixture.h"
#include "tests/support/counting_memory.h"
#include "tests/support/little_endian_bytes.h"
#include "tests/support/memory_streams.h"
#include "tests/support/random_reals.h"

namespace {

constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kMarker{0, 0, 255, 255};

// Offsets in a written chunk: the font chunk header, the struct chunk header, the record.
constexpr size_t kRecord = 24;
constexpr size_t kRecordBytes = 7444;
size_t GlyphOffset(int32_t code) {
    return kRecord + 20 + 28 * static_cast<size_t>(code);
}
size_t LetterOffset(int32_t code) {
    return kRecord + 7188 + static_cast<size_t>(code);
}

std::vector<uint8_t> Written(const Font2D* font, const Font2D** result = nullptr) {
    return WriteToMemory([&](Stream* stream) {
        const Font2D* written = Font2DStreamWrite(font, stream);
        if (result != nullptr)
            *result = written;
        return true;  // a refused write is the caller's to judge
    });
}

// Finds the font chunk in the bytes (held in a block of exactly their size) and reads
// the font from its body.
Font2D* ReadChunk(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> copy(bytes);
    StreamMemoryDescriptor descriptor{copy.data(), static_cast<uint32_t>(copy.size())};
    Stream* stream = StreamOpen(StreamKindMemory, StreamAccessRead, &descriptor);
    if (stream == nullptr)
        return nullptr;
    Font2D* font = nullptr;
    if (StreamFindChunk(stream, ChunkTypeFont, nullptr, nullptr) != 0)
        font = Font2DStreamRead(stream);
    StreamClose(stream, nullptr);
    return font;
}

class FontStreamTest : public FontTest {
  protected:
    // A bitmap font of two images: A and B in image a, C in image b.
    Font2D* ReadTwoImageFont() {
        WriteBmp("first.bmp", 32, 32, [](int32_t x, int32_t y) {
            return (y == 0 && (x == 0 || x == 10 || x == 20 || x == 21)) || (x == 0 && y == 16)
                       ? kMarker
                       : kBlack;
        });
        WriteBmp("second.bmp", 16, 16, [](int32_t x, int32_t y) {
            return (y == 0 && (x == 0 || x == 8 || x == 9)) || (x == 0 && y == 8) ? kMarker
                                                                                  : kBlack;
        });
        WriteText("pair.metrics", "METRICS2\nfirst.bmp\n5\nAB\nsecond.bmp\n3\nC\n");
        return Font2DRead("pair");
    }
};

TEST_F(FontStreamTest, AWrittenFontReadsBackWithTheRastersOfItsLetters) {
    Font2D* font = ReadTwoImageFont();
    ASSERT_NE(font, nullptr);
    Font2DSetSpacing(font, 0.125f);
    const std::vector<uint8_t> bytes = Written(font);
    const EngineUsage before = Usage();
    Font2D* copy = ReadChunk(bytes);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->type, Font2DTypeBitmap);
    EXPECT_EQ(copy->glyphHeight, font->glyphHeight);
    EXPECT_EQ(copy->baselineRatio, font->baselineRatio);
    EXPECT_EQ(copy->spacing, 0.125f);
    ASSERT_NE(copy->dictionary, nullptr);
    EXPECT_NE(copy->dictionary, font->dictionary);
    Raster* a = TextureRaster(copy, "a");
    Raster* b = TextureRaster(copy, "b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(RasterGetWidth(b), 16);
    EXPECT_EQ(copy->glyphs[uint8_t{'A'}].raster, a);
    EXPECT_EQ(copy->glyphs[uint8_t{'B'}].raster, a);
    EXPECT_EQ(copy->glyphs[uint8_t{'C'}].raster, b);
    for (int32_t code = 0; code < Font2DGlyphCount; ++code) {
        const Glyph2D& g = copy->glyphs[code];
        const Glyph2D& f = font->glyphs[code];
        EXPECT_EQ(g.width, f.width) << code;
        EXPECT_EQ(g.uLeft, f.uLeft) << code;
        EXPECT_EQ(g.vTop, f.vTop) << code;
        EXPECT_EQ(g.uRight, f.uRight) << code;
        EXPECT_EQ(g.vBottom, f.vBottom) << code;
        EXPECT_EQ(g.outline, nullptr) << code;
        EXPECT_EQ(copy->textureLetters[code], font->textureLetters[code]) << code;
        if (f.raster == nullptr) {
            EXPECT_EQ(g.raster, nullptr) << code;
        }
    }
    // The copy owns everything it made: its destruction leaves the engine as it was.
    Font2DDestroy(copy);
    EXPECT_EQ(Usage(), before);
    Font2DDestroy(font);
}

TEST_F(FontStreamTest, TheRecordIsWrittenFieldByFieldLittleEndian) {
    Font2D* font = ReadTwoImageFont();
    ASSERT_NE(font, nullptr);
    const int32_t size = Font2DStreamGetSize(font);
    EXPECT_EQ(size, 7468 + TextureDictionaryStreamGetSize(font->dictionary));
    const std::vector<uint8_t> bytes = Written(font);
    ASSERT_EQ(bytes.size(), 12u + static_cast<size_t>(size));
    EXPECT_EQ(WordAt(bytes, 0), 0x199u);
    EXPECT_EQ(WordAt(bytes, 4), static_cast<uint32_t>(size));
    EXPECT_EQ(WordAt(bytes, 8), 0x303u);
    EXPECT_EQ(WordAt(bytes, 12), 1u);
    EXPECT_EQ(WordAt(bytes, 16), kRecordBytes);
    EXPECT_EQ(WordAt(bytes, 20), 0x303u);
    EXPECT_EQ(WordAt(bytes, kRecord), 0u);
    // The heights of the second image (8-pixel cells, baseline 3), the last one read.
    EXPECT_EQ(WordAt(bytes, kRecord + 4), FloatBits(6.0f));
    EXPECT_EQ(WordAt(bytes, kRecord + 8), FloatBits(3.0f / 6.0f));
    EXPECT_EQ(WordAt(bytes, kRecord + 12), FloatBits(0.0f));
    EXPECT_EQ(WordAt(bytes, kRecord + 16), 1u);
    // Glyph B: the cell from x = 10 to 20 in 16-pixel rows of a 32 x 32 image.
    const size_t b = GlyphOffset('B');
    EXPECT_EQ(WordAt(bytes, b), FloatBits(6.0f / 14.0f));
    EXPECT_EQ(WordAt(bytes, b + 4), 1u);
    EXPECT_EQ(WordAt(bytes, b + 8), FloatBits(12.0f / 32.0f));
    EXPECT_EQ(WordAt(bytes, b + 12), FloatBits(2.0f / 32.0f));
    EXPECT_EQ(WordAt(bytes, b + 16), FloatBits(18.0f / 32.0f));
    EXPECT_EQ(WordAt(bytes, b + 20), FloatBits(14.0f / 32.0f));
    EXPECT_EQ(WordAt(bytes, b + 24), 0u);
    EXPECT_EQ(bytes[LetterOffset('B')], 'a');
    EXPECT_EQ(bytes[LetterOffset('C')], 'b');
    // An undefined glyph: all zero.
    for (size_t at = GlyphOffset('Z'); at < GlyphOffset('Z') + 28; at += 4)
        EXPECT_EQ(WordAt(bytes, at), 0u);
    EXPECT_EQ(bytes[LetterOffset('Z')], 0);
    // The dictionary follows the record.
    EXPECT_EQ(WordAt(bytes, kRecord + kRecordBytes),
              static_cast<uint32_t>(ChunkTypeTextureDictionary));
    EXPECT_EQ(WordAt(bytes, kRecord + kRecordBytes + 4),
              static_cast<uint32_t>(TextureDictionaryStreamGetSize(font->dictionary)));
    Font2DDestroy(font);
}

TEST_F(FontStreamTest, SizesAndFontsThatAreNotWritten) {
    // A bitmap font without a dictionary: its size is the struct chunk's alone, but it is
    // not written, for the reader takes the dictionary from behind the record.
    auto bare = std::make_unique<Font2D>();
    bare->type = Font2DTypeBitmap;
    EXPECT_EQ(Font2DStreamGetSize(bare.get()), 7456);
    const UpFrontRefusal refusal =
        RefuseUpFront([&bare](Stream* s) { return Font2DStreamWrite(bare.get(), s) != nullptr; });
    EXPECT_TRUE(refusal.refused && refusal.nothingWritten && refusal.earlierKept);

    // Outline fonts and null: size 0, nothing written.
    WriteText("outline.metrics", "METRICS3\nx\n'A'\nbegin\nmoveto 0 0\nlineto 1 0\nend\n");
    Font2D* outline = Font2DRead("outline");
    ASSERT_NE(outline, nullptr);
    EXPECT_EQ(Font2DStreamGetSize(outline), 0);
    EXPECT_EQ(Font2DStreamGetSize(nullptr), 0);
    const Font2D* result = outline;
    EXPECT_TRUE(Written(outline, &result).empty());
    EXPECT_EQ(result, nullptr);
    EXPECT_TRUE(Written(nullptr, &result).empty());
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(Font2DStreamWrite(bare.get(), nullptr), nullptr);
    Font2DDestroy(outline);
}

// A writer writes only what its reader reads back: the reader gives each glyph with a raster
// the raster of the texture its letter names in the dictionary. A glyph whose letter names
// another texture of the dictionary, with that texture's raster, is written and read back
// so; one whose letter names no texture, or a texture of another raster, is refused before a
// byte (the toolkit records no error), an earlier file kept.
TEST_F(FontStreamTest, EachGlyphIsWrittenWithTheRasterItsLetterNames) {
    Font2D* font = ReadTwoImageFont();
    ASSERT_NE(font, nullptr);
    Raster* a = TextureRaster(font, "a");
    Raster* b = TextureRaster(font, "b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Glyph2D& glyph = font->glyphs[uint8_t{'A'}];
    ASSERT_EQ(glyph.raster, a);
    const struct {
        const char* what;
        uint8_t letter;
        Raster* raster;
        bool refused;
    } rows[] = {
        {"the letter of another texture, with its raster", 'b', b, false},
        {"a letter that names no texture", 'z', a, true},
        {"the letter of a texture of another raster", 'b', a, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        font->textureLetters[uint8_t{'A'}] = row.letter;
        glyph.raster = row.raster;
        if (row.refused) {
            const UpFrontRefusal refusal =
                RefuseUpFront([font](Stream* s) { return Font2DStreamWrite(font, s) == font; });
            EXPECT_TRUE(refusal.refused && refusal.nothingWritten && refusal.earlierKept);
            continue;
        }
        Font2D* copy = ReadChunk(Written(font));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->textureLetters[uint8_t{'A'}], row.letter);
        EXPECT_EQ(copy->glyphs[uint8_t{'A'}].raster, TextureRaster(copy, "b"));
        Font2DDestroy(copy);
    }
    font->textureLetters[uint8_t{'A'}] = 'a';
    glyph.raster = a;
    Font2DDestroy(font);
}

TEST_F(FontStreamTest, RecordsOfAnotherTypeOrSizeAreRefused) {
    Font2D* font = ReadTwoImageFont();
    ASSERT_NE(font, nullptr);
    const std::vector<uint8_t> bytes = Written(font);
    Font2DDestroy(font);
    const EngineUsage before = Usage();

    std::vector<uint8_t> typeOne = bytes;
    SetWordAt(typeOne, kRecord, 1);
    EXPECT_EQ(ReadChunk(typeOne), nullptr);
    std::vector<uint8_t> shortRecord = bytes;
    SetWordAt(shortRecord, 16, kRecordBytes - 4);
    EXPECT_EQ(ReadChunk(shortRecord), nullptr);
    // A glyph whose letter names no texture of the dictionary.
    std::vector<uint8_t> noTexture = bytes;
    noTexture[LetterOffset('A')] = 'q';
    EXPECT_EQ(ReadChunk(noTexture), nullptr);
    // No dictionary chunk behind the record.
    std::vector<uint8_t> noDictionary = bytes;
    SetWordAt(noDictionary, kRecord + kRecordBytes, ChunkTypeString);
    EXPECT_EQ(ReadChunk(noDictionary), nullptr);
    EXPECT_EQ(Font2DStreamRead(nullptr), nullptr);
    EXPECT_EQ(Usage(), before);
}

// Each real of the record holding a NaN or an infinity: the chunk is refused, and nothing
// is left.
TEST_F(FontStreamTest, RecordsHoldingARealThatIsNoNumberAreRefused) {
    Font2D* font = ReadTwoImageFont();
    ASSERT_NE(font, nullptr);
    const std::vector<uint8_t> bytes = Written(font);
    Font2DDestroy(font);
    const EngineUsage before = Usage();
    const struct {
        const char* name;
        size_t offset;
    } reals[] = {
        {"glyph height", kRecord + 4},
        {"baseline ratio", kRecord + 8},
        {"spacing", kRecord + 12},
        {"width of A", GlyphOffset('A')},
        {"uLeft of A", GlyphOffset('A') + 8},
        {"vTop of B", GlyphOffset('B') + 12},
        {"uRight of C", GlyphOffset('C') + 16},
        {"vBottom of an undefined glyph", GlyphOffset('z') + 20},
    };
    for (const auto& field : reals) {
        for (const float value : kNoNumberFloats) {
            SCOPED_TRACE(testing::Message() << field.name << " " << value);
            std::vector<uint8_t> damaged = bytes;
            SetWordAt(damaged, field.offset, FloatBits(value));
            Font2D* read = ReadChunk(damaged);
            EXPECT_EQ(read, nullptr);
            Font2DDestroy(read);
            EXPECT_EQ(Usage(), before);
        }
    }
}

// A writer writes only what its reader reads: each real the reader refuses is refused by the
// writer before a byte of the chunk (the toolkit records no error), and by the spacing's
// setter, which keeps the spacing. Random finite values of every real are written and read
// back bit for bit.
TEST_F(FontStreamTest, TheWriterRefusesTheRealsTheReaderRefusesAndKeepsEveryFiniteOne) {
    Font2D* font = ReadTwoImageFont();
    ASSERT_NE(font, nullptr);
    using RealOf = float& (*)(Font2D*);
    const struct {
        const char* name;
        RealOf at;
    } reals[] = {
        {"glyph height", [](Font2D* f) -> float& { return f->glyphHeight; }},
        {"baseline ratio", [](Font2D* f) -> float& { return f->baselineRatio; }},
        {"spacing", [](Font2D* f) -> float& { return f->spacing; }},
        {"width of A", [](Font2D* f) -> float& { return f->glyphs[uint8_t{'A'}].width; }},
        {"uLeft of C", [](Font2D* f) -> float& { return f->glyphs[uint8_t{'C'}].uLeft; }},
        {"vTop of B", [](Font2D* f) -> float& { return f->glyphs[uint8_t{'B'}].vTop; }},
        {"uRight of A", [](Font2D* f) -> float& { return f->glyphs[uint8_t{'A'}].uRight; }},
        {"vBottom of the last glyph", [](Font2D* f) -> float& { return f->glyphs[255].vBottom; }},
    };
    const float noNumbers[] = {std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity()};
    for (const auto& field : reals) {
        const float kept = field.at(font);
        for (const float value : noNumbers) {
            SCOPED_TRACE(testing::Message() << field.name << " " << value);
            field.at(font) = value;
            const Font2D* result = font;
            EXPECT_TRUE(Written(font, &result).empty());
            EXPECT_EQ(result, nullptr);
        }
        field.at(font) = kept;
    }
    // Refused part way through a file, after a font written whole: the caller's close gives
    // the file up (ErrorStreamWrite), the earlier file kept.
    const RefusedFileWrite left = WriteThenRefuseInAFile(
        [&](Stream* s) { return Font2DStreamWrite(font, s) != nullptr; },
        [&](Stream* s) {
            const float kept = font->glyphs[uint8_t{'B'}].width;
            font->glyphs[uint8_t{'B'}].width = std::numeric_limits<float>::infinity();
            const bool written = Font2DStreamWrite(font, s) != nullptr;
            font->glyphs[uint8_t{'B'}].width = kept;
            return written;
        });
    EXPECT_TRUE(left.firstWritten && left.refused);
    EXPECT_EQ(left.closed, 0);
    EXPECT_EQ(left.closing.code, ErrorStreamWrite);
    EXPECT_TRUE(left.earlierKept) << "the close put what was written over the earlier file";
    Font2DSetSpacing(font, 0.25f);
    for (const float value : noNumbers) {
        EXPECT_EQ(Font2DSetSpacing(font, value), nullptr) << value;
        EXPECT_EQ(font->spacing, 0.25f);
    }

    KorvelSrand(8107);
    for (int round = 0; round < 10; ++round) {
        for (const auto& field : reals)
            field.at(font) = RandomFiniteFloat();
        Font2D* copy = ReadChunk(Written(font));
        ASSERT_NE(copy, nullptr) << round;
        for (const auto& field : reals) {
            EXPECT_EQ(std::bit_cast<uint32_t>(field.at(copy)),
                      std::bit_cast<uint32_t>(field.at(font)))
                << round << " " << field.name;
        }
        Font2DDestroy(copy);
    }
    Font2DDestroy(font);
}

TEST_F(FontStreamTest, EveryPrefixOfAWrittenChunkReadsAsNullAndLeavesNothing) {
    Font2D* font = ReadTwoImageFont();
    ASSERT_NE(font, nullptr);
    const std::vector<uint8_t> bytes = Written(font);
    Font2DDestroy(font);
    const EngineUsage before = Usage();
    for (size_t length = 0; length < bytes.size(); ++length) {
        const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(length));
        Font2D* partial = ReadChunk(prefix);
        EXPECT_EQ(partial, nullptr) << length;
        Font2DDestroy(partial);
        ASSERT_EQ(Usage(), before) << length;
    }
    Font2D* whole = ReadChunk(bytes);
    EXPECT_NE(whole, nullptr);
    Font2DDestroy(whole);
    EXPECT_EQ(Usage(), before);
}

// Every engine allocation of a chunk read failing in turn: null or a font, nothing left.
TEST_F(FontStreamTest, AnyFailingAllocationGivesNullOrAFontAndLeavesNothing) {
    Font2D* font = ReadTwoImageFont();
    ASSERT_NE(font, nullptr);
    const std::vector<uint8_t> bytes = Written(font);
    Font2DDestroy(font);
    CountingMemory* memory = CountingMemoryGet();
    bool allSucceeded = false;
    for (int64_t k = 0; !allSucceeded && k < 10000; ++k) {
        const EngineUsage before = Usage();
        const int64_t start = memory->allocations;
        memory->failAfter = start + k;
        Font2D* copy = ReadChunk(bytes);
        // Fewer than k allocations: the limit was never reached, the read was whole.
        allSucceeded = memory->allocations - start < k;
        EXPECT_TRUE(copy != nullptr || !allSucceeded);
        memory->failAfter = -1;
        TakeError();
        Font2DDestroy(copy);
        ASSERT_EQ(Usage(), before) << "failing allocation " << k;
    }
    EXPECT_TRUE(allSucceeded);
}

}  // namespace
