// Stand-in for the matrix module (core module 0x402) until the module itself lands: the
// smallest open and close that let the engine's life cycle run. Replace this file.
#include "engine/core/core_modules.h"

const int32_t MatrixModuleDataSize = 0;

void* MatrixModuleOpen(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}

void* MatrixModuleClose(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}
