// Model sets: instances grouped under one frame hierarchy, their walks, render, clones
// and the sphere set.
#include <cstddef>
#include <cstring>

#include "engine/core/engine.h"
#include "engine/core/streams.h"
#include "engine/world/geometry.h"
#include "engine/world/model_instances.h"
#include "engine/world/model_module.h"

namespace {

// The callback of a new set: nothing to do.
ModelSet* NoOperation(ModelSet* set, void* /*data*/) {
    return set;
}

ModelInstance* InstanceOf(LinkNode* node) {
    return LinkNodeOwner<ModelInstance>(node, offsetof(ModelInstance, setLink));
}

Frame* FrameOf(const ModelSet* set) {
    return static_cast<Frame*>(set->header.parent);
}

// The walk over a set's instances: the next one taken before each call.
template <typename Visit>
void ForEachInstance(ModelSet* set, Visit visit) {
    LinkNode* head = &set->instanceList;
    for (LinkNode* node = head->next; node != head;) {
        LinkNode* next = node->next;
        if (!visit(InstanceOf(node)))
            return;
        node = next;
    }
}

}  // namespace

ModelSet* ModelSetCreate() {
    FreeList* list = ModelSetFreeList();
    if (list == nullptr)
        return nullptr;
    auto* set = static_cast<ModelSet*>(FreeListEntryAlloc(list));
    if (set == nullptr)
        return nullptr;
    PluginRegistry* registry = ModelSetGetRegistry();
    std::memset(static_cast<void*>(set), 0, static_cast<size_t>(registry->size));
    set->header = ObjectHeader{ObjectTypeModelSet, 0, 0, 0, nullptr};
    LinkListInit(&set->instanceList);
    // Half the stamp range away from the render frame counter: no camera's last walk and
    // no walk to come takes the new set for one it has already visited.
    set->lastCameraFrame = EngineGetInstance()->renderFrameCounter + (uint64_t{1} << 63);
    set->callback = NoOperation;
    if (PluginRegistryInitObject(registry, set) == nullptr) {
        FreeListEntryFree(list, set);
        return nullptr;
    }
    return set;
}

int32_t ModelSetDestroy(ModelSet* set) {
    PluginRegistryDeinitObject(ModelSetGetRegistry(), set);
    ForEachInstance(set, [](ModelInstance* instance) {
        ModelInstanceDestroy(instance);
        return true;
    });
    if (Frame* frame = FrameOf(set))
        FrameDestroyHierarchy(frame);
    set->header.parent = nullptr;
    if (FreeList* list = ModelSetFreeList())
        FreeListEntryFree(list, set);
    return 1;
}

ModelSet* ModelSetAddModelInstance(ModelSet* set, ModelInstance* instance) {
    // An instance is in one set at a time: its link cannot be in two lists.
    if (instance->set != nullptr)
        ModelSetRemoveModelInstance(instance->set, instance);
    LinkListInsertAfter(&set->instanceList, &instance->setLink);
    instance->set = set;
    ++instance->changeCount;
    ++set->changeCount;
    return set;
}

ModelSet* ModelSetRemoveModelInstance(ModelSet* set, ModelInstance* instance) {
    LinkListRemove(&instance->setLink);
    LinkListInit(&instance->setLink);
    instance->set = nullptr;
    ++instance->changeCount;
    ++set->changeCount;
    return set;
}

ModelSet* ModelSetForAllModelInstances(ModelSet* set, ModelSetInstanceCallback callback,
                                       void* data) {
    ForEachInstance(set,
                    [&](ModelInstance* instance) { return callback(instance, data) != nullptr; });
    return set;
}

int32_t ModelSetGetModelInstanceCount(const ModelSet* set) {
    int32_t count = 0;
    for (const LinkNode* node = set->instanceList.next; node != &set->instanceList;
         node = node->next) {
        ++count;
    }
    return count;
}

ModelSet* ModelSetRender(ModelSet* set) {
    ForEachInstance(set, [](ModelInstance* instance) {
        if ((instance->object.header.flags & ModelInstanceRender) != 0) {
            if (Frame* frame = ModelInstanceGetFrame(instance))
                FrameGetWorldMatrix(frame);
            instance->renderCallback(instance);
        }
        return true;
    });
    return set;
}

ModelSet* ModelSetSetFrame(ModelSet* set, Frame* frame) {
    set->header.parent = frame;
    ++set->changeCount;
    return set;
}

Frame* ModelSetGetFrame(const ModelSet* set) {
    return FrameOf(set);
}

void ModelSetSetCallback(ModelSet* set, ModelSetCallback callback) {
    set->callback = callback != nullptr ? callback : NoOperation;
    ++set->changeCount;
}

ModelSetCallback ModelSetGetCallback(const ModelSet* set) {
    return set->callback == NoOperation ? nullptr : set->callback;
}

ModelSet* ModelSetClone(ModelSet* source) {
    Frame* sourceFrame = FrameOf(source);
    if (sourceFrame == nullptr)
        return nullptr;  // nothing to hang the copies on
    ModelSet* clone = ModelSetCreate();
    if (clone == nullptr)
        return nullptr;
    // While the copy exists every source frame's root field names its copy.
    Frame* frameCopy = FrameCloneHierarchy(sourceFrame);
    if (frameCopy == nullptr) {
        ModelSetDestroy(clone);
        return nullptr;
    }
    clone->header.parent = frameCopy;
    ++clone->changeCount;
    bool cloned = true;
    ForEachInstance(source, [&](ModelInstance* instance) {
        Frame* frame = ModelInstanceGetFrame(instance);
        if (frame == nullptr) {
            ErrorRaise(ErrorPluginWorld, ErrorMakeCode(WorldErrorInstanceWithoutFrame));
            cloned = false;
            return false;
        }
        ModelInstance* copy = ModelInstanceClone(instance);
        if (copy == nullptr) {
            cloned = false;
            return false;
        }
        ModelInstanceSetFrame(copy, FrameGetRoot(frame));
        ModelSetAddModelInstance(clone, copy);
        return true;
    });
    FrameResetRoot(sourceFrame);
    if (!cloned) {
        ModelSetDestroy(clone);
        return nullptr;
    }
    clone->callback = source->callback;
    PluginRegistryCopyObject(ModelSetGetRegistry(), clone, source);
    return clone;
}

ModelSet* ModelSetCreateSphere(const Vec3* position, float radius) {
    // The set's frame matrix takes the position: the frame-list chunk holds finite reals only.
    const float place[3] = {position->x, position->y, position->z};
    if (!StreamRealsAreFinite(place, sizeof(place)))
        return nullptr;
    Geometry* geometry = GeometryCreateEmpty(radius);
    if (geometry == nullptr)
        return nullptr;
    Frame* frame = FrameCreate();
    if (frame == nullptr) {
        GeometryDestroy(geometry);
        return nullptr;
    }
    Matrix* modelling = FrameGetMatrix(frame);
    modelling->pos = *position;
    MatrixUpdate(modelling);  // no longer the identity
    ModelInstance* instance = ModelInstanceCreate();
    ModelSet* set = instance != nullptr ? ModelSetCreate() : nullptr;
    if (set == nullptr) {
        if (instance != nullptr)
            ModelInstanceDestroy(instance);
        FrameDestroy(frame);
        GeometryDestroy(geometry);
        return nullptr;
    }
    ModelInstanceSetFrame(instance, frame);
    ModelInstanceSetGeometry(instance, geometry, 0);
    GeometryDestroy(geometry);  // the instance holds the only reference
    ModelSetAddModelInstance(set, instance);
    set->header.parent = frame;
    ++set->changeCount;
    return set;
}
