// Instrumentation of the platform layer for tests: every stood-in call is counted, any call
// can be made to fail ("fail the Nth call of method M with code X"), drawing operations can
// be logged, and the number of live platform objects can be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/win32_types.h"

// One entry per call that can be counted or made to fail.
enum class PlatformCall : uint16_t {
    // Win32
    RegisterClassExA,
    CreateWindowExA,
    ShowWindow,
    DestroyWindow,
    SetWindowPos,
    SetWindowLongA,
    GetCursorPos,
    SetCursorPos,
    RegCreateKeyExA,
    RegOpenKeyExA,
    RegQueryValueExA,
    RegSetValueExA,
    QueryPerformanceFrequency,
    QueryPerformanceCounter,
    // DirectInput 8
    DirectInput8Create,
    DInputCreateDevice,
    DInputDeviceSetDataFormat,
    DInputDeviceSetCooperativeLevel,
    DInputDeviceSetProperty,
    DInputDeviceAcquire,
    DInputDeviceUnacquire,
    DInputDeviceGetDeviceState,
    DInputDeviceGetDeviceData,
    // DirectDraw
    DirectDrawEnumerateA,
    DirectDrawCreate,
    DDrawQueryInterface,
    DDrawGetCaps,
    DDrawGetAvailableVidMem,
    DDraw2GetAvailableVidMem,
    DDrawEnumDisplayModes,
    DDrawSetCooperativeLevel,
    DDrawSetDisplayMode,
    DDrawRestoreDisplayMode,
    DDrawRestoreAllSurfaces,
    DDrawCreateSurface,
    DDrawCreateClipper,
    DDrawCreatePalette,
    SurfaceQueryInterface,
    SurfaceGetSurfaceDesc,
    SurfaceGetAttachedSurface,
    SurfaceAddAttachedSurface,
    SurfaceDeleteAttachedSurface,
    SurfaceFlip,
    SurfaceGetFlipStatus,
    SurfaceBlt,
    SurfaceLock,
    SurfaceUnlock,
    SurfaceSetClipper,
    SurfaceSetPalette,
    SurfaceSetColorKey,
    ClipperSetHWnd,
    PaletteGetCaps,
    PaletteGetEntries,
    PaletteSetEntries,
    // Direct3D
    D3DEnumDevices,
    D3DEnumZBufferFormats,
    D3DEvictManagedTextures,
    D3DCreateDevice,
    D3DCreateViewport,
    D3DCreateMaterial,
    DeviceEnumTextureFormats,
    DeviceAddViewport,
    DeviceDeleteViewport,
    DeviceSetCurrentViewport,
    DeviceBeginScene,
    DeviceEndScene,
    DeviceSetRenderState,
    DeviceSetTextureStageState,
    DeviceSetLightState,
    DeviceSetTexture,
    DeviceDrawPrimitive,
    DeviceDrawIndexedPrimitive,
    ViewportSetViewport2,
    ViewportSetBackground,
    ViewportClear,
    MaterialSetMaterial,
    MaterialGetHandle,
    Count
};

// The name of a call as tests and diagnostics print it ("IDirectDrawSurface4::Blt").
const char* PlatformCallName(PlatformCall call);

// Forgets every counter, injected failure and draw-log entry.
void InstrumentReset();

// Number of times the call was made since the last reset.
uint64_t InstrumentCallCount(PlatformCall call);

// Makes calls number nth .. nth + times - 1 (counted from 1 since the last reset) fail with
// the given code; times 0 fails every call from nth on. For calls that return no HRESULT
// (window creation, the registry) the failure is their own failure value.
void InstrumentFailCall(PlatformCall call, uint64_t nth, HRESULT code, uint32_t times = 1);

// Counts one call; true (and the code) when the call must fail. Used by the stand-ins.
bool InstrumentEnter(PlatformCall call, HRESULT* failCode);

// Draw log: off by default; tests switch it on to see what was drawn.
struct DrawLogEntry {
    PlatformCall call;  // SurfaceBlt, SurfaceFlip, ViewportClear or a device draw call
    uintptr_t target;   // the surface drawn into (a device's render target)
    uintptr_t source;   // the source surface (a draw's texture), 0 when none
    RECT destination;   // destination rectangle after clipping (empty when nothing drawn)
    RECT sourceRect;    // source rectangle as given (or the whole source)
    DWORD flags;        // the call's flags
    DWORD value;        // fill colour or depth, primitive type, clear flags
    DWORD count;        // vertex or index count for draw calls, rectangles for a clear
    HRESULT result;     // what the call returned
};
void DrawLogEnable(bool enable);
bool DrawLogEnabled();
const std::vector<DrawLogEntry>& DrawLog();
void DrawLogClear();
void DrawLogAppend(const DrawLogEntry& entry);

// Live platform objects (DirectDraw, surfaces, palettes, clippers, Direct3D devices,
// viewports and materials, DirectInput and its devices). Objects destroyed with their DirectDraw
// object while the caller still holds references stay as inert shells until released: those are
// "zombies" and are not live.
enum class PlatformObjectKind : uint8_t {
    DirectDraw,
    Surface,
    Palette,
    Clipper,
    DirectInput,
    InputDevice,
    Direct3DDevice,
    Direct3DViewport,
    Direct3DMaterial,
    Count
};
uint32_t PlatformLiveObjectCount();
uint32_t PlatformLiveObjectCount(PlatformObjectKind kind);
uint32_t PlatformZombieObjectCount();
