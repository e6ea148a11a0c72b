// The road to the device's object pipelines: one slot of the ObjectPipelineTable per
// call, fetched afresh each time.
#include "engine/core/device.h"
#include "engine/world/world_link.h"

// Returns 0 when there is no table or its init slot is empty, and otherwise whatever the slot
// returns.
int32_t ObjectPipelinesInit() {
    const ObjectPipelineTable* table = DeviceBindingGetObjectPipelines();
    if (table == nullptr || table->init == nullptr)
        return 0;
    return table->init();
}

// The table is tested before its slot, since reading a slot through a null table would crash.
int32_t ModelInstancePipelineSetup(Pipeline* pipeline) {
    const ObjectPipelineTable* table = DeviceBindingGetObjectPipelines();
    if (table == nullptr || table->setupInstancePipeline == nullptr)
        return 0;
    return table->setupInstancePipeline(pipeline);
}

int32_t WorldSectorPipelineSetup(Pipeline* pipeline) {
    const ObjectPipelineTable* table = DeviceBindingGetObjectPipelines();
    if (table == nullptr || table->setupSectorPipeline == nullptr)
        return 0;
    return table->setupSectorPipeline(pipeline);
}

// A 0 can mean a missing table, an empty slot or the slot's own answer; the caller cannot tell
// which.
int32_t LightSetupDriverHook(Light* light) {
    const ObjectPipelineTable* table = DeviceBindingGetObjectPipelines();
    if (table == nullptr || table->selectLightFunction == nullptr)
        return 0;
    return table->selectLightFunction(light);
}
