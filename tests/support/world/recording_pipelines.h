// A recording object-pipeline table for the test device: the device side of the world
// library's object pipelines, recording every call.
//
// RecordingPipelinesInstall() resets the record and hands the table to the test device
// (call it after TestDeviceInstall, before EngineInit). Its init answers 1, or 0 when
// told; its set-up slots fill the pipeline's device stages (0, 2, 3, 5 and 6) with
// recording stages; its light hook records the light. The sector pipeline's stage 0
// hands out, as the device's does, a ResourceArena entry owned by the sector in its
// instanced-data slot (made at the first draw, touched at the next ones).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/device.h"
#include "engine/core/pipelines.h"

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

struct RecordingPipelines {
    std::vector<PipelineSlotCall> calls;
    std::vector<PipelineStageCall> stages;
    int32_t initResult;            // what init answers (1 by default)
    bool refuseSetup;              // the set-up slots answer 0 and fill nothing
    bool stageZeroGivesNoContext;  // stage 0 answers null (nothing to draw)
};

RecordingPipelines* RecordingPipelinesInstall();
RecordingPipelines* RecordingPipelinesGet();
// The table itself (what the test device hands out once installed).
const ObjectPipelineTable* RecordingPipelinesTable();
// The slots called, in order.
std::vector<PipelineSlot> RecordingPipelinesSlots();
