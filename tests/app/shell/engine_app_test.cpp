// EngineApp: the engine brought up on the recording device (with the world library's
// recording pipelines) and on a headless window; each step failing in turn, the undo
// order, the full-screen window and the mode chooser dialog.
#include "app/shell/engine_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/shell/video_mode_dialog.h"
#include "engine/core/engine.h"
#include "engine/core/images.h"
#include "engine/d3d/driver_state.h"
#include "platform/base/instrument.h"
#include "platform/directx/display.h"
#include "tests/platform/support/platform_test_support.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/world/recording_pipelines.h"

namespace {

// The recording display's modes: the desktop (800 x 600 x 16, windowed), then 640 x 480,
// 800 x 600 and 1024 x 768 full screen at 16 bits, then the same at 32.
constexpr int32_t kFullScreen640 = 1;
constexpr int32_t kFullScreen1024 = 3;

// An EngineApp whose virtual steps can be made to fail.
class ScriptedApp : public EngineApp {
  public:
    explicit ScriptedApp(HWND window) : EngineApp(window) {}
    uint32_t AttachPlugins() override {
        return failAttach ? kStatusFailed : EngineApp::AttachPlugins();
    }
    uint32_t RegisterImageFormats() override {
        return failImageFormats ? kStatusFailed : EngineApp::RegisterImageFormats();
    }
    int32_t ChooseVideoMode() override { return mode; }
    bool failAttach = false;
    bool failImageFormats = false;
    int32_t mode = 0;
};

class EngineAppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PlatformTestReset();
        device_ = RecordingDeviceInstall();
        RecordingPipelinesInstall();
        window_ = platform_test::MakeWindow(800, 600);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override { EngineShutDown(); }

    static bool Requested(uint32_t request) {
        std::vector<uint32_t> requests = RecordingDeviceRequests();
        return std::find(requests.begin(), requests.end(), request) != requests.end();
    }
    // The requests from the first one of the given number on.
    static std::vector<uint32_t> RequestsFrom(uint32_t first) {
        std::vector<uint32_t> requests = RecordingDeviceRequests();
        auto start = std::find(requests.begin(), requests.end(), first);
        return std::vector<uint32_t>(start, requests.end());
    }
    LONG Style() const { return GetWindowLongA(window_, GWL_STYLE); }

    RecordingDeviceState* device_ = nullptr;
    HWND window_ = nullptr;
};

struct FailingStep {
    const char* name;
    uint32_t code;
    // What makes the step fail.
    void (*arrange)(RecordingDeviceState* device, ScriptedApp& app);
    // The device requests from the failing one on: the failed request, then the undo.
    uint32_t firstRequest;
    std::vector<uint32_t> requestsFromFailure;
};

const FailingStep kFailingSteps[] = {
    {"init",
     SceneErrorEngineInit,
     [](RecordingDeviceState* device, ScriptedApp&) { device->failHookRegister = true; },
     0,
     {}},
    {"attach",
     SceneErrorPluginAttach,
     [](RecordingDeviceState*, ScriptedApp& app) { app.failAttach = true; },
     0,
     {}},
    {"open",
     SceneErrorEngineOpen,
     [](RecordingDeviceState* device, ScriptedApp&) {
         device->refuseRequest[DeviceRequestOpen] = true;
     },
     DeviceRequestOpen,
     {DeviceRequestOpen}},
    {"mode",
     SceneErrorVideoMode,
     [](RecordingDeviceState* device, ScriptedApp&) {
         device->refuseRequest[DeviceRequestSetMode] = true;
     },
     DeviceRequestSetMode,
     {DeviceRequestSetMode, DeviceRequestClose}},
    {"start",
     SceneErrorEngineStart,
     [](RecordingDeviceState* device, ScriptedApp&) {
         device->refuseRequest[DeviceRequestStart] = true;
     },
     DeviceRequestStart,
     {DeviceRequestStart, DeviceRequestClose}},
    {"image formats",
     SceneErrorImageFormats,
     [](RecordingDeviceState*, ScriptedApp& app) { app.failImageFormats = true; },
     DeviceRequestBeforeStop,
     {DeviceRequestBeforeStop, DeviceRequestStop, DeviceRequestClose}},
};

TEST_F(EngineAppTest, EachFailingStepUndoesTheStepsBeforeItAndKeepsItsCode) {
    for (const FailingStep& step : kFailingSteps) {
        SCOPED_TRACE(step.name);
        device_ = RecordingDeviceInstall();
        RecordingPipelinesInstall();
        window_ = platform_test::MakeWindow(800, 600);
        auto* app = new ScriptedApp(window_);
        step.arrange(device_, *app);
        EXPECT_EQ(app->Start(), kStatusFailed);
        EXPECT_EQ(app->GetError().GetCode(), step.code);
        EXPECT_FALSE(app->IsStarted());
        EXPECT_EQ(EngineGetState(), EngineStateNone);
        // Nothing the driver made on the display is left.
        EXPECT_EQ(PlatformLiveObjectCount(), 0u);
        if (step.requestsFromFailure.empty()) {
            EXPECT_TRUE(RecordingDeviceRequests().empty());  // the device was never opened
        } else {
            EXPECT_EQ(RequestsFrom(step.firstRequest), step.requestsFromFailure);
        }
        // The window stays as created (the windowed mode 0 never restyles it).
        EXPECT_EQ(static_cast<DWORD>(Style()), WS_OVERLAPPEDWINDOW);
        // Deleting the failed app touches nothing.
        RecordingDeviceClearCalls();
        delete app;
        EXPECT_TRUE(device_->calls.empty());
        EXPECT_EQ(EngineGetState(), EngineStateNone);
    }
}

TEST_F(EngineAppTest, AFailedInitCallsNothingBeyondEngineInit) {
    device_->failHookRegister = true;
    ScriptedApp app(window_);
    ASSERT_EQ(app.Start(), kStatusFailed);
    EXPECT_EQ(app.GetError().GetCode(), SceneErrorEngineInit);
    EXPECT_TRUE(RecordingDeviceRequests().empty());
    EXPECT_TRUE(RecordingDeviceCallsOf(RecordedCallKind::StandardFunction).empty());
    EXPECT_EQ(RecordingPipelinesGet()->calls.size(), 0u);  // the library was not attached
    EXPECT_EQ(app.GetNumVideoModes(), 0);
}

TEST_F(EngineAppTest, StartBringsTheEngineUpAndTheDestructorTakesItDown) {
    auto* app = new Application(window_);
    ASSERT_EQ(app->Start(), kStatusOk);
    EXPECT_TRUE(app->IsStarted());
    EXPECT_EQ(app->GetError().GetCode(), 0u);
    EXPECT_EQ(EngineGetState(), EngineStateStarted);
    // The device was opened on the window, and mode 0 set before the start.
    ASSERT_NE(device_->openParameter, nullptr);
    EXPECT_EQ(*static_cast<HWND*>(device_->openParameter), window_);
    EXPECT_EQ(driverGlobals.currentModeIndex, 0);
    std::vector<uint32_t> fromMode = RequestsFrom(DeviceRequestSetMode);
    ASSERT_FALSE(fromMode.empty());
    EXPECT_NE(std::find(fromMode.begin(), fromMode.end(), DeviceRequestStart), fromMode.end());
    EXPECT_TRUE(Requested(DeviceRequestOpen));
    // The world library's pipelines were prepared (the library was attached).
    EXPECT_FALSE(RecordingPipelinesGet()->calls.empty());

    // The modes were copied in device order.
    ASSERT_EQ(app->GetNumVideoModes(), driverGlobals.modeCount);
    ASSERT_EQ(app->GetNumVideoModes(), 7);  // the desktop and the display's six
    for (int32_t i = 0; i < app->GetNumVideoModes(); ++i) {
        const VideoModeInfo& expected = driverGlobals.modes[i];
        const VideoModeInfo* mode = app->GetVideoMode(i);
        ASSERT_NE(mode, nullptr);
        EXPECT_EQ(mode->width, expected.width);
        EXPECT_EQ(mode->height, expected.height);
        EXPECT_EQ(mode->depth, expected.depth);
        EXPECT_EQ(mode->flags, expected.flags);
    }
    EXPECT_EQ(app->GetVideoMode(-1), nullptr);
    EXPECT_EQ(app->GetVideoMode(app->GetNumVideoModes()), nullptr);

    // Both image readers are registered: a PNG and a BMP read.
    for (const char* file : {KORVEL_SOURCE_DIR "/tests/data/pngsuite/basn2c08.png",
                             KORVEL_SOURCE_DIR "/tests/data/images/bmp24.bmp"}) {
        Image* image = ImageRead(file);
        EXPECT_NE(image, nullptr) << file;
        if (image != nullptr)
            ImageDestroy(image);
    }

    RecordingDeviceClearCalls();
    delete app;
    EXPECT_EQ(EngineGetState(), EngineStateNone);
    EXPECT_EQ(
        RecordingDeviceRequests(),
        (std::vector<uint32_t>{DeviceRequestBeforeStop, DeviceRequestStop, DeviceRequestClose}));
}

TEST_F(EngineAppTest, AFullScreenModeMakesTheWindowAPopUpOfItsSizeBeforeTheStart) {
    // The start is refused: the window was restyled before it was asked for.
    device_->refuseRequest[DeviceRequestStart] = true;
    ScriptedApp app(window_);
    app.mode = kFullScreen640;
    ASSERT_EQ(app.Start(), kStatusFailed);
    EXPECT_EQ(app.GetError().GetCode(), SceneErrorEngineStart);
    EXPECT_EQ(static_cast<DWORD>(Style()), WS_POPUP);
    RECT window{}, client{};
    ASSERT_TRUE(GetWindowRect(window_, &window));
    ASSERT_TRUE(GetClientRect(window_, &client));
    EXPECT_EQ(window.left, 0);
    EXPECT_EQ(window.top, 0);
    EXPECT_EQ(client.right - client.left, 640);
    EXPECT_EQ(client.bottom - client.top, 480);
}

TEST_F(EngineAppTest, AFullScreenModeSucceedsOnAPopUpAndAWindowedOneLeavesTheWindow) {
    struct Case {
        int32_t mode;
        DWORD style;
        LONG width, height;
    };
    for (const Case& c :
         {Case{0, WS_OVERLAPPEDWINDOW, 800, 600}, Case{kFullScreen1024, WS_POPUP, 1024, 768}}) {
        SCOPED_TRACE(c.mode);
        PlatformTestReset();
        device_ = RecordingDeviceInstall();
        RecordingPipelinesInstall();
        window_ = platform_test::MakeWindow(800, 600);
        {
            ScriptedApp app(window_);
            app.mode = c.mode;
            ASSERT_EQ(app.Start(), kStatusOk);
            EXPECT_EQ(driverGlobals.currentModeIndex, c.mode);
            EXPECT_EQ(static_cast<DWORD>(Style()), c.style);
            RECT client{};
            GetClientRect(window_, &client);
            EXPECT_EQ(client.right, c.width);
            EXPECT_EQ(client.bottom, c.height);
        }
        EXPECT_EQ(EngineGetState(), EngineStateNone);
    }
}

TEST_F(EngineAppTest, AChosenModeOutsideTheListFailsWithoutTouchingTheWindow) {
    // A mode beyond the driver's list.
    ScriptedApp app(window_);
    app.mode = 7;
    EXPECT_EQ(app.Start(), kStatusFailed);
    EXPECT_EQ(app.GetError().GetCode(), SceneErrorVideoMode);
    EXPECT_EQ(app.GetNumVideoModes(), 7);
    EXPECT_EQ(app.GetVideoMode(7), nullptr);
    EXPECT_EQ(static_cast<DWORD>(Style()), WS_OVERLAPPEDWINDOW);
    EXPECT_EQ(EngineGetState(), EngineStateNone);
}

TEST_F(EngineAppTest, ApplicationChoosesModeZeroAndAnswersAsAnEngineApp) {
    Application app(window_);
    EXPECT_EQ(app.ChooseVideoMode(), 0);
    EXPECT_EQ(app.GetTypeRecord(), &EngineApp::typeRecord);
    EXPECT_TRUE(app.IsKindOf(&SceneBase::typeRecord));
    EXPECT_EQ(EngineApp::typeRecord.GetParent(), &SceneBase::typeRecord);
    EXPECT_FALSE(app.IsStarted());
}

// The dialog's combo box, as the in-memory dialog keeps it.
std::vector<std::string> ComboLines(HWND dialog) {
    std::vector<std::string> lines;
    LRESULT count = SendDlgItemMessageA(dialog, kVideoModeComboId, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        char text[128] = {};
        SendDlgItemMessageA(dialog, kVideoModeComboId, CB_GETLBTEXT, static_cast<WPARAM>(i),
                            reinterpret_cast<LPARAM>(text));
        lines.push_back(text);
    }
    return lines;
}

TEST_F(EngineAppTest, TheModeDialogListsTheModesAndEndsWithTheSelectedOne) {
    // A 32-bit desktop and one full-screen mode.
    DisplayConfig display = RecordingDeviceDisplay();
    display.desktopFormat = PixelFormatRgb(32, 0xFF0000, 0x00FF00, 0x0000FF, 0);
    display.drivers[0].modes = {{640, 480, PixelFormatRgb(32, 0xFF0000, 0x00FF00, 0x0000FF, 0)}};
    device_ = RecordingDeviceInstall(&display);
    RecordingPipelinesInstall();
    window_ = platform_test::MakeWindow(800, 600);
    Application app(window_);
    ASSERT_EQ(app.Start(), kStatusOk);

    HWND dialog = PlatformCreateDialog();
    EXPECT_EQ(VideoModeDialogProc(dialog, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&app)), 0);
    EXPECT_EQ(ComboLines(dialog),
              (std::vector<std::string>{"800 x 600 x 32 ", "640 x 480 x 32 (Fullscreen)"}));
    for (WPARAM item = 0; item < 2; ++item)
        EXPECT_EQ(SendDlgItemMessageA(dialog, kVideoModeComboId, CB_GETITEMDATA, item, 0),
                  static_cast<LRESULT>(item));

    // Other notifications of the box and of OK answer 1 and end nothing; other controls 0.
    EXPECT_EQ(VideoModeDialogProc(dialog, WM_COMMAND, MAKEWPARAM(kVideoModeComboId, 3), 0), 1);
    EXPECT_EQ(VideoModeDialogProc(dialog, WM_COMMAND, MAKEWPARAM(IDOK, 5), 0), 1);
    EXPECT_EQ(VideoModeDialogProc(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0), 0);
    EXPECT_EQ(VideoModeDialogProc(dialog, WM_PAINT, 0, 0), 0);
    EXPECT_FALSE(PlatformDialogResult(dialog, nullptr));

    SendDlgItemMessageA(dialog, kVideoModeComboId, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(
        VideoModeDialogProc(dialog, WM_COMMAND, MAKEWPARAM(kVideoModeComboId, CBN_SELCHANGE), 0),
        1);
    EXPECT_EQ(VideoModeDialogProc(dialog, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0), 1);
    INT_PTR result = -1;
    ASSERT_TRUE(PlatformDialogResult(dialog, &result));
    EXPECT_EQ(result, 1);

    // A new dialog starts at mode 0 again.
    HWND second = PlatformCreateDialog();
    VideoModeDialogProc(second, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&app));
    VideoModeDialogProc(second, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
    ASSERT_TRUE(PlatformDialogResult(second, &result));
    EXPECT_EQ(result, 0);
}

}  // namespace
