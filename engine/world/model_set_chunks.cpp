// The model set chunk (type 16) with its frame list and model instance chunks (type 20).
#include <cstdint>

#include "engine/core/engine.h"
#include "engine/core/frames.h"
#include "engine/core/streams.h"
#include "engine/world/geometry.h"
#include "engine/world/model_instances.h"
#include "engine/world/model_module.h"
#include "engine/world/world_chunks.h"

namespace {

// The set's struct: the instance count. The instance's: frame index, flags, reserved.
constexpr uint32_t kSetStructBytes = 4;
// Three 4-byte words, 3 x 4 = 12 bytes. kFrameIndex and kFlags are byte offsets into that record,
// and the last word, at offset 8, is written as 0 and not looked at on reading.
constexpr uint32_t kInstanceStructBytes = 12;
constexpr uint32_t kFrameIndex = 0;
constexpr uint32_t kFlags = 4;

// The header is counted even when the plugins have nothing to store, and a negative size counts as
// 0, so it cannot wrap to a huge value in the unsigned sum.
uint64_t ExtensionSize(PluginRegistry* registry, const void* object) {
    const int32_t size = PluginRegistryGetExtensionSize(registry, object);
    return ChunkHeaderSize + static_cast<uint64_t>(size > 0 ? size : 0);
}

// Counts what follows the instance's own chunk header: struct, geometry and extension, each with a
// header of its own. The sum stays in 64 bits, and the callers narrow it with WorldChunkClampSize.
uint64_t InstanceBodySize(const ModelInstance* instance) {
    const uint64_t geometry =
        instance->geometry != nullptr ? GeometryStreamGetSize(instance->geometry) : 0;
    return ChunkHeaderSize + kInstanceStructBytes + ChunkHeaderSize + geometry +
           ExtensionSize(ModelInstanceGetRegistry(), instance);
}

// Steps back from the link embedded in an instance to the instance itself. It must not be given
// the list head, which lies in the set, so the loops here stop before it.
ModelInstance* InstanceOfSetLink(LinkNode* node) {
    return LinkNodeOwner<ModelInstance>(node, offsetof(ModelInstance, setLink));
}

// The set's own header is left out, but each instance's is added in the loop because
// InstanceBodySize leaves it out. The terms must match what WriteModelSet writes, since this sum
// goes into the chunk header.
uint64_t SetBodySize(const ModelSet* set, const FrameList& frames) {
    uint64_t size =
        ChunkHeaderSize + kSetStructBytes + ChunkHeaderSize + FrameListStreamGetSize(&frames);
    for (LinkNode* node = set->instanceList.next; node != &set->instanceList; node = node->next)
        size += ChunkHeaderSize + InstanceBodySize(InstanceOfSetLink(node));
    return size + ExtensionSize(ModelSetGetRegistry(), set);
}

// The frame list of the set's hierarchy, or false (the set has no frame, or the list
// could not be had).
bool BuildFrames(const ModelSet* set, FrameList* out) {
    *out = FrameList{nullptr, 0};
    Frame* root = ModelSetGetFrame(set);
    if (root == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument, "model set without frame");
        return false;
    }
    return FrameListBuild(out, root) != nullptr;
}

// The chunk of that type and a readable version; a wrong version fails without a code.
bool FindChunkOfReadableVersion(Stream* stream, uint32_t type, uint32_t* size) {
    uint32_t version = 0;
    return StreamFindChunk(stream, type, size, &version) != 0 && ChunkVersionIsValid(version);
}

// Every frame of a list read for a set must hang below frame 0, the set's root: the set
// releases only that hierarchy.
bool AllUnderFirst(const FrameList& frames) {
    // Starts at 1 because frame 0 is the root. A later frame without a parent would be a second
    // root, which destroying the set would not reach. Lists of 0 or 1 frames pass, so the caller
    // tests for an empty list itself.
    for (int32_t i = 1; i < frames.count; ++i) {
        if (FrameGetParent(frames.frames[i]) == nullptr)
            return false;
    }
    return true;
}

// Whether the instance's chunk can be written as its reader reads it back: its frame in
// the list, a geometry whose chunk can be written. frameIndex: where its frame is.
bool InstanceIsWritable(const ModelInstance* instance, const FrameList* frames,
                        int32_t* frameIndex) {
    const Frame* frame = ModelInstanceGetFrame(instance);
    // The search also fills frameIndex, the value that is stored in place of the frame pointer.
    if (frame == nullptr || FrameListFindFrame(frames, frame, frameIndex) == 0) {
        ErrorRaiseCommon(ErrorInvalidParameter, "instance frame outside its set");
        return false;
    }
    if (instance->geometry == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument, "instance without geometry");
        return false;
    }
    return GeometryStreamCanWrite(instance->geometry);
}

}  // namespace

uint32_t ModelInstanceStreamGetSize(const ModelInstance* instance) {
    return WorldChunkClampSize(InstanceBodySize(instance));
}

uint32_t ModelSetStreamGetSize(const ModelSet* set) {
    FrameList frames;
    // 0 stands for failure and cannot be mistaken for a size, as the struct alone takes 4 bytes.
    if (!BuildFrames(set, &frames))
        return 0;
    const uint64_t size = SetBodySize(set, frames);
    FrameListDestroy(&frames);
    return WorldChunkClampSize(size);
}

namespace {

const ModelInstance* WriteInstance(const ModelInstance* instance, const FrameList* frames,
                                   Stream* stream) {
    int32_t frameIndex = 0;
    // WriteModelSet has already checked its instances, but ModelInstanceStreamWrite can also be
    // called directly, and the frame index is needed here anyway.
    if (!InstanceIsWritable(instance, frames, &frameIndex))
        return nullptr;
    const uint32_t words[3] = {static_cast<uint32_t>(frameIndex), instance->object.header.flags, 0};
    // The order is header, struct, geometry, extension, the order in which ModelInstanceStreamRead
    // looks for them. The chain stops at the first write that fails.
    if (StreamWriteChunkHeader(stream, ChunkTypeModelInstance, ModelInstanceStreamGetSize(instance),
                               EngineVersion) == nullptr ||
        StreamWriteChunkHeader(stream, ChunkTypeStruct, kInstanceStructBytes, EngineVersion) ==
            nullptr ||
        StreamWriteInt32Array(stream, words, sizeof(words)) == nullptr ||
        GeometryStreamWrite(instance->geometry, stream) == nullptr ||
        PluginRegistryWriteExtension(ModelInstanceGetRegistry(), stream, instance) == nullptr) {
        return nullptr;
    }
    return instance;
}

}  // namespace

const ModelInstance* ModelInstanceStreamWrite(const ModelInstance* instance,
                                              const FrameList* frames, Stream* stream) {
    return StreamWriteAnswer(stream, WriteInstance(instance, frames, stream));
}

namespace {

const ModelSet* WriteModelSet(const ModelSet* set, Stream* stream) {
    FrameList frames;
    if (!BuildFrames(set, &frames))
        return nullptr;
    // What the reader would refuse is refused before anything is written.
    bool writable = FrameListStreamCanWrite(&frames);
    // A dry run over the instances. The index found is dropped, and WriteInstance looks it up
    // again.
    for (LinkNode* node = set->instanceList.next; writable && node != &set->instanceList;
         node = node->next) {
        int32_t frameIndex = 0;
        writable = InstanceIsWritable(InstanceOfSetLink(node), &frames, &frameIndex);
    }
    if (!writable) {
        FrameListDestroy(&frames);
        return nullptr;
    }
    // The reader asks for exactly this many instance chunks, so the count has to come from the
    // same list that is walked below.
    const uint32_t count = static_cast<uint32_t>(ModelSetGetModelInstanceCount(set));
    bool written = StreamWriteChunkHeader(stream, ChunkTypeModelSet,
                                          WorldChunkClampSize(SetBodySize(set, frames)),
                                          EngineVersion) != nullptr &&
                   StreamWriteChunkHeader(stream, ChunkTypeStruct, kSetStructBytes,
                                          EngineVersion) != nullptr &&
                   StreamWriteInt32Array(stream, &count, sizeof(count)) != nullptr &&
                   FrameListStreamWrite(&frames, stream) != nullptr;
    for (LinkNode* node = set->instanceList.next; written && node != &set->instanceList;
         node = node->next) {
        written = ModelInstanceStreamWrite(InstanceOfSetLink(node), &frames, stream) != nullptr;
    }
    // The list served only to turn frames into indices. It is released on success and failure
    // alike, before the extension, which needs just the set.
    FrameListDestroy(&frames);
    if (!written || PluginRegistryWriteExtension(ModelSetGetRegistry(), stream, set) == nullptr)
        return nullptr;
    return set;
}

}  // namespace

const ModelSet* ModelSetStreamWrite(const ModelSet* set, Stream* stream) {
    return StreamWriteAnswer(stream, WriteModelSet(set, stream));
}

// The instance returned belongs to the caller and is in no set yet. Its frame is borrowed from the
// list, so the hierarchy must outlive the instance's use of it.
ModelInstance* ModelInstanceStreamRead(Stream* stream, const FrameList* frames) {
    uint32_t size = 0;
    uint8_t record[kInstanceStructBytes];
    if (!WorldFindChunk(stream, ChunkTypeStruct, &size) ||
        !WorldReadStructRecord(stream, size, record, kInstanceStructBytes)) {
        return nullptr;
    }
    ModelInstance* instance = ModelInstanceCreate();
    if (instance == nullptr)
        return nullptr;
    // Only the low 8 bits of the stored word are kept: 0x105 becomes 0x05.
    instance->object.header.flags = static_cast<uint8_t>(WorldRecordWord(record, kFlags));
    ++instance->changeCount;
    Geometry* geometry = nullptr;
    if (FindChunkOfReadableVersion(stream, ChunkTypeGeometry, &size))
        geometry = GeometryStreamRead(stream);
    if (geometry == nullptr) {
        ModelInstanceDestroy(instance);
        return nullptr;
    }
    ModelInstanceSetGeometry(instance, geometry, 0);
    GeometryDestroy(geometry);  // the instance holds its own reference
    const uint32_t frameIndex = WorldRecordWord(record, kFrameIndex);
    // Compared unsigned, so an index such as 0xFFFFFFFF is refused rather than read as -1. With 3
    // frames, 0 to 2 pass and 3 fails.
    if (frameIndex >= static_cast<uint32_t>(frames->count)) {
        ErrorRaiseCommon(ErrorInvalidParameter, "instance frame index");
        ModelInstanceDestroy(instance);
        return nullptr;
    }
    ModelInstanceSetFrame(instance, frames->frames[frameIndex]);
    // Read last, so the plugins meet an instance that already has its flags, geometry and frame.
    if (PluginRegistryReadExtension(ModelInstanceGetRegistry(), stream, instance) == nullptr) {
        ModelInstanceDestroy(instance);
        return nullptr;
    }
    return instance;
}

ModelSet* ModelSetStreamRead(Stream* stream) {
    uint32_t count = 0;
    uint32_t consumed = 0;
    // The count is read before the set is created, so a failure here leaves nothing to release.
    if (ModelSetStreamReadCount(stream, &count, &consumed) == nullptr)
        return nullptr;
    ModelSet* set = ModelSetCreate();
    if (set == nullptr)
        return nullptr;
    uint32_t size = 0;
    FrameList frames{nullptr, 0};
    if (!WorldFindChunk(stream, ChunkTypeFrameList, &size) ||
        FrameListStreamRead(stream, &frames) == nullptr) {
        ModelSetDestroy(set);
        return nullptr;
    }
    // The empty test comes first because frame 0 is used below. The set does not hold the frames
    // yet, so ModelSetDestroy would not reach them and the hierarchies are destroyed separately.
    if (frames.count == 0 || !AllUnderFirst(frames)) {
        ErrorRaiseCommon(ErrorInvalidParameter, "model set frame list");
        FrameListDestroyHierarchies(&frames);
        ModelSetDestroy(set);
        return nullptr;
    }
    // From here the set owns the hierarchy, and each instance read joins the set.
    ModelSetSetFrame(set, frames.frames[0]);
    bool read = true;
    // Stops at the first instance that fails, so a count larger than the number of chunks ends the
    // read instead of running on. Each add goes in at the head of the set's list, so a later walk
    // meets the instances in the reverse of stream order.
    for (uint32_t i = 0; read && i < count; ++i) {
        ModelInstance* instance = nullptr;
        if (FindChunkOfReadableVersion(stream, ChunkTypeModelInstance, &size))
            instance = ModelInstanceStreamRead(stream, &frames);
        if (instance == nullptr)
            read = false;
        else
            ModelSetAddModelInstance(set, instance);
    }
    // Kept until now because every instance looks up its frame in it. The frames themselves stay
    // with the set.
    FrameListDestroy(&frames);
    // One call undoes everything on failure: ModelSetDestroy releases the instances added so far
    // and then the frame hierarchy.
    if (!read || PluginRegistryReadExtension(ModelSetGetRegistry(), stream, set) == nullptr) {
        ModelSetDestroy(set);
        return nullptr;
    }
    return set;
}

// Returns count itself on success. On failure it returns null and leaves both outputs unwritten.
uint32_t* ModelSetStreamReadCount(Stream* stream, uint32_t* count, uint32_t* consumed) {
    uint32_t size = 0;
    uint8_t record[kSetStructBytes];
    if (!WorldFindChunk(stream, ChunkTypeStruct, &size))
        return nullptr;
    // A struct longer than 4 bytes is accepted, and consumed then covers its full stated size: a
    // struct of 12 bytes gives ChunkHeaderSize + 12.
    if (size < kSetStructBytes) {
        ErrorRaiseCommon(ErrorInvalidParameter, "model set struct");
        return nullptr;
    }
    if (!WorldReadStructRecord(stream, size, record, kSetStructBytes))
        return nullptr;
    *count = WorldRecordWord(record, 0);
    *consumed = ChunkHeaderSize + size;
    return count;
}
