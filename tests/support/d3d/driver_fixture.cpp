#include "tests/support/d3d/driver_fixture.h"

#include <string>

namespace {

HWND testWindow = nullptr;

LRESULT CALLBACK TestWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

HWND DriverTestWindow() {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = TestWindowProcedure;
    windowClass.lpszClassName = "DRIVERTEST";
    RegisterClassExA(&windowClass);  // fails harmlessly when already registered
    return CreateWindowExA(0, "DRIVERTEST", "Driver test", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, 800, 600, nullptr, nullptr, nullptr, nullptr);
}

HWND* DriverTestWindowHandle() {
    return &testWindow;
}

void DriverPlatformReset(const DisplayConfig* display) {
    PlatformTestReset();
    if (display != nullptr)
        DisplaySetConfig(*display);
    testWindow = DriverTestWindow();
}

bool DriverEngineOpen(const DriverEngineOptions& options) {
    DriverPlatformReset(options.display);
    EngineSetDeviceBinding(DriverGetDeviceBinding());
    return EngineInit(options.memory, 0) == 1 && EngineOpen(&testWindow) == 1;
}

bool DriverEngineStart(const DriverEngineOptions& options) {
    if (!DriverEngineOpen(options))
        return false;
    if (options.mode >= 0 && EngineSetVideoMode(options.mode) != 1)
        return false;
    return EngineStart() == 1;
}

void DriverEngineShutDown() {
    if (EngineGetState() == EngineStateStarted)
        EngineStop();
    if (EngineGetState() == EngineStateOpened)
        EngineClose();
    if (EngineGetState() == EngineStateInitialised)
        EngineTerm();
}

ErrorRecord DriverTakeError() {
    ErrorRecord error;
    ErrorGet(&error);
    return error;
}

std::string DriverLastErrorText() {
    ErrorDetail detail{};
    ErrorGetLastDetail(&detail);
    return detail.hasText != 0 ? std::string(detail.text) : std::string();
}

DisplayConfig DriverHardwareDisplay() {
    DisplayConfig config = DisplayDefaultConfig();
    DisplayDeviceConfig& device = config.drivers[0].devices[0];
    device.hardware = DisplayDefaultDeviceDescription();
    return config;
}
