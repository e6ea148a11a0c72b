// The recording device: the Direct3D driver over the headless platform, with every call
// the engine makes to it recorded in order. Each entry of the driver's tables (requests,
// standard functions, render states, 2D and 3D draws, the immediate-3D hooks, module and
// stack callbacks, the stages it installs) is wrapped by one that records the call and
// forwards it to the driver, which answers by its own rules. Tests can script a refusal
// of a request or a standard function, a few failures of the hooks and draws, and the
// gamma the register hands over, before or after the driver is reached; a failure of
// the display itself goes through the platform (RecordingDeviceFailNext). No raster,
// camera or texture rule is answered here: those are the driver's.
//
// It is process-wide, like the driver. RecordingDeviceInstall() resets the headless
// platform (a fresh window), forgets the calls and the scripting, and installs the
// binding; install it before EngineInit.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/core/device.h"
#include "engine/core/math.h"
#include "engine/core/memory_functions.h"
#include "engine/core/pipelines.h"
#include "platform/base/instrument.h"

struct Camera;
struct D3DDEVICEDESC;
struct DisplayConfig;
struct DriverCameraExt;
struct DriverRasterExt;
class IDirectDrawSurface4;  // a class in platform/directx/ddraw.h
struct Raster;

enum class RecordedCallKind {
    Request,           // id = DeviceRequest
    StandardFunction,  // id = StandardFunctionId
    RenderStateSet,    // id = RenderState, value
    RenderStateGet,    // id = RenderState
    Draw2D,            // id = RecordedDraw
    Draw3D,            // id = RecordedDraw
    Hook,              // id = RecordedHook
    Stage,             // id = stage number of a device-installed pipeline stage; stage 0's
                       // value is the context it gave
    ModuleOpen,        // the device's immediate-3D module (ModuleIdImmediate3DDriver)
    ModuleClose,
};

// The id of a Draw2D or Draw3D record: which of the device table's four draw entries.
enum RecordedDraw : uint32_t {
    RecordedDrawLine,
    RecordedDrawTriangle,
    RecordedDrawPrimitive,
    RecordedDrawIndexedPrimitive,
};

// The id of a Hook record: the immediate-3D hook table's entries, in its order, then the
// pipeline stack's callbacks that the device's module open installs.
enum RecordedHook : uint32_t {
    RecordedHookRegister,
    RecordedHookCamera,
    RecordedHookRenderState,
    RecordedHookInstallStages,
    RecordedHookPush,
    RecordedHookPop,
};

struct RecordedCall {
    RecordedCallKind kind;
    uint32_t id;
    bool viaGetterTable;  // requests: sent through the getter's table, not the instance copy
    void* out;
    void* inOut;
    int32_t in;
    uintptr_t value;
    // Draw2D and Draw3D: the indices (line, triangle). Draw3D, at the time of the draw:
    // the driver's Gouraud flag, its transform level count and the flags of the top
    // level's vertices.
    int32_t indices[3];
    int32_t gouraud;
    int32_t level;
    uint32_t levelFlags;
    // Draw2D: the vertex count passed; Draw3D: the top level's.
    int32_t vertexCount;
    // What the driver answered (a 3D draw scripted to fail: 0).
    int32_t result;
    // Copies of what a draw was handed, so that tests can read them after the caller
    // freed its buffers; made only while RecordingDeviceState::copyDraws is on. Draw2D:
    // the vertices passed; Draw3D: the top level's input vertices and its matrix (when it
    // has one). Both: the indices of an indexed draw and the render-state values as the
    // driver answers them (index = RenderState).
    std::vector<Immediate2DVertex> vertices2D;
    std::vector<Immediate3DInputVertex> vertices3D;
    bool hasMatrix;
    Matrix matrix;
    std::vector<uint16_t> indexCopy;
    std::array<uintptr_t, RenderStateCount> renderStates;
};

constexpr int32_t RecordingDeviceMaxLevels = 10;  // the driver's transform levels

struct RecordingDeviceState {
    std::vector<RecordedCall> calls;
    // Scripting, checked before the driver is reached.
    bool refuseRequest[DeviceRequestCount];
    bool refuseStandard[StandardFunctionCount];
    // Calls of each standard function since the install, and the call (by that count) of
    // each that is refused (0: none).
    int32_t standardCalls[StandardFunctionCount];
    int32_t refuseStandardAt[StandardFunctionCount];
    bool failModuleOpen;    // the immediate-3D module's open fails
    bool failHookRegister;  // the register hook (RecordedHookRegister) answers -1
    bool noHookTable;       // the binding has no hook table
    bool noStackCallbacks;  // the module's open leaves the pipeline stack's placeholders
    bool transformStage;    // DeviceRequestInitPipeline keeps the driver's stage 1 (on by default)
    bool noContext;         // the immediate-3D pipeline's stage 0 gives no context
    bool refusePush;        // the stack callbacks refuse
    bool refusePop;
    bool failDraws;  // the 3D entries answer 0 without drawing
    float gamma;     // non-zero: the display gamma DeviceRequestRegister hands over
    bool copyDraws;  // draws keep copies of their data (on by default; off for benchmarks)
    // The object-pipeline table the binding hands out: the driver's by default; set it
    // between RecordingDeviceInstall and EngineInit to stand in for it.
    const ObjectPipelineTable* objectPipelines;
    // Per open transform level (index = level - 1): the pipeline pushed and what the
    // immediate-3D pipeline's stage 0 was handed at that level.
    int32_t levels;
    Pipeline* levelPipelines[RecordingDeviceMaxLevels];
    Immediate3DTransformRequest levelVertices[RecordingDeviceMaxLevels];
    // What the engine handed the device.
    void* openParameter;       // DeviceRequestOpen's
    DeviceTable* engineTable;  // the engine's copy, from DeviceRequestRegister
};

// The display the recording device shows by default: the headless platform's default
// display on a 16-bit 565 desktop (so that windowed rasters are 16-bit), without its 555
// texture format (so that tests have a layout the device lacks), and a device that asks
// for no power-of-two sides and offers neither keyed blits nor alpha palettes (tests
// that need them say so).
DisplayConfig RecordingDeviceDisplay();

// Resets the headless platform (with the display given, or RecordingDeviceDisplay), the
// calls and the scripting, and installs the binding.
RecordingDeviceState* RecordingDeviceInstall(const DisplayConfig* display = nullptr);
RecordingDeviceState* RecordingDeviceGet();

// The static table that the binding's getter hands out.
const DeviceTable* RecordingDeviceGetTable();

// The stack callbacks the driver's module open installs, recorded (RecordedHookPush and
// RecordedHookPop) and forwarded to the driver's transform levels.
int32_t RecordingDevicePush(Pipeline* pipeline);
int32_t RecordingDevicePop();

// Stage 1 of every pipeline the engine creates: records and runs the driver's transform.
void RecordingDeviceTransformStage(void* context);
// Records a stage run without running anything (for pipelines whose contexts a test
// makes itself, which the driver's stages cannot read).
void RecordingDeviceRecordStage(uint32_t stage, void* context);

// A render state as the driver answers it now (0 when it refuses), not recorded.
uintptr_t RecordingDeviceRenderState(uint32_t renderState);

// The driver's surface behind a raster (null when none).
IDirectDrawSurface4* RecordingDeviceRasterSurface(const Raster* raster);
// The driver's data inside a raster and a camera (engine/d3d/driver_state.h).
const DriverRasterExt* RecordingDeviceRasterExt(const Raster* raster);
const DriverCameraExt* RecordingDeviceCameraExt(const Camera* camera);
// A level-0 pixel of the driver's surface behind a raster, in root-surface coordinates,
// read and written through the surface's own lock (not the engine's).
uint32_t RecordingDeviceSurfacePixel(const Raster* raster, int32_t x, int32_t y);
void RecordingDeviceSetSurfacePixel(const Raster* raster, int32_t x, int32_t y, uint32_t value);
// The bits per pixel of that surface.
int32_t RecordingDeviceSurfaceDepth(const Raster* raster);
// One level of that surface (the mip levels follow level 0) as the surface's lock gives
// it: its size, pitch and memory (the headless surfaces' memory stays where it is). A
// zero record when the raster has no such level.
struct RecordingSurfaceLevel {
    int32_t width;
    int32_t height;
    int32_t pitch;
    uint8_t* memory;
};
RecordingSurfaceLevel RecordingDeviceSurfaceLevel(const Raster* raster, int32_t level);
// How many levels that surface has (0 without a surface).
int32_t RecordingDeviceSurfaceLevelCount(const Raster* raster);
// The next `times` calls of a platform call fail (a surface the display cannot make, a
// lock it refuses, a material it lacks): the driver meets the failure as it would on a
// real display.
void RecordingDeviceFailNext(PlatformCall call, uint32_t times = 1);
// Surfaces alive beyond those the started device holds (its primary, back and depth
// buffers).
int32_t RecordingDeviceRasterSurfaceCount();

// Convenience: the requests recorded, in order.
std::vector<uint32_t> RecordingDeviceRequests();
void RecordingDeviceClearCalls();
// The calls of one kind, in order.
std::vector<RecordedCall> RecordingDeviceCallsOf(RecordedCallKind kind);

// The driver's copy of the current device's description (null before EngineOpen). The
// driver reads the texture size limits, the power-of-two and square-only caps and the
// mip-map filters whenever it uses them, so a test may change them on a started engine.
D3DDEVICEDESC* RecordingDeviceCaps();

// What EngineOpen is given (a pointer to the headless platform's test window), and the
// window itself (what show and present take).
void* RecordingDeviceOpenParameter();
void* RecordingDeviceWindow();

// Init, open, video mode 0 and start on a freshly installed recording device (or on the
// one installed, for the second); false at the first failing step (the steps that
// succeeded stay done: EngineShutDown undoes them).
bool EngineStartOnRecordingDevice(uint32_t initFlags = 0, const MemoryFunctions* memory = nullptr);
bool EngineStartOnInstalledRecordingDevice(uint32_t initFlags = 0,
                                           const MemoryFunctions* memory = nullptr);
