// The texture chunk (type 6) and the texture-dictionary chunk (type 22): layouts, the
// mipmapping switches while a texture is loaded, round trips through the device's native
// textures, plugin data, versions, failures and truncation.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/device.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/memory_functions.h"
#include "engine/core/rasters.h"
#include "engine/core/streams.h"
#include "engine/core/textures.h"
#include "engine/d3d/driver_state.h"
#include "tests/engine/core/texture_fixture.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/d3d/recording_device.h"
#include "tests/support/memory_streams.h"

namespace {

// These ids tag the plugins' records inside extension chunks, so a test comparing raw bytes
// expects them there.
constexpr uint32_t kTexturePluginId = 0x7101;
constexpr uint32_t kDictionaryPluginId = 0x7102;

// Plugin data written only when these say so; reads may be told to fail.
int32_t texturePluginBytes = 0;
int32_t dictionaryPluginBytes = 0;
// File-scope switches outlive a test, so SetUp clears them before each one.
bool failPluginRead = false;
bool failPluginWrite = false;
// Where the engine placed each plugin's data inside its objects, as returned by registration in
// SetUp. They hold -1 until then and must not be used with PluginData before.
int32_t texturePluginOffset = -1;
int32_t dictionaryPluginOffset = -1;

// Serves textures and dictionaries alike, since the object comes untyped and the offset alone
// locates the data. Returning null reports the failure to the chunk writer.
Stream* WritePlugin(Stream* stream, int32_t length, const void* object, int32_t offset, int32_t) {
    if (failPluginWrite)
        return nullptr;
    return StreamWrite(stream, static_cast<const uint8_t*>(object) + offset,
                       static_cast<uint32_t>(length));
}
// A length larger than the plugin's own size is refused before anything is read, so a chunk cannot
// write past the plugin's part of the object.
void* ReadPlugin(Stream* stream, int32_t length, void* object, int32_t offset, int32_t size) {
    if (failPluginRead || length > size)
        return nullptr;
    // A short read counts as a failure, which matters where the tests cut a chunk off inside the
    // plugin data.
    if (StreamRead(stream, static_cast<uint8_t*>(object) + offset, static_cast<uint32_t>(length)) !=
        static_cast<uint32_t>(length)) {
        return nullptr;
    }
    return object;
}
// With a size of 0 the extension chunk has an empty body. With 8 it holds a 12-byte record header
// and the 8 bytes, 20 in all.
int32_t TextureSize(const void*, int32_t, int32_t) {
    return texturePluginBytes;
}
int32_t DictionarySize(const void*, int32_t, int32_t) {
    return dictionaryPluginBytes;
}

uint8_t* PluginData(void* object, int32_t offset) {
    return static_cast<uint8_t*>(object) + offset;
}

std::vector<uint8_t> Words(const std::vector<uint32_t>& words) {
    return LittleEndianBytes(words);
}
void Append(std::vector<uint8_t>* bytes, const std::vector<uint8_t>& more) {
    bytes->insert(bytes->end(), more.begin(), more.end());
}
// Each byte is widened before its shift, giving the little-endian word on any host. Four bytes
// must exist from at onwards, since the vector's indexing checks nothing.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// A read callback that makes the texture asked for, with both its names.
Texture* NamingRead(const char* name, const char* maskName) {
    // No raster is needed, as the tests using this callback compare names and modes only.
    Texture* texture = TextureCreate(nullptr);
    TextureSetName(texture, name);
    TextureSetMaskName(texture, maskName);
    return texture;
}

// What a read callback saw of the mipmapping switches.
int32_t seenMipmapping = -1;
// Like its neighbour, -1 means that the callback has not run, since the switches themselves read
// as 0 or 1 in the tests.
int32_t seenAutoMipmapping = -1;
// Notes the switches before looking at the name, so they are recorded for a failed load too. The
// name "missing" plays a texture that cannot be found; other names get a 4 by 4 raster. The mask
// name is ignored.
Texture* RecordingRead(const char* name, const char*) {
    seenMipmapping = TextureGetMipmapping();
    seenAutoMipmapping = TextureGetAutoMipmapping();
    if (std::strcmp(name, "missing") == 0)
        return nullptr;
    Texture* texture = TextureCreate(RasterCreate(4, 4, 0, RasterTypeTexture));
    TextureSetName(texture, name);
    return texture;
}

class TextureChunkTest : public ::testing::Test {
  protected:
    // Resets the shared plugin state, then installs the recording device and the counting memory
    // before the engine starts on them. Both plugins are registered, with their stream callbacks,
    // between EngineInit and EngineOpen.
    void SetUp() override {
        texturePluginBytes = dictionaryPluginBytes = 0;
        failPluginRead = failPluginWrite = false;
        device = RecordingDeviceInstall();
        ASSERT_EQ(EngineInit(CountingMemoryInstall(), 0), 1);
        texturePluginOffset = TextureRegisterPlugin(8, kTexturePluginId, nullptr, nullptr, nullptr);
        dictionaryPluginOffset =
            TextureDictionaryRegisterPlugin(4, kDictionaryPluginId, nullptr, nullptr, nullptr);
        ASSERT_GE(TextureSetStreamCallbacks(kTexturePluginId, ReadPlugin, WritePlugin, TextureSize),
                  0);
        ASSERT_GE(TextureDictionarySetStreamCallbacks(kDictionaryPluginId, ReadPlugin, WritePlugin,
                                                      DictionarySize),
                  0);
        ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
        ASSERT_EQ(EngineStart(), 1);
        // The stream records' pool gets its first block now, so that the counts of live
        // allocations that the tests compare hold only what a read leaves behind.
        uint8_t byte = 0;
        StreamMemoryDescriptor one{&byte, 1};
        StreamClose(StreamOpen(StreamKindMemory, StreamAccessRead, &one), nullptr);
    }
    // Runs even after a failed ASSERT ends a test early, so the next SetUp does not meet an engine
    // still running.
    void TearDown() override { EngineShutDown(); }
    // Fetches the error record and keeps only its code. Some tests drop the result, calling this
    // ahead of a step whose own error they check next.
    static uint32_t TakeCode() {
        ErrorRecord error;
        ErrorGet(&error);
        return error.code;
    }

    // Runs read on a memory stream over the bytes (held in an exact-size heap block, so
    // that a read past the end shows up under the address sanitizer).
    template <typename T>
    static T* ReadFrom(const std::vector<uint8_t>& bytes, T* (*read)(Stream*),
                       const std::function<void(Stream*)>& after = nullptr) {
        auto* copy = static_cast<uint8_t*>(MemoryAllocate(bytes.size() + 1));
        // An empty vector may hand out a null pointer, which memcpy must not be given even for
        // zero bytes. The prefix test gets here with length 0.
        if (!bytes.empty())
            std::memcpy(copy, bytes.data(), bytes.size());
        StreamMemoryDescriptor descriptor{copy, static_cast<uint32_t>(bytes.size())};
        Stream* stream = StreamOpen(StreamKindMemory, StreamAccessRead, &descriptor);
        T* result = read(stream);
        // Runs while the stream is still open and standing where the read left it, so a test can
        // check that the next chunk follows correctly, even after a failed read.
        if (after)
            after(stream);
        StreamClose(stream, nullptr);
        // The stream goes first, then the bytes under it. Both are gone before the caller compares
        // allocation counts, so only what the read left behind can show up.
        MemoryFree(copy);
        return result;
    }
    // The body behind a chunk's header, checking the header's type and size.
    static std::vector<uint8_t> Body(const std::vector<uint8_t>& chunk, uint32_t type) {
        EXPECT_GE(chunk.size(), 12u);
        // A header is three words: type, size and version. The size counts the body without these
        // 12 bytes. The tests hand only the body to the read functions, which therefore start
        // behind the outer header.
        EXPECT_EQ(Word(chunk, 0), type);
        EXPECT_EQ(Word(chunk, 4), chunk.size() - 12);
        EXPECT_EQ(Word(chunk, 8), 0x303u);
        return std::vector<uint8_t>(chunk.begin() + 12, chunk.end());
    }

    // The entries of a palettised raster's palette.
    static int PaletteSize(const Raster* raster) {
        // Whatever lacks the 4-bit flag counts as 256 entries, even a raster with no palette at
        // all. Both callers therefore look at the palette pointer first.
        return (RasterGetFormat(raster) & RasterFormatPal4) != 0 ? 16 : 256;
    }
    // Builds a texture whose content can be recognised after a round trip. A null name or mask is
    // left unset, which differs from setting "". The seed keeps several textures in one dictionary
    // apart.
    static Texture* MakeTexture(const char* name, const char* mask, int32_t width, int32_t height,
                                uint32_t flags, int32_t filter, int32_t address, uint8_t seed) {
        Raster* raster = RasterCreate(width, height, 0, RasterTypeTexture | flags);
        EXPECT_NE(raster, nullptr);
        // Every level and the palette get bytes of their own.
        for (int32_t index = 0; index < RecordingDeviceSurfaceLevelCount(raster); ++index) {
            const RecordingSurfaceLevel level = RecordingDeviceSurfaceLevel(raster, index);
            // Covers the row padding as well as the pixels. With seed 1, a level 16 wide starts
            // with bytes 17 and 24, while one 8 wide starts with 9 and 16, so a level stored in
            // another's place would be noticed. Values wrap at 256.
            const size_t size = static_cast<size_t>(level.pitch) * level.height;
            for (size_t i = 0; i < size; ++i)
                level.memory[i] = static_cast<uint8_t>(seed + i * 7 + level.width);
        }
        if (IDirectDrawPalette* palette = RecordingDeviceRasterExt(raster)->palette) {
            PALETTEENTRY entries[256];
            const int count = PaletteSize(raster);
            for (int i = 0; i < count; ++i) {
                // The steps of 60 keep the four channels of an entry apart: with seed 2, entry 0
                // is 2, 62, 122, 182. Swapped channels would not compare equal.
                entries[i] = {static_cast<uint8_t>(seed + i), static_cast<uint8_t>(seed + i + 60),
                              static_cast<uint8_t>(seed + i + 120),
                              static_cast<uint8_t>(seed + i + 180)};
            }
            EXPECT_EQ(palette->SetEntries(0, 0, static_cast<DWORD>(count), entries), DD_OK);
        }
        Texture* texture = TextureCreate(raster);
        if (name != nullptr)
            TextureSetName(texture, name);
        if (mask != nullptr)
            TextureSetMaskName(texture, mask);
        TextureSetFilterMode(texture, filter);
        TextureSetAddressMode(texture, address);
        return texture;
    }
    // The rows of each level as a picture of that size holds them (pitch padding aside),
    // and the palette when there is one.
    static std::vector<std::vector<uint8_t>> Pixels(const Texture* texture) {
        const Raster* raster = texture->raster;
        const int32_t depth = RecordingDeviceSurfaceDepth(raster);
        std::vector<std::vector<uint8_t>> levels;
        for (int32_t index = 0; index < RecordingDeviceSurfaceLevelCount(raster); ++index) {
            const RecordingSurfaceLevel level = RecordingDeviceSurfaceLevel(raster, index);
            // Rounds the row's bits up to whole bytes: 3 pixels of 4 bits are 12 bits, (12 + 7) /
            // 8 = 2 bytes.
            const size_t rowBytes = (static_cast<size_t>(level.width) * depth + 7) / 8;
            std::vector<uint8_t> rows;
            for (int32_t y = 0; y < level.height; ++y) {
                // Rows start a pitch apart but only rowBytes are copied, so two surfaces with
                // different padding still compare equal.
                const uint8_t* row = level.memory + static_cast<size_t>(y) * level.pitch;
                rows.insert(rows.end(), row, row + rowBytes);
            }
            levels.push_back(rows);
        }
        // The palette goes in as one more element behind the levels, so for a palettised raster
        // the result is one longer than its level count.
        if (IDirectDrawPalette* palette = RecordingDeviceRasterExt(raster)->palette) {
            PALETTEENTRY entries[256];
            const int count = PaletteSize(raster);
            EXPECT_EQ(palette->GetEntries(0, 0, static_cast<DWORD>(count), entries), DD_OK);
            std::vector<uint8_t> bytes;
            for (int i = 0; i < count; ++i) {
                const PALETTEENTRY& e = entries[i];
                bytes.insert(bytes.end(), {e.peRed, e.peGreen, e.peBlue, e.peFlags});
            }
            levels.push_back(bytes);
        }
        return levels;
    }
    // Three textures of different kinds in a new dictionary.
    static TextureDictionary* ThreeTextures() {
        // The set covers generated mipmaps without a mask name, an 8-bit palette with one, and a
        // raster of odd size with an empty one. The tests rely on there being three, and on the
        // order in which they are added.
        TextureDictionary* dictionary = TextureDictionaryCreate();
        TextureDictionaryAddTexture(
            dictionary, MakeTexture("grass", nullptr, 16, 8,
                                    RasterFormat565 | RasterFormatMipmap | RasterFormatAutoMipmap,
                                    TextureFilterMipLinear, TextureAddressWrap, 1));
        TextureDictionaryAddTexture(
            dictionary, MakeTexture("Font", "fontmask", 8, 8, RasterFormatPal8 | RasterFormat888,
                                    TextureFilterLinear, TextureAddressClamp, 2));
        TextureDictionaryAddTexture(
            dictionary, MakeTexture("glass", "", 5, 3, RasterFormat4444, TextureFilterNearest,
                                    TextureAddressMirror, 3));
        return dictionary;
    }
    // The list starts with the texture added last, so ThreeTextures gives glass, Font, grass.
    static std::vector<Texture*> Contents(TextureDictionary* dictionary) {
        return DictionaryContents(dictionary);
    }
    // Success means that the writer returns the very dictionary it was given; null means failure.
    static std::vector<uint8_t> WriteDictionary(TextureDictionary* dictionary) {
        return WriteToMemory([dictionary](Stream* stream) {
            return TextureDictionaryStreamWrite(dictionary, stream) == dictionary;
        });
    }

    // Tests set its refusal switches to make a native texture call fail, and read its call counts.
    // SetUp fetches it anew for each test.
    RecordingDeviceState* device = nullptr;
};

TEST_F(TextureChunkTest, TheTextureChunkLayout) {
    struct Case {
        const char* what;
        uint32_t rasterFlags;  // 0xFFFFFFFF: no raster
        const char* name;
        const char* mask;
        // The filter mode is in the low byte and the address mode in the next, so 0x304 is filter
        // 4 with address 3. Bit 0x10000 is set for a raster whose levels are not generated, and
        // stays clear both for generated levels and without a raster.
        uint32_t word;
    };
    const uint32_t noRaster = 0xFFFFFFFF;
    for (const Case& c : {
             Case{"levels from files", RasterFormat565 | RasterFormatMipmap, "brick", "", 0x10304},
             Case{"plain raster", 0, "brick", "brickmask", 0x10304},
             Case{"generated levels", RasterFormat565 | RasterFormatMipmap | RasterFormatAutoMipmap,
                  "brick", "", 0x304},
             Case{"no raster", noRaster, "brick", "", 0x304},
             Case{"no names", noRaster, nullptr, nullptr, 0x304},
         }) {
        SCOPED_TRACE(c.what);
        Raster* raster = c.rasterFlags == noRaster
                             ? nullptr
                             : RasterCreate(16, 16, 0, RasterTypeTexture | c.rasterFlags);
        Texture* texture = TextureCreate(raster);
        if (c.name != nullptr)
            TextureSetName(texture, c.name);
        if (c.mask != nullptr)
            TextureSetMaskName(texture, c.mask);
        TextureSetFilterMode(texture, TextureFilterMipLinear);
        TextureSetAddressMode(texture, TextureAddressClamp);

        // The body is a struct chunk (type 1) holding the one word, then two string chunks and an
        // extension (type 3), which is empty because the plugin size is 0 here. Unset names are
        // still written, as empty strings.
        std::vector<uint8_t> expected = Words({1, 4, 0x303, c.word});
        Append(&expected, StringChunk(c.name != nullptr ? c.name : ""));
        Append(&expected, StringChunk(c.mask != nullptr ? c.mask : ""));
        Append(&expected, Words({3, 0, 0x303}));
        const std::vector<uint8_t> chunk = WriteToMemory(
            [texture](Stream* stream) { return TextureStreamWrite(texture, stream) == texture; });
        EXPECT_EQ(Body(chunk, ChunkTypeTexture), expected);
        // The reported size leaves out the outer header, just as expected does.
        EXPECT_EQ(TextureStreamGetSize(texture), static_cast<int32_t>(expected.size()));
        if (c.name == nullptr) {
            // The 52 bytes are the struct's 12 + 4, two string headers of 12 and the extension
            // header of 12. Each empty string then takes a 4-byte body.
            EXPECT_EQ(expected.size(), 52u + 4 + 4);
        }
        TextureDestroy(texture);
    }
}

TEST_F(TextureChunkTest, ReadingLoadsWithTheSwitchesTheChunkAsksForAndPutsThemBack) {
    ASSERT_EQ(TextureSetReadCallback(RecordingRead), 1);
    struct Case {
        uint32_t word;
        // Filters 3, 4 and 6 turn mipmapping on, while 1 and 2 leave it off. Automatic mipmapping
        // needs such a filter and a clear 0x10000 bit: 0x304 gives 1 and 1, but 0x302 gives 0 and
        // 0 although its bit is clear.
        int32_t mipmapping, autoMipmapping;
    };
    uint8_t round = 0;
    for (const Case& c : {Case{0x10304, 1, 0}, Case{0x304, 1, 1}, Case{0x10306, 1, 0},
                          Case{0x10103, 1, 0}, Case{0x302, 0, 0}, Case{0x10301, 0, 0}}) {
        SCOPED_TRACE(c.word);
        // A switch setting of its own before each read, to be found again afterwards.
        TextureSetMipmapping(round & 1);
        // The two low bits of round drive the two switches, so the six rounds go through each
        // combination: round 2 sets 0 and 1, round 3 sets 1 and 1.
        TextureSetAutoMipmapping((round >> 1) & 1);
        // A new name each round. A repeated one would be found in the current dictionary, and the
        // callback would not be asked.
        const std::string name = 't' + std::to_string(round);
        std::vector<uint8_t> body = Words({1, 4, 0x303, c.word});
        Append(&body, StringChunk(name));
        Append(&body, StringChunk(""));
        Append(&body, Words({3, 0, 0x303}));
        // Cleared so that values left by the previous round cannot pass for this one's.
        seenMipmapping = seenAutoMipmapping = -1;
        Texture* texture = ReadFrom(body, TextureStreamRead);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(seenMipmapping, c.mipmapping);
        EXPECT_EQ(seenAutoMipmapping, c.autoMipmapping);
        EXPECT_EQ(TextureGetMipmapping(), round & 1);
        EXPECT_EQ(TextureGetAutoMipmapping(), (round >> 1) & 1);
        EXPECT_EQ(TextureGetFilterMode(texture), static_cast<int32_t>(c.word & 0xFF));
        EXPECT_EQ(TextureGetAddressMode(texture), static_cast<int32_t>((c.word >> 8) & 0xFF));
        // The caller holds the single reference, and the texture has gone into the current
        // dictionary.
        EXPECT_EQ(texture->referenceCount, 1);
        EXPECT_EQ(texture->dictionary, TextureDictionaryGetCurrent());
        ++round;
    }
}

TEST_F(TextureChunkTest, ATextureAlreadyHeldKeepsItsModes) {
    Texture* held = TextureCreate(nullptr);
    TextureSetName(held, "Brick");
    TextureDictionaryAddTexture(TextureDictionaryGetCurrent(), held);
    // The chunk asks for filter 4 and address 3. The held texture matches by name without regard
    // to case and is returned as it is, so neither mode is applied; the read only adds a
    // reference, making two.
    std::vector<uint8_t> body = Words({1, 4, 0x303, 0x10304});
    Append(&body, StringChunk("BRICK"));
    Append(&body, StringChunk("mask"));
    Append(&body, Words({3, 0, 0x303}));
    EXPECT_EQ(ReadFrom(body, TextureStreamRead), held);
    EXPECT_EQ(held->referenceCount, 2);
    EXPECT_EQ(TextureGetFilterMode(held), TextureFilterNearest);
    EXPECT_EQ(TextureGetAddressMode(held), 1);
}

TEST_F(TextureChunkTest, StructVersionsAndLengths) {
    ASSERT_EQ(TextureSetReadCallback(RecordingRead), 1);
    // Only the struct chunk gets the version under test, and its size follows from the number of
    // words. The chunks behind it stay well formed, so a refusal can come only from the struct.
    const auto body = [](uint32_t version, std::vector<uint32_t> structWords) {
        std::vector<uint8_t> bytes =
            Words({1, static_cast<uint32_t>(4 * structWords.size()), version});
        Append(&bytes, Words(structWords));
        Append(&bytes, StringChunk("x"));
        Append(&bytes, StringChunk(""));
        Append(&bytes, Words({3, 0, 0x303}));
        return bytes;
    };
    // 0x300 and 0x304 lie just outside what is accepted, while 0x301 and 0x303 are read below. The
    // dictionary reader applies the same limits to its own struct, where the word is a count.
    for (uint32_t version : {0x300u, 0x304u}) {
        EXPECT_EQ(ReadFrom(body(version, {0x302}), TextureStreamRead), nullptr);
        EXPECT_EQ(TakeCode(), ErrorChunkVersion);
        EXPECT_EQ(ReadFrom(body(version, {1}), TextureDictionaryStreamRead), nullptr);
        EXPECT_EQ(TakeCode(), ErrorChunkVersion);
    }
    Texture* texture = ReadFrom(body(0x301, {0x302}), TextureStreamRead);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(TextureGetFilterMode(texture), TextureFilterLinear);
    // A longer struct body: its own word is read, the rest skipped.
    TextureDictionarySetCurrent(TextureDictionaryCreate());
    // The dictionary made current just above holds no "x" yet. With the earlier one, the read
    // would return the texture already there with its old modes. The word 0x203 is filter 3 and
    // address 2; the second word has to be skipped, or the name would be looked for 4 bytes too
    // early.
    texture = ReadFrom(body(0x303, {0x203, 0xDEADBEEF}), TextureStreamRead);
    ASSERT_NE(texture, nullptr);
    EXPECT_STREQ(TextureGetName(texture), "x");
    EXPECT_EQ(TextureGetFilterMode(texture), TextureFilterMipNearest);
    EXPECT_EQ(TextureGetAddressMode(texture), TextureAddressMirror);
    // A shorter one: what is there, zeros behind it.
    std::vector<uint8_t> shortBody = Words({1, 2, 0x303});
    // Two bytes, 02 and 03, with zeros above them make the word 0x302: filter 2, address 3.
    Append(&shortBody, {0x02, 0x03});
    Append(&shortBody, StringChunk("y"));
    Append(&shortBody, StringChunk(""));
    Append(&shortBody, Words({3, 0, 0x303}));
    texture = ReadFrom(shortBody, TextureStreamRead);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(TextureGetFilterMode(texture), TextureFilterLinear);
    EXPECT_EQ(TextureGetAddressMode(texture), TextureAddressClamp);
}

TEST_F(TextureChunkTest, AMissingTextureLeavesTheStreamBehindItsChunk) {
    ASSERT_EQ(TextureSetReadCallback(RecordingRead), 1);
    TextureSetMipmapping(1);
    std::vector<uint8_t> body = Words({1, 4, 0x303, 0x304});
    Append(&body, StringChunk("missing"));
    Append(&body, StringChunk(""));
    // The extension holds one record of an id no plugin here registered: 12 bytes of header and 4
    // of data, hence 16. It has to be passed over although there is no texture to attach it to, or
    // the string behind it could not be read.
    Append(&body, Words({3, 16, 0x303, 0x7777, 4, 0x303, 0xAAAAAAAA}));
    Append(&body, StringChunk("next"));
    std::string next;
    const int64_t live = CountingMemoryGet()->live;
    EXPECT_EQ(ReadFrom(body, TextureStreamRead,
                       [&next](Stream* stream) {
                           char* s = StringStreamRead(stream);
                           next = s != nullptr ? s : "";
                           StringFree(s);
                       }),
              nullptr);
    EXPECT_EQ(next, "next");
    // The whole record is fetched because the plugin id matters here as well as the code.
    ErrorRecord error;
    ErrorGet(&error);
    EXPECT_EQ(error.pluginId, ErrorPluginCore);
    EXPECT_EQ(error.code, CoreErrorTextureReadFailed);
    // The chunk's word 0x304 asks for both switches on, so finding the automatic one at 0 shows
    // that it was put back after the failed load.
    EXPECT_EQ(TextureGetMipmapping(), 1);
    EXPECT_EQ(TextureGetAutoMipmapping(), 0);
    EXPECT_EQ(CountingMemoryGet()->live, live);
    // Cut short in the names: nothing loaded, the switches back.
    for (size_t cut : {size_t{16}, size_t{16 + 12 + 8 + 6}}) {
        // The first cut, 16, ends right behind the struct. The second, 42, passes the name chunk
        // (12 bytes of header, and 8 for "missing" with its terminator) and stops 6 bytes into the
        // mask name's header.
        EXPECT_EQ(
            ReadFrom(std::vector<uint8_t>(body.begin(), body.begin() + cut), TextureStreamRead),
            nullptr);
        TakeCode();
        EXPECT_EQ(TextureGetMipmapping(), 1);
        EXPECT_EQ(TextureGetAutoMipmapping(), 0);
        EXPECT_EQ(CountingMemoryGet()->live, live);
    }
}

TEST_F(TextureChunkTest, PluginDataTravelsInTheExtension) {
    texturePluginBytes = 8;
    ASSERT_EQ(TextureSetReadCallback(RecordingRead), 1);
    Texture* texture = TextureCreate(nullptr);
    TextureSetName(texture, "carried");
    std::memcpy(PluginData(texture, texturePluginOffset), "PLUGDATA", 8);
    const std::vector<uint8_t> chunk = WriteToMemory(
        [texture](Stream* stream) { return TextureStreamWrite(texture, stream) == texture; });
    // The extension's size of 20 is the plugin record's 12-byte header plus its 8 bytes. Comparing
    // from the end of the chunk also shows that nothing follows it.
    std::vector<uint8_t> expectedTail = Words({3, 20, 0x303, kTexturePluginId, 8, 0x303});
    Append(&expectedTail, {'P', 'L', 'U', 'G', 'D', 'A', 'T', 'A'});
    ASSERT_GE(chunk.size(), expectedTail.size());
    EXPECT_EQ(std::vector<uint8_t>(chunk.end() - static_cast<ptrdiff_t>(expectedTail.size()),
                                   chunk.end()),
              expectedTail);
    // The fixed headers and word take 52 bytes, "carried" with its terminator 8, the empty mask
    // name 4 and the plugin record 20.
    EXPECT_EQ(TextureStreamGetSize(texture), 52 + 8 + 4 + 20);
    TextureDestroy(texture);

    const std::vector<uint8_t> body = Body(chunk, ChunkTypeTexture);
    Texture* read = ReadFrom(body, TextureStreamRead);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::memcmp(PluginData(read, texturePluginOffset), "PLUGDATA", 8), 0);
    // Takes the texture out again, so that the next read has to make a new one and not find
    // "carried" already held.
    TextureDestroy(read);

    // An extension that cannot be read gives the texture's reference back.
    failPluginRead = true;
    const int64_t live = CountingMemoryGet()->live;
    // The callback gives each texture a raster, so a texture left behind would show in the surface
    // count as well as in the allocations.
    const int32_t surfaces = RecordingDeviceRasterSurfaceCount();
    EXPECT_EQ(ReadFrom(body, TextureStreamRead), nullptr);
    EXPECT_EQ(TextureDictionaryFindTexture(TextureDictionaryGetCurrent(), "carried"), nullptr);
    EXPECT_EQ(CountingMemoryGet()->live, live);
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), surfaces);
}

// A writer writes only what its reader reads back: each name up to the longest string the
// reader takes is written and read back (the texture made under it, with its modes); one
// character more is refused before a byte with the reader's error, an earlier file kept. The
// same in a texture dictionary.
TEST_F(TextureChunkTest, NamesUpToTheLongestTheReaderTakesAreWrittenAndLongerOnesRefused) {
    ASSERT_EQ(TextureSetReadCallback(NamingRead), 1);
    // The terminator counts towards the body: one character less than the limit fills it exactly,
    // and a string as long as the limit is one byte over.
    const std::string longest(StringStreamMaxBody - 1, 'n');
    const std::string past(StringStreamMaxBody, 'p');
    const struct {
        const char* what;
        std::string name;
        std::string mask;
        bool refused;
    } rows[] = {
        {"the longest name and mask name", longest, longest, false},
        {"a name one longer", past, "mask", true},
        {"a mask name one longer", "name", past, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Texture* texture = TextureCreate(nullptr);
        TextureSetName(texture, row.name.c_str());
        TextureSetMaskName(texture, row.mask.c_str());
        TextureSetFilterMode(texture, TextureFilterLinear);
        TextureSetAddressMode(texture, TextureAddressClamp);
        const auto write = [texture](Stream* stream) {
            return TextureStreamWrite(texture, stream) == texture;
        };
        if (row.refused) {
            // Drops any earlier error, so that the code checked below belongs to this refusal.
            TakeCode();
            const UpFrontRefusal refusal = RefuseUpFront(write);
            EXPECT_TRUE(refusal.refused && refusal.nothingWritten && refusal.earlierKept);
            EXPECT_EQ(refusal.error.code, ErrorOutOfMemory);
        } else {
            Texture* read =
                ReadFrom(Body(WriteToMemory(write), ChunkTypeTexture), TextureStreamRead);
            ASSERT_NE(read, nullptr);
            // The original belongs to no dictionary, so the read cannot find it by name and has to
            // make a new texture through the callback.
            EXPECT_NE(read, texture);
            EXPECT_EQ(TextureGetName(read), row.name);
            EXPECT_EQ(TextureGetMaskName(read), row.mask);
            EXPECT_EQ(TextureGetFilterMode(read), TextureFilterLinear);
            EXPECT_EQ(TextureGetAddressMode(read), TextureAddressClamp);
            TextureDestroy(read);
        }
        TextureDestroy(texture);
    }
    // The same names in a dictionary, whose native textures hold them as string chunks too:
    // refused before the dictionary's first byte, not part way through it.
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.what) + ", in a dictionary");
        TextureDictionary* dictionary = TextureDictionaryCreate();
        TextureDictionaryAddTexture(
            dictionary, MakeTexture(row.name.c_str(), row.mask.c_str(), 4, 4, RasterFormat565,
                                    TextureFilterLinear, TextureAddressClamp, 1));
        const auto write = [dictionary](Stream* stream) {
            return TextureDictionaryStreamWrite(dictionary, stream) == dictionary;
        };
        if (row.refused) {
            TakeCode();
            const UpFrontRefusal refusal = RefuseUpFront(write);
            EXPECT_TRUE(refusal.refused && refusal.nothingWritten && refusal.earlierKept);
            EXPECT_EQ(refusal.error.code, ErrorOutOfMemory);
        } else {
            TextureDictionary* read =
                ReadFrom(Body(WriteToMemory(write), ChunkTypeTextureDictionary),
                         TextureDictionaryStreamRead);
            ASSERT_NE(read, nullptr);
            const std::vector<Texture*> back = Contents(read);
            // Fatal, because the checks that follow index the first element.
            ASSERT_EQ(back.size(), 1u);
            EXPECT_EQ(TextureGetName(back[0]), row.name);
            EXPECT_EQ(TextureGetMaskName(back[0]), row.mask);
            TextureDictionaryDestroy(read);
        }
        TextureDictionaryDestroy(dictionary);
    }
}

// A texture or dictionary writer failing part way (its extension's plugin, the device's
// native texture) marks the stream it was given: a file being written through it is given up
// at the close, the earlier file kept.
TEST_F(TextureChunkTest, AWriterFailingPartWayGivesUpTheFileBeingWritten) {
    // Both sizes are non-zero so that the extensions hold plugin data; otherwise failPluginWrite
    // would have nothing to refuse.
    texturePluginBytes = 8;
    dictionaryPluginBytes = 4;
    Texture* texture = TextureCreate(nullptr);
    TextureSetName(texture, "carried");
    TextureDictionary* dictionary = ThreeTextures();
    const struct {
        const char* what;
        std::function<bool(Stream*)> write;
        // Points at the switch that breaks this row's writer. It is turned on around a failing
        // write only, so the same writer also serves for the write that succeeds first.
        bool* refuse;
    } rows[] = {
        {"a texture whose plugin cannot write",
         [texture](Stream* s) { return TextureStreamWrite(texture, s) == texture; },
         &failPluginWrite},
        {"a dictionary whose plugins cannot write",
         [dictionary](Stream* s) {
             return TextureDictionaryStreamWrite(dictionary, s) == dictionary;
         },
         &failPluginWrite},
        {"a dictionary whose device cannot write a texture",
         [dictionary](Stream* s) {
             return TextureDictionaryStreamWrite(dictionary, s) == dictionary;
         },
         &device->refuseStandard[StandardFunctionNativeTextureWrite]},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const RefusedFileWrite left = WriteThenRefuseInAFile(row.write, [&row](Stream* s) {
            *row.refuse = true;
            // Part way: something of the chunk went into the stream before the failure.
            const bool written = row.write(s);
            *row.refuse = false;
            // The result is kept first so that the switch is off again before returning. Left on,
            // it would make the first, good write of the next row fail too.
            return written;
        });
        EXPECT_TRUE(left.firstWritten && left.refused);
        // The failure shows up at the close, which returns 0 and reports a write error even though
        // the writer had failed earlier.
        EXPECT_EQ(left.closed, 0);
        EXPECT_EQ(left.closing.code, ErrorStreamWrite);
        EXPECT_TRUE(left.earlierKept) << "the close put what was written over the earlier file";
        // A second failing write, this time kept as bytes, shows that output had already begun.
        // That sets these failures apart from the over-long names, which are refused before the
        // first byte.
        const WriteAttempt partWay = AttemptWrite([&row](Stream* s) {
            *row.refuse = true;
            const bool written = row.write(s);
            *row.refuse = false;
            return written;
        });
        EXPECT_FALSE(partWay.succeeded);
        EXPECT_FALSE(partWay.bytes.empty());
    }
    TextureDestroy(texture);
    TextureDictionaryDestroy(dictionary);
}

TEST_F(TextureChunkTest, ADictionaryRoundTripsThroughTheDevicesNativeTextures) {
    texturePluginBytes = 8;
    dictionaryPluginBytes = 4;
    TextureDictionary* dictionary = ThreeTextures();
    const std::vector<Texture*> written = Contents(dictionary);
    ASSERT_EQ(written.size(), 3u);
    // Fills the plugin data with 'a', 'b' and 'c' in list order, so that data attached to the
    // wrong texture would be noticed.
    uint8_t tag = 'a';
    for (Texture* texture : written)
        std::memset(PluginData(texture, texturePluginOffset), tag++, 8);
    std::memcpy(PluginData(dictionary, dictionaryPluginOffset), "DICT", 4);

    const std::vector<uint8_t> chunk = WriteDictionary(dictionary);
    const std::vector<uint8_t> body = Body(chunk, ChunkTypeTextureDictionary);
    EXPECT_EQ(TextureDictionaryStreamGetSize(dictionary), static_cast<int32_t>(body.size()));

    // The layout: the count, then one chunk 21 per texture in list order with the size
    // the device reported, then the dictionary's extension.
    EXPECT_EQ(Word(body, 0), 1u);
    EXPECT_EQ(Word(body, 4), 4u);
    EXPECT_EQ(Word(body, 12), 3u);
    // The first native chunk starts behind the count's struct: 12 bytes of header and 4 of body.
    size_t at = 16;
    int64_t total = 16;
    for (Texture* texture : written) {
        uint32_t native = 0;
        ASSERT_EQ(
            EngineCallStandardFunction(StandardFunctionNativeTextureGetSize, &native, texture, 0),
            1);
        EXPECT_EQ(Word(body, at), static_cast<uint32_t>(ChunkTypeNativeTexture));
        // The chunk's size is the device's data plus the texture's extension, which has a 12-byte
        // header and a 20-byte record (12 + 8).
        EXPECT_EQ(Word(body, at + 4), native + 12 + 20);
        EXPECT_EQ(Word(body, at + 8), 0x303u);
        // The device's data ends where the texture's extension begins.
        EXPECT_EQ(Word(body, at + 12 + native), static_cast<uint32_t>(ChunkTypeExtension));
        at += 12 + native + 12 + 20;
        // The same step counted another way, as a cross-check: 20 for the plugin record and 24 for
        // the two headers, the chunk's and its extension's.
        total += native + 20 + 24;
    }
    EXPECT_EQ(Word(body, at), static_cast<uint32_t>(ChunkTypeExtension));
    // The last 28 bytes are the dictionary's own extension: a 12-byte header, then a record of 12
    // + 4 for "DICT".
    EXPECT_EQ(body.size(), static_cast<size_t>(total + 12 + 16));
    EXPECT_EQ(at + 12 + 16, body.size());

    TextureDictionary* current = TextureDictionaryGetCurrent();
    TextureDictionary* read = ReadFrom(body, TextureDictionaryStreamRead);
    ASSERT_NE(read, nullptr);
    // Reading a dictionary must not make it the current one.
    EXPECT_EQ(TextureDictionaryGetCurrent(), current);
    EXPECT_EQ(std::memcmp(PluginData(read, dictionaryPluginOffset), "DICT", 4), 0);
    const std::vector<Texture*> back = Contents(read);
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // The copies come out as grass, Font, glass: each texture read goes to the front of the
        // list, so the one written last ends up first, and copy 0 pairs with original 2.
        const Texture* original = written[2 - i];  // read back in the reverse order
        const Texture* copy = back[i];
        SCOPED_TRACE(TextureGetName(original));
        EXPECT_STREQ(TextureGetName(copy), TextureGetName(original));
        // A mask name that was never set is stored as an empty string and so comes back as "", not
        // null.
        EXPECT_STREQ(TextureGetMaskName(copy),
                     TextureGetMaskName(original) != nullptr ? TextureGetMaskName(original) : "");
        EXPECT_EQ(TextureGetFilterMode(copy), TextureGetFilterMode(original));
        EXPECT_EQ(TextureGetAddressMode(copy), TextureGetAddressMode(original));
        EXPECT_EQ(copy->referenceCount, 1);
        EXPECT_EQ(copy->dictionary, read);
        EXPECT_EQ(RasterGetFormat(copy->raster), RasterGetFormat(original->raster));
        EXPECT_EQ(copy->raster->width, original->raster->width);
        EXPECT_EQ(copy->raster->height, original->raster->height);
        EXPECT_EQ(copy->raster->depth, original->raster->depth);
        EXPECT_EQ(Pixels(copy), Pixels(original));
        EXPECT_EQ(std::memcmp(PluginData(const_cast<Texture*>(copy), texturePluginOffset),
                              PluginData(const_cast<Texture*>(original), texturePluginOffset), 8),
                  0);
    }
    // The copies are textures like any other: found by name, destroyed with their
    // dictionary.
    EXPECT_EQ(TextureDictionaryFindTexture(read, "FONT"), back[1]);
    // Counted while the copies still exist. Their level counts have to be added up before the
    // destroy, since the rasters go with the dictionary.
    const int32_t surfaces = RecordingDeviceRasterSurfaceCount();
    int32_t theirs = 0;  // a surface a level
    for (const Texture* texture : back)
        theirs += RecordingDeviceSurfaceLevelCount(texture->raster);
    TextureDictionaryDestroy(read);
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), surfaces - theirs);
}

TEST_F(TextureChunkTest, ADictionaryWhoseNativeSizeCannotBeHadIsNotWritten) {
    TextureDictionary* dictionary = ThreeTextures();
    // The sizes are needed for the chunk headers and are asked for before output starts, so a
    // refusal here leaves the stream empty.
    device->refuseStandard[StandardFunctionNativeTextureGetSize] = true;
    EXPECT_EQ(TextureDictionaryStreamGetSize(dictionary), 0);
    Stream* stream = StreamOpen(StreamKindMemory, StreamAccessWrite, nullptr);
    EXPECT_EQ(TextureDictionaryStreamWrite(dictionary, stream), nullptr);
    StreamMemoryDescriptor out{};
    StreamClose(stream, &out);
    EXPECT_EQ(out.size, 0u);
    // The buffer handed out by the close belongs to the caller.
    MemoryFree(out.buffer);
    device->refuseStandard[StandardFunctionNativeTextureGetSize] = false;
    // A device that fails to write a texture: the dictionary's extension still follows.
    device->refuseStandard[StandardFunctionNativeTextureWrite] = true;
    stream = StreamOpen(StreamKindMemory, StreamAccessWrite, nullptr);
    EXPECT_EQ(TextureDictionaryStreamWrite(dictionary, stream), nullptr);
    StreamClose(stream, &out);
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(out.buffer),
                               static_cast<uint8_t*>(out.buffer) + out.size);
    MemoryFree(out.buffer);
    // What is left is the dictionary's header (12), the count's struct (16), the header of the
    // first native chunk and an empty extension's header. There is only one native header for
    // three textures, so the writer stops at the first failure.
    ASSERT_EQ(bytes.size(), 12u + 16 + 12 + 12);
    EXPECT_EQ(Word(bytes, 28), static_cast<uint32_t>(ChunkTypeNativeTexture));
    EXPECT_EQ(Word(bytes, 40), static_cast<uint32_t>(ChunkTypeExtension));
}

TEST_F(TextureChunkTest, AFailedDictionaryReadDestroysWhatItMade) {
    texturePluginBytes = 8;
    TextureDictionary* dictionary = ThreeTextures();
    const std::vector<uint8_t> body = Body(WriteDictionary(dictionary), ChunkTypeTextureDictionary);
    // Taken after the source dictionary exists, since that one stays alive through the test and
    // must not count as a leak.
    const int64_t live = CountingMemoryGet()->live;
    const int32_t surfaces = RecordingDeviceRasterSurfaceCount();

    // The device cannot read the second texture.
    const int32_t reads = device->standardCalls[StandardFunctionNativeTextureRead];
    // The device's call counter runs on from earlier calls, so the call to refuse is given
    // relative to it: the second from here. The first texture has been made by then and has to be
    // destroyed again.
    device->refuseStandardAt[StandardFunctionNativeTextureRead] = reads + 2;
    EXPECT_EQ(ReadFrom(body, TextureDictionaryStreamRead), nullptr);
    // Exactly two calls: the reader does not go on to the third texture after the failure.
    EXPECT_EQ(device->standardCalls[StandardFunctionNativeTextureRead] - reads, 2);
    EXPECT_EQ(CountingMemoryGet()->live, live);
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), surfaces);
    // Back to 0 so that the next read fails for its own reason, the plugin.
    device->refuseStandardAt[StandardFunctionNativeTextureRead] = 0;

    // A texture's extension cannot be read: that texture goes too.
    failPluginRead = true;
    EXPECT_EQ(ReadFrom(body, TextureDictionaryStreamRead), nullptr);
    EXPECT_EQ(CountingMemoryGet()->live, live);
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), surfaces);
    failPluginRead = false;

    // A native chunk of another version.
    std::vector<uint8_t> bad = body;
    // Offset 16 is the start of the first native chunk and its version is 8 bytes in. Only the low
    // byte changes, from 0x303 to 0x304.
    bad[16 + 8] = 0x04;  // version 0x304
    EXPECT_EQ(ReadFrom(bad, TextureDictionaryStreamRead), nullptr);
    EXPECT_EQ(TakeCode(), ErrorChunkVersion);
    EXPECT_EQ(CountingMemoryGet()->live, live);

    // A count beyond the chunks there are.
    bad = body;
    // The count sits at bytes 12 to 15, low byte first, so these two writes turn 3 into
    // 0x7F0000FF.
    bad[12] = 0xFF;
    bad[15] = 0x7F;
    EXPECT_EQ(ReadFrom(bad, TextureDictionaryStreamRead), nullptr);
    TakeCode();
    EXPECT_EQ(CountingMemoryGet()->live, live);
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), surfaces);
}

TEST_F(TextureChunkTest, EveryPrefixOfADictionaryChunkFailsCleanly) {
    texturePluginBytes = 8;
    dictionaryPluginBytes = 4;
    TextureDictionary* dictionary = TextureDictionaryCreate();
    TextureDictionaryAddTexture(dictionary,
                                MakeTexture("a", "m", 4, 4, RasterFormat565 | RasterFormatMipmap,
                                            TextureFilterMipNearest, TextureAddressWrap, 9));
    TextureDictionaryAddTexture(dictionary,
                                MakeTexture("b", nullptr, 3, 2, RasterFormatPal4 | RasterFormat888,
                                            TextureFilterLinear, TextureAddressClamp, 5));
    const std::vector<uint8_t> body = Body(WriteDictionary(dictionary), ChunkTypeTextureDictionary);
    const int64_t live = CountingMemoryGet()->live;
    const int32_t surfaces = RecordingDeviceRasterSurfaceCount();
    // Stops one byte short of the full body. The complete one is read after the loop, which shows
    // that the prefixes fail for their length and not for their content.
    for (size_t length = 0; length < body.size(); ++length) {
        TextureDictionary* read = ReadFrom(
            std::vector<uint8_t>(body.begin(), body.begin() + static_cast<ptrdiff_t>(length)),
            TextureDictionaryStreamRead);
        EXPECT_EQ(read, nullptr) << "prefix of " << length << " bytes";
        // Should a prefix be accepted after all, its dictionary is destroyed so that the counts
        // below still compare.
        if (read != nullptr)
            TextureDictionaryDestroy(read);
        TakeCode();
        // Fatal, since one leak would put the baseline out for each longer prefix and repeat the
        // same failure many times.
        ASSERT_EQ(CountingMemoryGet()->live, live) << "prefix of " << length << " bytes";
        ASSERT_EQ(RecordingDeviceRasterSurfaceCount(), surfaces)
            << "prefix of " << length << " bytes";
    }
    TextureDictionary* whole = ReadFrom(body, TextureDictionaryStreamRead);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(Contents(whole).size(), 2u);
}

TEST_F(TextureChunkTest, ADeviceWithoutMipmapsKeepsLevelZeroAndReadsOn) {
    TextureDictionary* dictionary = TextureDictionaryCreate();
    Texture* mipmapped = MakeTexture("mip", nullptr, 16, 16, RasterFormat565 | RasterFormatMipmap,
                                     TextureFilterMipLinear, TextureAddressWrap, 4);
    TextureDictionaryAddTexture(dictionary, mipmapped);
    TextureDictionaryAddTexture(
        dictionary, MakeTexture("after", nullptr, 4, 4, RasterFormat565, TextureFilterLinear,
                                TextureAddressWrap, 8));
    const std::vector<uint8_t> body = Body(WriteDictionary(dictionary), ChunkTypeTextureDictionary);
    // The abilities are taken away only after the chunk has been written, so the body holds levels
    // that the device reading it cannot use.
    RecordingDeviceCaps()->dpcTriCaps.dwTextureFilterCaps &=
        ~(D3DPTFILTERCAPS_MIPNEAREST | D3DPTFILTERCAPS_MIPLINEAR |
          D3DPTFILTERCAPS_LINEARMIPNEAREST | D3DPTFILTERCAPS_LINEARMIPLINEAR);
    TextureDictionary* read = ReadFrom(body, TextureDictionaryStreamRead);
    ASSERT_NE(read, nullptr);
    const std::vector<Texture*> back = Contents(read);
    ASSERT_EQ(back.size(), 2u);
    // Read back in the reverse order: the mip-mapped texture, written last, comes first.
    EXPECT_STREQ(TextureGetName(back[0]), "mip");
    // The mipmap flag is gone, leaving the plain 565 format.
    EXPECT_EQ(RasterGetFormat(back[0]->raster), RasterFormat565);
    const auto levels = Pixels(back[0]);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0], Pixels(mipmapped)[0]);
    EXPECT_STREQ(TextureGetName(back[1]), "after");
    // Element 0 of the source list is "after", which was added last. Its pixels come out right
    // only if the reader passed over the unused levels of the texture before it.
    EXPECT_EQ(Pixels(back[1]), Pixels(Contents(dictionary)[0]));
}

TEST_F(TextureChunkTest, StreamInfoReadsTheFirstBytesOfTheNextStruct) {
    std::vector<uint8_t> bytes = Words({2, 4, 0x303, 0});  // skipped on the way
    // The struct's size is 12. In its first word, 0x0403, the low byte is 3 and the next is 4; the
    // words 7 and 9 are there to be skipped.
    Append(&bytes, Words({1, 12, 0x200, 0x0403, 7, 9}));
    Append(&bytes, StringChunk("after"));
    int32_t info[2] = {-1, -1};
    int32_t size = 0;
    std::string after;
    // The read step does nothing, so the stream reaches the second function untouched. The type is
    // spelled out because it cannot be deduced from a lambda.
    ReadFrom<int32_t>(
        bytes, [](Stream*) { return static_cast<int32_t*>(nullptr); },
        [&](Stream* stream) {
            EXPECT_EQ(TextureDictionaryStreamGetInfo(stream, info, &size), info);
            char* s = StringStreamRead(stream);
            after = s != nullptr ? s : "";
            StringFree(s);
        });
    EXPECT_EQ(info[0], 3);
    EXPECT_EQ(info[1], 4);
    // The size counts the header too: 12 + 12.
    EXPECT_EQ(size, 24);
    EXPECT_EQ(after, "after");
    // A body too short for the information: null, and nothing read from behind it.
    bytes = Words({1, 4, 0x303, 0x0201});
    Append(&bytes, StringChunk("behind"));
    ReadFrom<int32_t>(
        bytes, [](Stream*) { return static_cast<int32_t*>(nullptr); },
        [&](Stream* stream) {
            // The 4-byte body is smaller than the information asked for. The stream still has to
            // end up at the next chunk, which the string read shows.
            EXPECT_EQ(TextureDictionaryStreamGetInfo(stream, info, &size), nullptr);
            char* s = StringStreamRead(stream);
            after = s != nullptr ? s : "";
            StringFree(s);
        });
    EXPECT_EQ(after, "behind");
}

}  // namespace
