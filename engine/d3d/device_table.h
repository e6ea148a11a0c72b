// The driver's DeviceTable, its request dispatcher, the register request and the
// standard-function table.
//
// The static table never changes after load: register copies it into the engine's
// instance, and later slot writes (the 2D entries at start, the 3D entries when the
// immediate-3D module opens) go to that copy, whose address the driver keeps.
#pragma once

#include <cstdint>

#include "engine/core/device.h"

struct MemoryFunctions;
struct Pipeline;

// Every DeviceRequest; any other number, and DeviceRequestAfterStart and
// DeviceRequestBeforeStop, answer 0.
int32_t DriverDispatchRequest(uint32_t request, void* out, void* inOut, int32_t in);

// DeviceRequestRegister: copies the table into *table, keeps table and the memory
// functions, registers the raster and camera extensions. 0 when a registry refuses an
// extension.
int32_t DriverRegister(DeviceTable* table, const MemoryFunctions* memory);
// DeviceRequestGetStandardFunctions: fills an array of count slots, each id's slot with
// its standard function and every other one with DriverNoOp.
int32_t DriverGetStandardFunctions(StandardFunction* slots, int32_t count);
// DeviceRequestInitPipeline: installs the vertex transform stage as stage 1.
int32_t DriverInitPipeline(Pipeline* pipeline);
// The default standard function: does nothing and answers 0.
int32_t DriverNoOp(void* out, void* in, int32_t param);
