// SceneLight: an engine Light placed by a SceneFrame.
//
//   SceneLight* light = new SceneLight(LightTypeDirectional, camera->GetFrame());
//   light->AddToWorld(world);          // lights the world's models and sectors
//   light->SetColor(1.0f, 0.9f, 0.8f);
//   light->SetAffectsWorld(false);     // models only
//
// The flags copy says what the light lights (LightLightsInstances 1, LightLightsSectors
// 2) and is handed to the engine whenever it changes. Destruction takes the light out of
// its world and destroys it. Without an engine light (it could not be made) every
// operation answers kStatusFailed; AddToWorld on a world without engine world lists the
// light but stores SceneErrorNotInWorld and answers kStatusFailed.
#pragma once

#include <cstdint>

#include "app/shell/scene_object.h"

struct Light;

class SceneLight : public SceneObject {
  public:
    static constexpr SceneTypeRecord typeRecord{&SceneObject::typeRecord};

    // type: a LightType (engine/world/lights.h).
    SceneLight(uint32_t type, SceneFrame* frame);
    ~SceneLight() override;

    const SceneTypeRecord* GetTypeRecord() const override { return &typeRecord; }

    uint32_t SetFrame(SceneFrame* frame) override;
    uint32_t AddToWorld(SceneWorld* world) override;

    uint32_t SetConeAngle(float radians);
    uint32_t SetRadius(float radius);
    // Red, green and blue; alpha kept.
    uint32_t SetColor(float red, float green, float blue);
    // Four floats, red, green, blue, alpha, handed on as they are.
    uint32_t SetColor(const float* rgba);
    // The engine light's four colour floats, or null.
    float* GetColor();
    uint32_t SetAffectsModels(bool on);
    uint32_t SetAffectsWorld(bool on);
    uint32_t GetFlags() const { return flags_; }
    Light* GetEngineLight() const { return light_; }

  private:
    uint32_t SetFlags(uint32_t flags);

    Light* light_ = nullptr;
    uint32_t flags_ = 0;
};
