// The engine instance, its life cycle and the engine-plugin (module) registration.
//
// The engine keeps its process-wide state in one record, the EngineInstance, reached
// through the current-instance pointer. A static base instance is current from
// EngineInit until EngineOpen and again after EngineClose; EngineOpen allocates the full
// instance (base record plus every engine plugin's data block) and makes it current.
// The function tables the instance holds have their own headers: memory_functions.h,
// file_functions.h, string_helpers.h.
#pragma once

#include <cstdint>

#include "engine/core/device.h"
#include "engine/core/file_functions.h"
#include "engine/core/memory.h"
#include "engine/core/memory_functions.h"
#include "engine/core/string_helpers.h"

struct Camera;
struct World;

using FreeListAllocHook = void* (*)(FreeList* list);
using FreeListFreeHook = FreeList* (*)(FreeList* list, void* entry);

enum EngineState : int32_t {
    EngineStateNone = 0,
    EngineStateInitialised = 1,
    EngineStateOpened = 2,
    EngineStateStarted = 3,
};

struct EngineInstance {
    Camera* currentCamera;  // between its begin-render and end-render
    World* currentWorld;    // set by the world library while a camera renders a world
    // The three stamps are 64 bits, so that none comes round to an object last met many
    // frames, passes or queries earlier (which would then be skipped as met already).
    uint64_t renderFrameCounter;
    uint64_t lightPassStamp;
    uint64_t intersectionQueryStamp;
    DeviceTable deviceTable;  // the copy filled by DeviceRequestRegister
    StandardFunction standardFunctions[StandardFunctionCount];
    LinkNode dirtyFrames;  // head of the dirty-frame list
    FileFunctions fileFunctions;
    StringFunctions stringFunctions;
    MemoryFunctions memoryFunctions;
    FreeListAllocHook freeListAlloc;
    FreeListFreeHook freeListFree;
    EngineState state;
};

// EngineInit flags.
enum : uint32_t { EngineInitPlainAllocation = 1 };

// Life cycle: 1 on success, 0 on failure.
int32_t EngineInit(const MemoryFunctions* memory, uint32_t flags);
int32_t EngineOpen(void* deviceOpenParameter);
int32_t EngineStart();
int32_t EngineStop();
int32_t EngineClose();
int32_t EngineTerm();

constexpr uint32_t EngineVersion = 0x303;
uint32_t EngineGetVersion();
int32_t EngineGetOpenCount();
// Process-wide count of started instances (the module-counter module).
int32_t EngineGetStartedCount();

// The current instance (the static base instance outside EngineOpen..EngineClose).
extern EngineInstance* engineCurrentInstance;
inline EngineInstance* EngineGetInstance() {
    return engineCurrentInstance;
}
// The current state word (EngineStateNone before EngineInit and after EngineTerm).
EngineState EngineGetState();
// A module's data block inside the current instance.
template <typename T>
inline T* EngineGetPluginData(int32_t offset) {
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(engineCurrentInstance) + offset);
}

// Engine plugins (modules): open (instance, offset, size) -> instance or null on
// failure; close (instance, offset, size) -> instance.
using EnginePluginCallback = void* (*)(void* instance, int32_t offset, int32_t size);
int32_t EngineRegisterPlugin(int32_t size, uint32_t id, EnginePluginCallback open,
                             EnginePluginCallback close);
int32_t EngineGetPluginOffset(uint32_t id);
// The engine-plugin registry's total size: the bytes of a full instance.
int32_t EngineGetInstanceSize();

enum CoreModuleId : uint32_t {
    ModuleIdVector = 0x401,
    ModuleIdMatrix = 0x402,
    ModuleIdFrame = 0x403,
    ModuleIdStream = 0x404,
    ModuleIdCamera = 0x405,
    ModuleIdImage = 0x406,
    ModuleIdRaster = 0x407,
    ModuleIdTexture = 0x408,
    ModuleIdPipeline = 0x409,
    ModuleIdImmediate3D = 0x40A,
    ModuleIdResourceArena = 0x40B,
    ModuleIdDriverExtension = 0x40C,
    ModuleIdCounter = 0x40D,
    ModuleIdImmediate3DDriver = 0x40E,
    ModuleIdError = 0x40F,
};
