// The material chunk (type 7) and the material list chunk (type 8).
#include <algorithm>
#include <cstring>

#include "engine/core/memory_functions.h"
#include "engine/core/streams.h"
#include "engine/core/textures.h"
#include "engine/world/material_module.h"
#include "engine/world/materials.h"
#include "engine/world/world_chunks.h"
#include "engine/world/world_modules.h"

namespace {

// The material chunk's struct: u32 flags (0), colour bytes, u32 (0), i32 textured,
// three f32 surface factors. Older files end it after the textured word.
constexpr uint32_t kStructBytes = 28;
constexpr uint32_t kOldStructBytes = 16;
constexpr uint32_t kColourOffset = 4;
constexpr uint32_t kTexturedOffset = 12;
constexpr uint32_t kSurfaceOffset = 16;
// Entries a list struct read from a stream that cannot tell its size makes room for
// first; the room doubles as they arrive.
constexpr int64_t kFirstEntryBatch = 256;
// The fixed part of a material chunk's body: the struct chunk with its header and the
// extension chunk's header.
constexpr uint64_t kMaterialFixedBytes = ChunkHeaderSize + kStructBytes + ChunkHeaderSize;

uint64_t MaterialBodySize(const Material* material) {
    uint64_t size = kMaterialFixedBytes + static_cast<uint64_t>(PluginRegistryGetExtensionSize(
                                              MaterialGetRegistry(), material));
    if (material->texture != nullptr) {
        size += ChunkHeaderSize + static_cast<uint64_t>(TextureStreamGetSize(material->texture));
    }
    return size;
}

// The entry an element of the list chunk's struct holds: the index of the nearest
// earlier entry with the same material, or -1 when the entry carries a material chunk.
int32_t EarlierCopy(const MaterialList* list, int32_t index) {
    for (int32_t i = index - 1; i >= 0; --i) {
        if (list->array[i] == list->array[index])
            return i;
    }
    return -1;
}

uint64_t ListStructBytes(const MaterialList* list) {
    return 4 + 4 * static_cast<uint64_t>(list->count);
}

uint64_t ListBodySize(const MaterialList* list) {
    uint64_t size = ChunkHeaderSize + ListStructBytes(list);
    for (int32_t i = 0; i < list->count; ++i) {
        if (EarlierCopy(list, i) < 0)
            size += ChunkHeaderSize + MaterialBodySize(list->array[i]);
    }
    return size;
}

// A list's count as its struct holds it: not negative, its entries within the struct's
// structBytes (ErrorInvalidParameter when not). The reader's check, and the writer's with
// the most a struct chunk holds.
bool ListCountFits(int64_t count, uint64_t structBytes) {
    if (count < 0 || structBytes < 4 || 4 * static_cast<uint64_t>(count) > structBytes - 4) {
        ErrorRaiseCommon(ErrorInvalidParameter, "material list count");
        return false;
    }
    return true;
}

// Fails the list read: the entries read so far are dropped and the list left empty.
MaterialList* FailListRead(MaterialList* list, int32_t* entries) {
    MemoryFree(entries);
    MaterialListDeinit(list);
    return nullptr;
}

// Reads count entries into a new array. A stream that knows its size has vouched for
// the count (checked by the caller): the array is made at once. Otherwise it grows as
// entries arrive, so a count the stream cannot back costs nothing until its entries are
// there. Null (nothing left allocated) on failure.
int32_t* ReadListEntries(Stream* stream, int32_t count, bool sizeKnown) {
    int32_t* entries = nullptr;
    int32_t capacity = 0;
    for (int32_t done = 0; done < count;) {
        if (done == capacity) {
            capacity = sizeKnown
                           ? count
                           : static_cast<int32_t>(std::min<int64_t>(
                                 count, std::max<int64_t>(kFirstEntryBatch,
                                                          2 * static_cast<int64_t>(capacity))));
            const uint64_t bytes = 4 * static_cast<uint64_t>(capacity);
            auto* grown =
                static_cast<int32_t*>(MemoryReallocate(entries, static_cast<size_t>(bytes)));
            if (grown == nullptr) {
                ErrorRaiseOutOfMemory(bytes);
                MemoryFree(entries);
                return nullptr;
            }
            entries = grown;
        }
        const int32_t batch = capacity - done;
        if (StreamReadInt32Array(stream, entries + done, 4 * static_cast<uint32_t>(batch)) ==
            nullptr) {
            MemoryFree(entries);
            return nullptr;
        }
        done += batch;
    }
    return entries;
}

// Reads the list chunk's struct: its count, checked against the struct and what the
// stream still holds before the entries are read, and the entries. True with *entries
// null for an empty list.
bool ReadListStruct(Stream* stream, int32_t* count, int32_t** entries) {
    *count = 0;
    *entries = nullptr;
    uint32_t size = 0;
    if (!WorldFindChunk(stream, ChunkTypeStruct, &size))
        return false;
    if (size < 4) {
        ErrorRaiseCommon(ErrorInvalidParameter, "material list count");
        return false;
    }
    int32_t n = 0;
    if (StreamReadInt32Array(stream, &n, 4) == nullptr || !ListCountFits(n, size))
        return false;
    const uint64_t entryBytes = 4 * static_cast<uint64_t>(n);
    uint64_t remaining = 0;
    const bool sizeKnown = StreamGetRemaining(stream, &remaining);
    if (sizeKnown && entryBytes > remaining) {
        ErrorRaiseCommon(ErrorInvalidParameter, "material list count");
        return false;
    }
    if (n > 0) {
        *entries = ReadListEntries(stream, n, sizeKnown);
        if (*entries == nullptr)
            return false;
    }
    // A struct longer than its entries: what follows it starts after the excess.
    const uint64_t excess = size - 4u - entryBytes;
    if (excess != 0 && StreamSkip(stream, static_cast<uint32_t>(excess)) == nullptr) {
        MemoryFree(*entries);
        *entries = nullptr;
        return false;
    }
    *count = n;
    return true;
}

}  // namespace

// Material chunk.

uint32_t MaterialStreamGetSize(const Material* material) {
    return WorldChunkClampSize(MaterialBodySize(material));
}

bool MaterialStreamCanWrite(const Material* material) {
    return WorldSurfaceIsFinite(&material->surfaceProperties) &&
           (material->texture == nullptr || TextureStreamCanWrite(material->texture));
}

namespace {

const Material* WriteMaterial(const Material* material, Stream* stream) {
    if (!MaterialStreamCanWrite(material))
        return nullptr;
    const uint64_t size = MaterialBodySize(material);
    const uint32_t head[1] = {0};
    const int32_t middle[2] = {0, material->texture != nullptr ? 1 : 0};
    const float surface[3] = {material->surfaceProperties.ambient,
                              material->surfaceProperties.second,
                              material->surfaceProperties.diffuse};
    if (size > UINT32_MAX ||
        StreamWriteChunkHeader(stream, ChunkTypeMaterial, static_cast<uint32_t>(size),
                               EngineVersion) == nullptr ||
        StreamWriteChunkHeader(stream, ChunkTypeStruct, kStructBytes, EngineVersion) == nullptr ||
        StreamWriteInt32Array(stream, head, sizeof(head)) == nullptr ||
        StreamWrite(stream, &material->colour, sizeof(material->colour)) == nullptr ||
        StreamWriteInt32Array(stream, middle, sizeof(middle)) == nullptr ||
        StreamWriteRealArray(stream, surface, sizeof(surface)) == nullptr) {
        return nullptr;
    }
    if (material->texture != nullptr && TextureStreamWrite(material->texture, stream) == nullptr)
        return nullptr;
    if (PluginRegistryWriteExtension(MaterialGetRegistry(), stream, material) == nullptr)
        return nullptr;
    return material;
}

}  // namespace

const Material* MaterialStreamWrite(const Material* material, Stream* stream) {
    return StreamWriteAnswer(stream, WriteMaterial(material, stream));
}

Material* MaterialStreamRead(Stream* stream) {
    uint32_t size = 0;
    if (!WorldFindChunk(stream, ChunkTypeStruct, &size))
        return nullptr;
    uint8_t record[kStructBytes];
    if (!WorldReadStructRecord(stream, size, record, kStructBytes))
        return nullptr;

    // An older struct has no surface factors: the material keeps its defaults.
    float surface[3] = {};
    const bool hasSurface = size > kOldStructBytes;
    if (hasSurface && !WorldRecordReals(record, kSurfaceOffset, surface, 3))
        return nullptr;

    Material* material = MaterialCreate();
    if (material == nullptr)
        return nullptr;
    std::memcpy(&material->colour, record + kColourOffset, sizeof(material->colour));
    if (hasSurface)
        material->surfaceProperties = SurfaceProperties{surface[0], surface[1], surface[2]};
    if (WorldRecordWord(record, kTexturedOffset) != 0) {
        uint32_t textureSize = 0;
        if (!WorldFindChunk(stream, ChunkTypeTexture, &textureSize)) {
            MaterialDestroy(material);
            return nullptr;
        }
        // A texture that cannot be read leaves the material untextured.
        material->texture = TextureStreamRead(stream);
    }
    if (PluginRegistryReadExtension(MaterialGetRegistry(), stream, material) == nullptr) {
        MaterialDestroy(material);
        return nullptr;
    }
    return material;
}

// Material list chunk.

uint32_t MaterialListStreamGetSize(const MaterialList* list) {
    return WorldChunkClampSize(ListBodySize(list));
}

bool MaterialListStreamCanWrite(const MaterialList* list) {
    if (!ListCountFits(list->count, UINT32_MAX))
        return false;
    for (int32_t i = 0; i < list->count; ++i) {
        if (EarlierCopy(list, i) < 0 && !MaterialStreamCanWrite(list->array[i]))
            return false;
    }
    return true;
}

namespace {

const MaterialList* WriteMaterialList(const MaterialList* list, Stream* stream) {
    if (!MaterialListStreamCanWrite(list))
        return nullptr;
    const uint64_t size = ListBodySize(list);
    const uint64_t structBytes = ListStructBytes(list);
    if (size > UINT32_MAX ||
        StreamWriteChunkHeader(stream, ChunkTypeMaterialList, static_cast<uint32_t>(size),
                               EngineVersion) == nullptr ||
        StreamWriteChunkHeader(stream, ChunkTypeStruct, static_cast<uint32_t>(structBytes),
                               EngineVersion) == nullptr ||
        StreamWriteInt32Array(stream, &list->count, 4) == nullptr) {
        return nullptr;
    }
    for (int32_t i = 0; i < list->count; ++i) {
        const int32_t entry = EarlierCopy(list, i);
        if (StreamWriteInt32Array(stream, &entry, 4) == nullptr)
            return nullptr;
    }
    for (int32_t i = 0; i < list->count; ++i) {
        if (EarlierCopy(list, i) < 0 && MaterialStreamWrite(list->array[i], stream) == nullptr)
            return nullptr;
    }
    return list;
}

}  // namespace

const MaterialList* MaterialListStreamWrite(const MaterialList* list, Stream* stream) {
    return StreamWriteAnswer(stream, WriteMaterialList(list, stream));
}

MaterialList* MaterialListStreamRead(Stream* stream, MaterialList* list) {
    MaterialListInit(list);
    int32_t count = 0;
    int32_t* entries = nullptr;
    if (!ReadListStruct(stream, &count, &entries))
        return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        Material* material = nullptr;
        if (entries[i] < 0) {
            uint32_t size = 0;
            if (!WorldFindChunk(stream, ChunkTypeMaterial, &size))
                return FailListRead(list, entries);
            material = MaterialStreamRead(stream);
            if (material == nullptr)
                return FailListRead(list, entries);
        } else {
            // A copy names an earlier entry of this list.
            if (entries[i] >= list->count) {
                ErrorRaiseCommon(ErrorInvalidParameter, "material list entry");
                return FailListRead(list, entries);
            }
            material = list->array[entries[i]];
            MaterialAddReference(material);
        }
        // Leaving an entry out would shift every later index: a failed growth fails
        // the read.
        const int32_t appended = MaterialListAppendMaterial(list, material);
        MaterialDestroy(material);
        if (appended < 0)
            return FailListRead(list, entries);
    }
    MemoryFree(entries);
    return list;
}
