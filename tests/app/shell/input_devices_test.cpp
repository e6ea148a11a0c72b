// InputDevices over the platform's DirectInput, driven by the headless input script: the
// devices made and released, polls with their button changes, lost input re-acquired,
// failures, and buffered reads.
#include "app/shell/input_devices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/datafiles/error_code.h"
#include "platform/base/instrument.h"
#include "tests/platform/support/platform_test_support.h"

namespace {

using platform_test::PumpToFrame;

class InputDevicesTest : public platform_test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        window_ = platform_test::MakeWindow();
        ASSERT_NE(window_, nullptr);
        ShowWindow(window_, SW_SHOW);  // active: foreground devices can be acquired
    }
    void TearDown() override {
        input_.Release();
        EXPECT_EQ(PlatformLiveObjectCount(), 0u);
    }
    void Script(const std::string& text) {
        std::string error;
        ASSERT_TRUE(PlatformSetScript(text, &error)) << error;
    }
    void Init(uint32_t keyboardBuffer = 0, uint32_t mouseBuffer = 0) {
        ASSERT_EQ(input_.Init(GetModuleHandleA(nullptr), window_, keyboardBuffer, mouseBuffer),
                  kStatusOk);
    }
    // The next frame, then both polls.
    void Frame() {
        PumpToFrame();
        EXPECT_EQ(input_.PollKeyboard(), kStatusOk);
        EXPECT_EQ(input_.PollMouse(), kStatusOk);
    }

    HWND window_ = nullptr;
    InputDevices input_;
};

TEST_F(InputDevicesTest, InitMakesDirectInputAndBothDevicesAndReleaseGivesThemBack) {
    Init();
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::DirectInput), 1u);
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::InputDevice), 2u);
    // Both were acquired: the window is active.
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DInputDeviceAcquire), 2u);
    input_.Release();
    EXPECT_EQ(PlatformLiveObjectCount(), 0u);
    EXPECT_EQ(input_.Acquire(), kStatusEFail);
    EXPECT_EQ(input_.PollKeyboard(), kStatusEFail);

    // A second Init replaces the first one's objects, and the destructor releases them.
    {
        InputDevices twice;
        ASSERT_EQ(twice.Init(nullptr, window_, 0, 0), kStatusOk);
        ASSERT_EQ(twice.Init(nullptr, window_, 0, 0), kStatusOk);
        EXPECT_EQ(PlatformLiveObjectCount(), 3u);
    }
    EXPECT_EQ(PlatformLiveObjectCount(), 0u);
}

TEST_F(InputDevicesTest, InitStopsAtTheFailingStepKeepingWhatItMade) {
    struct Case {
        PlatformCall call;
        uint64_t nth;
        uint32_t liveObjects;  // DirectInput and the devices made before the failure
    };
    const Case cases[] = {
        {PlatformCall::DirectInput8Create, 1, 0},
        {PlatformCall::DInputCreateDevice, 1, 1},               // keyboard
        {PlatformCall::DInputDeviceSetDataFormat, 1, 2},        // keyboard
        {PlatformCall::DInputDeviceSetCooperativeLevel, 1, 2},  // keyboard
        {PlatformCall::DInputDeviceSetProperty, 1, 2},          // keyboard buffer
        {PlatformCall::DInputCreateDevice, 2, 2},               // mouse
        {PlatformCall::DInputDeviceSetDataFormat, 2, 3},        // mouse
        {PlatformCall::DInputDeviceSetCooperativeLevel, 2, 3},  // mouse
        {PlatformCall::DInputDeviceSetProperty, 2, 3},          // mouse buffer
        {PlatformCall::DInputDeviceSetProperty, 3, 3},          // mouse axis mode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(PlatformCallName(c.call)) + " #" + std::to_string(c.nth));
        InstrumentReset();
        InstrumentFailCall(c.call, c.nth, E_FAIL);
        {
            InputDevices input;
            EXPECT_EQ(input.Init(nullptr, window_, 0, 0), kStatusEFail);
            EXPECT_EQ(PlatformLiveObjectCount(), c.liveObjects);
            // Without both devices nothing can be acquired; failed polls leave zero states.
            const uint32_t withoutBoth = c.liveObjects < 3 ? kStatusEFail : kStatusOk;
            EXPECT_EQ(input.Acquire(), withoutBoth);
            EXPECT_EQ(input.Unacquire(), withoutBoth);
            EXPECT_EQ(input.ReadBuffered(), kStatusEFail);
            if (c.liveObjects < 3) {
                EXPECT_EQ(input.PollMouse(), kStatusEFail);
                EXPECT_FALSE(input.IsButtonDown(0));
            }
        }
        EXPECT_EQ(PlatformLiveObjectCount(), 0u);
    }
}

TEST_F(InputDevicesTest, KeysMotionAndWheelAreThoseOfThePoll) {
    Init();
    Script(
        "at 0 mouse 100 100\n"
        "at 1 key up down\nat 1 key kp_plus down\nat 1 mouse 110 94\nat 1 wheel -2\n"
        "at 2 key up up\n");
    Frame();
    Frame();
    EXPECT_TRUE(input_.IsKeyDown(DIK_UP));
    EXPECT_TRUE(input_.IsKeyDown(DIK_ADD));
    EXPECT_FALSE(input_.IsKeyDown(DIK_DOWN));
    EXPECT_EQ(input_.GetMouseX(), 10);
    EXPECT_EQ(input_.GetMouseY(), -6);
    EXPECT_LT(input_.GetMouseWheel(), 0);  // towards the user
    Frame();
    EXPECT_FALSE(input_.IsKeyDown(DIK_UP));
    EXPECT_TRUE(input_.IsKeyDown(DIK_ADD));
    EXPECT_EQ(input_.GetMouseX(), 0);  // relative: no motion since the last poll
    EXPECT_EQ(input_.GetMouseWheel(), 0);
}

TEST_F(InputDevicesTest, APressShowsPlusOneAndAReleaseMinusOneExactlyOnce) {
    Init();
    Script(
        "at 1 button left down\nat 2 button right down\n"
        "at 4 button left up\nat 4 button right up\n");
    struct Expected {
        bool leftDown;
        int32_t left, right;
    };
    const Expected frames[] = {
        {false, 0, 0},    // frame 0
        {true, +1, 0},    // left pressed
        {true, 0, +1},    // left held, right pressed
        {true, 0, 0},     // both held
        {false, -1, -1},  // both released
        {false, 0, 0},
    };
    for (size_t f = 0; f < std::size(frames); ++f) {
        SCOPED_TRACE(f);
        Frame();
        EXPECT_EQ(input_.IsButtonDown(0), frames[f].leftDown);
        EXPECT_EQ(input_.GetButtonChange(0), frames[f].left);
        EXPECT_EQ(input_.GetButtonChange(1), frames[f].right);
        EXPECT_EQ(input_.GetButtonChange(2), 0);
    }
    EXPECT_EQ(input_.GetButtonChange(7), 0);  // no such button
    EXPECT_FALSE(input_.IsButtonDown(-1));
}

TEST_F(InputDevicesTest, APollAfterLostFocusFailsUntilTheFocusReturnsAndThenReacquires) {
    Init();
    Script("at 0 key g down\nat 1 focus lost\nat 1 key g up\nat 2 focus gained\n");
    Frame();
    EXPECT_TRUE(input_.IsKeyDown(DIK_G));
    PumpToFrame();  // frame 1: the window lost the focus, so its devices lost their input
    const uint64_t acquires = InstrumentCallCount(PlatformCall::DInputDeviceAcquire);
    EXPECT_EQ(input_.PollKeyboard(), kStatusEFail);
    EXPECT_EQ(input_.PollMouse(), kStatusEFail);
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DInputDeviceAcquire), acquires + 2);
    EXPECT_FALSE(input_.IsKeyDown(DIK_G));  // a failed poll holds nothing
    Frame();  // frame 2: the focus is back; the poll acquires again and reads
    EXPECT_FALSE(input_.IsKeyDown(DIK_G));
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DInputDeviceAcquire), acquires + 4);
}

// What a failed poll read must not be replayed frame after frame: it reads as nothing
// held and no motion, a held button as released.
TEST_F(InputDevicesTest, AFailingReadReportsEFailWithNothingHeldAndNoMotion) {
    Init();
    Script(
        "at 0 key h down\nat 0 button middle down\nat 0 mouse 10 10\nat 1 mouse 30 20\n"
        "at 1 wheel 1\n");
    Frame();
    ASSERT_TRUE(input_.IsKeyDown(DIK_H));
    ASSERT_EQ(input_.GetButtonChange(2), +1);
    PumpToFrame();
    const uint64_t reads = InstrumentCallCount(PlatformCall::DInputDeviceGetDeviceState);
    InstrumentFailCall(PlatformCall::DInputDeviceGetDeviceState, reads + 1, E_FAIL, 2);
    EXPECT_EQ(input_.PollKeyboard(), kStatusEFail);
    EXPECT_EQ(input_.PollMouse(), kStatusEFail);
    EXPECT_FALSE(input_.IsKeyDown(DIK_H));
    EXPECT_FALSE(input_.IsButtonDown(2));
    EXPECT_EQ(input_.GetButtonChange(2), -1);
    EXPECT_EQ(input_.GetMouseX(), 0);
    EXPECT_EQ(input_.GetMouseY(), 0);
    EXPECT_EQ(input_.GetMouseWheel(), 0);
    // The next good poll reads the devices again: still held, the motion since then.
    EXPECT_EQ(input_.PollKeyboard(), kStatusOk);
    EXPECT_EQ(input_.PollMouse(), kStatusOk);
    EXPECT_TRUE(input_.IsKeyDown(DIK_H));
    EXPECT_EQ(input_.GetButtonChange(2), +1);
    EXPECT_EQ(input_.GetMouseX(), 20);
    EXPECT_EQ(input_.GetMouseWheel(), 120);
}

TEST_F(InputDevicesTest, BufferedReadsGiveTheEventsInOrder) {
    Init(8, 8);
    Script("at 1 key t down\nat 1 key b down\nat 1 button left down\nat 2 key t up\n");
    PumpToFrame();
    PumpToFrame();
    ASSERT_EQ(input_.ReadBuffered(), kStatusOk);
    uint32_t count = 99;
    const DIDEVICEOBJECTDATA* keys = input_.GetKeyboardEvents(&count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(keys[0].dwOfs, DIK_T);
    EXPECT_EQ(keys[0].dwData, 0x80u);
    EXPECT_EQ(keys[1].dwOfs, DIK_B);
    const DIDEVICEOBJECTDATA* mouse = input_.GetMouseEvents(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(mouse[0].dwOfs, DIMOFS_BUTTON0);
    EXPECT_EQ(mouse[0].dwData, 0x80u);
    PumpToFrame();
    ASSERT_EQ(input_.ReadBuffered(), kStatusOk);
    keys = input_.GetKeyboardEvents(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(keys[0].dwOfs, DIK_T);
    EXPECT_EQ(keys[0].dwData, 0u);
    input_.GetMouseEvents(&count);
    EXPECT_EQ(count, 0u);
}

TEST_F(InputDevicesTest, BufferedReadsNeedBuffers) {
    Init();  // immediate states only
    EXPECT_EQ(input_.ReadBuffered(), kStatusEFail);
}

TEST_F(InputDevicesTest, UnacquiredDevicesAreAcquiredAgainByThePoll) {
    Init();
    Script("at 1 key l down\n");
    ASSERT_EQ(input_.Unacquire(), kStatusOk);
    Frame();
    Frame();
    EXPECT_TRUE(input_.IsKeyDown(DIK_L));
    EXPECT_EQ(input_.SetMouseExclusive(true), kStatusOk);
    EXPECT_EQ(input_.SetMouseExclusive(false), kStatusOk);
    EXPECT_EQ(input_.PollMouse(), kStatusOk);
}

}  // namespace
