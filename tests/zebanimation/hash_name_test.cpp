/*
 * Pins down the name hash by fixed values: the byte at index i is xored into byte i % 4 of a
 * 32-bit word, lowest byte first. No mixing or length goes in, so distinct names can collide, and
 * a change to the folding breaks the sample table.
 */
#include <gtest/gtest.h>

#include <string>

#include "zebanimation/hash_name.h"

namespace {

TEST(HashNameTest, BytesAreXoredIntoALittleEndianWord) {
    EXPECT_EQ(HashName("abc"), 0x00636261u);
    EXPECT_EQ(HashName(""), 0u);
    // The fifth byte wraps to the lowest one: 0x61 ^ 0x65 = 0x04, giving 0x64636204.
    EXPECT_EQ(HashName("abcde"), 0x64636261u ^ 0x65u);
    // Bytes count as unsigned: 0xE9 is not sign-extended into the other bytes.
    EXPECT_EQ(HashName("\xE9"), 0x000000E9u);
    EXPECT_EQ(HashName("\xFF\x80"), 0x000080FFu);
    // A std::string with an embedded NUL hashes every byte.
    EXPECT_EQ(HashName(std::string("a\0b", 3)), 0x00620061u);
}

TEST(HashNameTest, RepeatedCharactersFourApartCancel) {
    EXPECT_EQ(HashName("abcd"), 0x64636261u);
    // The second QRST lands on the same bytes as the first and undoes it.
    EXPECT_EQ(HashName("abcdQRSTQRST"), HashName("abcd"));
}

TEST(HashNameTest, SampleNamesGiveTheResourceHashes) {
    struct Row {
        const char* name;
        uint32_t hash;
    };
    const Row rows[] = {
        {"Root", 0x746F6F52},       {"Pelvis", 0x766C1639},    {"Spine", 0x6E697036},
        {"Chest", 0x73656837},      {"Neck", 0x6B63654E},      {"Head", 0x64616548},
        {"L_UpperArm", 0x3127574E}, {"L_ForeArm", 0x1D073A53}, {"L_Hand", 0x61483B22},
        {"R_UpperArm", 0x31275750}, {"R_ForeArm", 0x1D073A4D}, {"R_Hand", 0x61483B3C},
        {"L_Thigh", 0x683C3825},    {"L_Calf", 0x61433920},    {"L_Foot", 0x6F462B23},
        {"R_Thigh", 0x683C383B},    {"R_Calf", 0x6143393E},    {"R_Foot", 0x6F462B3D},
        {"IK_SpineL", 0x36312275},  {"IK_ArmL", 0x4113263B},   {"IK_ArmR", 0x410D263B},
        {"GripStart", 0x02080660},  {"GripEnd", 0x700D1C02},
    };
    for (const Row& row : rows) {
        // For "Spine" the e folds onto the S: 0x53 ^ 0x65 = 0x36, hence 0x6E697036.
        EXPECT_EQ(HashName(row.name), row.hash) << row.name;
    }
}

}  // namespace
