/*
 * Stores coloured segments as immediate-mode vertices and draws them, together with other listed
 * objects, inside a camera's render. The colour is copied into each vertex when a segment is
 * added, and the frame's matrix is applied only when drawing.
 */
#include "app/shell/scene_drawables.h"

#include <algorithm>

#include "app/shell/scene_frame.h"
#include "engine/core/device.h"
#include "engine/core/frames.h"

uint32_t SceneColoredObject::SetColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
    red_ = red;
    green_ = green;
    blue_ = blue;
    alpha_ = alpha;
    return kStatusOk;
}

uint32_t SceneLineList::AddSegment(const Vector3& a, const Vector3& b) {
    for (const Vector3* end : {&a, &b}) {
        Immediate3DInputVertex vertex{};
        vertex.x = end->x;
        vertex.y = end->y;
        vertex.z = end->z;
        vertex.red = red_;
        vertex.green = green_;
        vertex.blue = blue_;
        vertex.alpha = alpha_;
        vertices_.push_back(vertex);
    }
    return kStatusOk;
}

uint32_t SceneLineList::Render() {
    // Leaves before the depth states are touched, so an empty list changes nothing.
    if (vertices_.size() < 2)
        return kStatusOk;
    RenderStateSet(RenderStateZWrite, 0);
    RenderStateSet(RenderStateZTest, 0);
    // An object whose frame is gone, or has no engine frame, draws in world space.
    const Matrix* matrix = nullptr;
    if (GetFrame() != nullptr && GetFrame()->GetEngineFrame() != nullptr)
        matrix = FrameGetWorldMatrix(GetFrame()->GetEngineFrame());
    if (Immediate3DTransform(vertices_.data(), static_cast<int32_t>(vertices_.size()), matrix, 0) ==
        nullptr)
        return kStatusFailed;
    // Reached only after a successful transform, which Immediate3DEnd closes.
    Immediate3DRenderPrimitive(PrimitiveTypeLineList);
    Immediate3DEnd();
    return kStatusOk;
}

void SceneObjectList::Add(SceneColoredObject* object) {
    objects_.push_back(object);
}

void SceneObjectList::Remove(SceneColoredObject* object) {
    objects_.erase(std::remove(objects_.begin(), objects_.end(), object), objects_.end());
}

void SceneObjectList::RenderAll() {
    // Walks the vector itself, so an object's Render must not add to or remove from this list.
    for (SceneColoredObject* object : objects_) {
        if (object->IsActive())
            object->Render();
    }
}
