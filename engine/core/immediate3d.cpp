// The immediate-3D front end (core module 0x40A): callers' vertices run through the
// front end's own pipeline, whose stages the device installs, and are then drawn
// through the device's 3D entries.
#include <cstring>

#include "engine/core/core_modules.h"
#include "engine/core/device.h"
#include "engine/core/engine.h"
#include "engine/core/pipelines.h"

// Runs callers' vertices through a pipeline the module owns, then hands line, triangle and
// primitive draws to entries in the device table. A successful transform leaves that pipeline
// pushed, the draws follow, and the end call pops it. Each draw first passes the current shade
// mode on to the device, and returns 0 when the device has no such entry.
CoreModuleState coreModuleImmediate3D = CoreModuleStateInitial;

namespace {

struct Immediate3DData {
    Pipeline* pipeline;
};

Immediate3DData* FrontEndData() {
    return CoreModuleData<Immediate3DData>(coreModuleImmediate3D);
}

// Looked up again for each draw and dereferenced unchecked, so an engine instance must exist.
const DeviceTable* Table() {
    return &engineCurrentInstance->deviceTable;
}

// The device's drawing follows the shade mode: before each draw its immediate-3D
// module learns whether the current shade mode is Gouraud.
void UpdateGouraudFlag() {
    uintptr_t shadeMode = 0;
    RenderStateGet(RenderStateShadeMode, &shadeMode);
    DeviceBindingSetGouraudFlag(shadeMode == ShadeModeGouraud ? 1 : 0);
}

}  // namespace

const int32_t Immediate3DModuleDataSize = sizeof(Immediate3DData);

// The block is reached through the instance and offset, since the module state is marked open only
// at the end. If no pipeline can be created, null is returned and the state stays unopened.
void* Immediate3DModuleOpen(void* instance, int32_t offset, int32_t /*size*/) {
    auto* data = CoreModuleBlock<Immediate3DData>(instance, offset);
    data->pipeline = PipelineCreate();
    if (data->pipeline == nullptr)
        return nullptr;
    Immediate3DHookInstallStages(data->pipeline);
    CoreModuleOpened(&coreModuleImmediate3D, offset);
    return instance;
}

void* Immediate3DModuleClose(void* instance, int32_t offset, int32_t /*size*/) {
    auto* data = CoreModuleBlock<Immediate3DData>(instance, offset);
    // Null when the open failed to create the pipeline.
    if (data->pipeline != nullptr)
        PipelineDestroy(data->pipeline);
    std::memset(data, 0, sizeof(*data));
    CoreModuleClosed(&coreModuleImmediate3D);
    return instance;
}

Pipeline* Immediate3DGetPipeline() {
    Immediate3DData* data = FrontEndData();
    return data != nullptr ? data->pipeline : nullptr;
}

// On success the pipeline stays pushed, so the caller owes one Immediate3DEnd. On null nothing
// stays pushed and no end call is due.
Immediate3DInputVertex* Immediate3DTransform(Immediate3DInputVertex* vertices, int32_t count,
                                             const Matrix* matrix, uint32_t flags) {
    Pipeline* pipeline = Immediate3DGetPipeline();
    if (pipeline == nullptr)
        return nullptr;
    // Lives on this stack frame, so the pointer is good only while the pipeline executes.
    Immediate3DTransformRequest request{vertices, count, flags, matrix};
    if (PipelinePush(pipeline) == nullptr)
        return nullptr;
    if (PipelineExecute(&request) == nullptr) {
        // Undoes the push above, keeping pushes and pops paired on failure.
        PipelinePop();
        return nullptr;
    }
    return vertices;
}

int32_t Immediate3DRenderLine(int32_t index0, int32_t index1) {
    UpdateGouraudFlag();
    const DeviceTable* table = Table();
    return table->immediate3DLine != nullptr ? table->immediate3DLine(index0, index1) : 0;
}

int32_t Immediate3DRenderTriangle(int32_t index0, int32_t index1, int32_t index2) {
    UpdateGouraudFlag();
    const DeviceTable* table = Table();
    return table->immediate3DTriangle != nullptr
               ? table->immediate3DTriangle(index0, index1, index2)
               : 0;
}

int32_t Immediate3DRenderPrimitive(uint32_t primitiveType) {
    UpdateGouraudFlag();
    const DeviceTable* table = Table();
    return table->immediate3DPrimitive != nullptr ? table->immediate3DPrimitive(primitiveType) : 0;
}

int32_t Immediate3DRenderIndexedPrimitive(uint32_t primitiveType, uint16_t* indices,
                                          int32_t indexCount) {
    UpdateGouraudFlag();
    const DeviceTable* table = Table();
    return table->immediate3DIndexedPrimitive != nullptr
               ? table->immediate3DIndexedPrimitive(primitiveType, indices, indexCount)
               : 0;
}

// Pops whatever pipeline is on top without checking that it is this module's, so call it once per
// successful transform. Gives 0 when the pop returns null.
int32_t Immediate3DEnd() {
    return PipelinePop() != nullptr ? 1 : 0;
}
