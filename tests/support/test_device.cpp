// The recording test device.
#include "tests/support/test_device.h"
#include "engine/core/device.h"
#include "engine/core/engine.h"
#include "engine/core/memory_functions.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "tests/support/test_device_internal.h"

namespace {

// The one state behind every function here. The switches in it are read at the moment of each
// call, so a test can change an answer between two calls.
TestDeviceState state;
// SetRenderState copies a caller's table in here and GetRenderState hands out this address, so a
// pointer got earlier shows a table set later.
uint8_t fogTable[256];

// Appends one entry to the log. Callers record first and decide afterwards, so a refused call is
// in the log too. The pointers are kept as given, and what they point to may have changed or gone
// by the time a test looks.
void Record(DeviceCallKind kind, uint32_t id, bool viaGetter = false, void* out = nullptr,
            void* inOut = nullptr, int32_t in = 0, uintptr_t value = 0) {
    DeviceCall& call = state.calls.emplace_back();
    call.kind = kind;
    call.id = id;
    call.viaGetterTable = viaGetter;
    call.out = out;
    call.inOut = inOut;
    call.in = in;
    call.value = value;
}

// What every draw keeps: its indices and, when copies are on, the indices of an indexed
// draw and the render states.
DeviceCall& RecordDraw(DeviceCallKind kind, uint32_t id, void* vertices, uint16_t* indices,
                       int32_t indexCount, uint32_t primitiveType, int32_t index0, int32_t index1,
                       int32_t index2) {
    // A draw reuses the general fields: out holds the vertices, inOut the indices, in the count
    // and value the primitive type.
    Record(kind, id, false, vertices, indices, indexCount, primitiveType);
    DeviceCall& call = state.calls.back();
    call.indices[0] = index0;
    call.indices[1] = index1;
    call.indices[2] = index2;
    // The caller may reuse its buffers once the draw returns, so a test that compares contents
    // needs copies and not the pointers.
    if (state.copyDraws) {
        if (indices != nullptr && indexCount > 0)
            call.indexCopy.assign(indices, indices + indexCount);
        std::copy(std::begin(state.renderStates), std::end(state.renderStates),
                  call.renderStates.begin());
    }
    return call;
}

// The ids are 0 for a line, 1 for a triangle, 2 for a primitive and 3 for an indexed primitive,
// and corners that a draw does not name stay -1. The count in the general field is that of the
// indices if there are any, else that of the vertices: 4 vertices with 6 indices record in = 6 and
// vertexCount = 4, while 4 vertices alone record 4 in both.
int32_t RecordDraw2D(uint32_t id, Immediate2DVertex* vertices, int32_t vertexCount,
                     uint16_t* indices = nullptr, int32_t indexCount = 0,
                     uint32_t primitiveType = 0, int32_t index0 = -1, int32_t index1 = -1,
                     int32_t index2 = -1) {
    DeviceCall& call = RecordDraw(DeviceCallKind::Draw2D, id, vertices, indices,
                                  indices != nullptr ? indexCount : vertexCount, primitiveType,
                                  index0, index1, index2);
    call.vertexCount = vertexCount;
    if (state.copyDraws && vertices != nullptr && vertexCount > 0)
        call.vertices2D.assign(vertices, vertices + vertexCount);
    return 1;
}

// A 3D draw, with what the device knows at that moment.
int32_t RecordDraw3D(uint32_t id, int32_t index0, int32_t index1, int32_t index2,
                     uint32_t primitiveType = 0, uint16_t* indices = nullptr,
                     int32_t indexCount = 0) {
    // A 3D draw is given no vertices. They come from the top level, where ImmediateInstanceStage
    // put them.
    DeviceCall& call = RecordDraw(DeviceCallKind::Draw3D, id, nullptr, indices, indexCount,
                                  primitiveType, index0, index1, index2);
    call.gouraud = state.gouraudFlag;
    call.level = state.levels;
    // levels is a count, so the top level is at levels - 1. With no level pushed the draw is still
    // recorded, but without flags, vertices or matrix.
    if (state.levels > 0) {
        const Immediate3DTransformRequest& level = state.levelVertices[state.levels - 1];
        call.levelFlags = level.flags;
        call.vertexCount = level.count;
        if (state.copyDraws) {
            if (level.vertices != nullptr && level.count > 0)
                call.vertices3D.assign(level.vertices, level.vertices + level.count);
            call.hasMatrix = level.matrix != nullptr;
            if (call.hasMatrix)
                call.matrix = *level.matrix;
        }
    }
    // A test can make 3D draws fail through drawResult; 2D draws have no such switch.
    return state.drawResult;
}

// Standard functions.
int32_t NoOpStandard(void* /*out*/, void* /*in*/, int32_t /*param*/) {
    return 0;
}

// The signature of a standard function does not carry its id, so each id gets a function of its
// own from the template. A refusal comes before an override, and an override before the device's
// own handlers.
template <uint32_t Id>
int32_t StandardEntry(void* out, void* in, int32_t param) {
    Record(DeviceCallKind::StandardFunction, Id, false, out, in, param);
    if (state.refuseStandard[Id])
        return 0;
    if (state.standardOverride[Id] != nullptr)
        return state.standardOverride[Id](out, in, param);
    // Each handler reports through handled whether the id was its own, and the next is asked only
    // if it was not. This keeps a handler's 0, a real failure, apart from an id that nobody knows.
    bool handled = false;
    int32_t result = TestDeviceCameraStandard(Id, out, in, param, &handled);
    if (!handled)
        result = TestDeviceRasterStandard(Id, out, in, param, &handled);
    if (!handled)
        result = TestDeviceTextureStandard(Id, out, in, param, &handled);
    return handled ? result : 0;  // not implemented: the driver's default answer
}

// Expands the ids into an array in which slot n holds StandardEntry<n>.
template <uint32_t... Ids>
constexpr auto MakeStandardTable(std::integer_sequence<uint32_t, Ids...>) {
    return std::array<StandardFunction, sizeof...(Ids)>{StandardEntry<Ids>...};
}
// Slots 0 to 27. The request that hands these out indexes up to StandardFunctionCount - 1, so that
// count must not pass 28; raise both together.
const auto kStandardFunctions = MakeStandardTable(std::make_integer_sequence<uint32_t, 28>());

// Render states, answered as the driver answers them.
bool InRange(uintptr_t value, uintptr_t low, uintptr_t high) {
    return value >= low && value <= high;
}

}  // namespace

// Runs when the start request succeeds, so states cached before it are lost. TestDeviceInstall
// alone leaves them all zero.
void TestDeviceResetRenderStates() {
    std::memset(state.renderStates, 0, sizeof(state.renderStates));
    state.renderStates[RenderStateTexturePerspective] = 1;
    state.renderStates[RenderStateZTest] = 1;
    state.renderStates[RenderStateZWrite] = 1;
    state.renderStates[RenderStateShadeMode] = ShadeModeGouraud;
    state.renderStates[RenderStateSrcBlend] = BlendSrcAlpha;
    state.renderStates[RenderStateDestBlend] = BlendInvSrcAlpha;
    state.renderStates[RenderStateTextureAddress] = TextureAddressWrap;
    // The highest filter that SetRenderState accepts.
    state.renderStates[RenderStateTextureFilter] = 6;
    // Entry i is i, a straight ramp, until a test sets its own table.
    for (int i = 0; i < 256; ++i)
        fogTable[i] = static_cast<uint8_t>(i);
}

namespace {

// Takes a state only while a camera is rendering. A refused value leaves the cached one as it was,
// though the attempt is in the log.
int32_t SetRenderState(uint32_t renderState, uintptr_t value) {
    Record(DeviceCallKind::RenderStateSet, renderState, false, nullptr, nullptr, 0, value);
    if (state.renderingCamera == nullptr)
        return 0;
    switch (renderState) {
        case RenderStateTextureAddress:
            if (!InRange(value, 1, 4))
                return 0;
            break;
        case RenderStateTextureFilter:
            if (!InRange(value, 1, 6))
                return 0;
            break;
        case RenderStateSrcBlend:
        case RenderStateDestBlend:
            if (!InRange(value, 1, 11))
                return 0;
            break;
        case RenderStateFogType:
            if (!InRange(value, 1, 3))
                return 0;
            break;
        // The value is the address of a float, not the number. Its bits are what is cached: a
        // density of 0.5 is kept as 0x3F000000.
        case RenderStateFogDensity: {
            float density;
            std::memcpy(&density, reinterpret_cast<const void*>(value), sizeof(density));
            state.renderStates[renderState] = std::bit_cast<uint32_t>(density);
            return 1;
        }
        // Again an address, of 256 bytes to copy. The fog type drops to 0, a value that a caller
        // cannot set directly, since only 1 to 3 are accepted.
        case RenderStateFogTable:
            std::memcpy(fogTable, reinterpret_cast<const void*>(value), sizeof(fogTable));
            state.renderStates[RenderStateFogType] = 0;
            return 1;
        default:
            // The remaining states take any value, but the id must be 1 to 17 to stay within the
            // cache.
            if (renderState < 1 || renderState > 17)
                return 0;
            break;
    }
    state.renderStates[renderState] = value;
    return 1;
}

// Works without a rendering camera. The cached value is checked again on the way out: after
// TestDeviceInstall and before a start the texture address is 0, outside 1 to 4, so the answer is
// 0 and *value is left untouched.
int32_t GetRenderState(uint32_t renderState, uintptr_t* value) {
    Record(DeviceCallKind::RenderStateGet, renderState);
    if (renderState < 1 || renderState > 17)
        return 0;
    const uintptr_t cached = state.renderStates[renderState];
    switch (renderState) {
        case RenderStateTextureAddress:
            if (!InRange(cached, 1, 4))
                return 0;
            break;
        case RenderStateSrcBlend:
        case RenderStateDestBlend:
            if (!InRange(cached, 1, 11))
                return 0;
            break;
        case RenderStateTextureFilter:
            if (!InRange(cached, 1, 6))
                return 0;
            break;
        // Anything cached that is not flat reads back as Gouraud.
        case RenderStateShadeMode:
            *value = cached == ShadeModeFlat ? ShadeModeFlat : ShadeModeGouraud;
            return 1;
        // Reads back as 0 or 1 whatever was set: a 5 comes back as 1.
        case RenderStateVertexAlpha:
        case RenderStateFogEnable:
            *value = cached != 0 ? 1 : 0;
            return 1;
        case RenderStateFogTable:
            *value = reinterpret_cast<uintptr_t>(fogTable);
            return 1;
        // The fog density leaves by this way as its float bits, not as the address it was set
        // with.
        default:
            break;
    }
    *value = cached;
    return 1;
}

// Immediate drawing: recorded, always successful.
int32_t Line2D(Immediate2DVertex* vertices, int32_t count, int32_t index0, int32_t index1) {
    return RecordDraw2D(0, vertices, count, nullptr, 0, 0, index0, index1);
}
int32_t Triangle2D(Immediate2DVertex* vertices, int32_t count, int32_t index0, int32_t index1,
                   int32_t index2) {
    return RecordDraw2D(1, vertices, count, nullptr, 0, 0, index0, index1, index2);
}
int32_t Primitive2D(uint32_t type, Immediate2DVertex* vertices, int32_t count) {
    return RecordDraw2D(2, vertices, count, nullptr, 0, type);
}
int32_t IndexedPrimitive2D(uint32_t type, Immediate2DVertex* vertices, int32_t vertexCount,
                           uint16_t* indices, int32_t indexCount) {
    return RecordDraw2D(3, vertices, vertexCount, indices, indexCount, type);
}
int32_t Line3D(int32_t index0, int32_t index1) {
    return RecordDraw3D(0, index0, index1, -1);
}
int32_t Triangle3D(int32_t index0, int32_t index1, int32_t index2) {
    return RecordDraw3D(1, index0, index1, index2);
}
int32_t Primitive3D(uint32_t type) {
    return RecordDraw3D(2, -1, -1, -1, type);
}
int32_t IndexedPrimitive3D(uint32_t type, uint16_t* indices, int32_t indexCount) {
    return RecordDraw3D(3, -1, -1, -1, type, indices, indexCount);
}

// The stages the device installs into the immediate-3D pipeline. Stage 0 makes the
// caller's vertices those of the top level and hands the level's record on as context.
void* ImmediateInstanceStage(void* object) {
    // Logged even when there is no level to fill.
    Record(DeviceCallKind::Stage, 0, false, nullptr, object);
    if (state.noContext || state.levels == 0)
        return nullptr;
    // Overwrites the empty record that TestDevicePush made. Only the record is copied, not the
    // vertices or matrix it points to, so these must live until the last draw that reads them.
    Immediate3DTransformRequest* level = &state.levelVertices[state.levels - 1];
    *level = *static_cast<const Immediate3DTransformRequest*>(object);
    return level;
}
// The stage number comes from the template, as a stage is given only its context. The stage does
// nothing but log itself.
template <uint32_t Stage>
void RecordingStage(void* context) {
    Record(DeviceCallKind::Stage, Stage, false, nullptr, context);
}

// Requests.
int32_t HandleRequest(uint32_t request, void* out, void* inOut, int32_t in, bool viaGetter);

// HandleRequest is declared ahead because of a circle: the table below needs this function, this
// function needs HandleRequest, and HandleRequest copies the table.
int32_t GetterDispatch(uint32_t request, void* out, void* inOut, int32_t in) {
    return HandleRequest(request, out, inOut, in, true);
}
int32_t CopyDispatch(uint32_t request, void* out, void* inOut, int32_t in) {
    return HandleRequest(request, out, inOut, in, false);
}

// The table the getter returns. Its dispatcher differs from the one written into the
// engine's copy, so the record tells which table a request went through.
const DeviceTable kStaticTable{1.0f,           GetterDispatch,
                               0.0f,           std::bit_cast<float>(0x3F7FF972u),
                               SetRenderState, GetRenderState,
                               Line2D,         Triangle2D,
                               Primitive2D,    IndexedPrimitive2D,
                               nullptr,        nullptr,
                               nullptr,        nullptr};

int32_t HandleRequest(uint32_t request, void* out, void* inOut, int32_t in, bool viaGetter) {
    Record(DeviceCallKind::Request, request, viaGetter, out, inOut, in);
    // The comparison comes first so that an unknown large id does not index past the flags.
    if (request < 32 && state.refuseRequest[request])
        return 0;
    switch (request) {
        case DeviceRequestOpen:
            state.opened = true;
            state.openParameter = inOut;
            return 1;
        case DeviceRequestClose:
            state.opened = false;
            return 1;
        case DeviceRequestStart:
            // If the raster part cannot start, started stays false and the render states keep
            // their values.
            if (TestDeviceRastersStart() == 0)
                return 0;
            state.started = true;
            TestDeviceResetRenderStates();
            return 1;
        case DeviceRequestStop:
            TestDeviceRastersStop();
            state.started = false;
            return 1;
        // The engine's table is filled from the static one, then given the test's gamma and the
        // other dispatcher. gamma is read here, so a test must change it before registration. The
        // memory functions are stored before the raster and camera parts register.
        case DeviceRequestRegister: {
            auto* table = static_cast<DeviceTable*>(out);
            *table = kStaticTable;
            table->gamma = state.gamma;
            table->requestDispatcher = CopyDispatch;
            state.engineTable = table;
            state.memory = static_cast<const MemoryFunctions*>(inOut);
            TestDeviceRastersRegister();
            TestDeviceCamerasRegister();
            return 1;
        }
        case DeviceRequestGetNumModes:
            *static_cast<int32_t*>(out) = static_cast<int32_t>(state.modes.size());
            return 1;
        case DeviceRequestGetModeInfo:
            // The sign is checked before the cast to size_t, which would turn -1 into a huge
            // index.
            if (in < 0 || in >= static_cast<int32_t>(state.modes.size()))
                return 0;
            *static_cast<VideoModeInfo*>(out) = state.modes[static_cast<size_t>(in)];
            return 1;
        case DeviceRequestSetMode:
            // A mode can be chosen only before the start or after a stop. A refused choice leaves
            // currentMode as it was.
            if (state.started || in < 0 || in >= static_cast<int32_t>(state.modes.size())) {
                return 0;
            }
            state.currentMode = in;
            return 1;
        case DeviceRequestSetFocus:
            return 1;
        case DeviceRequestInitPipeline:
            // With the switch off the pipeline keeps the stage 1 it came with, and the request
            // still succeeds.
            if (state.transformStage)
                static_cast<Pipeline*>(inOut)->stage1 = TestDeviceTransformStage;
            return 1;
        case DeviceRequestGetCurrentMode:
            *static_cast<int32_t*>(out) = state.currentMode;
            return 1;
        // in is the number of slots in the caller's table. Each slot first gets the function that
        // answers 0, so none is left unset; then the recording ones go in from id 1. With in = 5,
        // slots 1 to 4 record and slot 0 stays a no-op.
        case DeviceRequestGetStandardFunctions: {
            auto* functions = static_cast<StandardFunction*>(out);
            for (int32_t i = 0; i < in; ++i)
                functions[i] = NoOpStandard;
            for (int32_t id = 1; id < in && id < StandardFunctionCount; ++id) {
                functions[id] = kStandardFunctions[static_cast<size_t>(id)];
            }
            return 1;
        }
        case DeviceRequestGetTextureMemory:
            *static_cast<int32_t*>(out) = 16 << 20;
            return 1;
        case DeviceRequestGetNumSubSystems:
            *static_cast<int32_t*>(out) = 1;
            return 1;
        case DeviceRequestGetSubSystemInfo:
            // There is one subsystem, so index 0 is the only one that exists.
            if (in != 0)
                return 0;
            std::strcpy(static_cast<SubSystemInfo*>(out)->name, "Recording test device");
            return 1;
        case DeviceRequestGetCurrentSubSystem:
            *static_cast<int32_t*>(out) = 0;
            return 1;
        case DeviceRequestSetSubSystem:
            return in == 0 ? 1 : 0;
        case DeviceRequestGetMaxTextureSize:
            *static_cast<int32_t*>(out) = 2048;
            return 1;
        default:  // 17, 18 and unknown requests: nothing to do, as on the driver
            return 0;
    }
}

// The device's immediate-3D module and hooks.
void* ModuleOpen(void* instance, int32_t offset, int32_t) {
    // Called by the engine for the module that HookRegister registers. The 3D drawing functions
    // enter the instance's device table here and are not in kStaticTable.
    Record(DeviceCallKind::ModuleOpen, ModuleIdImmediate3DDriver, false, nullptr, nullptr, offset);
    // Returns before anything is written, so a failed open leaves the table and the levels alone.
    if (state.failModuleOpen)
        return nullptr;
    DeviceTable* table = &static_cast<EngineInstance*>(instance)->deviceTable;
    table->immediate3DLine = Line3D;
    table->immediate3DTriangle = Triangle3D;
    table->immediate3DPrimitive = Primitive3D;
    table->immediate3DIndexedPrimitive = IndexedPrimitive3D;
    // Levels left over from an earlier engine run would make the next push start too high.
    state.levels = 0;
    state.gouraudFlag = 1;
    state.moduleOffset = offset;
    // With the switch on, levels stays 0 unless a test calls TestDevicePush itself, and
    // ImmediateInstanceStage then returns null.
    if (!state.noStackCallbacks)
        PipelineSetStackCallbacks(TestDevicePush, TestDevicePop);
    return instance;
}

// Only logs the call; what ModuleOpen installed stays in place.
void* ModuleClose(void* instance, int32_t offset, int32_t) {
    Record(DeviceCallKind::ModuleClose, ModuleIdImmediate3DDriver, false, nullptr, nullptr, offset);
    return instance;
}

// Passes on what the registration returns, or -1 when the test wants it to fail.
int32_t HookRegister() {
    Record(DeviceCallKind::Hook, 0);
    if (state.failHookRegister)
        return -1;
    return EngineRegisterPlugin(0, ModuleIdImmediate3DDriver, ModuleOpen, ModuleClose);
}

void HookCamera(Camera* camera) {
    Record(DeviceCallKind::Hook, 1, false, nullptr, camera);
}

// Follows the shade mode for the flag that 3D draws record. It needs no rendering camera and does
// not touch the cached render states, and the value goes back unchanged.
uintptr_t HookRenderState(uint32_t renderState, uintptr_t value) {
    Record(DeviceCallKind::Hook, 2, false, nullptr, nullptr, 0, value);
    if (renderState == RenderStateShadeMode)
        state.gouraudFlag = value == ShadeModeGouraud ? 1 : 0;
    return value;
}

// Fills stages 0, 2, 5 and 6. Stage 1 is set by the pipeline request instead, and stages 3 and 4
// are not touched.
int32_t HookInstallStages(Pipeline* pipeline) {
    Record(DeviceCallKind::Hook, 3, false, nullptr, pipeline);
    if (pipeline == nullptr)
        return 0;
    pipeline->stage0 = ImmediateInstanceStage;
    pipeline->stage2 = RecordingStage<2>;
    pipeline->stage5 = RecordingStage<5>;
    pipeline->stage6 = RecordingStage<6>;
    return 1;
}

const Immediate3DHookTable kHookTable{HookRegister, HookCamera, HookRenderState, HookInstallStages};

const DeviceTable* GetTable() {
    return &kStaticTable;
}
const Immediate3DHookTable* GetHookTable() {
    return state.noHookTable ? nullptr : &kHookTable;
}
// Null after TestDeviceInstall, until a test sets a table.
const ObjectPipelineTable* GetObjectPipelines() {
    return state.objectPipelines;
}

}  // namespace

// Puts the switches and the recorded data back to their defaults, then binds the device to the
// engine. A test sets its switches after this call, as they would be reset by it. The address
// returned is the same each time.
TestDeviceState* TestDeviceInstall() {
    state.calls.clear();
    std::memset(state.refuseRequest, 0, sizeof(state.refuseRequest));
    std::memset(state.refuseStandard, 0, sizeof(state.refuseStandard));
    std::memset(state.standardOverride, 0, sizeof(state.standardOverride));
    state.failModuleOpen = false;
    state.failHookRegister = false;
    state.noHookTable = false;
    state.noStackCallbacks = false;
    state.transformStage = true;
    state.noContext = false;
    state.refusePush = false;
    state.refusePop = false;
    state.drawResult = 1;
    state.copyDraws = true;
    state.gamma = 1.0f;
    state.opened = false;
    state.started = false;
    state.openParameter = nullptr;
    state.engineTable = nullptr;
    state.memory = nullptr;
    state.modes = {{800, 600, 32, 0},
                   {640, 480, 16, VideoModeFullScreen},
                   {1024, 768, 32, VideoModeFullScreen}};
    // No mode is chosen until a set-mode request succeeds.
    state.currentMode = -1;
    state.renderingCamera = nullptr;
    std::memset(state.renderStates, 0, sizeof(state.renderStates));
    state.gouraudFlag = 1;
    state.levels = 0;
    std::memset(state.levelPipelines, 0, sizeof(state.levelPipelines));
    std::memset(state.levelVertices, 0, sizeof(state.levelVertices));
    state.moduleOffset = -1;
    state.objectPipelines = nullptr;
    TestDeviceRastersReset();
    TestDeviceCamerasReset();
    // The flag goes in by address, so a change made by HookRenderState shows through the binding.
    const DeviceBinding binding{GetTable, GetHookTable, &state.gouraudFlag, GetObjectPipelines};
    EngineSetDeviceBinding(&binding);
    return &state;
}

TestDeviceState* TestDeviceGet() {
    return &state;
}

// The getter's own table and not the engine's copy, which is state.engineTable. Requests sent
// through this one are logged with viaGetterTable true.
const DeviceTable* TestDeviceGetTable() {
    return &kStaticTable;
}

// Logged as hook 100, apart from the ids 0 to 3 of the hook table. A push beyond
// TestDeviceMaxLevels is refused, which keeps levels a valid index for the two arrays.
int32_t TestDevicePush(Pipeline* pipeline) {
    Record(DeviceCallKind::Hook, 100, false, nullptr, pipeline);
    if (state.refusePush || pipeline == nullptr || state.levels >= TestDeviceMaxLevels)
        return 0;
    state.levelPipelines[state.levels] = pipeline;
    // A fresh record, so that a draw before stage 0 does not show the vertices of an earlier
    // level.
    state.levelVertices[state.levels] = Immediate3DTransformRequest{};
    ++state.levels;
    return 1;
}

int32_t TestDevicePop() {
    Record(DeviceCallKind::Hook, 101);
    if (state.refusePop || state.levels == 0)
        return 0;
    // The count goes down first and then names the slot to clear: from 3 levels it becomes 2 and
    // slot 2 is emptied. The vertex record stays until the next push replaces it.
    --state.levels;
    state.levelPipelines[state.levels] = nullptr;
    return 1;
}

// Put into stage 1 by the pipeline request. It transforms nothing and only logs the context it was
// handed.
void TestDeviceTransformStage(void* context) {
    Record(DeviceCallKind::Stage, 1, false, nullptr, context);
}

// The ids in the order they came, through either table, with refused requests among them.
std::vector<uint32_t> TestDeviceRequests() {
    std::vector<uint32_t> requests;
    for (const DeviceCall& call : state.calls) {
        if (call.kind == DeviceCallKind::Request)
            requests.push_back(call.id);
    }
    return requests;
}

// Empties only the log; switches, levels and render states stay, so a test can look at the calls
// of one step.
void TestDeviceClearCalls() {
    state.calls.clear();
}

// Returns copies, which stay good after the log is cleared or grows.
std::vector<DeviceCall> TestDeviceCallsOf(DeviceCallKind kind) {
    std::vector<DeviceCall> calls;
    for (const DeviceCall& call : state.calls) {
        if (call.kind == kind)
            calls.push_back(call);
    }
    return calls;
}
