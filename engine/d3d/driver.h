// The Direct3D driver: the engine's only device, over DirectDraw 4 and Direct3D 3.
//
// The engine core reaches the driver only through the DeviceBinding this header hands
// out: the static DeviceTable (request dispatcher, render-state entries, immediate 2D
// and 3D entries), the immediate-3D hook table, the Gouraud flag and the object
// pipelines. Install it before EngineInit:
//
//   EngineSetDeviceBinding(DriverGetDeviceBinding());
//   EngineInit(nullptr, 0); EngineOpen(&window); EngineSetVideoMode(0); EngineStart();
//
// The driver's modules, one header each:
//   driver_state.h      the process-wide DriverGlobals record and shared records
//   device_table.h      the DeviceTable, request dispatcher, register, standard functions
//   subsystems.h        display subsystems and video modes (open, close, their queries)
//   device_start.h      device start, stop, focus, texture memory, the device type
//   texture_formats.h   surface templates and the texture formats the device offers
//   texture_choice.h    the texture format for an image and the colour-key validation
//   render_states.h     render states, their cache and the fog tables
//   camera_device.h     cameras on the device: bind, begin and end, clear, show
//   raster_surfaces.h   rasters on DirectDraw surfaces: create, lock, palettes, mip levels
//   pixel_formats.h     channel layouts, pixel packing and the colour/pixel functions
//   pixel_library.h     raw pixels, block filters, mip-level writers, row readers/writers
//   image_conversion.h  images read from and written into rasters
//   raster_blits.h      the blit context, raster copies and clears
//   deferred_list.h     the list of deferred draw records
//   immediate2d.h       the 2D drawing entries and their buffers
//   immediate3d.h       the immediate-3D engine module: levels, buffers, stages
//   transform_stage.h   the vertex transform stage of every pipeline
//   object_pipelines.h  the world library's instance and sector pipelines
//   lighting.h          lighting by light type (stage 3 and the light hook)
//   dds_data.h          DDS blocks of texture surfaces, ".dds" files
//   native_textures.h   the native texture chunk body: its size, read and write
#pragma once

#include <cstdint>

#include "engine/core/device.h"

// The binding to install with EngineSetDeviceBinding.
const DeviceBinding* DriverGetDeviceBinding();

// The driver's by-name entries behind the binding.
const DeviceTable* DriverGetDeviceTable();
const Immediate3DHookTable* Immediate3DGetHookTable();
// 0 when RenderStateShadeMode is flat; set by the core before each 3D draw.
extern int32_t Immediate3DGouraudFlag;
// The object-pipeline table of the world library (object_pipelines.h).
const ObjectPipelineTable* DriverGetObjectPipelines();
