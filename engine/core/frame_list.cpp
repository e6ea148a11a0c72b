// Frame lists: a hierarchy flattened so that every parent comes before its children,
// and its chunk (type 14): a struct chunk of 56-byte frame records followed by each
// frame's extension chunk.
#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/frames.h"
#include "engine/core/memory_functions.h"
#include "engine/core/streams.h"

namespace {

constexpr uint32_t kRecordWords = 14;
constexpr uint32_t kRecordBytes = kRecordWords * 4;  // 56
// The first pointer array of a list read from a stream that cannot tell its size.
constexpr int32_t kFramesFirstCapacity = 16;
// Twelve matrix floats, the parent index and the flags word.
constexpr uint32_t kParentWord = 12;
constexpr uint32_t kFlagsWord = 13;
// The limits that tell an orthonormal matrix from a general one on reading.
const float kClassifyError = std::bit_cast<float>(0x3C23D70Au);        // 0.01
const float kClassifyDeterminant = std::bit_cast<float>(0x3F7D70A4u);  // 0.99

void RowsToReals(const Matrix& m, float* reals) {
    const Vec3 rows[4] = {m.right, m.up, m.at, m.pos};
    for (int i = 0; i < 4; ++i) {
        reals[3 * i] = rows[i].x;
        reals[3 * i + 1] = rows[i].y;
        reals[3 * i + 2] = rows[i].z;
    }
}

void RowsToWords(const Matrix& m, uint32_t* words) {
    float reals[kParentWord];
    RowsToReals(m, reals);
    for (uint32_t i = 0; i < kParentWord; ++i)
        words[i] = std::bit_cast<uint32_t>(reals[i]);
}

void RealsToRows(const float* reals, Matrix* m) {
    Vec3* rows[4] = {&m->right, &m->up, &m->at, &m->pos};
    for (int i = 0; i < 4; ++i)
        *rows[i] = {reals[3 * i], reals[3 * i + 1], reals[3 * i + 2]};
}

// Stored flags are not trusted: a matrix close enough to a rotation is marked
// orthonormal (never identity), anything else general.
void ClassifyMatrix(Matrix* m) {
    if (MatrixNormalError(m) > kClassifyError || MatrixOrthogonalError(m) > kClassifyError ||
        MatrixDeterminant(m) < kClassifyDeterminant) {
        m->flags &= ~MatrixFlagsIdentity;
    } else {
        m->flags &= ~MatrixFlagIdentity;
    }
}

// The rules of the chunk's fields, each asked by the reader of what it reads and by the
// writer of what it would write, before its first byte (ErrorInvalidParameter when one
// fails).
//
// The count: not negative, its records within the struct's structBytes.
bool CountFits(int64_t count, uint64_t structBytes) {
    if (count < 0 || structBytes < 4 ||
        static_cast<uint64_t>(count) * kRecordBytes > structBytes - 4) {
        ErrorRaiseCommon(ErrorInvalidParameter, "frame list count");
        return false;
    }
    return true;
}

// A record's parent: an earlier record of the list, or -1 for a root.
bool ParentIndexFits(int32_t parentIndex, int32_t index) {
    if (parentIndex < -1 || parentIndex >= index) {
        ErrorRaiseCommon(ErrorInvalidParameter, "frame list parent index");
        return false;
    }
    return true;
}

// Where the frame's parent stands in the list: -1 for a root; false, with the error, when
// the parent is not listed or does not come first.
bool ParentIndexOf(const FrameList* list, int32_t index, int32_t* parentIndex) {
    *parentIndex = -1;
    const Frame* parent = FrameGetParent(list->frames[index]);
    if (parent != nullptr && FrameListFindFrame(list, parent, parentIndex) == 0) {
        ErrorRaiseCommon(ErrorInvalidParameter, "frame parent outside the list");
        return false;
    }
    return ParentIndexFits(*parentIndex, index);
}

// Destroys every hierarchy made from the first `created` frames of a read that failed.
void DestroyRead(FrameList* list, int32_t created) {
    list->count = created;
    FrameListDestroyHierarchies(list);
}

}  // namespace

FrameList* FrameListBuild(FrameList* out, Frame* root) {
    // Without a root there is no hierarchy to list (and no block to hold it).
    if (root == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return nullptr;
    }
    const int32_t count = FrameCount(root);
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(Frame*);
    auto** frames = static_cast<Frame**>(MemoryAllocate(static_cast<size_t>(bytes)));
    if (frames == nullptr) {
        ErrorRaiseOutOfMemory(bytes);
        return nullptr;
    }
    // List order of a frame c is c, then the order of its next sibling, then that of
    // its first child. Frames still to visit wait on a stack kept at the array's end:
    // listed and waiting frames are distinct, so together they never exceed count.
    int32_t listed = 0;
    int32_t stackBottom = count;
    frames[listed++] = root;
    if (root->firstChild != nullptr)
        frames[--stackBottom] = root->firstChild;
    while (stackBottom < count) {
        Frame* frame = frames[stackBottom++];
        frames[listed++] = frame;
        if (frame->firstChild != nullptr)
            frames[--stackBottom] = frame->firstChild;
        if (frame->nextSibling != nullptr)
            frames[--stackBottom] = frame->nextSibling;
    }
    out->frames = frames;
    out->count = count;
    return out;
}

// Each frame hangs below an earlier one or is a root, so the roots hold them all; the
// others are forgotten first, as destroying a hierarchy frees its members.
FrameList* FrameListDestroyHierarchies(FrameList* list) {
    for (int32_t i = 0; i < list->count; ++i) {
        if (FrameGetParent(list->frames[i]) != nullptr)
            list->frames[i] = nullptr;
    }
    for (int32_t i = 0; i < list->count; ++i) {
        if (list->frames[i] != nullptr)
            FrameDestroyHierarchy(list->frames[i]);
    }
    if (list->frames != nullptr)
        MemoryFree(list->frames);
    list->frames = nullptr;
    list->count = 0;
    return list;
}

FrameList* FrameListDestroy(FrameList* list) {
    if (list->count != 0)
        MemoryFree(list->frames);
    list->frames = nullptr;
    list->count = 0;
    return list;
}

int32_t FrameListFindFrame(const FrameList* list, const Frame* frame, int32_t* index) {
    for (int32_t i = 0; i < list->count; ++i) {
        if (list->frames[i] == frame) {
            *index = i;
            return 1;
        }
    }
    return 0;
}

uint32_t FrameListStreamGetSize(const FrameList* list) {
    uint64_t size = ChunkHeaderSize + 4 + static_cast<uint64_t>(list->count) * kRecordBytes;
    for (int32_t i = 0; i < list->count; ++i) {
        size += ChunkHeaderSize + static_cast<uint64_t>(PluginRegistryGetExtensionSize(
                                      FrameGetPluginRegistry(), list->frames[i]));
    }
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

bool FrameListStreamCanWrite(const FrameList* list) {
    // The count first: the records are walked by it.
    if (!CountFits(list->count, UINT32_MAX))
        return false;
    for (int32_t i = 0; i < list->count; ++i) {
        int32_t parentIndex = -1;
        if (!ParentIndexOf(list, i, &parentIndex))
            return false;
        float reals[kParentWord];
        RowsToReals(list->frames[i]->modelling, reals);
        if (!StreamRealsAreFinite(reals, sizeof(reals)))
            return false;
    }
    return true;
}

namespace {

const FrameList* WriteFrameList(const FrameList* list, Stream* stream) {
    const uint32_t count = static_cast<uint32_t>(list->count);
    if (!FrameListStreamCanWrite(list))
        return nullptr;
    if (StreamWriteChunkHeader(stream, ChunkTypeFrameList, FrameListStreamGetSize(list),
                               EngineVersion) == nullptr ||
        StreamWriteChunkHeader(stream, ChunkTypeStruct, 4 + kRecordBytes * count, EngineVersion) ==
            nullptr ||
        StreamWriteInt32Array(stream, &count, 4) == nullptr) {
        return nullptr;
    }
    for (int32_t i = 0; i < list->count; ++i) {
        const Frame* frame = list->frames[i];
        int32_t parentIndex = -1;
        if (!ParentIndexOf(list, i, &parentIndex))
            return nullptr;
        uint32_t words[kRecordWords];
        RowsToWords(frame->modelling, words);
        words[kParentWord] = static_cast<uint32_t>(parentIndex);
        words[kFlagsWord] = frame->modelling.flags;
        if (StreamWriteInt32Array(stream, words, kRecordBytes) == nullptr)
            return nullptr;
    }
    for (int32_t i = 0; i < list->count; ++i) {
        if (PluginRegistryWriteExtension(FrameGetPluginRegistry(), stream, list->frames[i]) ==
            nullptr) {
            return nullptr;
        }
    }
    return list;
}

}  // namespace

const FrameList* FrameListStreamWrite(const FrameList* list, Stream* stream) {
    return StreamWriteAnswer(stream, WriteFrameList(list, stream));
}

FrameList* FrameListStreamRead(Stream* stream, FrameList* out) {
    out->frames = nullptr;
    out->count = 0;
    uint32_t size = 0, version = 0;
    if (StreamFindChunk(stream, ChunkTypeStruct, &size, &version) == 0)
        return nullptr;
    if (!ChunkVersionIsValid(version)) {
        ErrorRaise(ErrorPluginCommon, ErrorMakeCode(ErrorChunkVersion, ChunkTypeStruct));
        return nullptr;
    }
    if (size < 4) {
        ErrorRaiseCommon(ErrorInvalidParameter, "frame list count");
        return nullptr;
    }
    int32_t count = 0;
    if (StreamReadInt32Array(stream, &count, 4) == nullptr)
        return nullptr;
    // The records must fit in the struct chunk and in what the stream still holds,
    // before anything is allocated for them.
    if (!CountFits(count, size))
        return nullptr;
    const uint64_t recordBytes = static_cast<uint64_t>(count) * kRecordBytes;
    uint64_t remaining = 0;
    const bool sizeKnown = StreamGetRemaining(stream, &remaining);
    if (sizeKnown && recordBytes > remaining) {
        ErrorRaiseCommon(ErrorInvalidParameter, "frame list count");
        return nullptr;
    }
    // A stream that knows its size has vouched for the count: the array is made at once.
    // Otherwise it grows as records arrive, so a claimed count costs nothing until its
    // records are there.
    int32_t capacity = 0;
    auto reserve = [&](int32_t wanted) {
        const uint64_t bytes = static_cast<uint64_t>(wanted) * sizeof(Frame*);
        auto** frames =
            static_cast<Frame**>(MemoryReallocate(out->frames, static_cast<size_t>(bytes)));
        if (frames == nullptr) {
            ErrorRaiseOutOfMemory(bytes);
            return false;
        }
        out->frames = frames;
        capacity = wanted;
        return true;
    };
    if (count != 0 && !reserve(sizeKnown ? count : std::min(count, kFramesFirstCapacity))) {
        DestroyRead(out, 0);
        return nullptr;
    }
    out->count = count;

    for (int32_t i = 0; i < count; ++i) {
        if (i == capacity && !reserve(static_cast<int32_t>(
                                 std::min<int64_t>(count, static_cast<int64_t>(capacity) * 2)))) {
            DestroyRead(out, i);
            return nullptr;
        }
        // The matrix as reals (one holding a NaN or an infinity is refused), then the
        // parent index and the flags.
        float reals[kParentWord];
        uint32_t tail[kRecordWords - kParentWord];
        if (StreamReadRealArray(stream, reals, sizeof(reals)) == nullptr ||
            StreamReadInt32Array(stream, tail, sizeof(tail)) == nullptr) {
            DestroyRead(out, i);
            return nullptr;
        }
        const int32_t parentIndex = static_cast<int32_t>(tail[0]);
        if (!ParentIndexFits(parentIndex, i)) {
            DestroyRead(out, i);
            return nullptr;
        }
        Frame* frame = FrameCreate();
        if (frame == nullptr) {
            DestroyRead(out, i);
            return nullptr;
        }
        RealsToRows(reals, &frame->modelling);
        ClassifyMatrix(&frame->modelling);
        out->frames[i] = frame;
        if (parentIndex >= 0)
            FrameAddChild(out->frames[parentIndex], frame);
        else
            FrameMarkDirty(frame);  // so that its world matrices get computed
    }
    // A struct chunk longer than its records: the extensions start after it.
    const uint64_t excess = size - 4u - recordBytes;
    if (excess != 0 && StreamSkip(stream, static_cast<uint32_t>(excess)) == nullptr) {
        DestroyRead(out, count);
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (PluginRegistryReadExtension(FrameGetPluginRegistry(), stream, out->frames[i]) ==
            nullptr) {
            DestroyRead(out, count);
            return nullptr;
        }
    }
    return out;
}
