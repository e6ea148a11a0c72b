/*
 * Provides the window, message log, message pump and environment helpers under the platform tests.
 * RecordingProcedure appends each message it receives to one process-wide log, so a test pumps a
 * frame and then inspects that log. PlatformTest::SetUp empties it, which is why a derived fixture
 * calls the base SetUp before making its window.
 */
#include "tests/platform/support/platform_test_support.h"

#include <cstdlib>
#include <string_view>

namespace platform_test {

std::vector<Received>& Log() {
    static std::vector<Received> log;
    return log;
}

std::vector<Received> LogOf(UINT message) {
    std::vector<Received> out;
    for (const Received& r : Log()) {
        if (r.message == message) {
            out.push_back(r);
        }
    }
    return out;
}

LRESULT CALLBACK RecordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Log().push_back({window, message, wParam, lParam});
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeWindow(int width, int height) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = RecordingProcedure;
    windowClass.lpszClassName = "TESTCLASS";
    RegisterClassExA(&windowClass);  // fails harmlessly when already registered
    return CreateWindowExA(0, "TESTCLASS", "Test", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, width, height, nullptr, nullptr, nullptr, nullptr);
}

std::vector<MSG> PumpToFrame() {
    std::vector<MSG> taken;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        taken.push_back(msg);
        if (msg.message == WM_QUIT) {
            // WM_QUIT is returned but not dispatched, and messages queued behind it stay in the
            // queue.
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return taken;
}

std::string RegexLiteral(const std::string& text) {
    std::string pattern;
    for (char c : text) {
        if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) {
            // Each special character gets a backslash, so "a.b" becomes "a\.b" and the dot no
            // longer matches any character.
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern;
}

void FirstPlatformCall() {
    char title[100];
    LoadStringA(GetModuleHandleA(nullptr), 103, title, 100);
}

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        // The old value is copied because a later setenv may invalidate the pointer getenv
        // returned.
        old_ = old;
    }
    Set(value);
}

ScopedEnvironment::~ScopedEnvironment() {
    // An empty optional means the variable was unset before, so it is unset again rather than left
    // as an empty string.
    Set(old_ ? old_->c_str() : nullptr);
}

void ScopedEnvironment::Set(const char* value) {
    if (value != nullptr) {
        setenv(name_, value, 1);
    } else {
        unsetenv(name_);
    }
}

void PlatformTest::SetUp() {
    PlatformTestReset();
    Log().clear();
}

}  // namespace platform_test
