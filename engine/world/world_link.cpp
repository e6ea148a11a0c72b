// The world-link module (0x509): its attach step, its data blocks on cameras, model
// instances, model sets, lights and worlds, the frame-sync and render hooks, and
// membership.
#include "engine/world/world_link.h"

#include "engine/core/arena.h"
#include "engine/core/device.h"
#include "engine/core/engine.h"
#include "engine/core/memory_functions.h"
#include "engine/core/streams.h"
#include "engine/world/geometry.h"
#include "engine/world/world_link_module.h"
#include "engine/world/world_module.h"
#include "engine/world/world_modules.h"

// Keeps cameras, model instances, model sets and lights in at most one world each, and keeps the
// world's lists in step with them. Attaching registers a data block on each kind of object; the
// constructors put hooks into cameras, instances and lights, so that syncing them refreshes
// visible leaves or sector ties. The add functions link an object into its world and the Release
// helpers undo that, for removal, destruction and module close alike. Ties come from two free
// lists that exist while the module is open, so objects have to let go of their ties before the
// lists are disposed of.
CoreModuleState worldModuleWorldLink = CoreModuleStateInitial;

namespace {

constexpr int32_t kInstanceTiesPerBlock = 100;
constexpr int32_t kLightTiesPerBlock = 20;

struct WorldLinkBlock {
    FreeList* instanceTies;
    FreeList* lightTies;
};

// Where each data block lies in its object (set at attach).
struct BlockOffsets {
    int32_t camera;
    int32_t instance;
    int32_t set;
    int32_t light;
    int32_t world;
};
// Shared by the accessors below. The values are -1 until registration fills them in, and
// registration in a new run replaces them.
BlockOffsets offsets{-1, -1, -1, -1, -1};

WorldLinkBlock* LinkBlock() {
    return CoreModuleData<WorldLinkBlock>(worldModuleWorldLink);
}

// The offset counts bytes from the start of the object. Const is cast away so that the accessors
// can hand out a writable block of an object they take as const.
template <typename Data, typename Object>
Data* DataAt(Object* object, int32_t offset) {
    return reinterpret_cast<Data*>(
        reinterpret_cast<uint8_t*>(const_cast<std::remove_const_t<Object>*>(object)) + offset);
}

// Works for a node that is embedded in a WorldListLink whose object field is set. A list head is
// no such node, so callers test for an empty list first.
template <typename Object>
Object* ListedObject(LinkNode* node) {
    return static_cast<Object*>(reinterpret_cast<WorldListLink*>(node)->object);
}

// The node is initialised again after removal because it may be removed a second time:
// InstanceDestruct releases an instance whether or not it is in a world.
void Unlisted(WorldListLink* link) {
    LinkListRemove(&link->node);
    LinkListInit(&link->node);
}

// The camera's visible leaves are forgotten with its world.
void ReleaseCamera(Camera* camera, CameraWorldData* data) {
    MemoryFree(data->visibleSectors);
    data->visibleSectors = nullptr;
    // Space and count go to 0 together with the pointer: the next collection appends from count,
    // compares it with space and allocates anew when the pointer is null.
    data->space = 0;
    data->count = 0;
    data->world = nullptr;
    Unlisted(&data->member);
    ++camera->updateCounter;
}

// Also runs for an instance that is in no world, so nothing here may rely on data->world being
// set.
void ReleaseInstance(ModelInstance* instance, ModelInstanceWorldData* data) {
    ModelInstanceRemoveFromSectors(instance);
    data->world = nullptr;
    Unlisted(&data->member);
    ++instance->changeCount;
}

void ReleaseLight(Light* light) {
    LightRemoveFromSectors(light);
    LightWorldDataOf(light)->world = nullptr;
    Unlisted(&light->worldLink);
    ++light->changeCount;
}

void ReleaseSet(World* world, ModelSet* set) {
    // A walk over the world's sets resumes at this cursor and compares it after each callback to
    // see whether the set left. The cursor has to move on before Unlisted resets the node, or next
    // would no longer lead into the world's list.
    if (world->modelSetCursor == &set->worldLink.node)
        world->modelSetCursor = set->worldLink.node.next;
    // CameraForAllWorldModelSets limits its steps by this count, so it has to follow the list
    // exactly.
    --world->modelSetCount;
    Unlisted(&set->worldLink);
    ModelSetWorldDataOf(set)->world = nullptr;
    ++set->changeCount;
}

// Leaves nothing of the world reachable from the objects that were in it, nor of them
// from the world: every tie is freed, every camera, instance, light and set let go.
void DetachEverything(World* world) {
    WorldTreeForAllLeaves(world->root, [](WorldSector* leaf) {
        WorldSectorFreeTies(leaf);
        return true;
    });
    WorldMembers* members = WorldMembersOf(world);
    // Each release unlinks the node just read, so taking the first one until the list is empty
    // comes to an end. Stepping along next instead would read a node that has just been reset.
    while (!LinkListIsEmpty(&members->cameras)) {
        Camera* camera = ListedObject<Camera>(members->cameras.next);
        ReleaseCamera(camera, CameraWorldDataOf(camera));
    }
    while (!LinkListIsEmpty(&members->instances)) {
        ModelInstance* instance = ListedObject<ModelInstance>(members->instances.next);
        ReleaseInstance(instance, ModelInstanceWorldDataOf(instance));
    }
    for (LinkNode* head : {&world->globalLights, &world->positionalLights}) {
        while (!LinkListIsEmpty(head))
            ReleaseLight(ListedObject<Light>(head->next));
    }
    // ReleaseSet is enough here, without the pass over instances that WorldRemoveModelSet makes,
    // because the instances listed in the world were released above.
    while (!LinkListIsEmpty(&world->modelSets))
        ReleaseSet(world, ListedObject<ModelSet>(world->modelSets.next));
}

// Plugin constructors, destructors and copies.

void* CameraConstruct(void* object, int32_t offset, int32_t /*size*/) {
    auto* camera = static_cast<Camera*>(object);
    auto* data = DataAt<CameraWorldData>(camera, offset);
    *data = CameraWorldData{};
    // The camera's own functions are saved before the hooks replace them, as the hooks call on to
    // them. Begin and end are called without a null test, so the camera must already have both
    // when this runs.
    data->savedBeginRender = camera->beginRender;
    data->savedEndRender = camera->endRender;
    data->savedSync = camera->object.sync;
    data->member.object = camera;
    LinkListInit(&data->member.node);
    camera->beginRender = WorldLinkCameraBeginRender;
    camera->endRender = WorldLinkCameraEndRender;
    camera->object.sync = WorldLinkCameraSync;
    return object;
}

void* CameraDestruct(void* object, int32_t offset, int32_t /*size*/) {
    auto* camera = static_cast<Camera*>(object);
    auto* data = DataAt<CameraWorldData>(camera, offset);
    if (data->world != nullptr || data->visibleSectors != nullptr)
        ReleaseCamera(camera, data);
    // Puts back the functions found at construction, so that no hook is left to read this block
    // once the camera's plugin data is gone. A hook set on the camera after this one would be
    // dropped here as well.
    camera->beginRender = data->savedBeginRender;
    camera->endRender = data->savedEndRender;
    camera->object.sync = data->savedSync;
    return object;
}

void* CameraCopy(void* destination, const void* source, int32_t offset, int32_t /*size*/) {
    const auto* from = DataAt<CameraWorldData>(static_cast<const Camera*>(source), offset);
    // The block is not copied byte for byte: two cameras would then free the same visible leaves
    // and share list links. The copy joins the source's world as a new member and starts with no
    // leaves of its own.
    if (from->world != nullptr)
        WorldAddCamera(from->world, static_cast<Camera*>(destination));
    return destination;
}

void* InstanceConstruct(void* object, int32_t offset, int32_t /*size*/) {
    auto* instance = static_cast<ModelInstance*>(object);
    auto* data = DataAt<ModelInstanceWorldData>(instance, offset);
    *data = ModelInstanceWorldData{};
    // Not yet drawn in the current frame.
    instance->lastRenderedStamp = EngineGetInstance()->renderFrameCounter - 1;
    data->savedSync = instance->object.sync;
    instance->object.sync = WorldLinkModelInstanceSync;
    data->member.object = instance;
    LinkListInit(&data->member.node);
    return object;
}

void* InstanceDestruct(void* object, int32_t offset, int32_t /*size*/) {
    auto* instance = static_cast<ModelInstance*>(object);
    auto* data = DataAt<ModelInstanceWorldData>(instance, offset);
    // Needs no test for a world, as releasing an unlisted instance works too.
    ReleaseInstance(instance, data);
    instance->object.sync = data->savedSync;
    return object;
}

void* SetConstruct(void* object, int32_t offset, int32_t /*size*/) {
    // The block holds just the world; the set's list link lies in the ModelSet itself.
    DataAt<ModelSetWorldData>(static_cast<ModelSet*>(object), offset)->world = nullptr;
    return object;
}

// A set destroyed while in a world leaves it, so that the world's list keeps no freed set.
void* SetDestruct(void* object, int32_t offset, int32_t /*size*/) {
    auto* set = static_cast<ModelSet*>(object);
    if (World* world = DataAt<ModelSetWorldData>(set, offset)->world)
        WorldRemoveModelSet(world, set);
    return object;
}

void* SetCopy(void* destination, const void* source, int32_t offset, int32_t /*size*/) {
    // Joining through WorldAddModelSet gives the copy its own place in the list and in the count,
    // and brings the instances the copy holds into the world.
    if (World* world =
            DataAt<ModelSetWorldData>(static_cast<const ModelSet*>(source), offset)->world)
        WorldAddModelSet(world, static_cast<ModelSet*>(destination));
    return destination;
}

FramedObject* LightSyncHook(FramedObject* object) {
    return reinterpret_cast<FramedObject*>(LightPlaceInSectors(reinterpret_cast<Light*>(object)));
}

void* LightConstruct(void* object, int32_t offset, int32_t /*size*/) {
    auto* light = static_cast<Light*>(object);
    auto* data = DataAt<LightWorldData>(light, offset);
    data->world = nullptr;
    data->savedSync = light->object.sync;
    light->object.sync = LightSyncHook;
    return object;
}

// A light destroyed while in a world leaves it first.
void* LightDestruct(void* object, int32_t offset, int32_t /*size*/) {
    auto* light = static_cast<Light*>(object);
    if (DataAt<LightWorldData>(light, offset)->world != nullptr)
        ReleaseLight(light);
    else
        LightRemoveFromSectors(light);
    return object;
}

void* LightCopy(void* destination, const void* source, int32_t offset, int32_t /*size*/) {
    if (World* world = DataAt<LightWorldData>(static_cast<const Light*>(source), offset)->world)
        WorldAddLight(world, static_cast<Light*>(destination));
    return destination;
}

void* WorldConstruct(void* object, int32_t offset, int32_t /*size*/) {
    auto* members = DataAt<WorldMembers>(static_cast<World*>(object), offset);
    // These two heads live in the world's plugin block, while the heads for lights and model sets
    // are fields of World. DetachEverything has to empty both kinds.
    LinkListInit(&members->cameras);
    LinkListInit(&members->instances);
    return object;
}

void* WorldDestruct(void* object, int32_t /*offset*/, int32_t /*size*/) {
    // The detach walks the leaves from world->root and finds the members through offsets.world, so
    // the tree and the plugin block must both still exist at this point.
    DetachEverything(static_cast<World*>(object));
    return object;
}

// Registrations, in order; each answers an offset or -1.

int32_t RegisterModule() {
    return EngineRegisterPlugin(sizeof(WorldLinkBlock), ModuleIdWorldLink, WorldLinkOpen,
                                WorldLinkClose);
}
int32_t RegisterCameraData() {
    // The assignment is also the answer: the offset is kept for CameraWorldDataOf, and a negative
    // one counts as a failure in RegisterWorldLink.
    return offsets.camera = CameraRegisterPlugin(sizeof(CameraWorldData), ModuleIdWorldLink,
                                                 CameraConstruct, CameraDestruct, CameraCopy);
}
int32_t RegisterInstanceData() {
    // The last argument is null where cameras, sets and lights pass a copy function, so this
    // plugin puts a copied instance into no world.
    return offsets.instance =
               ModelInstanceRegisterPlugin(sizeof(ModelInstanceWorldData), ModuleIdWorldLink,
                                           InstanceConstruct, InstanceDestruct, nullptr);
}
int32_t RegisterSetData() {
    return offsets.set = ModelSetRegisterPlugin(sizeof(ModelSetWorldData), ModuleIdWorldLink,
                                                SetConstruct, SetDestruct, SetCopy);
}
int32_t RegisterLightData() {
    return offsets.light = LightRegisterPlugin(sizeof(LightWorldData), ModuleIdWorldLink,
                                               LightConstruct, LightDestruct, LightCopy);
}
int32_t RegisterWorldMembers() {
    return offsets.world = WorldRegisterPlugin(sizeof(WorldMembers), ModuleIdWorldLink,
                                               WorldConstruct, WorldDestruct, nullptr);
}
// The mesh extension (0x50E) on geometries and on leaves: a plugin without data, then
// its stream callbacks.
int32_t RegisterGeometryMeshExtension() {
    return GeometryRegisterPlugin(0, ChunkTypeMeshExtension, nullptr, nullptr, nullptr);
}
int32_t RegisterSectorMeshExtension() {
    return WorldSectorRegisterPlugin(0, ChunkTypeMeshExtension, nullptr, nullptr, nullptr);
}
int32_t RegisterGeometryMeshExtensionStream() {
    return GeometryRegisterPluginStream(ChunkTypeMeshExtension, GeometryMeshExtensionRead,
                                        GeometryMeshExtensionWrite, GeometryMeshExtensionGetSize);
}
int32_t RegisterSectorMeshExtensionStream() {
    return WorldSectorRegisterPluginStream(ChunkTypeMeshExtension, WorldSectorMeshExtensionRead,
                                           WorldSectorMeshExtensionWrite,
                                           WorldSectorMeshExtensionGetSize);
}

// The stream rows attach callbacks to the id that the two mesh extension rows register, so they
// have to come after them.
int32_t (*const kRegistrations[])() = {
    RegisterModule,
    RegisterCameraData,
    RegisterInstanceData,
    RegisterSetData,
    RegisterLightData,
    RegisterWorldMembers,
    RegisterGeometryMeshExtension,
    RegisterSectorMeshExtension,
    RegisterGeometryMeshExtensionStream,
    RegisterSectorMeshExtensionStream,
};

// Every registration is tried, even after one failed.
bool RegisterWorldLink() {
    bool registered = true;
    // The &= evaluates its right side even when registered is already false, which && would not.
    // Offset 0 is a valid answer and counts as success.
    for (auto registration : kRegistrations)
        registered &= registration() >= 0;
    return registered;
}

}  // namespace

void* WorldLinkOpen(void* instance, int32_t offset, int32_t /*size*/) {
    auto* block = CoreModuleBlock<WorldLinkBlock>(instance, offset);
    *block = WorldLinkBlock{};
    block->instanceTies = FreeListCreate(sizeof(SectorTie), kInstanceTiesPerBlock, 0);
    if (block->instanceTies == nullptr)
        return nullptr;
    block->lightTies = FreeListCreate(sizeof(SectorTie), kLightTiesPerBlock, 0);
    if (block->lightTies == nullptr) {
        // The first list is given back when the second cannot be made, and its pointer cleared so
        // that the block keeps no destroyed list.
        FreeListDestroy(block->instanceTies);
        block->instanceTies = nullptr;
        return nullptr;
    }
    // Starting at 1 lets InstanceConstruct take counter - 1: an instance made before the first
    // render gets the stamp 0, which differs from the current value.
    static_cast<EngineInstance*>(instance)->renderFrameCounter = 1;
    // Comes last, so that a failed open is not counted. WorldLinkClose detaches worlds only when
    // the count is above 0.
    CoreModuleOpened(&worldModuleWorldLink, offset);
    return instance;
}

void* WorldLinkClose(void* instance, int32_t offset, int32_t /*size*/) {
    auto* block = CoreModuleBlock<WorldLinkBlock>(instance, offset);
    // The link closes first. The worlds still alive let go of everything in them, so
    // that no tie outlives its free list and no camera its visible leaves (the camera
    // module drops its cameras without running their destructors).
    if (worldModuleWorldLink.openCount > 0) {
        WorldForAllAlive(
            [](World* world, void*) -> World* {
                DetachEverything(world);
                return world;
            },
            nullptr);
    }
    FreeListDispose(&block->lightTies, nullptr);
    FreeListDispose(&block->instanceTies, nullptr);
    *block = WorldLinkBlock{};
    CoreModuleClosed(&worldModuleWorldLink);
    return instance;
}

int32_t WorldLinkAttach() {
    // Offsets of a former run are dropped first, as the plugins are registered anew and may land
    // elsewhere.
    offsets = BlockOffsets{-1, -1, -1, -1, -1};
    if (!RegisterWorldLink())
        return 0;
    return ObjectPipelinesInit() != 0 ? 1 : 0;
}

// Adds the registered offset without testing it, so this and the four accessors below are for use
// after their registrations succeeded; with -1 the result would point one byte before the object.
CameraWorldData* CameraWorldDataOf(const Camera* camera) {
    return DataAt<CameraWorldData>(camera, offsets.camera);
}
ModelInstanceWorldData* ModelInstanceWorldDataOf(const ModelInstance* instance) {
    return DataAt<ModelInstanceWorldData>(instance, offsets.instance);
}
ModelSetWorldData* ModelSetWorldDataOf(const ModelSet* set) {
    return DataAt<ModelSetWorldData>(set, offsets.set);
}
LightWorldData* LightWorldDataOf(const Light* light) {
    return DataAt<LightWorldData>(light, offsets.light);
}
WorldMembers* WorldMembersOf(const World* world) {
    return DataAt<WorldMembers>(world, offsets.world);
}

// Null when the module has no block. WorldLinkClose also empties the block, so a list that was
// disposed of is not handed out from it.
FreeList* WorldLinkInstanceTies() {
    WorldLinkBlock* block = LinkBlock();
    return block != nullptr ? block->instanceTies : nullptr;
}
FreeList* WorldLinkLightTies() {
    WorldLinkBlock* block = LinkBlock();
    return block != nullptr ? block->lightTies : nullptr;
}

// Hooks.

FramedObject* WorldLinkCameraSync(FramedObject* object) {
    auto* camera = reinterpret_cast<Camera*>(object);
    CameraWorldData* data = CameraWorldDataOf(camera);
    // The saved sync goes first and can refuse: when it returns null, the visible leaves and the
    // update counter stay as they were.
    if (data->savedSync != nullptr && data->savedSync(object) == nullptr)
        return nullptr;
    if (World* world = data->world) {
        CameraCollectVisibleSectors(world, camera);
        EngineCallStandardFunction(StandardFunctionSetRenderOrder, nullptr, nullptr,
                                   world->renderOrder == WorldRenderFrontToBack ? 1 : 0);
    }
    // Counted for a camera without a world as well, since its own sync has run.
    ++camera->updateCounter;
    return object;
}

Camera* WorldLinkCameraBeginRender(Camera* camera) {
    EngineInstance* engine = EngineGetInstance();
    // Set before the saved function runs, so that what it calls already sees the world and the new
    // counter. It is null for a camera in no world.
    engine->currentWorld = CameraWorldDataOf(camera)->world;
    // CameraForAllVisibleModelSets advances the same counter, so it is a stamp to compare for
    // equality and not a number of frames.
    ++engine->renderFrameCounter;
    return CameraWorldDataOf(camera)->savedBeginRender(camera);
}

Camera* WorldLinkCameraEndRender(Camera* camera) {
    // Cleared before the saved function is called, which therefore runs with no current world.
    EngineGetInstance()->currentWorld = nullptr;
    return CameraWorldDataOf(camera)->savedEndRender(camera);
}

FramedObject* WorldLinkModelInstanceSync(FramedObject* object) {
    auto* instance = reinterpret_cast<ModelInstance*>(object);
    ModelInstanceWorldData* data = ModelInstanceWorldDataOf(instance);
    // Counted before the saved sync, so a sync that fails still raises the count.
    ++instance->changeCount;
    if (data->savedSync != nullptr && data->savedSync(object) == nullptr)
        return nullptr;
    if (data->world != nullptr) {
        // The old ties go before new ones are made; otherwise the instance would stay tied to
        // leaves it has moved away from.
        ModelInstanceRemoveFromSectors(instance);
        ModelInstancePlaceInSectors(data->world, instance);
    }
    return object;
}

// Membership.

World* WorldAddCamera(World* world, Camera* camera) {
    CameraWorldData* data = CameraWorldDataOf(camera);
    // Adding a camera that is already in a world moves it. That holds for the same world too: its
    // visible leaves are freed and have to be collected again.
    if (data->world != nullptr)
        ReleaseCamera(camera, data);
    // Joining collects no leaves itself. That is the work of WorldLinkCameraSync, and the dirty
    // frame asks for it.
    if (Frame* frame = CameraGetFrame(camera))
        FrameMarkDirty(frame);
    data->world = world;
    LinkListInsertAfter(&WorldMembersOf(world)->cameras, &data->member.node);
    ++camera->updateCounter;
    return world;
}

World* WorldRemoveCamera(World* world, Camera* camera) {
    CameraWorldData* data = CameraWorldDataOf(camera);
    // A camera in no world gives null. The world argument is not compared with the camera's own:
    // the camera leaves the one it is in, and the argument is just returned.
    if (data->world == nullptr)
        return nullptr;
    ReleaseCamera(camera, data);
    return world;
}

World* CameraGetWorld(const Camera* camera) {
    return CameraWorldDataOf(camera)->world;
}

World* WorldAddModelInstance(World* world, ModelInstance* instance) {
    ModelInstanceWorldData* data = ModelInstanceWorldDataOf(instance);
    // An instance may move straight from one world to another, while WorldAddModelSet refuses a
    // set that is already in one.
    if (data->world != nullptr)
        ReleaseInstance(instance, data);
    // The ties to sectors are made by WorldLinkModelInstanceSync, which needs data->world to be
    // set by then.
    if (Frame* frame = ModelInstanceGetFrame(instance))
        FrameMarkDirty(frame);
    data->world = world;
    LinkListInsertAfter(&WorldMembersOf(world)->instances, &data->member.node);
    ++instance->changeCount;
    return world;
}

World* WorldRemoveModelInstance(World* world, ModelInstance* instance) {
    // Freed here and not in ReleaseInstance, so an instance that WorldAddModelInstance moves to
    // another world keeps its instanced data.
    if (instance->instancedData != nullptr)
        ResourceArenaFree(instance->instancedData);
    instance->instancedData = nullptr;
    ReleaseInstance(instance, ModelInstanceWorldDataOf(instance));
    return world;
}

World* ModelInstanceGetWorld(const ModelInstance* instance) {
    return ModelInstanceWorldDataOf(instance)->world;
}

World* WorldAddModelSet(World* world, ModelSet* set) {
    ModelSetWorldData* data = ModelSetWorldDataOf(set);
    // Being in this same world is refused as well; a second insertion would break the list and
    // count the set twice.
    if (data->world != nullptr) {
        ErrorRaise(ErrorPluginWorld, ErrorMakeCode(WorldErrorModelSetInWorld));
        return nullptr;
    }
    // Has to be set before the set is listed, because the walk over a world's sets skips a link
    // without an object as a placeholder.
    set->worldLink.object = set;
    LinkListInsertAfter(&world->modelSets, &set->worldLink.node);
    ++world->modelSetCount;
    data->world = world;
    // The instances follow their set. One that was in another world is released from it first.
    ModelSetForAllModelInstances(
        set,
        [](ModelInstance* instance, void* target) {
            WorldAddModelInstance(static_cast<World*>(target), instance);
            return instance;
        },
        world);
    if (Frame* frame = ModelSetGetFrame(set)) {
        MatrixUpdate(FrameGetMatrix(frame));
        FrameMarkDirty(frame);
    }
    ++set->changeCount;
    return world;
}

World* WorldRemoveModelSet(World* world, ModelSet* set) {
    // Kept in a local, since ReleaseSet clears the set's world before the instances are taken out
    // of it.
    World* owner = ModelSetWorldDataOf(set)->world;
    if (owner == nullptr) {
        ErrorRaise(ErrorPluginWorld, ErrorMakeCode(WorldErrorModelSetNotInWorld));
        return nullptr;
    }
    ReleaseSet(owner, set);
    ModelSetForAllModelInstances(
        set,
        [](ModelInstance* instance, void* target) {
            WorldRemoveModelInstance(static_cast<World*>(target), instance);
            return instance;
        },
        owner);
    return world;
}

World* ModelSetGetWorld(const ModelSet* set) {
    return ModelSetWorldDataOf(set)->world;
}

World* WorldAddLight(World* world, Light* light) {
    LightWorldData* data = LightWorldDataOf(light);
    if (data->world != nullptr)
        ReleaseLight(light);
    data->world = world;
    // DetachEverything gets from the list node back to the light through this field.
    light->worldLink.object = light;
    // Types from LightTypeFirstPositional upwards go to the positional list and have their frame
    // marked, so that LightSyncHook places them in sectors. Lower types go to the global list and
    // no frame is marked. ReleaseLight unlinks the node without needing to know which list holds
    // it.
    if (LightGetType(light) >= LightTypeFirstPositional) {
        LinkListInsertAfter(&world->positionalLights, &light->worldLink.node);
        if (Frame* frame = LightGetFrame(light))
            FrameMarkDirty(frame);
    } else {
        LinkListInsertAfter(&world->globalLights, &light->worldLink.node);
    }
    ++light->changeCount;
    return world;
}

World* WorldRemoveLight(World* world, Light* light) {
    // As with cameras, null means the light was in no world, and the light leaves its own world
    // whichever one is passed.
    if (LightWorldDataOf(light)->world == nullptr)
        return nullptr;
    ReleaseLight(light);
    return world;
}

World* LightGetWorld(const Light* light) {
    return LightWorldDataOf(light)->world;
}
