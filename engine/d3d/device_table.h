// The driver's DeviceTable, its request dispatcher, the register request and the
// standard-function table.
//
// The static table never changes after load: register copies it into the engine's
// instance, and later slot writes (the 2D entries at start, the 3D entries when the
// immediate-3D module opens) go to that copy, whose address the driver keeps.
#pragma once

#include <cstdint>

#include "engine/core/device.h"

// Device requests 0-19; any other number, and 17 and 18, answer 0.
int32_t DriverDispatchRequest(uint32_t request, void* out, void* inOut, int32_t in);

// Request 4: copies the table into out, keeps out and the memory functions (inOut),
// registers the raster and camera extensions. 0 when a registry refuses an extension.
int32_t DriverRegister(void* out, void* inOut);
// Request 11: fills an array of n slots (n from in) with the standard functions.
int32_t DriverGetStandardFunctions(void* out, int32_t count);
// Request 9: installs the vertex transform stage as stage 1 of the pipeline (inOut).
int32_t DriverInitPipeline(void* pipeline);
// The default standard function: does nothing and answers 0.
int32_t DriverNoOp(void* a, void* b, int32_t c);
