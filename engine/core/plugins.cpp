// Plugin registries and extension chunks.
#include <cstring>

#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/memory.h"
#include "engine/core/plugins.h"
#include "engine/core/streams.h"

namespace {

// Gives each registered plugin a fixed offset inside the objects of a class and runs the plugins'
// callbacks over those blocks. Each registry is a doubly linked list in registration order; the
// entries of all of them share one free list, so PluginRegistryOpen must come before any
// registration. Registration also has to happen while the engine's open count is zero, since it
// enlarges the object. Construction, copying and writing walk the list forwards, destruction walks
// it backwards, and reading finds the entry by the id of each sub-chunk.
constexpr int32_t kEntriesPerBlock = 20;

// The entries of every registry come from one free list, alive from PluginRegistryOpen
// to PluginRegistryClose.
FreeList* entryList = nullptr;
// Registries that hold entries; PluginRegistryClose resets each of them.
PluginRegistry* registriesInUse = nullptr;

// Returns the object because PluginRegistryInitObject takes null as a failed constructor.
void* DefaultCallback(void* object, int32_t /*offset*/, int32_t /*size*/) {
    return object;
}
void* DefaultCopy(void* destination, const void* /*source*/, int32_t /*offset*/, int32_t /*size*/) {
    return destination;
}

// A plugin is written when it has both stream callbacks and has something to write.
int32_t WrittenSize(const PluginEntry* entry, const void* object) {
    // A negative answer from getSize counts as 0, so callers can add the result up without a sign
    // test.
    if (entry->getSize == nullptr || entry->write == nullptr)
        return 0;
    const int32_t size = entry->getSize(object, entry->offset, entry->size);
    return size > 0 ? size : 0;
}

// Linear search; ids are unique within a registry because PluginRegistryRegister returns the
// existing entry's offset for a repeated id.
PluginEntry* FindEntry(const PluginRegistry* registry, uint32_t id) {
    for (PluginEntry* entry = registry->first; entry != nullptr; entry = entry->next) {
        if (entry->id == id)
            return entry;
    }
    return nullptr;
}

}  // namespace

int32_t PluginRegistryOpen() {
    registriesInUse = nullptr;
    entryList = FreeListCreate(sizeof(PluginEntry), kEntriesPerBlock, 0);
    return entryList != nullptr ? 1 : 0;
}

int32_t PluginRegistryClose() {
    // Walk the registries' own entry lists (in plain-allocation mode the free list has
    // no blocks to walk).
    PluginRegistry* registry = registriesInUse;
    while (registry != nullptr) {
        // Both this link and the entry's next are read ahead, since the loop clears the one and
        // frees the record holding the other.
        PluginRegistry* next = registry->nextInUse;
        PluginEntry* entry = registry->first;
        while (entry != nullptr) {
            PluginEntry* following = entry->next;
            if (entryList != nullptr)
                FreeListEntryFree(entryList, entry);
            entry = following;
        }
        // Back to the state before any registration, so the same registry can be filled again
        // after the next open.
        registry->size = registry->baseSize;
        registry->first = registry->last = nullptr;
        registry->nextInUse = nullptr;
        registry = next;
    }
    registriesInUse = nullptr;
    if (entryList != nullptr) {
        FreeListDestroy(entryList);
        entryList = nullptr;
    }
    return 1;
}

bool PluginRegistryIsOpen() {
    return entryList != nullptr;
}

// Returns the offset of the plugin's block, or -1. Blocks are laid end to end: a base of 20 bytes
// is rounded to 24, so a first plugin of 10 bytes gets offset 24 and raises the size to 40, which
// is the second plugin's offset.
int32_t PluginRegistryRegister(PluginRegistry* registry, int32_t size, uint32_t id,
                               PluginConstructor constructor, PluginDestructor destructor,
                               PluginCopy copy) {
    if (entryList == nullptr)
        return -1;
    // A new block changes the size of every object of the class, so the layout is frozen once the
    // engine is open.
    if (EngineGetOpenCount() != 0) {
        ErrorRaiseCommon(ErrorPluginAfterOpen);
        return -1;
    }
    // A repeated id keeps its first registration: the new size and callbacks are ignored.
    if (PluginEntry* existing = FindEntry(registry, id))
        return existing->offset;
    if (size < 0)
        return -1;
    const int64_t newSize = static_cast<int64_t>(registry->size) + PluginRoundSize(size);
    if (size > INT32_MAX - 7 || newSize > INT32_MAX)
        return -1;
    if (registry->maxSize != 0 && newSize > registry->maxSize)
        return -1;

    auto* entry = static_cast<PluginEntry*>(FreeListEntryAlloc(entryList));
    if (entry == nullptr)
        return -1;
    entry->offset = registry->size;
    // The unrounded size is kept, and it is what the callbacks receive.
    entry->size = size;
    entry->id = id;
    entry->read = nullptr;
    entry->write = nullptr;
    entry->getSize = nullptr;
    entry->constructor = constructor != nullptr ? constructor : DefaultCallback;
    entry->destructor = destructor != nullptr ? destructor : DefaultCallback;
    entry->copy = copy != nullptr ? copy : DefaultCopy;
    entry->registry = registry;
    entry->next = nullptr;
    entry->previous = registry->last;
    // Only a registry's first entry links it into registriesInUse, so it appears there once.
    if (registry->last != nullptr) {
        registry->last->next = entry;
    } else {
        registry->first = entry;
        registry->nextInUse = registriesInUse;
        registriesInUse = registry;
    }
    registry->last = entry;
    registry->size = static_cast<int32_t>(newSize);
    return entry->offset;
}

int32_t PluginRegistryGetOffset(const PluginRegistry* registry, uint32_t id) {
    const PluginEntry* entry = FindEntry(registry, id);
    return entry != nullptr ? entry->offset : -1;
}

// Replaces all three callbacks together, and null is accepted for each. Without write or getSize
// the plugin writes nothing; without read its sub-chunk is skipped.
int32_t PluginRegistrySetStreamFunctions(PluginRegistry* registry, uint32_t id,
                                         PluginStreamRead read, PluginStreamWrite write,
                                         PluginStreamSize getSize) {
    PluginEntry* entry = FindEntry(registry, id);
    if (entry == nullptr)
        return -1;
    entry->read = read;
    entry->write = write;
    entry->getSize = getSize;
    return entry->offset;
}

PluginRegistry* PluginRegistryInitObject(PluginRegistry* registry, void* object) {
    for (PluginEntry* entry = registry->first; entry != nullptr; entry = entry->next) {
        if (entry->constructor(object, entry->offset, entry->size) == nullptr) {
            // Unwinds the plugins already constructed, newest first. The one that failed is not
            // destructed, so its constructor must release whatever it took before returning null.
            for (PluginEntry* done = entry->previous; done != nullptr; done = done->previous) {
                done->destructor(object, done->offset, done->size);
            }
            return nullptr;
        }
    }
    return registry;
}

// Reverse order, so a plugin can still use the blocks of those registered before it.
PluginRegistry* PluginRegistryDeinitObject(PluginRegistry* registry, void* object) {
    for (PluginEntry* entry = registry->last; entry != nullptr; entry = entry->previous) {
        entry->destructor(object, entry->offset, entry->size);
    }
    return registry;
}

// The callbacks' results are ignored, so a plugin cannot report a failed copy here.
PluginRegistry* PluginRegistryCopyObject(PluginRegistry* registry, void* destination,
                                         const void* source) {
    for (PluginEntry* entry = registry->first; entry != nullptr; entry = entry->next) {
        entry->copy(destination, source, entry->offset, entry->size);
    }
    return registry;
}

// Counts the sub-chunks with their headers but not the extension's own header. Plugins writing 8,
// 0 and 20 bytes give 28 plus two headers, because an empty one is left out altogether.
int32_t PluginRegistryGetExtensionSize(const PluginRegistry* registry, const void* object) {
    int64_t total = 0;
    for (const PluginEntry* entry = registry->first; entry != nullptr; entry = entry->next) {
        const int32_t size = WrittenSize(entry, object);
        if (size > 0)
            total += ChunkHeaderSize + static_cast<int64_t>(size);
    }
    return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

PluginRegistry* PluginRegistryWriteExtension(PluginRegistry* registry, Stream* stream,
                                             const void* object) {
    // The total is needed before any data, as the extension's header comes first in the stream.
    // Each getSize is asked again in the writing loop and must give the same answer, or the
    // header's length would not match what follows.
    int64_t total = 0;
    for (const PluginEntry* entry = registry->first; entry != nullptr; entry = entry->next) {
        const int32_t size = WrittenSize(entry, object);
        if (size > 0)
            total += ChunkHeaderSize + static_cast<int64_t>(size);
    }
    if (total > UINT32_MAX)
        return nullptr;
    // Written even when the total is 0, so a reader that looks for an extension finds an empty
    // one.
    if (StreamWriteChunkHeader(stream, ChunkTypeExtension, static_cast<uint32_t>(total),
                               EngineVersion) == nullptr) {
        return nullptr;
    }
    for (const PluginEntry* entry = registry->first; entry != nullptr; entry = entry->next) {
        const int32_t size = WrittenSize(entry, object);
        if (size <= 0)
            continue;
        // The plugin's id serves as the chunk type, which is how the reader matches data to
        // entries. A failure here leaves the part already written in the stream.
        if (StreamWriteChunkHeader(stream, entry->id, static_cast<uint32_t>(size), EngineVersion) ==
                nullptr ||
            entry->write(stream, size, object, entry->offset, entry->size) == nullptr) {
            return nullptr;
        }
    }
    return registry;
}

// Sub-chunks may come in any order, and those with an unknown id are passed over. A plugin without
// a sub-chunk is not called, so its block stays as it was. On failure, blocks already read keep
// their new contents.
PluginRegistry* PluginRegistryReadExtension(PluginRegistry* registry, Stream* stream,
                                            void* object) {
    uint32_t bodySize = 0;
    uint32_t version = 0;
    if (StreamFindChunk(stream, ChunkTypeExtension, &bodySize, &version) == 0)
        return nullptr;
    if (!ChunkVersionIsValid(version)) {
        ErrorRaise(ErrorPluginCommon, ErrorMakeCode(ErrorChunkVersion, ChunkTypeExtension));
        return nullptr;
    }
    uint32_t remaining = bodySize;
    while (remaining != 0) {
        uint32_t id = 0;
        uint32_t length = 0;
        if (StreamReadChunkHeader(stream, &id, &length, nullptr) == 0)
            return nullptr;
        // A sub-chunk must lie inside what is left of the extension.
        if (remaining < ChunkHeaderSize || length > remaining - ChunkHeaderSize)
            return nullptr;
        const PluginEntry* entry = FindEntry(registry, id);
        if (entry != nullptr && entry->read != nullptr) {
            // The callback takes a signed length, hence the limit. It must consume exactly that
            // many bytes: the loop counts by the header's length and does not look at the stream's
            // position.
            if (length > INT32_MAX || entry->read(stream, static_cast<int32_t>(length), object,
                                                  entry->offset, entry->size) == nullptr) {
                return nullptr;
            }
        } else if (length != 0 && StreamSkip(stream, length) == nullptr) {
            return nullptr;
        }
        // Cannot wrap, given the check above. With 100 bytes remaining and a length of 30, 70 less
        // one header are left; the loop ends when exactly 0 is reached.
        remaining -= length + ChunkHeaderSize;
    }
    return registry;
}

// Moves past an extension without touching an object. It steps from sub-chunk to sub-chunk with
// the same bounds check as reading, so a malformed extension fails here too, but the version is
// not examined. The registry serves only as the success value.
PluginRegistry* PluginRegistrySkipExtension(PluginRegistry* registry, Stream* stream) {
    uint32_t bodySize = 0;
    if (StreamFindChunk(stream, ChunkTypeExtension, &bodySize, nullptr) == 0)
        return nullptr;
    uint32_t remaining = bodySize;
    while (remaining != 0) {
        uint32_t length = 0;
        if (StreamReadChunkHeader(stream, nullptr, &length, nullptr) == 0)
            return nullptr;
        if (remaining < ChunkHeaderSize || length > remaining - ChunkHeaderSize)
            return nullptr;
        if (length != 0 && StreamSkip(stream, length) == nullptr)
            return nullptr;
        remaining -= length + ChunkHeaderSize;
    }
    return registry;
}
