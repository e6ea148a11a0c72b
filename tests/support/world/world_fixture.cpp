#include "tests/support/world/world_fixture.h"

#include "engine/world/world_library.h"

namespace {
int testWindow = 0;
}

bool WorldEngineStart(const WorldStartSteps& steps) {
    TestDeviceInstall();
    RecordingPipelinesInstall();
    return WorldEngineStartOnInstalledDevices(steps);
}

bool WorldEngineStartOnInstalledDevices(const WorldStartSteps& steps) {
    return EngineInit(steps.memory, steps.initFlags) == 1 && WorldLibraryAttach() == 1 &&
           (steps.beforeOpen == nullptr || steps.beforeOpen()) && EngineOpen(&testWindow) == 1 &&
           EngineStart() == 1;
}
