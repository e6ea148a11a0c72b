#include "app/shell/frame_input.h"

#include <cmath>
#include <numbers>

#include "app/shell/high_res_timer.h"
#include "app/shell/input_devices.h"
#include "app/shell/program.h"
#include "app/shell/scene_camera.h"
#include "app/shell/scene_frame.h"
#include "app/shell/scene_model.h"
#include "zebanimation/character_controller.h"
#include "zebanimation/skinned_character.h"

float g_cameraYaw = kStartCameraYaw;
float g_cameraPitch = kStartCameraPitch;
float g_viewWindowScale = 1.0f;
float g_zoomStartWidth = 1.0f;
int32_t g_zoomSteps = 0;
uint8_t g_selectionAlpha = 255;
bool g_mouseLook = false;
POINT g_mouseLookCursor = {0, 0};
int64_t g_frameTimeUs = 0;
bool g_floorMarkersVisible = false;
FloorPoint g_walkTarget = {0.0f, 0.0f, -1};

namespace {

constexpr int kLeftButton = 0;
constexpr int kRightButton = 1;
constexpr int kMiddleButton = 2;
constexpr float kPitchLimit = 90.0f;
// The middle button shifts the character's root by this much per unit of mouse motion.
constexpr float kRootShiftPerMotion = 0.2f;

// The character's commands, each given in every frame its key is down, in this order;
// the glass is the target of all but the release.
enum class Command : uint8_t { KeepFix, ReleaseIk, WalkAndGrip, Grip, GripWithSpine };
struct CommandKey {
    uint8_t scanCode;
    Command command;
};
constexpr CommandKey kCommandKeys[] = {
    {DIK_K, Command::KeepFix}, {DIK_L, Command::ReleaseIk},     {DIK_G, Command::WalkAndGrip},
    {DIK_D, Command::Grip},    {DIK_S, Command::GripWithSpine},
};

// The glass moves one unit per frame while its key is down.
struct GlassMove {
    uint8_t scanCode;
    float x, y, z;
};
constexpr GlassMove kGlassMoves[] = {
    {DIK_H, +1.0f, 0.0f, 0.0f},
    {DIK_F, -1.0f, 0.0f, 0.0f},
    {DIK_T, 0.0f, -1.0f, 0.0f},
    {DIK_B, 0.0f, +1.0f, 0.0f},
};

// Flight keys: the step they add to forward, side or up (-1 or +1 times the move step).
enum class Axis : uint8_t { Forward, Side, Up };
struct FlightKey {
    uint8_t scanCode;
    Axis axis;
    int sign;
};
constexpr FlightKey kFlightKeys[] = {
    {DIK_UP, Axis::Forward, +1}, {DIK_DOWN, Axis::Forward, -1}, {DIK_LEFT, Axis::Side, -1},
    {DIK_RIGHT, Axis::Side, +1}, {DIK_PRIOR, Axis::Up, +1},     {DIK_NEXT, Axis::Up, -1},
};

// Mouse look starts when the right or the middle button goes down and ends when both
// are up; its end puts the cursor back where the look began.
void UpdateMouseLook(bool looking) {
    if (looking && !g_mouseLook) {
        g_mouseLook = true;
        GetCursorPos(&g_mouseLookCursor);
    } else if (!looking && g_mouseLook) {
        g_mouseLook = false;
        SetCursorPos(g_mouseLookCursor.x, g_mouseLookCursor.y);
        POINT client = g_mouseLookCursor;
        ScreenToClient(g_hWnd, &client);
        g_mousePos = {static_cast<float>(client.x), static_cast<float>(client.y)};
    }
}

void TurnCamera(double lookStep) {
    if (g_input.IsButtonDown(kRightButton)) {
        g_cameraYaw = static_cast<float>(g_cameraYaw - g_input.GetMouseX() * lookStep);
        g_cameraPitch = static_cast<float>(g_cameraPitch - g_input.GetMouseY() * lookStep);
    }
    // The middle button shifts the character's skeleton root in its own X and Z.
    if (g_input.IsButtonDown(kMiddleButton) && g_character != nullptr) {
        g_character->MoveRoot(g_input.GetMouseX() * kRootShiftPerMotion, 0.0f,
                              g_input.GetMouseY() * kRootShiftPerMotion);
    }
    if (g_cameraPitch < -kPitchLimit)
        g_cameraPitch = -kPitchLimit;
    if (g_cameraPitch > kPitchLimit)
        g_cameraPitch = kPitchLimit;
    if (g_cameraFrame != nullptr)
        g_cameraFrame->SetRotation(0.0f, g_cameraPitch, g_cameraYaw);
}

void CommandCharacter() {
    if (g_characterController == nullptr)
        return;
    for (const CommandKey& key : kCommandKeys) {
        if (!g_input.IsKeyDown(key.scanCode))
            continue;
        switch (key.command) {
            case Command::KeepFix:
                g_characterController->KeepFix(g_glassTarget);
                break;
            case Command::ReleaseIk:
                g_characterController->ReleaseIk();
                break;
            case Command::WalkAndGrip:
                g_characterController->GoToTarget(g_glassTarget, true, false);
                break;
            case Command::Grip:
                g_characterController->GoToTarget(g_glassTarget, false, false);
                break;
            case Command::GripWithSpine:
                g_characterController->GoToTarget(g_glassTarget, false, true);
                break;
        }
    }
}

// A left press while neither look button is held: the line through the mouse pixel,
// relative to the world origin as the floor is, picks the floor point the character walks
// to. A line that misses the floor (the sky, a hole) does nothing.
void WalkToClick() {
    if (g_input.GetButtonChange(kLeftButton) != 1 || g_input.IsButtonDown(kRightButton) ||
        g_input.IsButtonDown(kMiddleButton))
        return;
    if (g_camera == nullptr || g_characterController == nullptr)
        return;
    if (g_camera->PickFloor(g_mousePos, g_floor, g_walkTarget))
        g_characterController->StartPath(g_walkTarget);
}

void MoveGlass() {
    if (g_glassModel == nullptr)
        return;
    for (const GlassMove& move : kGlassMoves) {
        if (g_input.IsKeyDown(move.scanCode))
            g_glassModel->GetFrame()->Translate(move.x, move.y, move.z);
    }
}

// Flight along the camera's heading: forward is the frame's +Y turned by the yaw.
void FlyCamera(double moveStep) {
    double motion[3] = {0.0, 0.0, 0.0};  // forward, side, up
    for (const FlightKey& key : kFlightKeys) {
        if (g_input.IsKeyDown(key.scanCode))
            motion[static_cast<int>(key.axis)] += key.sign * moveStep;
    }
    const double yaw = g_cameraYaw * std::numbers::pi / 180.0;
    const double forward = motion[0], side = motion[1];
    const double dx = side * std::cos(yaw) - forward * std::sin(yaw);
    const double dy = side * std::sin(yaw) + forward * std::cos(yaw);
    if (g_cameraFrame != nullptr) {
        g_cameraFrame->Translate(static_cast<float>(dx), static_cast<float>(dy),
                                 static_cast<float>(motion[2]));
    }
}

// One zoom step per frame with wheel motion, whatever its size: towards the user widens
// the view. A step past the bounds is not taken. The width is computed from the step
// count each time, never multiplied onto the last one, so that the float's rounding does
// not add up over a spin.
void Zoom() {
    const int32_t wheel = g_input.GetMouseWheel();
    if (wheel == 0)
        return;
    const int32_t next = g_zoomSteps + (wheel < 0 ? 1 : -1);
    if (next > kZoomStepsOut || next < -kZoomStepsIn)
        return;
    g_zoomSteps = next;
    g_viewWindowScale = static_cast<float>(g_zoomStartWidth * std::pow(kZoomStep, next));
    if (g_camera != nullptr)
        g_camera->SetViewWindow(g_viewWindowScale, 3.0f * g_viewWindowScale / 4.0f);
}

// Keypad plus raises the selection's alpha, minus lowers it; plus wins.
void ChangeSelectionAlpha() {
    if (g_input.IsKeyDown(DIK_ADD)) {
        if (g_selectionAlpha != 255)
            ++g_selectionAlpha;
    } else if (g_input.IsKeyDown(DIK_SUBTRACT)) {
        if (g_selectionAlpha != 0)
            --g_selectionAlpha;
    } else {
        return;
    }
    if (g_selectedModel != nullptr)
        g_selectedModel->SetAlpha(g_selectionAlpha);
}

// A dropped model leaves the list and the world; the start-up's models only leave the
// selection.
void DeleteSelectedModel() {
    if (g_selectedModel == nullptr ||
        !(g_input.IsKeyDown(DIK_DELETE) || g_input.IsKeyDown(DIK_BACK)))
        return;
    DropScene scene{};
    scene.entries = &g_droppedModels;
    scene.selectedModel = &g_selectedModel;
    scene.selectedEntry = &g_selectedEntry;
    DeleteSelection(scene);
}

}  // namespace

void StartZoom(float width) {
    g_viewWindowScale = width;
    g_zoomStartWidth = width;
    g_zoomSteps = 0;
}

bool ProcessFrameInput() {
    g_input.PollKeyboard();
    g_input.PollMouse();

    if (g_input.IsKeyDown(DIK_ESCAPE)) {
        DestroyWindow(g_hWnd);
        return false;
    }
    // F flips the floor markers in every frame it is down (level-triggered).
    if (g_input.IsKeyDown(DIK_F)) {
        g_floorMarkersVisible = !g_floorMarkersVisible;
        g_floor.SetMarkersVisible(g_floorMarkersVisible);
    }

    UpdateMouseLook(g_input.IsButtonDown(kRightButton) || g_input.IsButtonDown(kMiddleButton));

    g_timer.GetLapTime(&g_frameTimeUs);
    const double moveStep = g_frameTimeUs / kMoveMicrosecondsPerUnit;
    // Mouse motion is a distance, not a rate: the turn per unit is the same at any frame
    // rate (the value at 30 frames a second).
    const double lookStep = kLookDegreesPerMotion;
    if (g_mouseLook)
        TurnCamera(lookStep);

    CommandCharacter();
    MoveGlass();
    WalkToClick();
    FlyCamera(moveStep);
    Zoom();
    ChangeSelectionAlpha();
    DeleteSelectedModel();
    return true;
}

void UpdateScene() {
    int64_t microseconds = 0;
    g_timer.GetTime(&microseconds);
    const uint32_t milliseconds = static_cast<uint32_t>(static_cast<uint64_t>(microseconds / 1000));
    if (g_characterController != nullptr)
        g_characterController->Update(milliseconds);
    UpdateDroppedModels(g_droppedModels, milliseconds);
}
