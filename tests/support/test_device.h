// The recording test device: a device behind the engine's DeviceTable that records
// every call in order, can be scripted to refuse requests and standard functions, and
// answers as the real driver does where the engine depends on the answer.
//
// It is process-wide, like the driver it stands in for. TestDeviceInstall() resets it
// and installs its DeviceBinding; install it before EngineInit.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/pipelines.h"

enum class DeviceCallKind {
    Request,           // id = request number
    StandardFunction,  // id = standard function id
    RenderStateSet,    // id = state, value
    RenderStateGet,    // id = state
    Draw2D,            // id = 0 line, 1 triangle, 2 primitive, 3 indexed primitive
    Draw3D,            // id = 0 line, 1 triangle, 2 primitive, 3 indexed primitive
    Hook,              // id = hook slot 0-3; 100 push, 101 pop (the stack callbacks)
    Stage,             // id = stage number of a device-installed pipeline stage
    ModuleOpen,        // the device's immediate-3D module (0x40E)
    ModuleClose,
};

struct DeviceCall {
    DeviceCallKind kind;
    uint32_t id;
    bool viaGetterTable;  // requests: sent through the getter's table, not the instance copy
    void* out;
    void* inOut;
    int32_t in;
    uintptr_t value;
    // Draw3D: the indices (line, triangle) and, at the time of the draw, the device's
    // Gouraud flag, its open level count and the flags of the top level's vertices.
    int32_t indices[3];
    int32_t gouraud;
    int32_t level;
    uint32_t levelFlags;
};

constexpr int32_t TestDeviceMaxLevels = 10;

struct TestDeviceState {
    std::vector<DeviceCall> calls;
    // Scripting: refusal of requests and standard functions by number.
    bool refuseRequest[32];
    bool refuseStandard[StandardFunctionCount];
    StandardFunction standardOverride[StandardFunctionCount];
    bool failModuleOpen;    // the immediate-3D module's open fails
    bool failHookRegister;  // hook slot 0 answers -1
    bool noHookTable;       // the binding has no hook table
    bool noStackCallbacks;  // the module's open leaves the pipeline stack's placeholders
    bool transformStage;    // request 9 installs the device's stage 1 (on by default)
    bool noContext;         // the immediate-3D pipeline's stage 0 gives no context
    bool refusePush;        // the stack callbacks refuse
    bool refusePop;
    int32_t drawResult;  // what the 3D entries answer (1 by default)
    // What the device keeps.
    bool opened;
    bool started;
    void* openParameter;
    DeviceTable* engineTable;  // the engine's copy, from request 4
    const MemoryFunctions* memory;
    std::vector<VideoModeInfo> modes;
    int32_t currentMode;
    Camera* renderingCamera;  // between standard functions 1 and 10
    uintptr_t renderStates[18];
    int32_t gouraudFlag;
    int32_t levels;  // immediate-3D transform levels (pipeline pushes)
    // Per level (index = level - 1): the pipeline pushed and the vertices that the
    // immediate-3D pipeline's stage 0 made current at that level.
    Pipeline* levelPipelines[TestDeviceMaxLevels];
    Immediate3DTransformRequest levelVertices[TestDeviceMaxLevels];
    int32_t moduleOffset;
};

// Resets the device and installs its binding.
TestDeviceState* TestDeviceInstall();
TestDeviceState* TestDeviceGet();

// The static table that the binding's getter hands out.
const DeviceTable* TestDeviceGetTable();

// The immediate-3D push and pop callbacks (levels up to TestDeviceMaxLevels), which the
// device's module open installs with PipelineSetStackCallbacks.
int32_t TestDevicePush(Pipeline* pipeline);
int32_t TestDevicePop();

// The device's vertex transform (stage 1 of every pipeline request 9 initialises).
void TestDeviceTransformStage(void* context);

// Convenience: the requests recorded, in order.
std::vector<uint32_t> TestDeviceRequests();
void TestDeviceClearCalls();
// The calls of one kind, in order.
std::vector<DeviceCall> TestDeviceCallsOf(DeviceCallKind kind);
