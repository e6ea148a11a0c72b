// Native textures: the body's layout and size, round trips through texture dictionaries
// for every texture format, foreign and odd bodies, and dictionaries exchanged between two
// displays.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/core/device.h"
#include "engine/core/engine.h"
#include "engine/d3d/dds_data.h"
#include "engine/d3d/raster_surfaces.h"
#include "tests/engine/d3d/dds_fixture.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/driver_fixture.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/d3d/recording_device.h"
#include "tests/support/memory_streams.h"

namespace {

// The vector more must be a different one from bytes, since insert may not take iterators into the
// vector it grows.
void Append(std::vector<uint8_t>* bytes, const std::vector<uint8_t>& more) {
    bytes->insert(bytes->end(), more.begin(), more.end());
}

// A texture on the running device with patterns in every level and the palette.
Texture* MakeTexture(const char* name, const char* mask, int32_t width, int32_t height,
                     uint32_t flags, int32_t filter, int32_t address, uint32_t seed,
                     int32_t levels) {
    SCOPED_TRACE(name);
    Raster* raster = RasterCreate(width, height, 0, RasterTypeTexture | flags);
    // A fatal assertion cannot be used in a function that returns a value, so a failed creation is
    // recorded here and handed on as null. Callers have to check for it before they use the
    // texture.
    EXPECT_NE(raster, nullptr);
    if (raster == nullptr)
        return nullptr;
    // Only the first levels levels are filled, and the seed sets the pattern, so textures made
    // with different seeds can be told apart when they are compared.
    FillRaster(raster, levels, seed);
    Texture* texture = TextureCreate(raster);
    TextureSetName(texture, name);
    // With a null mask the mask name is left as TextureCreate set it; after a round trip such a
    // texture reads back with an empty mask name.
    if (mask != nullptr)
        TextureSetMaskName(texture, mask);
    TextureSetFilterMode(texture, filter);
    TextureSetAddressMode(texture, address);
    return texture;
}

// The stream records' pool gets its first block now, so that counts of live allocations
// hold only what a read leaves behind.
void WarmUpStreams() {
    uint8_t byte = 0;
    // One readable byte is enough, because the stream is only opened and closed again and nothing
    // is read from it.
    StreamMemoryDescriptor one{&byte, 1};
    StreamClose(StreamOpen(StreamKindMemory, StreamAccessRead, &one), nullptr);
}

// Runs the engine's native texture reader over body as a memory stream and returns the reader's
// own result, 1 for a texture and 0 for a refusal. The starting value of -1 matches neither, so a
// reader that was never called cannot pass for either. The count of unread bytes goes to
// remaining, which may be null.
int32_t ReadNative(const std::vector<uint8_t>& body, Texture** texture, uint64_t* remaining) {
    int32_t result = -1;
    ReadFromBytes(
        body,
        [&](Stream* stream) {
            // The last argument is the length of the body, which the reader needs as the body
            // carries no total of its own.
            result = EngineCallStandardFunction(StandardFunctionNativeTextureRead, stream, texture,
                                                static_cast<int32_t>(body.size()));
        },
        remaining);
    return result;
}

// Returns the bytes that the engine's native texture writer puts out for the texture. The writer
// takes no length, so the last argument is 0, and its result is turned into the success flag that
// WriteToMemory expects.
std::vector<uint8_t> WriteNative(Texture* texture) {
    return WriteToMemory([texture](Stream* stream) {
        return EngineCallStandardFunction(StandardFunctionNativeTextureWrite, stream, texture, 0) ==
               1;
    });
}

// Gives each test an engine of its own on the default display, with the counting memory functions
// installed so that a test can compare allocations before and after a read.
class DriverNativeTextureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs on an
        // engine that did not start.
        ASSERT_TRUE(DriverEngineStart({nullptr, 0, CountingMemoryInstall()}));
        WarmUpStreams();
    }
    void TearDown() override { DriverEngineShutDown(); }
};

// Checks one body word by word, then reads it back. The size is asked for first and compared with
// the bytes written, so the size function and the writer are held to the same layout.
TEST_F(DriverNativeTextureTest, A64x64Texture565WritesItsSevenLevelsAndTheSizeItReports) {
    Texture* texture =
        MakeTexture("brick", "brickmask", 64, 64, RasterFormat565 | RasterFormatMipmap,
                    TextureFilterMipLinear, TextureAddressClamp, 3, 7);
    Raster* raster = texture->raster;
    // Halving 64 down to 1 gives 64, 32, 16, 8, 4, 2 and 1, hence seven levels.
    ASSERT_EQ(RasterLevelCount(raster), 7);
    // 128 + 2 x (4096 + 1024 + 256 + 64 + 16 + 4 + 1) bytes of DDS block; the two struct
    // chunks, the string chunks ("brick" in 8 bytes, "brickmask" in 12) and the headers.
    const uint32_t ddsLength = 128 + 2 * (4096 + 1024 + 256 + 64 + 16 + 4 + 1);
    EXPECT_EQ(DriverDdsLength(raster), ddsLength);
    uint32_t size = 0;
    // The size function takes the address of the result where the read and write functions take
    // the stream.
    ASSERT_EQ(EngineCallStandardFunction(StandardFunctionNativeTextureGetSize, &size, texture, 0),
              1);
    // In order: the first struct chunk with its 12-byte header and 8 bytes of data, the two
    // strings with their headers, and the second struct chunk's header and its DDS block. The
    // final 12 is a chunk header that closes the body. With a block of 11050 bytes the sum is
    // 11126.
    EXPECT_EQ(size, 20u + 8 + 12 + 12 + 12 + ddsLength + 12);

    const std::vector<uint8_t> body = WriteNative(texture);
    ASSERT_EQ(body.size(), size);
    EXPECT_EQ(LoadWord(body, 0), 1u);
    EXPECT_EQ(LoadWord(body, 4), 8u);
    EXPECT_EQ(LoadWord(body, 8), 0x303u);
    EXPECT_EQ(std::memcmp(body.data() + 12, "D3D\0", 4), 0);
    EXPECT_EQ(LoadWord(body, 16), 0x304u);  // filter 4, address 3
    std::vector<uint8_t> strings = StringChunk("brick");
    Append(&strings, StringChunk("brickmask"));
    EXPECT_TRUE(std::equal(strings.begin(), strings.end(), body.begin() + 20));
    // The strings take 20 and 24 bytes, so the second struct chunk starts at 64 and its DDS block
    // at 76.
    const size_t at = 20 + strings.size();
    EXPECT_EQ(LoadWord(body, at), 1u);
    EXPECT_EQ(LoadWord(body, at + 4), ddsLength);
    EXPECT_EQ(LoadWord(body, at + 8), 0x303u);

    // The description as the device has it, pitch flag, texture and system-memory caps
    // and texture management cleared.
    const size_t dds = at + 12;
    // The little-endian word for the four characters "DDS ", which open the block. The 124-byte
    // surface description follows, so the pixels start 128 bytes in.
    EXPECT_EQ(LoadWord(body, dds), 0x20534444u);
    EXPECT_EQ(LoadWord(body, dds + 4), 124u);
    const uint32_t flags = LoadWord(body, dds + 8);
    EXPECT_EQ(flags & kDdsdPitch, 0u);
    EXPECT_EQ(flags & (kDdsdBasic | kDdsdMipCount), kDdsdBasic | kDdsdMipCount);
    EXPECT_EQ(LoadWord(body, dds + 12), 64u);
    EXPECT_EQ(LoadWord(body, dds + 16), 64u);
    EXPECT_EQ(LoadWord(body, dds + 28), 7u);
    // This is the description's surface pointer, which means nothing outside the process that
    // wrote it and so has to be zero in the stream.
    EXPECT_EQ(LoadWord(body, dds + 40), 0u);
    EXPECT_EQ(LoadWord(body, dds + 88), 16u);
    // The masks of 565: five bits of red at the top, six of green, five of blue.
    EXPECT_EQ(LoadWord(body, dds + 92), 0xF800u);
    EXPECT_EQ(LoadWord(body, dds + 96), 0x07E0u);
    EXPECT_EQ(LoadWord(body, dds + 100), 0x001Fu);
    const uint32_t caps = LoadWord(body, dds + 108);
    EXPECT_EQ(caps & (kCapsMipmap | kCapsComplex), kCapsMipmap | kCapsComplex);
    EXPECT_EQ(caps & (kCapsTexture | DDSCAPS_SYSTEMMEMORY), 0u);
    EXPECT_EQ(LoadWord(body, dds + 112) & DDSCAPS2_TEXTUREMANAGE, 0u);
    // The levels follow without padding, to the end of the body.
    size_t level = dds + 128;
    for (int32_t i = 0; i < 7; ++i) {
        const std::vector<uint8_t> pixels = LevelPixels(raster, i);
        // Two bytes a pixel, so level 0 has 8192 bytes and level 6, a single pixel, has 2. A row
        // padded to a wider pitch would fail here or shift the levels behind it.
        ASSERT_EQ(pixels.size(), 2u * (64 >> i) * (64 >> i));
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), body.begin() + level)) << i;
        level += pixels.size();
    }
    EXPECT_EQ(level, body.size());

    Texture* read = nullptr;
    // Starts at 1 so that the 0 expected below must come from the read.
    uint64_t remaining = 1;
    ASSERT_EQ(ReadNative(body, &read, &remaining), 1);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(remaining, 0u);
    EXPECT_STREQ(TextureGetName(read), "brick");
    EXPECT_STREQ(TextureGetMaskName(read), "brickmask");
    EXPECT_EQ(TextureGetFilterMode(read), TextureFilterMipLinear);
    EXPECT_EQ(TextureGetAddressMode(read), static_cast<int32_t>(TextureAddressClamp));
    EXPECT_EQ(read->referenceCount, 1);
    EXPECT_EQ(RasterGetFormat(read->raster), RasterFormat565 | RasterFormatMipmap);
    EXPECT_EQ(read->raster->depth, 16);
    EXPECT_EQ(RasterLevelCount(read->raster), 7);
    EXPECT_EQ(RasterContents(read->raster, 7), RasterContents(raster, 7));
    TextureDestroy(read);
    TextureDestroy(texture);
}

// Writes one dictionary of 16 textures, reads it back while the first is still alive, and compares
// the textures pair by pair. Both dictionaries are on the device at once, which is why the chain
// count doubles and then falls back.
TEST_F(DriverNativeTextureTest, DictionariesRoundTripEveryOfferedFormatWithAndWithoutLevels) {
    struct Case {
        uint32_t flags;
        int32_t width, height;
        int32_t levels;
    };
    // The default display offers 565, 555, 1555, 4444, 8888 and palettes of 256 and 16
    // entries; odd widths show the 4-bit rows.
    const uint32_t formats[] = {RasterFormat565,
                                RasterFormat555,
                                RasterFormat1555,
                                RasterFormat4444,
                                RasterFormat8888,
                                RasterFormatPal8 | RasterFormat888,
                                RasterFormatPal4 | RasterFormat888};
    std::vector<Case> cases;
    for (uint32_t format : formats) {
        cases.push_back({format, 13, 5, 1});
        // The chain ends when the shorter side reaches 1: 16x8, 8x4, 4x2 and 2x1 make four levels.
        cases.push_back({format | RasterFormatMipmap, 16, 8, 4});
    }
    cases.push_back({RasterFormat565 | RasterFormatMipmap | RasterFormatAutoMipmap, 8, 8, 4});
    // 4-bit rows of 33 bytes in the block, 17 in memory rows of 32.
    cases.push_back({RasterFormatPal4 | RasterFormat888, 33, 3, 1});

    TextureDictionary* dictionary = TextureDictionaryCreate();
    // These are plain pointers to textures that the dictionary holds, so they are good only until
    // the dictionary is destroyed at the end.
    std::map<std::string, Texture*> written;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string name = "tex" + std::to_string(i);
        // The levels above 0 of an auto-mipmapped raster are the device's to write.
        const bool automatic = (c.flags & RasterFormatAutoMipmap) != 0;
        // The remainders run the filter modes through 1 to 6 and the address modes through 1 to 4,
        // and every second texture has a mask name. Sixteen cases reach each of these values at
        // least twice.
        Texture* texture =
            MakeTexture(name.c_str(), i % 2 == 0 ? "mask" : nullptr, c.width, c.height, c.flags,
                        1 + static_cast<int32_t>(i % 6), 1 + static_cast<int32_t>(i % 4),
                        static_cast<uint32_t>(i), automatic ? 1 : c.levels);
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(RasterLevelCount(texture->raster), c.levels) << name;
        TextureDictionaryAddTexture(dictionary, texture);
        written[name] = texture;
    }
    const std::vector<uint8_t> body = DictionaryBody(dictionary);
    // Counted after the writing and before the reading, so that destroying the read dictionary
    // must bring the count back to exactly this number.
    const uint32_t surfaces = PlatformLiveObjectCount(PlatformObjectKind::Surface);
    TextureDictionary* read = ReadDictionaryFrom(body);
    ASSERT_NE(read, nullptr);
    // Each texture of either dictionary counts once: 16 written and 16 read make 32.
    EXPECT_EQ(DriverTexChainCount(), 2 * static_cast<int32_t>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "tex" + std::to_string(i);
        SCOPED_TRACE(name);
        const Texture* original = written[name];
        Texture* copy = TextureDictionaryFindTexture(read, name.c_str());
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(TextureGetMaskName(copy), i % 2 == 0 ? "mask" : "");
        EXPECT_EQ(TextureGetFilterMode(copy), TextureGetFilterMode(original));
        EXPECT_EQ(TextureGetAddressMode(copy), TextureGetAddressMode(original));
        EXPECT_EQ(RasterGetFormat(copy->raster), cases[i].flags);
        EXPECT_EQ(copy->raster->width, cases[i].width);
        EXPECT_EQ(copy->raster->height, cases[i].height);
        EXPECT_EQ(copy->raster->depth, original->raster->depth);
        EXPECT_EQ(RasterLevelCount(copy->raster), cases[i].levels);
        // For the auto-mipmapped case this covers all four levels, though the test filled only
        // level 0.
        EXPECT_EQ(RasterContents(copy->raster, cases[i].levels),
                  RasterContents(original->raster, cases[i].levels));
    }
    TextureDictionaryDestroy(read);
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Surface), surfaces);
    EXPECT_EQ(DriverTexChainCount(), static_cast<int32_t>(cases.size()));
    TextureDictionaryDestroy(dictionary);
}

// The reader has to look at the platform tag before anything that depends on the platform. It then
// returns 0 with a null texture and no error, leaving the stream right behind the first struct
// chunk.
TEST_F(DriverNativeTextureTest, AForeignPlatformTagIsRefusedWithoutErrorBehindItsEightBytes) {
    std::vector<uint8_t> body = LittleEndianBytes({1, 8, 0x303});
    Append(&body, {'O', 'G', 'L', 0, 2, 1, 0, 0});
    Append(&body, StringChunk("name"));
    Append(&body, StringChunk(""));
    // The pointer starts at a real object, so the null expected below shows that the reader clears
    // it on refusal.
    Texture placeholder{};
    Texture* texture = &placeholder;
    uint64_t remaining = 0;
    EXPECT_EQ(ReadNative(body, &texture, &remaining), 0);
    EXPECT_EQ(texture, nullptr);
    // The first chunk takes 20 bytes and the strings 20 and 16, so 36 of the 56 bytes stay unread.
    EXPECT_EQ(remaining, body.size() - 20);
    EXPECT_EQ(DriverTakeError().code, ErrorNone);
}

// Damages one header word at a time in a valid body. A surplus in the first chunk must still read;
// every row of the table must fail, give a null texture and leave nothing allocated.
TEST_F(DriverNativeTextureTest, OddStructChunks) {
    Texture* texture = MakeTexture("t", nullptr, 4, 4, RasterFormat4444, TextureFilterLinear,
                                   TextureAddressMirror, 8, 1);
    const std::vector<uint8_t> body = WriteNative(texture);
    // Taken while the source texture is alive and after its body was written, so both sides of the
    // later comparison include it.
    const LeftOvers before = CountLeftOvers();
    const size_t ddsChunk = 20 + 16 + 16;  // behind the two string chunks ("t" and "")
    ASSERT_EQ(LoadWord(body, ddsChunk), 1u);

    // A first struct chunk longer than 8 bytes: the surplus is passed over.
    std::vector<uint8_t> longer(body.begin(), body.begin() + 20);
    // Only the length word changes, from 8 to 12. The four extra bytes go in right behind the
    // chunk's data, ahead of the strings.
    StoreWord(&longer, 4, 12);
    Append(&longer, {0xAA, 0xBB, 0xCC, 0xDD});
    longer.insert(longer.end(), body.begin() + 20, body.end());
    Texture* read = nullptr;
    uint64_t remaining = 1;
    ASSERT_EQ(ReadNative(longer, &read, &remaining), 1);
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(TextureGetAddressMode(read), static_cast<int32_t>(TextureAddressMirror));
    EXPECT_EQ(RasterContents(read->raster, 1), RasterContents(texture->raster, 1));
    TextureDestroy(read);

    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        uint32_t error;
    };
    // The versions lie on both sides of the 0x303 that the writer uses, and 127 is one byte short
    // of the smallest DDS block. In this table ErrorNone means that the error code is not
    // compared, not that none is expected.
    const Case cases[] = {
        {"first struct shorter than 8 bytes", 4, 4, ErrorNone},
        {"first struct of version 0x304", 8, 0x304, ErrorChunkVersion},
        {"first struct of version 0x300", 8, 0x300, ErrorChunkVersion},
        {"DDS struct of version 0x304", ddsChunk + 8, 0x304, ErrorChunkVersion},
        {"DDS struct shorter than a DDS header", ddsChunk + 4, 127, ErrorNone},
        {"DDS struct longer than the body", ddsChunk + 4, 0x7FFFFFFF, ErrorNone},
        {"no DDS struct", ddsChunk, 5, ErrorNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = body;
        StoreWord(&bad, c.at, c.value);
        // Reset to a live texture for each case, so a null left by the case before cannot satisfy
        // the check.
        read = texture;
        EXPECT_EQ(ReadNative(bad, &read, nullptr), 0);
        EXPECT_EQ(read, nullptr);
        const uint32_t error = DriverTakeError().code;
        if (c.error != ErrorNone) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(CountLeftOvers(), before);
    }
    TextureDestroy(texture);
}

// A raster of size 0x0 gives the functions nothing to write. Both must return 0, and the writer
// must do so before it puts out even a chunk header.
TEST_F(DriverNativeTextureTest, ATextureWithoutSurfaceHasNoBody) {
    Texture* texture = TextureCreate(RasterCreate(0, 0, 0, RasterTypeTexture));
    ASSERT_NE(texture, nullptr);
    uint32_t size = 99;
    EXPECT_EQ(EngineCallStandardFunction(StandardFunctionNativeTextureGetSize, &size, texture, 0),
              0);
    // A write stream opened without a descriptor grows its own buffer. Closing it hands the buffer
    // to the caller, who has to free it.
    Stream* stream = StreamOpen(StreamKindMemory, StreamAccessWrite, nullptr);
    EXPECT_EQ(EngineCallStandardFunction(StandardFunctionNativeTextureWrite, stream, texture, 0),
              0);
    StreamMemoryDescriptor out{};
    StreamClose(stream, &out);
    EXPECT_EQ(out.size, 0u);
    MemoryFree(out.buffer);
    TextureDestroy(texture);
}

// Textures of the formats both devices offer, recorded on one device and compared on the
// other.
struct Exchanged {
    const char* name;
    uint32_t flags;
    int32_t width, height, levels;
};
constexpr Exchanged kExchanged[] = {
    {"mip565", RasterFormat565 | RasterFormatMipmap, 16, 8, 4},
    {"alpha4444", RasterFormat4444, 13, 5, 1},
    {"full8888", RasterFormat8888, 7, 3, 1},
    {"pal8", RasterFormatPal8 | RasterFormat888, 9, 4, 1},
    {"pal4", RasterFormatPal4 | RasterFormat888, 5, 3, 1},
    {"widePal4", RasterFormatPal4 | RasterFormat888, 33, 2, 1},
};
// Holds copies instead of pointers, because the engine that owned the rasters is shut down before
// the comparison takes place.
struct Recorded {
    uint32_t format;
    int32_t width, height, depth;
    std::vector<std::vector<uint8_t>> contents;
};
using Records = std::map<std::string, Recorded>;

// Builds the table's textures on whichever device is running, notes in records what each raster
// held, and returns the dictionary's bytes. The dictionary is destroyed before returning, so the
// engine can be shut down straight afterwards.
std::vector<uint8_t> WriteExchanged(Records* records) {
    TextureDictionary* dictionary = TextureDictionaryCreate();
    uint32_t seed = 40;
    for (const Exchanged& e : kExchanged) {
        Texture* texture = MakeTexture(e.name, nullptr, e.width, e.height, e.flags,
                                       TextureFilterLinear, TextureAddressWrap, seed++, e.levels);
        // The dictionary then stays short, which the count in CompareExchanged reports.
        if (texture == nullptr)
            break;
        TextureDictionaryAddTexture(dictionary, texture);
        Raster* raster = texture->raster;
        (*records)[e.name] = Recorded{RasterGetFormat(raster), raster->width, raster->height,
                                      raster->depth, RasterContents(raster, e.levels)};
    }
    std::vector<uint8_t> body = DictionaryBody(dictionary);
    TextureDictionaryDestroy(dictionary);
    return body;
}

// The fatal checks leave only this function, so the caller still goes on to its clean-up and must
// test read for null itself.
void CompareExchanged(TextureDictionary* read, const Records& records) {
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(DictionaryContents(read).size(), std::size(kExchanged));
    for (const Exchanged& e : kExchanged) {
        SCOPED_TRACE(e.name);
        Texture* texture = TextureDictionaryFindTexture(read, e.name);
        // Returns before the lookup in records, which would throw for a name that was never
        // recorded.
        ASSERT_NE(texture, nullptr);
        const Recorded& recorded = records.at(e.name);
        Raster* raster = texture->raster;
        EXPECT_EQ(RasterGetFormat(raster), recorded.format);
        EXPECT_EQ(raster->width, recorded.width);
        EXPECT_EQ(raster->height, recorded.height);
        EXPECT_EQ(raster->depth, recorded.depth);
        EXPECT_EQ(RasterContents(raster, e.levels), recorded.contents);
    }
}

// Between the default display (a 32-bit desktop) and the recording device's (16-bit).
TEST(DriverNativeTextureExchange, ADictionaryWrittenOnOneDisplayReadsOnTheOther) {
    ASSERT_TRUE(DriverEngineStart({nullptr, 0, CountingMemoryInstall()}));
    Records records;
    const std::vector<uint8_t> body = WriteExchanged(&records);
    // The first engine has to be down before the other starts. The body and the records outlive it
    // because they are held in standard containers.
    DriverEngineShutDown();

    ASSERT_TRUE(EngineStartOnRecordingDevice(0, CountingMemoryInstall()));
    TextureDictionary* read = ReadDictionaryFrom(body);
    CompareExchanged(read, records);
    if (read != nullptr)
        TextureDictionaryDestroy(read);
    EngineShutDown();
}

// The same exchange in the other direction. Each engine is ended by the shutdown that belongs to
// its start: EngineShutDown for the recording device, DriverEngineShutDown for the default
// display.
TEST(DriverNativeTextureExchange, ADictionaryWrittenOnTheOtherDisplayReadsOnTheFirst) {
    ASSERT_TRUE(EngineStartOnRecordingDevice(0, CountingMemoryInstall()));
    Records records;
    const std::vector<uint8_t> body = WriteExchanged(&records);
    EngineShutDown();

    ASSERT_TRUE(DriverEngineStart({nullptr, 0, CountingMemoryInstall()}));
    TextureDictionary* read = ReadDictionaryFrom(body);
    CompareExchanged(read, records);
    if (read != nullptr)
        TextureDictionaryDestroy(read);
    DriverEngineShutDown();
}

}  // namespace
