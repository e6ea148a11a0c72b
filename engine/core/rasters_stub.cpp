// Stand-in for the raster module (core module 0x407) until the module itself lands: the
// smallest open and close that let the engine's life cycle run. Replace this file.
#include "engine/core/core_modules.h"

const int32_t RasterModuleDataSize = 0;

void* RasterModuleOpen(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}

void* RasterModuleClose(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}
