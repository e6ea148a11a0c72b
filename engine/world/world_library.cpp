// The world library's module table and its attach step.
#include "engine/core/plugins.h"
#include "engine/world/world_link.h"
#include "engine/world/world_modules.h"

namespace {

// Modules whose records and functions have not been written yet only count their
// openings, so that the library's module layout and opening order are already those of
// the whole library. Each becomes a row like the material's when it is written.
template <CoreModuleState* State>
void* CountingModuleOpen(void* instance, int32_t offset, int32_t /*size*/) {
    CoreModuleOpened(State, offset);
    return instance;
}
template <CoreModuleState* State>
void* CountingModuleClose(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    CoreModuleClosed(State);
    return instance;
}

CoreModuleState worldModuleSector = CoreModuleStateInitial;
CoreModuleState worldModuleWorldStream = CoreModuleStateInitial;
constexpr int32_t kNoData = 0;

#define KORVEL_COUNTING_ROW(Id, State) \
    { Id, &State, &kNoData, CountingModuleOpen<&State>, CountingModuleClose<&State>, nullptr }

}  // namespace

const WorldModule kWorldModules[] = {
    {ModuleIdMaterial, &worldModuleMaterial, &MaterialModuleDataSize, MaterialModuleOpen,
     MaterialModuleClose, nullptr},
    {ModuleIdMesh, &worldModuleMesh, &MeshModuleDataSize, MeshModuleOpen, MeshModuleClose,
     MeshModuleReset},
    {ModuleIdGeometry, &worldModuleGeometry, &GeometryModuleDataSize, GeometryModuleOpen,
     GeometryModuleClose, nullptr},
    {ModuleIdModel, &worldModuleModel, &ModelModuleDataSize, ModelModuleOpen, ModelModuleClose,
     nullptr},
    {ModuleIdLight, &worldModuleLight, &LightModuleDataSize, LightModuleOpen, LightModuleClose,
     nullptr},
    {ModuleIdCollision, &worldModuleCollision, &CollisionModuleDataSize, CollisionModuleOpen,
     CollisionModuleClose, nullptr},
    {ModuleIdPicking, &worldModulePick, &PickModuleDataSize, PickModuleOpen, PickModuleClose,
     nullptr},
    KORVEL_COUNTING_ROW(ModuleIdSector, worldModuleSector),
    {ModuleIdWorld, &worldModuleWorld, &WorldModuleDataSize, WorldOpen, WorldClose, nullptr},
    KORVEL_COUNTING_ROW(ModuleIdWorldStream, worldModuleWorldStream),
};
const size_t kWorldModuleCount = sizeof(kWorldModules) / sizeof(kWorldModules[0]);

#undef KORVEL_COUNTING_ROW

int32_t WorldLibraryAttach() {
    // The engine forgot the former run's modules at EngineTerm; so does the library.
    for (const WorldModule& module : kWorldModules) {
        *module.state = CoreModuleStateInitial;
        if (module.reset != nullptr)
            module.reset();
    }
    worldModuleWorldLink = CoreModuleStateInitial;

    bool registered = true;
    for (const WorldModule& module : kWorldModules) {
        registered &=
            EngineRegisterPlugin(*module.dataSize, module.id, module.open, module.close) >= 0;
    }
    if (!registered)
        return 0;
    return WorldLinkAttach();
}

bool WorldModuleIsOpen(WorldModuleId id) {
    if (id == ModuleIdWorldLink)
        return worldModuleWorldLink.openCount > 0;
    for (const WorldModule& module : kWorldModules) {
        if (module.id == id)
            return module.state->openCount > 0;
    }
    return false;
}
