// Pipelines and the pipeline stack (core module 0x409).
#include "engine/core/pipelines.h"
#include "engine/core/device.h"
#include "engine/core/errors.h"
#include "engine/core/memory.h"

#include <cstddef>
#include <cstring>

#include "engine/core/core_modules.h"
#include "engine/core/engine.h"

// Keeps one process-wide stack of pipelines, and the free list their records come from, in the
// data block of a core module. Opening the module clears the block and installs callbacks that
// refuse; PipelineSetStackCallbacks must then supply working ones before a push can succeed.
// Pushes and pops change the stack only when the callback agrees, and PipelineExecute runs
// whichever pipeline is on top.
CoreModuleState coreModulePipeline = CoreModuleStateInitial;

namespace {

constexpr int32_t kPipelinesPerBlock = 5;

struct PipelineStackData {
    FreeList* pipelines;
    PipelinePushCallback push;
    PipelinePopCallback pop;
    int32_t depth;  // pipelines on the stack; the top is stack[depth - 1]
    Pipeline* stack[PipelineStackLimit];
};

PipelineStackData* StackData() {
    return CoreModuleData<PipelineStackData>(coreModulePipeline);
}

// Until the device installs its own, pushing and popping fail.
int32_t RefusePush(Pipeline* /*pipeline*/) {
    return 0;
}
int32_t RefusePop() {
    return 0;
}

// A null context makes PipelineExecute skip the other stages, so a pipeline whose stage 0 was
// never filled in draws nothing.
void* NoContext(void* /*object*/) {
    return nullptr;
}
void NoStage(void* /*context*/) {}
void NoLight(void* /*context*/, Light* /*light*/, const Matrix* /*inverse*/, float /*scale*/,
             const SurfaceProperties* /*surface*/) {}
void NoLighting(void* /*context*/, PipelineLightFunction /*perLight*/) {}

}  // namespace

const int32_t PipelineModuleDataSize = sizeof(PipelineStackData);

// The opening step zeroes the whole block, the free list pointer included, so the list can only be
// stored at listOffset after it has run.
constexpr FreeListModule PipelineFreeListModule{
    .state = &coreModulePipeline,
    .listOffset = offsetof(PipelineStackData, pipelines),
    .entrySize = sizeof(Pipeline),
    .entriesPerBlock = kPipelinesPerBlock,
    .opening =
        [](void*, void* block) {
            auto* data = static_cast<PipelineStackData*>(block);
            std::memset(data, 0, sizeof(*data));
            data->push = RefusePush;
            data->pop = RefusePop;
        },
    .closed = [](void*, void* block) { std::memset(block, 0, sizeof(PipelineStackData)); }};

Pipeline* PipelineCreate() {
    PipelineStackData* data = StackData();
    if (data == nullptr)
        return nullptr;
    auto* pipeline = static_cast<Pipeline*>(FreeListEntryAlloc(data->pipelines));
    if (pipeline == nullptr)
        return nullptr;
    *pipeline = Pipeline{NoContext, NoStage, NoStage, NoLight, NoLighting, NoStage, NoStage};
    // The placeholders are set first because a recycled record may hold old stages and the device
    // may replace only some of them.
    if (EngineDeviceRequest(&engineCurrentInstance->deviceTable, DeviceRequestInitPipeline, nullptr,
                            pipeline, 0) == 0) {
        FreeListEntryFree(data->pipelines, pipeline);
        return nullptr;
    }
    return pipeline;
}

int32_t PipelineDestroy(Pipeline* pipeline) {
    PipelineStackData* data = StackData();
    if (data != nullptr && pipeline != nullptr)
        FreeListEntryFree(data->pipelines, pipeline);
    return 1;
}

void PipelineSetStackCallbacks(PipelinePushCallback push, PipelinePopCallback pop) {
    PipelineStackData* data = StackData();
    if (data == nullptr)
        return;
    // Substituting for null here lets push and pop call through the pointers without a test.
    data->push = push != nullptr ? push : RefusePush;
    data->pop = pop != nullptr ? pop : RefusePop;
}

Pipeline* PipelinePush(Pipeline* pipeline) {
    PipelineStackData* data = StackData();
    if (data == nullptr || data->depth >= PipelineStackLimit)
        return nullptr;
    // The pipeline is on the stack while the device's callback sees the push.
    data->stack[data->depth] = pipeline;
    ++data->depth;
    if (data->push(pipeline) == 0) {
        // Lowering the depth is enough to undo the push: slots at or above depth are never read.
        --data->depth;
        return nullptr;
    }
    return pipeline;
}

Pipeline* PipelinePop() {
    PipelineStackData* data = StackData();
    // An empty stack has nothing to give back; the device is not asked, so its levels
    // stay in step with the stack.
    if (data == nullptr || data->depth <= 0)
        return nullptr;
    // The device is asked while the pipeline is still on top, so a refusal leaves nothing to
    // restore.
    if (data->pop() == 0)
        return nullptr;
    // With depth 3 the top is stack[2]: depth becomes 2 first and then indexes the returned slot.
    --data->depth;
    return data->stack[data->depth];
}

Pipeline* PipelineGetCurrent() {
    PipelineStackData* data = StackData();
    if (data == nullptr || data->depth <= 0)
        return nullptr;
    return data->stack[data->depth - 1];
}

void* PipelineExecute(void* object) {
    if (object == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return nullptr;
    }
    // Looked up once, so all stages come from this pipeline even if one of them pushes or pops.
    Pipeline* pipeline = PipelineGetCurrent();
    if (pipeline == nullptr)
        return nullptr;
    void* context = pipeline->stage0(object);
    if (context != nullptr) {
        pipeline->stage1(context);
        pipeline->stage2(context);
        pipeline->stage4(context, pipeline->stage3);
        pipeline->stage5(context);
        pipeline->stage6(context);
    }
    return object;
}
