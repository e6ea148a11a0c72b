// Device start, stop and focus, free texture memory and the Direct3D device type.
//
// Start (DeviceRequestStart) brings the current subsystem up in the current video mode:
// full screen, a flip chain with a z buffer and one device shared by every camera;
// windowed, a primary surface with a clipper (each camera then binds its own device).
// It then learns the texture formats on a device (the shared one, or a temporary one in
// a window), opens the 2D buffers and, in full screen, resets the render states. Any
// failure releases everything and records {core, 11} with the failing step's text.
#pragma once

#include <cstdint>

#include "engine/d3d/driver_state.h"

// DeviceRequestStart and DeviceRequestStop (1).
int32_t DriverStart();
int32_t DriverStop();
// Releases every DirectX object of the started device and undoes the display mode and
// the exclusive cooperative level.
void DriverReleaseAll();
// DeviceRequestSetFocus: gained non-zero when the window gains focus.
int32_t DriverSetFocus(int32_t gained);
// DeviceRequestGetTextureMemory: free texture memory (0 when not started).
int32_t DriverGetTextureMemorySize(uint32_t* out);
// The class of device to create: HAL for a hardware subsystem, else the reference
// rasterizer when the registry's DWORD "RefRast" is non-zero, else RGB.
const CLSID& DriverSelectDeviceType(const DriverSubSystem* subSystem);

// Cooperative levels.
constexpr DWORD DriverCooperativeExclusive =
    DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT | DDSCL_EXCLUSIVE | DDSCL_FPUSETUP;
constexpr DWORD DriverCooperativeNormal = DDSCL_NORMAL | DDSCL_FPUSETUP;

// A viewport over w x h pixels of a render target, as start and bind set it.
D3DVIEWPORT2 DriverMakeViewport(DWORD width, DWORD height);
// A background material description: diffuse (red, green, blue) / 255, everything else 0.
D3DMATERIAL DriverMakeMaterial(const uint8_t* rgb);
