// Bringing the engine up on the Direct3D driver for the resource checks, as the program does.
#include <cstdio>
#include <string>
#include <vector>

#include "app/shell/engine_app.h"
#include "engine/core/engine.h"
#include "engine/core/images.h"
#include "engine/d3d/driver.h"
#include "platform/win32/win32.h"
#include "tests/tools/resgen/check/check_world.h"
#include "tools/resgen/layout.h"

namespace resgen {
namespace {

// The device opens on a window of the platform; under KORVEL_PLATFORM=headless it is
// never shown.
HWND checkWindow = nullptr;
// Set by CheckEngineStart and owned here until CheckEngineStop deletes it; null while no engine is
// up.
Application* checkApp = nullptr;

LRESULT CALLBACK CheckWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeCheckWindow() {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = CheckWindowProcedure;
    // The result of the registration is not tested here; CheckEngineStart's test for a null window
    // stops the start when the window cannot be made.
    windowClass.lpszClassName = "KORVELRESGEN";
    RegisterClassExA(&windowClass);
    return CreateWindowExA(0, "KORVELRESGEN", "korvel_resgen", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, 800, 600, nullptr, nullptr, nullptr, nullptr);
}

// Undoes a partial start through CheckEngineStop, which copes with a null checkApp, as when the
// window was not made.
bool Fail(const char* step, std::string* error) {
    *error = std::string("the engine does not start: ") + step + " failed";
    CheckEngineStop();
    return false;
}

}  // namespace

// On false, what was made has already been torn down; on true the caller owes a call of
// CheckEngineStop.
bool CheckEngineStart(const std::string& root, std::string* error) {
    EngineSetDeviceBinding(DriverGetDeviceBinding());
    checkWindow = MakeCheckWindow();
    if (checkWindow == nullptr)
        return Fail("CreateWindowExA", error);
    checkApp = new Application(checkWindow);
    if (checkApp->Start() != kStatusOk) {
        char step[64];
        // The code is copied into step before Fail runs, because Fail deletes checkApp.
        std::snprintf(step, sizeof(step), "Application start (code 0x%08X)",
                      checkApp->GetError().GetCode());
        return Fail(step, error);
    }
    const std::string textures = root + "/" + kTextureFolder;
    ImageSetPath(textures.c_str());
    return true;
}

// The application goes before the window it was constructed on. Both pointers are reset, so a
// second call does nothing.
void CheckEngineStop() {
    delete checkApp;  // stops, closes and terminates a started engine
    checkApp = nullptr;
    if (checkWindow != nullptr) {
        DestroyWindow(checkWindow);
        checkWindow = nullptr;
    }
}

void CheckWithEngine(const std::string& root, CheckReport* report) {
    std::string error;
    if (!CheckEngineStart(root, &error)) {
        report->Fail("engine", error);
        return;
    }
    std::vector<GroundTriangle> ground;
    // CheckFloorOnGround needs the triangles that CheckWorld gathers, so it depends on that
    // result; the texture and scene checks run either way.
    if (CheckWorld(root, report, &ground))
        CheckFloorOnGround(root, ground, report);
    CheckTextures(root, report);
    CheckScene(root, checkWindow, report);
    CheckEngineStop();
}

}  // namespace resgen
