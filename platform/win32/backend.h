// The two backends behind the window system (internal to platform/): SDL2 (a real window)
// and headless (an in-memory window driven by the input script).
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32.h"

namespace platform {

struct WindowRecord;

// A frame handed to the screen: the primary surface's memory.
struct PresentImage {
    const uint8_t* pixels = nullptr;
    int32_t pitch = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitCount = 0;  // 16 or 32
    uint32_t redMask = 0, greenMask = 0, blueMask = 0;
};

class Backend {
  public:
    virtual ~Backend() = default;
    virtual bool Headless() const = 0;
    // Native window of a new Win32 window (its position and client size are set).
    virtual bool CreateNativeWindow(WindowRecord& window) = 0;
    virtual void DestroyNativeWindow(WindowRecord& window) = 0;
    virtual void ShowNativeWindow(WindowRecord& window, bool show) = 0;
    // Position, client size and style changed.
    virtual void UpdateNativeGeometry(WindowRecord& window) = 0;
    // Turns pending native events into input events (platform/win32/input_events.h).
    virtual void PumpEvents() = 0;
    // Screen position of the client area's origin.
    virtual POINT ClientOrigin(const WindowRecord& window) = 0;
    virtual POINT CursorPos() = 0;
    // Moves the pointer without producing relative motion.
    virtual void WarpCursor(POINT screen) = 0;
    virtual void Present(WindowRecord* window, const PresentImage& image) = 0;
    // Full-screen display mode on or off (window: the cooperative window, may be null).
    virtual void SetFullscreen(WindowRecord* window, bool on, uint32_t width, uint32_t height) = 0;
};

// Creates the SDL backend; null when no display can be opened.
Backend* CreateSdlBackend(std::string* error);
Backend* CreateHeadlessBackend();
// Makes backend (owned from then on) the current one: the live windows move over to it.
void SwitchBackend(Backend* backend);

}  // namespace platform
