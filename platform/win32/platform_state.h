// The window system's process-wide state (internal to platform/). Created on first use and
// never destroyed: static objects of the program call into it after the entry function.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/backend.h"
#include "platform/win32/script.h"
#include "platform/win32/win32.h"

namespace platform {

struct ComboBox {
    struct Item {
        std::string text;
        LPARAM data = 0;
    };
    std::vector<Item> items;
    int selection = -1;
};

struct WindowRecord {
    bool alive = false;
    bool destroying = false;
    bool dialog = false;
    WNDPROC procedure = nullptr;
    std::string className;
    std::string title;
    DWORD style = 0;
    DWORD exStyle = 0;
    int x = 0, y = 0;              // client origin on the screen (headless)
    bool defaultPosition = false;  // created with CW_USEDEFAULT
    int clientWidth = 0, clientHeight = 0;
    bool visible = false;
    bool acceptFiles = false;
    // In-memory dialog: combo boxes by control id, and the EndDialog result.
    std::map<int, ComboBox> combos;
    bool ended = false;
    INT_PTR endResult = 0;
    void* native = nullptr;  // backend data
};

struct DropRecord {
    std::vector<std::string> names;
    POINT point{};
    bool inClient = false;
};

struct WindowClassRecord {
    std::string name;
    WNDPROC procedure = nullptr;
};

// What the session was told by the environment (or by a test).
struct SessionSettings {
    uint64_t frameLimit = 0;  // 0: none
    std::string capturePath;  // KORVEL_CAPTURE; may hold one %d
    std::vector<ScriptEvent> script;
    bool printSummary = false;
};

struct PlatformState {
    Backend* backend = nullptr;
    bool headless = true;
    std::vector<WindowClassRecord> classes;
    std::vector<WindowRecord> windows;  // HWND = index + 1
    std::deque<MSG> queue;
    bool quitPosted = false;
    int quitCode = 0;
    bool focus = false;
    HWND foreground = nullptr;
    int cursorShowCount = 0;
    std::map<uintptr_t, DropRecord> drops;
    uintptr_t nextDrop = 1;

    SessionSettings session;
    uint64_t framesCounted = 0;
    // Frames that showed a picture (the session line counts these), and whether the frame
    // running now has shown one.
    uint64_t framesDrawn = 0;
    bool frameDrawn = false;
    bool capturesMissing = false;  // the session ended with a capture asked for not written
    bool summaryLost = false;      // the session line could not be written
    uint64_t eventsDeliveredFor = UINT64_MAX;  // frame whose script events went out
    size_t nextScriptEvent = 0;
    bool closePosted = false;
    bool endSignalTaken = false;  // the signal that asked the run to end became a WM_CLOSE
    bool sessionEnded = false;
    std::chrono::steady_clock::time_point lastFrameMark{};
    double frameTimeSum = 0.0;  // seconds, between consecutive frame marks
    double frameTimeWorst = 0.0;
    uint64_t frameIntervals = 0;
    // The most threads a device of the run drew with (the session line's count); 0 before
    // the first device drew.
    int drawingThreads = 0;
    bool fewerThreadsSaid = false;  // a device's queue started fewer threads than asked
};

// The state with its backend chosen (from KORVEL_PLATFORM and the environment on first use).
PlatformState& State();
// The state without choosing a backend.
PlatformState& RawState();

WindowRecord* FindWindow(HWND window);
HWND WindowHandle(size_t index);
// The window that receives input events: the foreground window, else the last live one.
HWND MainWindow();
// Client point of the main window -> screen point, and back.
POINT ClientToScreenPoint(HWND window, POINT client);

// Queues a message at the end of the queue.
void QueueMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Reads the KORVEL_* variables into the session (a malformed script ends the process with a
// message naming the line).
void LoadSessionFromEnvironment(PlatformState& state);
// Seeds the registry from KORVEL_REFRAST, if no call has yet (a value other than 1 or 0
// stops the process as below).
void SeedRegistryFromEnvironment();
// A KORVEL_* variable whose value cannot be used: the message on standard error (the bytes
// of the value it quotes that do not print escaped, MessagePrintable), then the process ends
// with status 2, before any frame.
[[noreturn]] void StopOnBadVariable(const std::string& message);
// End of session: final capture, the events not run and the summary line (headless).
void EndSession(PlatformState& state);
// Called at each frame mark (frame timing, fixed clock).
void NoteFrameMark(PlatformState& state);
// The summary line with the frame running at `end` timed up to it (now by default).
std::string SessionSummary(const PlatformState& state);
std::string SessionSummary(const PlatformState& state, std::chrono::steady_clock::time_point end);

// Presentation hooks (present.cpp).
void PresentFrame(WindowRecord* window, const PresentImage& image);
void RequestCapture(const std::string& path, uint64_t frame);
// The script's captures given out that no frame was there for: how many, and the frame the
// first was at.
struct PendingCaptures {
    size_t count = 0;
    uint64_t frame = 0;
};
// Writes KORVEL_CAPTURE's last frame (or says that no frame was drawn for it), and the script
// captures the run ended before showing from the last frame shown; gives those that no frame
// was there for.
PendingCaptures FinishCaptures();
// Captures whose write failed, and KORVEL_CAPTURE's when no frame was drawn.
size_t CapturesFailed();
// The captures written so far, in order (failed writes are not among them).
const std::vector<std::string>& CapturesWritten();
// Whether a capture's open reached the file standard output is (/dev/stdout, say), written or
// not: the PNG is then that stream's content, and the session line goes to standard error.
bool CapturesReachedStandardOutput();
void ResetPresentation();

// Fixed clock (timer.cpp).
void ClockAdvanceFrame();

}  // namespace platform
