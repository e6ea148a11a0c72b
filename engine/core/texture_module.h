// The texture module's state inside the engine instance, shared by the module's own
// source files (records and dictionaries, reading, chunks). Nothing outside the
// texture module includes this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/memory.h"
#include "engine/core/textures.h"

struct TextureModuleState {
    LinkNode dictionaries;  // every dictionary, the most recently created first
    FreeList* textures;     // records of the texture registry's full size
    FreeList* dictionaryRecords;
    TextureDictionary* current;  // may be null
    TextureReadCallback readCallback;
    int32_t mipmapping;
    int32_t autoMipmapping;
    char* scratch;  // file names built by the readers; only grows
    size_t scratchCapacity;
    TextureMipmapGenerator generator;  // null: none
};

// The state while the module is open, else null.
TextureModuleState* TextureModuleGetState();
PluginRegistry* TextureGetRegistry();
PluginRegistry* TextureDictionaryGetRegistry();
