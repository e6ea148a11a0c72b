// The core modules that EngineInit registers, in registration order (they open in this
// order at EngineStart and close in reverse at EngineStop). Each module defines its
// open, close and data-block size in its own source file.
#pragma once

#include <cstdint>

#include "engine/core/engine.h"

#define KORVEL_CORE_MODULE(Name)                                           \
    void* Name##ModuleOpen(void* instance, int32_t offset, int32_t size);  \
    void* Name##ModuleClose(void* instance, int32_t offset, int32_t size); \
    extern const int32_t Name##ModuleDataSize;

KORVEL_CORE_MODULE(Error)     // 0x40F errors.cpp
KORVEL_CORE_MODULE(Vector)    // 0x401 vectors.cpp
KORVEL_CORE_MODULE(Counter)   // 0x40D engine.cpp
KORVEL_CORE_MODULE(Matrix)    // 0x402 matrices.cpp
KORVEL_CORE_MODULE(Frame)     // 0x403 frames.cpp
KORVEL_CORE_MODULE(Stream)    // 0x404 streams.cpp
KORVEL_CORE_MODULE(Camera)    // 0x405 cameras.cpp
KORVEL_CORE_MODULE(Image)     // 0x406 images.cpp
KORVEL_CORE_MODULE(Raster)    // 0x407 rasters.cpp
KORVEL_CORE_MODULE(Texture)   // 0x408 textures.cpp
KORVEL_CORE_MODULE(Pipeline)  // 0x409 pipelines.cpp
// 0x40E: the device's own immediate-3D module, registered through the device's hook
// table (Immediate3DHookRegister) between 0x409 and 0x40A.
KORVEL_CORE_MODULE(Immediate3D)    // 0x40A immediate3d.cpp
KORVEL_CORE_MODULE(ResourceArena)  // 0x40B resource_arena.cpp

#undef KORVEL_CORE_MODULE

// Called by EngineStart with the device table's gamma once the modules are open
// (images.h declares it with the rest of the image module).
int32_t ImageSetGamma(float gamma);

// Back to the load-time state at EngineTerm: offsets, open counts, validity flags.
void ErrorModuleReset();
void StreamModuleReset();
void ImageModuleReset();
void CounterModuleReset();
void PipelineModuleReset();
void Immediate3DModuleReset();
void ResourceArenaModuleReset();
void VectorModuleReset();
void MatrixModuleReset();
void FrameModuleReset();
void RasterModuleReset();
void CameraModuleReset();
void TextureModuleReset();

// The engine-plugin registry (the instance's plugin data blocks).
struct PluginRegistry;
PluginRegistry* EngineGetPluginRegistry();

// Where a core module finds its data block: the offset its open was given, and whether
// it is open (outside that window the block does not exist and CoreModuleData is null).
struct CoreModuleState {
    int32_t offset;
    int32_t openCount;
};
constexpr CoreModuleState CoreModuleStateInitial{-1, 0};

inline void CoreModuleOpened(CoreModuleState* module, int32_t offset) {
    module->offset = offset;
    ++module->openCount;
}
inline void CoreModuleClosed(CoreModuleState* module) {
    --module->openCount;
}
template <typename T>
T* CoreModuleData(const CoreModuleState& module) {
    return module.openCount > 0 ? EngineGetPluginData<T>(module.offset) : nullptr;
}
// The block inside the instance that an open or close callback is handed.
template <typename T>
T* CoreModuleBlock(void* instance, int32_t offset) {
    return reinterpret_cast<T*>(static_cast<uint8_t*>(instance) + offset);
}
