/*
 * Opens the keyboard and mouse through DirectInput and turns each poll into a snapshot that the
 * query methods read without touching the device. Immediate states and buffered events share one
 * scheme: lost input is acquired again and the read retried, until a read succeeds or the acquire
 * fails. Init comes first, since polls and reads fail while their device pointer is null. Button
 * changes compare two successive mouse snapshots, so each holds until the next poll.
 */
#include "app/shell/input_devices.h"

#include <cstring>

#include "app/datafiles/error_code.h"

namespace {

constexpr DWORD kCooperativeLevel = DISCL_FOREGROUND | DISCL_NONEXCLUSIVE;

// DIPH_DEVICE with object 0 addresses the whole device rather than a single key or axis.
HRESULT SetDwordProperty(IDirectInputDevice8* device, REFGUID property, DWORD value) {
    DIPROPDWORD word{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, value};
    return device->SetProperty(property, &word.diph);
}

}  // namespace

uint32_t InputDevices::Init(HINSTANCE instance, HWND window, uint32_t keyboardBufferSize,
                            uint32_t mouseBufferSize) {
    Release();
    window_ = window;
    keyboardBufferSize_ = keyboardBufferSize;
    mouseBufferSize_ = mouseBufferSize;
    keyboardEvents_ = std::make_unique<DIDEVICEOBJECTDATA[]>(keyboardBufferSize);
    mouseEvents_ = std::make_unique<DIDEVICEOBJECTDATA[]>(mouseBufferSize);

    if (FAILED(DirectInput8Create(instance, DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                  reinterpret_cast<void**>(&directInput_), nullptr)))
        return kStatusEFail;

    // The chain stops at the first failure, so keyboard_ is used only once CreateDevice has filled
    // it. Format, level and buffer size come before Acquire because DirectInput refuses to change
    // them on an acquired device.
    if (FAILED(directInput_->CreateDevice(GUID_SysKeyboard, &keyboard_, nullptr)) ||
        FAILED(keyboard_->SetDataFormat(&c_dfDIKeyboard)) ||
        FAILED(keyboard_->SetCooperativeLevel(window, kCooperativeLevel)) ||
        FAILED(SetDwordProperty(keyboard_, DIPROP_BUFFERSIZE, keyboardBufferSize)))
        return kStatusEFail;
    keyboard_->Acquire();  // may fail: the window need not be active yet

    // Relative axis mode makes lX, lY and lZ motion since the last read, not a position.
    if (FAILED(directInput_->CreateDevice(GUID_SysMouse, &mouse_, nullptr)) ||
        FAILED(mouse_->SetDataFormat(&c_dfDIMouse)) ||
        FAILED(mouse_->SetCooperativeLevel(window, kCooperativeLevel)) ||
        FAILED(SetDwordProperty(mouse_, DIPROP_BUFFERSIZE, mouseBufferSize)) ||
        FAILED(SetDwordProperty(mouse_, DIPROP_AXISMODE, DIPROPAXISMODE_REL)))
        return kStatusEFail;
    mouse_->Acquire();
    return kStatusOk;
}

void InputDevices::Release() {
    keyboardEvents_.reset();
    mouseEvents_.reset();
    keyboardEventCount_ = mouseEventCount_ = 0;
    if (directInput_ != nullptr) {
        // The loop takes the addresses of the members so that it can null them; after an Init that
        // stopped early either may still be null.
        for (IDirectInputDevice8** device : {&mouse_, &keyboard_}) {
            if (*device != nullptr) {
                (*device)->Unacquire();
                (*device)->Release();
                *device = nullptr;
            }
        }
        directInput_->Release();
        directInput_ = nullptr;
    }
}

uint32_t InputDevices::Acquire() {
    if (keyboard_ == nullptr || mouse_ == nullptr)
        return kStatusEFail;
    mouse_->Acquire();
    keyboard_->Acquire();
    return kStatusOk;
}

uint32_t InputDevices::Unacquire() {
    if (keyboard_ == nullptr || mouse_ == nullptr)
        return kStatusEFail;
    mouse_->Unacquire();
    keyboard_->Unacquire();
    return kStatusOk;
}

uint32_t InputDevices::ReadState(IDirectInputDevice8* device, DWORD size, void* data) {
    if (device == nullptr)
        return kStatusEFail;
    for (;;) {
        const HRESULT result = device->GetDeviceState(size, data);
        if (SUCCEEDED(result))
            return kStatusOk;
        // Only DIERR_INPUTLOST leads to a retry. A device given up through Unacquire reports
        // DIERR_NOTACQUIRED instead and fails at once, so polling does not take it back.
        if (result != DIERR_INPUTLOST || FAILED(device->Acquire()))
            return kStatusEFail;
    }
}

// A failed poll (the window inactive, the device lost) reads as nothing held and no
// motion: the last state must not be replayed in every frame until the focus comes back.
uint32_t InputDevices::PollKeyboard() {
    if (ReadState(keyboard_, sizeof(keys_), keys_) != kStatusOk) {
        std::memset(keys_, 0, sizeof(keys_));
        return kStatusEFail;
    }
    return kStatusOk;
}

uint32_t InputDevices::PollMouse() {
    for (int i = 0; i < kButtonCount; ++i)
        previousButtons_[i] = mouseState_.rgbButtons[i];
    DIMOUSESTATE state;
    const uint32_t result = ReadState(mouse_, sizeof(state), &state);
    // The comparison below still runs on the zeroed state: a button held at 0x80 becomes 0 and
    // reports -1 once, then 0 on further failed polls.
    if (result != kStatusOk)
        state = DIMOUSESTATE{};
    mouseState_ = state;
    for (int i = 0; i < kButtonCount; ++i) {
        const uint8_t now = mouseState_.rgbButtons[i];
        const uint8_t before = previousButtons_[i];
        buttonChange_[i] = now == before ? 0 : (now < before ? -1 : +1);
    }
    return result;
}

bool InputDevices::IsButtonDown(int button) const {
    return button >= 0 && button < kButtonCount && (mouseState_.rgbButtons[button] & 0x80) != 0;
}

int32_t InputDevices::GetButtonChange(int button) const {
    return button >= 0 && button < kButtonCount ? buttonChange_[button] : 0;
}

uint32_t InputDevices::ReadEvents(IDirectInputDevice8* device, DIDEVICEOBJECTDATA* buffer,
                                  uint32_t size, uint32_t* count) {
    device->Acquire();  // a device that stays unacquired reads as lost input below
    for (;;) {
        // The count goes in as the buffer's capacity and comes out as the events read, so it is
        // set afresh for each try.
        DWORD read = size;
        const HRESULT result = device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), buffer, &read, 0);
        *count = read;
        if (SUCCEEDED(result))
            return kStatusOk;
        if (result != DIERR_INPUTLOST || FAILED(device->Acquire()))
            return kStatusEFail;
    }
}

// Needs non-zero buffer sizes from Init, as DirectInput refuses GetDeviceData on an unbuffered
// device. If the keyboard read fails the mouse is not read, and its count stays as it was.
uint32_t InputDevices::ReadBuffered() {
    if (keyboard_ == nullptr || mouse_ == nullptr)
        return kStatusEFail;
    if (ReadEvents(keyboard_, keyboardEvents_.get(), keyboardBufferSize_, &keyboardEventCount_) !=
        kStatusOk)
        return kStatusEFail;
    return ReadEvents(mouse_, mouseEvents_.get(), mouseBufferSize_, &mouseEventCount_);
}

// The array still belongs to this object: the next ReadBuffered overwrites it, and Init or Release
// frees it.
const DIDEVICEOBJECTDATA* InputDevices::GetKeyboardEvents(uint32_t* count) const {
    *count = keyboardEventCount_;
    return keyboardEvents_.get();
}

const DIDEVICEOBJECTDATA* InputDevices::GetMouseEvents(uint32_t* count) const {
    *count = mouseEventCount_;
    return mouseEvents_.get();
}

uint32_t InputDevices::SetMouseExclusive(bool exclusive) {
    if (mouse_ == nullptr)
        return kStatusEFail;
    // DirectInput accepts a new cooperative level only while the device is unacquired.
    mouse_->Unacquire();
    const DWORD level = DISCL_FOREGROUND | (exclusive ? DISCL_EXCLUSIVE : DISCL_NONEXCLUSIVE);
    if (FAILED(mouse_->SetCooperativeLevel(window_, level)))
        return kStatusEFail;
    mouse_->Acquire();
    return kStatusOk;
}
