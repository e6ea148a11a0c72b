// The engine's life on the driver: init, open, start, stop, close, terminate.
#include <gtest/gtest.h>

#include "tests/support/d3d/driver_fixture.h"

namespace {

TEST(DriverEngineCycle, DefaultDisplayStartsAndLeavesNothingLive) {
    ASSERT_TRUE(DriverEngineStart());
    EXPECT_EQ(EngineGetState(), EngineStateStarted);
    EXPECT_NE(driverGlobals.directDraw, nullptr);
    EXPECT_EQ(EngineStop(), 1);
    EXPECT_EQ(driverGlobals.directDraw, nullptr);
    EXPECT_EQ(EngineClose(), 1);
    EXPECT_EQ(EngineTerm(), 1);
    EXPECT_EQ(PlatformLiveObjectCount(), 0u);
}

}  // namespace
