// Plugin registries: per-class tables that give each plugin a data block inside every
// object of the class, run the plugins' constructors, destructors and copy callbacks,
// and stream their data as an extension chunk (type 3) behind the object's chunk.
#pragma once

#include <cstddef>
#include <cstdint>

struct Stream;

using PluginConstructor = void* (*)(void* object, int32_t offset, int32_t size);
using PluginDestructor = void* (*)(void* object, int32_t offset, int32_t size);
using PluginCopy = void* (*)(void* destination, const void* source, int32_t offset, int32_t size);
// Reads exactly length bytes; -> object, or null on failure (also when length does not
// fit the plugin's block).
using PluginStreamRead = void* (*)(Stream* stream, int32_t length, void* object, int32_t offset,
                                   int32_t size);
// Writes exactly length bytes; -> non-null on success.
using PluginStreamWrite = Stream* (*)(Stream* stream, int32_t length, const void* object,
                                      int32_t offset, int32_t size);
// Bytes of stream data for this object; 0 or less writes nothing.
using PluginStreamSize = int32_t (*)(const void* object, int32_t offset, int32_t size);

struct PluginRegistry;

struct PluginEntry {
    int32_t offset;
    int32_t size;  // as registered
    uint32_t id;
    PluginStreamRead read;
    PluginStreamWrite write;
    PluginStreamSize getSize;
    PluginConstructor constructor;
    PluginDestructor destructor;
    PluginCopy copy;
    PluginEntry* next;
    PluginEntry* previous;
    PluginRegistry* registry;
};

struct PluginRegistry {
    int32_t size;      // bytes of one object: base size plus every rounded block
    int32_t baseSize;  // the class's own record, rounded up to 8
    int32_t maxSize;   // 0: no limit
    PluginEntry* first;
    PluginEntry* last;
    PluginRegistry* nextInUse;  // registries that hold entries, for the reset at close
};

// Blocks and base sizes are rounded up to 8 so that every block is pointer-aligned.
constexpr int32_t PluginRoundSize(int32_t size) {
    return (size + 7) & ~7;
}
// The start value of a registry whose class record has baseSize bytes.
constexpr PluginRegistry PluginRegistryMake(int32_t baseSize, int32_t maxSize = 0) {
    return PluginRegistry{
        PluginRoundSize(baseSize), PluginRoundSize(baseSize), maxSize, nullptr, nullptr, nullptr};
}

int32_t PluginRegistryOpen();
int32_t PluginRegistryClose();
// True between PluginRegistryOpen and PluginRegistryClose.
bool PluginRegistryIsOpen();

int32_t PluginRegistryRegister(PluginRegistry* registry, int32_t size, uint32_t id,
                               PluginConstructor constructor, PluginDestructor destructor,
                               PluginCopy copy);
int32_t PluginRegistryGetOffset(const PluginRegistry* registry, uint32_t id);
int32_t PluginRegistrySetStreamFunctions(PluginRegistry* registry, uint32_t id,
                                         PluginStreamRead read, PluginStreamWrite write,
                                         PluginStreamSize getSize);
PluginRegistry* PluginRegistryInitObject(PluginRegistry* registry, void* object);
PluginRegistry* PluginRegistryDeinitObject(PluginRegistry* registry, void* object);
PluginRegistry* PluginRegistryCopyObject(PluginRegistry* registry, void* destination,
                                         const void* source);
int32_t PluginRegistryGetExtensionSize(const PluginRegistry* registry, const void* object);
PluginRegistry* PluginRegistryWriteExtension(PluginRegistry* registry, Stream* stream,
                                             const void* object);
PluginRegistry* PluginRegistryReadExtension(PluginRegistry* registry, Stream* stream, void* object);
PluginRegistry* PluginRegistrySkipExtension(PluginRegistry* registry, Stream* stream);
