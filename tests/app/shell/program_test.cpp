// The program inside the test process: the window procedure, the frame input with its
// step sizes on the fixed clock, the loop skipping the frame that read Escape, a window
// that cannot be created, and the shut-down order. The engine runs on the recording test
// device with the world library's recording pipelines; scene objects are made by the
// tests as the start-up makes them.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "app/shell/engine_app.h"
#include "app/shell/frame_input.h"
#include "app/shell/high_res_timer.h"
#include "app/shell/input_devices.h"
#include "app/shell/program.h"
#include "app/shell/scene_camera.h"
#include "app/shell/scene_frame.h"
#include "app/shell/scene_geometry.h"
#include "app/shell/scene_model.h"
#include "app/shell/scene_world.h"
#include "engine/core/cameras.h"
#include "engine/core/engine.h"
#include "engine/world/materials.h"
#include "platform/base/instrument.h"
#include "tests/platform/support/platform_test_support.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/world/recording_pipelines.h"

namespace {

constexpr uint64_t kStep = 15000;  // µs a frame: 10 units of flight
constexpr double kUnitsPerFrame = kStep / 1500.0;
// Look per unit of motion, whatever the frame time.
constexpr double kDegreesPerMotion = 33333.0 / 60000.0;

// Back to the state before the first frame.
void ResetFrameInput() {
    g_cameraYaw = kStartCameraYaw;
    g_cameraPitch = kStartCameraPitch;
    StartZoom(1.0f);
    g_selectionAlpha = 255;
    g_mouseLook = false;
    g_floorMarkersVisible = false;
    g_mousePos = {0.0f, 0.0f};
    g_ctrlAtDrop = false;
    g_frameObserver = nullptr;
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PlatformTestReset();
        TimerUseFixedClock(kStep);
        g_timer = HighResTimer();  // the static timer asked the clock before the switch
        RecordingDeviceInstall();
        RecordingPipelinesInstall();
        ResetFrameInput();
        LoadStringA(nullptr, kTitleStringId, g_title, kResourceStringCapacity);
        LoadStringA(nullptr, kWindowClassStringId, g_windowClass, kResourceStringCapacity);
        RegisterWindowClass(nullptr);
    }
    void TearDown() override {
        ShutDownScene();
        g_input.Release();
        g_hWnd = nullptr;
        EngineShutDown();
        TimerUseRealClock();
    }

    // The window, the engine on it, an empty world, the start camera, the devices and the
    // timer, as the start-up makes them.
    void StartScene() {
        g_hWnd = CreateWindowExA(0, g_windowClass, g_title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                 CW_USEDEFAULT, kWindowWidth, kWindowHeight, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(g_hWnd, nullptr);
        g_app = new Application(g_hWnd);
        ASSERT_EQ(g_app->Start(), 0u);
        g_world = new SceneWorld(BBox{{500.0f, 500.0f, 500.0f}, {-500.0f, -500.0f, -500.0f}});
        g_camera = new SceneCamera(801, 601, 0, nullptr);
        ASSERT_EQ(g_camera->AddToWorld(g_world), 0u);
        g_cameraFrame = g_camera->GetFrame();
        ASSERT_EQ(g_input.Init(nullptr, g_hWnd, 0, 0), 0u);
        DragAcceptFiles(g_hWnd, TRUE);
        ShowWindow(g_hWnd, SW_SHOW);  // active: the window procedure acquires the devices
        ASSERT_EQ(g_timer.Start(), 0u);
    }
    // Input for the next frame, as "at 0 ..." script lines (delivered before it).
    static void Input(const std::string& lines) {
        std::string error;
        ASSERT_TRUE(PlatformSetScript(lines, &error)) << error;
    }
    // The next frame's input step.
    static bool Frame() {
        platform_test::PumpToFrame();
        return ProcessFrameInput();
    }
    static Vector3 CameraPosition() {
        Vector3 p{};
        g_cameraFrame->GetPosition(p);
        return p;
    }
};

// ---------------------------------------------------------------- the window procedure

TEST_F(ProgramTest, ActivationAcquiresAndReleasesTheDevices) {
    StartScene();
    struct Case {
        WORD state;
        uint64_t acquires, unacquires;  // calls to the devices (mouse and keyboard)
    };
    const Case cases[] = {
        {WA_INACTIVE, 0, 2}, {WA_ACTIVE, 2, 0}, {WA_CLICKACTIVE, 2, 0}, {7, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        InstrumentReset();
        EXPECT_EQ(WndProc(g_hWnd, WM_ACTIVATE, MAKEWPARAM(c.state, 0), 0), 0);
        EXPECT_EQ(InstrumentCallCount(PlatformCall::DInputDeviceAcquire), c.acquires);
        EXPECT_EQ(InstrumentCallCount(PlatformCall::DInputDeviceUnacquire), c.unacquires);
    }
}

TEST_F(ProgramTest, TheWindowProcedureKeepsTheMousePositionAndNeverErases) {
    StartScene();
    struct Case {
        LPARAM lParam;
        float x, y;
    };
    // Each half read as an unsigned 16-bit number.
    for (const Case& c : {Case{MAKELPARAM(120, 45), 120.0f, 45.0f},
                          Case{MAKELPARAM(0xFFFF, 0x8000), 65535.0f, 32768.0f},
                          Case{MAKELPARAM(0, 0), 0.0f, 0.0f}}) {
        EXPECT_EQ(WndProc(g_hWnd, WM_MOUSEMOVE, 0, c.lParam), 0);
        EXPECT_EQ(g_mousePos.x, c.x);
        EXPECT_EQ(g_mousePos.y, c.y);
    }
    EXPECT_EQ(WndProc(g_hWnd, WM_ERASEBKGND, 0, 0), 0);
    // Destroying posts the quit message.
    EXPECT_EQ(WndProc(g_hWnd, WM_DESTROY, 0, 0), 0);
    MSG message;
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_QUIT);
}

TEST_F(ProgramTest, ADropIsReadAndFinishedWithTheControlKeyNoted) {
    StartScene();
    Input("at 0 key lctrl down\nat 0 drop 30 40 a.3do \"b c.ant\"\n");
    platform_test::PumpToFrame();  // the drop message goes to the window procedure
    EXPECT_TRUE(g_ctrlAtDrop);
    EXPECT_EQ(GetForegroundWindow(), g_hWnd);
    // Every drop handle was finished: a second drop without Control is noted as such.
    Input("at 0 key lctrl up\nat 0 drop 1 2 d.3do\n");
    platform_test::PumpToFrame();
    EXPECT_FALSE(g_ctrlAtDrop);
    // The handles are gone once finished: querying the first one finds nothing.
    EXPECT_EQ(DragQueryFileA(reinterpret_cast<HDROP>(uintptr_t{1}), 0xFFFFFFFFu, nullptr, 0), 0u);
}

// ---------------------------------------------------------------- frame input

TEST_F(ProgramTest, FlightKeysMoveTheCameraAlongItsHeadingByTheLapTime) {
    StartScene();
    struct Case {
        const char* keys;  // held in the frame
        float yaw;         // degrees
        double x, y, z;    // the expected motion, in units of one frame's step
    };
    const double s20 = std::sin(20 * std::numbers::pi / 180),
                 c20 = std::cos(20 * std::numbers::pi / 180);
    const Case cases[] = {
        {"up", 0, 0, 1, 0},         {"up", 90, -1, 0, 0},
        {"right", 90, 0, 1, 0},     {"left", 0, -1, 0, 0},
        {"down", 180, 0, 1, 0},     {"pageup", 0, 0, 0, 1},
        {"pagedown", 33, 0, 0, -1}, {"up", -20, s20, c20, 0},
        {"up down", 0, 0, 0, 0},    {"up right", 45, 0, std::sqrt(2.0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " at yaw " + std::to_string(c.yaw));
        std::string down, up;
        for (const std::string& key : {std::string(c.keys)}) {
            size_t start = 0;
            while (start < key.size()) {
                size_t end = key.find(' ', start);
                if (end == std::string::npos)
                    end = key.size();
                down += "at 0 key " + key.substr(start, end - start) + " down\n";
                up += "at 0 key " + key.substr(start, end - start) + " up\n";
                start = end + 1;
            }
        }
        g_cameraYaw = c.yaw;
        const Vector3 before = CameraPosition();
        Input(down);
        ASSERT_TRUE(Frame());
        EXPECT_EQ(g_frameTimeUs, static_cast<int64_t>(kStep));
        const Vector3 after = CameraPosition();
        EXPECT_NEAR(after.x - before.x, c.x * kUnitsPerFrame, 1e-3);
        EXPECT_NEAR(after.y - before.y, c.y * kUnitsPerFrame, 1e-3);
        EXPECT_NEAR(after.z - before.z, c.z * kUnitsPerFrame, 1e-3);
        Input(up);
        ASSERT_TRUE(Frame());
        const Vector3 still = CameraPosition();
        EXPECT_EQ(still.x, after.x);
        EXPECT_EQ(still.y, after.y);
    }
}

TEST_F(ProgramTest, AFrameWithoutLapTimeMovesNothing) {
    StartScene();
    g_timer.GetLapTime(&g_frameTimeUs);
    Input("at 0 key up down\n");
    platform_test::PumpToFrame();
    ASSERT_EQ(g_timer.Stop(), 0u);  // the clock stands still for the timer
    int64_t lap = 0;
    g_timer.GetLapTime(&lap);  // the frame's time is taken: the next lap is 0
    const Vector3 before = CameraPosition();
    ASSERT_TRUE(ProcessFrameInput());
    EXPECT_EQ(g_frameTimeUs, 0);
    const Vector3 after = CameraPosition();
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
}

TEST_F(ProgramTest, MouseLookTurnsTheCameraClampsThePitchAndPutsTheCursorBack) {
    StartScene();
    Input("at 0 mouse 100 100\n");
    ASSERT_TRUE(Frame());
    // The right button goes down and the mouse moves before the frame: the look starts
    // where the cursor is then, and turns at once by this poll's motion.
    Input("at 0 button right down\nat 0 mouse 140 60\n");
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(g_mouseLook);
    POINT start{140, 60};
    ClientToScreen(g_hWnd, &start);
    EXPECT_EQ(g_mouseLookCursor.x, start.x);
    EXPECT_EQ(g_mouseLookCursor.y, start.y);
    EXPECT_FLOAT_EQ(g_cameraYaw, static_cast<float>(-20 - 40 * kDegreesPerMotion));
    EXPECT_FLOAT_EQ(g_cameraPitch, static_cast<float>(-10 + 40 * kDegreesPerMotion));
    // A long pull upwards: the pitch stops at 90.
    Input("at 0 mouse 140 -2000\n");
    ASSERT_TRUE(Frame());
    EXPECT_EQ(g_cameraPitch, 90.0f);
    // And downwards: -90.
    Input("at 0 mouse 140 3000\n");
    ASSERT_TRUE(Frame());
    EXPECT_EQ(g_cameraPitch, -90.0f);
    // The camera frame holds the rotation: no roll, the pitch, then the yaw.
    float a = 1, b = 1, c = 1;
    g_cameraFrame->GetRotation(&a, &b, &c);
    EXPECT_NEAR(b, -90.0f, 1e-3);

    // Releasing the button ends the look: the cursor and the mouse position go back to
    // where it began.
    Input("at 0 button right up\n");
    ASSERT_TRUE(Frame());
    EXPECT_FALSE(g_mouseLook);
    POINT now{};
    GetCursorPos(&now);
    EXPECT_EQ(now.x, start.x);
    EXPECT_EQ(now.y, start.y);
    EXPECT_EQ(g_mousePos.x, 140.0f);
    EXPECT_EQ(g_mousePos.y, 60.0f);
}

// The middle button's release puts the cursor back as the right button's does: the two share
// one look, which begins at the first press and ends, the cursor back where it began, once
// both are up.
TEST_F(ProgramTest, TheMiddleButtonsReleasePutsTheCursorBackToo) {
    StartScene();
    const auto cursorAt = [](LONG x, LONG y) {
        POINT expected{x, y};
        ClientToScreen(g_hWnd, &expected);
        POINT now{};
        GetCursorPos(&now);
        return now.x == expected.x && now.y == expected.y;
    };
    // The middle button alone: pressed at (150, 80), released at (400, 300).
    Input("at 0 mouse 100 100\n");
    ASSERT_TRUE(Frame());
    Input("at 0 button middle down\nat 0 mouse 150 80\n");
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(g_mouseLook);
    Input("at 0 mouse 400 300\n");
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(cursorAt(400, 300));
    Input("at 0 button middle up\n");
    ASSERT_TRUE(Frame());
    EXPECT_FALSE(g_mouseLook);
    EXPECT_TRUE(cursorAt(150, 80));
    EXPECT_EQ(g_mousePos.x, 150.0f);
    EXPECT_EQ(g_mousePos.y, 80.0f);

    // The middle pressed first, the right after it: the middle's release ends nothing, the
    // right's puts the cursor back where the middle was pressed.
    Input("at 0 button middle down\nat 0 mouse 200 120\n");
    ASSERT_TRUE(Frame());
    Input("at 0 button right down\nat 0 mouse 300 200\n");
    ASSERT_TRUE(Frame());
    Input("at 0 button middle up\n");
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(g_mouseLook);
    EXPECT_TRUE(cursorAt(300, 200));
    Input("at 0 button right up\n");
    ASSERT_TRUE(Frame());
    EXPECT_FALSE(g_mouseLook);
    EXPECT_TRUE(cursorAt(200, 120));
}

TEST_F(ProgramTest, TheWheelZoomsOneStepPerFrameWhateverItsMotion) {
    StartScene();
    struct Case {
        int steps;
        double scale;  // expected g_viewWindowScale after the frame
    };
    const double in = 1.1;
    const Case cases[] = {{-1, in}, {-5, in * in}, {3, in}, {0, in}, {1, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        if (c.steps != 0)
            Input("at 0 wheel " + std::to_string(c.steps) + "\n");
        ASSERT_TRUE(Frame());
        EXPECT_NEAR(g_viewWindowScale, c.scale, 1e-6);
        const Vec2* window = CameraGetViewWindow(g_camera->GetEngineCamera());
        if (c.steps != 0) {
            EXPECT_FLOAT_EQ(window->x, g_viewWindowScale);
            EXPECT_FLOAT_EQ(window->y, 3.0f * g_viewWindowScale / 4.0f);
        }
    }
}

// A wheel spun on and on keeps the view window where the camera still draws: from the
// start width, 50 steps out and 350 in, each by 1.1; past them a step is not taken, so
// that a long spin out then in comes back to a picture, and the same steps back to the
// start width.
TEST_F(ProgramTest, ALongSpinOfTheWheelKeepsTheViewWindowWhereTheCameraDraws) {
    StartScene();
    const float start = 0.7f;  // the start-up's width
    StartZoom(start);
    const auto spin = [](int steps, int frames) {
        for (int frame = 0; frame < frames; ++frame) {
            const double before = g_viewWindowScale;
            Input("at 0 wheel " + std::to_string(steps) + "\n");
            ASSERT_TRUE(Frame());
            const double ratio = g_viewWindowScale / before;
            // A step by 1.1 (to the float's rounding), or none at a bound.
            if (std::abs(ratio - 1.0) > 1e-9) {
                ASSERT_NEAR(steps < 0 ? ratio : 1.0 / ratio, 1.1, 1e-6) << frame;
            }
            const Vec2* window = CameraGetViewWindow(g_camera->GetEngineCamera());
            ASSERT_EQ(window->x, g_viewWindowScale) << frame;
            ASSERT_TRUE(std::isfinite(window->y) && window->y > 0.0f) << frame;
        }
    };
    struct Leg {
        int steps, frames;
        double width;  // expected after the leg
    };
    const Leg legs[] = {
        {-1, 1000, start * std::pow(1.1, 50)},  // out: stops 50 steps from the start
        {1, 50, start},                         // back in: the start width
        {1, 1000, start / std::pow(1.1, 350)},  // in: stops 350 steps from the start
        {-1, 350, start},                       // back out: the start width
    };
    for (const Leg& leg : legs) {
        SCOPED_TRACE(leg.steps * leg.frames);
        spin(leg.steps, leg.frames);
        EXPECT_NEAR(g_viewWindowScale / leg.width, 1.0, 1e-4);
    }
}

// The zoom counts whole steps from the start width: any run of steps out and the same
// number back, in any order, gives the start width again to the bit, and each width is
// the start width times 1.1 to the steps' count, not a product rounded step by step.
TEST_F(ProgramTest, TheSameStepsOutAndBackGiveTheStartWidthExactly) {
    StartScene();
    const float start = 0.7f;
    struct Leg {
        int steps, frames;
    };
    const std::vector<std::vector<Leg>> rows = {
        {{-1, 30}, {1, 30}},
        {{1, 30}, {-1, 30}},
        {{1, 200}, {-1, 200}},
        {{-1, 7}, {1, 300}, {-1, 293}},
    };
    for (size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(row);
        StartZoom(start);
        int count = 0;  // steps out
        for (const Leg& leg : rows[row]) {
            for (int frame = 0; frame < leg.frames; ++frame) {
                Input("at 0 wheel " + std::to_string(leg.steps) + "\n");
                ASSERT_TRUE(Frame());
                count -= leg.steps;
                ASSERT_EQ(g_viewWindowScale, static_cast<float>(start * std::pow(1.1, count)))
                    << count;
            }
        }
        EXPECT_EQ(count, 0);
        EXPECT_EQ(g_viewWindowScale, start);
        EXPECT_EQ(CameraGetViewWindow(g_camera->GetEngineCamera())->x, start);
    }
}

TEST_F(ProgramTest, KeypadKeysStepTheSelectionsAlphaAndSaturate) {
    StartScene();
    // A model with two materials, selected.
    g_characterGeometry = new SceneGeometry(3, 2, 0);
    GeometryTriangle* triangles = nullptr;
    g_characterGeometry->GetTriangles(&triangles);
    Material* first = MaterialCreate();
    Material* second = MaterialCreate();
    g_characterGeometry->SetTriangleMaterial(&triangles[0], first);
    g_characterGeometry->SetTriangleMaterial(&triangles[1], second);
    MaterialDestroy(first);
    MaterialDestroy(second);
    g_characterGeometry->Unlock();
    g_characterModel = new SceneModel(nullptr, g_characterGeometry);
    g_selectedModel = g_characterModel;
    auto alphas = [] {
        std::vector<int> out;
        Geometry* geometry = g_characterGeometry->GetEngineGeometry();
        for (int32_t i = 0; i < GeometryGetMaterialCount(geometry); ++i)
            out.push_back(GeometryGetMaterial(geometry, i)->colour.alpha);
        return out;
    };

    struct Case {
        const char* input;
        int frames;
        int alpha;
    };
    g_selectionAlpha = 253;
    const Case cases[] = {
        {"at 0 key kp_plus down\n", 4, 255},   // saturates at 255
        {"at 0 key kp_minus down\n", 2, 255},  // plus beats minus
        {"at 0 key kp_plus up\n", 3, 252},     // minus alone
        {"at 0 key kp_minus up\n", 1, 252},    // neither
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Input(c.input);
        for (int f = 0; f < c.frames; ++f)
            ASSERT_TRUE(Frame());
        EXPECT_EQ(g_selectionAlpha, c.alpha);
        EXPECT_EQ(alphas(), (std::vector<int>{c.alpha, c.alpha}));
    }
    // Down to 0 and no further.
    g_selectionAlpha = 1;
    Input("at 0 key kp_minus down\n");
    ASSERT_TRUE(Frame());
    ASSERT_TRUE(Frame());
    EXPECT_EQ(g_selectionAlpha, 0);
    EXPECT_EQ(alphas(), (std::vector<int>{0, 0}));
    // Delete clears the selection: later steps change only the alpha value.
    Input("at 0 key kp_minus up\nat 0 key delete down\n");
    ASSERT_TRUE(Frame());
    EXPECT_EQ(g_selectedModel, nullptr);
    Input("at 0 key delete up\nat 0 key kp_plus down\n");
    ASSERT_TRUE(Frame());
    EXPECT_EQ(g_selectionAlpha, 1);
    EXPECT_EQ(alphas(), (std::vector<int>{0, 0}));
}

TEST_F(ProgramTest, GlassKeysMoveItOneUnitPerFrame) {
    StartScene();
    g_glassGeometry = new SceneGeometry(3, 1, 0);
    g_glassGeometry->Unlock();
    g_glassModel = new SceneModel(nullptr, g_glassGeometry);
    g_glassModel->GetFrame()->SetPosition(-250.0f, 230.0f, 0.0f);
    struct Case {
        const char* key;
        float x, y;
    };
    for (const Case& c :
         {Case{"h", -249, 230}, Case{"f", -250, 230}, Case{"t", -250, 229}, Case{"b", -250, 230}}) {
        SCOPED_TRACE(c.key);
        Input(std::string("at 0 key ") + c.key + " down\n");
        ASSERT_TRUE(Frame());
        Input(std::string("at 0 key ") + c.key + " up\n");
        ASSERT_TRUE(Frame());
        Vector3 p{};
        g_glassModel->GetFrame()->GetPosition(p);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
    }
    // F is level-triggered: the floor-marker flag flips in every frame it is down (it
    // was down for one frame above).
    EXPECT_TRUE(g_floorMarkersVisible);
    Input("at 0 key f down\n");
    ASSERT_TRUE(Frame());
    EXPECT_FALSE(g_floorMarkersVisible);
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(g_floorMarkersVisible);
}

TEST_F(ProgramTest, EscapeDestroysTheWindowAndSkipsTheRestOfTheFrame) {
    StartScene();
    const Vector3 before = CameraPosition();
    Input("at 0 key escape down\nat 0 key up down\n");
    EXPECT_FALSE(Frame());
    EXPECT_FALSE(IsWindow(g_hWnd));
    const Vector3 after = CameraPosition();
    EXPECT_EQ(after.y, before.y);  // the flight never ran
}

uint64_t observedFrames = 0;
void CountFrame(uint64_t frame) {
    EXPECT_EQ(frame, observedFrames);
    ++observedFrames;
}

TEST_F(ProgramTest, TheLoopRendersEveryFrameButTheOneThatReadEscape) {
    StartScene();
    observedFrames = 0;
    g_frameObserver = CountFrame;
    Input("at 3 key escape down\n");
    RecordingDeviceClearCalls();
    RunMessageLoop();  // returns at WM_QUIT
    EXPECT_EQ(observedFrames, 4u);
    // A render begins and presents through the camera's standard functions: three frames.
    size_t begins = 0;
    for (const RecordedCall& call : RecordingDeviceCallsOf(RecordedCallKind::StandardFunction))
        begins += call.id == StandardFunctionCameraBeginRender;
    EXPECT_EQ(begins, 3u);
}

// ---------------------------------------------------------------- start and end

TEST_F(ProgramTest, AWindowThatCannotBeCreatedEndsTheProgramBeforeTheEngine) {
    RecordingDeviceFailNext(PlatformCall::CreateWindowExA);
    char commandLine[] = "";
    EXPECT_EQ(WinMain(nullptr, nullptr, commandLine, SW_SHOWDEFAULT), 0);
    EXPECT_EQ(g_app, nullptr);
    EXPECT_EQ(g_world, nullptr);
    EXPECT_EQ(EngineGetState(), EngineStateNone);
    EXPECT_TRUE(RecordingDeviceRequests().empty());
    EXPECT_STREQ(g_title, "Korvel3D");
    EXPECT_STREQ(g_windowClass, "KORVEL3D");
}

// An engine that cannot start is named on standard error; the program still runs its
// frames, with nothing to draw, until Escape.
TEST_F(ProgramTest, AnEngineThatCannotStartIsNamedAndTheProgramRunsWithoutAScene) {
    RecordingDeviceGet()->refuseRequest[DeviceRequestStart] = true;
    Input("at 0 key escape down\n");
    testing::internal::CaptureStderr();
    char commandLine[] = "";
    const int result = WinMain(nullptr, nullptr, commandLine, SW_SHOWDEFAULT);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(errors, "korvel: the engine: could not be started\n");
    EXPECT_EQ(g_world, nullptr);
    EXPECT_EQ(EngineGetState(), EngineStateNone);
}

}  // namespace
