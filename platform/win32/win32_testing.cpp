// The window system's test seams: the backend, the session settings and what the session
// saw, without the environment.
#include "platform/win32/win32_testing.h"

#include "platform/win32/backend.h"
#include "platform/win32/platform_state.h"

using namespace platform;

namespace platform {

// Swaps the backend under live windows, and lets a test set or read the session directly.
// SwitchBackend has the old backend destroy its native windows before it is deleted, then asks the
// new one to create them from the same records, so handles keep their values. PlatformUseBackend
// reaches the state without choosing a backend; the settings and queries after it go through
// State, which chooses one if none is set.
void SwitchBackend(Backend* backend) {
    PlatformState& state = RawState();
    for (WindowRecord& window : state.windows) {
        if (window.alive && state.backend != nullptr) {
            state.backend->DestroyNativeWindow(window);
        }
    }
    delete state.backend;
    state.backend = backend;
    state.headless = backend->Headless();
    for (WindowRecord& window : state.windows) {
        if (window.alive) {
            backend->CreateNativeWindow(window);
        }
    }
}

}  // namespace platform

bool PlatformUseBackend(PlatformBackendKind kind, std::string* error) {
    // Once a backend is set here, State finds it and skips ChooseBackend, and with it the session
    // variables.
    PlatformState& state = RawState();
    if (kind == PlatformBackendKind::Headless) {
        if (state.backend == nullptr || !state.backend->Headless()) {
            SwitchBackend(CreateHeadlessBackend());
        }
        return true;
    }
    if (state.backend != nullptr && !state.backend->Headless()) {
        return true;
    }
    // Created before the old backend is touched, so a failure leaves that one running.
    Backend* sdl = CreateSdlBackend(error);
    if (sdl == nullptr) {
        return false;
    }
    SwitchBackend(sdl);
    return true;
}

PlatformBackendKind PlatformCurrentBackend() {
    return State().headless ? PlatformBackendKind::Headless : PlatformBackendKind::Sdl;
}

bool PlatformSetScript(const std::string& text, std::string* error) {
    PlatformState& state = State();
    // Parsed into a local list: a bad script leaves the current one and its position unchanged.
    std::vector<ScriptEvent> events;
    if (!ScriptParse(text, &events, error)) {
        return false;
    }
    state.session.script = std::move(events);
    state.nextScriptEvent = 0;
    return true;
}

void PlatformSetFrameLimit(uint64_t frames) {
    State().session.frameLimit = frames;
}
void PlatformSetCapturePath(const std::string& path) {
    State().session.capturePath = path;
}
uint64_t PlatformFrameCount() {
    return State().framesCounted;
}
std::string PlatformSessionSummary() {
    return SessionSummary(State());
}
bool PlatformHasFocus() {
    return State().focus;
}
