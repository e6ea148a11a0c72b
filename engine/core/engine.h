// The engine instance and its life cycle, the memory, file and string function tables,
// the engine-plugin registration and the string, path and time helpers.
//
// The engine keeps its process-wide state in one record, the EngineInstance, reached
// through the current-instance pointer. A static base instance is current from
// EngineInit until EngineOpen and again after EngineClose; EngineOpen allocates the full
// instance (base record plus every engine plugin's data block) and makes it current.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "engine/core/device.h"
#include "engine/core/errors.h"
#include "engine/core/memory.h"

struct Camera;
struct World;

struct MemoryFunctions {
    void* (*allocate)(size_t size);
    void (*free)(void* block);
    void* (*reallocate)(void* block, size_t size);
    void* (*allocateZeroed)(size_t count, size_t size);
};

// File handles are opaque; the default functions open C stdio files through the path
// policy (backslashes, case-insensitive match, CR LF read as LF in text mode).
struct FileFunctions {
    int32_t (*exists)(const char* name);
    void* (*open)(const char* name, const char* mode);
    int32_t (*close)(void* handle);  // 0 on success
    size_t (*read)(void* buffer, size_t elementSize, size_t count, void* handle);
    size_t (*write)(const void* buffer, size_t elementSize, size_t count, void* handle);
    char* (*gets)(char* buffer, int32_t capacity, void* handle);
    int32_t (*puts)(const char* text, void* handle);
    int32_t (*eof)(void* handle);
    int32_t (*seek)(void* handle, long offset, int32_t origin);  // 0 on success
    int32_t (*flush)(void* handle);                              // 0 on success
};

struct StringFunctions {
    int (*format)(char* buffer, const char* format, ...);
    int (*formatList)(char* buffer, const char* format, va_list args);
    char* (*copy)(char* destination, const char* source);
    char* (*copyBounded)(char* destination, const char* source, size_t count);
    char* (*concat)(char* destination, const char* source);
    char* (*concatBounded)(char* destination, const char* source, size_t count);
    char* (*findLastChar)(const char* s, int c);
    char* (*findChar)(const char* s, int c);
    char* (*findString)(const char* s, const char* sub);
    int (*compare)(const char* a, const char* b);
    int (*compareNoCase)(const char* a, const char* b);
    size_t (*length)(const char* s);
    char* (*toUpper)(char* s);
    char* (*toLower)(char* s);
    char* (*tokenize)(char* s, const char* delimiters);
    int (*scan)(const char* text, const char* format, ...);
};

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
    uint16_t renderFrameCounter;
    uint16_t intersectionQueryStamp;
    uint16_t lightPassStamp;
    DeviceTable deviceTable;  // the copy filled by device request 4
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

const MemoryFunctions* EngineGetMemoryFunctions();
// Never null: the current instance's table, which holds the defaults from load on.
const FileFunctions* EngineGetFileFunctions();
const StringFunctions* EngineGetStringFunctions();

// Allocation through the current instance's memory functions.
void* MemoryAllocate(size_t size);
void MemoryFree(void* block);
void* MemoryReallocate(void* block, size_t size);
void* MemoryAllocateZeroed(size_t count, size_t size);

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

// String helpers (also entries of the string table).
int StringCompareNoCase(const char* a, const char* b);
char* StringToUpper(char* s);
char* StringToLower(char* s);
char* StringFindChar(const char* s, int c);
char* StringFindLastChar(const char* s, int c);
// Bounded copy and append for names that come from files: 1 on success, 0 (destination
// left a valid, unchanged string) when the result would not fit in capacity bytes.
int32_t StringCopyChecked(char* destination, size_t capacity, const char* source);
int32_t StringAppendChecked(char* destination, size_t capacity, const char* source);

// True for a leading backslash or a drive letter and colon; a leading slash is relative.
bool PathIsAbsolute(const char* path);
// The local date text ("Wed Jun 30 21:49:08 1993\n") when it fits with room to spare.
char* TimeGetText(char* buffer, uint32_t size);

// The default file functions (also usable before EngineInit).
const FileFunctions* FileFunctionsGetDefaults();
int32_t FileExists(const char* name);
// Bytes left to read from a handle opened by the default file functions, when the
// handle is a regular file; false when unknown (other file functions, pipes, text mode).
bool FileGetBytesRemaining(void* handle, uint64_t* remaining);
// Resolves a name through the path policy into buffer: backslashes become slashes,
// then each component that does not exist as written is matched without regard to
// ASCII case (first match in byte order); forWriting matches only the folders.
// 1 when resolved, 0 when it does not fit or (for reading) nothing matches.
int32_t FilePathResolve(const char* name, bool forWriting, char* buffer, size_t capacity);
