// Display subsystems and video modes.
//
// Open (DeviceRequestOpen) enumerates the display drivers and turns each into up to two
// subsystems, a software one (S/W) and a hardware one (H/W); the last one found becomes
// current and its video modes are listed: for the primary display driver the desktop as
// a windowed mode first, then every display mode as a full-screen mode, as far as the
// device renders at that depth and (full screen) front, back and z buffer fit in video
// memory. Before start the engine may choose another subsystem and mode.
#pragma once

#include <cstdint>

#include "engine/d3d/driver_state.h"

// The requests of these names (DriverOpen serves DeviceRequestOpen, ...).
// Open: 0 when enumeration fails or finds nothing (or without the handle's address).
int32_t DriverOpen(const HWND* window);
// Close: frees the mode list; 1.
int32_t DriverClose();
int32_t DriverGetNumVideoModes(int32_t* out);
int32_t DriverGetVideoModeInfo(VideoModeInfo* out, int32_t index);
int32_t DriverSetVideoMode(int32_t index);  // refused when started
int32_t DriverGetCurrentVideoMode(int32_t* out);
int32_t DriverGetNumSubSystems(int32_t* out);
int32_t DriverGetSubSystemInfo(SubSystemInfo* out, int32_t index);
int32_t DriverGetCurrentSubSystem(int32_t* out);
int32_t DriverSetSubSystem(int32_t index);  // refused when started
int32_t DriverGetMaxTextureSize(uint32_t* out);

// Rebuilds the current subsystem's mode list; mode 0 (if any) becomes current.
void DriverBuildVideoModeList();
// Offers one mode (flags: VideoModeFullScreen or 0): 1 added, 0 refused.
int32_t DriverAddVideoMode(const DDSURFACEDESC2* description, uint32_t flags);
