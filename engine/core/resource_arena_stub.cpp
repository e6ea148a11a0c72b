// Stand-in for the resource arena module (core module 0x40B) until the module itself lands: the
// smallest open and close that let the engine's life cycle run. Replace this file.
#include "engine/core/core_modules.h"

const int32_t ResourceArenaModuleDataSize = 0;

void* ResourceArenaModuleOpen(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}

void* ResourceArenaModuleClose(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}
