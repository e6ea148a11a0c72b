// The physical input state and the messages input produces.
#include <cstring>

#include "platform/win32/dinput_internal.h"
#include "platform/win32/input_events.h"
#include "platform/win32/keymap.h"
#include "platform/win32/platform_state.h"

namespace platform {
namespace {

struct InputState {
    // Indexed by scan code, so each uint8_t value is a valid index. An entry is 0 while the key is
    // up and 0x80 while it is down.
    uint8_t keys[256] = {};
    bool buttons[3] = {};
    POINT cursor{};  // screen coordinates
};

// Allocated on first use and never deleted, so code running during static destruction can still
// reach it.
InputState& Input() {
    static InputState* input = new InputState;
    return *input;
}

// Right Control and right Alt are the left key's code with 0x80 added (0x1D gives 0x9D, 0x38 gives
// 0xB8), while the two Shifts have unrelated codes. The values must agree with the table in
// keymap.cpp, or held modifiers would read as up.
constexpr uint8_t kScanLeftControl = 0x1D;
constexpr uint8_t kScanRightControl = 0x9D;
constexpr uint8_t kScanLeftShift = 0x2A;
constexpr uint8_t kScanRightShift = 0x36;
constexpr uint8_t kScanLeftAlt = 0x38;
constexpr uint8_t kScanRightAlt = 0xB8;

WPARAM MouseKeyFlags() {
    InputState& in = Input();
    WPARAM flags = 0;
    flags |= in.buttons[0] ? MK_LBUTTON : 0;
    flags |= in.buttons[1] ? MK_RBUTTON : 0;
    flags |= in.buttons[2] ? MK_MBUTTON : 0;
    // Entries are 0 or 0x80, so the OR is non-zero when at least one key of the pair is down.
    flags |= (in.keys[kScanLeftControl] | in.keys[kScanRightControl]) != 0 ? MK_CONTROL : 0;
    flags |= (in.keys[kScanLeftShift] | in.keys[kScanRightShift]) != 0 ? MK_SHIFT : 0;
    return flags;
}

}  // namespace

void InputKey(uint8_t scanCode, bool down) {
    // The keymap lookups return 0 for a key without a scan code; such keys stop here and entry 0
    // stays clear.
    if (scanCode == 0) {
        return;
    }
    uint8_t value = down ? 0x80 : 0;
    if (Input().keys[scanCode] == value) {
        return;  // key repeat
    }
    Input().keys[scanCode] = value;
    DInputOnKey(scanCode, down);
}

void InputMouseMove(int32_t clientX, int32_t clientY) {
    HWND window = MainWindow();
    POINT screen = ClientToScreenPoint(window, POINT{clientX, clientY});
    POINT& cursor = Input().cursor;
    if (screen.x == cursor.x && screen.y == cursor.y) {
        return;  // no motion (a warp reported back by the backend)
    }
    // Motion is measured against the stored position, so it must be sent before cursor is
    // overwritten: going from (105, 70) to (110, 70) reports (5, 0).
    DInputOnMouseMotion(screen.x - cursor.x, screen.y - cursor.y, 0);
    cursor = screen;
    if (window != nullptr) {
        // The flags are sampled now, so the message carries the buttons and modifiers held at the
        // move, even if it is read later.
        QueueMessage(window, WM_MOUSEMOVE, MouseKeyFlags(),
                     MAKELPARAM(static_cast<WORD>(clientX), static_cast<WORD>(clientY)));
    }
}

void InputButton(int button, bool down) {
    // The range tests come first so that the array is not read with a bad index; an unchanged
    // state is dropped, as for keys.
    if (button < 0 || button > 2 || Input().buttons[button] == down) {
        return;
    }
    Input().buttons[button] = down;
    DInputOnButton(button, down);
}

void InputWheel(int32_t steps) {
    if (steps != 0) {
        // One step is 120 units, the Win32 WHEEL_DELTA, so -2 steps are passed on as -240.
        DInputOnMouseMotion(0, 0, steps * 120);
    }
}

void InputFocus(bool gained) {
    PlatformState& state = State();
    if (state.focus == gained) {
        return;
    }
    state.focus = gained;
    // DirectInput is told of the loss within this call, while WM_ACTIVATE waits in the queue.
    if (!gained) {
        DInputOnFocusLost();
    }
    HWND window = MainWindow();
    if (window != nullptr) {
        QueueMessage(window, WM_ACTIVATE, gained ? WA_ACTIVE : WA_INACTIVE, 0);
    }
}

void InputClose() {
    HWND window = MainWindow();
    if (window != nullptr) {
        QueueMessage(window, WM_CLOSE, 0, 0);
    }
}

void InputDrop(int32_t clientX, int32_t clientY, const std::vector<std::string>& names) {
    PlatformState& state = State();
    HWND window = MainWindow();
    WindowRecord* record = FindWindow(window);
    if (record == nullptr || !record->acceptFiles || names.empty()) {
        return;
    }
    DropRecord drop;
    drop.names = names;
    drop.point = POINT{clientX, clientY};
    // Right and bottom edges are exclusive: in a client area 640 wide, x 639 is inside and 640 is
    // not.
    drop.inClient = clientX >= 0 && clientY >= 0 && clientX < record->clientWidth &&
                    clientY < record->clientHeight;
    // The id travels in wParam and serves as the HDROP. Ids start at 1, which keeps the first
    // handle from being null, and the record is stored before the message is queued so that the
    // handle resolves. It stays in the map until DragFinish.
    uintptr_t id = state.nextDrop++;
    state.drops[id] = drop;
    QueueMessage(window, WM_DROPFILES, static_cast<WPARAM>(id), 0);
}

bool InputKeyDown(uint8_t scanCode) {
    return Input().keys[scanCode] != 0;
}
bool InputButtonDown(int button) {
    return button >= 0 && button < 3 && Input().buttons[button];
}
POINT InputCursorScreen() {
    return Input().cursor;
}
// Changes the stored position without reporting motion; an InputMouseMove that then lands on the
// same screen point is ignored.
void InputSetCursorScreen(POINT screen) {
    Input().cursor = screen;
}

// Clears silently: DirectInput gets no release events and no message is queued.
void InputResetState() {
    InputState& in = Input();
    std::memset(in.keys, 0, sizeof(in.keys));
    in.buttons[0] = in.buttons[1] = in.buttons[2] = false;
    in.cursor = POINT{0, 0};
}

}  // namespace platform

using namespace platform;

SHORT GetAsyncKeyState(int virtualKey) {
    auto down = [](uint8_t scan) { return InputKeyDown(scan); };
    bool pressed = false;
    switch (virtualKey) {
        case VK_LCONTROL:
            pressed = down(kScanLeftControl);
            break;
        case VK_RCONTROL:
            pressed = down(kScanRightControl);
            break;
        case VK_CONTROL:
            pressed = down(kScanLeftControl) || down(kScanRightControl);
            break;
        case VK_LSHIFT:
            pressed = down(kScanLeftShift);
            break;
        case VK_RSHIFT:
            pressed = down(kScanRightShift);
            break;
        case VK_SHIFT:
            pressed = down(kScanLeftShift) || down(kScanRightShift);
            break;
        case VK_LMENU:
            pressed = down(kScanLeftAlt);
            break;
        case VK_RMENU:
            pressed = down(kScanRightAlt);
            break;
        case VK_MENU:
            pressed = down(kScanLeftAlt) || down(kScanRightAlt);
            break;
        case VK_ESCAPE:
            pressed = down(0x01);
            break;
        default:
            break;
    }
    // -32768 is the bit pattern 0x8000, whose top bit means the key is down now.
    return pressed ? static_cast<SHORT>(-32768) : 0;
}

void DragAcceptFiles(HWND window, BOOL accept) {
    WindowRecord* record = FindWindow(window);
    if (record != nullptr) {
        record->acceptFiles = accept != FALSE;
    }
}

UINT DragQueryFileA(HDROP drop, UINT index, LPSTR buffer, UINT bufferSize) {
    auto& drops = RawState().drops;
    auto it = drops.find(reinterpret_cast<uintptr_t>(drop));
    if (it == drops.end()) {
        return 0;
    }
    const std::vector<std::string>& names = it->second.names;
    // This index asks for the number of files, so it must be handled before the range check, which
    // would otherwise return 0.
    if (index == 0xFFFFFFFFu) {
        return static_cast<UINT>(names.size());
    }
    if (index >= names.size()) {
        return 0;
    }
    const std::string& name = names[index];
    if (buffer == nullptr) {
        // The length excludes the terminator, so a caller sizing a buffer from it needs one byte
        // more.
        return static_cast<UINT>(name.size());
    }
    if (bufferSize == 0) {
        return 0;
    }
    // Names longer than the buffer are cut, always leaving the terminator.
    size_t copied = name.size() < bufferSize - 1 ? name.size() : bufferSize - 1;
    // With a 7-character name and a 5-byte buffer, 4 characters are copied, the terminator goes to
    // index 4 and 4 is returned.
    std::memcpy(buffer, name.data(), copied);
    buffer[copied] = '\0';
    return static_cast<UINT>(copied);
}

BOOL DragQueryPoint(HDROP drop, POINT* point) {
    auto& drops = RawState().drops;
    auto it = drops.find(reinterpret_cast<uintptr_t>(drop));
    if (it == drops.end() || point == nullptr) {
        return FALSE;
    }
    *point = it->second.point;
    // The point is filled in even for a drop outside the client area; only the return value tells
    // the two apart.
    return it->second.inClient ? TRUE : FALSE;
}

// Releases the stored names and point; later queries with this handle find nothing, and finishing
// an unknown handle does nothing.
void DragFinish(HDROP drop) {
    RawState().drops.erase(reinterpret_cast<uintptr_t>(drop));
}
