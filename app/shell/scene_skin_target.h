// SceneSkinTarget: a SkinnedCharacter's SkinTarget over the SceneModel it animates: the
// model's frame places the character (ScenePlacement), the model records its owner, and
// the skin is written into the model's SceneGeometry.
//
//   SceneSkinTarget target(characterModel);
//   SkinnedCharacter* character = new SkinnedCharacter(&target, &object);  // owner set
//
// LockPositions locks everything (flags 63) and hands out the current morph target's
// positions and the vertex count, GetNormals its normals while locked (null for a geometry
// without normals); Unlock then sets the bounding sphere from the new
// positions and unlocks, so the engine sees the moved skin. A model without geometry,
// a refused lock or a geometry without vertices gives null (and is left unlocked).
// The model must outlive the target.
#pragma once

#include "app/shell/scene_placement.h"
#include "zebanimation/skinned_character.h"

class SceneModel;

class SceneSkinTarget : public ScenePlacement<SkinTarget> {
  public:
    explicit SceneSkinTarget(SceneModel* model);

    void SetOwner(SkinnedCharacter* owner) override;
    Vec3* LockPositions(uint32_t& count) override;
    Vec3* GetNormals() override;
    void Unlock() override;

    SceneModel* GetModel() const { return model_; }

  private:
    SceneModel* model_;
    bool locked_ = false;
};
