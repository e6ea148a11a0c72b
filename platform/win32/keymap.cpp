/*
 * Translates SDL scancodes and script key names into the PC scan codes that index the key state in
 * input.cpp. Both lookups walk one constant table from the top and return the scan code of the
 * first row that matches, or 0 when none does, which InputKey then ignores. Rows with codes from
 * 0x9C up are mostly the extended keys, whose code is that of a related key plus 0x80: Return is
 * 0x1C and keypad Enter 0x9C, keypad 7 is 0x47 and Home 0xC7. That keeps the two keys of such a
 * pair apart in the state array. Nothing here changes at run time, so calls may come in any order.
 */
#include "platform/win32/keymap.h"

#include <SDL_scancode.h>

#include <strings.h>

namespace {

// Physical keys: their script names, SDL scancodes and PC scan codes.
const KeyMapEntry kKeys[] = {
    {"escape", SDL_SCANCODE_ESCAPE, 0x01},
    {"1", SDL_SCANCODE_1, 0x02},
    {"2", SDL_SCANCODE_2, 0x03},
    {"3", SDL_SCANCODE_3, 0x04},
    {"4", SDL_SCANCODE_4, 0x05},
    {"5", SDL_SCANCODE_5, 0x06},
    {"6", SDL_SCANCODE_6, 0x07},
    {"7", SDL_SCANCODE_7, 0x08},
    {"8", SDL_SCANCODE_8, 0x09},
    {"9", SDL_SCANCODE_9, 0x0A},
    {"0", SDL_SCANCODE_0, 0x0B},
    {"minus", SDL_SCANCODE_MINUS, 0x0C},
    {"equals", SDL_SCANCODE_EQUALS, 0x0D},
    {"backspace", SDL_SCANCODE_BACKSPACE, 0x0E},
    {"tab", SDL_SCANCODE_TAB, 0x0F},
    {"q", SDL_SCANCODE_Q, 0x10},
    {"w", SDL_SCANCODE_W, 0x11},
    {"e", SDL_SCANCODE_E, 0x12},
    {"r", SDL_SCANCODE_R, 0x13},
    {"t", SDL_SCANCODE_T, 0x14},
    {"y", SDL_SCANCODE_Y, 0x15},
    {"u", SDL_SCANCODE_U, 0x16},
    {"i", SDL_SCANCODE_I, 0x17},
    {"o", SDL_SCANCODE_O, 0x18},
    {"p", SDL_SCANCODE_P, 0x19},
    {"lbracket", SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {"rbracket", SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {"return", SDL_SCANCODE_RETURN, 0x1C},
    {"lctrl", SDL_SCANCODE_LCTRL, 0x1D},
    {"a", SDL_SCANCODE_A, 0x1E},
    {"s", SDL_SCANCODE_S, 0x1F},
    {"d", SDL_SCANCODE_D, 0x20},
    {"f", SDL_SCANCODE_F, 0x21},
    {"g", SDL_SCANCODE_G, 0x22},
    {"h", SDL_SCANCODE_H, 0x23},
    {"j", SDL_SCANCODE_J, 0x24},
    {"k", SDL_SCANCODE_K, 0x25},
    {"l", SDL_SCANCODE_L, 0x26},
    {"semicolon", SDL_SCANCODE_SEMICOLON, 0x27},
    {"apostrophe", SDL_SCANCODE_APOSTROPHE, 0x28},
    {"grave", SDL_SCANCODE_GRAVE, 0x29},
    {"lshift", SDL_SCANCODE_LSHIFT, 0x2A},
    {"backslash", SDL_SCANCODE_BACKSLASH, 0x2B},
    {"z", SDL_SCANCODE_Z, 0x2C},
    {"x", SDL_SCANCODE_X, 0x2D},
    {"c", SDL_SCANCODE_C, 0x2E},
    {"v", SDL_SCANCODE_V, 0x2F},
    {"b", SDL_SCANCODE_B, 0x30},
    {"n", SDL_SCANCODE_N, 0x31},
    {"m", SDL_SCANCODE_M, 0x32},
    {"comma", SDL_SCANCODE_COMMA, 0x33},
    {"period", SDL_SCANCODE_PERIOD, 0x34},
    {"slash", SDL_SCANCODE_SLASH, 0x35},
    {"rshift", SDL_SCANCODE_RSHIFT, 0x36},
    {"kp_multiply", SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {"lalt", SDL_SCANCODE_LALT, 0x38},
    {"space", SDL_SCANCODE_SPACE, 0x39},
    {"capslock", SDL_SCANCODE_CAPSLOCK, 0x3A},
    {"f1", SDL_SCANCODE_F1, 0x3B},
    {"f2", SDL_SCANCODE_F2, 0x3C},
    {"f3", SDL_SCANCODE_F3, 0x3D},
    {"f4", SDL_SCANCODE_F4, 0x3E},
    {"f5", SDL_SCANCODE_F5, 0x3F},
    {"f6", SDL_SCANCODE_F6, 0x40},
    {"f7", SDL_SCANCODE_F7, 0x41},
    {"f8", SDL_SCANCODE_F8, 0x42},
    {"f9", SDL_SCANCODE_F9, 0x43},
    {"f10", SDL_SCANCODE_F10, 0x44},
    {"numlock", SDL_SCANCODE_NUMLOCKCLEAR, 0x45},
    {"scrolllock", SDL_SCANCODE_SCROLLLOCK, 0x46},
    {"kp_7", SDL_SCANCODE_KP_7, 0x47},
    {"kp_8", SDL_SCANCODE_KP_8, 0x48},
    {"kp_9", SDL_SCANCODE_KP_9, 0x49},
    {"kp_minus", SDL_SCANCODE_KP_MINUS, 0x4A},
    {"kp_4", SDL_SCANCODE_KP_4, 0x4B},
    {"kp_5", SDL_SCANCODE_KP_5, 0x4C},
    {"kp_6", SDL_SCANCODE_KP_6, 0x4D},
    {"kp_plus", SDL_SCANCODE_KP_PLUS, 0x4E},
    {"kp_1", SDL_SCANCODE_KP_1, 0x4F},
    {"kp_2", SDL_SCANCODE_KP_2, 0x50},
    {"kp_3", SDL_SCANCODE_KP_3, 0x51},
    {"kp_0", SDL_SCANCODE_KP_0, 0x52},
    {"kp_period", SDL_SCANCODE_KP_PERIOD, 0x53},
    {"nonusbackslash", SDL_SCANCODE_NONUSBACKSLASH, 0x56},
    {"f11", SDL_SCANCODE_F11, 0x57},
    {"f12", SDL_SCANCODE_F12, 0x58},
    {"kp_enter", SDL_SCANCODE_KP_ENTER, 0x9C},
    {"rctrl", SDL_SCANCODE_RCTRL, 0x9D},
    {"kp_divide", SDL_SCANCODE_KP_DIVIDE, 0xB5},
    {"printscreen", SDL_SCANCODE_PRINTSCREEN, 0xB7},
    {"ralt", SDL_SCANCODE_RALT, 0xB8},
    {"pause", SDL_SCANCODE_PAUSE, 0xC5},
    {"home", SDL_SCANCODE_HOME, 0xC7},
    {"up", SDL_SCANCODE_UP, 0xC8},
    {"pageup", SDL_SCANCODE_PAGEUP, 0xC9},
    {"left", SDL_SCANCODE_LEFT, 0xCB},
    {"right", SDL_SCANCODE_RIGHT, 0xCD},
    {"end", SDL_SCANCODE_END, 0xCF},
    {"down", SDL_SCANCODE_DOWN, 0xD0},
    {"pagedown", SDL_SCANCODE_PAGEDOWN, 0xD1},
    {"insert", SDL_SCANCODE_INSERT, 0xD2},
    {"delete", SDL_SCANCODE_DELETE, 0xD3},
    {"lgui", SDL_SCANCODE_LGUI, 0xDB},
    {"rgui", SDL_SCANCODE_RGUI, 0xDC},
    {"application", SDL_SCANCODE_APPLICATION, 0xDD},
};

// Derived from the array itself, so adding or removing a row needs no second edit.
constexpr int kKeyCount = static_cast<int>(sizeof(kKeys) / sizeof(kKeys[0]));

}  // namespace

// The count pointer is written without a check and must not be null.
const KeyMapEntry* KeyMapTable(int* count) {
    *count = kKeyCount;
    // The array has static storage, so the pointer stays valid for the whole run and the caller
    // must not free it.
    return kKeys;
}

// A linear search over about a hundred rows; SDL_SCANCODE_RCTRL, for example, gives 0x9D. The
// parameter is a plain int, so a value outside SDL's range is harmless and just finds no row.
uint8_t KeyMapFromSdl(int sdlScancode) {
    for (const KeyMapEntry& entry : kKeys) {
        if (entry.sdlScancode == sdlScancode) {
            return entry.scanCode;
        }
    }
    // No row uses scan code 0, so this result cannot be mistaken for a real key. A new row must
    // keep to that, or InputKey would drop its events.
    return 0;
}

uint8_t KeyMapFromName(const char* name) {
    // strcasecmp needs two valid strings, so a null name is answered as unknown before the loop.
    if (name == nullptr) {
        return 0;
    }
    for (const KeyMapEntry& entry : kKeys) {
        // The whole name has to match, apart from case: "Escape" finds 0x01, while "esc" finds
        // nothing. Digit names stand for the keys and not for numeric codes, so "1" gives 0x02 and
        // "0" gives 0x0B.
        if (strcasecmp(entry.name, name) == 0) {
            return entry.scanCode;
        }
    }
    return 0;
}
