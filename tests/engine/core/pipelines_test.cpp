// Pipelines and the pipeline stack against the recording device.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/device.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/memory_functions.h"
#include "engine/core/pipelines.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/d3d/recording_device.h"

namespace {

// What the stages of a test pipeline saw, in call order.
struct StageCall {
    int stage;
    void* argument;                // stage 0: the object; the others: the context
    PipelineLightFunction handed;  // stage 4: the per-light function it received
};
// The stages are plain function pointers with no room for state of their own, so they report
// through these globals. Globals outlive a test, which is why SetUp clears the log and restores
// the flag.
std::vector<StageCall> stageLog;
// Only its address is used: a logged argument equal to &contextToken proves that the stage
// received what stage 0 returned.
int contextToken = 0;
bool stage0GivesContext = true;

// Logs before it decides what to return, so a call that yields no context still leaves its entry
// in the log.
void* LoggedStage0(void* object) {
    stageLog.push_back({0, object, nullptr});
    return stage0GivesContext ? &contextToken : nullptr;
}
template <int Stage>
void LoggedStage(void* context) {
    stageLog.push_back({Stage, context, nullptr});
}
void LoggedStage3(void* context, Light*, const Matrix*, float, const SurfaceProperties*) {
    stageLog.push_back({3, context, nullptr});
}
// A lighting loop over two lights.
void LoggedStage4(void* context, PipelineLightFunction perLight) {
    stageLog.push_back({4, context, perLight});
    // Two calls stand for two lights and add two stage 3 entries, so a full run logs eight
    // entries. The null light, matrix and surface are fine here because LoggedStage3 ignores them.
    perLight(context, nullptr, nullptr, 1.0f, nullptr);
    perLight(context, nullptr, nullptr, 1.0f, nullptr);
}

// Overwrites whatever stage 1 the device installed. Without stage 0, the pipeline keeps its
// default one, which returns no context, so none of the stages set here should run.
void InstallLoggedStages(Pipeline* pipeline, bool withStage0) {
    if (withStage0)
        pipeline->stage0 = LoggedStage0;
    pipeline->stage1 = LoggedStage<1>;
    pipeline->stage2 = LoggedStage<2>;
    pipeline->stage3 = LoggedStage3;
    pipeline->stage4 = LoggedStage4;
    pipeline->stage5 = LoggedStage<5>;
    pipeline->stage6 = LoggedStage<6>;
}

class PipelineTest : public StartedEngineTest {
  protected:
    void SetUp() override {
        StartedEngineTest::SetUp();
        stageLog.clear();
        stage0GivesContext = true;
        device = RecordingDeviceGet();
        // Comes last so that anything recorded during the base SetUp is dropped. The tests count
        // calls exactly, such as the single request expected from one PipelineCreate.
        RecordingDeviceClearCalls();
    }
    RecordingDeviceState* device = nullptr;
};

TEST_F(PipelineTest, CreateAsksTheDeviceToInitialiseTheNewPipeline) {
    Pipeline* pipeline = PipelineCreate();
    ASSERT_NE(pipeline, nullptr);
    const std::vector<RecordedCall> requests = RecordingDeviceCallsOf(RecordedCallKind::Request);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].id, DeviceRequestInitPipeline);
    EXPECT_EQ(requests[0].inOut, pipeline);
    EXPECT_EQ(requests[0].out, nullptr);
    EXPECT_EQ(requests[0].in, 0);
    EXPECT_FALSE(requests[0].viaGetterTable);
    // The device installed its transform as stage 1 and left the rest alone.
    EXPECT_EQ(pipeline->stage1, RecordingDeviceTransformStage);
    // The default stage 0 returns null even for a valid pointer. That null is what keeps an
    // unmodified pipeline from running its later stages.
    EXPECT_EQ(pipeline->stage0(&contextToken), nullptr);
    EXPECT_EQ(PipelineDestroy(pipeline), 1);
}

TEST_F(PipelineTest, ANewPipelineRunsNoStageBeyondStage0) {
    // The two rounds need different evidence. Without the transform, loggers go into stages 1 to 6
    // and a wrong run shows in stageLog. With it, stage 1 stays the device's and a wrong run shows
    // as a recorded Stage call.
    for (bool deviceInstallsTransform : {false, true}) {
        SCOPED_TRACE(deviceInstallsTransform);
        device->transformStage = deviceInstallsTransform;
        Pipeline* pipeline = PipelineCreate();
        ASSERT_NE(pipeline, nullptr);
        // Stages 1-6 of a new pipeline do nothing: run them directly, they must not crash
        // (the driver's transform, when installed, wants a context of its own).
        if (!deviceInstallsTransform)
            pipeline->stage1(&contextToken);
        pipeline->stage2(&contextToken);
        // Hands over stage 3 the way the executor does; the default stage 4 must cope with
        // receiving a function that does nothing.
        pipeline->stage4(&contextToken, pipeline->stage3);
        pipeline->stage5(&contextToken);
        pipeline->stage6(&contextToken);
        RecordingDeviceClearCalls();
        if (!deviceInstallsTransform)
            InstallLoggedStages(pipeline, false);  // keep the default stage 0

        // A successful push returns the pipeline itself, a refused one null. Going on after a
        // refusal would execute on an empty stack, where PipelineExecute returns null.
        ASSERT_EQ(PipelinePush(pipeline), pipeline);
        int object = 0;
        EXPECT_EQ(PipelineExecute(&object), &object);
        EXPECT_TRUE(stageLog.empty());
        EXPECT_TRUE(RecordingDeviceCallsOf(RecordedCallKind::Stage).empty());
        EXPECT_EQ(PipelinePop(), pipeline);
        PipelineDestroy(pipeline);
    }
}

TEST_F(PipelineTest, ExecuteRunsTheSevenStagesInOrderOnStage0sContext) {
    Pipeline* pipeline = PipelineCreate();
    ASSERT_NE(pipeline, nullptr);
    InstallLoggedStages(pipeline, true);
    ASSERT_EQ(PipelinePush(pipeline), pipeline);
    int object = 0;
    EXPECT_EQ(PipelineExecute(&object), &object);

    // Stage 3 is not run by the executor: stage 4 gets it and calls it per light.
    const std::vector<int> expectedOrder{0, 1, 2, 4, 3, 3, 5, 6};
    // Stops the test on a wrong count, since the loop and the stageLog[3] check below index
    // without a bounds check.
    ASSERT_EQ(stageLog.size(), expectedOrder.size());
    for (size_t i = 0; i < stageLog.size(); ++i) {
        EXPECT_EQ(stageLog[i].stage, expectedOrder[i]) << i;
        // Entry 0 holds the object given to PipelineExecute. All later entries hold the context,
        // including the two for stage 3, which get it from LoggedStage4 and not from the executor.
        EXPECT_EQ(stageLog[i].argument, i == 0 ? static_cast<void*>(&object) : &contextToken) << i;
    }
    // Index 3 is the stage 4 call, because the order begins 0, 1, 2, 4.
    EXPECT_EQ(stageLog[3].handed, LoggedStage3);

    // Without a context only stage 0 runs, and the object still comes back.
    stageLog.clear();
    // A null context is an ordinary early end, not a failure: the object is returned and no error
    // is recorded. A null result from PipelineExecute is thus kept for real failures.
    stage0GivesContext = false;
    EXPECT_EQ(PipelineExecute(&object), &object);
    ASSERT_EQ(stageLog.size(), 1u);
    EXPECT_EQ(stageLog[0].stage, 0);
    EXPECT_EQ(TakeError().code, ErrorNone);

    PipelinePop();
    PipelineDestroy(pipeline);
}

TEST_F(PipelineTest, ExecuteRunsTheTopPipelineOnly) {
    Pipeline* below = PipelineCreate();
    Pipeline* top = PipelineCreate();
    ASSERT_NE(below, nullptr);
    ASSERT_NE(top, nullptr);
    InstallLoggedStages(top, true);
    ASSERT_EQ(PipelinePush(below), below);
    ASSERT_EQ(PipelinePush(top), top);
    int object = 0;
    PipelineExecute(&object);
    // Stages 0, 1, 2, 4, 5 and 6 log once each and stage 3 twice, which makes eight.
    EXPECT_EQ(stageLog.size(), 8u);
    EXPECT_TRUE(
        RecordingDeviceCallsOf(RecordedCallKind::Stage).empty());  // below's stage 1 not run

    stageLog.clear();
    // Now the lower pipeline is current. It still has its default stage 0, so executing it adds
    // nothing to the log that was just cleared.
    EXPECT_EQ(PipelinePop(), top);
    PipelineExecute(&object);
    EXPECT_TRUE(stageLog.empty());
    PipelinePop();
    PipelineDestroy(top);
    PipelineDestroy(below);
}

TEST_F(PipelineTest, ExecuteFailsCleanlyWithoutObjectOrPipeline) {
    Pipeline* pipeline = PipelineCreate();
    ASSERT_NE(pipeline, nullptr);
    InstallLoggedStages(pipeline, true);

    // Empty stack: nothing to run.
    int object = 0;
    EXPECT_EQ(PipelineExecute(&object), nullptr);
    EXPECT_TRUE(stageLog.empty());

    ASSERT_EQ(PipelinePush(pipeline), pipeline);
    // With a pipeline on the stack, the null object is the only reason left to fail. It is refused
    // before stage 0 runs, so a stage 0 need not expect null.
    EXPECT_EQ(PipelineExecute(nullptr), nullptr);
    EXPECT_TRUE(stageLog.empty());
    const ErrorRecord error = TakeError();
    EXPECT_EQ(error.pluginId, ErrorPluginCommon);
    EXPECT_EQ(error.code, ErrorInvalidArgument);
    PipelinePop();
    PipelineDestroy(pipeline);
}

TEST_F(PipelineTest, RefusedInitialisationGivesNullAndTheRecordBack) {
    device->refuseRequest[DeviceRequestInitPipeline] = true;
    EXPECT_EQ(PipelineCreate(), nullptr);
    const ErrorRecord error = TakeError();
    EXPECT_EQ(error.pluginId, ErrorPluginCore);
    EXPECT_EQ(error.code, CoreErrorDeviceRefused);
    // The detail can still be read after TakeError, and its number names the request that was
    // refused.
    ErrorDetail detail;
    ErrorGetLastDetail(&detail);
    EXPECT_TRUE(detail.hasNumber);
    EXPECT_EQ(detail.number, DeviceRequestInitPipeline);

    // The refused record went back to the free list: the next pipeline reuses it.
    device->refuseRequest[DeviceRequestInitPipeline] = false;
    // The address serves as a probe. Creating and destroying shows which record is handed out
    // next; if the refused creation in between kept that record, the last PipelineCreate would
    // return a different address.
    Pipeline* first = PipelineCreate();
    ASSERT_NE(first, nullptr);
    PipelineDestroy(first);
    device->refuseRequest[DeviceRequestInitPipeline] = true;
    EXPECT_EQ(PipelineCreate(), nullptr);
    device->refuseRequest[DeviceRequestInitPipeline] = false;
    EXPECT_EQ(PipelineCreate(), first);
    PipelineDestroy(first);
}

TEST(PipelineModule, RefusedInitialisationFailsTheStartAndLeaksNothing) {
    RecordingDeviceState* device = RecordingDeviceInstall();
    const MemoryFunctions* memory = CountingMemoryInstall();
    ASSERT_EQ(EngineInit(memory, 0), 1);
    ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
    // Set between open and start because EngineStart itself depends on this request. The failed
    // start must fall back to the opened state, from which EngineShutDown still has to free every
    // allocation.
    device->refuseRequest[DeviceRequestInitPipeline] = true;
    EXPECT_EQ(EngineStart(), 0);
    EXPECT_EQ(EngineGetState(), EngineStateOpened);
    device->refuseRequest[DeviceRequestInitPipeline] = false;
    EngineShutDown();
    EXPECT_EQ(CountingMemoryGet()->live, 0);
}

TEST_F(PipelineTest, TenPushesSucceedAndAnEleventhChangesNothing) {
    Pipeline* pipelines[PipelineStackLimit + 1];
    for (Pipeline*& pipeline : pipelines) {
        pipeline = PipelineCreate();
        ASSERT_NE(pipeline, nullptr);
    }
    EXPECT_EQ(PipelineGetCurrent(), nullptr);
    RecordingDeviceClearCalls();
    for (int i = 0; i < PipelineStackLimit; ++i) {
        ASSERT_EQ(PipelinePush(pipelines[i]), pipelines[i]) << i;
        EXPECT_EQ(PipelineGetCurrent(), pipelines[i]);
        // The device keeps its own level count and pipeline list through the callbacks, and both
        // must stay in step with the engine's stack.
        EXPECT_EQ(device->levels, i + 1);
        EXPECT_EQ(device->levelPipelines[i], pipelines[i]);
    }
    EXPECT_EQ(PipelinePush(pipelines[PipelineStackLimit]), nullptr);
    EXPECT_EQ(PipelineGetCurrent(), pipelines[PipelineStackLimit - 1]);
    // The full stack refuses before asking the device.
    EXPECT_EQ(RecordingDeviceCallsOf(RecordedCallKind::Hook).size(),
              static_cast<size_t>(PipelineStackLimit));
    EXPECT_EQ(device->levels, PipelineStackLimit);

    // Pops give back the pipeline taken off; the one below becomes current.
    for (int i = PipelineStackLimit - 1; i >= 0; --i) {
        ASSERT_EQ(PipelinePop(), pipelines[i]) << i;
        // Popping at i = 1 makes pipelines[0] current again; popping at i = 0 empties the stack,
        // so the current pipeline is null.
        EXPECT_EQ(PipelineGetCurrent(), i > 0 ? pipelines[i - 1] : nullptr);
        EXPECT_EQ(device->levels, i);
    }
    // An empty stack has nothing to pop, and the device is not asked.
    RecordingDeviceClearCalls();
    EXPECT_EQ(PipelinePop(), nullptr);
    EXPECT_TRUE(RecordingDeviceCallsOf(RecordedCallKind::Hook).empty());
    for (Pipeline* pipeline : pipelines)
        PipelineDestroy(pipeline);
}

TEST_F(PipelineTest, RefusingCallbacksLeaveTheStackAsItWas) {
    Pipeline* a = PipelineCreate();
    Pipeline* b = PipelineCreate();
    ASSERT_EQ(PipelinePush(a), a);

    device->refusePush = true;
    EXPECT_EQ(PipelinePush(b), nullptr);
    // The new pipeline is already on top while the push callback runs, so a refusal has to take it
    // off again. Otherwise b would remain current here.
    EXPECT_EQ(PipelineGetCurrent(), a);
    device->refusePush = false;
    EXPECT_EQ(PipelinePush(nullptr), nullptr);  // the device refuses a null pipeline
    EXPECT_EQ(PipelineGetCurrent(), a);

    device->refusePop = true;
    EXPECT_EQ(PipelinePop(), nullptr);
    EXPECT_EQ(PipelineGetCurrent(), a);
    // A refused pop must leave both sides alone: a stays current and the device still counts one
    // level.
    EXPECT_EQ(device->levels, 1);
    device->refusePop = false;
    EXPECT_EQ(PipelinePop(), a);
    EXPECT_EQ(PipelineGetCurrent(), nullptr);
    PipelineDestroy(b);
    PipelineDestroy(a);
}

// The push callback sees the stack with the new pipeline already on top.
Pipeline* seenByPush = nullptr;
int32_t ObservingPush(Pipeline*) {
    seenByPush = PipelineGetCurrent();
    return 1;
}
int32_t AcceptingPop() {
    return 1;
}

TEST_F(PipelineTest, InstalledCallbacksReplaceTheDevicesAndNullOnesRefuse) {
    Pipeline* pipeline = PipelineCreate();
    PipelineSetStackCallbacks(ObservingPush, AcceptingPop);
    // Reset so that a push that never reaches the callback cannot pass the check on a leftover
    // value.
    seenByPush = nullptr;
    EXPECT_EQ(PipelinePush(pipeline), pipeline);
    EXPECT_EQ(seenByPush, pipeline);
    EXPECT_EQ(device->levels, 0);  // the device's callbacks are no longer called
    EXPECT_EQ(PipelinePop(), pipeline);

    // Null callbacks count as a refusal and are not called, so the push returns null and the stack
    // stays empty.
    PipelineSetStackCallbacks(nullptr, nullptr);
    EXPECT_EQ(PipelinePush(pipeline), nullptr);
    EXPECT_EQ(PipelineGetCurrent(), nullptr);
    PipelineDestroy(pipeline);
}

TEST(PipelineModule, StackRefusesUntilTheDeviceInstallsItsCallbacks) {
    RecordingDeviceState* device = RecordingDeviceInstall();
    // Must be set before the engine starts, so that the device never installs its callbacks.
    // Creating a pipeline still works in that state; only pushing is refused.
    device->noStackCallbacks = true;
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
    ASSERT_EQ(EngineStart(), 1);
    Pipeline* pipeline = PipelineCreate();
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(PipelinePush(pipeline), nullptr);
    EXPECT_EQ(PipelineGetCurrent(), nullptr);
    PipelineSetStackCallbacks(RecordingDevicePush, RecordingDevicePop);
    // The same pipeline that was refused above now goes through, so the earlier refusal left
    // nothing behind on it or on the stack.
    EXPECT_EQ(PipelinePush(pipeline), pipeline);
    EXPECT_EQ(PipelinePop(), pipeline);
    PipelineDestroy(pipeline);
    EngineShutDown();
}

TEST(PipelineModule, NothingWorksWhileTheModuleIsClosedAndItReopensClean) {
    RecordingDeviceInstall();
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    // EngineInit alone does not open the pipeline module, so these calls return null without a
    // crash.
    EXPECT_EQ(PipelineCreate(), nullptr);
    EXPECT_EQ(PipelineGetCurrent(), nullptr);
    EXPECT_EQ(PipelinePop(), nullptr);
    EngineTerm();

    // The second round is the real check: it starts after a shutdown that left a pipeline on the
    // stack, and must create and push as if for the first time.
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(EngineStartOnRecordingDevice());
        Pipeline* pipeline = PipelineCreate();
        ASSERT_NE(pipeline, nullptr);
        ASSERT_EQ(PipelinePush(pipeline), pipeline);
        // Left pushed on purpose: the next run starts with an empty stack.
        EngineShutDown();
        EXPECT_EQ(PipelineCreate(), nullptr);
        EXPECT_EQ(PipelineGetCurrent(), nullptr);
    }
}

}  // namespace
