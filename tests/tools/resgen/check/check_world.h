// The resource checks that need the engine: it is brought up on the Direct3D driver
// as the program brings it up (the program's Application on a window of the platform:
// EngineInit, WorldLibraryAttach, EngineOpen, video mode 0, EngineStart, the BMP and PNG
// readers; then the image path on the textures), the world is read by the engine's world
// stream and checked against the model the generator builds from the layout, and the
// village is read again through the program's scene classes.
//
//   resgen::CheckWithEngine(root, &report);   // start, CheckWorld, the floor on the
//                                             // world's ground, CheckTextures,
//                                             // CheckScene, stop
//
// Run it with KORVEL_PLATFORM=headless to open no window on a machine with a display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "tests/tools/resgen/check/check.h"

struct World;

namespace resgen {

// Starts the engine on the driver with the image path root/Resources/Textures/. False,
// with the step that failed in *error, when it cannot (the engine is then shut down).
bool CheckEngineStart(const std::string& root, std::string* error);
void CheckEngineStop();

// Starts the engine, runs CheckWorld, then CheckFloorOnGround with the ground of the
// world read (when it reads), CheckTextures and CheckScene, and stops it. An engine that
// does not start is a failure of its own ("engine: ...").
void CheckWithEngine(const std::string& root, CheckReport* report);

// The world file, read by WorldStreamRead: origin, format flags, the seven materials in
// their order with opaque textures, counts equal to the generator's model, every leaf
// within its limits and box, tree depth, plane extremes, sector meshes; and the round
// trip (engine write, read, write is a fixed point; the first write is the file plus a
// mesh extension per leaf). Needs the engine started. True when the world was read;
// *ground (when not null) then holds its ground triangles (WorldGroundTriangles).
bool CheckWorld(const std::string& root, CheckReport* report,
                std::vector<GroundTriangle>* ground = nullptr);

// The world's ground: every triangle of its sectors lying at z = 0 and facing up, in
// application coordinates (the world's origin taken off).
std::vector<GroundTriangle> WorldGroundTriangles(World* world);

// The village through the scene classes: SceneWorld reads the world file with its
// origin; SceneGeometry::CreateFromObject3D builds each model with every texture found
// (the glass with two materials, no triangle without one); a SceneModel at the
// character's start is tied to a leaf; the start camera, rendered once on the window,
// sees the leaves holding the start, the well and the first barn. Needs the engine
// started.
void CheckScene(const std::string& root, HWND window, CheckReport* report);

// Chunk bytes with every chunk of the given type removed wherever it lies, and the sizes
// of the chunks that held them reduced to match. Structs (1), strings (2) and plugin
// data (0x100 and above) are not looked into. Empty when the bytes are not a
// well-formed chunk sequence.
std::vector<uint8_t> RemoveChunks(const std::vector<uint8_t>& bytes, uint32_t type);

}  // namespace resgen
