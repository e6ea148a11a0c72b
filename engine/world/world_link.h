// The world link (engine plugin 0x509): what ties cameras, model instances, model sets
// and lights to a world, and the road to the device's object pipelines.
//
// WorldLinkAttach is the last step of WorldLibraryAttach: it registers the world-link
// module and asks the device to prepare its object pipelines.
//
// Object pipelines: the device's ObjectPipelineTable (device.h) is fetched at every call
// and one slot is called. A missing table or slot is a refusal: the init and the two
// set-ups answer 0, and the light hook leaves the light's function as it is.
#pragma once

#include <cstdint>

struct Light;
struct Pipeline;

// Registers the world-link module (every registration is tried), then lets the device
// prepare its object pipelines. 1 when every registration succeeded and the device
// answered non-zero, else 0.
int32_t WorldLinkAttach();

// Slot 0: the device prepares its object pipelines; non-zero on success.
int32_t ObjectPipelinesInit();
// Slot 1: the device fills the model-instance pipeline's stages; non-zero on success.
int32_t ModelInstancePipelineSetup(Pipeline* pipeline);
// Slot 2: the device fills the world-sector pipeline's stages; non-zero on success.
int32_t WorldSectorPipelineSetup(Pipeline* pipeline);
// Slot 3: the device chooses the light's lighting function from its type and returns
// the type; 0 when there is no hook.
int32_t LightSetupDriverHook(Light* light);
