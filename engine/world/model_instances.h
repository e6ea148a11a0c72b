// Model instances and model sets.
//
// A ModelInstance draws one Geometry at the place of one Frame. It keeps a bounding
// sphere in model space (from the geometry's morph targets, or blended between two of
// them by its MorphInterpolator) and a cached one in world space, and a render callback
// that by default runs the model-instance pipeline. A ModelSet groups instances that
// hang under one frame hierarchy, so that they can be cloned and added to a world as
// one unit; a set owns its instances and its frames.
//
//   ModelInstance* instance = ModelInstanceCreate();
//   ModelInstanceSetGeometry(instance, geometry, 0);  // one reference on the geometry
//   ModelInstanceSetFrame(instance, frame);
//   WorldAddModelInstance(world, instance);           // world_link.h
//   ...
//   WorldRemoveModelInstance(world, instance);  ModelInstanceDestroy(instance);
//
// The world sphere is recomputed lazily: a new frame, a sync of the frame, or a changed
// blend marks it stale, and ModelInstanceGetWorldBoundingSphere brings it up to date. Its
// radius is the model radius times the length of the world matrix's at row alone.
//
// The model module (engine plugin 0x504) keeps the model-instance pipeline and the free
// lists of instances and sets; closing it destroys every set and instance still alive.
// These functions check neither the module nor their arguments: callers pass valid
// objects, and creation fails while the module is closed.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/core/frames.h"
#include "engine/core/math.h"
#include "engine/core/pipelines.h"
#include "engine/core/plugins.h"
#include "engine/world/worlds.h"

struct Geometry;
struct ResourceArenaEntry;
struct Stream;
struct ModelInstance;
struct ModelSet;

// The instance's flags byte.
enum ModelInstanceFlags : uint32_t {
    ModelInstanceCollision = 1,  // tied into its sectors' collision lists
    ModelInstanceRender = 4,     // drawn by the world render and ModelSetRender
};
// The instance's privateFlags: the world sphere is out of date.
constexpr uint8_t ModelInstanceWorldSphereStale = 1;

// The interpolator's flags.
enum MorphInterpolatorFlags : uint32_t {
    MorphInterpolatorReblend = 1,       // the device re-blends its vertices (and clears it)
    MorphInterpolatorUpdateSphere = 2,  // the model sphere is recomputed from the targets
};

// Which morph targets an instance shows: blend factor time * reciprocalDuration between
// startTarget (0) and endTarget (1). Nothing in the engine advances time.
struct MorphInterpolator {
    uint32_t flags;
    int16_t startTarget;
    int16_t endTarget;
    float duration;
    float reciprocalDuration;
    float time;
};

using ModelInstanceRenderCallback = ModelInstance* (*)(ModelInstance* instance);
using ModelSetCallback = ModelSet* (*)(ModelSet* set, void* data);

struct ModelInstance {
    FramedObject object;  // type 1; flags: ModelInstanceFlags; parent: the frame
    uint8_t changeCount;
    ResourceArenaEntry* instancedData;  // the device's vertex cache, owned by the instance
    Geometry* geometry;                 // one reference held
    Sphere modelSphere;
    Sphere worldSphere;
    ModelSet* set;
    LinkNode setLink;  // in the set's instance list
    ModelInstanceRenderCallback renderCallback;
    MorphInterpolator interpolator;
    uint64_t lastRenderedStamp;  // the render frame in which the world render last met it
    uint64_t lastQueryStamp;     // the intersection query that last tested it
    LinkNode tieList;            // its SectorTies (objectLink)
    // Model-instance plugin data follows.
};
static_assert(std::is_trivially_copyable_v<ModelInstance>);

struct ModelSet {
    ObjectHeader header;       // type 2; parent: the set's root frame
    LinkNode instanceList;     // its instances' setLinks, newest first
    uint64_t lastCameraFrame;  // the visit stamp of the world link's set walks
    uint8_t changeCount;
    WorldListLink worldLink;  // in its world's set list
    ModelSetCallback callback;
    // Model-set plugin data follows.
};
static_assert(std::is_trivially_copyable_v<ModelSet>);

// The model-instance pipeline (null while the module is closed).
Pipeline* ModelInstanceGetPipeline();

// Model instances.
// Flags 5, changeCount 1, no geometry or frame, spheres 0, interpolator {3, 0, 0, 1, 1,
// 0}, the default render and sync callbacks. Null when no entry can be had or a plugin
// constructor refuses.
ModelInstance* ModelInstanceCreate();
// Takes the instance out of its set, frees its ties and device data, drops its geometry
// and detaches it from its frame. 1.
int32_t ModelInstanceDestroy(ModelInstance* instance);
// The same geometry changes nothing. flags 1 keeps the model sphere; otherwise the
// sphere of the geometry's morph target 0 is taken (a null geometry keeps it) and the
// frame flagged dirty. Null, the instance unchanged, when the geometry can take no more
// references (GeometryAddReference).
ModelInstance* ModelInstanceSetGeometry(ModelInstance* instance, Geometry* geometry,
                                        uint32_t flags);
Geometry* ModelInstanceGetGeometry(const ModelInstance* instance);
ModelInstance* ModelInstanceSetFrame(ModelInstance* instance, Frame* frame);
Frame* ModelInstanceGetFrame(const ModelInstance* instance);
// Recomputes the model sphere from the interpolator's targets (a geometry is needed).
ModelInstance* ModelInstanceUpdateModelSphere(ModelInstance* instance);
// The world sphere brought up to date. Without a frame it is the model sphere.
Sphere* ModelInstanceGetWorldBoundingSphere(ModelInstance* instance);
// The interpolator, to be changed in place. The instance's next frame sync is queued
// (its sphere follows the new blend) without any world matrix being recomputed.
MorphInterpolator* ModelInstanceGetInterpolator(ModelInstance* instance);
// A new instance with the source's header bytes, geometry (a reference), model sphere,
// render callback and interpolator; no frame, set, world or ties. Null on failure.
ModelInstance* ModelInstanceClone(ModelInstance* source);
// The default render callback: the model-instance pipeline run on the instance; null
// when it cannot be pushed.
ModelInstance* ModelInstanceRenderDefault(ModelInstance* instance);
// The default frame-sync callback: the sphere follows the blend and goes stale.
FramedObject* ModelInstanceSyncDefault(FramedObject* object);
// Stage 4 of the model-instance pipeline: hands every light that lights instances (flag
// 1) to perLight with (context, light, inverse world matrix, its at-row length, the
// geometry's surface factors): the current world's global lights, then the lights tied
// to the instance's sectors, each once per pass. Nothing without a current world or for
// a geometry that is not dynamically lit (format flag 32). context is the instance's
// arena entry.
void ModelInstanceLightingStage(void* context, PipelineLightFunction perLight);

int32_t ModelInstanceRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                                    PluginDestructor destructor, PluginCopy copy);
int32_t ModelInstanceRegisterPluginStream(uint32_t pluginId, PluginStreamRead read,
                                          PluginStreamWrite write, PluginStreamSize getSize);
int32_t ModelInstanceGetPluginOffset(uint32_t pluginId);

// Model sets.
// No frame, no instance, the no-op callback. Null when no entry can be had or a plugin
// constructor refuses.
ModelSet* ModelSetCreate();
// Destroys its instances and its frame hierarchy too; a set in a world leaves it first.
// 1.
int32_t ModelSetDestroy(ModelSet* set);
// At the head of the list; an instance in another set leaves that one first.
ModelSet* ModelSetAddModelInstance(ModelSet* set, ModelInstance* instance);
ModelSet* ModelSetRemoveModelInstance(ModelSet* set, ModelInstance* instance);
using ModelSetInstanceCallback = ModelInstance* (*)(ModelInstance* instance, void* data);
// In list order until the callback returns null; the next entry is taken before each
// call, so the callback may remove or destroy the current instance.
ModelSet* ModelSetForAllModelInstances(ModelSet* set, ModelSetInstanceCallback callback,
                                       void* data);
int32_t ModelSetGetModelInstanceCount(const ModelSet* set);
// The render callback of every instance with flag 4, its frame's matrix brought up to
// date first. No frustum test.
ModelSet* ModelSetRender(ModelSet* set);
ModelSet* ModelSetSetFrame(ModelSet* set, Frame* frame);
Frame* ModelSetGetFrame(const ModelSet* set);
// Null restores the no-op callback.
void ModelSetSetCallback(ModelSet* set, ModelSetCallback callback);
// Null while the callback is the no-op.
ModelSetCallback ModelSetGetCallback(const ModelSet* set);
// Copies the frame hierarchy and every instance onto the copies of their frames (the
// clone's list in reverse order). An instance without a frame records
// WorldErrorInstanceWithoutFrame; any failure leaves nothing and the source unchanged.
ModelSet* ModelSetClone(ModelSet* source);
// A set of one instance of an empty geometry whose sphere has the radius, on a new
// frame at the position. A position or radius that is not a finite number is refused
// (ErrorInvalidParameter, nothing made).
ModelSet* ModelSetCreateSphere(const Vec3* position, float radius);

int32_t ModelSetRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                               PluginDestructor destructor, PluginCopy copy);
int32_t ModelSetRegisterPluginStream(uint32_t pluginId, PluginStreamRead read,
                                     PluginStreamWrite write, PluginStreamSize getSize);
int32_t ModelSetGetPluginOffset(uint32_t pluginId);

// Chunks: a model set (type 16) holds its instance count, its frame hierarchy as a frame
// list (chunk 14, frame 0 the set's root), one model instance chunk (type 20) per
// instance (the index of its frame in that list, its flags byte, its geometry chunk and
// its extension) and its own extension. Instances are written in list order and read
// into the head of the list, so a set read back lists them in reverse order.
// Body sizes; a set without a frame (its frame list cannot be built) gives 0.
uint32_t ModelInstanceStreamGetSize(const ModelInstance* instance);
uint32_t ModelSetStreamGetSize(const ModelSet* set);
// Writes the whole chunk, header included. Null, with nothing written, when the set has
// no frame (ErrorInvalidArgument) or its reader would refuse what the chunk holds: an
// instance without geometry or with a frame outside the set's hierarchy, a frame list or
// geometry that cannot be written (FrameListStreamCanWrite, GeometryStreamCanWrite); null
// when a write fails.
const ModelSet* ModelSetStreamWrite(const ModelSet* set, Stream* stream);
// One instance chunk, its frame given by its index in frames; refused as the set's are,
// before anything is written.
const ModelInstance* ModelInstanceStreamWrite(const ModelInstance* instance,
                                              const FrameList* frames, Stream* stream);
// Reads a set chunk whose header the caller has found. A new set, or null with nothing
// left behind: struct, frame-list or instance struct chunks of a wrong version
// (ErrorChunkVersion); an instance or geometry chunk missing or of a wrong version, short
// reads and failing geometry or extension reads (their readers' codes); an empty frame
// list, frames outside frame 0's hierarchy, a frame index outside the list
// (ErrorInvalidParameter). Instance structs longer than 12 bytes are read in part.
ModelSet* ModelSetStreamRead(Stream* stream);
// One instance chunk's body (its header found), on the frames of the list.
ModelInstance* ModelInstanceStreamRead(Stream* stream, const FrameList* frames);
// Only the instance count of a set chunk's struct (the rest of the struct skipped);
// *consumed := the struct chunk's bytes with its header. count, or null.
uint32_t* ModelSetStreamReadCount(Stream* stream, uint32_t* count, uint32_t* consumed);
