/*
 * Turns a shell drop into objects of the running scene and later updates, selects or frees them.
 * File names are sorted by extension alone; each model name becomes a heap-allocated entry in the
 * caller's list, and each animation name goes to the character of whatever model is selected at
 * that moment. The selection lives with the caller and is reached through the pointers in
 * DropScene, so loading, picking and deleting all change the same two variables. An entry owns its
 * objects from loading until DeleteDroppedModel, and UpdateDroppedModels relies on the flag that
 * LoadDroppedAnimation sets.
 */
#include "app/shell/drag_drop.h"

#include <algorithm>
#include <string>

#include "app/datafiles/error_code.h"
#include "app/datafiles/object3d.h"
#include "app/navigation/floor.h"
#include "app/shell/load_report.h"
#include "app/shell/scene_camera.h"
#include "app/shell/scene_frame.h"
#include "app/shell/scene_geometry.h"
#include "app/shell/scene_model.h"
#include "app/shell/scene_skin_target.h"
#include "app/shell/scene_world.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/animation_system.h"
#include "zebanimation/skinned_character.h"

namespace {

constexpr uint8_t kPickedAlpha = 127;
constexpr uint8_t kUnpickedAlpha = 255;

struct ExtensionKind {
    const char* extension;  // lower case
    DroppedFileKind kind;
};
constexpr ExtensionKind kExtensionKinds[] = {
    {"3do", DroppedFileKind::Model},
    {"ant", DroppedFileKind::Animation},
};

// Bytes outside A to Z pass unchanged, whatever the locale or the sign of char.
char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringAsciiCase(const std::string& text, const char* lower) {
    size_t i = 0;
    for (; i < text.size() && lower[i] != '\0'; ++i) {
        if (AsciiLower(text[i]) != lower[i])
            return false;
    }
    // Both texts must end together: "3DO" matches "3do", while "3d" stops with 'o' still unread
    // and "3dox" with its 'x' left over.
    return i == text.size() && lower[i] == '\0';
}

Vec2 DropPixel(POINT point) {
    return Vec2{static_cast<float>(point.x), static_cast<float>(point.y)};
}

// Where the models of a drop stand: the floor under the drop point, or the origin.
Vector3 DropPosition(const DropScene& scene, POINT point) {
    Vector3 position(0.0f, 0.0f, 0.0f);
    FloorPoint onFloor{};
    // The projection runs only after a hit, so a miss, a null camera or a null floor leaves the
    // origin in place.
    if (scene.camera != nullptr && scene.floor != nullptr &&
        scene.camera->PickFloor(DropPixel(point), *scene.floor, onFloor))
        scene.floor->ProjectOnFace(onFloor, position);
    return position;
}

// The model nearest along the drop point's line becomes the selection at alpha 127, the
// previous selection going back to 255. Objects of the world that are no models are not
// selectable.
void PickAtDropPoint(DropScene& scene, POINT point) {
    Line line{};
    if (scene.camera == nullptr || scene.world == nullptr ||
        scene.camera->GetPickLine(DropPixel(point), &line, true) != kStatusOk)
        return;
    SceneBoundedObject* hit = scene.world->FindNearest(line);
    // The type test must come before the cast below, since the world can return objects that are
    // not models.
    if (hit == nullptr || !hit->IsKindOf(&SceneModel::typeRecord))
        return;
    SceneModel* model = static_cast<SceneModel*>(hit);
    // The old selection is restored before the new one is dimmed, so picking the model already
    // selected leaves it at 127, not 255.
    if (*scene.selectedModel != nullptr)
        (*scene.selectedModel)->SetAlpha(kUnpickedAlpha);
    // A model that was not dropped has no entry. The null then stored keeps later animations and
    // deletions from touching the entry selected before.
    auto entry = std::find_if(scene.entries->begin(), scene.entries->end(),
                              [model](const DroppedModel* e) { return e->model == model; });
    *scene.selectedEntry = entry != scene.entries->end() ? *entry : nullptr;
    *scene.selectedModel = model;
    model->SetAlpha(kPickedAlpha);
}

// Handles, in list order, the names of one kind, and removes them from the list.
template <class Handle>
void HandleNamesOfKind(std::vector<std::string>& names, DroppedFileKind kind, Handle handle) {
    // Names of other kinds move to the front and both groups keep their order: for Model, {a.ant,
    // b.3do, c.txt} becomes {a.ant, c.txt} followed by {b.3do}.
    auto handled = std::stable_partition(names.begin(), names.end(), [kind](const std::string& n) {
        return ClassifyDroppedFile(n) != kind;
    });
    // The strings are moved out before the erase, which would otherwise destroy them; the list is
    // already shortened when the handler runs.
    std::vector<std::string> taken(std::make_move_iterator(handled),
                                   std::make_move_iterator(names.end()));
    names.erase(handled, names.end());
    for (const std::string& name : taken)
        handle(name);
}

}  // namespace

DroppedFileKind ClassifyDroppedFile(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return DroppedFileKind::Other;
    // Only the last dot counts: "a.3do.ant" is an animation. A trailing dot gives an empty
    // extension, which matches no table entry.
    const std::string extension = name.substr(dot + 1);
    for (const ExtensionKind& entry : kExtensionKinds) {
        if (EqualsIgnoringAsciiCase(extension, entry.extension))
            return entry.kind;
    }
    return DroppedFileKind::Other;
}

std::vector<std::string> ReadDroppedFileNames(HDROP drop) {
    std::vector<std::string> names;
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    const UINT count = DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0);
    names.reserve(count);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileA(drop, i, nullptr, 0);
        std::string name(length + size_t{1}, '\0');  // room for the terminator
        const UINT copied = DragQueryFileA(drop, i, name.data(), length + 1);
        // The returned length leaves out the terminator: a 5-character name uses a 6-byte buffer
        // and is cut back to 5. A failed copy returns 0 and gives an empty name, which is
        // classified as Other.
        name.resize(std::min(copied, length));
        names.push_back(std::move(name));
    }
    return names;
}

void HandleDroppedFiles(DropScene& scene, std::vector<std::string>& names, POINT point,
                        bool inClient) {
    // Computed once, so all models of one drop stand at the same point.
    const Vector3 position = DropPosition(scene, point);
    HandleNamesOfKind(names, DroppedFileKind::Model,
                      [&](const std::string& name) { LoadDroppedModel(scene, name, position); });
    // Picking follows loading, so a model from this drop can be hit, and it precedes the
    // animations, which play on the model picked here.
    if (inClient)
        PickAtDropPoint(scene, point);
    HandleNamesOfKind(names, DroppedFileKind::Animation,
                      [&](const std::string& name) { LoadDroppedAnimation(scene, name); });
    for (const std::string& name : names)
        ReportLoadFailure(name, "is neither a model (.3do) nor an animation (.ant)");
}

DroppedModel* LoadDroppedModel(DropScene& scene, const std::string& path, const Vector3& position) {
    auto* entry = new DroppedModel;
    entry->object = new Object3D;
    // A file that cannot be read leaves the object as far as it was read; the entry is
    // built from whatever it holds.
    LoadModelReporting(*entry->object, path);
    // The geometry is created from the object, so the render vertices are built first.
    entry->object->BuildRenderVertices();
    SceneGeometry::CreateFromObject3D(entry->object, &entry->geometry, scene.dictionary);
    entry->model = new SceneModel(nullptr, entry->geometry);
    entry->geometry->Unlock();
    entry->model->AddToWorld(scene.world);
    if (SceneFrame* frame = entry->model->GetFrame())
        frame->SetPosition(position);
    // The character is constructed from the skin target and the object, so it comes last.
    entry->skinTarget = new SceneSkinTarget(entry->model);
    entry->character = new SkinnedCharacter(entry->skinTarget, entry->object);
    scene.entries->push_back(entry);
    *scene.selectedModel = entry->model;
    *scene.selectedEntry = entry;
    return entry;
}

void LoadDroppedAnimation(DropScene& scene, const std::string& path) {
    SceneModel* selected = *scene.selectedModel;
    if (selected == nullptr || selected->GetOwner() == nullptr) {
        ReportLoadFailure(path, selected == nullptr ? "not played: no model is selected"
                                                    : "not played: the selected model has no "
                                                      "skeleton to animate");
        return;
    }
    SkinnedCharacter* character = selected->GetOwner();
    const AnimationPlayer* player = character->GetPlayer();
    // The capacity test applies only to adding: with 32 animations held, a Control drop is refused
    // while a plain drop may still replace them. The two calls signal failure differently,
    // AddAnimation by a negative result and ReplaceAnimations by a status other than kStatusOk.
    if (player == nullptr) {
        const std::string reason = "not played: the model has no animation player (all " +
                                   std::to_string(PlayerTable::kSlots) + " are taken)";
        ReportLoadFailure(path, reason.c_str());
    } else if (scene.ctrlAtDrop && player->GetAnimationCount() >= AnimationPlayer::kMaxAnimations) {
        const std::string reason = "not added: the model holds the most animations it can (" +
                                   std::to_string(AnimationPlayer::kMaxAnimations) + ")";
        ReportLoadFailure(path, reason.c_str());
    } else if (scene.ctrlAtDrop ? character->AddAnimation(path.c_str()) < 0
                                : character->ReplaceAnimations(path.c_str(), 0) != kStatusOk) {
        ReportUnreadableFile(path, kAnimationFailureReason);
    }
    // Every branch after the early return arrives here. A selected model without an entry has no
    // flag to set.
    if (*scene.selectedEntry != nullptr)
        (*scene.selectedEntry)->animating = 1;
}

void DeleteSelection(DropScene& scene) {
    if (*scene.selectedModel == nullptr)
        return;
    *scene.selectedModel = nullptr;
    DroppedModel* entry = *scene.selectedEntry;
    if (entry == nullptr)
        return;
    // The entry leaves the list and the selection before it is freed, so neither keeps a dangling
    // pointer.
    scene.entries->remove(entry);
    *scene.selectedEntry = nullptr;
    DeleteDroppedModel(entry);
}

void DeleteDroppedModel(DroppedModel* entry) {
    // The character goes first because it was built on the object and the skin target; likewise
    // the model goes before its geometry, and the geometry before its object.
    delete entry->character;
    delete entry->model;
    delete entry->geometry;
    delete entry->object;
    delete entry->skinTarget;
    delete entry;
}

void DeleteDroppedModels(DroppedModelList& entries) {
    for (DroppedModel* entry : entries)
        DeleteDroppedModel(entry);
    // The loop leaves freed pointers in the list until this call. The caller's selection pointers
    // are not reset here.
    entries.clear();
}

void UpdateDroppedModels(const DroppedModelList& entries, uint32_t timeMs) {
    for (DroppedModel* entry : entries) {
        // Entries that never received an animation are skipped; the others all get the same time.
        if (entry->animating != 0)
            entry->character->UpdateSkin(timeMs);
    }
}
