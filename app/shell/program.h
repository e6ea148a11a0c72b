// The program: entry, start-up, message loop, window procedure and shut-down.
//
// WinMain loads the window title and class name (strings 103 and 109), registers the
// window class, and InitInstance builds everything: the 800 × 600 window, the
// Application (the engine on the window), the village world, the camera with a light
// riding on it, the texture dictionary, the glass and the character as models, the
// skinned character with its controller and animations, the floor, the input devices,
// the camera zones and the timer; then it shows the window. RunMessageLoop takes every
// waiting message and, whenever none waits, runs one frame: ProcessFrameInput and, unless
// Escape ended the program, UpdateScene and RenderScene. It returns at WM_QUIT (Escape or
// closing the window destroys it; WM_DESTROY posts the quit), and ShutDownScene deletes
// what the start-up made, the Application (and with it the engine) last.
//
// Two failures stop the start-up, WinMain then returning 0: a window that cannot be
// created (nothing else made), and a world file that cannot be read (a demo without its
// world has nothing to show: one line on standard error names the file and the reason,
// and what was made is taken down before the first frame). Any other failing step leaves
// one such line and the program runs with whatever was built (LoadReport); without a
// started engine no scene object is made and frames run with nothing to draw. Memory that
// runs out, at start-up or in a frame, ends the run as Escape does once that step is over: a
// std::bad_alloc caught here stops the step where it is, an allocation noted where it failed
// fails that one call and the step goes on (at start-up, the engine's start or the scene's
// loading; what follows them is not built). One line names it and when ("korvel: out of
// memory in frame 12: ..."); the captures asked for and the session line as for any other
// end, and WinMain answers 0 (platform/base/out_of_memory.h).
//
// The program's state is process-wide: the static objects below, constructed before the
// entry function in their order of definition, and heap objects reached through global
// pointers (null until made, skipped when null at shut-down). The device is chosen by
// the caller: `main` installs the driver's binding before calling WinMain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/shell/drag_drop.h"
#include "engine/core/math.h"
#include "platform/win32/win32.h"

class Application;
class CameraZoneSet;
class CharacterController;
class Floor;
class HighResTimer;
class InputDevices;
class Object3D;
class PlacedObject;
class SceneCamera;
class SceneFrame;
class SceneGeometry;
class SceneLight;
class SceneModel;
class SceneObjectList;
class SceneSkinTarget;
class SceneTextureDictionary;
class SceneWorld;
class SkinnedCharacter;

// Program resources: the string ids of the window title and class, the icons, and the
// size of the string buffers.
constexpr UINT kTitleStringId = 103;
constexpr UINT kWindowClassStringId = 109;
constexpr int kLargeIconId = 107;
constexpr int kSmallIconId = 108;
constexpr int kResourceStringCapacity = 100;
constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 600;

// Resource paths, under the resources folder: read from the first folder that holds the world
// file of the working folder, the executable's and the installed data folder (main chooses;
// platform/base/file_paths.h).
inline constexpr const char* kWorldFile = "Resources/Scenes/village.bsp";
inline constexpr const char* kTextureFolder = "Resources/Textures/";
inline constexpr const char* kGlassModelFile = "Resources/Models/glass.3DO";
inline constexpr const char* kCharacterModelFile = "Resources/Models/bMirel.3DO";
inline constexpr const char* kIkChainFile = "Resources/IK/Test.kbc";
inline constexpr const char* kFloorFile = "Resources/Floors/Village.FLR";
// The character's animations and the controller states that play them.
struct CharacterAnimationFile {
    const char* path;
    int32_t state;
};
inline constexpr CharacterAnimationFile kCharacterAnimations[] = {
    {"Resources/Anims/mirelstand.ant", 1},
    {"Resources/Anims/mirelmarche.ant", 3},
    {"Resources/Anims/mirelgrip.ant", 7},
};

// Static objects, in construction order.
extern InputDevices g_input;
extern Floor g_floor;
extern SceneObjectList g_objectList;
extern Object3D g_characterObject;
extern HighResTimer g_timer;
extern CameraZoneSet g_cameraZones;  // built at start-up, not consulted by the frames
extern Object3D g_glassObject;
extern DroppedModelList g_droppedModels;  // models loaded by drag-and-drop, in drop order

// Heap objects of the start-up.
extern Application* g_app;
extern SceneWorld* g_world;
extern SceneCamera* g_camera;
extern SceneLight* g_light;
extern SceneTextureDictionary* g_texDictionary;
extern SceneGeometry* g_glassGeometry;
extern SceneModel* g_glassModel;
extern SceneGeometry* g_characterGeometry;
extern SceneModel* g_characterModel;
// The animated character and its controller: null until the character's animation is
// built at start-up (every use tests them).
extern SkinnedCharacter* g_character;
extern CharacterController* g_characterController;
// What the character and its controller see of the scene: the character's model as its
// skin target, the glass as the object it grips.
extern SceneSkinTarget* g_characterSkin;
extern PlacedObject* g_glassTarget;
extern SceneModel* g_selectedModel;
extern DroppedModel* g_selectedEntry;  // the selection's dropped entry, or null

extern HINSTANCE g_hInstance;
extern HWND g_hWnd;  // null during the start-up
extern char g_title[kResourceStringCapacity];
extern char g_windowClass[kResourceStringCapacity];
extern SceneFrame* g_cameraFrame;  // set when the message loop starts
extern Vec2 g_mousePos;            // the last client-area mouse position
extern bool g_ctrlAtDrop;          // the left Control key was down at the last drop

// A test seam: called after every frame of the message loop with the frame's number
// (from 0). Null in the program.
using FrameObserver = void (*)(uint64_t frame);
extern FrameObserver g_frameObserver;

int WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand);
void RegisterWindowClass(HINSTANCE instance);
// Creates the window and the scene; false when the window cannot be created or the world
// cannot be read (the window is then destroyed). Any other part that fails is left out.
bool InitInstance(HINSTANCE instance, int showCommand);
// Returns when WM_QUIT arrives.
void RunMessageLoop();
LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Draws and presents one frame (its failures are the camera's: the next frame tries again).
void RenderScene();
// Deletes the dropped models, then the start-up's heap objects (each when not null): the
// character's controller, the character and the seams it sees the scene through, the
// models, then their geometries, the light, the camera, the world, the texture
// dictionary, the Application.
void ShutDownScene();
// Files dropped on the window: the names, the drop point in client coordinates and
// whether it lies in the client area. The names handled are removed from the list.
void OnDropFiles(std::vector<std::string>& names, POINT point, bool inClient);
