// The core modules: their table, their states and the helpers their callbacks share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/engine.h"
#include "engine/core/memory.h"

// Where a core module finds its data block: the offset its open was given, and whether
// it is open (outside that window the block does not exist and CoreModuleData is null).
struct CoreModuleState {
    int32_t offset;
    int32_t openCount;
};
constexpr CoreModuleState CoreModuleStateInitial{-1, 0};

// Each core module defines, in its own source file, its state, its data-block size and
// its open and close callbacks.
#define KORVEL_CORE_MODULE(Name)                                          \
    extern CoreModuleState coreModule##Name;                              \
    extern const int32_t Name##ModuleDataSize;                            \
    void* Name##ModuleOpen(void* instance, int32_t offset, int32_t size); \
    void* Name##ModuleClose(void* instance, int32_t offset, int32_t size);

KORVEL_CORE_MODULE(Error)          // errors.cpp
KORVEL_CORE_MODULE(Vector)         // vectors.cpp
KORVEL_CORE_MODULE(Counter)        // engine.cpp
KORVEL_CORE_MODULE(Matrix)         // matrices.cpp
KORVEL_CORE_MODULE(Frame)          // frames.cpp
KORVEL_CORE_MODULE(Stream)         // streams.cpp
KORVEL_CORE_MODULE(Camera)         // cameras.cpp
KORVEL_CORE_MODULE(Image)          // images.cpp
KORVEL_CORE_MODULE(Raster)         // rasters.cpp
KORVEL_CORE_MODULE(Texture)        // textures.cpp
KORVEL_CORE_MODULE(Pipeline)       // pipelines.cpp
KORVEL_CORE_MODULE(Immediate3D)    // immediate3d.cpp
KORVEL_CORE_MODULE(ResourceArena)  // resource_arena.cpp

#undef KORVEL_CORE_MODULE

// What a module keeps beyond its CoreModuleState and resets at EngineTerm.
void ErrorModuleReset();
// The image module's step once every module is open: the device's display gamma.
void ImageModuleStarted(const EngineInstance* instance);

// One row per core module, in registration order (= opening order at EngineStart,
// closing in reverse at EngineStop). EngineInit registers the rows, EngineStart calls
// each started hook once the modules are open, EngineTerm puts every state back to
// CoreModuleStateInitial and calls each reset hook.
struct CoreModule {
    uint32_t id;
    CoreModuleState* state;  // null for the device's own row (see below)
    const int32_t* dataSize;
    EnginePluginCallback open;
    EnginePluginCallback close;
    void (*started)(const EngineInstance* instance);  // or null
    void (*reset)();                                  // or null
};

// The row of ModuleIdImmediate3DDriver (0x40E) has no callbacks: the device registers
// its own immediate-3D module through its hook table (Immediate3DHookRegister).
extern const CoreModule kCoreModules[];
extern const size_t kCoreModuleCount;

// The engine-plugin registry (the instance's plugin data blocks).
struct PluginRegistry;
PluginRegistry* EngineGetPluginRegistry();

inline void CoreModuleOpened(CoreModuleState* module, int32_t offset) {
    module->offset = offset;
    ++module->openCount;
}
inline void CoreModuleClosed(CoreModuleState* module) {
    --module->openCount;
}
template <typename T>
T* CoreModuleData(const CoreModuleState& module) {
    return module.openCount > 0 ? EngineGetPluginData<T>(module.offset) : nullptr;
}
// The block inside the instance that an open or close callback is handed.
template <typename T>
T* CoreModuleBlock(void* instance, int32_t offset) {
    return reinterpret_cast<T*>(static_cast<uint8_t*>(instance) + offset);
}

// The open and close of a module whose records come from a free list in its block. The
// open stores the new list in the block's member list (null when it cannot be made: the
// module then stays closed and the open answers null); the close disposes of the list
// (FreeListDispose: eachInUse sees the records still alive) and marks the module closed.
template <typename Block>
void* CoreModuleOpenWithFreeList(void* instance, int32_t offset, CoreModuleState* module,
                                 FreeList* Block::*list, int32_t entrySize, int32_t entriesPerBlock,
                                 int32_t alignment) {
    FreeList* created = FreeListCreate(entrySize, entriesPerBlock, alignment);
    CoreModuleBlock<Block>(instance, offset)->*list = created;
    if (created == nullptr)
        return nullptr;
    CoreModuleOpened(module, offset);
    return instance;
}
template <typename Block>
void* CoreModuleCloseWithFreeList(void* instance, int32_t offset, CoreModuleState* module,
                                  FreeList* Block::*list, FreeListCallback eachInUse) {
    FreeListDispose(&(CoreModuleBlock<Block>(instance, offset)->*list), eachInUse);
    CoreModuleClosed(module);
    return instance;
}
