#include "app/shell/program.h"

#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "app/datafiles/error_code.h"
#include "app/datafiles/object3d.h"
#include "app/navigation/camera_interpolator.h"
#include "app/navigation/camera_pose.h"
#include "app/navigation/camera_scene_access.h"
#include "app/navigation/floor.h"
#include "app/navigation/influence_zone.h"
#include "app/shell/camera_zone_set.h"
#include "app/shell/engine_app.h"
#include "app/shell/frame_input.h"
#include "app/shell/high_res_timer.h"
#include "app/shell/input_devices.h"
#include "app/shell/load_report.h"
#include "app/shell/scene_camera.h"
#include "app/shell/scene_camera_access.h"
#include "app/shell/scene_drawables.h"
#include "app/shell/scene_frame.h"
#include "app/shell/scene_geometry.h"
#include "app/shell/scene_light.h"
#include "app/shell/scene_model.h"
#include "app/shell/scene_placement.h"
#include "app/shell/scene_skin_target.h"
#include "app/shell/scene_texture.h"
#include "app/shell/scene_world.h"
#include "engine/core/rasters.h"
#include "engine/world/lights.h"
#include "platform/base/file_paths.h"
#include "platform/base/out_of_memory.h"
#include "zebanimation/character_controller.h"
#include "zebanimation/skinned_character.h"

// The static objects, constructed in this order before the entry function runs and
// destroyed in the reverse order after it returns: the input devices first, so that
// DirectInput is released last.
InputDevices g_input;
Floor g_floor;
SceneObjectList g_objectList;
Object3D g_characterObject;
HighResTimer g_timer;
CameraZoneSet g_cameraZones;
Object3D g_glassObject;
// Models loaded by drag-and-drop, in drop order.
DroppedModelList g_droppedModels;

Application* g_app = nullptr;
SceneWorld* g_world = nullptr;
SceneCamera* g_camera = nullptr;
SceneLight* g_light = nullptr;
SceneTextureDictionary* g_texDictionary = nullptr;
SceneGeometry* g_glassGeometry = nullptr;
SceneModel* g_glassModel = nullptr;
SceneGeometry* g_characterGeometry = nullptr;
SceneModel* g_characterModel = nullptr;
SkinnedCharacter* g_character = nullptr;
CharacterController* g_characterController = nullptr;
SceneSkinTarget* g_characterSkin = nullptr;
PlacedObject* g_glassTarget = nullptr;
SceneModel* g_selectedModel = nullptr;
DroppedModel* g_selectedEntry = nullptr;

HINSTANCE g_hInstance = nullptr;
HWND g_hWnd = nullptr;
char g_title[kResourceStringCapacity] = {};
char g_windowClass[kResourceStringCapacity] = {};
SceneFrame* g_cameraFrame = nullptr;
Vec2 g_mousePos = {0.0f, 0.0f};
bool g_ctrlAtDrop = false;
FrameObserver g_frameObserver = nullptr;

namespace {

// The camera zones' road to the scene frames and line lists, installed at start-up.
SceneCameraAccess g_cameraSceneAccess;

// The start camera: where it stands and looks, what it sees.
constexpr float kCameraPosition[3] = {-50.0f, -200.0f, 158.0f};
constexpr float kCameraPitch = -10.0f;
constexpr float kCameraYaw = -20.0f;
constexpr float kNearClip = 2.0f;
constexpr float kFarClip = 4000.0f;
constexpr float kBackground[3] = {0.0f, 0.0f, 0.1f};
constexpr float kFogDistance = 2500.0f;
constexpr float kViewWindow[2] = {0.7f, 0.5f};
// The light on the camera: a soft spot that lights the models only.
constexpr float kLightConeAngle = 0.7f;
constexpr float kLightRadius = 10000.0f;
constexpr float kGlassPosition[3] = {-250.0f, 230.0f, 0.0f};

// One model from a ".3DO" file: geometry and model in the world (the caller places it).
void LoadModel(Object3D& object, const char* path, bool unify, SceneGeometry** geometry,
               SceneModel** model) {
    LoadModelReporting(object, path);
    if (unify)
        object.BuildRenderVertices();
    SceneGeometry::CreateFromObject3D(&object, geometry, g_texDictionary);
    *model = new SceneModel(nullptr, *geometry);
    (*model)->AddToWorld(g_world);
}

// An IK set-up that a key had read (the controller names each file once a run): where
// its reader stopped, or that it holds nothing (no IK set-up, or for the grip's message
// file no event).
void ReportIkSetUpFailure(const char* path, int32_t line) {
    std::string damaged = "is cut short or damaged at line " + std::to_string(line);
    if (line <= 0)
        damaged =
            std::string_view(path) == kGripMessageFile ? "holds no event" : "holds no IK set-up";
    ReportUnreadableFile(path, damaged.c_str());
}

// The scene: the world, the camera with its light, the texture dictionary, the glass, the
// character (its skin, IK chains, controller and animations) and the floor. False when
// the world cannot be read: a demo without its world has nothing to show.
bool LoadScene(HWND window) {
    g_world = new SceneWorld(kWorldFile, kTextureFolder);
    if (!g_world->IsValid()) {
        // The places main judged follow the reason: which folder was read, which passed over.
        ReportLoadFailure(kWorldFile, FileFailureReason(kWorldFile, g_world->GetError().GetCode()) +
                                          PlatformResourcesNote());
        return false;
    }

    // The camera is one pixel wider and taller than the client area.
    RECT client{};
    GetClientRect(window, &client);
    g_camera =
        new SceneCamera(client.right - client.left + 1, client.bottom - client.top + 1, 0, nullptr);
    g_camera->AddToWorld(g_world);
    g_camera->GetFrame()->SetPosition(kCameraPosition[0], kCameraPosition[1], kCameraPosition[2]);
    g_camera->SetNearClip(kNearClip);
    g_camera->GetFrame()->SetRotation(0.0f, kCameraPitch, kCameraYaw);
    g_camera->SetFarClip(kFarClip);
    g_camera->SetBackgroundColor(kBackground[0], kBackground[1], kBackground[2]);
    g_camera->SetFogDistance(kFogDistance);
    g_camera->SetFogEnabled(true);
    g_camera->SetViewWindow(kViewWindow[0], kViewWindow[1]);
    // The zoom steps from the camera's own width, so that its first step already changes
    // the view by the zoom step.
    StartZoom(kViewWindow[0]);

    g_light = new SceneLight(LightTypeSoftSpot, g_camera->GetFrame());
    g_light->SetAffectsWorld(false);
    g_light->SetConeAngle(kLightConeAngle);
    g_light->SetRadius(kLightRadius);
    g_light->AddToWorld(g_world);
    g_light->SetColor(1.0f, 1.0f, 1.0f);

    g_texDictionary = new SceneTextureDictionary;
    g_texDictionary->SetPath(kTextureFolder);

    LoadModel(g_glassObject, kGlassModelFile, false, &g_glassGeometry, &g_glassModel);
    g_glassModel->GetFrame()->SetPosition(kGlassPosition[0], kGlassPosition[1], kGlassPosition[2]);
    g_glassGeometry->Unlock();

    // The character stays at (0, 0, 0).
    LoadModel(g_characterObject, kCharacterModelFile, true, &g_characterGeometry,
              &g_characterModel);
    g_characterGeometry->Unlock();
    g_glassTarget = new ScenePlacedObject(g_glassModel);

    // The skinned character over its model; the object's mesh is no longer needed (the
    // bones, the skin and the duplicate chains stay).
    g_characterSkin = new SceneSkinTarget(g_characterModel);
    g_character = new SkinnedCharacter(g_characterSkin, &g_characterObject);
    g_characterObject.ClearMesh();
    int32_t declaredChains = 0;
    int32_t failedLine = 0;
    const int32_t chains = g_character->LoadKbcFile(kIkChainFile, &declaredChains, &failedLine);
    if (failedLine > 0) {
        std::string reason = "is cut short or damaged at line " + std::to_string(failedLine);
        if (declaredChains > 0)
            reason += ": " + std::to_string(chains) + " of its " + std::to_string(declaredChains) +
                      " IK chains read";
        ReportUnreadableFile(kIkChainFile, reason.c_str());
    } else if (chains <= 0) {
        ReportUnreadableFile(kIkChainFile, "holds no IK chain");
    }
    g_characterController = new CharacterController(g_character, &g_floor);
    g_characterController->SetFileFailureHandler(ReportIkSetUpFailure);
    for (const CharacterAnimationFile& animation : kCharacterAnimations) {
        if (g_characterController->SetAnimation(animation.path, animation.state) != kStatusOk) {
            ReportUnreadableFile(animation.path, kAnimationFailureReason);
        }
    }
    g_characterController->Update(0);

    g_selectedModel = g_characterModel;

    // The floor, in the world's coordinates; its markers start hidden.
    g_floor.SetObjectList(&g_objectList);
    Vector3 origin;
    g_floor.SetOrigin(g_world->GetOrigin(origin));
    if (g_floor.Load(kFloorFile) != kStatusOk)
        ReportUnreadableFile(kFloorFile, "is not a floor, or is damaged");
    g_floor.SetMarkersVisible(false);
    return true;
}

// The camera zone built at start-up: two poses 100 apart under a sphere of influence.
struct CameraZoneSample {
    float at[3];        // where the pose applies
    float position[3];  // the pose
    float angles[3];    // x, y, z in degrees
};
constexpr CameraZoneSample kCameraZoneSamples[] = {
    {{0.0f, 0.0f, 0.0f}, {100.0f, -100.0f, 100.0f}, {0.0f, -10.0f, 20.0f}},
    {{100.0f, 0.0f, 0.0f}, {-100.0f, -100.0f, 100.0f}, {0.0f, 0.0f, -20.0f}},
};
constexpr float kCameraZoneRadius = 200.0f;

void BuildCameraZones() {
    CameraInterpolator interpolator;
    InfluenceZone zone;
    CameraPose pose;
    for (const CameraZoneSample& sample : kCameraZoneSamples) {
        pose.SetPosition(Vector3(sample.position[0], sample.position[1], sample.position[2]));
        pose.SetAngles(sample.angles[0], sample.angles[1], sample.angles[2]);
        interpolator.AddSample(Vector3(sample.at[0], sample.at[1], sample.at[2]), pose, 1.0f);
    }
    zone.SetSphere(Vector3(0.0f, 0.0f, 0.0f), kCameraZoneRadius, ZoneFalloff::Step);
    interpolator.AddZone(zone);
    g_cameraZones.Add(interpolator);
}

template <typename T>
void DeleteAndClear(T*& object) {
    delete object;
    object = nullptr;
}

}  // namespace

void RegisterWindowClass(HINSTANCE instance) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WndProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(kLargeIconId));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = g_windowClass;
    windowClass.hIconSm = LoadIconA(instance, MAKEINTRESOURCEA(kSmallIconId));
    RegisterClassExA(&windowClass);
}

bool InitInstance(HINSTANCE instance, int showCommand) {
    g_hInstance = instance;
    HWND window = CreateWindowExA(0, g_windowClass, g_title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, kWindowWidth, kWindowHeight, nullptr, nullptr,
                                  instance, nullptr);
    if (window == nullptr)
        return false;

    // Memory that runs out stops the building where it is (nothing more is asked of it); the
    // window is made the program's all the same, and the message loop ends the run at once.
    try {
        // A full-screen mode 0 makes the window a pop-up of the mode's size here, before the
        // camera takes the client size.
        g_app = new Application(window);
        if (g_app->Start() != kStatusOk)
            ReportLoadFailure("the engine", LoadFailureReason(g_app->GetError().GetCode()));
        InstallCameraSceneAccess(&g_cameraSceneAccess);
        // The scene classes need a started engine: without one the program runs with an
        // empty scene. A world that could not be read for want of memory is that failure.
        if (g_app->IsStarted() && !OutOfMemoryNoted() && !LoadScene(window) &&
            !OutOfMemoryNoted()) {
            ShutDownScene();
            DestroyWindow(window);
            return false;
        }
        if (!OutOfMemoryNoted()) {
            g_input.Init(g_hInstance, window, 0, 0);  // immediate states only
            BuildCameraZones();
        }
    } catch (const std::bad_alloc&) {
        OutOfMemoryNote(nullptr, 0);
    }
    g_timer.Start();  // the scene clock starts here

    DragAcceptFiles(window, TRUE);
    g_hWnd = window;
    ShowWindow(window, showCommand);
    UpdateWindow(window);
    return true;
}

namespace {

// Memory ran out (noted where it failed, or a std::bad_alloc caught here): the line, once,
// and the run ends as Escape ends it. The window's end leads to WM_QUIT, which writes the
// captures asked for and the session line; no frame runs after it.
void EndOnOutOfMemory(const char* when) {
    OutOfMemorySay("korvel", when);
    if (g_hWnd != nullptr)
        DestroyWindow(g_hWnd);
}

}  // namespace

void RunMessageLoop() {
    g_cameraFrame = g_camera != nullptr ? g_camera->GetFrame() : nullptr;
    bool ending = OutOfMemoryNoted();  // for want of memory
    if (ending)
        EndOnOutOfMemory("at start-up");
    OutOfMemorySayDeferred();
    uint64_t frame = 0;
    for (;;) {
        // The messages taken before a frame belong to it, as the script's events do.
        const uint64_t underWay = frame;
        try {
            MSG message;
            if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == WM_QUIT)
                    return;
                TranslateMessage(&message);
                DispatchMessageA(&message);
            } else {
                // The queue is empty: one frame, back to back with the next.
                if (!ending && ProcessFrameInput()) {
                    UpdateScene();
                    RenderScene();
                }
                if (g_frameObserver != nullptr)
                    g_frameObserver(frame);
                ++frame;
            }
        } catch (const std::bad_alloc&) {
            // The step stops where it failed. Memory that runs out again while the run ends
            // leaves the rest of the ending undone rather than trying it again and again.
            OutOfMemoryNote(nullptr, 0);
            if (ending)
                return;
        }
        if (OutOfMemoryNoted() && !ending) {
            ending = true;
            char when[48];
            std::snprintf(when, sizeof(when), "in frame %" PRIu64, underWay);
            EndOnOutOfMemory(when);
        }
        OutOfMemorySayDeferred();  // the run goes on with what was given back
    }
}

void RenderScene() {
    if (g_camera != nullptr)
        g_camera->Render(g_hWnd, &g_objectList);
}

void OnDropFiles(std::vector<std::string>& names, POINT point, bool inClient) {
    DropScene scene{};
    scene.camera = g_camera;
    scene.world = g_world;
    scene.floor = &g_floor;
    scene.dictionary = g_texDictionary;
    scene.entries = &g_droppedModels;
    scene.selectedModel = &g_selectedModel;
    scene.selectedEntry = &g_selectedEntry;
    scene.ctrlAtDrop = g_ctrlAtDrop;
    HandleDroppedFiles(scene, names, point, inClient);
}

namespace {

LRESULT OnDropMessage(HWND window, HDROP drop) {
    POINT point{};
    const bool inClient = DragQueryPoint(drop, &point) != FALSE;
    std::vector<std::string> names = ReadDroppedFileNames(drop);
    DragFinish(drop);
    SetForegroundWindow(window);
    g_ctrlAtDrop = GetAsyncKeyState(VK_LCONTROL) != 0;
    OnDropFiles(names, point, inClient);
    return 0;
}

}  // namespace

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE)
                g_input.Unacquire();
            else if (LOWORD(wParam) == WA_ACTIVE || LOWORD(wParam) == WA_CLICKACTIVE)
                g_input.Acquire();
            return 0;
        case WM_ERASEBKGND:
            return 0;  // the frames cover the whole client area
        case WM_MOUSEMOVE:
            g_mousePos = {static_cast<float>(LOWORD(static_cast<uintptr_t>(lParam))),
                          static_cast<float>(HIWORD(static_cast<uintptr_t>(lParam)))};
            return 0;
        case WM_DROPFILES:
            return OnDropMessage(window, reinterpret_cast<HDROP>(wParam));
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

void ShutDownScene() {
    // Models before their geometries (a model locks its geometry as it goes); the world,
    // whose materials hold references to textures, before the dictionary, which destroys
    // its textures whatever their counts; the Application, and with it the engine, last.
    // Dropped models go while the engine and their world still stand.
    DeleteDroppedModels(g_droppedModels);
    g_selectedEntry = nullptr;
    g_selectedModel = nullptr;
    // The controller frees the IK blocks it holds; the character, gone before its model,
    // clears the model's owner.
    DeleteAndClear(g_characterController);
    DeleteAndClear(g_character);
    DeleteAndClear(g_characterSkin);
    DeleteAndClear(g_glassTarget);
    InstallCameraSceneAccess(nullptr);
    DeleteAndClear(g_glassModel);
    DeleteAndClear(g_characterModel);
    DeleteAndClear(g_glassGeometry);
    DeleteAndClear(g_characterGeometry);
    DeleteAndClear(g_light);
    // The camera leaves its full-size rasters (its views are cut from them) to their
    // holder, which destroys them after it.
    Raster* cameraRasters[2] = {nullptr, nullptr};
    if (g_camera != nullptr) {
        cameraRasters[0] = g_camera->GetColourRaster();
        cameraRasters[1] = g_camera->GetDepthRaster();
    }
    DeleteAndClear(g_camera);
    g_cameraFrame = nullptr;
    for (Raster* raster : cameraRasters) {
        if (raster != nullptr)
            RasterDestroy(raster);
    }
    DeleteAndClear(g_world);
    DeleteAndClear(g_texDictionary);
    DeleteAndClear(g_app);
}

int WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    LoadStringA(instance, kTitleStringId, g_title, kResourceStringCapacity);
    LoadStringA(instance, kWindowClassStringId, g_windowClass, kResourceStringCapacity);
    RegisterWindowClass(instance);
    if (!InitInstance(instance, showCommand))
        return 0;
    RunMessageLoop();
    ShutDownScene();
    return OutOfMemoryNoted() ? 0 : 1;
}
