// The procedural textures and their files: PNG form, the BMP layout, channel floors,
// the hues that tell models from the world, and independence from the order of making.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/random.h"
#include "tests/tools/resgen/resources_fixture.h"
#include "tools/resgen/images.h"
#include "tools/resgen/layout.h"

using namespace resgen;

namespace {

// Checks the textures in two ways: PaintTexture's pictures are examined in memory, and the
// generated PNG files are walked chunk by chunk as raw bytes. Paint turns a name into a Picture,
// and CountTexels runs one of the three hue predicates over its RGB triples. BmpBytes is tried on
// a tiny hand-made picture, so that its output can be compared with bytes worked out by hand. One
// test moves the KorvelRand sequence between two paintings of the same texture, because a painter
// may not depend on where that sequence stands.
Picture Paint(const char* name) {
    for (const TextureSpec& texture : kTextures) {
        if (std::string(texture.name) == name) {
            Picture picture;
            EXPECT_TRUE(PaintTexture(texture, &picture)) << name;
            return picture;
        }
    }
    // ADD_FAILURE does not leave the function, so the caller goes on with a picture without
    // texels. CountTexels gives 0 for that, and only the failure recorded here keeps a "no such
    // hue" check from passing on a misspelt name.
    ADD_FAILURE() << "no texture " << name;
    return {};
}

// The hues the first-frame tests look for: the shirt's magenta, the trousers' blue and
// the cup's cyan.
bool Magenta(const uint8_t* p) {
    // The products are int, so doubling a bright green cannot wrap. (130, 60, 125) counts, since
    // both exceed 120; with green 65 it does not. The floor of 60 drops near-black texels.
    return p[0] > 2 * p[1] && p[2] > 2 * p[1] && p[0] > 60;
}
bool Blue(const uint8_t* p) {
    // Green is not looked at, so the hues may overlap: (40, 120, 120) counts as Blue and as Cyan.
    return p[2] > 2 * p[0] && p[2] > 60;
}
bool Cyan(const uint8_t* p) {
    return p[1] > 1.4 * p[0] && p[2] > 1.4 * p[0] && p[1] > 60;
}

int CountTexels(const Picture& picture, bool (*hue)(const uint8_t*)) {
    int count = 0;
    // The triples are packed without row padding. The predicate reads three bytes from each start,
    // so the size must be a multiple of 3.
    for (size_t i = 0; i < picture.rgb.size(); i += 3)
        count += hue(&picture.rgb[i]);
    return count;
}

}  // namespace

TEST(ResgenImages, PngFilesAre8BitRgbWithoutAncillaryChunks) {
    for (const TextureSpec& texture : kTextures) {
        if (texture.kind != ImageFileKind::Png)
            continue;
        const std::string bytes =
            GeneratedFile(std::string(kTextureFolder) + texture.name + ".png");
        // 33 bytes are the 8-byte signature and a whole IHDR chunk: 4 of length, 4 of type, 13 of
        // data and 4 of CRC. It must stop the test, as the reads below index into the file.
        ASSERT_GT(bytes.size(), 33u) << texture.name;
        ASSERT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        std::vector<std::string> chunks;
        for (size_t at = 8; at + 8 <= bytes.size();) {
            // Chunk lengths are big-endian. Each char goes through uint8_t first, because a signed
            // char of 0x80 or more would spread its sign over the higher bytes.
            const uint32_t length = (static_cast<uint8_t>(bytes[at]) << 24) |
                                    (static_cast<uint8_t>(bytes[at + 1]) << 16) |
                                    (static_cast<uint8_t>(bytes[at + 2]) << 8) |
                                    static_cast<uint8_t>(bytes[at + 3]);
            const std::string type = bytes.substr(at + 4, 4);
            if (type == "IHDR") {
                auto big = [&](size_t o) {
                    return (static_cast<uint8_t>(bytes[o]) << 24) |
                           (static_cast<uint8_t>(bytes[o + 1]) << 16) |
                           (static_cast<uint8_t>(bytes[o + 2]) << 8) |
                           static_cast<uint8_t>(bytes[o + 3]);
                };
                // The chunk's data starts at at + 8, with the width first and the height four
                // bytes later. For the leading IHDR these are file bytes 16 and 20.
                EXPECT_EQ(big(at + 8), texture.size);
                EXPECT_EQ(big(at + 12), texture.size);
                EXPECT_EQ(bytes[at + 16], 8) << texture.name;  // bit depth
                EXPECT_EQ(bytes[at + 17], 2) << texture.name;  // RGB
                EXPECT_EQ(bytes[at + 20], 0) << texture.name;  // not interlaced
            }
            // Neighbouring chunks of one type are noted once, so image data split over several
            // IDATs still passes, while an extra chunk of another type lengthens the list.
            if (chunks.empty() || chunks.back() != type)
                chunks.push_back(type);
            // 12 is the length, type and CRC fields, which the chunk's own length does not count.
            at += 12 + length;
        }
        EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"})) << texture.name;
    }
}

TEST(ResgenImages, BmpIsBottomUp24BitWithTheFortyByteHeader) {
    // 3 x 2: rows of 9 bytes padded to 12.
    const Picture picture{3,
                          2,
                          {10, 20, 30, 11, 21, 31, 12, 22, 32,  // top row
                           40, 50, 60, 41, 51, 61, 42, 52, 62}};
    const std::vector<uint8_t> bytes = BmpBytes(picture);
    // 54 is the 14-byte file header and the 40-byte info header. With two rows of 12 the file has
    // 78 bytes, the size its header must state.
    ASSERT_EQ(bytes.size(), 54u + 2 * 12);
    const std::string s(bytes.begin(), bytes.end());
    EXPECT_EQ(s.substr(0, 2), "BM");
    EXPECT_EQ(LoadU32(s, 2), 78u);
    EXPECT_EQ(LoadU32(s, 10), 54u);
    EXPECT_EQ(LoadU32(s, 14), 40u);
    EXPECT_EQ(LoadI32(s, 18), 3);
    EXPECT_EQ(LoadI32(s, 22), 2);  // positive: the bottom row comes first
    EXPECT_EQ(bytes[26], 1);
    EXPECT_EQ(bytes[28], 24);
    EXPECT_EQ(LoadU32(s, 30), 0u);  // uncompressed
    // The bottom row leads and each texel is stored blue first: 40, 50, 60 becomes 60, 50, 40.
    // Three zeros then pad each row.
    const std::vector<uint8_t> rows = {60, 50, 40, 61, 51, 41, 62, 52, 42, 0, 0, 0,
                                       30, 20, 10, 31, 21, 11, 32, 22, 12, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 54, bytes.end()), rows);
}

TEST(ResgenImages, EveryChannelStaysAboveTheColourKeyFloor) {
    for (const TextureSpec& texture : kTextures) {
        const Picture picture = Paint(texture.name);
        ASSERT_EQ(picture.width, texture.size);
        // This has to come before min_element, whose result may not be dereferenced for an empty
        // range.
        ASSERT_EQ(picture.rgb.size(), 3u * texture.size * texture.size);
        EXPECT_GE(*std::min_element(picture.rgb.begin(), picture.rgb.end()), kMinimumChannel)
            << texture.name;
    }
}

TEST(ResgenImages, ModelHuesNeverOccurInTheWorldTextures) {
    for (const char* name : kWorldMaterialTextures) {
        const Picture picture = Paint(name);
        EXPECT_EQ(CountTexels(picture, Magenta), 0) << name;
        EXPECT_EQ(CountTexels(picture, Blue), 0) << name;
        EXPECT_EQ(CountTexels(picture, Cyan), 0) << name;
    }
    const Picture skin = Paint("mirel_skin");
    // The counts are exact, so one texel off hue inside the band, or one stray texel outside it,
    // fails the test.
    EXPECT_EQ(CountTexels(skin, Magenta), 256 * 64);  // the shirt band
    EXPECT_EQ(CountTexels(skin, Blue), 256 * 64);     // the trousers band
    EXPECT_EQ(CountTexels(Paint("glass_cup"), Cyan), 64);
}

TEST(ResgenImages, APictureDoesNotDependOnRandomNumbersDrawnBefore) {
    const Picture first = Paint("vil_grass");
    // Reseeding and drawing 1000 numbers leaves the sequence elsewhere than at the first painting.
    // A painter that simply drew on from there would give other texels.
    KorvelSrand(7);
    for (int i = 0; i < 1000; ++i)
        KorvelRand();
    EXPECT_EQ(Paint("vil_grass").rgb, first.rgb);
    // Guards the comparison above from passing because every name yields the same picture.
    EXPECT_NE(Paint("vil_dirt").rgb, Paint("vil_cobble").rgb);
}

TEST(ResgenImages, EveryLayoutTextureHasAPainter) {
    for (const TextureSpec& texture : kTextures) {
        Picture picture;
        EXPECT_TRUE(PaintTexture(texture, &picture)) << texture.name;
    }
    const TextureSpec unknown{"vil_nothing", ImageFileKind::Png, 8, 1};
    Picture picture;
    // A spec without a painter must be answered with false. The loop above and Paint rely on that
    // answer to expose a table entry nobody paints.
    EXPECT_FALSE(PaintTexture(unknown, &picture));
}
