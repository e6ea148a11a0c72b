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

// Standard functions.
int32_t DriverCameraBeginRender(void* a, void* camera, int32_t c);     // 1
int32_t DriverCameraEndRender(void* a, void* b, int32_t c);            // 10
int32_t DriverRasterShow(void* raster, void* window, int32_t flags);   // 20: bit 0 retrace
int32_t DriverCameraClear(void* camera, void* colour, int32_t flags);  // 21
int32_t DriverSetRenderOrder(void* a, void* b, int32_t lastFirst);     // 22

// The camera plugin's constructor (makes the background material; null without a
// started device) and destructor.
void* DriverCameraExtConstruct(void* camera, int32_t offset, int32_t size);
void* DriverCameraExtDestruct(void* camera, int32_t offset, int32_t size);
DriverCameraExt* DriverCameraExtOf(const Camera* camera);

// Windowed: binds the camera's extension to a device on its rasters; 1 or 0.
int32_t DriverCameraBindTarget(Camera* camera);
// Draws and discards the deferred translucent drawing (deferred_drawing.cpp).
void DriverFlushDeferred();
