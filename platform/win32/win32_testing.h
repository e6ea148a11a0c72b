// Test seams of the window system: the backend, the session settings that the environment
// would otherwise give, the in-memory dialog, the clock and the registry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

enum class PlatformBackendKind : uint8_t { Headless, Sdl };

// Switches the backend (SDL may fail: false, and the headless backend stays).
bool PlatformUseBackend(PlatformBackendKind kind, std::string* error = nullptr);
PlatformBackendKind PlatformCurrentBackend();

// Session settings, as KORVEL_SCRIPT, KORVEL_FRAMES and KORVEL_CAPTURE give them.
bool PlatformSetScript(const std::string& text, std::string* error);
void PlatformSetFrameLimit(uint64_t frames);  // 0: none
void PlatformSetCapturePath(const std::string& path);
// Frames counted so far (PeekMessageA calls that found the queue empty).
uint64_t PlatformFrameCount();
// The end-of-session line as it would be printed now.
std::string PlatformSessionSummary();
// Focus as the last WM_ACTIVATE said.
bool PlatformHasFocus();
// Paths written by captures, in order.
const std::vector<std::string>& PlatformCapturesWritten();

// An in-memory dialog for a dialog procedure; PlatformDialogResult tells whether EndDialog
// was called and with what.
HWND PlatformCreateDialog();
bool PlatformDialogResult(HWND dialog, INT_PTR* result);

// Performance counter: the virtual fixed-step clock (frequency 1,000,000, at 0, advancing by
// the step at each frame) or the real one. Normally chosen from KORVEL_CLOCK at first use.
void TimerUseFixedClock(uint64_t stepMicroseconds);
void TimerUseRealClock();

// Empties the registry and seeds it from the given "RefRast" text (as KORVEL_REFRAST would;
// null: the value is missing).
void RegistryResetForTest(const char* refRast);
