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

struct PluginRegistry;

// The open and close of a module whose records come from one free list in its data
// block. The open runs `opening`, then makes the list and stores it in the block (null
// when it cannot be made: the module then stays closed and the open answers null); the
// close disposes of the list (FreeListDispose: eachInUse sees the records still alive),
// marks the module closed and runs `closed`.
struct FreeListModule {
    CoreModuleState* state;
    size_t listOffset;  // of the block's FreeList* member
    // The entry size: the registry's size at open (plugins grow it until then), or
    // entrySize where the records take no plugins.
    const PluginRegistry* registry = nullptr;
    int32_t entrySize = 0;
    int32_t entriesPerBlock;
    int32_t alignment = 0;
    FreeListCallback eachInUse = nullptr;
    void (*opening)(void* instance, void* block) = nullptr;
    void (*closed)(void* instance, void* block) = nullptr;
};
void* FreeListModuleOpenWith(const FreeListModule& module, void* instance, int32_t offset);
void* FreeListModuleCloseWith(const FreeListModule& module, void* instance, int32_t offset);
template <const FreeListModule& Module>
void* FreeListModuleOpen(void* instance, int32_t offset, int32_t /*size*/) {
    return FreeListModuleOpenWith(Module, instance, offset);
}
template <const FreeListModule& Module>
void* FreeListModuleClose(void* instance, int32_t offset, int32_t /*size*/) {
    return FreeListModuleCloseWith(Module, instance, offset);
}

// The declarations of an engine module (the core's below, the world library's in
// engine/world/world_modules.h): its state, its data-block size and its open and close
// callbacks, defined in the module's own source file; a free-list module defines instead
// the FreeListModule record Name##FreeListModule its callbacks are made from.
#define KORVEL_ENGINE_MODULE(State, Name)                                 \
    extern CoreModuleState State;                                         \
    extern const int32_t Name##ModuleDataSize;                            \
    void* Name##ModuleOpen(void* instance, int32_t offset, int32_t size); \
    void* Name##ModuleClose(void* instance, int32_t offset, int32_t size);
#define KORVEL_FREE_LIST_MODULE(State, Name)                                                    \
    extern CoreModuleState State;                                                               \
    extern const int32_t Name##ModuleDataSize;                                                  \
    extern const FreeListModule Name##FreeListModule;                                           \
    constexpr EnginePluginCallback Name##ModuleOpen = FreeListModuleOpen<Name##FreeListModule>; \
    constexpr EnginePluginCallback Name##ModuleClose = FreeListModuleClose<Name##FreeListModule>;

KORVEL_ENGINE_MODULE(coreModuleError, Error)                  // errors.cpp
KORVEL_ENGINE_MODULE(coreModuleVector, Vector)                // vectors.cpp
KORVEL_ENGINE_MODULE(coreModuleCounter, Counter)              // engine.cpp
KORVEL_FREE_LIST_MODULE(coreModuleMatrix, Matrix)             // matrices.cpp
KORVEL_FREE_LIST_MODULE(coreModuleFrame, Frame)               // frames.cpp
KORVEL_FREE_LIST_MODULE(coreModuleStream, Stream)             // streams.cpp
KORVEL_FREE_LIST_MODULE(coreModuleCamera, Camera)             // cameras.cpp
KORVEL_ENGINE_MODULE(coreModuleImage, Image)                  // images.cpp
KORVEL_ENGINE_MODULE(coreModuleRaster, Raster)                // rasters.cpp
KORVEL_ENGINE_MODULE(coreModuleTexture, Texture)              // textures.cpp
KORVEL_FREE_LIST_MODULE(coreModulePipeline, Pipeline)         // pipelines.cpp
KORVEL_ENGINE_MODULE(coreModuleImmediate3D, Immediate3D)      // immediate3d.cpp
KORVEL_ENGINE_MODULE(coreModuleResourceArena, ResourceArena)  // resource_arena.cpp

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
