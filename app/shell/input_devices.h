// InputDevices: the system keyboard and mouse through DirectInput 8.
//
// Once per frame the program polls both devices: the whole key table (one byte per
// scan code, bit 7 = down) and the mouse's relative motion, wheel and buttons, with each
// button's change since the previous poll (+1 pressed, -1 released, 0 unchanged).
// Buffered events can be read as well when Init was given buffer sizes. The devices are
// foreground and non-exclusive: they deliver data only while the window is active, so the
// window procedure acquires them on activation and unacquires them on deactivation, and a
// poll that finds its input lost acquires again.
//
//   InputDevices input;
//   input.Init(instance, window, 0, 0);   // immediate states only
//   input.PollKeyboard();  input.PollMouse();
//   if (input.IsKeyDown(DIK_ESCAPE)) ...
//   if (input.GetButtonChange(0) == +1) ...   // left button went down
//
// Operations return 0 on success and kStatusEFail (0x80004005) on failure; a failed
// poll reads as nothing held and no motion (a held button then counts as released).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/win32/dinput.h"

class InputDevices {
  public:
    static constexpr int kButtonCount = 4;

    InputDevices() = default;
    InputDevices(const InputDevices&) = delete;
    InputDevices& operator=(const InputDevices&) = delete;
    virtual ~InputDevices() { Release(); }

    // Creates DirectInput, the keyboard and the mouse on the window, with event buffers of
    // the given sizes (0: none). Stops at the first failing step; what was made stays
    // (Release frees it). A second Init releases what the first one made.
    uint32_t Init(HINSTANCE instance, HWND window, uint32_t keyboardBufferSize,
                  uint32_t mouseBufferSize);
    // Unacquires and releases the devices (mouse first), then DirectInput; frees the buffers.
    void Release();

    // Acquire or unacquire both devices (their results ignored); fails without both.
    uint32_t Acquire();
    uint32_t Unacquire();

    uint32_t PollKeyboard();
    uint32_t PollMouse();
    // Reads the buffered events of both devices (keyboard first).
    uint32_t ReadBuffered();
    const DIDEVICEOBJECTDATA* GetKeyboardEvents(uint32_t* count) const;
    const DIDEVICEOBJECTDATA* GetMouseEvents(uint32_t* count) const;

    // The mouse's cooperative level: foreground and exclusive, or non-exclusive.
    uint32_t SetMouseExclusive(bool exclusive);

    // The last poll.
    bool IsKeyDown(uint8_t scanCode) const { return (keys_[scanCode] & 0x80) != 0; }
    bool IsButtonDown(int button) const;
    int32_t GetButtonChange(int button) const;
    int32_t GetMouseX() const { return mouseState_.lX; }
    int32_t GetMouseY() const { return mouseState_.lY; }
    int32_t GetMouseWheel() const { return mouseState_.lZ; }

  private:
    // Reads one device's state; on lost input acquires it again and retries.
    static uint32_t ReadState(IDirectInputDevice8* device, DWORD size, void* data);
    static uint32_t ReadEvents(IDirectInputDevice8* device, DIDEVICEOBJECTDATA* buffer,
                               uint32_t size, uint32_t* count);

    HWND window_ = nullptr;
    IDirectInput8* directInput_ = nullptr;
    IDirectInputDevice8* keyboard_ = nullptr;
    IDirectInputDevice8* mouse_ = nullptr;
    uint32_t keyboardBufferSize_ = 0;
    uint32_t mouseBufferSize_ = 0;
    std::unique_ptr<DIDEVICEOBJECTDATA[]> keyboardEvents_;
    std::unique_ptr<DIDEVICEOBJECTDATA[]> mouseEvents_;
    uint32_t keyboardEventCount_ = 0;
    uint32_t mouseEventCount_ = 0;
    uint8_t keys_[256] = {};
    DIMOUSESTATE mouseState_ = {};
    uint8_t previousButtons_[kButtonCount] = {};
    int32_t buttonChange_[kButtonCount] = {};
};
