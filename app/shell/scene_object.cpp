#include "app/shell/scene_object.h"

#include "app/shell/scene_frame.h"
#include "app/shell/scene_world.h"

SceneObject::SceneObject(SceneFrame* frame) {
    if (frame == nullptr) {
        frame = SceneFrame::Create(true, nullptr);
        if (frame == nullptr || frame->GetError().IsError()) {
            // A frame without an engine frame would place nothing: it goes, and the
            // object stays invalid without a frame.
            delete frame;
            Fail(SceneErrorObjectFrame);
            return;
        }
    }
    SceneObject::SetFrame(frame);
    valid_ = true;
}

SceneObject::~SceneObject() {
    SceneObject::RemoveFromWorld();
    if (frame_ != nullptr)
        frame_->DetachObject(this);
}

uint32_t SceneObject::SetFrame(SceneFrame* frame) {
    // Detaching from an auto-delete frame may delete it, so the own frame must not be
    // detached and attached again.
    if (frame == frame_)
        return kStatusOk;
    if (frame_ != nullptr)
        frame_->DetachObject(this);
    frame_ = frame;
    if (frame_ != nullptr)
        frame_->AttachObject(this);
    return kStatusOk;
}

uint32_t SceneObject::AddToWorld(SceneWorld* world) {
    if (frame_ == nullptr || world == nullptr)
        return kStatusFailed;
    if (world_ != nullptr)
        RemoveFromWorld();
    world_ = world;
    world_->AddObject(this);
    Vector3 origin;
    frame_->SetWorldOrigin(world_->GetOrigin(origin));
    return kStatusOk;
}

uint32_t SceneObject::RemoveFromWorld() {
    if (world_ != nullptr)
        world_->RemoveObject(this);
    world_ = nullptr;
    return kStatusOk;
}
