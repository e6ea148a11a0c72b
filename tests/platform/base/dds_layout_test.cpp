// The DDS block's header words at their file offsets, and the level geometry.
#include "platform/base/dds_layout.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks the DDS header's encoding and decoding and the size arithmetic of the mip levels. WordAt
// builds a word from four bytes, lowest first, whatever the host's byte order: 44 44 53 20 gives
// 0x20534444. The first test encodes a description, reads its words at fixed offsets, then decodes
// the same bytes and compares; the second gives sizes to the level functions and shares no state
// with it.
uint32_t WordAt(const uint8_t* bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

TEST(DdsLayout, HeaderWordsSitAtTheirFileOffsets) {
    DdsDescription description{};
    description.size = 124;
    description.flags = 0x2100F;
    description.height = 16;
    description.width = 64;
    description.pitchOrLinearSize = 256;
    description.mipMapCount = 7;
    description.surfaceWord = 1;
    description.sourceBlitKeyLow = 0x11;
    description.sourceBlitKeyHigh = 0x22;
    description.pixelFormatSize = 32;
    description.pixelFormatFlags = 0x41;
    description.fourCC = 0x31545844;
    description.bitCount = 32;
    description.redMask = 0xFF0000;
    description.greenMask = 0xFF00;
    description.blueMask = 0xFF;
    description.alphaMask = 0xFF000000;
    description.caps = 0x401008;
    description.caps2 = 0x10;
    description.textureStage = 0x5A;
    uint8_t header[DdsHeaderBytes];
    // With this filler a word the encoder skips reads 0xEEEEEEEE, so the zeros expected at 24 and
    // 116 prove that they were written.
    std::memset(header, 0xEE, sizeof(header));
    DdsEncodeHeader(description, header);
    // Offsets of the published DDS layout, magic included.
    const struct {
        size_t offset;
        uint32_t value;
    } expected[] = {
        {0, 0x20534444},  {4, 124},    {8, 0x2100F},   {12, 16},     {16, 64},    {20, 256},
        {28, 7},          {40, 1},     {68, 0x11},     {72, 0x22},   {76, 32},    {80, 0x41},
        {84, 0x31545844}, {88, 32},    {92, 0xFF0000}, {96, 0xFF00}, {100, 0xFF}, {104, 0xFF000000},
        {108, 0x401008},  {112, 0x10}, {124, 0x5A}};
    for (const auto& word : expected)
        EXPECT_EQ(WordAt(header, word.offset), word.value) << "offset " << word.offset;
    EXPECT_EQ(WordAt(header, 24), 0u);
    EXPECT_EQ(WordAt(header, 116), 0u);

    DdsDescription back{};
    ASSERT_TRUE(DdsDecodeHeader(header, &back));
    EXPECT_EQ(std::memcmp(&back, &description, sizeof(back)), 0);
    // Byte 3 is the last of the magic word, so this change alone must make the decoder refuse; the
    // width of 9 shows that a refusal leaves the output alone.
    header[3] = 'X';
    DdsDescription untouched{};
    untouched.width = 9;
    EXPECT_FALSE(DdsDecodeHeader(header, &untouched));
    EXPECT_EQ(untouched.width, 9u);
}

TEST(DdsLayout, LevelsHalveDownToOnePixel) {
    // The larger side decides, whichever it is: 64, 32, 16, 8, 4, 2, 1 makes 7 levels, and 5, 2, 1
    // makes 3.
    EXPECT_EQ(DdsMaxLevelCount(64, 16), 7u);
    EXPECT_EQ(DdsMaxLevelCount(16, 64), 7u);
    EXPECT_EQ(DdsMaxLevelCount(1, 1), 1u);
    EXPECT_EQ(DdsMaxLevelCount(5, 3), 3u);
    EXPECT_EQ(DdsMaxLevelCount(4096, 1), 13u);
    EXPECT_EQ(DdsLevelSide(16, 4), 1u);
    EXPECT_EQ(DdsLevelSide(16, 6), 1u);
    EXPECT_EQ(DdsLevelSide(64, 3), 8u);
    // Shifting a 32-bit value by 40 is undefined in C++, so a plain side >> level would not do
    // here.
    EXPECT_EQ(DdsLevelSide(0xFFFFFFFFu, 40), 1u);
    // Rows of width x bytes per pixel: 4-bit pixels take a byte's place each.
    EXPECT_EQ(DdsRowBytes(13, 4), 13u);
    EXPECT_EQ(DdsRowBytes(13, 24), 39u);
    EXPECT_EQ(DdsLevelBytes(64, 64, 16), 8192u);
    EXPECT_EQ(DdsLevelBytes(65536, 65536, 32), uint64_t{1} << 34);  // 64-bit sizes
    // 4 x 4 blocks, partial blocks counted whole.
    EXPECT_EQ(DdsBlockLevelBytes(16, 8, 8), 64u);
    EXPECT_EQ(DdsBlockLevelBytes(1, 1, 16), 16u);
    EXPECT_EQ(DdsBlockLevelBytes(5, 9, 16), 2u * 3u * 16u);
}

}  // namespace
