// Stand-in for the pipeline-stack module (core module 0x409) until the module itself lands: the
// smallest open and close that let the engine's life cycle run. Replace this file.
#include "engine/core/core_modules.h"

const int32_t PipelineModuleDataSize = 0;

void* PipelineModuleOpen(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}

void* PipelineModuleClose(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    return instance;
}
