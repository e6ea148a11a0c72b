// The light module (0x505): light records, their setters and plugins, and the lighting
// stage of the world-sector pipeline.
#include "engine/world/lights.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/engine.h"
#include "engine/core/streams.h"
#include "engine/world/light_module.h"
#include "engine/world/world_link.h"
#include "engine/world/world_modules.h"

namespace {

// Makes, changes and frees light records, and feeds lights to the world-sector pipeline. A record
// comes from the module's free list and is cleared to the registry's full size, so plugin data
// starts at zero behind the Light itself. The driver hook and then the plugin constructors see a
// record whose fields are already filled in, and destruction runs the plugin destructors before
// the frame is unlinked and the entry freed. Setters advance the light's change count, while the
// lighting stage only reads the current world, its global lights and the lights tied to one
// sector.
constexpr int32_t kLightsPerBlock = 20;

struct LightModuleBlock {
    FreeList* lights;
};

PluginRegistry lightRegistry = PluginRegistryMake(sizeof(Light));

// Null while the module is closed, which is how LightCreate comes to fail then.
LightModuleBlock* LightBlock() {
    return CoreModuleData<LightModuleBlock>(worldModuleLight);
}

// Null until a frame is attached, because LightCreate starts the parent at null.
Frame* FrameOf(const Light* light) {
    return static_cast<Frame*>(light->object.header.parent);
}

// Compares exactly and ignores alpha: 0.5, 0.5, 0.5 gives the flag, while 0.5, 0.5, 0.5001 gives
// 0.
uint8_t EqualRgbFlag(const float colour[4]) {
    return colour[0] == colour[1] && colour[1] == colour[2] ? LightPrivateEqualRgb : 0;
}

// What the sector lighting loop hands each light it applies.
struct SectorLighting {
    void* context;
    PipelineLightFunction perLight;
    const SurfaceProperties* surface;
};

// Flags 3 or 2 pass the test and flags 1 do not. The light is returned either way, so a skipped
// light looks the same to the iterating caller as one that was applied.
Light* ApplyToSector(Light* light, void* data) {
    const auto* lighting = static_cast<const SectorLighting*>(data);
    if ((light->object.header.flags & LightLightsSectors) != 0)
        lighting->perLight(lighting->context, light, nullptr, 1.0f, lighting->surface);
    return light;
}

// The module's close destroys the lights still allocated.
void DestroyAtClose(void* entry, void*) {
    LightDestroy(static_cast<Light*>(entry));
}

}  // namespace

CoreModuleState worldModuleLight = CoreModuleStateInitial;
const int32_t LightModuleDataSize = sizeof(LightModuleBlock);

constexpr FreeListModule LightFreeListModule{.state = &worldModuleLight,
                                             .listOffset = offsetof(LightModuleBlock, lights),
                                             .registry = &lightRegistry,
                                             .entriesPerBlock = kLightsPerBlock,
                                             .eachInUse = DestroyAtClose};

PluginRegistry* LightGetRegistry() {
    return &lightRegistry;
}

bool LightTypeIsKnown(uint32_t type) {
    return type == LightTypeDirectional || type == LightTypeAmbient || type == LightTypePoint ||
           type == LightTypeSpot || type == LightTypeSoftSpot;
}

bool LightTypeIsValid(uint32_t type) {
    if (!LightTypeIsKnown(type)) {
        ErrorRaiseCommon(ErrorInvalidParameter, "Invalid light type");
        return false;
    }
    return true;
}

Light* LightCreate(uint32_t type) {
    if (!LightTypeIsValid(type))
        return nullptr;
    LightModuleBlock* block = LightBlock();
    if (block == nullptr)
        return nullptr;
    auto* light = static_cast<Light*>(FreeListEntryAlloc(block->lights));
    if (light == nullptr)
        return nullptr;
    // Covers the plugin data as well as the Light, and has to come before the link initialisation
    // below, which it would wipe.
    std::memset(static_cast<void*>(light), 0, static_cast<size_t>(lightRegistry.size));
    // The narrowing to a byte loses nothing, since the type check has limited it to known values,
    // the largest being 130. The equal-colour flag agrees with the white set a few lines below.
    light->object.header =
        ObjectHeader{ObjectTypeLight, static_cast<uint8_t>(type),
                     LightLightsInstances | LightLightsSectors, LightPrivateEqualRgb, nullptr};
    LinkListInit(&light->object.frameLink);
    light->object.sync = LightSyncDefault;
    light->colour[0] = light->colour[1] = light->colour[2] = light->colour[3] = 1.0f;
    LinkListInit(&light->ties);
    // One behind the engine's stamp, so that a new light does not pass for one already met in the
    // current pass: stamp 7 gives 6. At 0 the subtraction wraps and still differs from 0.
    light->lightPassStamp = EngineGetInstance()->lightPassStamp - 1;
    light->changeCount = 1;
    // Needs the type in the header, from which the device picks the lighting function.
    LightSetupDriverHook(light);
    if (PluginRegistryInitObject(&lightRegistry, light) == nullptr) {
        // Only the entry goes back here. No frame is attached yet, so there is nothing to unlink.
        FreeListEntryFree(block->lights, light);
        return nullptr;
    }
    return light;
}

int32_t LightDestroy(Light* light) {
    // The world link's destructor takes the light out of its world and frees its ties.
    PluginRegistryDeinitObject(&lightRegistry, light);
    // Comes after the plugin destructors, which may still need the frame, and before the entry
    // returns to the free list, so that no frame keeps a link into a freed record.
    FramedObjectUnlinkFrame(&light->object);
    if (LightModuleBlock* block = LightBlock())
        FreeListEntryFree(block->lights, light);
    return 1;
}

Light* LightSetRadius(Light* light, float radius) {
    if (!StreamRealsAreFinite(&radius, sizeof(radius)))
        return nullptr;
    light->radius = radius;
    // A light without a frame just stores the radius.
    if (Frame* frame = FrameOf(light))
        FrameMarkDirty(frame);
    ++light->changeCount;
    return light;
}

float LightGetRadius(const Light* light) {
    return light->radius;
}

Light* LightSetColor(Light* light, const float rgba[4]) {
    // All four floats are tested, so a non-finite alpha also refuses the whole colour.
    if (!StreamRealsAreFinite(rgba, 4 * sizeof(float)))
        return nullptr;
    std::memcpy(light->colour, rgba, sizeof(light->colour));
    light->object.header.privateFlags = EqualRgbFlag(light->colour);
    ++light->changeCount;
    return light;
}

// Points into the record itself. Changes belong in LightSetColor, which also keeps the
// equal-colour flag and the change count in step.
float* LightGetColor(Light* light) {
    return light->colour;
}

Light* LightSetConeAngle(Light* light, float angle) {
    const float tangent = std::tan(angle);  // finite for every finite angle
    // Testing the tangent covers the angle too, as an infinite or NaN angle has a NaN tangent. An
    // angle of about 0.785 (a quarter of pi) stores about 1.
    if (!StreamRealsAreFinite(&tangent, sizeof(tangent)))
        return nullptr;
    light->coneTangent = tangent;
    ++light->changeCount;
    return light;
}

float LightGetConeTangent(const Light* light) {
    return light->coneTangent;
}

Light* LightSetFrame(Light* light, Frame* frame) {
    FramedObjectSetFrame(&light->object, frame);
    ++light->changeCount;
    return light;
}

Frame* LightGetFrame(const Light* light) {
    return FrameOf(light);
}

uint32_t LightGetType(const Light* light) {
    return light->object.header.subType;
}

Light* LightSetFlags(Light* light, uint32_t flags) {
    light->object.header.flags = static_cast<uint8_t>(flags);
    ++light->changeCount;
    return light;
}

uint32_t LightGetFlags(const Light* light) {
    return light->object.header.flags;
}

// The count is one byte and wraps from 255 to 0, so compare two readings for equality, not for
// order.
uint8_t LightGetChangeCount(const Light* light) {
    return light->changeCount;
}

FramedObject* LightSyncDefault(FramedObject* object) {
    return object;
}

int32_t LightRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                            PluginDestructor destructor, PluginCopy copy) {
    return PluginRegistryRegister(&lightRegistry, size, pluginId, constructor, destructor, copy);
}

int32_t LightRegisterPluginStream(uint32_t pluginId, PluginStreamRead read, PluginStreamWrite write,
                                  PluginStreamSize getSize) {
    return PluginRegistrySetStreamFunctions(&lightRegistry, pluginId, read, write, getSize);
}

int32_t LightGetPluginOffset(uint32_t pluginId) {
    return PluginRegistryGetOffset(&lightRegistry, pluginId);
}

void WorldSectorLightingStage(void* context, PipelineLightFunction perLight) {
    World* world = EngineGetInstance()->currentWorld;
    if (world == nullptr || (world->header.flags & WorldFormatDynamicallyLit) == 0)
        return;
    // Lives on the stack and points into the world, which is enough because both loops below
    // finish before it goes out of scope.
    SectorLighting lighting{context, perLight, &world->surfaceProperties};
    CurrentWorldForAllGlobalLights(ApplyToSector, &lighting);
    // The context has to be an arena entry owned by a world sector, as neither cast is checked.
    auto* sector = static_cast<WorldSector*>(static_cast<ResourceArenaEntry*>(context)->owner);
    WorldSectorForAllTiedLights(sector, ApplyToSector, &lighting);
}
