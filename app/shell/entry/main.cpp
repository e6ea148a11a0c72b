// korvel3d: the program's entry. The driver is the engine's device; WinMain runs the
// program and answers 1 when it ran, 0 when no window could be created or the world could
// not be read (exit status 1).
#include "app/shell/program.h"
#include "engine/core/device.h"
#include "engine/d3d/driver.h"

int main() {
    EngineSetDeviceBinding(DriverGetDeviceBinding());
    char commandLine[] = "";
    const int result = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWDEFAULT);
    return result == 1 ? 0 : 1;
}
