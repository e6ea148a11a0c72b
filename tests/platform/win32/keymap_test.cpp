// The scan-code table.
#include <gtest/gtest.h>

#include <SDL_scancode.h>

#include <set>
#include <string>

#include "platform/win32/keymap.h"

namespace {

// The expected codes are written out here instead of being read from KeyMapTable, so a changed
// table row shows up as a mismatch.
TEST(KeyMapTest, NamedKeysGiveTheClassicScanCodes) {
    struct Case {
        const char* name;
        uint8_t scanCode;
    };
    // The keys the program reads, with the values of the classic PC set.
    const Case cases[] = {
        {"escape", 0x01},   {"backspace", 0x0E}, {"t", 0x14},    {"lctrl", 0x1D},
        {"s", 0x1F},        {"d", 0x20},         {"f", 0x21},    {"g", 0x22},
        {"h", 0x23},        {"k", 0x25},         {"l", 0x26},    {"b", 0x30},
        {"kp_minus", 0x4A}, {"kp_plus", 0x4E},   {"up", 0xC8},   {"pageup", 0xC9},
        {"left", 0xCB},     {"right", 0xCD},     {"down", 0xD0}, {"pagedown", 0xD1},
        {"delete", 0xD3},   {"1", 0x02},         {"0", 0x0B},    {"space", 0x39},
        {"return", 0x1C},   {"f1", 0x3B},        {"f12", 0x58},  {"rctrl", 0x9D},
    };
    for (const Case& c : cases) {
        // EXPECT lets the loop go on after a mismatch, and the streamed name tells which row
        // failed.
        EXPECT_EQ(KeyMapFromName(c.name), c.scanCode) << c.name;
    }
    // Lookup by name ignores case: "ESCAPE" gives the same 0x01 as "escape" above.
    EXPECT_EQ(KeyMapFromName("ESCAPE"), 0x01);
    // 0 is the answer for an unknown name, so it can't also be a key's code.
    EXPECT_EQ(KeyMapFromName("nosuchkey"), 0);
}

TEST(KeyMapTest, SdlScancodesMapToTheSameCodes) {
    EXPECT_EQ(KeyMapFromSdl(SDL_SCANCODE_ESCAPE), 0x01);
    EXPECT_EQ(KeyMapFromSdl(SDL_SCANCODE_BACKSPACE), 0x0E);
    EXPECT_EQ(KeyMapFromSdl(SDL_SCANCODE_UP), 0xC8);
    EXPECT_EQ(KeyMapFromSdl(SDL_SCANCODE_LEFT), 0xCB);
    EXPECT_EQ(KeyMapFromSdl(SDL_SCANCODE_RIGHT), 0xCD);
    EXPECT_EQ(KeyMapFromSdl(SDL_SCANCODE_DOWN), 0xD0);
    EXPECT_EQ(KeyMapFromSdl(SDL_SCANCODE_KP_PLUS), 0x4E);
    EXPECT_EQ(KeyMapFromSdl(SDL_SCANCODE_A), 0x1E);
    EXPECT_EQ(KeyMapFromSdl(SDL_SCANCODE_UNKNOWN), 0);
}

// A set's insert returns false in second when the value is already there, so a repeated name, SDL
// scancode or scan code fails at its second row.
TEST(KeyMapTest, EveryNameScancodeAndScanCodeAppearsOnce) {
    int count = 0;
    const KeyMapEntry* table = KeyMapTable(&count);
    // Stops the test on a short or empty table, which the loop below would otherwise pass with
    // little or nothing checked.
    ASSERT_GT(count, 100);
    std::set<std::string> names;
    std::set<int> scancodes;
    std::set<int> codes;
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(names.insert(table[i].name).second) << table[i].name;
        EXPECT_TRUE(scancodes.insert(table[i].sdlScancode).second) << table[i].name;
        EXPECT_TRUE(codes.insert(table[i].scanCode).second) << table[i].name;
        EXPECT_NE(table[i].scanCode, 0) << table[i].name;
    }
}

}  // namespace
