// The mesh module (0x502): build lists, header builds (the triangle-list build and the
// dispatch to the strip builds), the material order and the triangle reordering.
#include "engine/world/meshes.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/core/memory_functions.h"
#include "engine/core/rasters.h"
#include "engine/core/textures.h"
#include "engine/world/materials.h"
#include "engine/world/mesh_build.h"
#include "engine/world/world_modules.h"

namespace {

struct MeshModuleBlock {
    uint16_t serial;  // the serial the next header takes
};

MeshHeader emptyHeader{0, 0, 0, 0, 0};
int32_t stripMethod = StripMethodGreedy;

// The next serial, which the counter then passes (wrapping from 65535 to 0).
uint16_t TakeSerial() {
    auto* block = CoreModuleData<MeshModuleBlock>(worldModuleMesh);
    if (block == nullptr)
        return 0;
    return block->serial++;
}

bool IsTranslucent(const Material* material) {
    if (material == nullptr)
        return false;
    if (material->colour.alpha != 255)
        return true;
    // A texture without a raster has no alpha to show.
    const Raster* raster = material->texture != nullptr ? TextureGetRaster(material->texture)
                                                        : nullptr;
    return raster != nullptr &&
           MeshIsTranslucentFormat(RasterGetFormat(raster) & RasterFormatLayoutMask) != 0;
}

}  // namespace

CoreModuleState worldModuleMesh = CoreModuleStateInitial;
const int32_t MeshModuleDataSize = sizeof(MeshModuleBlock);

void* MeshModuleOpen(void* instance, int32_t offset, int32_t /*size*/) {
    CoreModuleBlock<MeshModuleBlock>(instance, offset)->serial = 1;
    CoreModuleOpened(&worldModuleMesh, offset);
    return instance;
}

void* MeshModuleClose(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    CoreModuleClosed(&worldModuleMesh);
    return instance;
}

void MeshModuleReset() {
    stripMethod = StripMethodGreedy;
}

// Build lists.

MeshBuildList* MeshBuildListCreate(int32_t capacity) {
    auto* list = static_cast<MeshBuildList*>(MemoryAllocate(sizeof(MeshBuildList)));
    if (list == nullptr) {
        ErrorRaiseOutOfMemory(sizeof(MeshBuildList));
        return nullptr;
    }
    list->space = capacity > 0 ? capacity : 0;
    list->count = 0;
    list->entries = nullptr;
    if (list->space > 0) {
        const uint64_t bytes = static_cast<uint64_t>(list->space) * sizeof(MeshBuildEntry);
        list->entries = static_cast<MeshBuildEntry*>(MemoryAllocate(static_cast<size_t>(bytes)));
        if (list->entries == nullptr) {
            ErrorRaiseOutOfMemory(bytes);
            MemoryFree(list);
            return nullptr;
        }
    }
    return list;
}

MeshBuildList* MeshBuildListAddTriangle(MeshBuildList* list, Material* material, uint16_t vertex0,
                                        uint16_t vertex1, uint16_t vertex2) {
    if (list->count >= list->space) {
        if (list->count == INT32_MAX) {
            ErrorRaiseOutOfMemory(UINT64_MAX);
            return nullptr;
        }
        const uint64_t bytes = (static_cast<uint64_t>(list->count) + 1) * sizeof(MeshBuildEntry);
        auto* entries = static_cast<MeshBuildEntry*>(
            list->entries == nullptr ? MemoryAllocate(static_cast<size_t>(bytes))
                                     : MemoryReallocate(list->entries, static_cast<size_t>(bytes)));
        if (entries == nullptr) {
            ErrorRaiseOutOfMemory(bytes);
            return nullptr;
        }
        list->entries = entries;
        list->space = list->count + 1;
    }
    list->entries[list->count++] = MeshBuildEntry{vertex0, vertex1, vertex2, material};
    return list;
}

int32_t MeshBuildListDestroy(MeshBuildList* list) {
    MemoryFree(list->entries);
    MemoryFree(list);
    return 1;
}

// Headers.

MeshHeader* MeshHeaderBuild(MeshBuildList* list, uint32_t flags) {
    if (list == nullptr)
        return nullptr;
    MeshHeader* header = nullptr;
    if (list->count == 0) {
        header = &emptyHeader;
    } else if ((flags & MeshHeaderStrips) == 0) {
        header = MeshHeaderBuildLists(list);
    } else if (stripMethod == StripMethodBestStart) {
        header = MeshHeaderBuildStripsBestStart(list);
    } else {
        header = MeshHeaderBuildStrips(list, stripMethod == StripMethodGreedyThreeTries ? 1 : 0);
    }
    if (header != nullptr)
        MeshBuildListDestroy(list);
    return header;
}

int32_t MeshSetStripMethod(int32_t method) {
    if (method < StripMethodGreedy || method > StripMethodBestStart)
        return 0;
    stripMethod = method;
    return 1;
}

int32_t MeshGetStripMethod() {
    return stripMethod;
}

int32_t MeshHeaderDestroy(MeshHeader* header) {
    if (header != &emptyHeader)
        MemoryFree(header);
    return 1;
}

MeshHeader* MeshHeaderGetEmpty() {
    return &emptyHeader;
}

MeshHeader* MeshHeaderForAllMeshes(MeshHeader* header, MeshCallback callback, void* data) {
    Mesh* meshes = MeshHeaderGetMeshes(header);
    for (uint32_t i = 0; i < header->meshCount; ++i) {
        if (callback(&meshes[i], header, data) == nullptr)
            break;
    }
    return header;
}

MeshHeader* MeshHeaderAllocate(uint32_t flags, int64_t meshCount, uint64_t indexCount) {
    if (meshCount > UINT16_MAX || indexCount > UINT32_MAX) {
        ErrorRaiseCommon(ErrorInvalidParameter, "mesh header size");
        return nullptr;
    }
    const uint64_t bytes = sizeof(MeshHeader) + static_cast<uint64_t>(meshCount) * sizeof(Mesh) +
                           indexCount * sizeof(uint16_t);
    auto* header = static_cast<MeshHeader*>(MemoryAllocate(static_cast<size_t>(bytes)));
    if (header == nullptr) {
        ErrorRaiseOutOfMemory(bytes);
        return nullptr;
    }
    header->flags = flags;
    header->meshCount = static_cast<uint16_t>(meshCount);
    header->serial = TakeSerial();
    header->totalIndexCount = static_cast<uint32_t>(indexCount);
    header->firstMeshOffset = 0;
    std::memset(static_cast<void*>(MeshHeaderGetMeshes(header)), 0,
                static_cast<size_t>(meshCount) * sizeof(Mesh));
    return header;
}

uint16_t* MeshHeaderGetIndices(MeshHeader* header) {
    return reinterpret_cast<uint16_t*>(MeshHeaderGetMeshes(header) + header->meshCount);
}

// Material order.

int32_t MeshIsTranslucentFormat(uint32_t pixelLayout) {
    return pixelLayout == RasterFormat1555 || pixelLayout == RasterFormat4444 ||
                   pixelLayout == RasterFormat8888
               ? 1
               : 0;
}

int MeshCompareTriangles(const MeshBuildEntry* const* a, const MeshBuildEntry* const* b) {
    const Material* first = (*a)->material;
    const Material* second = (*b)->material;
    if (first == second)
        return 0;
    const bool firstTranslucent = IsTranslucent(first);
    if (firstTranslucent != IsTranslucent(second))
        return firstTranslucent ? 1 : -1;
    return std::less<const Material*>()(first, second) ? -1 : 1;
}

bool MeshSortTriangles(const MeshBuildList* list, MeshSortedTriangles* out) {
    out->entries = nullptr;
    out->count = 0;
    out->runCount = 0;
    const uint64_t bytes = static_cast<uint64_t>(list->count) * sizeof(MeshBuildEntry*);
    auto* entries = static_cast<const MeshBuildEntry**>(MemoryAllocate(static_cast<size_t>(bytes)));
    if (entries == nullptr) {
        ErrorRaiseOutOfMemory(bytes);
        return false;
    }
    for (int32_t i = 0; i < list->count; ++i)
        entries[i] = &list->entries[i];
    // The entries lie in one array in the order they were added, so their addresses
    // break ties: the sort is stable without a merge buffer.
    std::sort(entries, entries + list->count,
              [](const MeshBuildEntry* a, const MeshBuildEntry* b) {
                  const int order = MeshCompareTriangles(&a, &b);
                  return order != 0 ? order < 0 : a < b;
              });
    out->entries = entries;
    out->count = list->count;
    for (int32_t start = 0; start < out->count; start = MeshRunEnd(out, start))
        ++out->runCount;
    return true;
}

void MeshSortedTrianglesFree(MeshSortedTriangles* sorted) {
    MemoryFree(sorted->entries);
    sorted->entries = nullptr;
}

int32_t MeshRunEnd(const MeshSortedTriangles* sorted, int32_t start) {
    const Material* material = sorted->entries[start]->material;
    int32_t end = start + 1;
    while (end < sorted->count && sorted->entries[end]->material == material)
        ++end;
    return end;
}

// The triangle-list build.

MeshHeader* MeshHeaderBuildLists(const MeshBuildList* list) {
    MeshSortedTriangles sorted;
    if (!MeshSortTriangles(list, &sorted))
        return nullptr;
    MeshHeader* header =
        MeshHeaderAllocate(0, sorted.runCount, 3 * static_cast<uint64_t>(sorted.count));
    if (header == nullptr) {
        MeshSortedTrianglesFree(&sorted);
        return nullptr;
    }
    Mesh* mesh = MeshHeaderGetMeshes(header);
    uint16_t* next = MeshHeaderGetIndices(header);
    for (int32_t start = 0, end = 0; start < sorted.count; start = end, ++mesh) {
        end = MeshRunEnd(&sorted, start);
        mesh->indices = next;
        mesh->indexCount = 3 * static_cast<uint32_t>(end - start);
        mesh->material = sorted.entries[start]->material;
        for (int32_t i = start; i < end; ++i) {
            *next++ = sorted.entries[i]->vertex0;
            *next++ = sorted.entries[i]->vertex1;
            *next++ = sorted.entries[i]->vertex2;
        }
    }
    MeshHeaderForAllMeshes(header, MeshReorderTriangles, nullptr);
    MeshSortedTrianglesFree(&sorted);
    return header;
}

Mesh* MeshReorderTriangles(Mesh* mesh, MeshHeader* /*header*/, void* /*data*/) {
    const uint32_t triangles = mesh->indexCount / 3;
    if (triangles == 0)
        return mesh;
    uint32_t bound = 0;
    for (uint32_t i = 0; i < 3 * triangles; ++i)
        bound |= mesh->indices[i];
    // One bit per vertex index up to the bound (an index of 32 needs a second word), and
    // the triangles not yet placed, compacted after every pass.
    const uint32_t words = bound / 32 + 1;
    const size_t bytes = words * sizeof(uint32_t) + 3 * static_cast<size_t>(triangles) * 2;
    auto* memory = static_cast<uint8_t*>(MemoryAllocate(bytes));
    if (memory == nullptr)
        return mesh;
    auto* seen = reinterpret_cast<uint32_t*>(memory);
    auto* waiting = reinterpret_cast<uint16_t*>(memory + words * sizeof(uint32_t));
    std::memcpy(waiting, mesh->indices, 3 * static_cast<size_t>(triangles) * 2);

    const auto isSeen = [seen](uint16_t v) { return (seen[v / 32] >> (v % 32) & 1u) != 0; };
    const auto markSeen = [seen](uint16_t v) { seen[v / 32] |= 1u << (v % 32); };
    uint16_t* out = mesh->indices;
    uint32_t remaining = triangles;
    while (remaining > 0) {
        std::memset(seen, 0, words * sizeof(uint32_t));
        uint32_t kept = 0;
        for (uint32_t t = 0; t < remaining; ++t) {
            const uint16_t* triangle = waiting + 3 * t;
            if (!isSeen(triangle[0]) && !isSeen(triangle[1]) && !isSeen(triangle[2])) {
                markSeen(triangle[0]);
                markSeen(triangle[1]);
                markSeen(triangle[2]);
                std::memcpy(out, triangle, 3 * sizeof(uint16_t));
                out += 3;
            } else {
                std::memmove(waiting + 3 * kept, triangle, 3 * sizeof(uint16_t));
                ++kept;
            }
        }
        remaining = kept;
    }
    MemoryFree(memory);
    return mesh;
}
