// The model module (0x504): its pipeline and free lists, model instances, their spheres
// and interpolator, and the lighting stage of the model-instance pipeline.
#include "engine/world/model_instances.h"

#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/engine.h"
#include "engine/world/geometry.h"
#include "engine/world/lights.h"
#include "engine/world/model_module.h"
#include "engine/world/world_link.h"
#include "engine/world/world_link_module.h"
#include "engine/world/world_modules.h"

namespace {

constexpr int32_t kInstancesPerBlock = 20;
constexpr int32_t kSetsPerBlock = 10;

// The module's own data inside the engine instance. ModelModuleOpen clears it before creating
// anything, and ModelModuleClose tests each pointer before using it and nulls it afterwards.
struct ModelModuleBlock {
    Pipeline* pipeline;
    FreeList* instances;
    FreeList* sets;
};

// The registries live outside the module block, so plugins can be registered before the module
// opens. Each size starts at the bare struct and is what both the free list entries and the
// clearing in SetDefaults go by.
PluginRegistry instanceRegistry = PluginRegistryMake(sizeof(ModelInstance));
PluginRegistry setRegistry = PluginRegistryMake(sizeof(ModelSet));

// Looked up on each call rather than cached, because the block is there only while the module is
// open; the accessors below turn a null block into a null result.
ModelModuleBlock* ModelBlock() {
    return CoreModuleData<ModelModuleBlock>(worldModuleModel);
}

Frame* FrameOf(const ModelInstance* instance) {
    return static_cast<Frame*>(instance->object.header.parent);
}

// Everything a new instance starts with, before its plugins construct their data.
void SetDefaults(ModelInstance* instance) {
    // Clears the plugin data behind the struct too, since the registry's size covers both. The
    // entry may have belonged to a destroyed instance, so nothing in it can be relied on before
    // this.
    std::memset(static_cast<void*>(instance), 0, static_cast<size_t>(instanceRegistry.size));
    instance->object.header =
        ObjectHeader{ObjectTypeModelInstance, 0, ModelInstanceCollision | ModelInstanceRender,
                     ModelInstanceWorldSphereStale, nullptr};
    LinkListInit(&instance->object.frameLink);
    // Comes after the header is assigned, so the parent this call finds is already null and not
    // left over from an earlier use of the entry.
    FramedObjectSetFrame(&instance->object, nullptr);
    instance->object.sync = ModelInstanceSyncDefault;
    instance->changeCount = 1;
    LinkListInit(&instance->setLink);
    instance->renderCallback = ModelInstanceRenderDefault;
    // The flags make 3: the first use re-blends the vertices and recomputes the sphere. Start and
    // end are both target 0, so until a caller changes them the instance shows target 0 whatever
    // the time.
    instance->interpolator = MorphInterpolator{
        MorphInterpolatorReblend | MorphInterpolatorUpdateSphere, 0, 0, 1.0f, 1.0f, 0.0f};
    // Not yet tested by any query: one behind the query stamp.
    instance->lastQueryStamp = EngineGetInstance()->intersectionQueryStamp - 1;
    // An empty list has to link back to its own head: the lighting stage walks from tieList.next
    // until it meets &tieList again, and the zeros left by the clearing would not end that walk.
    LinkListInit(&instance->tieList);
}

// Needed because callers change the interpolator's targets in place, with no check at that point.
// With 3 morph targets, 0 to 2 pass, while -1 and 3 do not.
bool TargetInRange(int32_t index, int32_t count) {
    return index >= 0 && index < count;
}

// Does no range check: the index must have passed TargetInRange, or be 0 on a geometry that has at
// least one morph target.
const Sphere& TargetSphere(const Geometry* geometry, int32_t index) {
    return geometry->morphTargets[index].boundingSphere;
}

// What the lighting loop hands each light it applies.
struct InstanceLighting {
    void* context;
    PipelineLightFunction applyLight;
    const SurfaceProperties* surface;
    // From world space to the instance's model space; computed once per pass and shared by all the
    // lights.
    Matrix inverse;
    float scale;
};

Light* ApplyGlobalLight(Light* light, void* data) {
    auto* lighting = static_cast<InstanceLighting*>(data);
    // Both global and tied lights go through this test, so a light without the flag never reaches
    // the pipeline's function.
    if ((light->object.header.flags & LightLightsInstances) != 0)
        lighting->applyLight(lighting->context, light, &lighting->inverse, lighting->scale,
                             lighting->surface);
    return light;
}

// A positional light shared by several of the instance's sectors is met once per pass.
Light* ApplyTiedLight(Light* light, void* data) {
    const uint64_t pass = EngineGetInstance()->lightPassStamp;
    // Works because the lighting stage raises the engine's stamp before it walks the sectors. If
    // the stamp is 8 and a light tied to two of the sectors still carries 7, the first meeting
    // applies it and writes 8, and the second skips it.
    if (light->lightPassStamp != pass) {
        ApplyGlobalLight(light, data);
        light->lightPassStamp = pass;
    }
    return light;
}

}  // namespace

CoreModuleState worldModuleModel = CoreModuleStateInitial;
const int32_t ModelModuleDataSize = sizeof(ModelModuleBlock);

void* ModelModuleOpen(void* instance, int32_t offset, int32_t /*size*/) {
    auto* block = CoreModuleBlock<ModelModuleBlock>(instance, offset);
    *block = ModelModuleBlock{};
    // The entry size is fixed here from the registry's current size, so instance plugins have to
    // be registered before the module opens to have room in the entries.
    block->instances = FreeListCreate(instanceRegistry.size, kInstancesPerBlock, 0);
    if (block->instances == nullptr)
        return nullptr;
    block->sets = FreeListCreate(setRegistry.size, kSetsPerBlock, 0);
    if (block->sets == nullptr) {
        // Each failure undoes just what was created before it, as the module has not been marked
        // open and no close can be counted on to do it.
        FreeListDestroy(block->instances);
        return nullptr;
    }
    block->pipeline = PipelineCreate();
    if (block->pipeline == nullptr) {
        FreeListDestroy(block->sets);
        FreeListDestroy(block->instances);
        return nullptr;
    }
    ModelInstancePipelineSetup(block->pipeline);
    // Set after the general setup, so that this stage is the one that stays in the pipeline.
    block->pipeline->stage4 = ModelInstanceLightingStage;
    // Last, once the pipeline and both lists exist, so that the accessors do not hand out a
    // half-made module.
    CoreModuleOpened(&worldModuleModel, offset);
    return instance;
}

void* ModelModuleClose(void* instance, int32_t offset, int32_t /*size*/) {
    auto* block = CoreModuleBlock<ModelModuleBlock>(instance, offset);
    if (block->pipeline != nullptr)
        PipelineDestroy(block->pipeline);
    // Nulled at once: the module still counts as open while the sets and instances are destroyed
    // below, and a render attempted from there finds no pipeline and returns null.
    block->pipeline = nullptr;
    // Sets first: they destroy their instances and frames; then the instances of no set.
    if (block->sets != nullptr) {
        // ModelSetDestroy gives the visited entry back during the walk, so the walk must not
        // depend on that entry after the call.
        FreeListForEachUsed(
            block->sets, [](void* entry, void*) { ModelSetDestroy(static_cast<ModelSet*>(entry)); },
            nullptr);
    }
    if (block->instances != nullptr) {
        FreeListForEachUsed(
            block->instances,
            [](void* entry, void*) { ModelInstanceDestroy(static_cast<ModelInstance*>(entry)); },
            nullptr);
    }
    // The lists go only after both walks, because destroying an instance returns its entry to the
    // list it came from.
    if (block->sets != nullptr)
        FreeListDestroy(block->sets);
    if (block->instances != nullptr)
        FreeListDestroy(block->instances);
    block->sets = nullptr;
    block->instances = nullptr;
    // Must stay after the destruction above: ModelInstanceDestroy finds its free list through the
    // module block and would not return the entry if the module were already closed.
    CoreModuleClosed(&worldModuleModel);
    return instance;
}

PluginRegistry* ModelInstanceGetRegistry() {
    return &instanceRegistry;
}

PluginRegistry* ModelSetGetRegistry() {
    return &setRegistry;
}

FreeList* ModelInstanceFreeList() {
    ModelModuleBlock* block = ModelBlock();
    return block != nullptr ? block->instances : nullptr;
}

FreeList* ModelSetFreeList() {
    ModelModuleBlock* block = ModelBlock();
    return block != nullptr ? block->sets : nullptr;
}

Pipeline* ModelInstanceGetPipeline() {
    ModelModuleBlock* block = ModelBlock();
    return block != nullptr ? block->pipeline : nullptr;
}

// Model instances.

ModelInstance* ModelInstanceCreate() {
    FreeList* list = ModelInstanceFreeList();
    if (list == nullptr)
        return nullptr;
    auto* instance = static_cast<ModelInstance*>(FreeListEntryAlloc(list));
    if (instance == nullptr)
        return nullptr;
    // Before the plugins, so that their constructors see an instance whose fields are all set.
    SetDefaults(instance);
    if (PluginRegistryInitObject(&instanceRegistry, instance) == nullptr) {
        // The entry goes straight back to the list. ModelInstanceDestroy would run the plugin
        // destructors on an object whose construction was refused.
        FreeListEntryFree(list, instance);
        return nullptr;
    }
    return instance;
}

int32_t ModelInstanceDestroy(ModelInstance* instance) {
    // A set's list must not keep a destroyed instance.
    if (instance->set != nullptr)
        ModelSetRemoveModelInstance(instance->set, instance);
    // While the geometry, device data and frame are still attached, so that plugin destructors can
    // still reach them.
    PluginRegistryDeinitObject(&instanceRegistry, instance);
    if (instance->instancedData != nullptr)
        ResourceArenaFree(instance->instancedData);
    instance->instancedData = nullptr;
    if (instance->geometry != nullptr) {
        GeometryDestroy(instance->geometry);
        instance->geometry = nullptr;
        // Has to come before the frame is unlinked, as the frame is found through the object's
        // parent.
        if (Frame* frame = FrameOf(instance))
            FrameMarkDirty(frame);
        ++instance->changeCount;
    }
    FramedObjectUnlinkFrame(&instance->object);
    // The list is null once the module is closed; the entry is then left alone.
    if (FreeList* list = ModelInstanceFreeList())
        FreeListEntryFree(list, instance);
    return 1;
}

ModelInstance* ModelInstanceSetGeometry(ModelInstance* instance, Geometry* geometry,
                                        uint32_t flags) {
    if (geometry == instance->geometry)
        return instance;
    // The new reference first: the old geometry may be the new one's only holder. A
    // geometry that can take no more references is refused, the instance unchanged.
    if (geometry != nullptr && GeometryAddReference(geometry) == nullptr)
        return nullptr;
    // Drops the reference the instance held, only now that the new geometry is secured.
    if (instance->geometry != nullptr)
        GeometryDestroy(instance->geometry);
    instance->geometry = geometry;
    // With flag 1 the caller keeps its own sphere, and the frame is not touched. Otherwise the
    // dirty frame is what gets the world sphere recomputed, since the stale bit is not set here;
    // an instance without a frame gets that bit when ModelInstanceSetFrame is called.
    if ((flags & 1) == 0) {
        if (geometry != nullptr)
            instance->modelSphere = TargetSphere(geometry, 0);
        if (Frame* frame = FrameOf(instance))
            FrameMarkDirty(frame);
    }
    // An 8-bit count that wraps from 255 to 0: a differing value shows a change, but not how many
    // there were.
    ++instance->changeCount;
    return instance;
}

Geometry* ModelInstanceGetGeometry(const ModelInstance* instance) {
    return instance->geometry;
}

ModelInstance* ModelInstanceSetFrame(ModelInstance* instance, Frame* frame) {
    FramedObjectSetFrame(&instance->object, frame);
    // The cached sphere was computed with the previous frame's matrix, or copied from the model
    // sphere when there was no frame.
    instance->object.header.privateFlags |= ModelInstanceWorldSphereStale;
    ++instance->changeCount;
    return instance;
}

Frame* ModelInstanceGetFrame(const ModelInstance* instance) {
    return FrameOf(instance);
}

ModelInstance* ModelInstanceUpdateModelSphere(ModelInstance* instance) {
    const Geometry* geometry = instance->geometry;
    // The update flag stays set, so the sphere is computed at a later sync or query once there is
    // a geometry.
    if (geometry == nullptr)
        return instance;
    const MorphInterpolator& blend = instance->interpolator;
    const int32_t count = geometry->morphTargetCount;
    const int32_t s = blend.startTarget;
    const int32_t e = blend.endTarget;
    if (TargetInRange(s, count) && TargetInRange(e, count) && s != e) {
        // Not clamped, so a time past the duration extrapolates. With duration 2 (reciprocal 0.5)
        // and time 0.5, f is 0.25: radii 4 and 8 give 4 + 0.25 * 4 = 5, and the centre moves a
        // quarter of the way.
        const float f = blend.time * blend.reciprocalDuration;
        const Sphere& a = TargetSphere(geometry, s);
        const Sphere& b = TargetSphere(geometry, e);
        instance->modelSphere = Sphere{
            {a.centre.x + f * (b.centre.x - a.centre.x), a.centre.y + f * (b.centre.y - a.centre.y),
             a.centre.z + f * (b.centre.z - a.centre.z)},
            a.radius + f * (b.radius - a.radius)};
    } else if (TargetInRange(s, count) && TargetInRange(e, count)) {
        // Start and end are the same target here, so there is nothing to blend.
        instance->modelSphere = TargetSphere(geometry, s);
    } else {
        // At least one target index is out of range: fall back to target 0 rather than read
        // outside the array.
        instance->modelSphere = TargetSphere(geometry, 0);
    }
    // The request is served, so later syncs skip the blend until a caller sets the flag again; the
    // world sphere still has to follow, hence the stale bit.
    instance->interpolator.flags &= ~uint32_t{MorphInterpolatorUpdateSphere};
    instance->object.header.privateFlags |= ModelInstanceWorldSphereStale;
    return instance;
}

FramedObject* ModelInstanceSyncDefault(FramedObject* object) {
    // Valid because the FramedObject is the first member of ModelInstance, so both share one
    // address.
    auto* instance = reinterpret_cast<ModelInstance*>(object);
    if ((instance->interpolator.flags & MorphInterpolatorUpdateSphere) != 0)
        ModelInstanceUpdateModelSphere(instance);
    // Set even when the blend is unchanged, because a sync also means that the frame may have
    // moved.
    instance->object.header.privateFlags |= ModelInstanceWorldSphereStale;
    return object;
}

Sphere* ModelInstanceGetWorldBoundingSphere(ModelInstance* instance) {
    // Catches a blend changed since the last sync, so a query need not wait for the next one.
    if ((instance->interpolator.flags & MorphInterpolatorUpdateSphere) != 0 &&
        instance->geometry != nullptr) {
        ModelInstanceUpdateModelSphere(instance);
    }
    Frame* frame = FrameOf(instance);
    if (frame == nullptr) {
        // FrameDestroy detaches the objects on a frame: such an instance stands at the
        // origin of the world, and its sphere stays stale for the next frame it gets.
        instance->worldSphere = instance->modelSphere;
        return &instance->worldSphere;
    }
    // Both tests are needed: a dirty frame has not synced its objects yet, so their stale bit may
    // still be clear, while a new frame or blend sets the bit on a frame that is itself clean.
    if (FrameIsDirty(frame) != 0 ||
        (instance->object.header.privateFlags & ModelInstanceWorldSphereStale) != 0) {
        const Matrix* world = FrameGetWorldMatrix(frame);
        Vec3TransformPoints(&instance->worldSphere.centre, &instance->modelSphere.centre, 1, world);
        // Only the at row is measured, which fits uniform scaling: an at row of (0, 0, 2) turns
        // radius 3 into 6, whatever the lengths of the other two rows.
        instance->worldSphere.radius =
            instance->modelSphere.radius * FastSqrt(Vec3Dot(world->at, world->at));
        instance->object.header.privateFlags &=
            static_cast<uint8_t>(~ModelInstanceWorldSphereStale);
    }
    return &instance->worldSphere;
}

MorphInterpolator* ModelInstanceGetInterpolator(ModelInstance* instance) {
    if (Frame* frame = FrameOf(instance)) {
        // Queue the sync, but keep the matrices as they were: only the objects of the
        // frame are to be told.
        Frame* root = FrameGetRoot(frame);
        // Both bits have to be read before FrameMarkDirty, which may set them. Bits that were
        // already set stay set, so a matrix update that was really pending is not lost.
        const uint8_t matrixBit = frame->header.privateFlags & FrameMatrixDirty;
        const uint8_t hierarchyBit = root->header.privateFlags & FrameHierarchyDirty;
        FrameMarkDirty(frame);
        frame->header.privateFlags =
            static_cast<uint8_t>((frame->header.privateFlags & ~FrameMatrixDirty) | matrixBit);
        // When the frame is its own root, this writes the same byte as the statement above; it
        // changes the hierarchy bit alone, so the restored matrix bit survives.
        root->header.privateFlags =
            static_cast<uint8_t>((root->header.privateFlags & ~FrameHierarchyDirty) | hierarchyBit);
    }
    // No interpolator flag is set here: a caller that changes the targets or the time has to set
    // MorphInterpolatorUpdateSphere and MorphInterpolatorReblend for the change to take effect.
    return &instance->interpolator;
}

ModelInstance* ModelInstanceClone(ModelInstance* source) {
    ModelInstance* clone = ModelInstanceCreate();
    if (clone == nullptr)
        return nullptr;
    // The first four bytes are the type, subtype, flags and private flags. The parent after them
    // is left out, so the clone does not claim a frame it is not linked to.
    std::memcpy(&clone->object.header, &source->object.header, 4);
    if (ModelInstanceSetGeometry(clone, source->geometry, 0) == nullptr) {
        ModelInstanceDestroy(clone);
        return nullptr;
    }
    // After ModelInstanceSetGeometry, which has just put morph target 0's sphere here; the source
    // may hold a blended sphere or one set by its owner.
    clone->modelSphere = source->modelSphere;
    clone->renderCallback = source->renderCallback;
    clone->interpolator = source->interpolator;
    // Last, so that the plugins' copy functions see a clone whose own fields are complete.
    PluginRegistryCopyObject(&instanceRegistry, clone, source);
    return clone;
}

ModelInstance* ModelInstanceRenderDefault(ModelInstance* instance) {
    Pipeline* pipeline = ModelInstanceGetPipeline();
    if (pipeline == nullptr || PipelinePush(pipeline) == nullptr)
        return nullptr;
    void* result = PipelineExecute(instance);
    // Pops whether or not the execution succeeded, so each successful push is matched; a failed
    // push has already returned above.
    PipelinePop();
    return static_cast<ModelInstance*>(result);
}

void ModelInstanceLightingStage(void* context, PipelineLightFunction perLight) {
    // The context is the arena entry being filled, and its owner is the instance being drawn.
    auto* instance = static_cast<ModelInstance*>(static_cast<ResourceArenaEntry*>(context)->owner);
    EngineInstance* engine = EngineGetInstance();
    if (engine->currentWorld == nullptr || instance->geometry == nullptr ||
        (instance->geometry->header.flags & GeometryFormatLit) == 0) {
        return;
    }
    InstanceLighting lighting{context, perLight, &instance->geometry->surfaceProperties, {}, 1.0f};
    if (Frame* frame = FrameOf(instance)) {
        MatrixInvert(&lighting.inverse, FrameGetWorldMatrix(frame));
    } else {
        // No frame means the instance stands at the world origin, so the inverse is the identity.
        // Clearing the matrix leaves its flags at 0, so they are set by hand.
        lighting.inverse = Matrix{};
        lighting.inverse.right.x = lighting.inverse.up.y = lighting.inverse.at.z = 1.0f;
        lighting.inverse.flags = MatrixFlagsIdentity;
    }
    // The inverse of the instance's own scaling: a world matrix that scales uniformly by 2 gives
    // 0.5 here.
    lighting.scale = FastSqrt(Vec3Dot(lighting.inverse.at, lighting.inverse.at));
    // Starts a new pass, which makes every tied light count as not yet applied. It has to be
    // raised for each instance, or lights applied to the previous one would be skipped for this
    // one.
    ++engine->lightPassStamp;
    CurrentWorldForAllGlobalLights(ApplyGlobalLight, &lighting);
    for (LinkNode* node = instance->tieList.next; node != &instance->tieList; node = node->next) {
        SectorTie* tie = SectorTieOfObjectLink(node);
        if (tie->sector != nullptr)
            WorldSectorForAllTiedLights(tie->sector, ApplyTiedLight, &lighting);
    }
}

// Plugins.

int32_t ModelInstanceRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                                    PluginDestructor destructor, PluginCopy copy) {
    // Instances and sets have separate registries: an id registered here is not known to
    // ModelSetGetPluginOffset.
    return PluginRegistryRegister(&instanceRegistry, size, pluginId, constructor, destructor, copy);
}

int32_t ModelInstanceRegisterPluginStream(uint32_t pluginId, PluginStreamRead read,
                                          PluginStreamWrite write, PluginStreamSize getSize) {
    return PluginRegistrySetStreamFunctions(&instanceRegistry, pluginId, read, write, getSize);
}

int32_t ModelInstanceGetPluginOffset(uint32_t pluginId) {
    return PluginRegistryGetOffset(&instanceRegistry, pluginId);
}

int32_t ModelSetRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                               PluginDestructor destructor, PluginCopy copy) {
    // As with instances, the size counts only if registered before the module opens, when the
    // sets' entry size is fixed.
    return PluginRegistryRegister(&setRegistry, size, pluginId, constructor, destructor, copy);
}

int32_t ModelSetRegisterPluginStream(uint32_t pluginId, PluginStreamRead read,
                                     PluginStreamWrite write, PluginStreamSize getSize) {
    return PluginRegistrySetStreamFunctions(&setRegistry, pluginId, read, write, getSize);
}

int32_t ModelSetGetPluginOffset(uint32_t pluginId) {
    return PluginRegistryGetOffset(&setRegistry, pluginId);
}
