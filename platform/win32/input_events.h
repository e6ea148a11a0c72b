// Input as the backends deliver it: the headless script and the SDL event loop both end up
// here. Each event updates the physical input state that DirectInput and GetAsyncKeyState
// read, and queues the window messages the program sees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace platform {

void InputKey(uint8_t scanCode, bool down);
// Pointer moved to a client point of the main window: WM_MOUSEMOVE and relative motion.
void InputMouseMove(int32_t clientX, int32_t clientY);
void InputButton(int button, bool down);  // 0 left, 1 right, 2 middle
void InputWheel(int32_t steps);           // positive: away from the user
// Focus gained or lost: WM_ACTIVATE when the focus changes.
void InputFocus(bool gained);
// The user asked to close the main window: WM_CLOSE.
void InputClose();
// Files dropped at a client point of the main window: one WM_DROPFILES.
void InputDrop(int32_t clientX, int32_t clientY, const std::vector<std::string>& names);

// Physical state.
bool InputKeyDown(uint8_t scanCode);
bool InputButtonDown(int button);
// Screen position of the pointer as the headless backend tracks it.
POINT InputCursorScreen();
void InputSetCursorScreen(POINT screen);
// Clears keys, buttons and the pointer.
void InputResetState();

}  // namespace platform
