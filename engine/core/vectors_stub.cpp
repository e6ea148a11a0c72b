// Stand-in for the vector math module (core module 0x401) until the module itself lands: the
// smallest open and close that let the engine's life cycle run. Replace this file.
#include "engine/core/core_modules.h"

const int32_t VectorModuleDataSize = 0;

void* VectorModuleOpen(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}

void* VectorModuleClose(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}
