// SceneModel: a SceneGeometry drawn at a SceneFrame through an engine ModelInstance. It
// can be picked along a line, tinted by material alpha, and remembers the character that
// animates it.
//
//   SceneModel* model = new SceneModel(nullptr, geometry);  // its own frame
//   model->AddToWorld(world);                 // drawn by the world render
//   model->GetFrame()->SetPosition(x, y, z);
//   float t = model->DistanceToLine(line);    // SceneDistanceNone when missed
//   model->SetAlpha(127);                     // every material of the geometry
//   delete model;                             // the instance leaves the world and goes
//
// The model does not own its geometry, which must outlive it; models may share one (and
// then share its materials, so SetAlpha tints them all). A model whose geometry has no
// engine geometry, or whose instance cannot be made or bound, is invalid: it keeps no
// instance and leaves the engine alone. AddToWorld on a world without engine world lists
// the model but stores SceneErrorNotInWorld and answers kStatusFailed.
#pragma once

#include <cstdint>

#include "app/shell/scene_bounded_object.h"

class SceneGeometry;
class SkinnedCharacter;
struct ModelInstance;

class SceneModel : public SceneBoundedObject {
  public:
    static constexpr SceneTypeRecord typeRecord{&SceneBoundedObject::typeRecord};

    // Instance flags given at construction: drawn (4) and collision (1).
    static constexpr uint8_t kDefaultInstanceFlags = 5;

    SceneModel(SceneFrame* frame, SceneGeometry* geometry);
    // When valid: the instance leaves its world, the geometry is locked whole (the device
    // refreshes its copies), the instance is destroyed.
    ~SceneModel() override;

    const SceneTypeRecord* GetTypeRecord() const override { return &typeRecord; }

    uint32_t SetFrame(SceneFrame* frame) override;
    uint32_t AddToWorld(SceneWorld* world) override;

    SceneGeometry* GetGeometry() const { return geometry_; }
    ModelInstance* GetEngineInstance() const { return instance_; }
    void SetOwner(SkinnedCharacter* owner) { owner_ = owner; }
    SkinnedCharacter* GetOwner() const { return owner_; }

    // The instance's flags byte (its change count advances). kStatusFailed without one.
    uint32_t SetInstanceFlags(uint8_t flags);
    // The alpha byte of every material of the geometry; the other colour bytes stay. 0.
    uint32_t SetAlpha(uint8_t alpha);

    // The box of the geometry's vertices (current target) in model space. 0; a geometry
    // without vertices leaves the box inverted (maximum -FLT_MAX, minimum +FLT_MAX).
    uint32_t GetBoundingBox(BBox* out) override;
    // The smallest line parameter at which the line meets a triangle of the model, or
    // SceneDistanceNone when it misses the instance's world sphere or every triangle.
    float DistanceToLine(const Line& line) override;

  private:
    ModelInstance* instance_ = nullptr;
    SceneGeometry* geometry_ = nullptr;
    SkinnedCharacter* owner_ = nullptr;
};
