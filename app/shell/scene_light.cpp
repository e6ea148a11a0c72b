/*
 * Ties an engine light to a scene object, so that a new frame or world for the object reaches the
 * light too. The constructor makes the light and binds it to the frame, AddToWorld links it into
 * the engine world, and the destructor undoes both. A null light_ means creation failed, and it is
 * tested before the engine is called.
 */
#include "app/shell/scene_light.h"

#include "app/shell/scene_frame.h"
#include "app/shell/scene_world.h"
#include "engine/world/lights.h"
#include "engine/world/world_link.h"

namespace {

World* EngineWorldOf(SceneWorld* world) {
    return world != nullptr ? world->GetEngineWorld() : nullptr;
}

}  // namespace

SceneLight::SceneLight(uint32_t type, SceneFrame* frame) : SceneObject(frame) {
    light_ = LightCreate(type);
    if (light_ == nullptr)
        return;
    // Starts the copy from the flags the new light already has, because the two setters at the end
    // compute new flags from it.
    flags_ = LightGetFlags(light_);
    if (GetFrame() != nullptr && GetFrame()->GetEngineFrame() != nullptr)
        LightSetFrame(light_, GetFrame()->GetEngineFrame());
}

SceneLight::~SceneLight() {
    if (light_ == nullptr)
        return;
    // Done here because the base destructor, which runs next, clears the world. If the world went
    // first, the pointer is already null and the removal is skipped.
    if (World* world = EngineWorldOf(GetWorld()))
        WorldRemoveLight(world, light_);
    LightDestroy(light_);
}

uint32_t SceneLight::SetFrame(SceneFrame* frame) {
    // Rebinds the light before the base call, since leaving an auto-delete frame may delete that
    // frame.
    if (light_ != nullptr && frame != nullptr && frame->GetEngineFrame() != nullptr)
        LightSetFrame(light_, frame->GetEngineFrame());
    return SceneObject::SetFrame(frame);
}

uint32_t SceneLight::AddToWorld(SceneWorld* world) {
    if (SceneObject::AddToWorld(world) != kStatusOk || light_ == nullptr)
        return kStatusFailed;
    World* engineWorld = EngineWorldOf(world);
    if (engineWorld == nullptr)
        return Fail(SceneErrorNotInWorld);
    WorldAddLight(engineWorld, light_);
    return kStatusOk;
}

uint32_t SceneLight::SetConeAngle(float radians) {
    if (light_ == nullptr)
        return kStatusFailed;
    LightSetConeAngle(light_, radians);
    return kStatusOk;
}

uint32_t SceneLight::SetRadius(float radius) {
    if (light_ == nullptr)
        return kStatusFailed;
    LightSetRadius(light_, radius);
    return kStatusOk;
}

uint32_t SceneLight::SetColor(float red, float green, float blue) {
    if (light_ == nullptr)
        return kStatusFailed;
    const float rgba[4] = {red, green, blue, LightGetColor(light_)[3]};
    LightSetColor(light_, rgba);
    return kStatusOk;
}

uint32_t SceneLight::SetColor(const float* rgba) {
    if (light_ == nullptr)
        return kStatusFailed;
    LightSetColor(light_, rgba);
    return kStatusOk;
}

float* SceneLight::GetColor() {
    return light_ != nullptr ? LightGetColor(light_) : nullptr;
}

uint32_t SceneLight::SetFlags(uint32_t flags) {
    if (light_ == nullptr)
        return kStatusFailed;
    flags_ = flags;
    return LightSetFlags(light_, flags) != nullptr ? kStatusOk : kStatusFailed;
}

uint32_t SceneLight::SetAffectsModels(bool on) {
    // Off keeps nothing but the sector bit: with both set, 3 & 2 gives 2.
    return SetFlags(on ? flags_ | LightLightsInstances : flags_ & LightLightsSectors);
}

uint32_t SceneLight::SetAffectsWorld(bool on) {
    return SetFlags(on ? flags_ | LightLightsSectors : flags_ & LightLightsInstances);
}
