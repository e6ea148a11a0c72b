/*
 * Forwards rotation, position and line drawing requests to a scene object's frame or to a line
 * list, holding no state of its own. Each frame request first resolves the object through one
 * helper, so a missing object and a missing frame take the same path.
 */
#include "app/shell/scene_camera_access.h"

#include "app/datafiles/error_code.h"
#include "app/shell/scene_drawables.h"
#include "app/shell/scene_frame.h"
#include "app/shell/scene_object.h"

namespace {

SceneFrame* FrameOf(SceneObject* object) {
    return object != nullptr ? object->GetFrame() : nullptr;
}

}  // namespace

uint32_t SceneCameraAccess::SetRotation(SceneObject* object, float a, float b, float c) {
    SceneFrame* frame = FrameOf(object);
    return frame != nullptr ? frame->SetRotation(a, b, c) : kStatusFailed;
}

uint32_t SceneCameraAccess::SetPosition(SceneObject* object, const Vector3& position) {
    SceneFrame* frame = FrameOf(object);
    if (frame == nullptr)
        return kStatusFailed;
    // SceneFrame::SetPosition returns nothing, so the status tells only that there was a frame to
    // move.
    frame->SetPosition(position);
    return kStatusOk;
}

void SceneCameraAccess::GetRotation(SceneObject* object, float& a, float& b, float& c) {
    if (SceneFrame* frame = FrameOf(object))
        frame->GetRotation(&a, &b, &c);
}

void SceneCameraAccess::GetPosition(SceneObject* object, Vector3& position) {
    if (SceneFrame* frame = FrameOf(object))
        frame->GetPosition(position);
}

void SceneCameraAccess::ClearLines(SceneLineList* list) {
    if (list != nullptr)
        list->Clear();
}

void SceneCameraAccess::AddSegment(SceneLineList* list, const Vector3& a, const Vector3& b) {
    if (list != nullptr)
        list->AddSegment(a, b);
}
