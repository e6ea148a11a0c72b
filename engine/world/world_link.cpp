// The world-link module (0x509) and its attach step.
#include "engine/world/world_link.h"

#include "engine/core/streams.h"
#include "engine/world/geometry.h"
#include "engine/world/world_modules.h"
#include "engine/world/worlds.h"

CoreModuleState worldModuleWorldLink = CoreModuleStateInitial;

void* WorldLinkOpen(void* instance, int32_t offset, int32_t /*size*/) {
    CoreModuleOpened(&worldModuleWorldLink, offset);
    return instance;
}

void* WorldLinkClose(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    CoreModuleClosed(&worldModuleWorldLink);
    return instance;
}

namespace {

// The module's block: none until the ties it keeps are written.
constexpr int32_t kWorldLinkDataSize = 0;

int32_t RegisterModule() {
    return EngineRegisterPlugin(kWorldLinkDataSize, ModuleIdWorldLink, WorldLinkOpen,
                                WorldLinkClose);
}

// The mesh extension (0x50E) on geometries and on leaves: a plugin without data, then
// its stream callbacks.
int32_t RegisterGeometryMeshExtension() {
    return GeometryRegisterPlugin(0, ChunkTypeMeshExtension, nullptr, nullptr, nullptr);
}
int32_t RegisterSectorMeshExtension() {
    return WorldSectorRegisterPlugin(0, ChunkTypeMeshExtension, nullptr, nullptr, nullptr);
}
int32_t RegisterGeometryMeshExtensionStream() {
    return GeometryRegisterPluginStream(ChunkTypeMeshExtension, GeometryMeshExtensionRead,
                                        GeometryMeshExtensionWrite, GeometryMeshExtensionGetSize);
}
int32_t RegisterSectorMeshExtensionStream() {
    return WorldSectorRegisterPluginStream(ChunkTypeMeshExtension, WorldSectorMeshExtensionRead,
                                           WorldSectorMeshExtensionWrite,
                                           WorldSectorMeshExtensionGetSize);
}

// What the world link registers, in order; each answers an offset or -1.
int32_t (*const kRegistrations[])() = {
    RegisterModule,
    RegisterGeometryMeshExtension,
    RegisterSectorMeshExtension,
    RegisterGeometryMeshExtensionStream,
    RegisterSectorMeshExtensionStream,
};

// Every registration is tried, even after one failed.
bool RegisterWorldLink() {
    bool registered = true;
    for (auto registration : kRegistrations)
        registered &= registration() >= 0;
    return registered;
}

}  // namespace

int32_t WorldLinkAttach() {
    if (!RegisterWorldLink())
        return 0;
    return ObjectPipelinesInit() != 0 ? 1 : 0;
}
