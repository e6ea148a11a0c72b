// Stand-in for the frame module (core module 0x403) until the module itself lands: the
// smallest open and close that let the engine's life cycle run. Replace this file.
#include "engine/core/core_modules.h"

const int32_t FrameModuleDataSize = 0;

void* FrameModuleOpen(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}

void* FrameModuleClose(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}
