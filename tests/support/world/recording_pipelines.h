// A recording object-pipeline table for the recording device, standing in for the
// driver's: the device side of the world library's object pipelines, recording every call.
//
// RecordingPipelinesInstall() resets the record and hands the table to the recording device
// (call it after RecordingDeviceInstall, before EngineInit). Its init answers 1, or 0 when
// told; its set-up slots fill the pipeline's device stages (0, 2, 3, 5 and 6) with
// recording stages, and stage 1 with one that records the transform without running it; its light
// hook records the light and, for the five light types, gives it a recording lighting function of
// its type (RecordingLightingFunction). Both pipelines' stage 0 hands out, as the device's does, a
// ResourceArena entry owned by the sector or model instance in its instanced-data slot (made at the
// first draw, touched at the next ones). Stage 3 records what it is handed and, as the device's
// does, calls the light's lighting function with it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/device.h"
#include "engine/core/math.h"
#include "engine/core/pipelines.h"
#include "engine/world/materials.h"

// The table's slots, in table order.
enum class PipelineSlot : uint32_t {
    Init = 0,
    SetupInstancePipeline = 1,
    SetupSectorPipeline = 2,
    SelectLightFunction = 3,
};

struct PipelineSlotCall {
    PipelineSlot slot;
    void* argument;  // the pipeline or the light; null for init
};

// A run of a recording stage.
struct PipelineStageCall {
    int32_t stage;
    bool sector;   // a stage of a sector pipeline (else of an instance pipeline)
    void* object;  // stage 0: the object; the others: the context stage 0 gave (for a
                   // sector, its arena entry)
};

// A call of stage 3 (the per-light function), as a lighting stage made it.
struct LightApplication {
    bool sector;  // of the sector pipeline (else the instance pipeline)
    void* context;
    Light* light;
    bool hasInverse;  // a matrix was handed (never for sectors)
    Matrix inverse;
    float scale;
    SurfaceProperties surface;
};

// A call of a recording lighting function.
struct LightingCall {
    uint32_t type;  // the type the function was chosen for
    Light* light;
    void* context;
};

struct RecordingPipelines {
    std::vector<PipelineSlotCall> calls;
    std::vector<PipelineStageCall> stages;
    std::vector<LightApplication> lightApplications;
    std::vector<LightingCall> lightings;
    int32_t initResult;            // what init answers (1 by default)
    bool refuseSetup;              // the set-up slots answer 0 and fill nothing
    bool stageZeroGivesNoContext;  // stage 0 answers null (nothing to draw)
};

RecordingPipelines* RecordingPipelinesInstall();
RecordingPipelines* RecordingPipelinesGet();
// The table itself (what the recording device hands out once installed).
const ObjectPipelineTable* RecordingPipelinesTable();
// The slots called, in order.
std::vector<PipelineSlot> RecordingPipelinesSlots();
// The lighting function the light hook gives a light of that type (null for a type the
// device does not know).
PipelineLightFunction RecordingLightingFunction(uint32_t type);
