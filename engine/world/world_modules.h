// What the world library's sources share about its engine modules: each module's
// state, data-block size and open and close callbacks (defined in the module's own
// source file) and the table WorldLibraryAttach walks.
// Nothing outside engine/world includes this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/core_modules.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/world/world_library.h"

// One row per module, in registration order. WorldLibraryAttach puts every state back
// to CoreModuleStateInitial and calls each reset hook before it registers the rows.
struct WorldModule {
    WorldModuleId id;
    CoreModuleState* state;
    const int32_t* dataSize;
    EnginePluginCallback open;
    EnginePluginCallback close;
    void (*reset)();  // what the module keeps beyond its state, or null
};
extern const WorldModule kWorldModules[];
extern const size_t kWorldModuleCount;

KORVEL_FREE_LIST_MODULE(worldModuleMaterial, Material)  // materials.cpp
KORVEL_ENGINE_MODULE(worldModuleMesh, Mesh)             // meshes.cpp
KORVEL_FREE_LIST_MODULE(worldModuleGeometry, Geometry)  // geometry.cpp
KORVEL_ENGINE_MODULE(worldModuleModel, Model)           // model_instances.cpp
KORVEL_FREE_LIST_MODULE(worldModuleLight, Light)        // lights.cpp
KORVEL_ENGINE_MODULE(worldModuleCollision, Collision)   // collision.cpp
KORVEL_ENGINE_MODULE(worldModulePick, Pick)             // picking.cpp

// The mesh module's setting beyond its block (the strip method), back to 0.
void MeshModuleReset();

// The world module (worlds.cpp).
extern CoreModuleState worldModuleWorld;
extern const int32_t WorldModuleDataSize;
void* WorldOpen(void* instance, int32_t offset, int32_t size);
void* WorldClose(void* instance, int32_t offset, int32_t size);

// The world link (registered by WorldLinkAttach rather than by the table).
extern CoreModuleState worldModuleWorldLink;
void* WorldLinkOpen(void* instance, int32_t offset, int32_t size);
void* WorldLinkClose(void* instance, int32_t offset, int32_t size);
