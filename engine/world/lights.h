// Lights: directional, ambient, point, spot and soft-spot light sources placed by a frame.
//
// A light has a type (its LightType, fixed at creation), a radius, a colour (four floats,
// alpha unused by the lighting), a cone for spots, and flags saying whether it lights
// model instances, world sectors or both. The device chooses its lighting function from
// the type when the light is made. Lights of type 128 and above are positional: once
// added to a world they are tied to every leaf their radius reaches, and re-tied at
// every sync of their frame (world_link.h); the others are global and light everything
// in their world.
//
//   Light* light = LightCreate(LightTypeSoftSpot);
//   LightSetFrame(light, frame);  LightSetRadius(light, 10000.0f);
//   WorldAddLight(world, light);
//   ...
//   WorldRemoveLight(world, light);  LightDestroy(light);
//
// Both lighting stages (the world sector's here, the model instance's in
// model_instances.h) hand each light that reaches the object to the pipeline's per-light
// function with (context, light, inverse world matrix or null, its scale, surface
// factors); the device's stage calls the light's lighting function with the same.
//
// The light module (engine plugin 0x505) keeps the lights' free list; closing it
// destroys the lights still alive. Light functions check neither the module nor their
// arguments: callers pass valid lights, and creation fails while the module is closed.
//
// Streams: the light chunk (type 18): a 24-byte struct {radius, red, green, blue, cone
// tangent, flags in bits 0-7 and type in bits 16-23} and the extension chunk. Alpha is
// not stored (a light read back has alpha 1).
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/core/frames.h"
#include "engine/core/pipelines.h"
#include "engine/core/plugins.h"
#include "engine/world/worlds.h"

struct Stream;

enum LightType : uint32_t {
    LightTypeDirectional = 1,
    LightTypeAmbient = 2,
    LightTypePoint = 128,
    LightTypeSpot = 129,
    LightTypeSoftSpot = 130,
};
// Types from this one on are positional (tied to the sectors they reach).
constexpr uint32_t LightTypeFirstPositional = 128;

// The light's flags byte.
enum LightFlags : uint32_t {
    LightLightsInstances = 1,
    LightLightsSectors = 2,
};

// The light's privateFlags: red, green and blue are equal (the device reads red alone).
constexpr uint8_t LightPrivateEqualRgb = 1;

struct Light {
    FramedObject object;                     // type 3; subType: the LightType; flags: LightFlags
    PipelineLightFunction lightingFunction;  // the device's for the type, or null
    float radius;
    float colour[4];  // red, green, blue, alpha
    float coneTangent;
    LinkNode ties;            // the light's SectorTies (objectLink)
    WorldListLink worldLink;  // in its world's positional or global lights; node null outside
    uint64_t lightPassStamp;  // the model-instance lighting pass that last met it
    uint8_t changeCount;      // advanced by every setter and by the world link
    // Light plugin data follows.
};
static_assert(std::is_trivially_copyable_v<Light>);

// Whether the type is one of the five. LightCreate and LightStreamRead refuse the others
// (ErrorInvalidParameter "Invalid light type").
bool LightTypeIsKnown(uint32_t type);

// A light with flags 3, colour 1, 1, 1, 1, radius and cone 0, no frame and no world,
// its lighting function chosen by the device; null when no entry can be had, the type
// is unknown or a plugin constructor refuses.
Light* LightCreate(uint32_t type);
// Leaves its world first when it is in one, frees its ties and detaches it from its
// frame. 1.
int32_t LightDestroy(Light* light);
// The setters of reals refuse a value that is not a finite number (a cone angle whose
// tangent is none): null with ErrorInvalidParameter, the light unchanged. The light chunk
// could not hold it.
// Flags the frame dirty (the light is re-tied at its sync).
Light* LightSetRadius(Light* light, float radius);
float LightGetRadius(const Light* light);
// privateFlags := LightPrivateEqualRgb when red = green = blue, else 0.
Light* LightSetColor(Light* light, const float rgba[4]);
float* LightGetColor(Light* light);
// coneTangent := tan(angle), angle in radians.
Light* LightSetConeAngle(Light* light, float angle);
float LightGetConeTangent(const Light* light);
Light* LightSetFrame(Light* light, Frame* frame);
Frame* LightGetFrame(const Light* light);
uint32_t LightGetType(const Light* light);
// Keeps the low byte.
Light* LightSetFlags(Light* light, uint32_t flags);
uint32_t LightGetFlags(const Light* light);
uint8_t LightGetChangeCount(const Light* light);
// The frame-sync callback of a light outside the world link: the light.
FramedObject* LightSyncDefault(FramedObject* object);

// Plugins of lights (register before the engine opens).
int32_t LightRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                            PluginDestructor destructor, PluginCopy copy);
int32_t LightRegisterPluginStream(uint32_t pluginId, PluginStreamRead read, PluginStreamWrite write,
                                  PluginStreamSize getSize);
int32_t LightGetPluginOffset(uint32_t pluginId);

// The light chunk (type 18).
// The body size: 48 + the extension data.
uint32_t LightStreamGetSize(const Light* light);
// Writes the whole chunk, header included; null on a write failure, or with nothing
// written for what the reader refuses: a radius, colour or cone tangent that is not a
// finite number, a type that is not one of the five (ErrorInvalidParameter).
const Light* LightStreamWrite(const Light* light, Stream* stream);
// Reads the body of a chunk whose header the caller has read. Null, with nothing left
// behind, when the struct chunk is missing, short or of a wrong version
// (ErrorChunkVersion), holds a real that is not a finite number (ErrorInvalidParameter),
// names an unknown type, or the extension cannot be read.
Light* LightStreamRead(Stream* stream);

// Stage 4 of the world-sector pipeline: hands every light that lights sectors (flag 2)
// to perLight with (context, light, null, 1, the world's surface factors): the current
// world's global lights, then the lights tied to the sector that owns the context (an
// arena entry). Nothing unless the current world is dynamically lit (format flag 32).
void WorldSectorLightingStage(void* context, PipelineLightFunction perLight);
