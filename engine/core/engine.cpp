// The engine instance and its life cycle.
#include <cstring>
#include <iterator>

#include "engine/core/core_modules.h"
#include "engine/core/device.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/file_functions.h"
#include "engine/core/memory.h"
#include "engine/core/memory_functions.h"
#include "engine/core/plugins.h"
#include "engine/core/string_helpers.h"
#include "platform/base/environment.h"

namespace {

// The static base instance, current before EngineOpen and after EngineClose. It keeps
// the function tables from load on, so EngineGetFileFunctions never returns null.
EngineInstance staticInstance = [] {
    // Value-initialised first, so whatever is not set below starts empty. With these tables in
    // place the memory wrappers at the end of the file have functions to call even before
    // EngineInit.
    EngineInstance instance{};
    EngineInstallDefaultMemoryFunctions(&instance.memoryFunctions);
    EngineInstallDefaultStringFunctions(&instance.stringFunctions);
    instance.fileFunctions = *FileFunctionsGetDefaults();
    instance.freeListAlloc = FreeListAlloc;
    instance.freeListFree = FreeListFree;
    return instance;
}();

// The full instance while the engine is open.
EngineInstance* openInstance = nullptr;
// Raised by a successful EngineOpen and lowered by EngineClose, but not below zero; EngineTerm
// clears it. Started instances are counted separately, by the counter module.
int32_t engineOpenCount = 0;

// The starting size is that of the base record, and registrations grow it. EngineOpen allocates
// the final size in one piece, so the module blocks share the instance's allocation.
PluginRegistry enginePluginRegistry = PluginRegistryMake(sizeof(EngineInstance));

// Stands in for FreeListAlloc under EngineInitPlainAllocation: each entry becomes an allocation of
// its own, and the list only supplies the entry size. It must be paired with PlainFreeListFree,
// which is why EngineInit sets both together.
void* PlainFreeListAlloc(FreeList* list) {
    return engineCurrentInstance->memoryFunctions.allocate(list->alignedEntrySize);
}

FreeList* PlainFreeListFree(FreeList* list, void* entry) {
    engineCurrentInstance->memoryFunctions.free(entry);
    return list;
}

// Copies the base record between the static and the full instance. The dirty-frame
// head points at itself when empty, so after a copy it is made to point at its new home.
void CopyBaseRecord(EngineInstance* to, const EngineInstance* from) {
    // Only the base record is copied; plugin blocks behind it stay where they are. The copied list
    // head would still point into the source instance, hence the fresh initialisation, which
    // leaves the destination list empty.
    std::memcpy(static_cast<void*>(to), from, sizeof(EngineInstance));
    LinkListInit(&to->dirtyFrames);
}

// Gives up the full instance: the static one becomes current again with the base record.
void ReleaseOpenInstance() {
    // The order matters. The current pointer leaves the full instance before that memory goes, and
    // the copy happens while it is still readable. The free function is taken from the static
    // record, because the one inside the full instance would be part of the block being released.
    EngineInstance* full = openInstance;
    engineCurrentInstance = &staticInstance;
    CopyBaseRecord(&staticInstance, full);
    ErrorRecordInvalidate();
    staticInstance.memoryFunctions.free(full);
    openInstance = nullptr;
}

// Registers every row of the core-module table; every registration is attempted.
bool RegisterCoreModules() {
    bool ok = true;
    for (size_t i = 0; i < kCoreModuleCount; ++i) {
        const CoreModule& module = kCoreModules[i];
        if (module.state == nullptr) {
            // A null state marks the device's row. The device registers its own module here, so
            // that module keeps its place in the order, just ahead of Immediate3D.
            ok &= Immediate3DHookRegister() >= 0;
        } else {
            // The &= does not short-circuit, so a failed row does not keep later rows from being
            // registered.
            ok &= EngineRegisterPlugin(*module.dataSize, module.id, module.open, module.close) >= 0;
        }
    }
    return ok;
}

}  // namespace

EngineInstance* engineCurrentInstance = &staticInstance;

#define KORVEL_CORE_ROW(Name, id, started, reset)                                          \
    {                                                                                      \
        id, &coreModule##Name, &Name##ModuleDataSize, Name##ModuleOpen, Name##ModuleClose, \
            started, reset                                                                 \
    }

// Error stands first and so opens before the other rows and closes after them. Moving a row
// changes both orders, so keep a module behind the ones its open or close relies on.
const CoreModule kCoreModules[] = {
    KORVEL_CORE_ROW(Error, ModuleIdError, nullptr, ErrorModuleReset),
    KORVEL_CORE_ROW(Vector, ModuleIdVector, nullptr, nullptr),
    KORVEL_CORE_ROW(Counter, ModuleIdCounter, nullptr, nullptr),
    KORVEL_CORE_ROW(Matrix, ModuleIdMatrix, nullptr, nullptr),
    KORVEL_CORE_ROW(Frame, ModuleIdFrame, nullptr, nullptr),
    KORVEL_CORE_ROW(Stream, ModuleIdStream, nullptr, nullptr),
    KORVEL_CORE_ROW(Camera, ModuleIdCamera, nullptr, nullptr),
    KORVEL_CORE_ROW(Image, ModuleIdImage, ImageModuleStarted, nullptr),
    KORVEL_CORE_ROW(Raster, ModuleIdRaster, nullptr, nullptr),
    KORVEL_CORE_ROW(Texture, ModuleIdTexture, nullptr, nullptr),
    KORVEL_CORE_ROW(Pipeline, ModuleIdPipeline, nullptr, nullptr),
    {ModuleIdImmediate3DDriver, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    KORVEL_CORE_ROW(Immediate3D, ModuleIdImmediate3D, nullptr, nullptr),
    KORVEL_CORE_ROW(ResourceArena, ModuleIdResourceArena, nullptr, nullptr),
};
const size_t kCoreModuleCount = std::size(kCoreModules);

#undef KORVEL_CORE_ROW

// Module counter (0x40D): its open count is the number of started instances.
CoreModuleState coreModuleCounter = CoreModuleStateInitial;
// No data block is needed: the state's openCount is all this module keeps, and
// EngineGetStartedCount reads it.
const int32_t CounterModuleDataSize = 0;

void* CounterModuleOpen(void* instance, int32_t offset, int32_t /*size*/) {
    CoreModuleOpened(&coreModuleCounter, offset);
    return instance;
}

void* CounterModuleClose(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    CoreModuleClosed(&coreModuleCounter);
    return instance;
}

// Two offsets add up to the list's place: with the block at 400 in the instance and listOffset 8,
// the FreeList pointer is stored at byte 408.
void* FreeListModuleOpenWith(const FreeListModule& module, void* instance, int32_t offset) {
    void* block = CoreModuleBlock<uint8_t>(instance, offset);
    if (module.opening != nullptr)
        module.opening(instance, block);
    // Read here rather than at registration, so that plugins added to the records in the meantime
    // are included in the entry size.
    const int32_t entrySize = module.registry != nullptr ? module.registry->size : module.entrySize;
    FreeList* list = FreeListCreate(entrySize, module.entriesPerBlock, module.alignment);
    *CoreModuleBlock<FreeList*>(instance, offset + static_cast<int32_t>(module.listOffset)) = list;
    // The null is already stored in the block, and CoreModuleOpened has not run, so openCount is
    // unchanged and a module that was closed still gives null from CoreModuleData.
    if (list == nullptr)
        return nullptr;
    CoreModuleOpened(module.state, offset);
    return instance;
}

void* FreeListModuleCloseWith(const FreeListModule& module, void* instance, int32_t offset) {
    // The list goes while the module still counts as open, so an eachInUse callback can reach the
    // block through CoreModuleData. The closed hook runs after the count drops and is handed the
    // block directly instead.
    FreeListDispose(
        CoreModuleBlock<FreeList*>(instance, offset + static_cast<int32_t>(module.listOffset)),
        module.eachInUse);
    CoreModuleClosed(module.state);
    if (module.closed != nullptr)
        module.closed(instance, CoreModuleBlock<uint8_t>(instance, offset));
    return instance;
}

PluginRegistry* EngineGetPluginRegistry() {
    return &enginePluginRegistry;
}

// Prepares the static instance and registers the core modules; no device request is sent yet.
// EngineOpen copies this record into the full instance, so the functions chosen here carry over.
// Further engine plugins belong between this call and EngineOpen, which fixes the instance size.
int32_t EngineInit(const MemoryFunctions* memory, uint32_t flags) {
    engineCurrentInstance = &staticInstance;
    EngineInstance* instance = engineCurrentInstance;

    if ((flags & EngineInitPlainAllocation) != 0) {
        instance->freeListAlloc = PlainFreeListAlloc;
        instance->freeListFree = PlainFreeListFree;
    } else {
        instance->freeListAlloc = FreeListAlloc;
        instance->freeListFree = FreeListFree;
    }
    EngineInstallDefaultStringFunctions(&instance->stringFunctions);

    if (memory != nullptr) {
        // The table is copied, so the caller's struct need not outlive the call, though the
        // functions it names must stay callable.
        instance->memoryFunctions = *memory;
    } else {
        EngineInstallDefaultMemoryFunctions(&instance->memoryFunctions);
    }
    FreeListRegistryReset();
    // Another value is refused by the window system before the first frame.
    if (EnvironmentGetSwitch(kFreeListHeapVariable) == EnvironmentSwitchOn) {
        FreeListSetHeapEntries(true);
    }

    instance->fileFunctions = *FileFunctionsGetDefaults();
    LinkListInit(&instance->dirtyFrames);

    // On failure the tables stay installed (closing a function table does nothing).
    if (PluginRegistryOpen() == 0)
        return 0;
    // Closing the registry undoes the rows that did register, and the state is not advanced.
    if (!RegisterCoreModules()) {
        PluginRegistryClose();
        return 0;
    }
    instance->state = EngineStateInitialised;
    return 1;
}

// Builds the full instance in steps, each failure undoing the earlier ones: allocate, copy the
// base record, make it current, then have the device register, open and hand over its standard
// functions. Nothing is allocated when no device table is bound.
int32_t EngineOpen(void* deviceOpenParameter) {
    if (engineCurrentInstance == nullptr)
        engineCurrentInstance = &staticInstance;
    // Taken from the binding because the instance's own table is not filled until
    // DeviceRequestRegister; later calls use the instance's copy.
    const DeviceTable* deviceTable = DeviceBindingGetDeviceTable();
    if (deviceTable == nullptr)
        return 0;

    // The error record of a former run ends with that run's instance.
    ErrorRecordInvalidate();
    const size_t size = static_cast<size_t>(enginePluginRegistry.size);
    auto* full = static_cast<EngineInstance*>(staticInstance.memoryFunctions.allocate(size));
    if (full == nullptr) {
        ErrorRaiseOutOfMemory(static_cast<uint64_t>(size));
        return 0;
    }
    // The copy below covers just the base record, so this is what zeroes the plugin blocks. With a
    // base of 600 bytes and a registry size of 1000, bytes 600 to 999 stay zero until the modules
    // open.
    std::memset(static_cast<void*>(full), 0, size);
    CopyBaseRecord(full, &staticInstance);
    openInstance = full;
    engineCurrentInstance = full;

    if (!EngineDeviceRequest(deviceTable, DeviceRequestRegister, &full->deviceTable,
                             &full->memoryFunctions, 0) ||
        !EngineDeviceRequest(deviceTable, DeviceRequestOpen, nullptr, deviceOpenParameter, 0)) {
        ReleaseOpenInstance();
        return 0;
    }
    if (!EngineDeviceRequest(deviceTable, DeviceRequestGetStandardFunctions,
                             full->standardFunctions, nullptr, StandardFunctionCount)) {
        // The device was opened above, so it is closed before the instance goes. Calling the
        // dispatcher directly keeps a refused close from raising a second error; it cannot be null
        // here, since the register and open requests have no fallback and succeeded through it.
        deviceTable->requestDispatcher(DeviceRequestClose, nullptr, nullptr, 0);
        ReleaseOpenInstance();
        return 0;
    }
    ++engineOpenCount;
    full->state = EngineStateOpened;
    return 1;
}

// The device starts before the modules open, and the started hooks wait until all of them are
// open. If opening the modules fails, the device is stopped again and the state stays as it was.
int32_t EngineStart() {
    EngineInstance* instance = engineCurrentInstance;
    if (!EngineDeviceRequest(&instance->deviceTable, DeviceRequestStart, nullptr, nullptr, 0))
        return 0;
    if (PluginRegistryInitObject(&enginePluginRegistry, instance) == nullptr) {
        EngineDeviceRequest(&instance->deviceTable, DeviceRequestStop, nullptr, nullptr, 0);
        return 0;
    }
    for (const CoreModule& module : kCoreModules) {
        if (module.started != nullptr)
            module.started(instance);
    }
    EngineDeviceRequest(&instance->deviceTable, DeviceRequestAfterStart, nullptr, nullptr, 0);
    instance->state = EngineStateStarted;
    return 1;
}

// Mirrors EngineStart: the device is told first, the modules close while it is still running, and
// only then is it stopped.
int32_t EngineStop() {
    EngineInstance* instance = engineCurrentInstance;
    EngineDeviceRequest(&instance->deviceTable, DeviceRequestBeforeStop, nullptr, nullptr, 0);
    PluginRegistryDeinitObject(&enginePluginRegistry, instance);
    if (!EngineDeviceRequest(&instance->deviceTable, DeviceRequestStop, nullptr, nullptr, 0))
        return 0;
    instance->state = EngineStateOpened;
    return 1;
}

// A refused close returns 0 with the full instance still current and allocated.
int32_t EngineClose() {
    EngineInstance* instance = engineCurrentInstance;
    if (!EngineDeviceRequest(&instance->deviceTable, DeviceRequestClose, nullptr, nullptr, 0))
        return 0;
    if (openInstance != nullptr)
        ReleaseOpenInstance();
    if (engineOpenCount > 0)
        --engineOpenCount;
    // Set after the release, because the copied base record brings the full instance's state back
    // with it.
    staticInstance.state = EngineStateInitialised;
    return 1;
}

// Drops the registrations and returns each core module to offset -1 and count 0, so a later
// EngineInit starts afresh. Call it after EngineClose: it does not release the full instance.
int32_t EngineTerm() {
    PluginRegistryClose();
    for (const CoreModule& module : kCoreModules) {
        if (module.state != nullptr)
            *module.state = CoreModuleStateInitial;
        if (module.reset != nullptr)
            module.reset();
    }
    engineOpenCount = 0;
    engineCurrentInstance = &staticInstance;
    staticInstance.state = EngineStateNone;
    return 1;
}

uint32_t EngineGetVersion() {
    return EngineVersion;
}
int32_t EngineGetOpenCount() {
    return engineOpenCount;
}
int32_t EngineGetStartedCount() {
    return coreModuleCounter.openCount;
}
EngineState EngineGetState() {
    return engineCurrentInstance->state;
}

int32_t EngineRegisterPlugin(int32_t size, uint32_t id, EnginePluginCallback open,
                             EnginePluginCallback close) {
    return PluginRegistryRegister(&enginePluginRegistry, size, id, open, close, nullptr);
}

int32_t EngineGetPluginOffset(uint32_t id) {
    return PluginRegistryGetOffset(&enginePluginRegistry, id);
}

// Grows with each registration that reserves data, so the value is final only once registration is
// over.
int32_t EngineGetInstanceSize() {
    return enginePluginRegistry.size;
}

const MemoryFunctions* EngineGetMemoryFunctions() {
    return &engineCurrentInstance->memoryFunctions;
}
const FileFunctions* EngineGetFileFunctions() {
    return &engineCurrentInstance->fileFunctions;
}
const StringFunctions* EngineGetStringFunctions() {
    return &engineCurrentInstance->stringFunctions;
}

// This and the three wrappers below use the current instance's functions. A block must be freed by
// the same set that allocated it, so do not hold blocks across an EngineInit that installs
// different ones.
void* MemoryAllocate(size_t size) {
    return engineCurrentInstance->memoryFunctions.allocate(size);
}
void MemoryFree(void* block) {
    engineCurrentInstance->memoryFunctions.free(block);
}
void* MemoryReallocate(void* block, size_t size) {
    return engineCurrentInstance->memoryFunctions.reallocate(block, size);
}
void* MemoryAllocateZeroed(size_t count, size_t size) {
    return engineCurrentInstance->memoryFunctions.allocateZeroed(count, size);
}
