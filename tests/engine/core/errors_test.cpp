// The pending error record: first error wins, common codes lose their plugin id, and
// the record exists only from EngineStart until EngineClose.
#include <gtest/gtest.h>

#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "tests/support/d3d/engine_fixture.h"

namespace {

// Compares both fields, so a right code under the wrong plugin id still counts as different.
bool Same(const ErrorRecord& a, const ErrorRecord& b) {
    return a.pluginId == b.pluginId && a.code == b.code;
}

using ErrorRecordTest = StartedEngineTest;

// The world error raised second is lost, not queued: after the first is taken the record is empty.
// Raised again into the empty record, the same error is kept.
TEST_F(ErrorRecordTest, FirstErrorStaysPendingUntilRead) {
    ErrorRaise(ErrorPluginCore, ErrorMakeCode(CoreErrorEndOfStream));
    ErrorRaise(ErrorPluginWorld, ErrorMakeCode(WorldErrorIndexOutOfRange));
    EXPECT_TRUE(Same(TakeError(), {ErrorPluginCore, CoreErrorEndOfStream}));
    EXPECT_TRUE(Same(TakeError(), {0, ErrorNone}));
    ErrorRaise(ErrorPluginWorld, ErrorMakeCode(WorldErrorIndexOutOfRange));
    EXPECT_TRUE(Same(TakeError(), {ErrorPluginWorld, WorldErrorIndexOutOfRange}));
}

// Each row is set and then taken, which empties the record for the next. Out of memory loses
// plugin id 1 and an invalid argument loses 0x180, while plugin 2 with code 3 and the core refusal
// keep theirs.
TEST_F(ErrorRecordTest, CommonCodesAreStoredWithPluginIdZero) {
    const struct {
        ErrorRecord given;
        ErrorRecord stored;
    } cases[] = {
        {{1, ErrorOutOfMemory}, {0, ErrorOutOfMemory}},
        {{2, 3}, {2, 3}},
        {{0x180, ErrorInvalidArgument}, {0, ErrorInvalidArgument}},
        {{1, CoreErrorDeviceRefused}, {1, CoreErrorDeviceRefused}},
    };
    for (const auto& c : cases) {
        ErrorSet(&c.given);
        EXPECT_TRUE(Same(TakeError(), c.stored)) << std::hex << c.given.code;
    }
}

// An error dropped because another is pending must not replace that one's detail, so the file name
// survives the first 1234.
TEST_F(ErrorRecordTest, DetailOfTheStoredErrorIsCaptured) {
    ErrorRaise(ErrorPluginCommon, ErrorMakeCode(ErrorFileOpen, "missing.bsp"));
    ErrorRaise(ErrorPluginCommon, ErrorMakeCode(ErrorOutOfMemory, int64_t{1234}));  // dropped
    ErrorDetail detail;
    ErrorGetLastDetail(&detail);
    EXPECT_TRUE(detail.hasText);
    EXPECT_STREQ(detail.text, "missing.bsp");
    // Empties the record; without this the next raise would be dropped as well and the detail
    // would still be the text.
    TakeError();
    ErrorRaise(ErrorPluginCommon, ErrorMakeCode(ErrorOutOfMemory, int64_t{1234}));
    ErrorGetLastDetail(&detail);
    EXPECT_TRUE(detail.hasNumber);
    EXPECT_EQ(detail.number, 1234);
}

// Walks the life cycle by hand, since the states before the start and after the close are the ones
// of interest.
TEST(ErrorRecordWindow, ExistsOnlyFromStartUntilClose) {
    ErrorRecord error;
    RecordingDeviceInstall();
    EXPECT_TRUE(Same(*ErrorGet(&error), {0, ErrorNone}));  // before any start
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
    ErrorRaise(ErrorPluginCore, CoreErrorDeviceFailed);  // between open and start: no record
    EXPECT_FALSE(ErrorRecordExists());
    ASSERT_EQ(EngineStart(), 1);
    EXPECT_TRUE(ErrorRecordExists());
    EXPECT_TRUE(Same(*ErrorGet(&error), {0, ErrorNone}));
    ErrorRaise(ErrorPluginCore, CoreErrorDeviceFailed);
    ASSERT_EQ(EngineStop(), 1);
    EXPECT_TRUE(Same(*ErrorGet(&error), {1, CoreErrorDeviceFailed}));  // kept after stop
    // Raised while stopped, with the earlier error still pending; the start that follows must
    // clear the record all the same.
    ErrorRaise(ErrorPluginCore, CoreErrorDeviceFailed);
    // A new start resets the record.
    ASSERT_EQ(EngineStart(), 1);
    EXPECT_TRUE(Same(*ErrorGet(&error), {0, ErrorNone}));
    ASSERT_EQ(EngineStop(), 1);
    ASSERT_EQ(EngineClose(), 1);
    EXPECT_FALSE(ErrorRecordExists());
    ErrorRaise(ErrorPluginCore, CoreErrorDeviceFailed);  // after close: nowhere to go
    EXPECT_TRUE(Same(*ErrorGet(&error), {0, ErrorNone}));
    EngineTerm();
}

}  // namespace
