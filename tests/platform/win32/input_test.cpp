// DirectInput devices and drag-and-drop, driven by the input script.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/instrument.h"
#include "platform/win32/dinput.h"
#include "tests/platform/support/platform_test_support.h"

using namespace platform_test;

namespace {

// Each test starts with a window, a keyboard and a mouse whose formats and cooperative levels are
// set, but with neither device acquired. Input comes from a script: every PumpToFrame plays one
// frame of it, so the first pump after Script delivers the "at 0" lines and the next one the "at
// 1" lines. Device reads then show what those frames left behind.
class InputTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        window_ = MakeWindow();
        ASSERT_EQ(
            DirectInput8Create(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A,
                               reinterpret_cast<void**>(&input_), nullptr),
            DI_OK);
        ASSERT_EQ(input_->CreateDevice(GUID_SysKeyboard, &keyboard_, nullptr), DI_OK);
        ASSERT_EQ(input_->CreateDevice(GUID_SysMouse, &mouse_, nullptr), DI_OK);
        // The formats are set before any Acquire, since an acquired device refuses a new one with
        // DIERR_ACQUIRED.
        ASSERT_EQ(keyboard_->SetDataFormat(&c_dfDIKeyboard), DI_OK);
        ASSERT_EQ(mouse_->SetDataFormat(&c_dfDIMouse), DI_OK);
        // The foreground level ties acquisition to the window being active, so tests show the
        // window before they acquire, and losing focus takes the devices away.
        DWORD level = DISCL_FOREGROUND | DISCL_NONEXCLUSIVE;
        ASSERT_EQ(keyboard_->SetCooperativeLevel(window_, level), DI_OK);
        ASSERT_EQ(mouse_->SetCooperativeLevel(window_, level), DI_OK);
        // Relative mode makes lX and lY the movement since the previous read instead of a
        // position. DIPH_DEVICE with object 0 applies the setting to the whole device.
        DIPROPDWORD axis{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE},
                         DIPROPAXISMODE_REL};
        ASSERT_EQ(mouse_->SetProperty(DIPROP_AXISMODE, &axis.diph), DI_OK);
    }

    void TearDown() override {
        // All three references must be gone before the live object count is checked, so a test
        // releases any extra reference it takes.
        keyboard_->Release();
        mouse_->Release();
        input_->Release();
        EXPECT_EQ(PlatformLiveObjectCount(), 0u);
    }

    // Showing activates the window; the program's window procedure then acquires.
    void ShowAndAcquire() {
        ShowWindow(window_, SW_SHOW);
        ASSERT_EQ(keyboard_->Acquire(), DI_OK);
        ASSERT_EQ(mouse_->Acquire(), DI_OK);
    }

    // Call this before ShowAndAcquire, because DirectInput does not change the buffer size of an
    // acquired device.
    void SetBufferSize(IDirectInputDevice8* device, DWORD size) {
        DIPROPDWORD buffer{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, size};
        ASSERT_EQ(device->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph), DI_OK);
    }

    void Script(const std::string& text) {
        std::string error;
        ASSERT_TRUE(PlatformSetScript(text, &error)) << error;
    }

    // The program's poll: read; on lost input acquire and read again, or give up.
    HRESULT Poll(IDirectInputDevice8* device, DWORD size, void* data) {
        // The loop ends on any result other than lost input, or when Acquire fails, in which case
        // the caller gets DIERR_INPUTLOST and not Acquire's error. Tests that only show the window
        // rely on the Acquire here for their first read.
        for (;;) {
            HRESULT hr = device->GetDeviceState(size, data);
            if (hr != DIERR_INPUTLOST) {
                return hr;
            }
            if (FAILED(device->Acquire())) {
                return hr;
            }
        }
    }

    // A read also consumes the motion gathered so far, so some tests call this just to set a new
    // starting point.
    DIMOUSESTATE PollMouse() {
        DIMOUSESTATE state{};
        EXPECT_EQ(Poll(mouse_, sizeof(state), &state), DI_OK);
        return state;
    }

    HWND window_ = nullptr;
    IDirectInput8* input_ = nullptr;
    IDirectInputDevice8* keyboard_ = nullptr;
    IDirectInputDevice8* mouse_ = nullptr;
};

TEST_F(InputTest, InterfacesCountTheirReferencesAndAnswerTheirOwnId) {
    {
        // The braces end this trace before the next begins, so a keyboard failure is not labelled
        // with both interface names.
        SCOPED_TRACE("IDirectInput8");
        ExpectUnknownMethods(input_, IID_IDirectInput8A, IID_IDirectInputDevice8A);
    }
    SCOPED_TRACE("IDirectInputDevice8");
    ExpectUnknownMethods(keyboard_, IID_IDirectInputDevice8A, IID_IDirectInput8A);
}

TEST_F(InputTest, KeysGoDownAndUpByScanCode) {
    ShowWindow(window_, SW_SHOW);
    Script("at 0 key escape down\nat 0 key up down\nat 1 key escape up\n");
    BYTE keys[256];
    PumpToFrame();  // frame 0
    ASSERT_EQ(Poll(keyboard_, sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[DIK_ESCAPE], 0x80);
    EXPECT_EQ(keys[DIK_UP], 0x80);
    EXPECT_EQ(keys[DIK_DOWN], 0);
    PumpToFrame();  // frame 1
    ASSERT_EQ(Poll(keyboard_, sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[DIK_ESCAPE], 0);
    // Up has no release in the script, so it stays down across frames while Escape changes.
    EXPECT_EQ(keys[DIK_UP], 0x80);
    EXPECT_EQ(GetAsyncKeyState(VK_LCONTROL), 0);
}

TEST_F(InputTest, LeftControlIsSeenAsynchronously) {
    // The window is not shown and no device is acquired here, so the asynchronous key state has to
    // work without either.
    Script("at 0 key lctrl down\nat 1 key lctrl up\n");
    PumpToFrame();
    // The high bit means the key is down now. After the release the whole value must be 0, so the
    // low bit must not linger either.
    EXPECT_NE(GetAsyncKeyState(VK_LCONTROL) & 0x8000, 0);
    PumpToFrame();
    EXPECT_EQ(GetAsyncKeyState(VK_LCONTROL), 0);
}

TEST_F(InputTest, RelativeMotionIsSummedBetweenReads) {
    ShowAndAcquire();
    Script("at 0 mouse 100 100\nat 1 mouse 110 95\nat 2 mouse 130 90\nat 2 mouse 125 100\n");
    PumpToFrame();
    PollMouse();  // from wherever the pointer started
    PumpToFrame();
    PumpToFrame();
    DIMOUSESTATE state = PollMouse();
    EXPECT_EQ(state.lX, 25);  // 100 -> 110 -> 130 -> 125
    EXPECT_EQ(state.lY, 0);   // 100 -> 95 -> 90 -> 100
    // The previous read took the sum with it, and no frame has been pumped since, so nothing is
    // left to report.
    state = PollMouse();
    EXPECT_EQ(state.lX, 0);
    EXPECT_EQ(state.lY, 0);
}

TEST_F(InputTest, ButtonsAndWheel) {
    ShowAndAcquire();
    Script(
        "at 0 button left down\nat 0 button middle down\nat 0 wheel 2\n"
        "at 1 button left up\nat 1 wheel -1\nat 1 wheel -1\n");
    PumpToFrame();
    DIMOUSESTATE state = PollMouse();
    // The button array is ordered left, right, middle, so the scripted middle button appears at
    // index 2.
    EXPECT_EQ(state.rgbButtons[0], 0x80);
    EXPECT_EQ(state.rgbButtons[1], 0);
    EXPECT_EQ(state.rgbButtons[2], 0x80);
    // One wheel notch counts 120, so two notches give 240.
    EXPECT_EQ(state.lZ, 240);
    PumpToFrame();
    state = PollMouse();
    EXPECT_EQ(state.rgbButtons[0], 0);
    EXPECT_EQ(state.rgbButtons[2], 0x80);
    // The two separate notches back add up to -240. The earlier 240 is not included, since the
    // first read consumed it.
    EXPECT_EQ(state.lZ, -240);
}

// A press that begins and ends between two reads reads as down in the next read, once; a
// key held through it reads as down as before.
TEST_F(InputTest, ATapBetweenTwoReadsIsDownInTheNextReadOnce) {
    ShowAndAcquire();
    // Frame 0 has no events, which gives a read with everything up before the taps of frame 1.
    Script(
        "at 1 key escape down\nat 1 key escape up\nat 1 key g down\n"
        "at 1 button left down\nat 1 button left up\n"
        "at 2 key g up\nat 2 key g down\n");
    BYTE keys[256];
    PumpToFrame();  // frame 0
    ASSERT_EQ(Poll(keyboard_, sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[DIK_ESCAPE], 0);
    EXPECT_EQ(PollMouse().rgbButtons[0], 0);
    PumpToFrame();  // frame 1: Escape and the left button tapped, G pressed
    ASSERT_EQ(Poll(keyboard_, sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[DIK_ESCAPE], 0x80);
    EXPECT_EQ(keys[DIK_G], 0x80);
    EXPECT_EQ(PollMouse().rgbButtons[0], 0x80);
    // Read again with nothing in between: the taps are over.
    ASSERT_EQ(Poll(keyboard_, sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[DIK_ESCAPE], 0);
    EXPECT_EQ(keys[DIK_G], 0x80);
    EXPECT_EQ(PollMouse().rgbButtons[0], 0);
    PumpToFrame();  // frame 2: G released and pressed again
    ASSERT_EQ(Poll(keyboard_, sizeof(keys), keys), DI_OK);
    // The release and the new press fall in the same frame, so a polled read sees G down
    // throughout; only buffered data could show the two changes.
    EXPECT_EQ(keys[DIK_G], 0x80);
    EXPECT_EQ(keys[DIK_ESCAPE], 0);
}

TEST_F(InputTest, CursorWarpsMakeNoMotionAndNoMessage) {
    ShowWindow(window_, SW_SHOW);
    Script("at 0 mouse 200 200\nat 1 mouse 210 200\n");
    PumpToFrame();
    PollMouse();
    // The program puts the cursor back after mouse look: no relative motion results.
    ASSERT_TRUE(SetCursorPos(50, 60));
    // The count is taken after the warp and before the next pump, so a move message queued by
    // SetCursorPos would show up below as a second extra message.
    size_t moves = LogOf(WM_MOUSEMOVE).size();
    EXPECT_EQ(PollMouse().lX, 0);
    PumpToFrame();
    EXPECT_EQ(LogOf(WM_MOUSEMOVE).size(), moves + 1);  // only the scripted move
    DIMOUSESTATE state = PollMouse();
    EXPECT_EQ(state.lX, 160);  // from the warped position 50 to 210
    // The vertical motion is also measured from the warped position: 200 - 60 = 140.
    EXPECT_EQ(state.lY, 140);
}

TEST_F(InputTest, FocusLossFailsAcquireAndReadsUntilFocusReturns) {
    ShowWindow(window_, SW_SHOW);
    Script("at 1 focus lost\nat 1 key g down\nat 2 key h down\nat 3 focus gained\n");
    BYTE keys[256];
    PumpToFrame();
    EXPECT_EQ(Poll(keyboard_, sizeof(keys), keys), DI_OK);
    PumpToFrame();  // frame 1: WM_ACTIVATE 0 arrived
    std::vector<Received> activations = LogOf(WM_ACTIVATE);
    ASSERT_EQ(activations.size(), 2u);  // shown, then lost
    EXPECT_EQ(LOWORD(activations[1].wParam), WA_INACTIVE);
    // Read directly first, because Poll would try to acquire again and hide which call reported
    // the loss.
    EXPECT_EQ(keyboard_->GetDeviceState(sizeof(keys), keys), DIERR_INPUTLOST);
    EXPECT_TRUE(FAILED(keyboard_->Acquire()));
    EXPECT_EQ(Poll(keyboard_, sizeof(keys), keys), DIERR_INPUTLOST);  // the poll returns
    PumpToFrame();                                                    // frame 2
    // Another frame without focus changes nothing: Acquire keeps failing until the script gives
    // focus back.
    EXPECT_TRUE(FAILED(keyboard_->Acquire()));
    PumpToFrame();  // frame 3: focus is back
    EXPECT_EQ(LOWORD(LogOf(WM_ACTIVATE).back().wParam), WA_ACTIVE);
    // Poll recovers by itself here: its read reports lost input, its Acquire now succeeds, and the
    // second read returns the state.
    ASSERT_EQ(Poll(keyboard_, sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[0x22], 0x80);  // G, pressed while away, is down now
    // H went down in frame 2, also while focus was away, so both presses must survive until the
    // device is acquired again.
    EXPECT_EQ(keys[0x23], 0x80);
}

TEST_F(InputTest, BufferedDataListsEventsInOrder) {
    // Eight entries are ample for the three key events, while two are one too few for the mouse
    // events, which forces the overflow checked below.
    SetBufferSize(keyboard_, 8);
    SetBufferSize(mouse_, 2);
    ShowAndAcquire();
    Script(
        "at 0 key a down\nat 0 key a up\nat 0 key b down\nat 0 mouse 5 0\nat 0 mouse 5 7\n"
        "at 0 button right down\n");
    PumpToFrame();
    DIDEVICEOBJECTDATA events[8];
    DWORD count = 8;
    // The count is the array's capacity going in and the number of events coming out, so it is set
    // to 8 again before each read.
    ASSERT_EQ(keyboard_->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), events, &count, 0), DI_OK);
    ASSERT_EQ(count, 3u);
    // The offset of a keyboard event is its scan code: 0x1E for A and 0x30 for B. The data is 0x80
    // for a press and 0 for a release.
    EXPECT_EQ(events[0].dwOfs, 0x1Eu);
    EXPECT_EQ(events[0].dwData, 0x80u);
    EXPECT_EQ(events[1].dwOfs, 0x1Eu);
    EXPECT_EQ(events[1].dwData, 0u);
    EXPECT_EQ(events[2].dwOfs, 0x30u);
    EXPECT_LT(events[0].dwSequence, events[1].dwSequence);
    count = 8;
    ASSERT_EQ(keyboard_->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), events, &count, 0), DI_OK);
    // The first read removed the events it returned, so the buffer is now empty.
    EXPECT_EQ(count, 0u);
    // The mouse buffer holds two events: the third was lost and the read says so.
    count = 8;
    EXPECT_EQ(mouse_->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), events, &count, 0),
              DI_BUFFEROVERFLOW);
    ASSERT_EQ(count, 2u);
    // A move makes an event only for an axis that changed: "mouse 5 0" gives X by 5, and "mouse 5
    // 7" gives Y by 7. These two fill the buffer, so the later button press is the one dropped;
    // the oldest events are kept.
    EXPECT_EQ(events[0].dwOfs, DIMOFS_X);
    EXPECT_EQ(events[0].dwData, 5u);
    EXPECT_EQ(events[1].dwOfs, DIMOFS_Y);
    EXPECT_EQ(events[1].dwData, 7u);
}

TEST_F(InputTest, DeviceCallsCheckTheirArguments) {
    BYTE keys[256];
    DWORD count = 4;
    DIDEVICEOBJECTDATA events[4];
    ShowWindow(window_, SW_SHOW);
    ASSERT_EQ(keyboard_->Acquire(), DI_OK);
    // The size must equal the 256 bytes of the keyboard format, so 100 is refused even though the
    // array itself is large enough.
    EXPECT_EQ(keyboard_->GetDeviceState(100, keys), DIERR_INVALIDPARAM);
    // This test never sets a buffer size, so there is no event buffer to read.
    EXPECT_EQ(keyboard_->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), events, &count, 0),
              DIERR_NOTBUFFERED);
    // The format itself is valid; the call fails only because the keyboard is acquired.
    EXPECT_EQ(keyboard_->SetDataFormat(&c_dfDIKeyboard), DIERR_ACQUIRED);
    // The mouse has not been acquired, so this refusal is about the keyboard format and not about
    // the device's state.
    EXPECT_EQ(mouse_->SetDataFormat(&c_dfDIKeyboard), DIERR_INVALIDPARAM);
    // A format must describe the whole device state that reads write.
    const DIDATAFORMAT shortKeyboard = {sizeof(DIDATAFORMAT), 0, 16, 1};
    const DIDATAFORMAT shortMouse = {sizeof(DIDATAFORMAT), 0, 8, 2};
    // One mouse format is too small and this one is 4 bytes too large, which shows that the size
    // must match exactly.
    const DIDATAFORMAT longMouse = {sizeof(DIDATAFORMAT), 0, sizeof(DIMOUSESTATE) + 4, 2};
    for (const DIDATAFORMAT* format : {&shortMouse, &longMouse}) {
        EXPECT_EQ(mouse_->SetDataFormat(format), DIERR_INVALIDPARAM);
    }
    // Without this, the short format would be refused with DIERR_ACQUIRED and its size would never
    // be tested.
    ASSERT_EQ(keyboard_->Unacquire(), DI_OK);
    EXPECT_EQ(keyboard_->SetDataFormat(&shortKeyboard), DIERR_INVALIDPARAM);
    ASSERT_EQ(keyboard_->Acquire(), DI_OK);
    BYTE small[16];
    EXPECT_EQ(keyboard_->GetDeviceState(sizeof(small), small), DIERR_INVALIDPARAM);
    // A full read still works, so the rejected format did not replace the one set in SetUp.
    EXPECT_EQ(keyboard_->GetDeviceState(sizeof(keys), keys), DI_OK);
    IDirectInputDevice8* other = nullptr;
    // An interface id stands in for a device id that names no device. The out pointer must be null
    // after the failure.
    EXPECT_EQ(input_->CreateDevice(IID_IDirectInput8A, &other, nullptr), DIERR_DEVICENOTREG);
    EXPECT_EQ(other, nullptr);
}

TEST_F(InputTest, InjectedFailuresReachTheCaller) {
    ShowWindow(window_, SW_SHOW);
    // The failing call is given by its number, so the count so far plus one selects the next
    // Acquire whatever was called before.
    InstrumentFailCall(PlatformCall::DInputDeviceAcquire,
                       InstrumentCallCount(PlatformCall::DInputDeviceAcquire) + 1,
                       DIERR_OTHERAPPHASPRIO, 0);
    EXPECT_EQ(keyboard_->Acquire(), DIERR_OTHERAPPHASPRIO);
    // The failure is not spent by the first call: Acquire on the other device fails too, until
    // InstrumentReset.
    EXPECT_EQ(mouse_->Acquire(), DIERR_OTHERAPPHASPRIO);
    InstrumentReset();
    EXPECT_EQ(keyboard_->Acquire(), DI_OK);
    IDirectInput8* second = nullptr;
    // Call 1 means the next creation here, although SetUp already made one, because the reset
    // above restarted the counting.
    InstrumentFailCall(PlatformCall::DirectInput8Create, 1, E_FAIL);
    EXPECT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                 reinterpret_cast<void**>(&second), nullptr),
              E_FAIL);
    EXPECT_EQ(second, nullptr);
}

TEST_F(InputTest, AllFilesOfOneDropComeInOneMessage) {
    DragAcceptFiles(window_, TRUE);
    // The quotes make the name with a space a single file, so the first drop carries three files.
    Script("at 0 drop 30 40 a.3do \"with space.ant\" c.txt\nat 1 drop 900 40 d.ant\n");
    PumpToFrame();
    std::vector<Received> drops = LogOf(WM_DROPFILES);
    ASSERT_EQ(drops.size(), 1u);
    HDROP drop = reinterpret_cast<HDROP>(drops[0].wParam);
    // Index 0xFFFFFFFF asks for the number of files instead of a name.
    ASSERT_EQ(DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0), 3u);
    char name[260];
    // The result is the length without the terminator: "with space.ant" has 14 characters.
    EXPECT_EQ(DragQueryFileA(drop, 1, name, sizeof(name)), 14u);
    EXPECT_STREQ(name, "with space.ant");
    // The three files have indices 0 to 2, so index 3 is just past the end and yields 0.
    EXPECT_EQ(DragQueryFileA(drop, 3, name, sizeof(name)), 0u);
    POINT point;
    EXPECT_TRUE(DragQueryPoint(drop, &point));
    EXPECT_EQ(point.x, 30);
    EXPECT_EQ(point.y, 40);
    DragFinish(drop);
    // After DragFinish the handle must no longer answer for any files.
    EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0), 0u);
    PumpToFrame();
    drops = LogOf(WM_DROPFILES);
    // The log keeps growing across frames, so the second drop is entry 1 and not a replacement for
    // entry 0.
    ASSERT_EQ(drops.size(), 2u);
    drop = reinterpret_cast<HDROP>(drops[1].wParam);
    // The point is filled in even when the result is FALSE; the result only tells whether it lies
    // in the client area.
    EXPECT_FALSE(DragQueryPoint(drop, &point));  // outside the 800-pixel client area
    EXPECT_EQ(point.x, 900);
    DragFinish(drop);
}

TEST_F(InputTest, LongDropNamesAreCutToTheBuffer) {
    DragAcceptFiles(window_, TRUE);
    std::string longName(300, 'n');
    Script("at 0 drop 1 1 " + longName + "\n");
    PumpToFrame();
    std::vector<Received> drops = LogOf(WM_DROPFILES);
    ASSERT_EQ(drops.size(), 1u);
    HDROP drop = reinterpret_cast<HDROP>(drops[0].wParam);
    // With a null buffer the call returns the full length needed, again without the terminator.
    EXPECT_EQ(DragQueryFileA(drop, 0, nullptr, 0), 300u);
    char buffer[262];
    // The buffer is two bytes longer than the size passed below, and the fill makes a write past
    // that size visible.
    std::memset(buffer, 'x', sizeof(buffer));
    // Of the 260 bytes offered, one goes to the terminator, which leaves 259 characters of the
    // 300.
    EXPECT_EQ(DragQueryFileA(drop, 0, buffer, 260), 259u);
    EXPECT_EQ(std::string(buffer), std::string(259, 'n'));
    EXPECT_EQ(buffer[260], 'x');  // nothing written past the buffer
    DragFinish(drop);
}

TEST_F(InputTest, WindowsThatDoNotAcceptFilesGetNoDrop) {
    // Unlike the other drop tests, this one makes no DragAcceptFiles call, so the scripted drop
    // must produce no message.
    Script("at 0 drop 1 1 a.3do\n");
    PumpToFrame();
    EXPECT_TRUE(LogOf(WM_DROPFILES).empty());
}

}  // namespace

namespace {

// The program's static input object releases DirectInput after the entry function returns.
struct ReleasedAtExit {
    IDirectInput8* input = nullptr;
    IDirectInputDevice8* keyboard = nullptr;
    // Reports its outcome as the exit status: 3 when the keyboard's release and then the input
    // object's release both bring their counts to 0, otherwise 4. A null pointer from a failed
    // creation also ends in 4.
    ~ReleasedAtExit() {
        // Any success code is accepted from Unacquire, because the device was never acquired and
        // DirectInput answers that with DI_NOEFFECT, which is not DI_OK.
        if (keyboard != nullptr && keyboard->Unacquire() >= 0 && keyboard->Release() == 0 &&
            input != nullptr && input->Release() == 0) {
            // _Exit ends the process at once with this status; calling std::exit again while
            // static objects are being destroyed is undefined.
            std::_Exit(3);
        }
        std::_Exit(4);
    }
};

// The holder is constructed before the first DirectInput call, and statics are destroyed in
// reverse order. Any static that the platform first constructs during those calls is therefore
// destroyed before the holder releases its interfaces, and the releases must still work.
TEST(StaticLifetimeTest, DirectInputOutlivesTheEntryFunction) {
    // The threadsafe style runs the test binary afresh for the child, so no platform state from
    // earlier tests is carried into it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child calls exit(0), so status 3 can come only from the holder's destructor; a status of
    // 0 would mean that it never ran.
    EXPECT_EXIT(
        {
            static ReleasedAtExit holder;
            DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A,
                               reinterpret_cast<void**>(&holder.input), nullptr);
            holder.input->CreateDevice(GUID_SysKeyboard, &holder.keyboard, nullptr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
