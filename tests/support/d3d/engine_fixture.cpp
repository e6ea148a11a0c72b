/*
 * Forwards shutdown to the driver fixture, so both share one teardown.
 */
#include "tests/support/d3d/engine_fixture.h"

#include "tests/support/d3d/driver_fixture.h"

void EngineShutDown() {
    DriverEngineShutDown();
}
