// The one table between physical keys, SDL scancodes and the classic PC scan codes that
// DirectInput reports (Escape 0x01, Backspace 0x0E, arrows 0xC8/0xCB/0xCD/0xD0, ...).
#pragma once

#include <cstdint>

struct KeyMapEntry {
    const char* name;  // the script's key name
    int sdlScancode;   // SDL_Scancode value
    uint8_t scanCode;  // DirectInput scan code
};

// Every mapped key; count in *count.
const KeyMapEntry* KeyMapTable(int* count);
// Scan code for an SDL scancode; 0 when the key has none.
uint8_t KeyMapFromSdl(int sdlScancode);
// Scan code for a key name (case-insensitive); 0 when unknown.
uint8_t KeyMapFromName(const char* name);
