// The engine's life cycle against the recording device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/core_modules.h"
#include "engine/core/device.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/images.h"
#include "engine/core/memory.h"
#include "engine/core/memory_functions.h"
#include "engine/core/plugins.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/d3d/recording_device.h"

namespace {

// Runs one complete cycle, checking the state after each step, then compares the device's recorded
// calls with a full expected list. The comparison is exact, so a request added, dropped or moved
// in the engine fails here and the list has to change with it.
TEST(EngineLifeCycle, FullCycleSendsRequestsInOrderThroughTheRightTable) {
    RecordingDeviceState* device = RecordingDeviceInstall();
    EXPECT_EQ(EngineGetState(), EngineStateNone);
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    EXPECT_EQ(EngineGetState(), EngineStateInitialised);
    ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
    EXPECT_EQ(EngineGetState(), EngineStateOpened);
    EXPECT_EQ(EngineGetOpenCount(), 1);
    EXPECT_EQ(device->openParameter, RecordingDeviceOpenParameter());
    ASSERT_EQ(EngineGetNumVideoModes(), 7);  // the desktop and the display's six full-screen modes
    VideoModeInfo mode{};
    ASSERT_NE(EngineGetVideoModeInfo(&mode, 0), nullptr);
    EXPECT_EQ(mode.width, 800u);
    ASSERT_EQ(EngineSetVideoMode(0), 1);
    ASSERT_EQ(EngineStart(), 1);
    EXPECT_EQ(EngineGetState(), EngineStateStarted);
    // The same call succeeded while the engine was merely opened, so the mode has to be chosen
    // between open and start.
    EXPECT_EQ(EngineSetVideoMode(1), 0);  // refused after start
    ASSERT_EQ(EngineStop(), 1);
    EXPECT_EQ(EngineGetState(), EngineStateOpened);
    ASSERT_EQ(EngineClose(), 1);
    EXPECT_EQ(EngineGetState(), EngineStateInitialised);
    EXPECT_EQ(EngineGetOpenCount(), 0);
    ASSERT_EQ(EngineTerm(), 1);
    EXPECT_EQ(EngineGetState(), EngineStateNone);

    // The immediate-3D front end creates its pipeline while the modules open. The
    // device's own module opens after start and before after-start, and closes after
    // before-stop and before stop.
    constexpr int64_t kModuleOpen = -1;
    // The module markers share one vector with the request ids. Request ids are used as array
    // indices by the refusal tests below, so negative values cannot collide with them.
    constexpr int64_t kModuleClose = -2;
    const std::vector<int64_t> expected{DeviceRequestRegister,
                                        DeviceRequestOpen,
                                        DeviceRequestGetStandardFunctions,
                                        DeviceRequestGetNumModes,
                                        DeviceRequestGetModeInfo,
                                        DeviceRequestSetMode,
                                        DeviceRequestStart,
                                        kModuleOpen,
                                        DeviceRequestInitPipeline,
                                        DeviceRequestAfterStart,
                                        DeviceRequestSetMode,
                                        DeviceRequestBeforeStop,
                                        kModuleClose,
                                        DeviceRequestStop,
                                        DeviceRequestClose};
    std::vector<int64_t> sequence;
    for (const RecordedCall& call : device->calls) {
        // Keeps requests and module events in one time line, which is what lets the test see that
        // the module opens between the start and after-start requests. A call of a different kind
        // would add nothing.
        if (call.kind == RecordedCallKind::Request)
            sequence.push_back(call.id);
        else if (call.kind == RecordedCallKind::ModuleOpen)
            sequence.push_back(kModuleOpen);
        else if (call.kind == RecordedCallKind::ModuleClose)
            sequence.push_back(kModuleClose);
    }
    EXPECT_EQ(sequence, expected);
    // Counts requests only, so module opens and closes in the log do not shift the numbering.
    size_t index = 0;
    for (const RecordedCall& call : device->calls) {
        if (call.kind != RecordedCallKind::Request)
            continue;
        // Indices 0, 1 and 2 are Register, Open and GetStandardFunctions, which must go through
        // the getter's table. From index 3, GetNumModes, the flag must be false for the rest of
        // the cycle.
        EXPECT_EQ(call.viaGetterTable, index < 3) << "request #" << index << " = " << call.id;
        ++index;
    }
}

}  // namespace

namespace {

// The gamma is set on the device before the cycle begins and read back through the image functions
// after the start. The exact float comparison holds because the value is expected to be passed on
// unchanged.
TEST(EngineLifeCycle, StartGivesTheImagesTheDevicesGamma) {
    RecordingDeviceState* device = RecordingDeviceInstall();
    device->gamma = 2.2f;
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
    ASSERT_EQ(EngineStart(), 1);
    EXPECT_EQ(ImageGetGamma(), 2.2f);
    // The table follows: mid-grey brightened by the power 1 / 2.2.
    const double expected = std::pow(128.0 / 255.0, 1.0 / 2.2) * 255.0;
    // 128 / 255 is about 0.502, its power 1 / 2.2 about 0.731, and times 255 that gives about
    // 186.4. With a tolerance of 0.5 the only whole number accepted is 186, whether the table
    // rounds to nearest or truncates.
    EXPECT_NEAR(ImageGetGammaTable()[128], expected, 0.5);
    // Brings the engine down from the started state in one call, in place of separate stop, close
    // and term calls.
    EngineShutDown();
}

}  // namespace

namespace {

// Written by the module callbacks below: a positive tag for an open, the negated tag for a close,
// 99 for the failing open. It outlives a single test, so a test that registers these callbacks
// must clear it first.
std::vector<int> moduleLog;

// The tag is a template argument, so each instantiation is a separate plain function that knows
// its own number and needs no context passed in. Returning the non-null instance reports success.
template <int Tag>
void* LoggingOpen(void* instance, int32_t, int32_t) {
    moduleLog.push_back(Tag);
    return instance;
}
template <int Tag>
void* LoggingClose(void* instance, int32_t, int32_t) {
    moduleLog.push_back(-Tag);
    return instance;
}
// Logs before it fails, so a test can tell a module that was tried and refused from one that was
// never reached. The null result is what makes the start fail.
void* FailingOpen(void* /*instance*/, int32_t, int32_t) {
    moduleLog.push_back(99);
    return nullptr;
}

// The three modules ask for 8, 16 and 0 bytes, so the test also shows that a module without
// storage of its own is still opened and closed in its turn.
TEST(EngineLifeCycle, ModulesOpenInRegistrationOrderAndCloseInReverse) {
    moduleLog.clear();
    RecordingDeviceState* device = RecordingDeviceInstall();
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    // Test modules are registered after EngineInit, which has already registered the core modules,
    // and before EngineOpen. A negative result would mean the registration failed.
    ASSERT_GE(EngineRegisterPlugin(8, 0x9001, LoggingOpen<1>, LoggingClose<1>), 0);
    ASSERT_GE(EngineRegisterPlugin(16, 0x9002, LoggingOpen<2>, LoggingClose<2>), 0);
    ASSERT_GE(EngineRegisterPlugin(0, 0x9003, LoggingOpen<3>, LoggingClose<3>), 0);
    ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
    ASSERT_EQ(EngineStart(), 1);
    EXPECT_EQ(EngineGetStartedCount(), 1);
    ASSERT_EQ(EngineStop(), 1);
    EXPECT_EQ(EngineGetStartedCount(), 0);
    // Opens log 1, 2, 3 during the start and closes log -3, -2, -1 during the stop, so a module
    // can still rely on those registered before it while it closes.
    EXPECT_EQ(moduleLog, (std::vector<int>{1, 2, 3, -3, -2, -1}));

    // The device's own immediate-3D module registered through its hook table's
    // registerModule and opened
    // with the others (after the core's pipeline stack, before the front end).
    const int32_t deviceModule = EngineGetPluginOffset(ModuleIdImmediate3DDriver);
    ASSERT_GE(deviceModule, 0);
    // Comparing with deviceModule + 1 is the same as asking for less than or equal. Here and in
    // the next check equal offsets pass, so the order is tested without requiring the modules to
    // take up space.
    EXPECT_LT(EngineGetPluginOffset(ModuleIdPipeline), deviceModule + 1);
    EXPECT_LE(deviceModule, EngineGetPluginOffset(ModuleIdImmediate3D));
    EXPECT_NE(device->engineTable->immediate3DLine, nullptr);
    int opens = 0, closes = 0;
    for (const RecordedCall& call : device->calls) {
        // The comparison yields 0 or 1, so the sums count the matching calls.
        opens += call.kind == RecordedCallKind::ModuleOpen;
        closes += call.kind == RecordedCallKind::ModuleClose;
    }
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(closes, 1);
    EngineClose();
    EngineTerm();
}

// The offsets are already assigned by EngineInit, so nothing needs to be opened or started. The
// array repeats the registration order by hand, and a change to that order must be made here too.
TEST(EngineLifeCycle, CoreModuleOffsetsFollowRegistrationOrder) {
    RecordingDeviceInstall();
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    const uint32_t order[] = {ModuleIdError,       ModuleIdVector,       ModuleIdCounter,
                              ModuleIdMatrix,      ModuleIdFrame,        ModuleIdStream,
                              ModuleIdCamera,      ModuleIdImage,        ModuleIdRaster,
                              ModuleIdTexture,     ModuleIdPipeline,     ModuleIdImmediate3DDriver,
                              ModuleIdImmediate3D, ModuleIdResourceArena};
    int32_t previous = -1;
    for (uint32_t id : order) {
        const int32_t offset = EngineGetPluginOffset(id);
        // Offsets may repeat but never go down. This check alone would let a missing first module
        // through, since an unknown id gives -1 and previous starts at -1; the two checks below
        // catch that.
        EXPECT_GE(offset, previous) << std::hex << id;
        EXPECT_EQ(offset % 8, 0) << std::hex << id;
        // Module storage lies behind the base record, so an offset smaller than that record would
        // overlap the engine's own fields.
        EXPECT_GE(offset, static_cast<int32_t>(sizeof(EngineInstance)));
        previous = offset;
    }
    EngineTerm();
}

// Every row of the core-module table carries its module's state: while started, the
// offset is the one the registry gave the module and the module is open once; stopped,
// closed; terminated, back to the load-time state.
TEST(EngineLifeCycle, EveryCoreModuleStateFollowsTheLifeCycle) {
    RecordingDeviceInstall();
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
    ASSERT_EQ(EngineStart(), 1);
    size_t rowsWithState = 0;
    for (size_t i = 0; i < kCoreModuleCount; ++i) {
        const CoreModule& module = kCoreModules[i];
        SCOPED_TRACE(module.id);
        if (module.state == nullptr) {
            // The device's driver module is the one row allowed to have no state. A different row
            // that lost its state pointer fails here instead of being skipped silently.
            EXPECT_EQ(module.id, ModuleIdImmediate3DDriver);
            continue;
        }
        ++rowsWithState;
        EXPECT_EQ(module.state->offset, EngineGetPluginOffset(module.id));
        EXPECT_EQ(module.state->openCount, 1);
    }
    // The loop only checks rows that are present, so the count is what notices a row removed from
    // the table or a new one added: 14 core modules less the driver.
    EXPECT_EQ(rowsWithState, 13u);
    ASSERT_EQ(EngineStop(), 1);
    for (size_t i = 0; i < kCoreModuleCount; ++i) {
        if (kCoreModules[i].state != nullptr) {
            EXPECT_EQ(kCoreModules[i].state->openCount, 0) << kCoreModules[i].id;
        }
    }
    ASSERT_EQ(EngineClose(), 1);
    ASSERT_EQ(EngineTerm(), 1);
    for (size_t i = 0; i < kCoreModuleCount; ++i) {
        if (kCoreModules[i].state == nullptr)
            continue;
        // -1 is also what EngineGetPluginOffset returns for an id that is not registered, so a
        // terminated module looks the same as one never registered.
        EXPECT_EQ(kCoreModules[i].state->offset, -1) << kCoreModules[i].id;
        EXPECT_EQ(kCoreModules[i].state->openCount, 0) << kCoreModules[i].id;
    }
}

// Tries two separate ways for the device to let EngineInit down, a failing register hook and no
// hook table at all. Neither is followed by EngineTerm, so a failed init has to undo its own work.
TEST(EngineLifeCycle, InitFailsWhenTheDeviceCannotRegisterItsModule) {
    RecordingDeviceState* device = RecordingDeviceInstall();
    device->failHookRegister = true;
    EXPECT_EQ(EngineInit(nullptr, 0), 0);
    EXPECT_EQ(EngineGetState(), EngineStateNone);
    device->failHookRegister = false;
    device->noHookTable = true;
    EXPECT_EQ(EngineInit(nullptr, 0), 0);
    device->noHookTable = false;
    // Nothing was left registered: a new Init starts clean.
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    // The error module comes first and must sit directly behind the rounded base record.
    // Registrations left over from the two failed attempts would push it to a higher offset.
    EXPECT_EQ(EngineGetPluginOffset(ModuleIdError), PluginRoundSize(sizeof(EngineInstance)));
    EngineTerm();
}

TEST(EngineLifeCycle, OpenFailsWithoutADeviceBinding) {
    RecordingDeviceInstall();
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    // The binding is removed after a successful init, so the failure that follows belongs to
    // EngineOpen alone.
    EngineSetDeviceBinding(nullptr);
    EXPECT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 0);
    EXPECT_EQ(EngineGetOpenCount(), 0);
    EngineTerm();
}

// One step of the cycle made to fail, and what the engine looks like afterwards.
struct UnwindCase {
    const char* name;
    // Runs after EngineInit and the module registrations but before EngineOpen. It can therefore
    // query the engine, and what it arranges cannot disturb the init.
    void (*arrange)(RecordingDeviceState* device);
    int failingStep;  // 0 open, 1 start, 2 stop, 3 close
    // A failed step leaves the state reached by the last step that succeeded: Initialised after a
    // failed open, Opened after a failed start.
    EngineState stateAfter;
    int32_t openCountAfter;
    std::vector<uint32_t> requests;  // all requests sent, in order
    std::vector<int> modules;        // test module log
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as UnwindCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const UnwindCase& c, std::ostream* os) {
    *os << c.name;
}

// The request id is the index into the device's refusal flags. A refused request is still
// recorded, which is why RefusedRegister expects the list {4} and not an empty one.
void RefuseRequest(RecordingDeviceState* device, uint32_t request) {
    device->refuseRequest[request] = true;
}

class EngineUnwind : public ::testing::TestWithParam<UnwindCase> {};

// Runs the cycle until the arranged failure, compares what is left with the case, then shuts down
// and checks for leaks.
TEST_P(EngineUnwind, LeavesStateCurrentInstanceAndOpenCountAsSpecified) {
    const UnwindCase& c = GetParam();
    moduleLog.clear();
    RecordingDeviceState* device = RecordingDeviceInstall();
    const MemoryFunctions* memory = CountingMemoryInstall();
    // The counting functions go in with the init, so the engine's allocations are counted from the
    // beginning and the final live count covers the whole run.
    ASSERT_EQ(EngineInit(memory, 0), 1);
    ASSERT_GE(EngineRegisterPlugin(8, 0x9001, LoggingOpen<1>, LoggingClose<1>), 0);
    // The second module fails after the first has opened, which gives the log 1, 99, -1. The tag
    // -2 must not appear, because a module whose open failed is not closed.
    ASSERT_GE(EngineRegisterPlugin(8, 0x9002, FailingOpen, LoggingClose<2>), 0);
    c.arrange(device);
    // Taken before the open, while the static instance is current, so that the check below can
    // tell whether the engine has gone back to it.
    EngineInstance* staticInstance = EngineGetInstance();

    // Each later step runs only if the one before returned 1. Steps that were not reached keep the
    // 0 they start with.
    int32_t results[4] = {EngineOpen(RecordingDeviceOpenParameter()), 0, 0, 0};
    if (results[0] == 1)
        results[1] = EngineStart();
    if (results[1] == 1)
        results[2] = EngineStop();
    if (results[2] == 1)
        results[3] = EngineClose();
    // Steps before failingStep must return 1 and the failing one 0; the loop then ends because the
    // rest never ran. With failingStep 1, step 0 expects 1, step 1 expects 0, and steps 2 and 3
    // are not looked at.
    for (int step = 0; step < 4; ++step) {
        EXPECT_EQ(results[step], step < c.failingStep ? 1 : 0) << "step " << step;
        if (step >= c.failingStep)
            break;
    }
    EXPECT_EQ(EngineGetState(), c.stateAfter);
    EXPECT_EQ(EngineGetOpenCount(), c.openCountAfter);
    // The current instance must be the static one exactly when nothing is open, so a failed open
    // has to switch back to it and a failed start must not.
    EXPECT_EQ(EngineGetInstance() == staticInstance, c.openCountAfter == 0);
    EXPECT_EQ(RecordingDeviceRequests(), c.requests);
    EXPECT_EQ(moduleLog, c.modules);

    // Whatever failed, the engine can be brought down and nothing stays allocated.
    std::fill(std::begin(device->refuseRequest), std::end(device->refuseRequest), false);
    EngineShutDown();
    EXPECT_EQ(EngineGetState(), EngineStateNone);
    EXPECT_EQ(CountingMemoryGet()->live, 0);
}

// The test module 0x9002 fails its open unless a case makes it pass.
std::vector<UnwindCase> UnwindCases() {
    // The request lists show how far each case got. Refusing 11 is followed by one more request,
    // 1, before the open gives up. In DeviceModuleOpenFails the module log is empty because the
    // device's module opens ahead of the test modules, which are then never tried.
    return {
        {"RefusedRegister",
         [](RecordingDeviceState* d) { RefuseRequest(d, 4); },
         0,
         EngineStateInitialised,
         0,
         {4},
         {}},
        {"RefusedOpen",
         [](RecordingDeviceState* d) { RefuseRequest(d, 0); },
         0,
         EngineStateInitialised,
         0,
         {4, 0},
         {}},
        {"RefusedStandardFunctions",
         [](RecordingDeviceState* d) { RefuseRequest(d, 11); },
         0,
         EngineStateInitialised,
         0,
         {4, 0, 11, 1},
         {}},
        {"FailedInstanceAllocation",
         [](RecordingDeviceState*) {
             // The size is read after the test modules were registered, so it includes their
             // storage. Smaller allocations still succeed. The empty request list shows that the
             // instance is allocated before the first request goes to the device.
             CountingMemoryGet()->failSizeAtLeast = EngineGetInstanceSize();
         },
         0,
         EngineStateInitialised,
         0,
         {},
         {}},
        {"RefusedStart",
         [](RecordingDeviceState* d) { RefuseRequest(d, 2); },
         1,
         EngineStateOpened,
         1,
         {4, 0, 11, 2},
         {}},
        {"ModuleOpenFails",
         [](RecordingDeviceState*) {},
         1,
         EngineStateOpened,
         1,
         {4, 0, 11, 2, 9, 3},
         {1, 99, -1}},
        {"DeviceModuleOpenFails",
         [](RecordingDeviceState* d) { d->failModuleOpen = true; },
         1,
         EngineStateOpened,
         1,
         {4, 0, 11, 2, 3},
         {}},
    };
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Steps, EngineUnwind, ::testing::ValuesIn(UnwindCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The modules are closed before the stop request is sent. When the device refuses it, the engine
// is left in the started state with its modules already closed, and the test then works its way
// out of that state.
TEST(EngineLifeCycle, RefusedStopClosesModulesButKeepsStateStarted) {
    moduleLog.clear();
    RecordingDeviceState* device = RecordingDeviceInstall();
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    ASSERT_GE(EngineRegisterPlugin(8, 0x9001, LoggingOpen<1>, LoggingClose<1>), 0);
    ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
    ASSERT_EQ(EngineStart(), 1);
    device->refuseRequest[DeviceRequestStop] = true;
    EXPECT_EQ(EngineStop(), 0);
    EXPECT_EQ(EngineGetState(), EngineStateStarted);
    EXPECT_EQ(moduleLog, (std::vector<int>{1, -1}));
    ErrorRecord error;
    ErrorGet(&error);  // the record works after the modules closed, until EngineClose
    EXPECT_EQ(error.pluginId, ErrorPluginCore);
    EXPECT_EQ(error.code, CoreErrorDeviceRefused);
    ErrorDetail detail;
    ErrorGetLastDetail(&detail);
    // The detail number carries the id of the refused request, so a caller can tell which request
    // the general refusal code is about.
    EXPECT_EQ(detail.number, DeviceRequestStop);

    device->refuseRequest[DeviceRequestStop] = false;
    device->refuseRequest[DeviceRequestClose] = true;
    // The close is tried straight from the started state. A refusal must change neither the open
    // count nor the state, so that the same call can be repeated and succeed further down.
    EXPECT_EQ(EngineClose(), 0);
    EXPECT_EQ(EngineGetOpenCount(), 1);
    EXPECT_EQ(EngineGetState(), EngineStateStarted);
    device->refuseRequest[DeviceRequestClose] = false;
    // The refused stop never reached the driver: it stops behind the engine's back, while
    // the instance whose memory functions it frees with is still open.
    EXPECT_EQ(RecordingDeviceGetTable()->requestDispatcher(DeviceRequestStop, nullptr, nullptr, 0),
              1);
    EXPECT_EQ(EngineClose(), 1);
    EXPECT_EQ(EngineGetOpenCount(), 0);
    EngineTerm();
}

TEST(EngineLifeCycle, SecondOpenAfterCloseNeedsNoNewInit) {
    RecordingDeviceState* device = RecordingDeviceInstall();
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
    ASSERT_EQ(EngineClose(), 1);
    // The static instance kept the device-table copy: requests still reach the device.
    EXPECT_EQ(EngineGetInstance()->deviceTable.zBufferFar, RecordingDeviceGetTable()->zBufferFar);
    // Empties the log so that the single query below is the only call in it.
    RecordingDeviceClearCalls();
    EXPECT_EQ(EngineGetMaxTextureSize(), 2048);
    ASSERT_EQ(device->calls.size(), 1u);
    // With the engine closed, the query must still go through the instance's own copy of the table
    // and not the getter's.
    EXPECT_FALSE(device->calls[0].viaGetterTable);
    ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
    ASSERT_EQ(EngineStart(), 1);
    EngineShutDown();
}

// The dirty-frame head is an empty circular list: it must point at the record that holds
// it, whichever way the base record was copied.
TEST(EngineLifeCycle, ListHeadsPointAtTheRecordThatHoldsThem) {
    auto pointsAtItself = [](const EngineInstance* instance) {
        // A plain copy of the record would carry over links to the head inside the source record,
        // so the head has to be linked to itself again after each copy.
        const LinkNode* head = &instance->dirtyFrames;
        return head->next == head && head->previous == head;
    };
    RecordingDeviceInstall();
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    // The second run opens from the static record that the first close wrote back, so a bad copy
    // in that direction would also show up in the next open.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);  // static -> full
        EXPECT_TRUE(pointsAtItself(EngineGetInstance()));
        ASSERT_EQ(EngineClose(), 1);  // full -> static
        EXPECT_TRUE(pointsAtItself(EngineGetInstance()));
    }
    EngineTerm();
}

TEST(EngineLifeCycle, EachAllocationOfTheStartFailingFailsItWithEveryModuleClosed) {
    // The modules open in order and each allocates; failing each allocation in turn
    // reaches every module's failure path, until a start needs no more than allowed.
    int64_t allowed = 0;
    for (;; ++allowed) {
        // Ends the test if the start keeps failing for a reason other than the allocation limit,
        // which would otherwise loop forever.
        ASSERT_LT(allowed, 1000) << "the start never succeeded";
        RecordingDeviceInstall();
        const MemoryFunctions* memory = CountingMemoryInstall();
        ASSERT_EQ(EngineInit(memory, 0), 1);
        ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
        // The limit is counted from the allocations made so far, so init and open are unaffected.
        // With 0 allowed, the first allocation of the start fails; with 3 allowed, the fourth
        // does.
        CountingMemoryGet()->failAfter = CountingMemoryGet()->allocations + allowed;
        const int32_t started = EngineStart();
        if (started == 0) {
            EXPECT_EQ(EngineGetState(), EngineStateOpened) << "allowed " << allowed;
            for (size_t row = 0; row < kCoreModuleCount; ++row) {
                if (kCoreModules[row].state != nullptr) {
                    // Modules that had opened before the failing allocation must have been closed
                    // again, and the one that failed must not count as open.
                    EXPECT_EQ(kCoreModules[row].state->openCount, 0)
                        << "allowed " << allowed << ", module row " << row;
                }
            }
        }
        // Lifts the limit before the shutdown, so that only the start runs short of memory.
        CountingMemoryGet()->failAfter = -1;
        EngineShutDown();
        EXPECT_EQ(CountingMemoryGet()->live, 0) << "allowed " << allowed;
        // Leaves the loop after the shutdown and leak check, so the successful round is checked
        // for leaks as well.
        if (started == 1)
            break;
    }
    // The loop ends at the first limit that suffices, so allowed is now the number of allocations
    // a successful start makes.
    EXPECT_GT(allowed, 8);  // at least one allocation per free-list module
}

TEST(EngineLifeCycle, InitTermInitBehavesLikeTheFirstInit) {
    // Goes back to 0 after 1, so a setting that survived EngineTerm would have a chance to show in
    // the last round.
    for (uint32_t flags : {0u, 1u, 0u}) {
        SCOPED_TRACE(flags);
        const MemoryFunctions* memory = CountingMemoryInstall();
        RecordingDeviceInstall();
        ASSERT_EQ(EngineInit(memory, flags), 1);
        // The size of the core layout alone, taken before the extra module is registered, as the
        // reference for both size checks below.
        const int32_t size = EngineGetInstanceSize();
        // A module may have neither an open nor a close function; the start and stop below must
        // still succeed. Its 24 bytes are already a multiple of 8, so the instance grows by
        // exactly 24.
        ASSERT_GE(EngineRegisterPlugin(24, 0x9001, nullptr, nullptr), 0);
        EXPECT_EQ(EngineGetInstanceSize(), size + 24);
        ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
        ASSERT_EQ(EngineStart(), 1);
        EXPECT_EQ(EngineGetStartedCount(), 1);
        // Leaves an error pending, so that the check after EngineTerm proves the record is really
        // gone and not just never created.
        ErrorRaise(ErrorPluginCore, CoreErrorEndOfStream);
        ASSERT_EQ(EngineStop(), 1);
        ASSERT_EQ(EngineClose(), 1);
        ASSERT_EQ(EngineTerm(), 1);
        EXPECT_EQ(EngineGetState(), EngineStateNone);
        EXPECT_EQ(EngineGetOpenCount(), 0);
        EXPECT_EQ(EngineGetStartedCount(), 0);
        EXPECT_FALSE(ErrorRecordExists());
        EXPECT_EQ(CountingMemoryGet()->live, 0);
        // The next Init registers the same layout anew.
        RecordingDeviceInstall();
        ASSERT_EQ(EngineInit(nullptr, flags), 1);
        // Back to the core size without the 24 bytes: registrations last only until EngineTerm,
        // and the id 0x9001 is unknown again.
        EXPECT_EQ(EngineGetInstanceSize(), size);
        EXPECT_EQ(EngineGetPluginOffset(0x9001), -1);
        EngineTerm();
    }
}

}  // namespace
