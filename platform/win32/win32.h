// The subset of the Win32 API (USER32, KERNEL32, SHELL32, ADVAPI32) that the program calls,
// with the call shapes it uses. Windows, messages, the cursor, drag-and-drop, the string
// table, the performance counter and the registry are served by the platform backend
// (an SDL2 window or the headless in-memory window).
#pragma once

#include <cstdint>

#include "platform/base/win32_types.h"

// Declares the messages, constants and calls that tie the program to its window system. A program
// fills a WNDCLASSEXA with its window procedure, registers it, and names the class to
// CreateWindowExA; from then on messages travel as MSG values from the queue through PeekMessageA
// and DispatchMessageA to that procedure. SendMessageA skips the queue and runs the procedure at
// once. The numeric values are those of Windows, so code written for it keeps its meaning when it
// packs, tests or stores them.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

// Left incomplete here: callers can pass a pointer to one, but cannot build one from this header.
struct SECURITY_ATTRIBUTES;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// RegisterClassExA in window.cpp reads the class name and the procedure and refuses the class if
// either is null. The other fields, cbSize among them, have no effect there.
struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};

// Takes bits 0 to 15. The parameter is unsigned and pointer-sized, so a negative LPARAM converts
// with its bits kept. LOWORD(0x00030001) is 1.
inline constexpr WORD LOWORD(uintptr_t v) {
    return static_cast<WORD>(v & 0xFFFF);
}
// Takes bits 16 to 31 and drops anything above them: HIWORD(0x00030001) is 3. The result is
// unsigned, so a coordinate of -1 comes back as 65535 until the caller casts it to a signed 16-bit
// type.
inline constexpr WORD HIWORD(uintptr_t v) {
    return static_cast<WORD>((v >> 16) & 0xFFFF);
}
// Both halves are widened to DWORD before the shift, because a WORD would promote to int and a
// high half of 0x8000 or more would shift into its sign bit. MAKELPARAM(5, 0x8000) gives
// 0x80000005.
inline constexpr LPARAM MAKELPARAM(WORD low, WORD high) {
    return static_cast<LPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
inline constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
    return static_cast<WPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
// Carries a number in a pointer's place. The result is an id to compare, and must not be read as a
// string.
inline LPSTR MAKEINTRESOURCEA(uintptr_t id) {
    return reinterpret_cast<LPSTR>(id);
}

// HRESULTs shared by every interface.
constexpr HRESULT S_OK = 0;
// A success code although it is not zero: test an HRESULT by its sign, not by equality with S_OK.
constexpr HRESULT S_FALSE = 1;
// Failure codes have the top bit set. They are written unsigned and cast, which makes them
// negative as a signed 32-bit HRESULT.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);

// Window messages and their parameters.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
// DestroyWindow passes this straight to the window procedure; it does not go through the queue.
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_PAINT = 0x000F;
// A request, not a fact: the window goes when its procedure hands the message to DefWindowProcA or
// calls DestroyWindow itself.
constexpr UINT WM_CLOSE = 0x0010;
// PeekMessageA makes this message from a flag set by PostQuitMessage, once no queued message
// matches the call.
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_DROPFILES = 0x0233;
constexpr UINT WM_USER = 0x0400;

constexpr WORD WA_INACTIVE = 0;
constexpr WORD WA_ACTIVE = 1;
constexpr WORD WA_CLICKACTIVE = 2;

// wParam bits of WM_MOUSEMOVE.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

// Peeking without removal leaves a message in place for the next call. A peek that finds nothing
// counts as a frame all the same.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// Window classes, styles and placement.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr int COLOR_WINDOW = 5;
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
// Window records keep visibility apart from the style: this bit is stripped when a style is stored
// and added back when GetWindowLongA reads it.
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
// WS_OVERLAPPED is zero and adds no bit; the others combine to 0x00CF0000.
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
// The smallest int, so it cannot be confused with an ordinary coordinate or size.
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);
// GWL_STYLE and GWL_EXSTYLE are the two indexes that GetWindowLongA and SetWindowLongA serve;
// another index gives 0.
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
inline HWND const HWND_TOP = nullptr;
// The SWP_NO flags switch a part of the call off: with flags of 0, SetWindowPos both moves and
// resizes.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
// ShowWindow sorts these into two groups: SW_HIDE, SW_SHOWMINIMIZED and SW_MINIMIZE hide the
// window, the others show it.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWDEFAULT = 10;

// Resource ids of the system cursor and icon.
inline LPCSTR const IDC_ARROW = MAKEINTRESOURCEA(32512);
// The same number as IDC_ARROW; whether it means an icon or a cursor depends on the call it is
// given to.
inline LPCSTR const IDI_APPLICATION = MAKEINTRESOURCEA(32512);

// Virtual keys understood by GetAsyncKeyState.
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_LSHIFT = 0xA0;
constexpr int VK_RSHIFT = 0xA1;
constexpr int VK_LCONTROL = 0xA2;
constexpr int VK_RCONTROL = 0xA3;
constexpr int VK_LMENU = 0xA4;
constexpr int VK_RMENU = 0xA5;

// Combo-box messages and notifications of the in-memory dialog.
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CB_GETITEMDATA = 0x0150;
constexpr UINT CB_SETITEMDATA = 0x0151;
// Negative, so it cannot be taken for an index, a count or a text length, all of which start at 0.
constexpr LRESULT CB_ERR = -1;
constexpr WORD CBN_SELCHANGE = 1;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Registry.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(uintptr_t{0x80000000u});
// Widened as an unsigned number, so the upper half of a 64-bit handle stays zero. Compare with
// these constants rather than with sign-extended values.
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t{0x80000002u});
constexpr LSTATUS ERROR_SUCCESS = 0;
constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
constexpr LSTATUS ERROR_MORE_DATA = 234;
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
// A set of rights that includes KEY_QUERY_VALUE but not KEY_SET_VALUE; KEY_WRITE is the reverse.
// Test a right by its bit, not by equality.
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// KERNEL32
HMODULE GetModuleHandleA(LPCSTR moduleName);
// Ticks per second of the clock in use, 1,000,000 or 1,000,000,000. Read it again after a test
// switches clocks, or elapsed times come out wrong by a factor of 1000.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
void OutputDebugStringA(LPCSTR text);

// USER32: resources
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax);
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);

// USER32: windows
ATOM RegisterClassExA(const WNDCLASSEXA* windowClass);
// Width and height are taken as the client size, so no frame needs to be added to them.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
BOOL IsWindow(HWND window);
BOOL ShowWindow(HWND window, int showCommand);
BOOL UpdateWindow(HWND window);
BOOL DestroyWindow(HWND window);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL GetWindowRect(HWND window, RECT* rect);
LONG GetWindowLongA(HWND window, int index);
LONG SetWindowLongA(HWND window, int index, LONG value);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();

// USER32: messages
BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Returns the procedure's own answer, after it has run; PostMessageA returns as soon as the
// message is queued.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// USER32: cursor and keyboard
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);
// Returns the new display count, not success or failure.
int ShowCursor(BOOL show);
BOOL ClientToScreen(HWND window, POINT* point);
BOOL ScreenToClient(HWND window, POINT* point);
SHORT GetAsyncKeyState(int virtualKey);

// USER32: dialogs (in memory: the mode dialog is never shown, but its procedure runs in tests)
LRESULT SendDlgItemMessageA(HWND dialog, int itemId, UINT message, WPARAM wParam, LPARAM lParam);
BOOL EndDialog(HWND dialog, INT_PTR result);

// SHELL32: drag-and-drop
void DragAcceptFiles(HWND window, BOOL accept);
UINT DragQueryFileA(HDROP drop, UINT index, LPSTR buffer, UINT bufferSize);
BOOL DragQueryPoint(HDROP drop, POINT* point);
void DragFinish(HDROP drop);

// ADVAPI32: registry
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                        REGSAM access, SECURITY_ATTRIBUTES* security, PHKEY result,
                        LPDWORD disposition);
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize);
LSTATUS RegCloseKey(HKEY key);
