// Test support for the window system.
#include "platform/testing.h"

#include <cstdlib>

#include "platform/ddraw.h"
#include "platform/input_events.h"
#include "platform/instrument.h"
#include "platform/platform_state.h"

namespace platform {
// The display description back to its default (display_config.cpp).
void ResetDisplayForTest();
}  // namespace platform

using namespace platform;

namespace {

// Each live window gives up its native window before the old backend is deleted, because the SDL
// backend's destructor shuts SDL down. The new backend then makes native windows for the same
// records; dead records are skipped in both passes. Takes ownership of backend, which must not be
// null.
void SwitchBackend(PlatformState& state, Backend* backend) {
    for (WindowRecord& window : state.windows) {
        // There is no backend yet on the first switch, so there is nothing to tear down then; the
        // delete below accepts null too.
        if (window.alive && state.backend != nullptr) {
            state.backend->DestroyNativeWindow(window);
        }
    }
    delete state.backend;
    state.backend = backend;
    // A copy of the backend's own answer, read by PlatformCurrentBackend; it has to change
    // together with the pointer.
    state.headless = backend->Headless();
    for (WindowRecord& window : state.windows) {
        if (window.alive) {
            backend->CreateNativeWindow(window);
        }
    }
}

}  // namespace

void PlatformTestReset() {
    PlatformState& state = RawState();
    for (WindowRecord& window : state.windows) {
        if (window.alive && state.backend != nullptr) {
            state.backend->DestroyNativeWindow(window);
        }
    }
    // Cleared before the switch below, so SwitchBackend finds no records to move over and makes no
    // new native windows.
    state.windows.clear();
    if (state.backend == nullptr || !state.backend->Headless()) {
        SwitchBackend(state, CreateHeadlessBackend());
    }
    state.classes.clear();
    state.queue.clear();
    state.quitPosted = false;
    state.quitCode = 0;
    state.focus = false;
    state.foreground = nullptr;
    state.cursorShowCount = 0;
    state.drops.clear();
    state.session = SessionSettings{};
    state.framesCounted = 0;
    // Differs from the frame count of 0 set above, which a reset to 0 would equal.
    state.eventsDeliveredFor = UINT64_MAX;
    state.nextScriptEvent = 0;
    state.closePosted = false;
    state.sessionEnded = false;
    state.frameTimeSum = 0.0;
    state.frameTimeWorst = 0.0;
    state.frameIntervals = 0;
    InputResetState();
    InstrumentReset();
    DrawLogEnable(false);
    RegistryResetForTest(std::getenv("KORVEL_REFRAST"));
    ResetPresentation();
    ResetDisplayForTest();
    SetDrawFlushHook(nullptr, nullptr);
}

bool PlatformUseBackend(PlatformBackendKind kind, std::string* error) {
    PlatformState& state = RawState();
    if (kind == PlatformBackendKind::Headless) {
        if (state.backend == nullptr || !state.backend->Headless()) {
            SwitchBackend(state, CreateHeadlessBackend());
        }
        return true;
    }
    if (state.backend != nullptr && !state.backend->Headless()) {
        return true;
    }
    // Made before the current backend is touched: if SDL cannot start, the old backend and its
    // windows stay as they were.
    Backend* sdl = CreateSdlBackend(error);
    if (sdl == nullptr) {
        return false;
    }
    SwitchBackend(state, sdl);
    return true;
}

PlatformBackendKind PlatformCurrentBackend() {
    return State().headless ? PlatformBackendKind::Headless : PlatformBackendKind::Sdl;
}

bool PlatformSetScript(const std::string& text, std::string* error) {
    PlatformState& state = State();
    // Parsed into a local list, so a script with an error leaves the current script and its
    // position unchanged.
    std::vector<ScriptEvent> events;
    if (!ScriptParse(text, &events, error)) {
        return false;
    }
    state.session.script = std::move(events);
    // The index belongs to the old script; the new one starts at its first event.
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
