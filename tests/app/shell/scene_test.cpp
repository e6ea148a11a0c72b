#include "tests/app/shell/scene_test.h"

#include "engine/core/engine.h"

void SceneTest::SetUp() {
    WorldStartSteps steps;
    steps.memory = CountingMemoryInstall();
    steps.initFlags = EngineInitPlainAllocation;
    ASSERT_TRUE(WorldEngineStart(steps));
}
