// Stand-in for the camera module (core module 0x405) until the module itself lands: the
// smallest open and close that let the engine's life cycle run. Replace this file.
#include "engine/core/core_modules.h"

const int32_t CameraModuleDataSize = 0;

void* CameraModuleOpen(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}

void* CameraModuleClose(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}
