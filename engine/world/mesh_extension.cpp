// The mesh extension (plugin 0x50E): a built MeshHeader in its owner's extension chunk.
#include "engine/core/memory_functions.h"
#include "engine/core/streams.h"
#include "engine/world/materials.h"
#include "engine/world/mesh_build.h"
#include "engine/world/world_chunks.h"
#include "engine/world/world_modules.h"

namespace {

constexpr uint32_t kHeadWords = 3;     // flags, meshCount, totalIndexCount
constexpr uint32_t kMeshWords = 2;     // indexCount, material index
constexpr uint32_t kIndexBatch = 256;  // indices converted and streamed at a time

uint64_t BodySize(uint64_t meshCount, uint64_t totalIndexCount) {
    return 4 * kHeadWords + 4 * kMeshWords * meshCount + 4 * totalIndexCount;
}

void RaiseMalformed() {
    ErrorRaiseCommon(ErrorInvalidParameter, "mesh extension");
}

Stream* WriteIndices(Stream* stream, const uint16_t* indices, uint32_t count) {
    uint32_t words[kIndexBatch];
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = count - done < kIndexBatch ? count - done : kIndexBatch;
        for (uint32_t i = 0; i < n; ++i)
            words[i] = indices[done + i];
        if (StreamWriteInt32Array(stream, words, n * 4) == nullptr)
            return nullptr;
        done += n;
    }
    return stream;
}

// The rules of the body's fields, each asked by the reader of what it reads and by the
// writer (MeshExtensionCanWrite) of what it would write; ErrorInvalidParameter when one
// fails.
//
// The header's flags: lists or strips.
bool FlagsFit(uint32_t flags) {
    if (flags > MeshHeaderStrips) {
        RaiseMalformed();
        return false;
    }
    return true;
}

// The vertex indices stay below this bound: the owner's vertex count, or 1 for an owner
// without vertices, which stores index 0 for its triangles.
uint32_t IndexLimit(const MeshExtensionOwner* owner) {
    const uint64_t limit = owner->vertexCount > 0 ? owner->vertexCount : 1;
    return limit > 0x10000 ? 0x10000 : static_cast<uint32_t>(limit);
}

// The index the writer stores for a mesh's material: its entry in the owner's list, 0 when
// it is not there (the null material included).
uint32_t WrittenMaterialIndex(const MaterialList* materials, const Material* material) {
    const int32_t found = MaterialListFindMaterial(materials, material);
    return found < 0 ? 0u : static_cast<uint32_t>(found);
}

bool IndexFits(uint32_t index, uint32_t limit) {
    if (index >= limit) {
        RaiseMalformed();
        return false;
    }
    return true;
}

// A mesh's index count: strips of 0 or at least 3, lists of whole triangles, within what
// the header's total leaves.
bool IndexCountFits(uint32_t flags, uint32_t indexCount, uint32_t left) {
    const bool shaped =
        (flags & MeshHeaderStrips) != 0 ? indexCount == 0 || indexCount >= 3 : indexCount % 3 == 0;
    if (!shaped || indexCount > left) {
        RaiseMalformed();
        return false;
    }
    return true;
}

// Reads count indices, each below limit. False on a stream failure or, with the error
// recorded, on an index outside the owner.
bool ReadIndices(Stream* stream, uint16_t* indices, uint32_t count, uint32_t limit) {
    uint32_t words[kIndexBatch];
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = count - done < kIndexBatch ? count - done : kIndexBatch;
        if (StreamReadInt32Array(stream, words, n * 4) == nullptr)
            return false;
        for (uint32_t i = 0; i < n; ++i) {
            if (!IndexFits(words[i], limit))
                return false;
            indices[done + i] = static_cast<uint16_t>(words[i]);
        }
        done += n;
    }
    return true;
}

// The material a stored index names, or false (error recorded) when it names none.
bool MaterialAt(const MaterialList* materials, uint32_t index, Material** material) {
    if (index < static_cast<uint32_t>(materials->count)) {
        *material = MaterialListGetMaterial(materials, static_cast<int32_t>(index));
        return true;
    }
    // What a header whose every mesh had the null material stores for an empty list.
    if (index == 0 && materials->count == 0) {
        *material = nullptr;
        return true;
    }
    RaiseMalformed();
    return false;
}

MeshHeader* FailRead(MeshHeader* header) {
    MemoryFree(header);
    return nullptr;
}

}  // namespace

uint32_t MeshExtensionGetSize(const MeshHeader* header) {
    return WorldChunkClampSize(BodySize(header->meshCount, header->totalIndexCount));
}

bool MeshExtensionCanWrite(const MeshHeader* header, const MeshExtensionOwner* owner) {
    if (!FlagsFit(header->flags))
        return false;
    const uint32_t limit = IndexLimit(owner);
    const Mesh* meshes = MeshHeaderGetMeshes(header);
    uint32_t placed = 0;
    for (uint32_t m = 0; m < header->meshCount; ++m) {
        const Mesh& mesh = meshes[m];
        if (!IndexCountFits(header->flags, mesh.indexCount, header->totalIndexCount - placed))
            return false;
        // The index written must name the mesh's own material when read: the null material
        // has no index but in an empty list.
        Material* named = nullptr;
        if (!MaterialAt(owner->materials, WrittenMaterialIndex(owner->materials, mesh.material),
                        &named) ||
            named != mesh.material) {
            ErrorRaiseCommon(ErrorInvalidParameter, "mesh material outside its owner's list");
            return false;
        }
        for (uint32_t i = 0; i < mesh.indexCount; ++i) {
            if (!IndexFits(mesh.indices[i], limit))
                return false;
        }
        placed += mesh.indexCount;
    }
    if (placed != header->totalIndexCount) {
        RaiseMalformed();
        return false;
    }
    return true;
}

Stream* MeshExtensionWrite(const MeshHeader* header, const void* /*owner*/, Stream* stream,
                           const MaterialList* materials) {
    const uint32_t head[kHeadWords] = {header->flags, header->meshCount, header->totalIndexCount};
    if (StreamWriteInt32Array(stream, head, sizeof(head)) == nullptr)
        return nullptr;
    const Mesh* meshes = MeshHeaderGetMeshes(header);
    for (uint32_t m = 0; m < header->meshCount; ++m) {
        const uint32_t words[kMeshWords] = {meshes[m].indexCount,
                                            WrittenMaterialIndex(materials, meshes[m].material)};
        if (StreamWriteInt32Array(stream, words, sizeof(words)) == nullptr ||
            WriteIndices(stream, meshes[m].indices, meshes[m].indexCount) == nullptr) {
            return nullptr;
        }
    }
    return stream;
}

MeshHeader* MeshExtensionRead(Stream* stream, uint32_t length, const MeshExtensionOwner* owner) {
    uint32_t head[kHeadWords] = {};
    if (length < sizeof(head)) {
        RaiseMalformed();
        return nullptr;
    }
    if (StreamReadInt32Array(stream, head, sizeof(head)) == nullptr)
        return nullptr;
    const uint32_t flags = head[0];
    const uint32_t meshCount = head[1];
    const uint32_t totalIndexCount = head[2];
    // The counts must account for the body exactly, and the body must be in the stream
    // (or, when the stream cannot tell, within the cap), before the header is allocated.
    uint64_t remaining = 0;
    const bool sizeKnown = StreamGetRemaining(stream, &remaining);
    if (!FlagsFit(flags))
        return nullptr;
    if (meshCount > UINT16_MAX || BodySize(meshCount, totalIndexCount) != length ||
        (sizeKnown ? remaining < length - sizeof(head)
                   : length > MeshExtensionMaxUncheckedBodyBytes)) {
        RaiseMalformed();
        return nullptr;
    }
    MeshHeader* header = MeshHeaderAllocate(flags, meshCount, totalIndexCount);
    if (header == nullptr)
        return nullptr;
    const uint32_t indexLimit = IndexLimit(owner);
    Mesh* meshes = MeshHeaderGetMeshes(header);
    uint16_t* indices = MeshHeaderGetIndices(header);
    uint32_t placed = 0;
    for (uint32_t m = 0; m < meshCount; ++m) {
        uint32_t words[kMeshWords] = {};
        if (StreamReadInt32Array(stream, words, sizeof(words)) == nullptr)
            return FailRead(header);
        const uint32_t indexCount = words[0];
        if (!IndexCountFits(flags, indexCount, totalIndexCount - placed))
            return FailRead(header);
        if (!MaterialAt(owner->materials, words[1], &meshes[m].material))
            return FailRead(header);
        meshes[m].indices = indices + placed;
        meshes[m].indexCount = indexCount;
        if (!ReadIndices(stream, meshes[m].indices, indexCount, indexLimit))
            return FailRead(header);
        placed += indexCount;
    }
    if (placed != totalIndexCount) {
        RaiseMalformed();
        return FailRead(header);
    }
    return header;
}

int32_t MeshExtensionReadInto(Stream* stream, int32_t length, MeshHeader** header,
                              const MeshExtensionOwner* owner) {
    if (*header != nullptr || length < 0) {
        RaiseMalformed();
        return 0;
    }
    MeshHeader* read = MeshExtensionRead(stream, static_cast<uint32_t>(length), owner);
    if (read == nullptr)
        return 0;
    *header = read;
    return 1;
}
