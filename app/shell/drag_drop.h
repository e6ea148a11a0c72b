// Drag-and-drop: ".3do" models and ".ant" animations dropped on the window.
//
//   std::vector<std::string> names = ReadDroppedFileNames(drop);   // every name whole
//   DropScene scene{camera, world, &floor, dictionary, &entries, &selectedModel,
//                   &selectedEntry, ctrlAtDrop};
//   HandleDroppedFiles(scene, names, point, inClient);  // handled names leave the list
//   ...
//   DeleteSelection(scene);        // Delete: a dropped model leaves the list and the world
//   DeleteDroppedModels(entries);  // at shut-down, while the engine still runs
//
// A drop is handled in three passes, whatever the order of the names:
//   1. every model ("3do") is loaded and placed where the line through the drop point
//      meets the floor ((0, 0, 0) when it misses), each becoming the selection in turn,
//      without any alpha change;
//   2. only for a point inside the client area: the model nearest along that line becomes
//      the selection at alpha 127 and the model selected before it goes back to 255; a
//      miss keeps the selection;
//   3. every animation ("ant") is played on the selection's character: added to its
//      animations when the left Control key was down at the drop, replacing them
//      otherwise. Nothing plays without a selection, on a model without a character (the
//      glass) or without an animation player, nor is a 33rd added with Control: each is
//      said on standard error.
// The extension is the text after the last "." of the whole name, compared without
// regard to ASCII case; other names stay in the list unhandled. A name of another kind, a
// model or an animation that cannot be read (a model without a mesh among them), leaves one
// line on standard error naming it and the reason (LoadReport).
//
// Every dropped model is an entry {object, geometry, model, character, animating}: a file
// that cannot be read still gives one (built from whatever the object holds), and
// "animating" is set once an animation was dropped on it (UpdateDroppedModels then
// updates its skin every frame). Its objects go in this order: the character, the model
// (it leaves the world), the geometry, the object, then the skin target through which the
// character wrote into the model.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "zeblibs/3d/vector3.h"

class Floor;
class Object3D;
class SceneCamera;
class SceneGeometry;
class SceneModel;
class SceneTextureDictionary;
class SceneWorld;
class SceneSkinTarget;
class SkinnedCharacter;

struct DroppedModel {
    Object3D* object = nullptr;
    SceneGeometry* geometry = nullptr;
    SceneModel* model = nullptr;
    SkinnedCharacter* character = nullptr;
    uint8_t animating = 0;
    SceneSkinTarget* skinTarget = nullptr;  // the character writes its skin through it
};

// Entries in drop order.
using DroppedModelList = std::list<DroppedModel*>;

// What a drop acts on: the scene, the entries and the selection.
struct DropScene {
    SceneCamera* camera = nullptr;
    SceneWorld* world = nullptr;
    const Floor* floor = nullptr;
    SceneTextureDictionary* dictionary = nullptr;
    DroppedModelList* entries = nullptr;
    SceneModel** selectedModel = nullptr;
    DroppedModel** selectedEntry = nullptr;  // null when the selection is no entry
    bool ctrlAtDrop = false;                 // the left Control key was down at the drop
};

enum class DroppedFileKind : uint8_t { Model, Animation, Other };

DroppedFileKind ClassifyDroppedFile(const std::string& name);

// The names of a drop, each read whole (DragQueryFileA gives its length first).
std::vector<std::string> ReadDroppedFileNames(HDROP drop);

// The whole drop; the names handled are removed from the list.
void HandleDroppedFiles(DropScene& scene, std::vector<std::string>& names, POINT point,
                        bool inClient);
// Loads one model at the position and makes it the selection; its entry is appended.
DroppedModel* LoadDroppedModel(DropScene& scene, const std::string& path, const Vector3& position);
// Plays one animation on the selection's character.
void LoadDroppedAnimation(DropScene& scene, const std::string& path);

// Clears the selection; a selected entry is deleted and leaves the list.
void DeleteSelection(DropScene& scene);
// Deletes one entry's objects and the entry (it must already be out of any list).
void DeleteDroppedModel(DroppedModel* entry);
// Deletes every entry and empties the list.
void DeleteDroppedModels(DroppedModelList& entries);
// Updates the skins of the entries that play an animation, in list order.
void UpdateDroppedModels(const DroppedModelList& entries, uint32_t timeMs);
