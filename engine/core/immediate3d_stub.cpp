// Stand-in for the immediate-3D front-end module (core module 0x40A) until the module itself lands:
// the smallest open and close that let the engine's life cycle run. Replace this file.
#include "engine/core/core_modules.h"

const int32_t Immediate3DModuleDataSize = 0;

void* Immediate3DModuleOpen(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}

void* Immediate3DModuleClose(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}
