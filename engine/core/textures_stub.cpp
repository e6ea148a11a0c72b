// Stand-in for the texture module (core module 0x408) until the module itself lands: the
// smallest open and close that let the engine's life cycle run. Replace this file.
#include "engine/core/core_modules.h"

const int32_t TextureModuleDataSize = 0;

void* TextureModuleOpen(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}

void* TextureModuleClose(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}
