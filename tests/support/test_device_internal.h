// What the parts of the recording test device share (not for tests).
#pragma once

#include <cstdint>

#include "tests/support/test_device.h"

// Raster side: the device's answers to the raster and image standard functions.
// Sets *handled when the id is one of its own.
int32_t TestDeviceRasterStandard(uint32_t id, void* out, void* in, int32_t param, bool* handled);
// Back to the defaults (TestDeviceInstall), releasing what a former run left.
void TestDeviceRastersReset();
// Request 4: registers the raster data. Request 2: texture formats and, in full screen,
// the flip chain (0 when no texture format suits). Request 3: releases every surface.
void TestDeviceRastersRegister();
int32_t TestDeviceRastersStart();
void TestDeviceRastersStop();

// Surfaces are shared by reference (sub-rasters, camera devices).
void TestDeviceRetainSurface(TestSurface* surface);
void TestDeviceReleaseSurface(TestSurface* surface);

// Camera side: standard functions 1, 10, 21 and 22, and the camera data.
int32_t TestDeviceCameraStandard(uint32_t id, void* out, void* in, int32_t param, bool* handled);
void TestDeviceCamerasReset();
void TestDeviceCamerasRegister();
// A root raster goes: the cameras bound to it will bind again.
void TestDeviceCamerasForgetRaster(TestRasterExt* root);

// The render states as the driver resets them (device start, camera binds and clears).
void TestDeviceResetRenderStates();

// Texture side: standard functions 8 (texture set raster) and 25-27 (native textures).
int32_t TestDeviceTextureStandard(uint32_t id, void* out, void* in, int32_t param, bool* handled);
// What the texture side takes from the raster side.
TestSurface* TestDeviceCreateSurface(const TestPixelFormat& format, int32_t width, int32_t height,
                                     int32_t levels);
const TestTextureFormat* TestDeviceFindTextureFormat(uint32_t code);
