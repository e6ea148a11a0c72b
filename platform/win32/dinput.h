// The DirectInput 8 subset: the system keyboard and mouse, immediate states and buffered
// data. Devices deliver data only while acquired, and a foreground device can be acquired
// only while the window has the focus (what the last WM_ACTIVATE said).
#pragma once

#include "platform/win32/com.h"
#include "platform/win32/win32.h"

constexpr DWORD DIRECTINPUT_VERSION = 0x0800;

constexpr HRESULT DI_OK = 0;
constexpr HRESULT DI_NOEFFECT = 1;
constexpr HRESULT DI_BUFFEROVERFLOW = 1;
constexpr HRESULT DIERR_INPUTLOST = static_cast<HRESULT>(0x8007001Eu);
constexpr HRESULT DIERR_NOTACQUIRED = static_cast<HRESULT>(0x8007000Cu);
constexpr HRESULT DIERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DIERR_OTHERAPPHASPRIO = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT DIERR_ACQUIRED = static_cast<HRESULT>(0x800700AAu);
constexpr HRESULT DIERR_DEVICENOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT DIERR_NOTINITIALIZED = static_cast<HRESULT>(0x80070015u);
constexpr HRESULT DIERR_GENERIC = E_FAIL;

// Cooperative levels.
constexpr DWORD DISCL_EXCLUSIVE = 0x00000001;
constexpr DWORD DISCL_NONEXCLUSIVE = 0x00000002;
constexpr DWORD DISCL_FOREGROUND = 0x00000004;
constexpr DWORD DISCL_BACKGROUND = 0x00000008;

// Properties: a header followed by the value.
struct DIPROPHEADER {
    DWORD dwSize;
    DWORD dwHeaderSize;
    DWORD dwObj;
    DWORD dwHow;
};
struct DIPROPDWORD {
    DIPROPHEADER diph;
    DWORD dwData;
};
constexpr DWORD DIPH_DEVICE = 0;
constexpr DWORD DIPROPAXISMODE_ABS = 0;
constexpr DWORD DIPROPAXISMODE_REL = 1;
extern const GUID DIPROP_BUFFERSIZE;
extern const GUID DIPROP_AXISMODE;

// Data formats of the system devices.
struct DIDATAFORMAT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwDataSize;  // bytes of GetDeviceState
    DWORD dwDevice;    // 1 keyboard, 2 mouse
};
extern const DIDATAFORMAT c_dfDIKeyboard;  // 256 bytes, one per scan code, 0x80 = down
extern const DIDATAFORMAT c_dfDIMouse;     // DIMOUSESTATE

struct DIMOUSESTATE {
    LONG lX;  // relative motion summed since the previous GetDeviceState
    LONG lY;
    LONG lZ;             // wheel: +120 per step away from the user
    BYTE rgbButtons[4];  // 0 left, 1 right, 2 middle; 0x80 = down
};

// One buffered event. dwOfs: the scan code (keyboard) or DIMOFS_* (mouse); dwData: 0x80 or 0
// for keys and buttons, the motion for axes.
struct DIDEVICEOBJECTDATA {
    DWORD dwOfs;
    DWORD dwData;
    DWORD dwTimeStamp;
    DWORD dwSequence;
    UINT_PTR uAppData;
};
constexpr DWORD DIMOFS_X = 0;
constexpr DWORD DIMOFS_Y = 4;
constexpr DWORD DIMOFS_Z = 8;
constexpr DWORD DIMOFS_BUTTON0 = 12;
constexpr DWORD DIMOFS_BUTTON1 = 13;
constexpr DWORD DIMOFS_BUTTON2 = 14;
constexpr DWORD DIMOFS_BUTTON3 = 15;
constexpr DWORD DIGDD_PEEK = 0x00000001;

// Scan codes (the classic PC set).
constexpr BYTE DIK_ESCAPE = 0x01;
constexpr BYTE DIK_BACK = 0x0E;
constexpr BYTE DIK_T = 0x14;
constexpr BYTE DIK_LCONTROL = 0x1D;
constexpr BYTE DIK_S = 0x1F;
constexpr BYTE DIK_D = 0x20;
constexpr BYTE DIK_F = 0x21;
constexpr BYTE DIK_G = 0x22;
constexpr BYTE DIK_H = 0x23;
constexpr BYTE DIK_K = 0x25;
constexpr BYTE DIK_L = 0x26;
constexpr BYTE DIK_B = 0x30;
constexpr BYTE DIK_SUBTRACT = 0x4A;
constexpr BYTE DIK_ADD = 0x4E;
constexpr BYTE DIK_UP = 0xC8;
constexpr BYTE DIK_PRIOR = 0xC9;
constexpr BYTE DIK_LEFT = 0xCB;
constexpr BYTE DIK_RIGHT = 0xCD;
constexpr BYTE DIK_DOWN = 0xD0;
constexpr BYTE DIK_NEXT = 0xD1;
constexpr BYTE DIK_DELETE = 0xD3;

extern const GUID GUID_SysKeyboard;
extern const GUID GUID_SysMouse;
extern const IID IID_IDirectInput8A;
extern const IID IID_IDirectInputDevice8A;
namespace platform {
class DirectInputObject;
class InputDevice;
}  // namespace platform

class IDirectInputDevice8
    : public ComUnknown<IDirectInputDevice8, IID_IDirectInputDevice8A, platform::InputDevice> {
  public:
    HRESULT SetDataFormat(const DIDATAFORMAT* format);
    HRESULT SetCooperativeLevel(HWND window, DWORD flags);
    HRESULT SetProperty(REFGUID property, const DIPROPHEADER* header);
    HRESULT Acquire();
    HRESULT Unacquire();
    HRESULT GetDeviceState(DWORD size, LPVOID data);
    HRESULT GetDeviceData(DWORD objectDataSize, DIDEVICEOBJECTDATA* data, LPDWORD inOut,
                          DWORD flags);

  protected:
    IDirectInputDevice8() = default;
    ~IDirectInputDevice8() = default;
};
using IDirectInputDevice8A = IDirectInputDevice8;
using LPDIRECTINPUTDEVICE8 = IDirectInputDevice8*;

class IDirectInput8
    : public ComUnknown<IDirectInput8, IID_IDirectInput8A, platform::DirectInputObject> {
  public:
    HRESULT CreateDevice(REFGUID device, IDirectInputDevice8** out, IUnknown* outer);

  protected:
    IDirectInput8() = default;
    ~IDirectInput8() = default;
};
using IDirectInput8A = IDirectInput8;
using LPDIRECTINPUT8 = IDirectInput8*;

HRESULT DirectInput8Create(HINSTANCE instance, DWORD version, REFIID iid, LPVOID* out,
                           IUnknown* outer);

constexpr HRESULT DIERR_NOTBUFFERED = static_cast<HRESULT>(0x80040207u);
constexpr HRESULT DIERR_UNSUPPORTED = E_NOTIMPL;
