// The device contract: the one road from the engine core to the graphics device.
//
// The device hands over a DeviceTable (request dispatcher, render-state entries,
// immediate drawing entries) and, through DeviceRequestGetStandardFunctions, its standard
// functions. The core never links the driver: the few driver entries it needs by name sit behind
// one DeviceBinding, installed by the program (or a test) before EngineInit.
#pragma once

#include <cstddef>
#include <cstdint>

struct Camera;
struct Pipeline;
struct Light;
struct Raster;

// The device's screen vertex, 32 bytes, passed through the 2D entries untouched.
struct Immediate2DVertex {
    float x, y, z;
    float reciprocalW;
    uint32_t colour;    // ARGB
    uint32_t specular;  // ARGB; alpha is the fog factor (255 = no fog)
    float u, v;
};
static_assert(sizeof(Immediate2DVertex) == 32);

using DeviceRequestFunction = int32_t (*)(uint32_t request, void* out, void* inOut, int32_t in);
using RenderStateSetFunction = int32_t (*)(uint32_t state, uintptr_t value);
using RenderStateGetFunction = int32_t (*)(uint32_t state, uintptr_t* value);
using Immediate2DLineFunction = int32_t (*)(Immediate2DVertex* vertices, int32_t count,
                                            int32_t index0, int32_t index1);
using Immediate2DTriangleFunction = int32_t (*)(Immediate2DVertex* vertices, int32_t count,
                                                int32_t index0, int32_t index1, int32_t index2);
using Immediate2DPrimitiveFunction = int32_t (*)(uint32_t primitiveType,
                                                 Immediate2DVertex* vertices, int32_t count);
using Immediate2DIndexedPrimitiveFunction = int32_t (*)(uint32_t primitiveType,
                                                        Immediate2DVertex* vertices,
                                                        int32_t vertexCount, uint16_t* indices,
                                                        int32_t indexCount);
using Immediate3DLineFunction = int32_t (*)(int32_t index0, int32_t index1);
using Immediate3DTriangleFunction = int32_t (*)(int32_t index0, int32_t index1, int32_t index2);
using Immediate3DPrimitiveFunction = int32_t (*)(uint32_t primitiveType);
using Immediate3DIndexedPrimitiveFunction = int32_t (*)(uint32_t primitiveType, uint16_t* indices,
                                                        int32_t indexCount);

// The device's export. Named fields: never index it by number.
struct DeviceTable {
    float gamma;  // the display gamma (1.0 on this system's device)
    DeviceRequestFunction requestDispatcher;
    float zBufferNear;  // screen depth of the near clip plane
    float zBufferFar;   // screen depth of the far clip plane
    RenderStateSetFunction setRenderState;
    RenderStateGetFunction getRenderState;
    Immediate2DLineFunction immediate2DLine;
    Immediate2DTriangleFunction immediate2DTriangle;
    Immediate2DPrimitiveFunction immediate2DPrimitive;
    Immediate2DIndexedPrimitiveFunction immediate2DIndexedPrimitive;
    Immediate3DLineFunction immediate3DLine;  // null until the device's immediate-3D module opens
    Immediate3DTriangleFunction immediate3DTriangle;
    Immediate3DPrimitiveFunction immediate3DPrimitive;
    Immediate3DIndexedPrimitiveFunction immediate3DIndexedPrimitive;
};

enum DeviceRequest : uint32_t {
    DeviceRequestOpen = 0,
    DeviceRequestClose = 1,
    DeviceRequestStart = 2,
    DeviceRequestStop = 3,
    DeviceRequestRegister = 4,
    DeviceRequestGetNumModes = 5,
    DeviceRequestGetModeInfo = 6,
    DeviceRequestSetMode = 7,
    DeviceRequestSetFocus = 8,
    DeviceRequestInitPipeline = 9,
    DeviceRequestGetCurrentMode = 10,
    DeviceRequestGetStandardFunctions = 11,
    DeviceRequestGetTextureMemory = 12,
    DeviceRequestGetNumSubSystems = 13,
    DeviceRequestGetSubSystemInfo = 14,
    DeviceRequestGetCurrentSubSystem = 15,
    DeviceRequestSetSubSystem = 16,
    DeviceRequestAfterStart = 17,
    DeviceRequestBeforeStop = 18,
    DeviceRequestGetMaxTextureSize = 19,
    DeviceRequestCount,  // one past the last: tables indexed by request have this many slots
};

// (out, in, param) -> non-zero on success; what each argument means is fixed per id.
using StandardFunction = int32_t (*)(void* out, void* in, int32_t param);

enum StandardFunctionId : uint32_t {
    StandardFunctionCameraBeginRender = 1,
    StandardFunctionColourToPixel = 2,
    StandardFunctionPixelToColour = 3,
    StandardFunctionRasterCreate = 4,
    StandardFunctionRasterDestroy = 5,
    StandardFunctionImageFromRaster = 6,
    StandardFunctionRasterSetImage = 7,
    StandardFunctionTextureSetRaster = 8,
    StandardFunctionRasterFormatFromImage = 9,
    StandardFunctionCameraEndRender = 10,
    StandardFunctionRasterSetContext = 11,
    StandardFunctionRasterSubRaster = 12,
    StandardFunctionRasterClearRect = 13,
    StandardFunctionRasterClear = 14,
    StandardFunctionRasterLock = 15,
    StandardFunctionRasterUnlock = 16,
    StandardFunctionRasterRender = 17,
    StandardFunctionRasterRenderScaled = 18,
    StandardFunctionRasterRenderFast = 19,
    StandardFunctionRasterShow = 20,
    StandardFunctionCameraClear = 21,
    StandardFunctionSetRenderOrder = 22,
    StandardFunctionRasterLockPalette = 23,
    StandardFunctionRasterUnlockPalette = 24,
    StandardFunctionNativeTextureGetSize = 25,
    StandardFunctionNativeTextureRead = 26,
    StandardFunctionNativeTextureWrite = 27,
};
// Slots in the instance's array (slot 0 is never called).
constexpr int32_t StandardFunctionCount = 28;

enum RenderState : uint32_t {
    RenderStateTextureRaster = 1,  // a Raster* or 0: values are uintptr_t
    RenderStateTextureAddress = 2,
    RenderStateTexturePerspective = 3,
    RenderStateZTest = 4,
    RenderStateShadeMode = 5,  // 1 flat; any other value Gouraud (get answers 2)
    RenderStateZWrite = 6,
    RenderStateTextureFilter = 7,
    RenderStateSrcBlend = 8,
    RenderStateDestBlend = 9,
    RenderStateVertexAlpha = 10,
    RenderStateBorderColour = 11,
    RenderStateFogEnable = 12,
    RenderStateFogColour = 13,
    RenderStateFogType = 14,
    RenderStateFogDensity = 15,  // set: address of a float; get: the float's bits
    RenderStateFogTable = 16,    // set: address of 256 bytes; get: the active table's address
    RenderStateDeferTranslucent = 17,
    RenderStateCount,  // one past the last: tables indexed by state have this many (no state 0)
};

enum ShadeMode : uint32_t { ShadeModeFlat = 1, ShadeModeGouraud = 2 };

enum PrimitiveType : uint32_t {
    PrimitiveTypeLineList = 1,
    PrimitiveTypePolyLine = 2,
    PrimitiveTypeTriList = 3,
    PrimitiveTypeTriStrip = 4,
    PrimitiveTypeTriFan = 5,
};

enum BlendMode : uint32_t {
    BlendZero = 1,
    BlendOne = 2,
    BlendSrcColour = 3,
    BlendInvSrcColour = 4,
    BlendSrcAlpha = 5,
    BlendInvSrcAlpha = 6,
    BlendDestAlpha = 7,
    BlendInvDestAlpha = 8,
    BlendDestColour = 9,
    BlendInvDestColour = 10,
    BlendSrcAlphaSat = 11,
};

enum TextureAddressMode : uint32_t {
    TextureAddressWrap = 1,
    TextureAddressMirror = 2,
    TextureAddressClamp = 3,
    TextureAddressBorder = 4,
};

struct VideoModeInfo {
    uint32_t width;
    uint32_t height;
    uint32_t depth;  // bits per pixel
    uint32_t flags;  // VideoModeFullScreen
};
static_assert(sizeof(VideoModeInfo) == 16);
enum : uint32_t { VideoModeFullScreen = 1 };

struct SubSystemInfo {
    char name[80];
};

// The device's immediate-3D hooks, fetched on every call.
struct Immediate3DHookTable {
    int32_t (*registerModule)();  // the offset EngineRegisterPlugin gave 0x40E, or -1
    void (*cameraHook)(Camera* camera);
    uintptr_t (*renderStateHook)(uint32_t state, uintptr_t value);  // never called by the core
    int32_t (*installStages)(Pipeline* pipeline);
};

// The device's object pipelines, used by the world library.
struct ObjectPipelineTable {
    int32_t (*init)();
    int32_t (*setupInstancePipeline)(Pipeline* pipeline);
    int32_t (*setupSectorPipeline)(Pipeline* pipeline);
    int32_t (*selectLightFunction)(Light* light);
};

// What the core calls in the device outside the DeviceTable. Installed once, before
// EngineInit, by whoever links a device: the program or a test (the driver, or a recorder in front
// of it).
struct DeviceBinding {
    const DeviceTable* (*getDeviceTable)();
    const Immediate3DHookTable* (*getImmediate3DHookTable)();
    int32_t* gouraudFlag;  // set by the core's immediate-3D draw wrappers
    const ObjectPipelineTable* (*getObjectPipelines)();
};

// Copies the binding (null removes it). Installing does not touch a running engine.
void EngineSetDeviceBinding(const DeviceBinding* binding);
// The installed binding, or null.
const DeviceBinding* EngineGetDeviceBinding();

// Through the binding: the device table getter's table, the hook table, the object
// pipelines (null without a binding or entry), and the Gouraud flag setter.
const DeviceTable* DeviceBindingGetDeviceTable();
const ObjectPipelineTable* DeviceBindingGetObjectPipelines();
void DeviceBindingSetGouraudFlag(int32_t gouraud);

// Trampolines into the device's immediate-3D hook table.
int32_t Immediate3DHookRegister();  // -1 without a hook table
void Immediate3DHookCameraBegin(Camera* camera);
int32_t Immediate3DHookInstallStages(Pipeline* pipeline);

// Request wrappers; a refusal reports CoreErrorDeviceRefused (the request number as
// its detail) unless the device may leave the request unanswered (see below).
int32_t EngineGetNumSubSystems();
SubSystemInfo* EngineGetSubSystemInfo(SubSystemInfo* info, int32_t index);
int32_t EngineGetCurrentSubSystem();
int32_t EngineSetSubSystem(int32_t index);
int32_t EngineGetNumVideoModes();
VideoModeInfo* EngineGetVideoModeInfo(VideoModeInfo* out, int32_t index);
int32_t EngineGetCurrentVideoMode();
int32_t EngineSetVideoMode(int32_t index);
int32_t EngineGetTextureMemorySize();
int32_t EngineGetMaxTextureSize();
int32_t EngineSetFocus(bool gained);
// Sends a request through a table's dispatcher: 1 when the device honours it. A null
// table or dispatcher is a refusal. Unanswered, DeviceRequestAfterStart and
// DeviceRequestBeforeStop succeed and the sub-system requests answer for the one
// sub-system ("Only rendering sub system", index 0); any other refusal raises
// CoreErrorDeviceRefused. Every request the core sends goes through here.
int32_t EngineDeviceRequest(const DeviceTable* table, uint32_t request, void* out, void* inOut,
                            int32_t in);

// Calls standard function id of the current instance; 0 when the slot is empty.
int32_t EngineCallStandardFunction(uint32_t id, void* out, void* in, int32_t param);

// Render states: set only while a camera renders (CoreErrorNoCameraRendering otherwise).
int32_t RenderStateSet(uint32_t state, uintptr_t value);
int32_t RenderStateGet(uint32_t state, uintptr_t* value);

int32_t Immediate2DRenderLine(Immediate2DVertex* vertices, int32_t count, int32_t index0,
                              int32_t index1);
int32_t Immediate2DRenderTriangle(Immediate2DVertex* vertices, int32_t count, int32_t index0,
                                  int32_t index1, int32_t index2);
int32_t Immediate2DRenderPrimitive(uint32_t primitiveType, Immediate2DVertex* vertices,
                                   int32_t count);
int32_t Immediate2DRenderIndexedPrimitive(uint32_t primitiveType, Immediate2DVertex* vertices,
                                          int32_t vertexCount, uint16_t* indices,
                                          int32_t indexCount);

float EngineGetZBufferNear();
float EngineGetZBufferFar();
