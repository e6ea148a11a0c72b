// The material module (0x501): material records and material lists.
#include "engine/world/materials.h"

#include <cstddef>
#include <cstring>

#include "engine/core/memory_functions.h"
#include "engine/core/textures.h"
#include "engine/world/material_module.h"
#include "engine/world/world_chunks.h"
#include "engine/world/world_modules.h"

namespace {

// Keeps reference-counted material records and the growable lists that hold them. A new material
// carries one reference for its creator, each list slot in use adds its own, and MaterialDestroy
// gives one back, tearing the record down at the last. A material in turn holds a reference to its
// texture. Records come from the module's free list at the registry's full size, whereas list
// arrays come from the general memory functions.
constexpr int32_t kMaterialsPerBlock = 20;
// Lists grow by this many entries at a time.
constexpr int32_t kListGrowth = 5;

struct MaterialModuleBlock {
    FreeList* materials;  // records of the material registry's full size
};

PluginRegistry materialRegistry = PluginRegistryMake(sizeof(Material));

// Null when the module has no data, in which case MaterialCreate fails.
MaterialModuleBlock* MaterialBlock() {
    return CoreModuleData<MaterialModuleBlock>(worldModuleMaterial);
}

}  // namespace

CoreModuleState worldModuleMaterial = CoreModuleStateInitial;
const int32_t MaterialModuleDataSize = sizeof(MaterialModuleBlock);

// No callback for entries still in use is named here, so materials are expected to be released
// through their references.
constexpr FreeListModule MaterialFreeListModule{
    .state = &worldModuleMaterial,
    .listOffset = offsetof(MaterialModuleBlock, materials),
    .registry = &materialRegistry,
    .entriesPerBlock = kMaterialsPerBlock};

PluginRegistry* MaterialGetRegistry() {
    return &materialRegistry;
}

// Materials.

Material* MaterialCreate() {
    MaterialModuleBlock* block = MaterialBlock();
    if (block == nullptr)
        return nullptr;
    auto* material = static_cast<Material*>(FreeListEntryAlloc(block->materials));
    if (material == nullptr)
        return nullptr;
    // Clears the plugin data behind the Material as well, before the constructors run.
    std::memset(static_cast<void*>(material), 0, static_cast<size_t>(materialRegistry.size));
    material->texture = nullptr;
    material->colour = RGBA{255, 255, 255, 255};
    material->referenceCount = 1;
    material->changeCount = 0;
    material->surfaceProperties = SurfaceProperties{1.0f, 1.0f, 1.0f};
    // A refusing constructor has had the earlier plugins' data destroyed again; the
    // record goes back without its destructors running twice.
    if (PluginRegistryInitObject(&materialRegistry, material) == nullptr) {
        FreeListEntryFree(block->materials, material);
        return nullptr;
    }
    return material;
}

// Drops one reference, whoever holds it. A material created (1) and appended to a list (2)
// survives its creator's call (1) and goes when the list is emptied (0).
int32_t MaterialDestroy(Material* material) {
    if (--material->referenceCount > 0)
        return 1;
    // The plugin destructors run while the texture is still attached.
    PluginRegistryDeinitObject(&materialRegistry, material);
    if (material->texture != nullptr)
        TextureDestroy(material->texture);
    material->texture = nullptr;
    if (MaterialModuleBlock* block = MaterialBlock())
        FreeListEntryFree(block->materials, material);
    return 1;
}

void MaterialAddReference(Material* material) {
    ++material->referenceCount;
}

Material* MaterialSetColor(Material* material, const RGBA* colour) {
    material->colour = *colour;
    ++material->changeCount;
    return material;
}

const RGBA* MaterialGetColor(const Material* material) {
    return &material->colour;
}

Material* MaterialSetSurfaceProperties(Material* material, const SurfaceProperties* properties) {
    // Tested before anything is stored, so a refused set leaves both the factors and the change
    // count as they were.
    if (!WorldSurfaceIsFinite(properties))
        return nullptr;
    material->surfaceProperties = *properties;
    ++material->changeCount;
    return material;
}

const SurfaceProperties* MaterialGetSurfaceProperties(const Material* material) {
    return &material->surfaceProperties;
}

Material* MaterialSetTexture(Material* material, Texture* texture) {
    // The new texture is referenced before the old one is released. Setting the same texture
    // again, with this material its only holder, then goes from 1 to 2 and back to 1 instead of
    // dropping to 0 and being destroyed while in use.
    if (texture != nullptr)
        TextureAddRef(texture);
    if (material->texture != nullptr)
        TextureDestroy(material->texture);
    material->texture = texture;
    // Advances by 2 and wraps within a byte, so 255 becomes 1.
    material->changeCount = static_cast<uint8_t>(material->changeCount + 2);
    return material;
}

Texture* MaterialGetTexture(const Material* material) {
    return material->texture;
}

int32_t MaterialRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                               PluginDestructor destructor, PluginCopy copy) {
    return PluginRegistryRegister(&materialRegistry, size, pluginId, constructor, destructor, copy);
}

int32_t MaterialRegisterPluginStream(uint32_t pluginId, PluginStreamRead read,
                                     PluginStreamWrite write, PluginStreamSize getSize) {
    return PluginRegistrySetStreamFunctions(&materialRegistry, pluginId, read, write, getSize);
}

int32_t MaterialGetPluginOffset(uint32_t pluginId) {
    return PluginRegistryGetOffset(&materialRegistry, pluginId);
}

// Material lists.

void MaterialListInit(MaterialList* list) {
    // Overwrites the fields without releasing anything, so the list must not own an array at this
    // point.
    list->array = nullptr;
    list->count = 0;
    list->space = 0;
}

MaterialList* MaterialListDeinit(MaterialList* list) {
    // Releases one reference per slot. A material listed twice is released twice, matching the two
    // appends.
    for (int32_t i = 0; i < list->count; ++i) {
        MaterialDestroy(list->array[i]);
        list->array[i] = nullptr;
    }
    MemoryFree(list->array);
    MaterialListInit(list);
    return list;
}

// The index is not checked: callers keep it from 0 to count - 1.
Material* MaterialListGetMaterial(const MaterialList* list, int32_t index) {
    return list->array[index];
}

// Returns the new entry's index, or -1 with the list and the material's references unchanged. The
// caller keeps its own reference and still has to release it, as the chunk reader does straight
// after appending.
int32_t MaterialListAppendMaterial(MaterialList* list, Material* material) {
    // The first append makes room for 5 entries and the sixth raises that to 10.
    if (list->count >= list->space) {
        // Stops the addition below from overflowing the signed count.
        if (list->space > INT32_MAX - kListGrowth) {
            ErrorRaiseOutOfMemory(UINT64_MAX);
            return -1;
        }
        const int32_t space = list->space + kListGrowth;
        const size_t bytes = static_cast<size_t>(space) * sizeof(Material*);
        auto* array = static_cast<Material**>(
            list->array == nullptr ? MemoryAllocate(bytes) : MemoryReallocate(list->array, bytes));
        if (array == nullptr) {
            ErrorRaiseOutOfMemory(bytes);
            return -1;
        }
        for (int32_t i = list->count; i < space; ++i)
            array[i] = nullptr;
        // Stored only once the allocation has succeeded; until then the list keeps its old array
        // and space.
        list->array = array;
        list->space = space;
    }
    list->array[list->count] = material;
    MaterialAddReference(material);
    return list->count++;
}

// Compares pointers, not contents. Of several equal entries the lowest index is returned, and -1
// when there is none.
int32_t MaterialListFindMaterial(const MaterialList* list, const Material* material) {
    for (int32_t i = 0; i < list->count; ++i) {
        if (list->array[i] == material)
            return i;
    }
    return -1;
}

// Shares the materials instead of duplicating them, with one more reference per slot in use.
// Whatever dest held is overwritten unreleased, so it must be new or already emptied.
MaterialList* MaterialListCopy(MaterialList* dest, const MaterialList* src) {
    MaterialListInit(dest);
    if (src->array == nullptr)
        return dest;
    // Sized by space, not count: a source with 6 entries and room for 10 yields 10 slots, the last
    // 4 null, and the copy can take 4 appends before it grows.
    const size_t bytes = static_cast<size_t>(src->space) * sizeof(Material*);
    auto* array = static_cast<Material**>(MemoryAllocate(bytes));
    if (array == nullptr) {
        ErrorRaiseOutOfMemory(bytes);
        return nullptr;
    }
    for (int32_t i = 0; i < src->space; ++i) {
        array[i] = i < src->count ? src->array[i] : nullptr;
        if (array[i] != nullptr)
            MaterialAddReference(array[i]);
    }
    // Set last, so a failed allocation leaves dest a valid empty list.
    dest->array = array;
    dest->count = src->count;
    dest->space = src->space;
    return dest;
}
