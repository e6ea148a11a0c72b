// The world link (engine plugin 0x509): what ties cameras, model instances, model sets
// and lights to a world, places instances and positional lights in the leaves their
// bounds touch, collects the leaves a camera sees, and the road to the device's object
// pipelines.
//
// WorldLinkAttach is the last step of WorldLibraryAttach: it registers the world-link
// module, its data blocks on cameras, model instances, model sets, lights and worlds,
// the mesh extension on geometries and sectors, and asks the device to prepare its
// object pipelines.
//
// Membership. An object added to a world is only marked: a model instance or positional
// light is tied to leaves at its frame's next sync (and re-tied at every later one), a
// camera collects its visible leaves at its frame's next sync. A tie (SectorTie) is in
// exactly one of a leaf's lists (collision instances, other instances, lights) and in
// its object's list. Adding an object that is already in a world moves it.
//
//   WorldAddCamera(world, camera);  WorldAddModelInstance(world, instance);
//   WorldAddLight(world, light);
//   CameraBeginRender(camera);   // frames sync: ties and visible leaves follow them
//   WorldRender(world);          // worlds.h
//   CameraEndRender(camera);
//
// While a camera in a world renders (between its begin and end), the engine's current
// world is that world and each begin advances the render frame counter.
//
// Destroying an object leaves its world; destroying a world (or closing the module,
// which the engine does first at stop) unties and detaches everything still in it.
//
// Placement needs non-negative world coordinates (worlds.h): an instance whose sphere
// reaches below 0 on an axis is tied nowhere; a positional light is clamped at 0, and
// one wholly below 0 records WorldErrorNegativeCoordinate. A tie that cannot be had
// stops the placement (ErrorOutOfMemory).
//
// The walks call back with the object and go on while the callback returns non-null.
// The sector walks and the visible-set walk survive the callback removing the current
// tie or others.
//
// Object pipelines: the device's ObjectPipelineTable (device.h) is fetched at every call
// and one slot is called. A missing table or slot is a refusal: the init and the two
// set-ups answer 0, and the light hook leaves the light's function as it is.
//
// Membership functions check neither the module nor their arguments.
#pragma once

#include <cstdint>

struct Camera;
struct FramedObject;
struct Light;
struct ModelInstance;
struct ModelSet;
struct Pipeline;
struct World;
struct WorldSector;
struct SectorTie;

// Registers the world-link module and its plugins (every registration is tried), then
// lets the device prepare its object pipelines. 1 when every registration succeeded and
// the device answered non-zero, else 0.
int32_t WorldLinkAttach();

// ObjectPipelineTable::init: the device prepares its object pipelines; non-zero on
// success.
int32_t ObjectPipelinesInit();
// ObjectPipelineTable::setupInstancePipeline: the device fills the model-instance
// pipeline's stages; non-zero on success.
int32_t ModelInstancePipelineSetup(Pipeline* pipeline);
// ObjectPipelineTable::setupSectorPipeline: the device fills the world-sector pipeline's
// stages; non-zero on success.
int32_t WorldSectorPipelineSetup(Pipeline* pipeline);
// ObjectPipelineTable::selectLightFunction: the device chooses the light's lighting
// function from its type and returns the type; 0 when there is no hook.
int32_t LightSetupDriverHook(Light* light);

// Membership; each returns the world unless said otherwise.
// Flags the camera's frame dirty; its visible leaves are collected at the frame's sync.
World* WorldAddCamera(World* world, Camera* camera);
// Frees the visible leaves. Null (nothing recorded) for a camera in no world.
World* WorldRemoveCamera(World* world, Camera* camera);
World* CameraGetWorld(const Camera* camera);
World* WorldAddModelInstance(World* world, ModelInstance* instance);
// Frees the instance's device data and ties.
World* WorldRemoveModelInstance(World* world, ModelInstance* instance);
World* ModelInstanceGetWorld(const ModelInstance* instance);
// Adds the set's instances too. Null with WorldErrorModelSetInWorld for a set already
// in a world.
World* WorldAddModelSet(World* world, ModelSet* set);
// Removes the set's instances too; a round-robin cursor on the set moves to the next.
// Null with WorldErrorModelSetNotInWorld for a set in no world.
World* WorldRemoveModelSet(World* world, ModelSet* set);
World* ModelSetGetWorld(const ModelSet* set);
// Positional lights are tied at their frame's next sync; the others light the whole
// world.
World* WorldAddLight(World* world, Light* light);
// Null (nothing recorded) for a light in no world.
World* WorldRemoveLight(World* world, Light* light);
World* LightGetWorld(const Light* light);

// The hooks the world link installs in its plugin constructors (and the destructors
// put the former callbacks back).
// A camera's sync: the saved sync, then, in a world, the visible leaves collected and
// the world's render order told to the device (StandardFunctionSetRenderOrder, 1 for
// front to back); the update counter + 1.
FramedObject* WorldLinkCameraSync(FramedObject* camera);
// Current world := the camera's, render frame counter + 1, then the saved begin-render.
Camera* WorldLinkCameraBeginRender(Camera* camera);
// Current world := null, then the saved end-render.
Camera* WorldLinkCameraEndRender(Camera* camera);
// An instance's sync: change count + 1, the saved sync, then re-tied when in a world.
FramedObject* WorldLinkModelInstanceSync(FramedObject* instance);

// Ties. The placements run from the frame-sync hooks; they are public for the queries.
// Ties the instance to every leaf its world sphere's box reaches (none when the box
// reaches below 0). The instance, or null when a tie could not be had.
ModelInstance* ModelInstancePlaceInSectors(World* world, ModelInstance* instance);
ModelInstance* ModelInstanceRemoveFromSectors(ModelInstance* instance);
// The light's frame-sync hook: re-ties a positional light in a world to the leaves its
// radius reaches. The light, or null (WorldErrorNegativeCoordinate, or a tie that could
// not be had).
Light* LightPlaceInSectors(Light* light);
Light* LightRemoveFromSectors(Light* light);
// Unlink the tie from its two lists and give it back. 1.
int32_t SectorTieFree(SectorTie* tie);
int32_t SectorTieFreeLight(SectorTie* tie);

// Visible leaves.
// The leaves of the camera's world that its frustum may see, in the world's render
// order (2: far side of each plane first, 1: near side first). Subtrees outside the
// frustum's box are skipped; a leaf is kept unless one frustum plane has the leaf's
// nearest corner strictly outside. The world.
World* CameraCollectVisibleSectors(World* world, Camera* camera);
// The leaves the last collection tested against the planes (for tests and benchmarks).
int32_t CameraGetLastSectorTestCount();

// Walks.
using CameraSectorCallback = WorldSector* (*)(WorldSector* sector, void* data);
using SectorInstanceCallback = ModelInstance* (*)(ModelInstance* instance, void* data);
using SectorLightCallback = Light* (*)(Light* light, void* data);
// The camera's visible leaves in collection order.
Camera* CameraForAllVisibleSectors(Camera* camera, CameraSectorCallback callback, void* data);
// The leaf's collision instances, then its other instances.
WorldSector* WorldSectorForAllModelInstances(WorldSector* sector, SectorInstanceCallback callback,
                                             void* data);
// The lights tied to the leaf, then the global lights of the world that owns it.
WorldSector* WorldSectorForAllLights(WorldSector* sector, SectorLightCallback callback, void* data);
// The leaves the instance is tied to, newest tie first.
ModelInstance* ModelInstanceForAllWorldSectors(ModelInstance* instance,
                                               CameraSectorCallback callback, void* data);
// A positional light's leaves; a global light's: every leaf of its world. Null when the
// world walk fails.
Light* LightForAllWorldSectors(Light* light, CameraSectorCallback callback, void* data);
// Calls, once each, the callback of every model set with an instance tied to one of the
// camera's visible leaves (instances of no set are skipped). Advances the render frame
// counter, which stamps the sets visited.
Camera* CameraForAllVisibleModelSets(Camera* camera, void* data);
// Calls the callbacks of up to n further sets of the camera's world, round-robin from
// where the last call stopped, skipping those the visible-set walk met this frame.
Camera* CameraForAllWorldModelSets(Camera* camera, int32_t n, void* data);
