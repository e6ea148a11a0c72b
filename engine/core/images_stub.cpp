// Stand-in for the image module (core module 0x406) until the module itself lands: the
// smallest open and close that let the engine's life cycle run. Replace this file.
#include "engine/core/core_modules.h"

const int32_t ImageModuleDataSize = 0;

void* ImageModuleOpen(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}

void* ImageModuleClose(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}

int32_t ImageSetGamma(float /*gamma*/) {
    return 1;
}
