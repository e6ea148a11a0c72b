// Frames: the engine's transform hierarchy, with deferred synchronisation; the common
// start of every engine object (ObjectHeader) and of the objects placed by a frame
// (FramedObject); and the frame list with its chunk (type 14).
//
// A changed frame is only marked dirty and its root queued in the engine's dirty-frame
// list; world matrices are recomputed, top-down, and the sync callbacks of the objects
// on changed frames run, when FrameSyncDirty walks the queued roots (a camera's begin
// render). FrameGetWorldMatrix brings one hierarchy's matrices up to date on demand.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/core/math.h"
#include "engine/core/memory.h"
#include "engine/core/plugins.h"

struct Stream;

enum ObjectType : uint8_t {
    ObjectTypeFrame = 0,
    ObjectTypeModelInstance = 1,
    ObjectTypeModelSet = 2,
    ObjectTypeLight = 3,
    ObjectTypeCamera = 4,
    ObjectTypeTextureDictionary = 6,
    ObjectTypeWorld = 7,
    ObjectTypeGeometry = 8,
};

// The first bytes of every engine object.
struct ObjectHeader {
    uint8_t type;          // ObjectType
    uint8_t subType;       // defined by the object's module (a light's type, ...)
    uint8_t flags;         // public flags of the object's module
    uint8_t privateFlags;  // internal flags (a frame's FrameDirtyFlags)
    void* parent;          // a frame's parent; the frame an object is attached to
};

struct FramedObject;
// Called after the world matrix of the object's frame has changed.
using FramedObjectSyncCallback = FramedObject* (*)(FramedObject* object);

// The start of cameras, model instances and lights.
struct FramedObject {
    ObjectHeader header;  // parent: the frame the object is attached to, or null
    LinkNode frameLink;   // in that frame's object list
    FramedObjectSyncCallback sync;
};

enum FrameDirtyFlags : uint8_t {
    FrameHierarchyDirty = 1,  // on a root: some world matrix below must be recomputed
    FrameInDirtyList = 2,     // on a root: linked in the dirty-frame list
    FrameMatrixDirty = 4,     // this frame's world matrix and its descendants' are stale
    FrameObjectsDirty = 8,    // this frame's objects and its descendants' want a sync
};
constexpr uint8_t FrameDirtyBits =
    FrameHierarchyDirty | FrameInDirtyList | FrameMatrixDirty | FrameObjectsDirty;

struct Frame {
    ObjectHeader header;    // type 0; privateFlags: FrameDirtyFlags; parent: Frame*
    uint8_t updateCounter;  // advanced by structural and transform changes
    LinkNode dirtyLink;     // in the dirty-frame list while this root is queued
    LinkNode objects;       // the attached FramedObjects, most recent first
    Matrix modelling;       // relative to the parent
    Matrix world;           // modelling * parent's world (a root: its modelling)
    Frame* firstChild;      // the most recently added child
    Frame* nextSibling;
    Frame* root;  // the top of the hierarchy; during a clone, this frame's copy
    // Frame plugin data follows.
};
static_assert(std::is_trivially_copyable_v<Frame> && std::is_standard_layout_v<Frame>);

using FrameCallback = Frame* (*)(Frame* frame, void* data);
using FramedObjectCallback = FramedObject* (*)(FramedObject* object, void* data);

Frame* FrameCreate();
int32_t FrameDestroy(Frame* frame);
int32_t FrameDestroyHierarchy(Frame* frame);
// Copies the hierarchy below root; every source frame's root then points at its copy
// until the caller restores them with FrameResetRoot.
Frame* FrameCloneHierarchy(Frame* root);
// The same, with the source's roots restored.
Frame* FrameClone(Frame* root);
Frame* FrameAddChild(Frame* parent, Frame* child);
Frame* FrameRemoveChild(Frame* frame);
// The walks read the next element before the callback and stop at a null result.
Frame* FrameForEachChild(Frame* frame, FrameCallback callback, void* data);
Frame* FrameForEachObject(Frame* frame, FramedObjectCallback callback, void* data);
int32_t FrameCount(Frame* frame);
// The modelling matrix, to be changed in place; then call FrameMarkDirty.
Matrix* FrameGetMatrix(Frame* frame);
Matrix* FrameGetWorldMatrix(Frame* frame);
// The matrix module's transforms on the modelling matrix (a refused one leaves it as it
// was, its error recorded); the frame is returned and marked dirty either way.
Frame* FrameTranslate(Frame* frame, const Vec3* offset, CombineOp op);
Frame* FrameScale(Frame* frame, const Vec3* factors, CombineOp op);
Frame* FrameRotate(Frame* frame, const Vec3* axis, float degrees, CombineOp op);
Frame* FrameSetIdentity(Frame* frame);
Frame* FrameMarkDirty(Frame* frame);
int32_t FrameIsDirty(const Frame* frame);
Frame* FrameGetParent(const Frame* frame);
Frame* FrameGetRoot(const Frame* frame);
uint8_t FrameGetUpdateCounter(const Frame* frame);
Frame* FrameSetRoot(Frame* frame, Frame* root);
Frame* FrameResetRoot(Frame* frame);
int32_t FrameSyncDirty();
Frame* FrameSyncMatrices(Frame* root);

// Frame plugins register before the engine is opened.
int32_t FrameRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                            PluginDestructor destructor, PluginCopy copy);
int32_t FrameGetPluginOffset(uint32_t id);
int32_t FrameRegisterPluginStream(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                  PluginStreamSize getSize);
// The frame plugin registry (for the frames' extension chunks).
PluginRegistry* FrameGetPluginRegistry();

// Attaches the object to the frame (null detaches it) and marks the frame dirty.
FramedObject* FramedObjectSetFrame(FramedObject* object, Frame* frame);
// Takes the object out of its frame's list, leaving its parent as it is.
FramedObject* FramedObjectUnlinkFrame(FramedObject* object);

// ---------------------------------------------------------------------------------------
// Frame lists: a hierarchy flattened with every parent before its children.

struct FrameList {
    Frame** frames;
    int32_t count;
};

// The hierarchy under root into a new array; null with ErrorInvalidArgument for a null
// root, or ErrorOutOfMemory.
FrameList* FrameListBuild(FrameList* out, Frame* root);
// Frees the array (the frames stay).
FrameList* FrameListDestroy(FrameList* list);
// Destroys every frame of the list (the hierarchies of its roots), then the array. The
// list must hold whole hierarchies, parents before children.
FrameList* FrameListDestroyHierarchies(FrameList* list);
int32_t FrameListFindFrame(const FrameList* list, const Frame* frame, int32_t* index);
// The body size of the list's chunk 14.
uint32_t FrameListStreamGetSize(const FrameList* list);
// Whether the list can be written as its reader reads it back: a count that is not negative
// and whose records a struct chunk holds, every frame's parent in the list before it (else
// ErrorInvalidParameter, as the reader refuses), every modelling matrix finite (else the
// error of StreamRealsAreFinite). The writers of chunks that hold a frame list ask it first.
bool FrameListStreamCanWrite(const FrameList* list);
// Writes the chunk 14 header and body; null, with nothing written, when the list cannot be
// written (FrameListStreamCanWrite).
const FrameList* FrameListStreamWrite(const FrameList* list, Stream* stream);
// Reads a chunk 14 body (its header found by the caller) into new frames. On failure
// nothing read stays behind and out is left empty; damage (a parent index that is not an
// earlier record's, a matrix holding a NaN or an infinity) is ErrorInvalidParameter.
FrameList* FrameListStreamRead(Stream* stream, FrameList* out);
