/*
 * Runs WinMain once on the calling thread and watches each frame through a hook. The set-up fills
 * the platform's settings, then publishes a stack-held run state through a file-level pointer,
 * because the hook receives nothing but a frame number. After a frame the hook counts it, scans
 * the scene for non-finite values and then asks the caller's observer; either can request a close,
 * and WinMain's own return ends the run. The heap functions stand apart from this and choose their
 * source of figures at compile time.
 */
#include "tools/soak/program_in_process.h"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/shell/high_res_timer.h"
#include "app/shell/program.h"
#include "app/shell/scene_frame.h"
#include "app/shell/scene_geometry.h"
#include "app/shell/scene_model.h"
#include "app/shell/scene_world.h"
#include "engine/core/device.h"
#include "engine/core/frames.h"
#include "engine/d3d/driver.h"
#include "platform/base/message.h"
#include "platform/directx/testing.h"
#include "platform/win32/session.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_testing.h"

// glibc's malloc counts its in-use bytes (mallinfo2 from 2.33 on); other C libraries'
// allocators have no such count.
#if defined(__GLIBC__) && defined(__GLIBC_PREREQ)
#if __GLIBC_PREREQ(2, 33)
#define KORVEL_GLIBC_HEAP_COUNT 1
#endif
#endif
#ifndef KORVEL_GLIBC_HEAP_COUNT
#define KORVEL_GLIBC_HEAP_COUNT 0
#endif

#if defined(KORVEL_SANITIZED)
// The sanitizer runtime's count of the bytes its allocator holds for the program (GCC
// ships the runtime without this header).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Borrows the caller's run and reporter and the local result, so it is valid only while
// RunProgramInProcess is on the stack.
struct RunState {
    const ProgramRun* run = nullptr;
    ProgramResult* result = nullptr;
    const ProgramFailureReporter* report = nullptr;
    // Set once WM_CLOSE is posted; frames that still run before the program handles it are neither
    // counted nor checked.
    bool closing = false;
};
RunState* g_run = nullptr;

bool Finite(float value) {
    return std::isfinite(value);
}

// The first non-finite value of the models' geometry or the camera frame, as a text;
// empty when everything is finite. Geometry is read without locking: the frame is over.
std::string FirstNonFinite() {
    if (g_world != nullptr) {
        for (SceneObject* object : g_world->GetObjects()) {
            auto* model = dynamic_cast<SceneModel*>(object);
            if (model == nullptr || model->GetGeometry() == nullptr)
                continue;
            Vec3* positions = nullptr;
            SceneGeometry* geometry = model->GetGeometry();
            const int32_t count = geometry->GetVertexCount();
            // A model whose positions cannot be had is skipped, not reported as a failure.
            if (count <= 0 || geometry->GetVertexPositions(&positions) != 0 || positions == nullptr)
                continue;
            for (int32_t i = 0; i < count; ++i) {
                const Vec3& p = positions[i];
                if (!Finite(p.x) || !Finite(p.y) || !Finite(p.z))
                    return "vertex " + std::to_string(i) + " of a model";
            }
        }
    }
    if (g_cameraFrame != nullptr && g_cameraFrame->GetEngineFrame() != nullptr) {
        const Matrix& m = *FrameGetMatrix(g_cameraFrame->GetEngineFrame());
        const Vec3 rows[] = {m.right, m.up, m.at, m.pos};
        for (const Vec3& row : rows) {
            if (!Finite(row.x) || !Finite(row.y) || !Finite(row.z))
                return "the camera frame's matrix";
        }
        // The position is also asked through the wrapper's own getter, and tested apart from the
        // matrix's pos row.
        Vector3 position;
        g_cameraFrame->GetPosition(position);
        if (!Finite(position.x) || !Finite(position.y) || !Finite(position.z))
            return "the camera frame's position";
    }
    return {};
}

void EndRun() {
    // With no window there is nowhere to post, so closing stays false and a later frame can try
    // again. Posting only queues the message: the current frame returns normally.
    if (!g_run->closing && g_hWnd != nullptr) {
        g_run->closing = true;
        PostMessageA(g_hWnd, WM_CLOSE, 0, 0);
    }
}

void AfterFrame(uint64_t frame) {
    if (g_run == nullptr || g_run->closing)
        return;
    ProgramResult& result = *g_run->result;
    // Frames are numbered from 0, so the count is one more: an observer that returns false at
    // frame 99 leaves frames at 100.
    result.frames = frame + 1;
    const std::string bad = FirstNonFinite();
    if (!bad.empty()) {
        result.finite = false;
        (*g_run->report)("frame " + std::to_string(frame) + ": " + bad + " is NaN or infinite");
        // The caller's observer is not called for a frame with a bad value.
        EndRun();
        return;
    }
    // An empty observer means no early end; calling an empty std::function would throw.
    if (g_run->run->afterFrame && !g_run->run->afterFrame(frame))
        EndRun();
}

}  // namespace

ProgramResult RunProgramInProcess(const ProgramRun& run, const ProgramFailureReporter& report) {
    static bool ranBefore = false;
    ProgramResult result;
    if (ranBefore) {
        report(
            "the program runs once per process: its statics are built once; "
            "run each case in a process of its own");
        return result;
    }
    // Set before the set-up, so a run refused for its script or folder also uses up the process's
    // one run.
    ranBefore = true;

    PlatformTestReset();
    std::string error;
    if (!PlatformSetScript(run.script, &error)) {
        report("script: " + error);
        return result;
    }
    PlatformSetFrameLimit(run.frameLimit);
    PlatformSetCapturePath(run.capturePath);
    TimerUseFixedClock(run.clockStepUs);
    // The static timer asked the counter's frequency before the switch to the fixed clock.
    g_timer = HighResTimer();
    // The change of folder outlasts the run: nothing here restores the earlier one, and the
    // caller's later relative paths resolve in the new folder.
    if (chdir(run.folder.c_str()) != 0) {
        report(MessagePrintable(run.folder) + ": " + MessageBecause("cannot be entered", errno));
        return result;
    }
    EngineSetDeviceBinding(DriverGetDeviceBinding());

    RunState state;
    state.run = &run;
    state.result = &result;
    state.report = &report;
    // The state is complete before the hook is installed, and the hook is removed before the
    // pointer is cleared.
    g_run = &state;
    g_frameObserver = &AfterFrame;
    result.exitValue =
        WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<char*>(""), SW_SHOWDEFAULT);
    g_frameObserver = nullptr;
    g_run = nullptr;
    result.exitStatus = SessionExitStatus(result.exitValue);
    result.ran = true;
    return result;
}

size_t HeapInUse() {
#if defined(KORVEL_SANITIZED)
    return __sanitizer_get_current_allocated_bytes();
#elif KORVEL_GLIBC_HEAP_COUNT
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

// The condition mirrors the branches of HeapInUse; change both together, or a constant 0 could
// pass for a real count.
bool HeapCountAvailable() {
#if defined(KORVEL_SANITIZED) || KORVEL_GLIBC_HEAP_COUNT
    return true;
#else
    return false;
#endif
}

bool HeapCountIsExact() {
#if defined(KORVEL_SANITIZED)
    return true;
#else
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    // A substring search, since GLIBC_TUNABLES may join several settings with colons. It shows
    // what the environment says now, while glibc reads it at process start: after setenv the
    // process must start again, as korvel_soak does with execv.
    return tunables != nullptr && std::strstr(tunables, kExactHeapTunable) != nullptr;
#endif
}
