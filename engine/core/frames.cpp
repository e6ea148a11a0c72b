// Frames (core module 0x403): the transform hierarchy, the dirty-frame list and its
// synchronisation, clones, and the objects attached to frames.
//
// The walks over a hierarchy are iterative (they follow the parent pointers back up),
// so a deep hierarchy read from a file cannot exhaust the stack.
#include <cstddef>
#include <cstring>

#include "engine/core/core_modules.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/frames.h"
#include "engine/core/memory.h"

CoreModuleState coreModuleFrame = CoreModuleStateInitial;

namespace {

constexpr int32_t kFramesPerBlock = 40;
constexpr int32_t kFrameAlignment = 4;
constexpr uint8_t kSyncBits = FrameMatrixDirty | FrameObjectsDirty;
constexpr uint8_t kQueuedBits = FrameHierarchyDirty | FrameInDirtyList;

struct FrameModuleData {
    FreeList* frames;
};

PluginRegistry frameRegistry = PluginRegistryMake(sizeof(Frame));

FreeList* FrameFreeList() {
    return CoreModuleData<FrameModuleData>(coreModuleFrame)->frames;
}

Frame* Parent(const Frame* frame) {
    return static_cast<Frame*>(frame->header.parent);
}

uint8_t& Bits(Frame* frame) {
    return frame->header.privateFlags;
}

Frame* FromDirtyLink(LinkNode* node) {
    return LinkNodeOwner<Frame>(node, offsetof(Frame, dirtyLink));
}

FramedObject* FromFrameLink(LinkNode* node) {
    return LinkNodeOwner<FramedObject>(node, offsetof(FramedObject, frameLink));
}

LinkNode* DirtyList() {
    return &EngineGetInstance()->dirtyFrames;
}

// A node that is in no list links to itself, so unlinking it again is harmless.
void Unlink(LinkNode* node) {
    LinkListRemove(node);
    LinkListInit(node);
}

void SetIdentityRows(Matrix* m) {
    m->right = {1.0f, 0.0f, 0.0f};
    m->up = {0.0f, 1.0f, 0.0f};
    m->at = {0.0f, 0.0f, 1.0f};
    m->pos = {0.0f, 0.0f, 0.0f};
}

// A fresh record: no relations, identity matrices, its own root. Plugin data is cleared
// for the constructors.
Frame* AllocateFrame() {
    auto* frame = static_cast<Frame*>(FreeListEntryAlloc(FrameFreeList()));
    if (frame == nullptr)
        return nullptr;
    std::memset(static_cast<void*>(frame), 0, static_cast<size_t>(frameRegistry.size));
    LinkListInit(&frame->dirtyLink);
    LinkListInit(&frame->objects);
    SetIdentityRows(&frame->modelling);
    frame->modelling.flags = MatrixFlagsIdentity;
    // The world matrix starts as the identity too, so that a child synchronised under
    // a root that was never marked dirty reads defined values.
    SetIdentityRows(&frame->world);
    frame->world.flags = MatrixFlagOrthonormal;
    frame->root = frame;
    return frame;
}

void ReleaseFrame(Frame* frame) {
    FreeListEntryFree(FrameFreeList(), frame);
}

void QueueRoot(Frame* root) {
    if ((Bits(root) & kQueuedBits) == 0)
        LinkListInsertAfter(DirtyList(), &root->dirtyLink);
    Bits(root) |= kQueuedBits;
}

// The next frame of the subtree of top in pre-order (a frame, its children from the
// first, then its siblings), or null.
Frame* PreOrderNext(Frame* frame, const Frame* top) {
    if (frame->firstChild != nullptr)
        return frame->firstChild;
    while (frame != top) {
        if (frame->nextSibling != nullptr)
            return frame->nextSibling;
        frame = Parent(frame);
    }
    return nullptr;
}

Frame* DeepestFirstChild(Frame* frame) {
    while (frame->firstChild != nullptr)
        frame = frame->firstChild;
    return frame;
}

// The next frame of the subtree of top in post-order (children, first to last, before
// their parent), or null after top. Reads only links of frames not yet visited, so the
// visit may release the frame it is given.
Frame* PostOrderNext(Frame* frame, const Frame* top) {
    if (frame == top)
        return nullptr;
    if (frame->nextSibling != nullptr)
        return DeepestFirstChild(frame->nextSibling);
    return Parent(frame);
}

FramedObject* SyncObject(FramedObject* object, void* /*data*/) {
    if (object->sync != nullptr)
        object->sync(object);
    return object;  // every object is told, whatever its callback answers
}

void SyncObjects(Frame* frame) {
    FrameForEachObject(frame, SyncObject, nullptr);
}

// Synchronises the descendants of top, which inherit the bits `inherited`. A frame's
// effective bits are its own (masked by `relevant`) or-ed with its parent's; its
// children inherit them, its siblings share its parent's. Instead of a stack, the walk
// remembers where on the current path each bit first came in, and drops it on the way
// back up past that frame.
void SyncBelow(Frame* top, uint8_t inherited, uint8_t relevant, uint8_t cleared, bool syncObjects) {
    uint8_t bits = inherited;
    Frame* matrixFrom = nullptr;
    Frame* objectsFrom = nullptr;
    Frame* frame = top->firstChild;
    while (frame != nullptr) {
        const uint8_t effective = static_cast<uint8_t>((Bits(frame) & relevant) | bits);
        if (effective != 0) {
            if ((effective & FrameMatrixDirty) != 0)
                MatrixMultiply(&frame->world, &frame->modelling, &Parent(frame)->world);
            Bits(frame) &= static_cast<uint8_t>(~cleared);
            if (syncObjects)
                SyncObjects(frame);
        }
        if (frame->firstChild != nullptr) {
            const uint8_t added = static_cast<uint8_t>(effective & ~bits);
            if ((added & FrameMatrixDirty) != 0)
                matrixFrom = frame;
            if ((added & FrameObjectsDirty) != 0)
                objectsFrom = frame;
            bits = effective;
            frame = frame->firstChild;
            continue;
        }
        for (;;) {
            if (frame->nextSibling != nullptr) {
                frame = frame->nextSibling;
                break;
            }
            frame = Parent(frame);
            if (frame == top) {
                frame = nullptr;
                break;
            }
            if (frame == matrixFrom) {
                bits &= static_cast<uint8_t>(~FrameMatrixDirty);
                matrixFrom = nullptr;
            }
            if (frame == objectsFrom) {
                bits &= static_cast<uint8_t>(~FrameObjectsDirty);
                objectsFrom = nullptr;
            }
        }
    }
}

void UnlinkFromParent(Frame* frame) {
    Frame* parent = Parent(frame);
    if (parent->firstChild == frame) {
        parent->firstChild = frame->nextSibling;
    } else {
        Frame* child = parent->firstChild;
        while (child != nullptr && child->nextSibling != frame)
            child = child->nextSibling;
        if (child != nullptr)
            child->nextSibling = frame->nextSibling;
    }
    frame->nextSibling = nullptr;
    frame->header.parent = nullptr;
}

void AdvanceCounter(Frame* frame) {
    ++frame->updateCounter;
}

// Visits the subtree of top in post-order; the visit may release the frame.
template <typename Visit>
void ForEachPostOrder(Frame* top, Visit visit) {
    Frame* frame = DeepestFirstChild(top);
    while (frame != nullptr) {
        Frame* next = PostOrderNext(frame, top);
        visit(frame);
        frame = next;
    }
}

// Returns the records of a clone that failed to the free list: the subtree of copyTop,
// children first. Their plugin data has been destroyed (or never constructed) before.
void ReleaseCopies(Frame* copyTop) {
    ForEachPostOrder(copyTop, ReleaseFrame);
}

// The instance's dirty-frame list is empty while the module is closed.
void ClearDirtyFrames(void* instance, void*) {
    LinkListInit(&static_cast<EngineInstance*>(instance)->dirtyFrames);
}

}  // namespace

const int32_t FrameModuleDataSize = sizeof(FrameModuleData);

constexpr FreeListModule FrameFreeListModule{.state = &coreModuleFrame,
                                             .listOffset = offsetof(FrameModuleData, frames),
                                             .registry = &frameRegistry,
                                             .entriesPerBlock = kFramesPerBlock,
                                             .alignment = kFrameAlignment,
                                             .opening = ClearDirtyFrames,
                                             .closed = ClearDirtyFrames};

PluginRegistry* FrameGetPluginRegistry() {
    return &frameRegistry;
}

int32_t FrameRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                            PluginDestructor destructor, PluginCopy copy) {
    return PluginRegistryRegister(&frameRegistry, size, id, constructor, destructor, copy);
}

int32_t FrameGetPluginOffset(uint32_t id) {
    return PluginRegistryGetOffset(&frameRegistry, id);
}

int32_t FrameRegisterPluginStream(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                  PluginStreamSize getSize) {
    return PluginRegistrySetStreamFunctions(&frameRegistry, id, read, write, getSize);
}

Frame* FrameCreate() {
    Frame* frame = AllocateFrame();
    if (frame == nullptr)
        return nullptr;
    if (PluginRegistryInitObject(&frameRegistry, frame) == nullptr) {
        ReleaseFrame(frame);
        return nullptr;
    }
    return frame;
}

int32_t FrameDestroy(Frame* frame) {
    PluginRegistryDeinitObject(&frameRegistry, frame);
    if (Parent(frame) != nullptr)
        FrameRemoveChild(frame);
    if ((Bits(frame) & FrameInDirtyList) != 0)
        Unlink(&frame->dirtyLink);
    // Each child becomes the root of its own hierarchy.
    for (Frame* child = frame->firstChild; child != nullptr;) {
        Frame* next = child->nextSibling;
        child->header.parent = nullptr;
        child->nextSibling = nullptr;
        FrameSetRoot(child, child);
        FrameMarkDirty(child);
        child = next;
    }
    frame->firstChild = nullptr;
    // Cameras, lights and instances on the frame must not keep a pointer to it.
    while (!LinkListIsEmpty(&frame->objects)) {
        LinkNode* node = frame->objects.next;
        Unlink(node);
        FromFrameLink(node)->header.parent = nullptr;
    }
    ReleaseFrame(frame);
    return 1;
}

int32_t FrameDestroyHierarchy(Frame* frame) {
    ForEachPostOrder(frame, FrameDestroy);
    return 1;
}

Frame* FrameCloneHierarchy(Frame* root) {
    // First every copy is allocated and linked (so a failure releases plain records),
    // with each source frame's root pointing at its copy; then, children before their
    // parents, the plugins construct and copy their data.
    Frame* top = nullptr;
    for (Frame* source = root; source != nullptr; source = PreOrderNext(source, root)) {
        Frame* copy = AllocateFrame();
        if (copy == nullptr) {
            if (top != nullptr)
                ReleaseCopies(top);
            FrameResetRoot(root);
            return nullptr;
        }
        std::memcpy(&copy->header, &source->header, 4);
        copy->modelling = source->modelling;
        if (top == nullptr) {
            top = copy;
        } else {
            // Copies go to the head of their parent's list: siblings come out reversed.
            Frame* parentCopy = Parent(source)->root;
            copy->nextSibling = parentCopy->firstChild;
            parentCopy->firstChild = copy;
            copy->header.parent = parentCopy;
        }
        copy->root = top;
        source->root = copy;
    }

    for (Frame* source = DeepestFirstChild(root); source != nullptr;
         source = PostOrderNext(source, root)) {
        Frame* copy = source->root;
        if (PluginRegistryInitObject(&frameRegistry, copy) == nullptr) {
            // The copies visited before this one are constructed: destroy their data.
            for (Frame* done = DeepestFirstChild(root); done != source;
                 done = PostOrderNext(done, root)) {
                PluginRegistryDeinitObject(&frameRegistry, done->root);
            }
            ReleaseCopies(top);
            FrameResetRoot(root);
            return nullptr;
        }
        PluginRegistryCopyObject(&frameRegistry, copy, source);
    }

    Bits(top) = FrameMatrixDirty | FrameObjectsDirty;
    QueueRoot(top);
    return top;
}

Frame* FrameClone(Frame* root) {
    Frame* copy = FrameCloneHierarchy(root);
    if (copy != nullptr)
        FrameResetRoot(root);
    return copy;
}

Frame* FrameAddChild(Frame* parent, Frame* child) {
    if (Parent(child) != nullptr)
        FrameRemoveChild(child);
    child->nextSibling = parent->firstChild;
    parent->firstChild = child;
    child->header.parent = parent;
    // A queued root becomes part of the parent's hierarchy.
    if ((Bits(child) & kQueuedBits) != 0) {
        if ((Bits(child) & FrameInDirtyList) != 0)
            Unlink(&child->dirtyLink);
        Bits(child) &= static_cast<uint8_t>(~FrameDirtyBits);
    }
    FrameSetRoot(child, parent->root);
    FrameMarkDirty(child);
    AdvanceCounter(child);
    AdvanceCounter(parent);
    return parent;
}

Frame* FrameRemoveChild(Frame* frame) {
    if (Parent(frame) == nullptr) {
        ErrorRaiseCore(CoreErrorFrameHasNoParent);
        return nullptr;
    }
    Frame* oldRoot = frame->root;
    FrameSetRoot(frame, frame);
    FrameMarkDirty(frame);
    UnlinkFromParent(frame);
    FrameMarkDirty(oldRoot);
    return frame;
}

Frame* FrameForEachChild(Frame* frame, FrameCallback callback, void* data) {
    for (Frame* child = frame->firstChild; child != nullptr;) {
        Frame* next = child->nextSibling;
        if (callback(child, data) == nullptr)
            break;
        child = next;
    }
    return frame;
}

Frame* FrameForEachObject(Frame* frame, FramedObjectCallback callback, void* data) {
    LinkNode* head = &frame->objects;
    for (LinkNode* node = head->next; node != head;) {
        LinkNode* next = node->next;
        if (callback(FromFrameLink(node), data) == nullptr)
            break;
        node = next;
    }
    return frame;
}

int32_t FrameCount(Frame* frame) {
    int32_t count = 0;
    for (Frame* f = frame; f != nullptr; f = PreOrderNext(f, frame))
        ++count;
    return count;
}

Matrix* FrameGetMatrix(Frame* frame) {
    return &frame->modelling;
}

Matrix* FrameGetWorldMatrix(Frame* frame) {
    if ((Bits(frame->root) & FrameHierarchyDirty) != 0)
        FrameSyncMatrices(frame->root);
    return &frame->world;
}

Frame* FrameTranslate(Frame* frame, const Vec3* offset, CombineOp op) {
    MatrixTranslate(&frame->modelling, offset, op);
    FrameMarkDirty(frame);
    AdvanceCounter(frame);
    return frame;
}

Frame* FrameScale(Frame* frame, const Vec3* factors, CombineOp op) {
    MatrixScale(&frame->modelling, factors, op);
    FrameMarkDirty(frame);
    AdvanceCounter(frame);
    return frame;
}

Frame* FrameRotate(Frame* frame, const Vec3* axis, float degrees, CombineOp op) {
    MatrixRotate(&frame->modelling, axis, degrees, op);
    FrameMarkDirty(frame);
    AdvanceCounter(frame);
    return frame;
}

Frame* FrameSetIdentity(Frame* frame) {
    SetIdentityRows(&frame->modelling);
    frame->modelling.flags |= MatrixFlagsIdentity;
    FrameMarkDirty(frame);
    AdvanceCounter(frame);
    return frame;
}

Frame* FrameMarkDirty(Frame* frame) {
    Bits(frame) |= kSyncBits;
    QueueRoot(frame->root);
    return frame;
}

int32_t FrameIsDirty(const Frame* frame) {
    return (frame->root->header.privateFlags & kQueuedBits) != 0 ? 1 : 0;
}

Frame* FrameGetParent(const Frame* frame) {
    return Parent(frame);
}

Frame* FrameGetRoot(const Frame* frame) {
    return frame->root;
}

uint8_t FrameGetUpdateCounter(const Frame* frame) {
    return frame->updateCounter;
}

Frame* FrameSetRoot(Frame* frame, Frame* root) {
    for (Frame* f = frame; f != nullptr; f = PreOrderNext(f, frame)) {
        f->root = root;
        AdvanceCounter(f);
    }
    return frame;
}

Frame* FrameResetRoot(Frame* frame) {
    Frame* parent = Parent(frame);
    return FrameSetRoot(frame, parent != nullptr ? parent->root : frame);
}

int32_t FrameSyncDirty() {
    LinkNode* list = DirtyList();
    if (LinkListIsEmpty(list))
        return 1;
    // Walk a detached copy of the list: a root that a sync callback queues meanwhile
    // goes to the engine's (now empty) list and waits for the next pass.
    LinkNode pending;
    pending.next = list->next;
    pending.previous = list->previous;
    pending.next->previous = &pending;
    pending.previous->next = &pending;
    LinkListInit(list);

    while (!LinkListIsEmpty(&pending)) {
        Frame* root = FromDirtyLink(pending.next);
        Unlink(&root->dirtyLink);
        const uint8_t bits = Bits(root) & kSyncBits;
        Bits(root) &= static_cast<uint8_t>(~FrameDirtyBits);
        if (bits != 0) {
            if ((bits & FrameMatrixDirty) != 0)
                std::memcpy(&root->world, &root->modelling, sizeof(Matrix));
            SyncObjects(root);
        }
        SyncBelow(root, bits, kSyncBits, FrameDirtyBits, true);
    }
    return 1;
}

Frame* FrameSyncMatrices(Frame* root) {
    const uint8_t bits = Bits(root);
    Bits(root) &= static_cast<uint8_t>(~(FrameHierarchyDirty | FrameMatrixDirty));
    if ((bits & FrameMatrixDirty) != 0)
        std::memcpy(&root->world, &root->modelling, sizeof(Matrix));
    SyncBelow(root, bits & FrameMatrixDirty, FrameMatrixDirty, FrameMatrixDirty, false);
    return root;
}

FramedObject* FramedObjectSetFrame(FramedObject* object, Frame* frame) {
    if (object->header.parent != nullptr)
        Unlink(&object->frameLink);
    object->header.parent = frame;
    if (frame != nullptr) {
        LinkListInsertAfter(&frame->objects, &object->frameLink);
        FrameMarkDirty(frame);
    }
    return object;
}

FramedObject* FramedObjectUnlinkFrame(FramedObject* object) {
    if (object->header.parent != nullptr)
        Unlink(&object->frameLink);
    return object;
}
