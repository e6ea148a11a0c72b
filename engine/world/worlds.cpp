// The world module (0x507): world records, creation and destruction, the records of
// world memory blocks, the owner of a sector, accessors, walks, sector operations, the
// world and sector plugin registries and the sector's mesh extension.
#include "engine/world/worlds.h"

#include <algorithm>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/memory_functions.h"
#include "engine/core/pipelines.h"
#include "engine/core/streams.h"
#include "engine/world/lights.h"
#include "engine/world/meshes.h"
#include "engine/world/world_chunks.h"
#include "engine/world/world_link.h"
#include "engine/world/world_link_module.h"
#include "engine/world/world_module.h"
#include "engine/world/world_modules.h"

namespace {

constexpr int32_t kBlockRecordsPerBlock = 3;
// Turns a packed normal component into a float: a stored 64 gives 0.5, and a stored -128 would
// give exactly -1.
constexpr float kNormalScale = 1.0f / 128.0f;

// One record per world: the memory the world lives in ({the world, its own size} for a
// created world, {the block, the block's size} for a read one).
struct WorldMemoryBlock {
    // RecordOf steps back from this link to the record by the member's offset, so the link may sit
    // anywhere in the struct.
    LinkNode link;  // in the module's list of records
    World* world;
    // WorldFindBySector uses the size as an address range, but only for worlds flagged
    // WorldPrivateOneBlock. For a created world it covers the world alone and not its tree.
    size_t size;
};

// The module's share of the engine instance. Code here reaches it through WorldBlock() and takes a
// null result to mean that the module is not open.
struct WorldModuleBlock {
    Pipeline* sectorPipeline;
    FreeList* blockRecords;
    LinkNode blocks;  // newest first
    // All zero after WorldOpen; WorldCreate copies it into each new world.
    SurfaceProperties defaultSurface;
};

// WorldCreate allocates by the size member of these registries, not by sizeof, so that registered
// plugin data fits behind the struct. Both are static objects because plugins register before the
// module opens.
PluginRegistry worldRegistry = PluginRegistryMake(sizeof(World));
PluginRegistry sectorRegistry = PluginRegistryMake(sizeof(WorldSector));

WorldModuleBlock* WorldBlock() {
    return CoreModuleData<WorldModuleBlock>(worldModuleWorld);
}

WorldMemoryBlock* RecordOf(LinkNode* node) {
    return LinkNodeOwner<WorldMemoryBlock>(node, offsetof(WorldMemoryBlock, link));
}

void RaiseOutOfMemory(size_t bytes) {
    ErrorRaiseOutOfMemory(static_cast<uint64_t>(bytes));
}

// The walks over a list of WorldListLinks. A placeholder (a link without an object,
// which every walk skips) follows the current entry during each call, so that the
// callback may destroy or remove the current entry, the next or any other. When the
// world's set cursor was moved onto the placeholder (its set left the world), it moves
// on with the walk.
template <typename Object, typename Callback>
void ForAllListed(World* world, LinkNode* head, Callback callback, void* data) {
    // It lives on the stack, so it has to be off the list again before this function returns, on
    // the stopping path as well.
    WorldListLink placeholder{};
    for (LinkNode* node = head->next; node != head;) {
        auto* object = static_cast<Object*>(reinterpret_cast<WorldListLink*>(node)->object);
        // An entry without an object is the placeholder of another walk over the same list, for
        // example when a callback starts a walk of its own.
        if (object == nullptr) {
            node = node->next;
            continue;
        }
        // The next entry is found through the placeholder, since node may be freed memory once the
        // callback returns. With entries A, B and C, a callback on A that destroys both A and B
        // leaves the placeholder in front of C, and the walk goes on there.
        LinkListInsertAfter(node, &placeholder.node);
        const bool going = callback(object, data) != nullptr;
        node = placeholder.node.next;
        LinkListRemove(&placeholder.node);
        // Without this the cursor would keep the address of a stack variable. At the end of the
        // walk node is the list head, which is also where WorldCreate starts the cursor.
        if (world->modelSetCursor == &placeholder.node)
            world->modelSetCursor = node;
        // Tested only after the placeholder is unlinked and the cursor moved, so a walk that stops
        // early leaves the list as clean as one that runs to its end.
        if (!going)
            return;
    }
}

// A created world's tree, freed from the leaves up.
void DestroyCreatedTree(Sector* node) {
    // Ends the recursion for an absent child and accepts a world without a tree.
    if (node == nullptr)
        return;
    if (node->type != SectorTypeLeaf) {
        auto* plane = reinterpret_cast<PlaneSector*>(node);
        // Both children go first because their pointers are read from the plane record, which is
        // freed right after.
        DestroyCreatedTree(plane->left);
        DestroyCreatedTree(plane->right);
        MemoryFree(plane);
        return;
    }
    auto* sector = reinterpret_cast<WorldSector*>(node);
    // Runs while the leaf and its arrays are still allocated, so that the plugin destructors it
    // calls can still read them.
    WorldSectorReleaseOutside(sector);
    // Each array of a created world is an allocation of its own. A leaf fresh from WorldCreate has
    // null in all of these, so MemoryFree is called with null here.
    MemoryFree(sector->vertices);
    MemoryFree(sector->normals);
    MemoryFree(sector->preLitColours);
    MemoryFree(sector->triangles);
    MemoryFree(sector->collisionTree);
    MemoryFree(sector->texCoords);
    MemoryFree(sector);
}

// Where WorldCreate puts the box: shifted by origin so that its minimum corner lands on
// (L, L, L), L the length of its diagonal.
struct CreatedBox {
    Vec3 origin;
    BBox box;
};

// The created world's box, or false (ErrorInvalidParameter) for a box the world cannot hold:
// a coordinate that is not a finite number, a minimum above its maximum, or a corner that is
// no longer finite once shifted. The maximum is shifted as the origin was computed, so it
// may round below L on a flat axis or one far from zero: it is kept at L at least there, so
// that the leaf's box never has a minimum above its maximum, which its reader refuses.
bool PlaceCreatedBox(const BBox* box, CreatedBox* out) {
    const float given[6] = {box->min.x, box->min.y, box->min.z, box->max.x, box->max.y, box->max.z};
    if (!StreamRealsAreFinite(given, sizeof(given)))
        return false;
    // Equal coordinates pass, so a flat box, or one that is a single point, can be placed.
    if (box->min.x > box->max.x || box->min.y > box->max.y || box->min.z > box->max.z) {
        ErrorRaiseCommon(ErrorInvalidParameter, "box minimum above its maximum");
        return false;
    }
    // For a box from (1, 2, 3) to (4, 6, 3) the diagonal is (3, 4, 0) and its length 5. The origin
    // becomes (4, 3, 2), the minimum lands on (5, 5, 5) and the maximum on (8, 9, 5), the flat z
    // axis staying at 5.
    const Vec3 diagonal{box->max.x - box->min.x, box->max.y - box->min.y, box->max.z - box->min.z};
    const float length = Vec3Length(&diagonal);
    const Vec3 origin{length - box->min.x, length - box->min.y, length - box->min.z};
    const Vec3 max{origin.x + box->max.x, origin.y + box->max.y, origin.z + box->max.z};
    // Finite input can still overflow: an axis from -3e38 to 3e38 is 6e38 long, which a float
    // cannot hold. The results are therefore checked again before any of them reaches out.
    const float placed[7] = {length, origin.x, origin.y, origin.z, max.x, max.y, max.z};
    if (!StreamRealsAreFinite(placed, sizeof(placed)))
        return false;
    out->origin = origin;
    out->box.min = Vec3{length, length, length};
    out->box.max = Vec3{std::max(max.x, length), std::max(max.y, length), std::max(max.z, length)};
    return true;
}

// What WorldCreate undoes when it fails before the world is whole.
World* FailCreate(World* world, WorldSector* sector) {
    // Frees the two raw allocations only. The caller must already have taken back the memory-block
    // record and destructed any plugins, and it passes a null sector when none was allocated. The
    // null result lets it fail in a single return.
    MemoryFree(sector);
    MemoryFree(world);
    return nullptr;
}

}  // namespace

CoreModuleState worldModuleWorld = CoreModuleStateInitial;
const int32_t WorldModuleDataSize = sizeof(WorldModuleBlock);

void* WorldOpen(void* instance, int32_t offset, int32_t /*size*/) {
    auto* block = CoreModuleBlock<WorldModuleBlock>(instance, offset);
    block->defaultSurface = SurfaceProperties{0.0f, 0.0f, 0.0f};
    // Cleared before the first step that can fail, so that a failed open leaves null here and not
    // whatever the instance memory held.
    block->blockRecords = nullptr;
    block->sectorPipeline = PipelineCreate();
    if (block->sectorPipeline == nullptr)
        return nullptr;
    block->blockRecords = FreeListCreate(sizeof(WorldMemoryBlock), kBlockRecordsPerBlock, 0);
    if (block->blockRecords == nullptr) {
        // The pipeline is the only thing acquired so far, so it is all that this failure has to
        // give back.
        PipelineDestroy(block->sectorPipeline);
        block->sectorPipeline = nullptr;
        return nullptr;
    }
    LinkListInit(&block->blocks);
    WorldSectorPipelineSetup(block->sectorPipeline);
    block->sectorPipeline->stage4 = WorldSectorLightingStage;
    // Reported as open last, once the pipeline, the record list and the list head are all ready
    // for use.
    CoreModuleOpened(&worldModuleWorld, offset);
    return instance;
}

void* WorldClose(void* instance, int32_t offset, int32_t /*size*/) {
    auto* block = CoreModuleBlock<WorldModuleBlock>(instance, offset);
    // Worlds still alive go with the module, as the other modules' objects do; each
    // destroy takes its record off the list.
    if (worldModuleWorld.openCount > 0) {
        // Takes the first record again on each turn, because WorldDestroy unlinks it before doing
        // anything else. WorldDestroy also needs the module to count as open, so this loop has to
        // come before CoreModuleClosed.
        while (!LinkListIsEmpty(&block->blocks))
            WorldDestroy(RecordOf(block->blocks.next)->world);
    }
    // Has to follow the loop above, in which every destroyed world hands its record back to this
    // free list.
    FreeListDispose(&block->blockRecords, nullptr);
    if (block->sectorPipeline != nullptr)
        PipelineDestroy(block->sectorPipeline);
    block->sectorPipeline = nullptr;
    CoreModuleClosed(&worldModuleWorld);
    return instance;
}

PluginRegistry* WorldGetRegistry() {
    return &worldRegistry;
}

PluginRegistry* WorldSectorGetRegistry() {
    return &sectorRegistry;
}

// Guards the public calls: the module is tested first, then the pointers in order, stopping at the
// first null. With the module closed, even a call with null arguments reports ErrorModuleNotOpen.
// Function pointers are passed in cast to const void*.
bool WorldCheckCall(std::initializer_list<const void*> pointers) {
    if (WorldBlock() == nullptr) {
        ErrorRaiseCommon(ErrorModuleNotOpen);
        return false;
    }
    for (const void* pointer : pointers) {
        if (pointer == nullptr) {
            ErrorRaiseCommon(ErrorInvalidArgument);
            return false;
        }
    }
    return true;
}

void WorldSectorInitLeaf(WorldSector* sector) {
    // Clears the plain struct only and leaves plugin data behind it alone, which is why
    // WorldCreate clears the full registry size beforehand.
    std::memset(static_cast<void*>(sector), 0, sizeof(WorldSector));
    sector->sector.type = SectorTypeLeaf;
    // An empty list is a head that points at itself, so the zeros from the memset are no valid
    // list, and these calls must come after it.
    LinkListInit(&sector->collisionInstances);
    LinkListInit(&sector->otherInstances);
    LinkListInit(&sector->lights);
}

// Lets go of what a leaf holds outside its own memory. Both branches of WorldDestroy need it, but
// it frees neither the leaf nor its arrays, because only a created world has those as separate
// allocations.
void WorldSectorReleaseOutside(WorldSector* sector) {
    if (sector->instancedData != nullptr)
        ResourceArenaFree(sector->instancedData);
    // Cleared before the plugin destructors run, so that none of them meets a pointer to freed
    // memory.
    sector->instancedData = nullptr;
    WorldSectorFreeTies(sector);
    PluginRegistryDeinitObject(&sectorRegistry, sector);
}

void WorldForAllAlive(World* (*callback)(World* world, void* data), void* data) {
    WorldModuleBlock* block = WorldBlock();
    if (block == nullptr)
        return;
    // Unlike ForAllListed, this walk has no placeholder and reads the next link from the record
    // after the call. The callback must therefore leave the world it is given alive.
    for (LinkNode* node = block->blocks.next; node != &block->blocks; node = node->next) {
        if (callback(RecordOf(node)->world, data) == nullptr)
            return;
    }
}

// Memory-block records.

bool WorldAddMemoryBlock(World* world, size_t size) {
    WorldModuleBlock* block = WorldBlock();
    if (block == nullptr) {
        ErrorRaiseCommon(ErrorModuleNotOpen);
        return false;
    }
    // Records come from the module's free list, and a world already listed is not looked for.
    // WorldRemoveMemoryBlock takes off one record per call, so each world should be added once.
    auto* record = static_cast<WorldMemoryBlock*>(FreeListEntryAlloc(block->blockRecords));
    if (record == nullptr) {
        RaiseOutOfMemory(sizeof(WorldMemoryBlock));
        return false;
    }
    record->world = world;
    record->size = size;
    LinkListInsertAfter(&block->blocks, &record->link);
    return true;
}

void WorldRemoveMemoryBlock(World* world) {
    WorldModuleBlock* block = WorldBlock();
    if (block == nullptr)
        return;
    // A world without a record is passed over in silence.
    for (LinkNode* node = block->blocks.next; node != &block->blocks; node = node->next) {
        if (RecordOf(node)->world == world) {
            LinkListRemove(node);
            FreeListEntryFree(block->blockRecords, RecordOf(node));
            // The loop must not go on from here, since node lies inside the record just given
            // back.
            return;
        }
    }
}

int32_t WorldGetMemoryBlockCount() {
    WorldModuleBlock* block = WorldBlock();
    int32_t count = 0;
    if (block != nullptr) {
        for (LinkNode* node = block->blocks.next; node != &block->blocks; node = node->next)
            ++count;
    }
    return count;
}

World* WorldFindBySector(const void* sector) {
    WorldModuleBlock* block = WorldBlock();
    // A null sector or a closed module gives null without raising an error; OwnerOf raises one for
    // its callers.
    if (block == nullptr || sector == nullptr)
        return nullptr;
    const auto address = reinterpret_cast<uintptr_t>(sector);
    for (LinkNode* node = block->blocks.next; node != &block->blocks; node = node->next) {
        World* world = RecordOf(node)->world;
        // A world in one block is matched by address alone, without a look at its tree, so a
        // sector is found even if nothing links to it yet. Its record must carry the size of the
        // whole block for this to work.
        if ((world->header.privateFlags & WorldPrivateOneBlock) != 0) {
            const auto start = reinterpret_cast<uintptr_t>(world);
            // The first test keeps the unsigned subtraction from wrapping. For a block at 0x1000
            // of 0x200 bytes, 0x11FF matches and 0x1200 does not.
            if (address >= start && address - start < RecordOf(node)->size)
                return world;
            continue;
        }
        bool found = false;
        // The parts of a created world are scattered allocations, so the address is compared with
        // each leaf in turn. Returning false ends the walk at the match, which keeps found from
        // being overwritten by a later leaf.
        WorldTreeForAllLeaves(world->root, [&](WorldSector* leaf) {
            found = leaf == sector;
            return !found;
        });
        if (found)
            return world;
    }
    return nullptr;
}

// Creation and destruction.

World* WorldCreate(const BBox* box) {
    if (!WorldCheckCall({box}))
        return nullptr;
    // The box is judged before anything is allocated, so a refused one leaves nothing to undo.
    CreatedBox placed;
    if (!PlaceCreatedBox(box, &placed))
        return nullptr;
    WorldModuleBlock* block = WorldBlock();
    const auto worldSize = static_cast<size_t>(worldRegistry.size);
    auto* world = static_cast<World*>(MemoryAllocate(worldSize));
    if (world == nullptr) {
        RaiseOutOfMemory(worldSize);
        return nullptr;
    }
    // Covers the plugin data too, so the constructors start from zeroed memory.
    std::memset(static_cast<void*>(world), 0, worldSize);
    world->header = ObjectHeader{ObjectTypeWorld, 0, 0, 0, nullptr};
    MaterialListInit(&world->materials);
    world->changeCount = 0;
    // Each setter used in this function raises changeCount. There are four of them, so the count
    // stands at 4 when the plugin constructors run.
    WorldSetRenderOrder(world, WorldRenderBackToFront);
    WorldSetFormatFlags(world, 0);

    const auto sectorSize = static_cast<size_t>(sectorRegistry.size);
    auto* sector = static_cast<WorldSector*>(MemoryAllocate(sectorSize));
    if (sector == nullptr) {
        RaiseOutOfMemory(sectorSize);
        return FailCreate(world, nullptr);
    }
    std::memset(static_cast<void*>(sector), 0, sectorSize);
    WorldSectorInitLeaf(sector);
    // A created world starts as a single leaf with no plane sector above it.
    world->root = &sector->sector;

    world->origin = placed.origin;
    sector->boundingBox = placed.box;
    world->boundingBox = sector->boundingBox;

    world->modelSetCount = 0;
    LinkListInit(&world->modelSets);
    // With no model sets yet, the cursor rests on the list head.
    world->modelSetCursor = &world->modelSets;
    LinkListInit(&world->positionalLights);
    LinkListInit(&world->globalLights);
    WorldSetSurfaceProperties(world, &block->defaultSurface);
    WorldSetSectorRenderCallback(world, WorldRenderSectorDefault);

    // The record goes in before the constructors run, so a plugin can already find this world
    // through WorldFindBySector. Every later failure must take it off again before the world is
    // freed.
    if (!WorldAddMemoryBlock(world, worldSize))
        return FailCreate(world, sector);
    // A refusing constructor fails the creation; the registry has undone the plugins it
    // had constructed before it.
    if (PluginRegistryInitObject(&worldRegistry, world) == nullptr) {
        WorldRemoveMemoryBlock(world);
        return FailCreate(world, sector);
    }
    if (PluginRegistryInitObject(&sectorRegistry, sector) == nullptr) {
        // The world's plugins are already constructed at this point, so they are destructed before
        // its memory goes.
        PluginRegistryDeinitObject(&worldRegistry, world);
        WorldRemoveMemoryBlock(world);
        return FailCreate(world, sector);
    }
    // From here the world is whole, and WorldDestroy can do the undoing. The new leaf has no
    // triangles, but it still gets a mesh header, built from an empty list.
    if (WorldBuildSectorMeshes(world) == nullptr) {
        WorldDestroy(world);
        return nullptr;
    }
    return world;
}

int32_t WorldDestroy(World* world) {
    if (!WorldCheckCall({world}))
        return 0;
    // From here on WorldFindBySector and WorldForAllAlive no longer see this world, which also
    // holds for the plugin destructors called below.
    WorldRemoveMemoryBlock(world);
    // The meshes were built with materials from the world's list, so they go before that list is
    // released.
    WorldDestroySectorMeshes(world);
    MaterialListDeinit(&world->materials);
    if ((world->header.privateFlags & WorldPrivateOneBlock) == 0) {
        DestroyCreatedTree(world->root);
    } else {
        // The tree and its arrays live in the block, which starts with the world.
        WorldTreeForAllLeaves(world->root, [](WorldSector* leaf) {
            WorldSectorReleaseOutside(leaf);
            return true;
        });
    }
    // The leaves have been released by now, so the world's own plugin destructors must find no
    // tree.
    world->root = nullptr;
    PluginRegistryDeinitObject(&worldRegistry, world);
    // For a world in one block this single call frees the tree and its arrays as well, so nothing
    // in them may be touched afterwards.
    MemoryFree(world);
    return 1;
}

World* WorldBuildSectorMeshes(World* world) {
    const bool strips = (world->header.flags & WorldFormatStrips) != 0;
    // A leaf returning false stops the walk and makes the whole call fail. Leaves finished before
    // it keep their headers.
    const bool built = WorldTreeForAllLeaves(world->root, [&](WorldSector* leaf) {
        // Skipping a leaf that already has a header makes the call repeatable: it fills in only
        // what is absent. To rebuild after a change of WorldFormatStrips, WorldDestroySectorMeshes
        // has to come first.
        if (leaf->meshHeader != nullptr)
            return true;
        MeshBuildList* list = MeshBuildListCreate(leaf->triangleCount);
        if (list == nullptr)
            return false;
        for (uint16_t t = 0; t < leaf->triangleCount; ++t) {
            // A triangle's material counts from the leaf's base: base 2 and material 1 give entry
            // 3 of the world's list.
            const SectorTriangle& triangle = leaf->triangles[t];
            Material* material =
                MaterialListGetMaterial(&world->materials, leaf->materialBase + triangle.material);
            MeshBuildListAddTriangle(list, material, triangle.vertex0, triangle.vertex1,
                                     triangle.vertex2);
        }
        MeshHeader* header = MeshHeaderBuild(list, strips ? MeshHeaderStrips : 0);
        if (header == nullptr) {
            // The list is destroyed here only when the build has failed.
            MeshBuildListDestroy(list);
            return false;
        }
        leaf->meshHeader = header;
        return true;
    });
    return built ? world : nullptr;
}

World* WorldDestroySectorMeshes(World* world) {
    WorldTreeForAllLeaves(world->root, [](WorldSector* leaf) {
        if (leaf->meshHeader != nullptr)
            MeshHeaderDestroy(leaf->meshHeader);
        // Null marks the leaf as having no mesh, which WorldBuildSectorMeshes tests for when it
        // decides what to build.
        leaf->meshHeader = nullptr;
        return true;
    });
    ++world->changeCount;
    return world;
}

int32_t WorldComputeBoundingBox(const World* world, BBox* out) {
    bool first = true;
    WorldTreeForAllLeaves(world->root, [&](WorldSector* leaf) {
        // The first leaf's minimum starts the box, so no artificial extreme values are needed. On
        // one axis, leaves of 0 to 2 and 1 to 5 give 0 to 5. A tree without leaves leaves out
        // untouched, and the result is still 1. The world's stored box is not changed.
        if (first)
            BBoxInitialize(out, &leaf->boundingBox.min);
        else
            BBoxAddPoint(out, &leaf->boundingBox.min);
        BBoxAddPoint(out, &leaf->boundingBox.max);
        first = false;
        return true;
    });
    return 1;
}

// Accessors.

Vec3* WorldGetOrigin(World* world) {
    return WorldCheckCall({world}) ? &world->origin : nullptr;
}

BBox* WorldGetBoundingBox(World* world) {
    return WorldCheckCall({world}) ? &world->boundingBox : nullptr;
}

World* WorldSetSurfaceProperties(World* world, const SurfaceProperties* properties) {
    // The pointer check has to come first, because the finite test reads through properties.
    if (!WorldCheckCall({world, properties}) || !WorldSurfaceIsFinite(properties))
        return nullptr;
    world->surfaceProperties = *properties;
    ++world->changeCount;
    return world;
}

SurfaceProperties* WorldGetSurfaceProperties(World* world) {
    // Hands out the world's own record, so a write through it does not raise changeCount as
    // WorldSetSurfaceProperties does.
    return WorldCheckCall({world}) ? &world->surfaceProperties : nullptr;
}

int32_t WorldGetMaterialCount(const World* world) {
    // Failure is -1 because 0 is a valid count.
    return WorldCheckCall({world}) ? world->materials.count : -1;
}

Material* WorldGetMaterial(const World* world, int32_t index) {
    if (!WorldCheckCall({world}))
        return nullptr;
    if (index < 0 || index >= world->materials.count) {
        // The error carries the refused index.
        ErrorRaise(ErrorPluginWorld, ErrorMakeCode(WorldErrorIndexOutOfRange, index));
        return nullptr;
    }
    return MaterialListGetMaterial(&world->materials, index);
}

int32_t WorldGetModelSetCount(const World* world) {
    return WorldCheckCall({world}) ? world->modelSetCount : -1;
}

World* WorldSetRenderOrder(World* world, int32_t order) {
    if (!WorldCheckCall({world}))
        return nullptr;
    world->renderOrder = order;
    ++world->changeCount;
    return world;
}

int32_t WorldGetRenderOrder(const World* world) {
    return WorldCheckCall({world}) ? world->renderOrder : 0;
}

World* WorldSetFormatFlags(World* world, uint32_t flags) {
    if (!WorldCheckCall({world}))
        return nullptr;
    // Only the low eight bits are kept: 0x1234 is stored as 0x34. Existing meshes are not rebuilt.
    world->header.flags = static_cast<uint8_t>(flags);
    ++world->changeCount;
    return world;
}

uint32_t WorldGetFormatFlags(const World* world) {
    return WorldCheckCall({world}) ? world->header.flags : 0;
}

World* WorldSetSectorRenderCallback(World* world, WorldSectorCallback callback) {
    // Refusing a null callback here is what lets WorldSectorRender call it without a test.
    if (!WorldCheckCall({world, reinterpret_cast<const void*>(callback)}))
        return nullptr;
    world->sectorRenderCallback = callback;
    ++world->changeCount;
    return world;
}

WorldSectorCallback WorldGetSectorRenderCallback(const World* world) {
    return WorldCheckCall({world}) ? world->sectorRenderCallback : nullptr;
}

int32_t WorldGetChangeCount(const World* world) {
    return WorldCheckCall({world}) ? world->changeCount : -1;
}

int32_t WorldIsValid(const World* world) {
    // Tests only for a non-null pointer and an open module. It raises no error and does not look
    // the world up among the records.
    return world != nullptr && WorldBlock() != nullptr ? 1 : 0;
}

Pipeline* WorldGetSectorPipeline() {
    WorldModuleBlock* block = WorldBlock();
    if (block == nullptr) {
        ErrorRaiseCommon(ErrorModuleNotOpen);
        return nullptr;
    }
    return block->sectorPipeline;
}

// Walks.

World* WorldForAllWorldSectors(World* world, WorldSectorWalkCallback callback, void* data) {
    // Checks its pointers itself instead of using WorldCheckCall, so this walk does not require
    // the module to be open.
    if (world == nullptr || callback == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return nullptr;
    }
    WorldTreeForAllLeaves(world->root,
                          [&](WorldSector* leaf) { return callback(leaf, data) != nullptr; });
    return world;
}

World* WorldForAllMaterials(World* world, WorldMaterialWalkCallback callback, void* data) {
    if (!WorldCheckCall({world, reinterpret_cast<const void*>(callback)}))
        return nullptr;
    // Count and array are read afresh on each turn, so a callback that changes the list affects
    // the rest of the walk.
    for (int32_t i = 0; i < world->materials.count; ++i) {
        if (callback(world->materials.array[i], data) == nullptr)
            break;
    }
    return world;
}

World* WorldForAllModelSets(World* world, WorldModelSetWalkCallback callback, void* data) {
    if (!WorldCheckCall({world, reinterpret_cast<const void*>(callback)}))
        return nullptr;
    ForAllListed<ModelSet>(world, &world->modelSets, callback, data);
    return world;
}

World* WorldForAllLights(World* world, WorldLightWalkCallback callback, void* data) {
    if (!WorldCheckCall({world, reinterpret_cast<const void*>(callback)}))
        return nullptr;
    // ForAllListed does not report an early stop, so the wrapper notes it here. Otherwise a
    // callback that ended the walk among the global lights would be called again for the
    // positional ones.
    bool going = true;
    const auto onLight = [&](Light* light, void* walkData) -> Light* {
        Light* result = callback(light, walkData);
        going = result != nullptr;
        return result;
    };
    ForAllListed<Light>(world, &world->globalLights, onLight, data);
    if (going)
        ForAllListed<Light>(world, &world->positionalLights, onLight, data);
    return world;
}

int32_t CurrentWorldForAllGlobalLights(WorldLightWalkCallback callback, void* data) {
    if (!WorldCheckCall({reinterpret_cast<const void*>(callback)}))
        return 0;
    // Having no current world is no error: the callback is not called and the result is still 1.
    if (World* world = EngineGetInstance()->currentWorld)
        ForAllListed<Light>(world, &world->globalLights, callback, data);
    return 1;
}

WorldSector* WorldSectorForAllTiedLights(WorldSector* sector, WorldLightWalkCallback callback,
                                         void* data) {
    if (!WorldCheckCall({sector, reinterpret_cast<const void*>(callback)}))
        return nullptr;
    SectorTieListWalk(&sector->lights, [&](SectorTie* tie) {
        return callback(static_cast<Light*>(tie->object), data) != nullptr;
    });
    return sector;
}

WorldSector* WorldSectorForAllMeshes(WorldSector* sector, WorldMeshWalkCallback callback,
                                     void* data) {
    if (!WorldCheckCall({sector, reinterpret_cast<const void*>(callback)}))
        return nullptr;
    // A leaf without a mesh gives null with no error raised, unlike a null argument.
    if (sector->meshHeader == nullptr)
        return nullptr;
    MeshHeaderForAllMeshes(sector->meshHeader, callback, data);
    return sector;
}

// Sectors.

uint16_t WorldSectorGetVertexCount(const WorldSector* sector) {
    return WorldCheckCall({sector}) ? sector->vertexCount : 0;
}

uint16_t WorldSectorGetTriangleCount(const WorldSector* sector) {
    return WorldCheckCall({sector}) ? sector->triangleCount : 0;
}

BBox* WorldSectorGetBoundingBox(WorldSector* sector) {
    return WorldCheckCall({sector}) ? &sector->boundingBox : nullptr;
}

// Checks neither the pointers nor the triangle index; WorldGetSectorTriangle does that before
// calling. The format flags are passed in, and an array is read only when its flag is set and its
// pointer is not null.
void WorldSectorGetTriangleVertices(const MaterialList* materials, uint32_t formatFlags,
                                    const WorldSector* sector, int32_t triangle, WorldVertex out[3],
                                    Material** material) {
    const SectorTriangle& t = sector->triangles[triangle];
    *material = MaterialListGetMaterial(materials, sector->materialBase + t.material);
    const uint8_t corners[3] = {t.vertex0, t.vertex1, t.vertex2};
    for (int i = 0; i < 3; ++i) {
        const uint8_t v = corners[i];
        out[i].position = sector->vertices[v];
        // A world without normals gives zero ones rather than reading an absent array.
        if ((formatFlags & WorldFormatNormals) != 0 && sector->normals != nullptr) {
            const PackedNormal& n = sector->normals[v];
            out[i].normal = Vec3{n.x * kNormalScale, n.y * kNormalScale, n.z * kNormalScale};
        } else {
            out[i].normal = Vec3{0.0f, 0.0f, 0.0f};
        }
        // Without texture coordinates u and v keep whatever the caller had in them, whereas the
        // normal is always written.
        if ((formatFlags & WorldFormatTexCoords) != 0 && sector->texCoords != nullptr) {
            out[i].u = sector->texCoords[v].x;
            out[i].v = sector->texCoords[v].y;
        }
    }
}

World* WorldGetSectorTriangle(World* world, const WorldSector* sector, int32_t triangle,
                              WorldVertex out[3], Material** material) {
    // The sector must be a leaf of this world, because its material numbers are looked up in the
    // world's own list.
    if (!WorldCheckCall({world, sector, out, material}))
        return nullptr;
    if (triangle < 0 || triangle >= sector->triangleCount) {
        ErrorRaise(ErrorPluginWorld, ErrorMakeCode(WorldErrorIndexOutOfRange, triangle));
        return nullptr;
    }
    WorldSectorGetTriangleVertices(&world->materials, world->header.flags, sector, triangle, out,
                                   material);
    return world;
}

WorldSector* WorldSectorRender(WorldSector* sector) {
    if (!WorldCheckCall({sector}))
        return nullptr;
    // The callback comes from the engine's current world, so a sector can be rendered only while
    // one is set.
    World* world = EngineGetInstance()->currentWorld;
    if (world == nullptr) {
        ErrorRaiseCore(CoreErrorNoCameraRendering);
        return nullptr;
    }
    return world->sectorRenderCallback(sector);
}

WorldSector* WorldRenderSectorDefault(WorldSector* sector) {
    Pipeline* pipeline = WorldGetSectorPipeline();
    // No error is raised here for a null pipeline, since WorldGetSectorPipeline has already done
    // so.
    if (pipeline == nullptr || PipelinePush(pipeline) == nullptr)
        return nullptr;
    // The result is held back until the pop, so a failed execution still takes the pipeline off
    // again.
    void* result = PipelineExecute(sector);
    PipelinePop();
    return static_cast<WorldSector*>(result);
}

// Plugins.

int32_t WorldRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                            PluginDestructor destructor, PluginCopy copy) {
    // Refused once the module is open, because worlds may already have been allocated at the
    // present size and would have no room for the new data.
    if (WorldBlock() != nullptr) {
        ErrorRaiseCommon(ErrorPluginAfterOpen);
        return -1;
    }
    if (size < 0) {
        ErrorRaiseCommon(ErrorInvalidParameter, "Invalid data block size specified");
        return -1;
    }
    return PluginRegistryRegister(&worldRegistry, size, pluginId, constructor, destructor, copy);
}

int32_t WorldRegisterPluginStream(uint32_t pluginId, PluginStreamRead read, PluginStreamWrite write,
                                  PluginStreamSize getSize) {
    // All three functions are needed together; a plugin cannot register only some of them.
    if (read == nullptr || write == nullptr || getSize == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return -1;
    }
    return PluginRegistrySetStreamFunctions(&worldRegistry, pluginId, read, write, getSize);
}

int32_t WorldGetPluginOffset(uint32_t pluginId) {
    return PluginRegistryGetOffset(&worldRegistry, pluginId);
}

int32_t WorldSectorRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                                  PluginDestructor destructor, PluginCopy copy) {
    return PluginRegistryRegister(&sectorRegistry, size, pluginId, constructor, destructor, copy);
}

int32_t WorldSectorRegisterPluginStream(uint32_t pluginId, PluginStreamRead read,
                                        PluginStreamWrite write, PluginStreamSize getSize) {
    return PluginRegistrySetStreamFunctions(&sectorRegistry, pluginId, read, write, getSize);
}

int32_t WorldSectorGetPluginOffset(uint32_t pluginId) {
    return PluginRegistryGetOffset(&sectorRegistry, pluginId);
}

int32_t WorldGetObjectSize() {
    return worldRegistry.size;
}

int32_t WorldSectorGetObjectSize() {
    return sectorRegistry.size;
}

// The mesh extension on leaves.

namespace {

World* OwnerOf(const void* sector) {
    World* world = WorldFindBySector(sector);
    if (world == nullptr)
        ErrorRaiseCommon(ErrorInvalidParameter, "sector without a world");
    return world;
}

}  // namespace

void* WorldSectorMeshExtensionRead(Stream* stream, int32_t length, void* object, int32_t /*offset*/,
                                   int32_t /*size*/) {
    auto* sector = static_cast<WorldSector*>(object);
    World* world = OwnerOf(sector);
    if (world == nullptr)
        return nullptr;
    // The mesh data is read against the leaf's vertex count and the world's materials, so both
    // must be in place before the extension chunk is read.
    const MeshExtensionOwner owner{sector->vertexCount, &world->materials};
    return MeshExtensionReadInto(stream, length, &sector->meshHeader, &owner) != 0 ? object
                                                                                   : nullptr;
}

Stream* WorldSectorMeshExtensionWrite(Stream* stream, int32_t /*length*/, const void* object,
                                      int32_t /*offset*/, int32_t /*size*/) {
    const auto* sector = static_cast<const WorldSector*>(object);
    World* world = OwnerOf(sector);
    if (world == nullptr || sector->meshHeader == nullptr)
        return nullptr;
    return MeshExtensionWrite(sector->meshHeader, sector, stream, &world->materials);
}

int32_t WorldSectorMeshExtensionGetSize(const void* object, int32_t /*offset*/, int32_t /*size*/) {
    const auto* sector = static_cast<const WorldSector*>(object);
    // Needs no owning world, unlike the reader and the writer, so a size can be had for a leaf
    // outside any world.
    if (sector->meshHeader == nullptr)
        return 0;
    const uint32_t size = MeshExtensionGetSize(sector->meshHeader);
    // A size above INT32_MAX would turn negative in the cast, so it is capped: 0x80000000 is
    // returned as 0x7FFFFFFF.
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}
