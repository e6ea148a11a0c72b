/*
 * Gives a character write access to the vertices of the model it animates. LockPositions opens the
 * geometry, GetNormals works only between it and Unlock, and locked_ records that state.
 */
#include "app/shell/scene_skin_target.h"

#include "app/datafiles/error_code.h"
#include "app/shell/scene_geometry.h"
#include "app/shell/scene_model.h"

SceneSkinTarget::SceneSkinTarget(SceneModel* model)
    : ScenePlacement<SkinTarget>(model), model_(model) {}

void SceneSkinTarget::SetOwner(SkinnedCharacter* owner) {
    model_->SetOwner(owner);
}

Vec3* SceneSkinTarget::LockPositions(uint32_t& count) {
    // Set before any test, so a null result comes with a count of 0.
    count = 0;
    SceneGeometry* geometry = model_->GetGeometry();
    if (geometry == nullptr || geometry->Lock(63) != kStatusOk)
        return nullptr;
    Vec3* positions = nullptr;
    const int32_t vertices = geometry->GetVertexCount();
    if (vertices <= 0 || geometry->GetVertexPositions(&positions) != kStatusOk ||
        positions == nullptr) {
        // Must be released here: locked_ is still false, so the class's own Unlock would do
        // nothing.
        geometry->Unlock();
        return nullptr;
    }
    locked_ = true;
    count = static_cast<uint32_t>(vertices);
    return positions;
}

Vec3* SceneSkinTarget::GetNormals() {
    Vec3* normals = nullptr;
    // locked_ is true only after LockPositions found a geometry, so testing it first protects the
    // dereference.
    if (!locked_ || model_->GetGeometry()->GetNormals(&normals) != kStatusOk)
        return nullptr;
    return normals;
}

void SceneSkinTarget::Unlock() {
    if (!locked_)
        return;
    locked_ = false;
    model_->GetGeometry()->Unlock();
}
