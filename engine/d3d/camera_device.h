// Cameras on the device.
//
// In full screen every camera draws into the flip chain's back buffer with the screen
// camera extension made at start. In a window each camera's extension gets its own
// device, viewport and background material on its frame buffer's root surface when it
// first begins or clears; cameras whose frame buffers share a root share that device
// (a ring of extensions, the first one noted in the root raster's data). A camera is
// bound again when its rasters change.
//
// Between begin and end render the x87 model runs in single precision rounding down,
// the camera and its extension are current (render states and drawing go to that
// extension's device), and translucent primitives collect in the deferred list.
#pragma once

#include <cstdint>

#include "engine/d3d/driver_state.h"

// StandardFunctionCameraBeginRender, StandardFunctionCameraEndRender.
int32_t DriverCameraBeginRender(Camera* camera);
int32_t DriverCameraEndRender();
// StandardFunctionRasterShow: flags bit 0 waits for the retrace.
int32_t DriverRasterShow(const Raster* raster, HWND window, uint32_t flags);
// StandardFunctionCameraClear: flags are CameraClearImage and CameraClearZ.
int32_t DriverCameraClear(Camera* camera, const uint8_t* colour, uint32_t flags);
// StandardFunctionSetRenderOrder: non-zero replays the deferred records last to first.
int32_t DriverSetRenderOrder(int32_t lastFirst);

// The camera plugin's constructor (makes the background material; null without a
// started device) and destructor.
void* DriverCameraExtConstruct(void* camera, int32_t offset, int32_t size);
void* DriverCameraExtDestruct(void* camera, int32_t offset, int32_t size);
DriverCameraExt* DriverCameraExtOf(const Camera* camera);

// Windowed: binds the camera's extension to a device on its rasters; 1 or 0.
int32_t DriverCameraBindTarget(Camera* camera);
// Draws and discards the deferred translucent drawing (deferred_drawing.cpp).
void DriverFlushDeferred();
