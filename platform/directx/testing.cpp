// A fresh platform for each test: every subsystem back to its start-up state.
#include "platform/directx/testing.h"

#include "platform/base/environment.h"
#include "platform/base/instrument.h"
#include "platform/base/out_of_memory.h"
#include "platform/directx/d3d_objects.h"
#include "platform/directx/ddraw.h"
#include "platform/directx/display.h"
#include "platform/win32/backend.h"
#include "platform/win32/input_events.h"
#include "platform/win32/platform_state.h"
#include "platform/win32/win32_testing.h"

using namespace platform;

// Puts the shared platform state and the subsystems around it back to their starting values, so
// that one test cannot affect the next. Live windows are destroyed through the current backend
// first, while their records and that backend still exist; only then is the list cleared and a
// headless backend put in, unless one is already there. eventsDeliveredFor goes to UINT64_MAX and
// not to zero, so that it differs from the fresh frame count. The flush hook is removed last, so
// later flushes no longer call into an earlier test's context.
void PlatformTestReset() {
    PlatformState& state = RawState();
    for (WindowRecord& window : state.windows) {
        if (window.alive && state.backend != nullptr) {
            state.backend->DestroyNativeWindow(window);
        }
    }
    state.windows.clear();
    if (state.backend == nullptr || !state.backend->Headless()) {
        SwitchBackend(CreateHeadlessBackend());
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
    state.framesDrawn = 0;
    state.frameDrawn = false;
    state.capturesMissing = false;
    state.summaryLost = false;
    state.eventsDeliveredFor = UINT64_MAX;
    state.nextScriptEvent = 0;
    state.closePosted = false;
    state.endSignalTaken = false;
    state.sessionEnded = false;
    state.frameTimeSum = 0.0;
    state.frameTimeWorst = 0.0;
    state.frameIntervals = 0;
    state.drawingThreads = 0;
    state.fewerThreadsSaid = false;
    ResetDrawingThreads();
    OutOfMemoryForget();
    InputResetState();
    InstrumentReset();
    DrawLogEnable(false);
    RegistryResetForTest(EnvironmentGet("KORVEL_REFRAST"));
    ResetPresentation();
    ResetDisplayForTest();
    SetDrawFlushHook(nullptr, nullptr);
}
