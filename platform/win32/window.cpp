// Windows, the message queue, the string table and debug output. The queue never blocks:
// the program runs a frame whenever PeekMessageA finds it empty, and each such call is one
// frame of the session (script events, the frame limit and the fixed clock key off it).
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/environment.h"
#include "platform/base/instrument.h"
#include "platform/base/message.h"
#include "platform/win32/input_events.h"
#include "platform/win32/platform_state.h"
#include "platform/win32/session.h"

namespace platform {
namespace {

// Serves the window calls from one shared PlatformState, which holds the classes, the window
// records, the message queue, the quit flag and the backend. Posted messages wait in the queue
// until PeekMessageA takes them and DispatchMessageA runs the window's procedure; sent messages
// and WM_DESTROY reach the procedure directly. State chooses the backend and loads the session on
// first use, while RawState does neither. A handle is the record's index plus this base, 0x100 for
// the first window and 0x101 for the second, and destroyed records are marked dead in place, so
// later handles do not shift.
constexpr uintptr_t kWindowHandleBase = 0x100;

// Sends standard error to /dev/null while it lives. The window library's display probe
// prints through the libraries it tries (Wayland's "XDG_RUNTIME_DIR is invalid ..."): noise
// when no display was asked for, and when one was, the program's own line says why none
// could be had.
class QuietStandardError {
  public:
    // Keeps a duplicate of descriptor 2 in saved_, then points 2 at /dev/null. If any step fails,
    // standard error stays as it was and saved_ stays -1.
    QuietStandardError() {
        // Text buffered before the switch must leave now, or it would go to /dev/null.
        std::fflush(stderr);
        // With descriptor 2 closed, the open below could itself be given number 2.
        if (fcntl(STDERR_FILENO, F_GETFD) < 0) {
            return;  // closed: nothing to quieten
        }
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) {
            return;
        }
        // The duplicate closes on exec, so a program started meanwhile does not inherit it.
        saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (saved_ >= 0 && dup2(null, STDERR_FILENO) < 0) {
            close(saved_);
            saved_ = -1;
        }
        // Descriptor 2 now holds its own reference to /dev/null, so this one is no longer needed.
        close(null);
    }
    ~QuietStandardError() {
        if (saved_ >= 0) {
            // Flushed while 2 still points at /dev/null, so that leftover probe text is dropped
            // instead of appearing after the restore.
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    // A copy would restore and close the same saved descriptor a second time.
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

  private:
    int saved_ = -1;
};

// Sets the backend, then loads the session. "headless" takes the in-memory window without trying
// SDL; "sdl" and an unset variable both try SDL and fall back to headless; any other value stops
// the program.
void ChooseBackend(PlatformState& state) {
    const char* which = EnvironmentGet("KORVEL_PLATFORM");
    const bool sdlAsked = which != nullptr && std::strcmp(which, "sdl") == 0;
    std::string error;
    if (which != nullptr && std::strcmp(which, "headless") == 0) {
        state.backend = CreateHeadlessBackend();
    } else {
        if (which != nullptr && !sdlAsked) {
            StopOnBadVariable(std::string("KORVEL_PLATFORM '") + which +
                              "' is neither sdl nor headless");
        }
        {
            // The inner block ends the redirection before the message below is printed, so that
            // message reaches the real standard error.
            QuietStandardError quiet;
            state.backend = CreateSdlBackend(&error);
        }
        if (state.backend == nullptr) {
            // Only SDL asked for is worth a word; a probe falls back in silence.
            if (sdlAsked) {
                // The reason quotes DISPLAY's or WAYLAND_DISPLAY's value as it was set.
                std::fprintf(stderr, "korvel: no SDL display (%s); running headless\n",
                             MessagePrintable(error).c_str());
            }
            state.backend = CreateHeadlessBackend();
        }
    }
    state.headless = state.backend->Headless();
    LoadSessionFromEnvironment(state);
    // Read by the driver when the engine starts; refused here with the other variables.
    SeedRegistryFromEnvironment();
}

// A null window accepts messages for every window and for none. Bounds of 0 and 0 mean no range;
// otherwise both ends count, so 0x0200 to 0x0200 takes WM_MOUSEMOVE alone.
bool MessageMatches(const MSG& msg, HWND window, UINT filterMin, UINT filterMax) {
    if (window != nullptr && msg.hwnd != window) {
        return false;
    }
    if (filterMin == 0 && filterMax == 0) {
        return true;
    }
    return msg.message >= filterMin && msg.message <= filterMax;
}

// Finds the oldest message that matches and leaves those it passes over in their order. Without
// remove the message is copied and stays, so the next call finds it again.
bool TakeMessage(PlatformState& state, MSG* msg, HWND window, UINT filterMin, UINT filterMax,
                 bool remove) {
    for (auto it = state.queue.begin(); it != state.queue.end(); ++it) {
        if (MessageMatches(*it, window, filterMin, filterMax)) {
            *msg = *it;
            if (remove) {
                state.queue.erase(it);
            }
            return true;
        }
    }
    return false;
}

// Milliseconds since the first call, which itself gives 0. It follows the real clock even when the
// performance counter is virtual, and wraps after 2^32 ms, about 49.7 days.
DWORD MessageTime() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
}

// Delivers the script events of one frame, in file order.
void DeliverScriptEvents(PlatformState& state, uint64_t frame) {
    auto& script = state.session.script;
    // Events of earlier frames are taken too: a script set when 10 frames have been counted
    // delivers its events for frames 0 to 10 together. The first event of a later frame ends the
    // loop, and those listed after it wait with it.
    while (state.nextScriptEvent < script.size() && script[state.nextScriptEvent].frame <= frame) {
        // The position moves on before the event is delivered, so an event is not delivered twice.
        const ScriptEvent& e = script[state.nextScriptEvent++];
        switch (e.type) {
            case ScriptEvent::Type::Key:
                InputKey(e.scanCode, e.down);
                break;
            case ScriptEvent::Type::Mouse:
                InputMouseMove(e.x, e.y);
                break;
            case ScriptEvent::Type::Button:
                InputButton(e.button, e.down);
                break;
            case ScriptEvent::Type::Wheel:
                InputWheel(e.steps);
                break;
            case ScriptEvent::Type::Drop:
                InputDrop(e.x, e.y, e.paths);
                break;
            case ScriptEvent::Type::Focus:
                // For a focus event, down says whether focus is gained.
                InputFocus(e.down);
                break;
            case ScriptEvent::Type::Capture:
                // Needs at least one path in the event; the frame passed is the one the script
                // names, which may be earlier than the current one.
                RequestCapture(e.paths.front(), e.frame);
                break;
            case ScriptEvent::Type::Quit:
                InputClose();
                break;
        }
    }
}

struct StringResource {
    UINT id;
    const char* text;
};
// Searched in order by LoadStringA; an id not listed here yields an empty string and 0.
const StringResource kStrings[] = {{103, "Korvel3D"}, {109, "KORVEL3D"}};

}  // namespace

// The state is allocated once and not deleted, so it can still be used by code that runs while the
// process exits.
PlatformState& RawState() {
    static PlatformState* state = new PlatformState;
    return *state;
}

// A backend already set by a test is kept, and the environment is then not read here.
PlatformState& State() {
    PlatformState& state = RawState();
    if (state.backend == nullptr) {
        ChooseBackend(state);
    }
    return state;
}

// The base keeps the handle of index 0 from being null, which stands for no window.
HWND WindowHandle(size_t index) {
    return reinterpret_cast<HWND>(index + kWindowHandleBase);
}

// Turns a handle back into its record, or null when the handle is out of range or its window is
// destroyed. The pointer leads into state.windows, so look it up again after running a window
// procedure, which may create windows.
WindowRecord* FindWindow(HWND window) {
    uintptr_t value = reinterpret_cast<uintptr_t>(window);
    PlatformState& state = RawState();
    // The lower bound is tested first; otherwise the unsigned subtraction would wrap for a small
    // value.
    if (value < kWindowHandleBase || value - kWindowHandleBase >= state.windows.size()) {
        return nullptr;
    }
    WindowRecord* record = &state.windows[value - kWindowHandleBase];
    return record->alive ? record : nullptr;
}

// Prefers the foreground window if it is alive and not a dialog, otherwise the newest live window
// that is not a dialog. Null when there is none.
HWND MainWindow() {
    PlatformState& state = RawState();
    if (FindWindow(state.foreground) != nullptr && !FindWindow(state.foreground)->dialog) {
        return state.foreground;
    }
    // Tests i before lowering it, so three records are visited as 2, 1, 0 and the unsigned index
    // does not wrap inside the body.
    for (size_t i = state.windows.size(); i-- > 0;) {
        if (state.windows[i].alive && !state.windows[i].dialog) {
            return WindowHandle(i);
        }
    }
    return nullptr;
}

// With the client area at (100, 50) on screen, client point (10, 20) becomes (110, 70). For an
// unknown window the point comes back unchanged.
POINT ClientToScreenPoint(HWND window, POINT client) {
    WindowRecord* record = FindWindow(window);
    if (record == nullptr) {
        return client;
    }
    POINT origin = State().backend->ClientOrigin(*record);
    return POINT{client.x + origin.x, client.y + origin.y};
}

// Stamps the time and the cursor position when the message is queued, not when it is read. The
// window is not checked here; PostMessageA does that for its callers.
void QueueMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = MessageTime();
    msg.pt = State().backend->CursorPos();
    RawState().queue.push_back(msg);
}

}  // namespace platform

using namespace platform;

// The same non-null token for any name, null included; no module is looked up.
HMODULE GetModuleHandleA(LPCSTR) {
    return reinterpret_cast<HMODULE>(uintptr_t{0x400000});
}

// Writes the text as plain bytes, so percent signs in it have no effect, and adds a newline if it
// lacks one. An empty text gives an empty line.
void OutputDebugStringA(LPCSTR text) {
    if (text == nullptr) {
        return;
    }
    size_t length = std::strlen(text);
    std::fwrite(text, 1, length, stderr);
    if (length == 0 || text[length - 1] != '\n') {
        std::fputc('\n', stderr);
    }
}

// Returns the number of characters stored, without the terminator. With bufferMax 5, "Korvel3D" is
// cut to "Korv" and 4 is returned.
int LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int bufferMax) {
    State();  // the program's first call: the session (and its script) is read here
    if (buffer == nullptr || bufferMax <= 0) {
        return 0;
    }
    // Terminated before the search, so an unknown id leaves an empty string rather than old
    // contents.
    buffer[0] = '\0';
    for (const StringResource& resource : kStrings) {
        if (resource.id == id) {
            size_t length = std::strlen(resource.text);
            size_t copied = length < static_cast<size_t>(bufferMax - 1)
                                ? length
                                : static_cast<size_t>(bufferMax - 1);
            std::memcpy(buffer, resource.text, copied);
            buffer[copied] = '\0';
            return static_cast<int>(copied);
        }
    }
    return 0;
}

// A non-null token that reads as success; no image is loaded. LoadCursorA does the same.
HICON LoadIconA(HINSTANCE, LPCSTR) {
    return reinterpret_cast<HICON>(uintptr_t{1});
}
HCURSOR LoadCursorA(HINSTANCE, LPCSTR) {
    return reinterpret_cast<HCURSOR>(uintptr_t{1});
}

ATOM RegisterClassExA(const WNDCLASSEXA* windowClass) {
    PlatformState& state = State();
    // When InstrumentEnter answers true, the call takes its failure path before changing any
    // window state. The other calls that use it follow the same pattern.
    if (InstrumentEnter(PlatformCall::RegisterClassExA, nullptr)) {
        return 0;
    }
    if (windowClass == nullptr || windowClass->lpszClassName == nullptr ||
        windowClass->lpfnWndProc == nullptr) {
        return 0;
    }
    // Names match without regard to case, and a second registration of a name is refused, so a
    // lookup finds at most one class.
    for (const WindowClassRecord& existing : state.classes) {
        if (strcasecmp(existing.name.c_str(), windowClass->lpszClassName) == 0) {
            return 0;
        }
    }
    state.classes.push_back({windowClass->lpszClassName, windowClass->lpfnWndProc});
    // The first class gets 0xC000 and the second 0xC001, which keeps 0 free to mean failure.
    return static_cast<ATOM>(0xC000 + state.classes.size() - 1);
}

// Finds the class by name, creates the native window, stores the record, sends WM_CREATE, and
// shows the window last if WS_VISIBLE was asked for. Null is returned for an unknown class, a
// backend failure or a refusal by the procedure.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND, HMENU, HINSTANCE, LPVOID param) {
    PlatformState& state = State();
    if (InstrumentEnter(PlatformCall::CreateWindowExA, nullptr) || className == nullptr) {
        return nullptr;
    }
    const WindowClassRecord* windowClass = nullptr;
    for (const WindowClassRecord& candidate : state.classes) {
        if (strcasecmp(candidate.name.c_str(), className) == 0) {
            windowClass = &candidate;
        }
    }
    if (windowClass == nullptr) {
        return nullptr;
    }
    WindowRecord record;
    record.alive = true;
    record.procedure = windowClass->procedure;
    record.className = windowClass->name;
    record.title = windowName != nullptr ? windowName : "";
    // Visibility lives in record.visible, so the bit is left out here and ShowWindow sets the
    // state below.
    record.style = style & ~WS_VISIBLE;
    record.exStyle = exStyle;
    // The flag remembers that the position was left open, since x itself is stored as 0.
    record.defaultPosition = x == CW_USEDEFAULT;
    record.x = x == CW_USEDEFAULT ? 0 : x;
    record.y = y == CW_USEDEFAULT ? 0 : y;
    // Width and height are the client size, whatever the style.
    record.clientWidth = width == CW_USEDEFAULT ? 800 : (width < 0 ? 0 : width);
    record.clientHeight = height == CW_USEDEFAULT ? 600 : (height < 0 ? 0 : height);
    // Done before the record joins the list, so a failure leaves no handle behind.
    if (!state.backend->CreateNativeWindow(record)) {
        return nullptr;
    }
    state.windows.push_back(record);
    HWND window = WindowHandle(state.windows.size() - 1);
    // The handle must already work, because the procedure may use it while handling WM_CREATE.
    // lParam is the caller's param itself. An answer of -1 refuses the window, which is then
    // destroyed and so also receives WM_DESTROY.
    if (SendMessageA(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
        DestroyWindow(window);
        return nullptr;
    }
    if ((style & WS_VISIBLE) != 0) {
        ShowWindow(window, SW_SHOW);
    }
    return window;
}

BOOL IsWindow(HWND window) {
    return FindWindow(window) != nullptr ? TRUE : FALSE;
}

// Returns whether the window was visible before, not whether the call succeeded: the first showing
// of a window returns FALSE.
BOOL ShowWindow(HWND window, int showCommand) {
    PlatformState& state = State();
    WindowRecord* record = FindWindow(window);
    if (record == nullptr || InstrumentEnter(PlatformCall::ShowWindow, nullptr)) {
        return FALSE;
    }
    bool wasVisible = record->visible;
    bool show =
        showCommand != SW_HIDE && showCommand != SW_MINIMIZE && showCommand != SW_SHOWMINIMIZED;
    record->visible = show;
    state.backend->ShowNativeWindow(*record, show);
    // Activation follows a change from hidden to shown, so showing a visible window again sends
    // nothing. Hiding leaves the foreground window and the focus as they were.
    if (show && !wasVisible) {
        // Showing activates the window at once, before ShowWindow returns.
        state.foreground = window;
        state.focus = true;
        SendMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
    }
    return wasVisible ? TRUE : FALSE;
}

// Reports whether the window exists; it sends no WM_PAINT.
BOOL UpdateWindow(HWND window) {
    return FindWindow(window) != nullptr ? TRUE : FALSE;
}

// Marks the window as being destroyed, runs its procedure with WM_DESTROY, then marks it dead and
// clears what refers to it. A second call from inside that handler finds the mark and returns
// FALSE instead of recursing.
BOOL DestroyWindow(HWND window) {
    PlatformState& state = State();
    WindowRecord* record = FindWindow(window);
    if (record == nullptr || record->destroying ||
        InstrumentEnter(PlatformCall::DestroyWindow, nullptr)) {
        return FALSE;
    }
    // WM_DESTROY reaches the window procedure before DestroyWindow returns; the window is
    // still valid inside the handler and gone for every call made after it.
    record->destroying = true;
    if (record->procedure != nullptr) {
        record->procedure(window, WM_DESTROY, 0, 0);
    }
    // Looked up again because the handler may have created windows and so moved the records.
    record = &state.windows[reinterpret_cast<uintptr_t>(window) - kWindowHandleBase];
    record->alive = false;
    state.backend->DestroyNativeWindow(*record);
    // Drops messages still queued for the window. A quit posted by the WM_DESTROY handler
    // survives, since it is kept as a flag outside the queue.
    for (auto it = state.queue.begin(); it != state.queue.end();) {
        it = it->hwnd == window ? state.queue.erase(it) : it + 1;
    }
    if (state.foreground == window) {
        state.foreground = nullptr;
    }
    return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect) {
    WindowRecord* record = FindWindow(window);
    if (record == nullptr || rect == nullptr) {
        return FALSE;
    }
    *rect = RECT{0, 0, record->clientWidth, record->clientHeight};
    return TRUE;
}

// The windows have no frame, so this is the client area in screen coordinates: a size of 800 by
// 600 at (100, 50) gives right 900 and bottom 650.
BOOL GetWindowRect(HWND window, RECT* rect) {
    WindowRecord* record = FindWindow(window);
    if (record == nullptr || rect == nullptr) {
        return FALSE;
    }
    POINT origin = State().backend->ClientOrigin(*record);
    *rect =
        RECT{origin.x, origin.y, origin.x + record->clientWidth, origin.y + record->clientHeight};
    return TRUE;
}

// The visible bit is added from the record's current state. A result of 0 can mean an unknown
// window, another index, or a value that is 0.
LONG GetWindowLongA(HWND window, int index) {
    WindowRecord* record = FindWindow(window);
    if (record == nullptr) {
        return 0;
    }
    if (index == GWL_STYLE) {
        return static_cast<LONG>(record->style | (record->visible ? WS_VISIBLE : 0));
    }
    return index == GWL_EXSTYLE ? static_cast<LONG>(record->exStyle) : 0;
}

LONG SetWindowLongA(HWND window, int index, LONG value) {
    WindowRecord* record = FindWindow(window);
    if (record == nullptr || InstrumentEnter(PlatformCall::SetWindowLongA, nullptr)) {
        return 0;
    }
    // Read before the change, so the caller gets the old value, with WS_VISIBLE if the window is
    // shown. That bit in the new value is ignored: this call neither shows nor hides.
    LONG previous = GetWindowLongA(window, index);
    if (index == GWL_STYLE) {
        record->style = static_cast<DWORD>(value) & ~WS_VISIBLE;
    } else if (index == GWL_EXSTYLE) {
        record->exStyle = static_cast<DWORD>(value);
    } else {
        return 0;
    }
    State().backend->UpdateNativeGeometry(*record);
    return previous;
}

// Applies position and size before showing, so the window appears with its new geometry. The
// window to insert after is ignored, and if both the show and hide flags are set, show wins.
BOOL SetWindowPos(HWND window, HWND, int x, int y, int width, int height, UINT flags) {
    WindowRecord* record = FindWindow(window);
    if (record == nullptr || InstrumentEnter(PlatformCall::SetWindowPos, nullptr)) {
        return FALSE;
    }
    if ((flags & SWP_NOMOVE) == 0) {
        record->defaultPosition = false;
        record->x = x;
        record->y = y;
    }
    if ((flags & SWP_NOSIZE) == 0) {
        // As at creation, the size is the client size: our windows have no frame to count.
        record->clientWidth = width < 0 ? 0 : width;
        record->clientHeight = height < 0 ? 0 : height;
    }
    State().backend->UpdateNativeGeometry(*record);
    if ((flags & SWP_SHOWWINDOW) != 0) {
        ShowWindow(window, SW_SHOW);
    } else if ((flags & SWP_HIDEWINDOW) != 0) {
        ShowWindow(window, SW_HIDE);
    }
    return TRUE;
}

// MainWindow prefers the window recorded here unless it is a dialog, so this call also decides
// which window receives the close at the frame limit.
BOOL SetForegroundWindow(HWND window) {
    if (FindWindow(window) == nullptr) {
        return FALSE;
    }
    // Records the foreground window; focus itself only changes through WM_ACTIVATE.
    State().foreground = window;
    return TRUE;
}

// A recorded handle whose window is gone reads as null.
HWND GetForegroundWindow() {
    return FindWindow(State().foreground) ? State().foreground : nullptr;
}

// Looks in a fixed order: backend events, a signal's close, queued messages, a posted quit, then
// the script and the frame limit. FALSE means that nothing was found and a frame was counted, so
// an extra call on an empty queue costs a frame.
BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage) {
    PlatformState& state = State();
    if (msg == nullptr) {
        return FALSE;
    }
    bool remove = (removeMessage & PM_REMOVE) != 0;
    state.backend->PumpEvents();
    // A signal that asks the run to end closes the main window as its close button does, once
    // there is one: the frame under way has finished, the next takes the close.
    if (SessionEndSignal() != 0 && !state.endSignalTaken && MainWindow() != nullptr) {
        // Set first, so that one signal leads to one close however often the pump runs afterwards.
        state.endSignalTaken = true;
        InputClose();
    }
    if (TakeMessage(state, msg, window, filterMin, filterMax, remove)) {
        return TRUE;
    }
    // Quit waits until no queued message matches. The message range applies to it, but the window
    // filter does not.
    if (state.quitPosted &&
        (filterMin == 0 && filterMax == 0 ? true : WM_QUIT >= filterMin && WM_QUIT <= filterMax)) {
        *msg = MSG{};
        msg->message = WM_QUIT;
        msg->wParam = static_cast<WPARAM>(state.quitCode);
        msg->time = MessageTime();
        // The session ends when the quit is removed; a peek that leaves it in place can see it
        // again.
        if (remove) {
            state.quitPosted = false;
            EndSession(state);
        }
        return TRUE;
    }
    // The queue is empty: frame N = framesCounted is about to run. Its script events and
    // the frame limit come first; if they queued messages, those are taken before it.
    uint64_t frame = state.framesCounted;
    // Keeps each frame's events to one delivery. If frame 2's events queue messages, this call
    // returns the first of them and later calls drain the rest; the next empty call, still at
    // frame 2, skips this block and counts the frame.
    if (state.eventsDeliveredFor != frame) {
        state.eventsDeliveredFor = frame;
        // Past the frame limit no frame runs: its events stay undelivered (and are counted
        // at the end of the session).
        const bool limitReached =
            state.session.frameLimit != 0 && frame >= state.session.frameLimit;
        if (!limitReached) {
            DeliverScriptEvents(state, frame);
        }
        // With a limit of 3, frames 0, 1 and 2 run, and the call that would start frame 3 queues
        // the close. It is posted once: if the program ignores it, frames go on.
        if (limitReached && !state.closePosted) {
            state.closePosted = true;
            HWND main = MainWindow();
            if (main != nullptr) {
                QueueMessage(main, WM_CLOSE, 0, 0);
            }
        }
        if (TakeMessage(state, msg, window, filterMin, filterMax, remove)) {
            return TRUE;
        }
    }
    // The count rises before NoteFrameMark looks at the state. The fixed clock then advances
    // before the frame runs, so with a step of 16667 frame 0 already reads 16667.
    ++state.framesCounted;
    NoteFrameMark(state);
    ClockAdvanceFrame();
    return FALSE;
}

// FALSE because no character message is ever produced from a key.
BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

// A message without a live window, WM_QUIT among them, reaches no procedure and gives 0.
LRESULT DispatchMessageA(const MSG* msg) {
    if (msg == nullptr) {
        return 0;
    }
    WindowRecord* record = FindWindow(msg->hwnd);
    if (record == nullptr || record->procedure == nullptr) {
        return 0;
    }
    return record->procedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// A null window is accepted: PeekMessageA returns such a message, but DispatchMessageA delivers it
// to no one. A destroyed window is refused.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    State();
    if (window != nullptr && FindWindow(window) == nullptr) {
        return FALSE;
    }
    QueueMessage(window, message, wParam, lParam);
    return TRUE;
}

// Runs the procedure inside the call, ahead of anything queued. The 0 given for a missing window
// looks the same as a procedure's own 0.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowRecord* record = FindWindow(window);
    if (record == nullptr || record->procedure == nullptr) {
        return 0;
    }
    return record->procedure(window, message, wParam, lParam);
}

// Sets a flag rather than queueing, so messages already waiting come first. A second call before
// the quit is taken replaces the exit code.
void PostQuitMessage(int exitCode) {
    PlatformState& state = State();
    state.quitPosted = true;
    state.quitCode = exitCode;
}

// The 0 returned for WM_CREATE lets creation go on. WM_CLOSE destroys the window, which in turn
// sends WM_DESTROY; ending the program is left to the procedure, by PostQuitMessage.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM) {
    if (message == WM_CLOSE) {
        DestroyWindow(window);
    }
    return 0;
}

BOOL GetCursorPos(POINT* point) {
    PlatformState& state = State();
    if (point == nullptr || InstrumentEnter(PlatformCall::GetCursorPos, nullptr)) {
        return FALSE;
    }
    *point = state.backend->CursorPos();
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    PlatformState& state = State();
    if (InstrumentEnter(PlatformCall::SetCursorPos, nullptr)) {
        return FALSE;
    }
    // Moving the pointer by program produces no relative motion and no WM_MOUSEMOVE.
    InputSetCursorScreen(POINT{x, y});
    // The input layer and the backend are both given the new position, so that they agree on where
    // the pointer is.
    state.backend->WarpCursor(POINT{x, y});
    return TRUE;
}

// Calls add up: after two hides it takes two shows to return to the earlier count.
int ShowCursor(BOOL show) {
    PlatformState& state = State();
    state.cursorShowCount += show ? 1 : -1;
    return state.cursorShowCount;
}

BOOL ClientToScreen(HWND window, POINT* point) {
    if (point == nullptr || FindWindow(window) == nullptr) {
        return FALSE;
    }
    *point = ClientToScreenPoint(window, *point);
    return TRUE;
}

// The reverse of ClientToScreen: with the origin at (100, 50), screen point (110, 70) becomes (10,
// 20). Points outside the client area are not clipped and may come out negative.
BOOL ScreenToClient(HWND window, POINT* point) {
    WindowRecord* record = FindWindow(window);
    if (point == nullptr || record == nullptr) {
        return FALSE;
    }
    POINT origin = State().backend->ClientOrigin(*record);
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}
