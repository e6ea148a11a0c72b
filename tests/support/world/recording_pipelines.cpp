/*
 * Plays the device's part in the object pipelines and logs each call into one shared record. The
 * table's set-up slots put the recording stages into a pipeline; stage 0 then yields a context
 * that the later stages log, and stage 3 passes on to the light's own function. That function is
 * chosen beforehand by the light hook. Tests steer the answers through the flags in the record,
 * which installing resets.
 */
#include "tests/support/world/recording_pipelines.h"

#include "engine/core/arena.h"
#include "engine/world/lights.h"
#include "engine/world/model_instances.h"
#include "engine/world/worlds.h"
#include "tests/support/d3d/recording_device.h"

namespace {

// The one record that the stages and slots write to, since plain function pointers carry no state.
// Installing clears it in place, so pointers to it stay valid but their contents start over.
RecordingPipelines recording;

int32_t Init() {
    recording.calls.push_back({PipelineSlot::Init, nullptr});
    return recording.initResult;
}

// Bytes of the arena entry the sector stage keeps per sector.
constexpr int32_t kSectorEntryBytes = 16;

// As the device does: the object's prepared data is an arena entry owned by the object
// in its instanced-data slot, made once and touched at every draw.
void* PreparedData(void* owner, ResourceArenaEntry** slot) {
    // A filled slot means the object was prepared at an earlier draw: the same entry is touched
    // and handed out again. An empty slot leads to a new allocation tied to this owner and slot.
    if (*slot != nullptr) {
        ResourceArenaTouch(*slot);
        return *slot;
    }
    return ResourceArenaAlloc(owner, slot, kSectorEntryBytes, nullptr);
}

template <bool Sector>
void* StageZero(void* object) {
    // Logged before the no-context check, so an object that gets no context still shows up as a
    // stage 0 run.
    recording.stages.push_back({0, Sector, object});
    if (recording.stageZeroGivesNoContext)
        return nullptr;
    // Chosen at compile time, because the void pointer says nothing about its type: the Sector
    // argument must match the pipeline the stage is put in.
    if constexpr (Sector)
        return PreparedData(object, &static_cast<WorldSector*>(object)->instancedData);
    else
        return PreparedData(object, &static_cast<ModelInstance*>(object)->instancedData);
}

template <bool Sector, int32_t Stage>
void ContextStage(void* context) {
    recording.stages.push_back({Stage, Sector, context});
}

template <bool Sector>
void PerLightStage(void* context, Light* light, const Matrix* inverse, float scale,
                   const SurfaceProperties* surface) {
    recording.stages.push_back({3, Sector, context});
    // The matrix and surface are copied by value, so the record stays readable after the caller's
    // own have changed or gone. With no matrix, a zero-filled one stands beside hasInverse =
    // false. The surface is dereferenced, so it must not be null.
    recording.lightApplications.push_back({Sector, context, light, inverse != nullptr,
                                           inverse != nullptr ? *inverse : Matrix{}, scale,
                                           *surface});
    // A light without a function is still recorded as applied, but adds nothing to lightings.
    if (light->lightingFunction != nullptr)
        light->lightingFunction(context, light, inverse, scale, surface);
}

template <uint32_t Type>
void LightingFunction(void* context, Light* light, const Matrix*, float, const SurfaceProperties*) {
    recording.lightings.push_back({Type, light, context});
}

// The transform of these pipelines: recorded as the device's stage 1, and nothing run
// (the driver's transform reads only the contexts of its own stage 0).
void TransformStage(void* context) {
    RecordingDeviceRecordStage(1, context);
}

// Fills the stages the device owns, and the transform; stage 4 (the world library's
// lighting loop) stays as it is.
template <bool Sector>
int32_t Setup(Pipeline* pipeline) {
    // Logged ahead of the refusal test, so refused set-ups and those with a null pipeline also
    // appear in calls.
    recording.calls.push_back(
        {Sector ? PipelineSlot::SetupSectorPipeline : PipelineSlot::SetupInstancePipeline,
         pipeline});
    // Answering 0 here comes before the first assignment, which leaves the pipeline's stages as
    // they were.
    if (recording.refuseSetup || pipeline == nullptr)
        return 0;
    pipeline->stage0 = StageZero<Sector>;
    pipeline->stage1 = TransformStage;
    pipeline->stage2 = ContextStage<Sector, 2>;
    pipeline->stage3 = PerLightStage<Sector>;
    pipeline->stage5 = ContextStage<Sector, 5>;
    pipeline->stage6 = ContextStage<Sector, 6>;
    return 1;
}

int32_t SelectLightFunction(Light* light) {
    recording.calls.push_back({PipelineSlot::SelectLightFunction, light});
    const uint32_t type = LightGetType(light);
    // For a type outside the five known ones the light keeps the function it had, and the type is
    // returned all the same.
    if (PipelineLightFunction function = RecordingLightingFunction(type))
        light->lightingFunction = function;
    return static_cast<int32_t>(type);
}

// Positional: the instance set-up (false) comes before the sector set-up (true), in the order of
// PipelineSlot.
const ObjectPipelineTable kTable{Init, Setup<false>, Setup<true>, SelectLightFunction};

}  // namespace

RecordingPipelines* RecordingPipelinesInstall() {
    recording.calls.clear();
    recording.stages.clear();
    recording.lightApplications.clear();
    recording.lightings.clear();
    recording.initResult = 1;
    recording.refuseSetup = false;
    recording.stageZeroGivesNoContext = false;
    RecordingDeviceGet()->objectPipelines = &kTable;
    return &recording;
}

RecordingPipelines* RecordingPipelinesGet() {
    return &recording;
}

const ObjectPipelineTable* RecordingPipelinesTable() {
    return &kTable;
}

std::vector<PipelineSlot> RecordingPipelinesSlots() {
    std::vector<PipelineSlot> slots;
    for (const PipelineSlotCall& call : recording.calls)
        slots.push_back(call.slot);
    return slots;
}

PipelineLightFunction RecordingLightingFunction(uint32_t type) {
    switch (type) {
        case LightTypeDirectional:
            return LightingFunction<LightTypeDirectional>;
        case LightTypeAmbient:
            return LightingFunction<LightTypeAmbient>;
        case LightTypePoint:
            return LightingFunction<LightTypePoint>;
        case LightTypeSpot:
            return LightingFunction<LightTypeSpot>;
        case LightTypeSoftSpot:
            return LightingFunction<LightTypeSoftSpot>;
        default:
            return nullptr;
    }
}
