/*
 * Brings the engine up in three steps that stop at the first failure, and takes it down from
 * whichever state it reached.
 */
#include "tests/support/engine_fixture.h"
#include "engine/core/engine.h"
#include "engine/core/memory_functions.h"

namespace {
int testWindow = 0;
}

bool EngineStartOnTestDevice(uint32_t initFlags, const MemoryFunctions* memory) {
    TestDeviceInstall();
    return EngineStartOnInstalledTestDevice(initFlags, memory);
}

bool EngineStartOnInstalledTestDevice(uint32_t initFlags, const MemoryFunctions* memory) {
    return EngineInit(memory, initFlags) == 1 && EngineOpen(&testWindow) == 1 && EngineStart() == 1;
}

void EngineShutDown() {
    // Not an else-if chain: the state is read again before each step, so a started engine can go
    // on to be closed and terminated.
    if (EngineGetState() == EngineStateStarted)
        EngineStop();
    if (EngineGetState() == EngineStateOpened)
        EngineClose();
    if (EngineGetState() == EngineStateInitialised)
        EngineTerm();
}
