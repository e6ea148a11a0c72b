// DirectInput 8: the system keyboard and mouse over the platform's physical input state.
#include "platform/win32/dinput.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <vector>

#include "platform/base/instrument.h"
#include "platform/win32/com_object.h"
#include "platform/win32/dinput_internal.h"
#include "platform/win32/input_events.h"
#include "platform/win32/platform_state.h"

// Turns key, button and motion events into what a game reads from a device. The DInputOn functions
// hand each event to every registered InputDevice, which ignores those of the other type and keeps
// the rest twice: as state for GetDeviceState and, if a buffer size was set, as a queue for
// GetDeviceData. The interface methods at the end run inside GuardedCall and forward to the
// InputDevice method of the same name. A device needs a data format before Acquire and must be
// acquired before it delivers; format, cooperative level and properties can't change while it is
// acquired.
const GUID GUID_SysKeyboard = {
    0x4B4F0101, 0x0001, 0x0008, {'K', 'O', 'R', 'V', 'E', 'L', 'K', 'B'}};
const GUID GUID_SysMouse = {0x4B4F0102, 0x0001, 0x0008, {'K', 'O', 'R', 'V', 'E', 'L', 'M', 'S'}};
const IID IID_IDirectInput8A = {
    0x4B4F0103, 0x0001, 0x0008, {'K', 'O', 'R', 'V', 'D', 'I', '8', 'A'}};
const IID IID_IDirectInputDevice8A = {
    0x4B4F0104, 0x0001, 0x0008, {'K', 'O', 'R', 'V', 'D', 'I', 'D', '8'}};
const GUID DIPROP_BUFFERSIZE = {0x4B4F0105, 0x0001, 0x0008, {'P', 'R', 'O', 'P', 'B', 'U', 'F', 0}};
const GUID DIPROP_AXISMODE = {0x4B4F0106, 0x0001, 0x0008, {'P', 'R', 'O', 'P', 'A', 'X', 'I', 0}};

const DIDATAFORMAT c_dfDIKeyboard = {sizeof(DIDATAFORMAT), 0, 256, 1};
const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT), 0, sizeof(DIMOUSESTATE), 2};

namespace platform {

class InputDevice;

namespace {

// SetDataFormat compares these with the dwDevice number of a data format, so they must match the
// last field of c_dfDIKeyboard and c_dfDIMouse.
constexpr int kKeyboard = 1;
constexpr int kMouse = 2;
// More buffered events than this make no sense for one frame; larger requests are capped.
constexpr DWORD kMaxBufferSize = 1u << 16;

// The list is made on first use and never destroyed, so a device that dies during program exit can
// still take itself off it.
std::vector<InputDevice*>& Devices() {
    static auto* devices = new std::vector<InputDevice*>;
    return *devices;
}

// Shared by all devices, so keyboard and mouse events read from separate queues can be merged back
// into the order they came in.
DWORD g_sequence = 0;

}  // namespace

// The objects behind the interfaces (named by them: ComUnknown).
class DirectInputObject final : public ComObject, public IDirectInput8 {
  public:
    DirectInputObject() : ComObject(PlatformObjectKind::DirectInput, 1) {}
};

class InputDevice final : public ComObject, public IDirectInputDevice8 {
  public:
    // The one initial reference goes to the caller of CreateDevice. The list entry is a plain
    // pointer that holds no reference; DetachFromOwner removes it.
    explicit InputDevice(int type) : ComObject(PlatformObjectKind::InputDevice, 1), type_(type) {
        Devices().push_back(this);
    }

    HRESULT SetDataFormat(const DIDATAFORMAT* format) {
        if (acquired_) {
            return DIERR_ACQUIRED;
        }
        // GetDeviceState writes the whole state of the device: a format of another size
        // would have it write past the caller's buffer.
        const DWORD stateSize = type_ == kKeyboard ? 256 : sizeof(DIMOUSESTATE);
        if (format == nullptr || format->dwDevice != static_cast<DWORD>(type_) ||
            format->dwDataSize != stateSize) {
            return DIERR_INVALIDPARAM;
        }
        // A size other than 0 doubles as the mark that a format was set: Acquire and both read
        // methods refuse while it is 0.
        dataSize_ = format->dwDataSize;
        return DI_OK;
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD flags) {
        if (acquired_) {
            return DIERR_ACQUIRED;
        }
        bool exclusive = (flags & DISCL_EXCLUSIVE) != 0;
        bool nonExclusive = (flags & DISCL_NONEXCLUSIVE) != 0;
        bool foreground = (flags & DISCL_FOREGROUND) != 0;
        bool background = (flags & DISCL_BACKGROUND) != 0;
        // Exactly one flag of each pair must be given: with neither or both, the two sides are
        // equal and the call fails. Only a foreground device needs a valid window, since only it
        // depends on the focus.
        if (exclusive == nonExclusive || foreground == background ||
            (foreground && !IsWindow(window))) {
            return DIERR_INVALIDPARAM;
        }
        foreground_ = foreground;
        return DI_OK;
    }

    HRESULT SetProperty(REFGUID property, const DIPROPHEADER* header) {
        // These sizes must be checked before the cast below, which reads a value lying behind the
        // header.
        if (header == nullptr || header->dwHeaderSize != sizeof(DIPROPHEADER) ||
            header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE) {
            return DIERR_INVALIDPARAM;
        }
        if (acquired_) {
            return DIERR_ACQUIRED;
        }
        DWORD value = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
        if (property == DIPROP_BUFFERSIZE) {
            // A size of 0 turns buffering off, and a request for 100000 is stored as 65536. Events
            // already queued are dropped.
            bufferSize_ = std::min(value, kMaxBufferSize);
            buffer_.clear();
            return DI_OK;
        }
        if (property == DIPROP_AXISMODE) {
            if (type_ != kMouse || value > DIPROPAXISMODE_REL) {
                return DIERR_INVALIDPARAM;
            }
            relative_ = value == DIPROPAXISMODE_REL;
            return DI_OK;
        }
        return DIERR_UNSUPPORTED;
    }

    HRESULT Acquire() {
        if (dataSize_ == 0) {
            return DIERR_INVALIDPARAM;
        }
        if (foreground_ && !RawState().focus) {
            return DIERR_OTHERAPPHASPRIO;
        }
        // Returning before the resets below keeps a repeated Acquire from throwing away input that
        // was not read yet.
        if (acquired_) {
            return DI_NOEFFECT;
        }
        acquired_ = true;
        // Whatever gathered before this acquisition is dropped, so a press or motion from before a
        // focus change does not show up afterwards.
        motion_[0] = motion_[1] = motion_[2] = 0;
        std::fill(std::begin(pressed_), std::end(pressed_), false);
        buffer_.clear();
        overflow_ = false;
        return DI_OK;
    }

    HRESULT Unacquire() {
        if (!acquired_) {
            return DI_NOEFFECT;
        }
        acquired_ = false;
        return DI_OK;
    }

    // Not acquired (never, or lost with the focus) reads as lost input: the caller
    // acquires again, which fails while the window has no focus.
    bool Readable() const { return acquired_ && (!foreground_ || RawState().focus); }

    HRESULT GetDeviceState(DWORD size, LPVOID data) {
        if (data == nullptr || dataSize_ == 0 || size != dataSize_) {
            return DIERR_INVALIDPARAM;
        }
        if (!Readable()) {
            return DIERR_INPUTLOST;
        }
        // A key or button pressed since the last read reads as down once, even when it
        // was released again before this read: a tap shorter than a frame is not lost.
        if (type_ == kKeyboard) {
            BYTE* keys = static_cast<BYTE*>(data);
            for (int i = 0; i < 256; ++i) {
                // The test covers both operands of the || before the choice of 0x80 or 0. A key
                // tapped between two reads gives 0x80 in the first and 0 in the second; a held key
                // stays 0x80 through InputKeyDown.
                keys[i] = InputKeyDown(static_cast<uint8_t>(i)) || pressed_[i] ? 0x80 : 0;
                pressed_[i] = false;
            }
            return DI_OK;
        }
        DIMOUSESTATE state{};
        state.lX = motion_[0];
        state.lY = motion_[1];
        state.lZ = motion_[2];
        for (int i = 0; i < 3; ++i) {
            state.rgbButtons[i] = InputButtonDown(i) || pressed_[i] ? 0x80 : 0;
            pressed_[i] = false;
        }
        // Relative motion starts over at each read, absolute motion keeps adding up since Acquire.
        // After moves of 3 and 4 a read gives 7; after a further 2 the next read gives 2 if
        // relative, 9 if absolute.
        if (relative_) {
            motion_[0] = motion_[1] = motion_[2] = 0;
        }
        *static_cast<DIMOUSESTATE*>(data) = state;
        return DI_OK;
    }

    HRESULT GetDeviceData(DWORD objectDataSize, DIDEVICEOBJECTDATA* data, LPDWORD inOut,
                          DWORD flags) {
        if (inOut == nullptr || objectDataSize != sizeof(DIDEVICEOBJECTDATA) || dataSize_ == 0) {
            return DIERR_INVALIDPARAM;
        }
        if (bufferSize_ == 0) {
            return DIERR_NOTBUFFERED;
        }
        if (!Readable()) {
            return DIERR_INPUTLOST;
        }
        // The caller's number is a limit going in and the count handled coming out: 10 asked with
        // 4 queued gives 4. With null data nothing is copied, but the events are still removed
        // unless DIGDD_PEEK is set, so this can flush the queue or, with the flag, count it.
        size_t count = std::min<size_t>(*inOut, buffer_.size());
        if (data != nullptr) {
            std::copy(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(count), data);
        }
        if ((flags & DIGDD_PEEK) == 0) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(count));
        }
        *inOut = static_cast<DWORD>(count);
        // The overflow is reported once and then forgotten, even by a peek. DI_BUFFEROVERFLOW is a
        // success code, and the events returned with it are valid.
        bool overflowed = overflow_;
        overflow_ = false;
        return overflowed ? DI_BUFFEROVERFLOW : DI_OK;
    }

    void OnKey(uint8_t scanCode, bool down) {
        if (type_ == kKeyboard && Readable()) {
            // A release never clears the mark; only a state read or a new Acquire does. That is
            // what keeps a short tap visible.
            pressed_[scanCode] = pressed_[scanCode] || down;
            Push(scanCode, down ? 0x80 : 0);
        }
    }

    void OnMotion(int32_t dx, int32_t dy, int32_t dz) {
        if (type_ != kMouse || !Readable()) {
            return;
        }
        const int32_t delta[3] = {dx, dy, dz};
        const DWORD offsets[3] = {DIMOFS_X, DIMOFS_Y, DIMOFS_Z};
        for (int i = 0; i < 3; ++i) {
            if (delta[i] != 0) {
                motion_[i] += delta[i];
                // Each moved axis becomes its own event. Negative motion travels as its unsigned
                // bit pattern: -5 is stored as 0xFFFFFFFB and reads as -5 again once cast to a
                // signed 32-bit value.
                Push(offsets[i], static_cast<DWORD>(delta[i]));
            }
        }
    }

    void OnButton(int button, bool down) {
        if (type_ == kMouse && Readable()) {
            pressed_[button] = pressed_[button] || down;
            Push(DIMOFS_BUTTON0 + static_cast<DWORD>(button), down ? 0x80 : 0);
        }
    }

    // A background device stays acquired. A foreground one must be acquired again even after the
    // focus has come back.
    void OnFocusLost() {
        if (foreground_) {
            acquired_ = false;
        }
    }

  protected:
    // Leaving the list here stops the DInputOn loops from reaching a dead device through its
    // pointer.
    void DetachFromOwner() override {
        auto& devices = Devices();
        devices.erase(std::remove(devices.begin(), devices.end(), this), devices.end());
        acquired_ = false;
    }

  private:
    void Push(DWORD offset, DWORD value) {
        if (bufferSize_ == 0) {
            return;
        }
        // With a size of 2, the third unread event is dropped and the first two stay. A dropped
        // event takes no sequence number, so a gap in the numbers does not reveal the loss.
        if (buffer_.size() >= bufferSize_) {
            overflow_ = true;  // the newest events are lost, as with a full device buffer
            return;
        }
        DIDEVICEOBJECTDATA event{};
        event.dwOfs = offset;
        event.dwData = value;
        // Milliseconds of a steady clock cut to 32 bits, which wrap about every 49.7 days; only
        // differences between stamps mean something, not the time of day.
        event.dwTimeStamp =
            static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
        event.dwSequence = ++g_sequence;
        buffer_.push_back(event);
    }

    int type_;
    DWORD dataSize_ = 0;
    bool foreground_ = false;
    bool relative_ = true;
    bool acquired_ = false;
    DWORD bufferSize_ = 0;
    int32_t motion_[3] = {0, 0, 0};
    bool pressed_[256] = {};  // pressed since the last state read (keys, or buttons 0-2)
    std::deque<DIDEVICEOBJECTDATA> buffer_;
    bool overflow_ = false;
};

namespace {

// The interface is not the first base of InputDevice, so its address can differ from the object's;
// static_cast corrects for that, a reinterpret_cast would not.
InputDevice* Impl(IDirectInputDevice8* device) {
    return static_cast<InputDevice*>(device);
}

}  // namespace

void DInputOnKey(uint8_t scanCode, bool down) {
    // The loop walks the live list, so a handler called from it must not create or destroy
    // devices.
    for (InputDevice* device : Devices()) {
        device->OnKey(scanCode, down);
    }
}

void DInputOnMouseMotion(int32_t dx, int32_t dy, int32_t dz) {
    for (InputDevice* device : Devices()) {
        device->OnMotion(dx, dy, dz);
    }
}

void DInputOnButton(int button, bool down) {
    for (InputDevice* device : Devices()) {
        device->OnButton(button, down);
    }
}

void DInputOnFocusLost() {
    for (InputDevice* device : Devices()) {
        device->OnFocusLost();
    }
}

}  // namespace platform

using namespace platform;

template class ComUnknown<IDirectInput8, IID_IDirectInput8A, DirectInputObject>;
template class ComUnknown<IDirectInputDevice8, IID_IDirectInputDevice8A, InputDevice>;

HRESULT DirectInput8Create(HINSTANCE, DWORD version, REFIID iid, LPVOID* out, IUnknown* outer) {
    // Cleared before the guard, so the caller finds null after any failure, an injected one
    // included.
    if (out != nullptr) {
        *out = nullptr;
    }
    return GuardedCall(PlatformCall::DirectInput8Create, [&]() -> HRESULT {
        if (out == nullptr || version < DIRECTINPUT_VERSION) {
            return DIERR_INVALIDPARAM;
        }
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        if (!(iid == IID_IDirectInput8A)) {
            return E_NOINTERFACE;
        }
        // The step through IDirectInput8* matters: assigning the new object straight to a void*
        // would store the address of the whole object, not that of its interface part.
        IDirectInput8* input = new DirectInputObject;
        *out = input;
        return DI_OK;
    });
}

HRESULT IDirectInput8::CreateDevice(REFGUID device, IDirectInputDevice8** out, IUnknown* outer) {
    if (out != nullptr) {
        *out = nullptr;
    }
    return GuardedCall(PlatformCall::DInputCreateDevice, [&]() -> HRESULT {
        if (out == nullptr) {
            return DIERR_INVALIDPARAM;
        }
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        // The device gets no link to this IDirectInput8 and takes no reference on it, so either
        // can be released first. If the allocation fails, the guard answers E_OUTOFMEMORY and the
        // caller's pointer stays null.
        if (device == GUID_SysKeyboard) {
            *out = new InputDevice(kKeyboard);
        } else if (device == GUID_SysMouse) {
            *out = new InputDevice(kMouse);
        } else {
            return DIERR_DEVICENOTREG;
        }
        return DI_OK;
    });
}

// The call inside reaches the InputDevice method that hides this one. If that method were removed
// or renamed, the same line would call this wrapper again without end; the wrappers below work
// alike.
HRESULT IDirectInputDevice8::SetDataFormat(const DIDATAFORMAT* format) {
    return GuardedCall(PlatformCall::DInputDeviceSetDataFormat,
                       [&]() -> HRESULT { return Impl(this)->SetDataFormat(format); });
}

HRESULT IDirectInputDevice8::SetCooperativeLevel(HWND window, DWORD flags) {
    return GuardedCall(PlatformCall::DInputDeviceSetCooperativeLevel,
                       [&]() -> HRESULT { return Impl(this)->SetCooperativeLevel(window, flags); });
}

HRESULT IDirectInputDevice8::SetProperty(REFGUID property, const DIPROPHEADER* header) {
    return GuardedCall(PlatformCall::DInputDeviceSetProperty,
                       [&]() -> HRESULT { return Impl(this)->SetProperty(property, header); });
}

HRESULT IDirectInputDevice8::Acquire() {
    return GuardedCall(PlatformCall::DInputDeviceAcquire,
                       [&]() -> HRESULT { return Impl(this)->Acquire(); });
}

HRESULT IDirectInputDevice8::Unacquire() {
    return GuardedCall(PlatformCall::DInputDeviceUnacquire,
                       [&]() -> HRESULT { return Impl(this)->Unacquire(); });
}

HRESULT IDirectInputDevice8::GetDeviceState(DWORD size, LPVOID data) {
    return GuardedCall(PlatformCall::DInputDeviceGetDeviceState,
                       [&]() -> HRESULT { return Impl(this)->GetDeviceState(size, data); });
}

HRESULT IDirectInputDevice8::GetDeviceData(DWORD objectDataSize, DIDEVICEOBJECTDATA* data,
                                           LPDWORD inOut, DWORD flags) {
    return GuardedCall(PlatformCall::DInputDeviceGetDeviceData, [&]() -> HRESULT {
        return Impl(this)->GetDeviceData(objectDataSize, data, inOut, flags);
    });
}
