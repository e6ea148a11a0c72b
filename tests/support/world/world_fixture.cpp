/*
 * Brings the engine up in a fixed order of steps joined by &&, so that the first one to fail keeps
 * the later ones from running.
 */
#include "tests/support/world/world_fixture.h"

#include "engine/world/world_library.h"

bool WorldEngineStart(const WorldStartSteps& steps) {
    RecordingDeviceInstall();
    RecordingPipelinesInstall();
    return WorldEngineStartOnInstalledDevices(steps);
}

bool WorldEngineStartOnInstalledDevices(const WorldStartSteps& steps) {
    return EngineInit(steps.memory, steps.initFlags) == 1 && WorldLibraryAttach() == 1 &&
           (steps.beforeOpen == nullptr || steps.beforeOpen()) &&
           EngineOpen(RecordingDeviceOpenParameter()) == 1 && EngineStart() == 1;
}
