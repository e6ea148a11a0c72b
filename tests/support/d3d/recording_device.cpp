// The recording device: a recorder in front of every entry of the driver.
#include "tests/support/d3d/recording_device.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/core/engine.h"
#include "engine/d3d/driver.h"
#include "engine/d3d/driver_state.h"
#include "engine/d3d/immediate3d.h"
#include "engine/d3d/raster_surfaces.h"
#include "engine/d3d/transform_stage.h"
#include "platform/base/instrument.h"
#include "tests/support/d3d/driver_fixture.h"

namespace {

// Holds both the log of calls and the test's script of refusals. RecordingDeviceInstall replaces
// its contents but not the object, so a pointer from an earlier install still points here and sees
// the new values.
RecordingDeviceState state;
// The driver's own entries the recorder forwards to.
DeviceTable driverTable;
// Filled when the driver answers the standard-functions request. Until then an entry is null and
// its StandardEntry returns 0.
StandardFunction driverStandard[StandardFunctionCount];
// The table the binding's getter hands out: the driver's, with recording entries.
DeviceTable staticTable;
// The surfaces the started device holds itself (its primary, back and depth buffers).
int32_t surfacesAtStart = 0;

// Appends one record before the call is forwarded, so refused calls are logged too. Callers that
// add details reach the record through calls.back(), which is theirs only until the next Record.
void Record(RecordedCallKind kind, uint32_t id, bool viaGetter = false, void* out = nullptr,
            void* inOut = nullptr, int32_t in = 0, uintptr_t value = 0) {
    RecordedCall& call = state.calls.emplace_back();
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
RecordedCall& RecordDraw(RecordedCallKind kind, RecordedDraw id, void* vertices, uint16_t* indices,
                         int32_t indexCount, uint32_t primitiveType, int32_t index0, int32_t index1,
                         int32_t index2) {
    // The general fields are reused for a draw: out holds the vertices, inOut the indices, in the
    // count and value the primitive type.
    Record(kind, id, false, vertices, indices, indexCount, primitiveType);
    RecordedCall& call = state.calls.back();
    call.indices[0] = index0;
    call.indices[1] = index1;
    call.indices[2] = index2;
    if (state.copyDraws) {
        // The record otherwise keeps just the caller's pointer, whose contents may have changed by
        // the time the test looks.
        if (indices != nullptr && indexCount > 0)
            call.indexCopy.assign(indices, indices + indexCount);
        // Slot 0 stays unfilled, as the states are read from 1 up. The values come straight from
        // the driver's entry, so taking this snapshot adds no RenderStateGet records.
        for (uint32_t renderState = 1; renderState < call.renderStates.size(); ++renderState)
            call.renderStates[renderState] = RecordingDeviceRenderState(renderState);
    }
    return call;
}

void RecordDraw2D(RecordedDraw id, Immediate2DVertex* vertices, int32_t vertexCount,
                  uint16_t* indices = nullptr, int32_t indexCount = 0, uint32_t primitiveType = 0,
                  int32_t index0 = -1, int32_t index1 = -1, int32_t index2 = -1) {
    // Without indices the count passed on is the vertex count. Four vertices drawn plainly record
    // in as 4; the same four with six indices record in as 6, while vertexCount is 4 in both.
    RecordedCall& call = RecordDraw(RecordedCallKind::Draw2D, id, vertices, indices,
                                    indices != nullptr ? indexCount : vertexCount, primitiveType,
                                    index0, index1, index2);
    call.vertexCount = vertexCount;
    if (state.copyDraws && vertices != nullptr && vertexCount > 0)
        call.vertices2D.assign(vertices, vertices + vertexCount);
}

// A 3D draw, with what the driver knows at that moment; false when scripted to fail.
// The driver's answer goes into the record's result.
bool RecordDraw3D(RecordedDraw id, int32_t index0, int32_t index1, int32_t index2,
                  uint32_t primitiveType = 0, uint16_t* indices = nullptr, int32_t indexCount = 0) {
    RecordedCall& call = RecordDraw(RecordedCallKind::Draw3D, id, nullptr, indices, indexCount,
                                    primitiveType, index0, index1, index2);
    call.gouraud = Immediate3DGouraudFlag;
    call.level = static_cast<int32_t>(driverGlobals.immediate3D.levelCount);
    // The top level is at levels - 1. Its request is what InstanceStage last stored there, and its
    // pointers still lead to the caller's memory, so the vertices and matrix have to be alive when
    // the draw is made. With no level pushed these fields keep their defaults.
    if (state.levels > 0) {
        const Immediate3DTransformRequest& level = state.levelVertices[state.levels - 1];
        call.levelFlags = level.flags;
        call.vertexCount = level.count;
        if (state.copyDraws) {
            if (level.vertices != nullptr && level.count > 0)
                call.vertices3D.assign(level.vertices, level.vertices + level.count);
            call.hasMatrix = level.matrix != nullptr;
            // Copied by value, so the record does not depend on the caller's matrix after the
            // draw.
            if (call.hasMatrix)
                call.matrix = *level.matrix;
        }
    }
    // Tested last, so a draw scripted to fail is still recorded in full.
    return !state.failDraws;
}

// Standard functions.
template <uint32_t Id>
int32_t StandardEntry(void* out, void* in, int32_t param) {
    // A standard function is called without its own number, so the template makes one recorder for
    // each Id, and Id selects the script entries and the driver function to forward to.
    Record(RecordedCallKind::StandardFunction, Id, false, out, in, param);
    const int32_t call = ++state.standardCalls[Id];
    // The counter was raised just before, so a refuseStandardAt of 2 lets the first call through,
    // refuses the one that brings the count to 2, and lets the third through again. refuseStandard
    // refuses them all.
    if (state.refuseStandard[Id] || call == state.refuseStandardAt[Id] ||
        driverStandard[Id] == nullptr)
        return 0;
    return driverStandard[Id](out, in, param);
}

template <uint32_t... Ids>
constexpr auto MakeStandardTable(std::integer_sequence<uint32_t, Ids...>) {
    // Expands to StandardEntry<0>, StandardEntry<1> and so on, so that the position in the array
    // equals the function's number.
    return std::array<StandardFunction, sizeof...(Ids)>{StandardEntry<Ids>...};
}
const auto kStandardFunctions =
    MakeStandardTable(std::make_integer_sequence<uint32_t, StandardFunctionCount>());

int32_t SetRenderState(uint32_t renderState, uintptr_t value) {
    Record(RecordedCallKind::RenderStateSet, renderState, false, nullptr, nullptr, 0, value);
    return driverTable.setRenderState(renderState, value);
}

int32_t GetRenderState(uint32_t renderState, uintptr_t* value) {
    // Only the state's number is recorded; the value the driver writes back is not.
    Record(RecordedCallKind::RenderStateGet, renderState);
    return driverTable.getRenderState(renderState, value);
}

// The driver's answer to the draw just recorded, kept in its record.
int32_t Answer(int32_t result) {
    // This runs after the driver has returned and writes to the last record, so it relies on the
    // forwarded draw having recorded nothing of its own in between.
    state.calls.back().result = result;
    return result;
}

int32_t Line2D(Immediate2DVertex* vertices, int32_t count, int32_t index0, int32_t index1) {
    RecordDraw2D(RecordedDrawLine, vertices, count, nullptr, 0, 0, index0, index1);
    return Answer(driverTable.immediate2DLine(vertices, count, index0, index1));
}
int32_t Triangle2D(Immediate2DVertex* vertices, int32_t count, int32_t index0, int32_t index1,
                   int32_t index2) {
    RecordDraw2D(RecordedDrawTriangle, vertices, count, nullptr, 0, 0, index0, index1, index2);
    return Answer(driverTable.immediate2DTriangle(vertices, count, index0, index1, index2));
}
int32_t Primitive2D(uint32_t type, Immediate2DVertex* vertices, int32_t count) {
    RecordDraw2D(RecordedDrawPrimitive, vertices, count, nullptr, 0, type);
    return Answer(driverTable.immediate2DPrimitive(type, vertices, count));
}
int32_t IndexedPrimitive2D(uint32_t type, Immediate2DVertex* vertices, int32_t vertexCount,
                           uint16_t* indices, int32_t indexCount) {
    RecordDraw2D(RecordedDrawIndexedPrimitive, vertices, vertexCount, indices, indexCount, type);
    return Answer(
        driverTable.immediate2DIndexedPrimitive(type, vertices, vertexCount, indices, indexCount));
}
int32_t Line3D(int32_t index0, int32_t index1) {
    // A draw scripted to fail returns 0 here without reaching the driver. The 3D recorders forward
    // to the driver's functions by name, not through driverTable, because ModuleOpen overwrites
    // the table's 3D entries without saving them.
    if (!RecordDraw3D(RecordedDrawLine, index0, index1, -1))
        return 0;
    return Answer(Immediate3DDrawLine(index0, index1));
}
int32_t Triangle3D(int32_t index0, int32_t index1, int32_t index2) {
    if (!RecordDraw3D(RecordedDrawTriangle, index0, index1, index2))
        return 0;
    return Answer(Immediate3DDrawTriangle(index0, index1, index2));
}
int32_t Primitive3D(uint32_t type) {
    if (!RecordDraw3D(RecordedDrawPrimitive, -1, -1, -1, type))
        return 0;
    return Answer(Immediate3DDrawPrimitive(type));
}
int32_t IndexedPrimitive3D(uint32_t type, uint16_t* indices, int32_t indexCount) {
    if (!RecordDraw3D(RecordedDrawIndexedPrimitive, -1, -1, -1, type, indices, indexCount))
        return 0;
    return Answer(Immediate3DDrawIndexedPrimitive(type, indices, indexCount));
}

// The stages the driver installs. Stage 0 keeps what the caller handed it as the top
// level's vertices.
void* InstanceStage(void* object) {
    Record(RecordedCallKind::Stage, 0, false, nullptr, object);
    // Leaves before the level's request is stored, so a draw that follows still sees the level's
    // previous one.
    if (state.noContext)
        return nullptr;
    // A copy of the request struct, which RecordDraw3D later reads as the current level. Without a
    // pushed level there is no slot to put it in.
    if (state.levels > 0 && object != nullptr)
        state.levelVertices[state.levels - 1] =
            *static_cast<const Immediate3DTransformRequest*>(object);
    void* context = Immediate3DInstanceStage(object);
    // The context is known only after the driver's stage has run, so it is added to the record
    // afterwards.
    state.calls.back().value = reinterpret_cast<uintptr_t>(context);
    return context;
}
// Indexed by stage number; slots 1, 2, 5 and 6 are used. There is one slot for each stage, not for
// each pipeline, so the last pipeline set up decides where all recording stages forward to.
void (*driverStages[7])(void*);
template <uint32_t Stage>
void RecordingStage(void* context) {
    Record(RecordedCallKind::Stage, Stage, false, nullptr, context);
    driverStages[Stage](context);
}

}  // namespace

// Stage 1 is saved in driverStages by the pipeline request, and only while state.transformStage is
// on, so that request has to come before this stage runs.
void RecordingDeviceTransformStage(void* context) {
    RecordingStage<1>(context);
}

// Records a stage without forwarding it, unlike RecordingStage.
void RecordingDeviceRecordStage(uint32_t stage, void* context) {
    Record(RecordedCallKind::Stage, stage, false, nullptr, context);
}

namespace {

// Requests.
int32_t HandleRequest(uint32_t request, void* out, void* inOut, int32_t in, bool viaGetter);

int32_t GetterDispatch(uint32_t request, void* out, void* inOut, int32_t in) {
    return HandleRequest(request, out, inOut, in, true);
}
int32_t CopyDispatch(uint32_t request, void* out, void* inOut, int32_t in) {
    return HandleRequest(request, out, inOut, in, false);
}

// The recording entries over a copy of the driver's table. The dispatcher differs
// between the getter's table and the engine's copy, so the record tells which table a
// request went through.
void WrapTable(DeviceTable* table, DeviceRequestFunction dispatcher) {
    table->requestDispatcher = dispatcher;
    table->setRenderState = SetRenderState;
    table->getRenderState = GetRenderState;
    table->immediate2DLine = Line2D;
    table->immediate2DTriangle = Triangle2D;
    table->immediate2DPrimitive = Primitive2D;
    table->immediate2DIndexedPrimitive = IndexedPrimitive2D;
}

// The driver writes entries into the engine's copy of its table (the 2D entries at each
// start): those it wrote become the ones the recorder forwards to, and the copy gets the
// recording entries back.
template <typename Function>
void Rewrap(Function* entry, Function* driverEntry, Function recorder) {
    // An entry that already is the recorder has to be left alone: saving it as the driver's entry
    // would make the recorder forward to itself without end.
    if (*entry != recorder) {
        *driverEntry = *entry;
        *entry = recorder;
    }
}

void RewrapEngineTable(DeviceTable* table) {
    if (table == nullptr)
        return;
    // The entries here match those set in WrapTable. One wrapped there but left out here would
    // drop out of the record as soon as the driver wrote its own function over it.
    Rewrap(&table->requestDispatcher, &driverTable.requestDispatcher, CopyDispatch);
    Rewrap(&table->setRenderState, &driverTable.setRenderState, SetRenderState);
    Rewrap(&table->getRenderState, &driverTable.getRenderState, GetRenderState);
    Rewrap(&table->immediate2DLine, &driverTable.immediate2DLine, Line2D);
    Rewrap(&table->immediate2DTriangle, &driverTable.immediate2DTriangle, Triangle2D);
    Rewrap(&table->immediate2DPrimitive, &driverTable.immediate2DPrimitive, Primitive2D);
    Rewrap(&table->immediate2DIndexedPrimitive, &driverTable.immediate2DIndexedPrimitive,
           IndexedPrimitive2D);
}

int32_t HandleRequest(uint32_t request, void* out, void* inOut, int32_t in, bool viaGetter) {
    Record(RecordedCallKind::Request, request, viaGetter, out, inOut, in);
    // The script is looked up only for numbers inside its array. A larger number skips the lookup
    // and still goes to the driver.
    if (request < DeviceRequestCount && state.refuseRequest[request])
        return 0;
    const int32_t result = driverTable.requestDispatcher(request, out, inOut, in);
    // The engine's copy: register's, and later the instance's (a closed engine keeps it
    // in a record of its own).
    if (request == DeviceRequestRegister) {
        // At registration out is the engine's copy of the table, and it is remembered for the
        // gamma override below. Later requests find the copy through the engine instance, if there
        // is one.
        state.engineTable = static_cast<DeviceTable*>(out);
        RewrapEngineTable(state.engineTable);
    } else if (EngineInstance* instance = EngineGetInstance()) {
        RewrapEngineTable(&instance->deviceTable);
    }
    // The steps below follow accepted requests only. The rewrapping above comes first because a
    // driver that refuses may already have written entries.
    if (result == 0)
        return 0;
    switch (request) {
        case DeviceRequestOpen:
            state.openParameter = inOut;
            break;
        case DeviceRequestStart:
            // Taken right after the driver has started, so it covers the surfaces alive at that
            // moment and RecordingDeviceRasterSurfaceCount can subtract them.
            surfacesAtStart =
                static_cast<int32_t>(PlatformLiveObjectCount(PlatformObjectKind::Surface));
            break;
        case DeviceRequestStop:
            surfacesAtStart = 0;
            break;
        case DeviceRequestRegister:
            // A gamma of 0 in the script means that the driver's own value stays.
            if (state.gamma != 0.0f)
                state.engineTable->gamma = state.gamma;
            break;
        case DeviceRequestInitPipeline:
            if (auto* pipeline = static_cast<Pipeline*>(inOut); pipeline != nullptr) {
                // Stage 1 is either wrapped, with the original saved first, or replaced by a
                // function that does nothing, so that draws can be examined without the driver's
                // transform. The choice is made when the pipeline is set up; changing
                // transformStage later does not affect that pipeline.
                if (state.transformStage) {
                    driverStages[1] = pipeline->stage1;
                    pipeline->stage1 = RecordingDeviceTransformStage;
                } else {
                    pipeline->stage1 = [](void*) {};
                }
            }
            break;
        case DeviceRequestGetStandardFunctions: {
            auto* functions = static_cast<StandardFunction*>(out);
            // Swaps the caller's array in place after the driver has filled it. The caller's count
            // is capped at StandardFunctionCount, since both driverStandard and the recorders end
            // there.
            for (int32_t id = 0; id < in && id < StandardFunctionCount; ++id) {
                driverStandard[id] = functions[id];
                functions[id] = kStandardFunctions[static_cast<size_t>(id)];
            }
            break;
        }
        default:
            break;
    }
    return result;
}

}  // namespace

int32_t RecordingDevicePush(Pipeline* pipeline) {
    Record(RecordedCallKind::Hook, RecordedHookPush, false, nullptr, pipeline);
    // A scripted refusal is tested first, so the driver's stack is not touched and stays in step
    // with state.levels.
    if (state.refusePush || Immediate3DPushTransformLevel(pipeline) == 0)
        return 0;
    // Written before the count goes up: the first push fills slot 0 and leaves levels at 1. The
    // request is cleared so that a draw made before stage 0 runs does not show vertices from an
    // earlier level in the same slot.
    state.levelPipelines[state.levels] = pipeline;
    state.levelVertices[state.levels] = Immediate3DTransformRequest{};
    ++state.levels;
    return 1;
}

int32_t RecordingDevicePop() {
    Record(RecordedCallKind::Hook, RecordedHookPop);
    if (state.refusePop || Immediate3DPopTransformLevel() == 0)
        return 0;
    // The count drops first, so the slot cleared is the one just popped. Its vertices stay until
    // the next push overwrites them.
    --state.levels;
    state.levelPipelines[state.levels] = nullptr;
    return 1;
}

namespace {

// The driver's immediate-3D module and hooks.
void* ModuleOpen(void* instance, int32_t offset, int32_t size) {
    Record(RecordedCallKind::ModuleOpen, ModuleIdImmediate3DDriver, false, nullptr, nullptr,
           offset);
    if (state.failModuleOpen || Immediate3DDriverModuleOpen(instance, offset, size) == nullptr)
        return nullptr;
    // The driver's module has opened by now, so the recording entries are the ones left in the
    // table.
    DeviceTable* table = &static_cast<EngineInstance*>(instance)->deviceTable;
    table->immediate3DLine = Line3D;
    table->immediate3DTriangle = Triangle3D;
    table->immediate3DPrimitive = Primitive3D;
    table->immediate3DIndexedPrimitive = IndexedPrimitive3D;
    // A newly opened module starts with no levels, whatever an earlier engine run left behind.
    state.levels = 0;
    // The driver's stack callbacks are replaced in both cases, either by none or by the recording
    // pair that forwards to the driver.
    if (state.noStackCallbacks)
        PipelineSetStackCallbacks(nullptr, nullptr);
    else
        PipelineSetStackCallbacks(RecordingDevicePush, RecordingDevicePop);
    return instance;
}

void* ModuleClose(void* instance, int32_t offset, int32_t size) {
    Record(RecordedCallKind::ModuleClose, ModuleIdImmediate3DDriver, false, nullptr, nullptr,
           offset);
    return Immediate3DDriverModuleClose(instance, offset, size);
}

int32_t HookRegister() {
    Record(RecordedCallKind::Hook, RecordedHookRegister);
    // A failed registration is reported as -1, before the plugin is registered, so ModuleOpen is
    // not set up to run.
    if (state.failHookRegister)
        return -1;
    return EngineRegisterPlugin(0, ModuleIdImmediate3DDriver, ModuleOpen, ModuleClose);
}

void HookCamera(Camera* camera) {
    Record(RecordedCallKind::Hook, RecordedHookCamera, false, nullptr, camera);
    Immediate3DCameraHook(camera);
}

uintptr_t HookRenderState(uint32_t renderState, uintptr_t value) {
    Record(RecordedCallKind::Hook, RecordedHookRenderState, false, nullptr, nullptr, 0, value);
    return Immediate3DRenderStateHook(renderState, value);
}

int32_t HookInstallStages(Pipeline* pipeline) {
    Record(RecordedCallKind::Hook, RecordedHookInstallStages, false, nullptr, pipeline);
    // The driver installs its stages first; those are then saved and replaced. Reversing the order
    // would save stale stages and lose the recorders.
    if (Immediate3DInstallStages(pipeline) == 0)
        return 0;
    // Stage 0 needs no saved slot, because InstanceStage calls the driver's function by name.
    // Stage 1 is left alone here, as the pipeline request handles it.
    pipeline->stage0 = InstanceStage;
    driverStages[2] = pipeline->stage2;
    driverStages[5] = pipeline->stage5;
    driverStages[6] = pipeline->stage6;
    pipeline->stage2 = RecordingStage<2>;
    pipeline->stage5 = RecordingStage<5>;
    pipeline->stage6 = RecordingStage<6>;
    return 1;
}

const Immediate3DHookTable kHookTable{HookRegister, HookCamera, HookRenderState, HookInstallStages};
// A hook added to the table needs its recording entry and its RecordedHook.
static_assert(sizeof(Immediate3DHookTable) == RecordedHookPush * sizeof(void (*)()));

const DeviceTable* GetTable() {
    return &staticTable;
}
const Immediate3DHookTable* GetHookTable() {
    return state.noHookTable ? nullptr : &kHookTable;
}
const ObjectPipelineTable* GetObjectPipelines() {
    return state.objectPipelines;
}

}  // namespace

DisplayConfig RecordingDeviceDisplay() {
    DisplayConfig config = DisplayDefaultConfig();
    // The masks give five bits of red, six of green and five of blue, without alpha, so pure red
    // reads back as 0xF800.
    config.desktopFormat = PixelFormatRgb(16, 0xF800, 0x07E0, 0x001F, 0);
    std::vector<DDPIXELFORMAT>& textures = config.drivers[0].devices[0].textureFormats;
    // Removes by position, so it depends on the order of the default format list.
    textures.erase(textures.begin() + 1);  // 555
    D3DPRIMCAPS& caps = config.drivers[0].devices[0].software.dpcTriCaps;
    // Clearing POW2 lifts the rule that texture sizes are powers of two. Just the triangle caps of
    // the software description change.
    caps.dwTextureCaps &=
        ~(D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_TRANSPARENCY | D3DPTEXTURECAPS_ALPHAPALETTE);
    return config;
}

RecordingDeviceState* RecordingDeviceInstall(const DisplayConfig* display) {
    // A test that ended on a clear left the driver's single precision on.
    if (driverGlobals.fpuSinglePrecision) {
        FpuRestore();
        driverGlobals.fpuSinglePrecision = false;
    }
    const DisplayConfig recordingDisplay = RecordingDeviceDisplay();
    // The display pointer may lead to the local above, so that local has to outlive this call.
    DriverPlatformReset(display != nullptr ? display : &recordingDisplay);
    // Wipes the log and the script, so failures have to be scripted after the install, through the
    // pointer it returns.
    state = RecordingDeviceState{};
    state.transformStage = true;
    state.copyDraws = true;
    state.objectPipelines = DriverGetObjectPipelines();
    // Two copies are taken: driverTable keeps the driver's entries to forward to, while
    // staticTable is wrapped and handed out. Wrapping a single table would leave the recorders
    // nothing to call.
    driverTable = *DriverGetDeviceTable();
    staticTable = driverTable;
    WrapTable(&staticTable, GetterDispatch);
    // Drops functions saved in an earlier run, so a standard call before the next
    // standard-functions request gives 0 and does not reach an old entry.
    std::fill(std::begin(driverStandard), std::end(driverStandard), nullptr);
    const DeviceBinding binding{GetTable, GetHookTable, &Immediate3DGouraudFlag,
                                GetObjectPipelines};
    EngineSetDeviceBinding(&binding);
    return &state;
}

RecordingDeviceState* RecordingDeviceGet() {
    return &state;
}

const DeviceTable* RecordingDeviceGetTable() {
    return &staticTable;
}

uintptr_t RecordingDeviceRenderState(uint32_t renderState) {
    uintptr_t value = 0;
    // A 0 can mean either that the state is 0 or that the driver refused the question.
    return driverTable.getRenderState(renderState, &value) != 0 ? value : 0;
}

const DriverRasterExt* RecordingDeviceRasterExt(const Raster* raster) {
    // The extension lies inside the raster's own memory, rasterExtOffset bytes from its start. An
    // offset of 0 or less is treated as no extension.
    if (raster == nullptr || driverGlobals.rasterExtOffset <= 0)
        return nullptr;
    return reinterpret_cast<const DriverRasterExt*>(reinterpret_cast<const uint8_t*>(raster) +
                                                    driverGlobals.rasterExtOffset);
}

const DriverCameraExt* RecordingDeviceCameraExt(const Camera* camera) {
    // The same rule as for rasters, with the camera's own offset.
    if (camera == nullptr || driverGlobals.cameraExtOffset <= 0)
        return nullptr;
    return reinterpret_cast<const DriverCameraExt*>(reinterpret_cast<const uint8_t*>(camera) +
                                                    driverGlobals.cameraExtOffset);
}

IDirectDrawSurface4* RecordingDeviceRasterSurface(const Raster* raster) {
    const DriverRasterExt* ext = RecordingDeviceRasterExt(raster);
    return ext != nullptr ? ext->surface : nullptr;
}

namespace {

uint8_t* LockSurfacePixel(const Raster* raster, int32_t x, int32_t y, DDSURFACEDESC2* description,
                          int32_t* bytes) {
    IDirectDrawSurface4* surface = RecordingDeviceRasterSurface(raster);
    *description = DDSURFACEDESC2{};
    description->dwSize = sizeof(*description);
    // On success the surface is left locked and the caller has to unlock it; a null return means
    // that no lock is held.
    if (surface == nullptr || surface->Lock(nullptr, description, DDLOCK_WAIT, nullptr) != DD_OK)
        return nullptr;
    *bytes = static_cast<int32_t>(description->ddpfPixelFormat.dwRGBBitCount / 8);
    // Rows are lPitch bytes apart, which may be more than the width needs. With a pitch of 1600
    // and 16-bit pixels, x 3 and y 2 give 2 * 1600 + 3 * 2 = 3206 bytes from the start.
    return static_cast<uint8_t*>(description->lpSurface) +
           static_cast<ptrdiff_t>(y) * description->lPitch + static_cast<ptrdiff_t>(x) * *bytes;
}

}  // namespace

uint32_t RecordingDeviceSurfacePixel(const Raster* raster, int32_t x, int32_t y) {
    DDSURFACEDESC2 description;
    int32_t bytes = 0;
    const uint8_t* p = LockSurfacePixel(raster, x, y, &description, &bytes);
    if (p == nullptr)
        return 0;
    uint32_t value = 0;
    // The lowest byte comes first: the bytes 0x1F and 0xF8 of a 16-bit pixel give 0xF81F.
    for (int32_t b = 0; b < bytes; ++b)
        value |= static_cast<uint32_t>(p[b]) << (8 * b);
    RecordingDeviceRasterSurface(raster)->Unlock(nullptr);
    return value;
}

void RecordingDeviceSetSurfacePixel(const Raster* raster, int32_t x, int32_t y, uint32_t value) {
    DDSURFACEDESC2 description;
    int32_t bytes = 0;
    uint8_t* p = LockSurfacePixel(raster, x, y, &description, &bytes);
    if (p == nullptr)
        return;
    // The reverse of the read above. Bits of value beyond the pixel's size are dropped.
    for (int32_t b = 0; b < bytes; ++b)
        p[b] = static_cast<uint8_t>(value >> (8 * b));
    RecordingDeviceRasterSurface(raster)->Unlock(nullptr);
}

int32_t RecordingDeviceSurfaceDepth(const Raster* raster) {
    IDirectDrawSurface4* surface = RecordingDeviceRasterSurface(raster);
    DDSURFACEDESC2 description{};
    description.dwSize = sizeof(description);
    if (surface == nullptr || surface->GetSurfaceDesc(&description) != DD_OK)
        return 0;
    return static_cast<int32_t>(description.ddpfPixelFormat.dwRGBBitCount);
}

RecordingSurfaceLevel RecordingDeviceSurfaceLevel(const Raster* raster, int32_t level) {
    RecordingSurfaceLevel made{};
    IDirectDrawSurface4* surface =
        DriverSurfaceMipLevel(RecordingDeviceRasterSurface(raster), level);
    if (surface == nullptr)
        return made;
    DDSURFACEDESC2 description{};
    description.dwSize = sizeof(description);
    // If the lock fails, the result stays all zero and its null memory marks the level as
    // unavailable.
    if (surface->Lock(nullptr, &description, DDLOCK_WAIT, nullptr) == DD_OK) {
        made.width = static_cast<int32_t>(description.dwWidth);
        made.height = static_cast<int32_t>(description.dwHeight);
        made.pitch = static_cast<int32_t>(description.lPitch);
        made.memory = static_cast<uint8_t*>(description.lpSurface);
        // The lock ends before the result is returned, so memory records where the level was while
        // locked and does not keep it locked.
        surface->Unlock(nullptr);
    }
    // Gives back the reference held on the level, which would otherwise keep the surface alive and
    // upset the live-surface counts.
    surface->Release();
    return made;
}

int32_t RecordingDeviceSurfaceLevelCount(const Raster* raster) {
    int32_t count = 0;
    // Stops at the first level without memory: with levels 0, 1 and 2 present and 3 missing, the
    // count is 3.
    while (RecordingDeviceSurfaceLevel(raster, count).memory != nullptr)
        ++count;
    return count;
}

void RecordingDeviceFailNext(PlatformCall call, uint32_t times) {
    // Failures are addressed by call number, so the next call is the count so far plus one: after
    // four calls, the fifth is the first to fail.
    InstrumentFailCall(call, InstrumentCallCount(call) + 1, E_FAIL, times);
}

int32_t RecordingDeviceRasterSurfaceCount() {
    // With three surfaces alive at the start and five now, this gives 2. After a stop the baseline
    // is 0 and all live surfaces count.
    return static_cast<int32_t>(PlatformLiveObjectCount(PlatformObjectKind::Surface)) -
           surfacesAtStart;
}

std::vector<uint32_t> RecordingDeviceRequests() {
    std::vector<uint32_t> requests;
    for (const RecordedCall& call : state.calls) {
        if (call.kind == RecordedCallKind::Request)
            requests.push_back(call.id);
    }
    return requests;
}

void RecordingDeviceClearCalls() {
    state.calls.clear();
}

std::vector<RecordedCall> RecordingDeviceCallsOf(RecordedCallKind kind) {
    std::vector<RecordedCall> calls;
    for (const RecordedCall& call : state.calls) {
        if (call.kind == kind)
            calls.push_back(call);
    }
    return calls;
}

D3DDEVICEDESC* RecordingDeviceCaps() {
    DriverSubSystem* subSystem = driverGlobals.currentSubSystem;
    // Points into the driver's current description and not to a copy, so a change made through it
    // is seen by the driver. Null when no subsystem is current.
    return subSystem != nullptr ? &subSystem->description : nullptr;
}

void* RecordingDeviceOpenParameter() {
    // The address of the handle, as EngineOpen takes it; RecordingDeviceWindow gives the handle
    // itself.
    return DriverTestWindowHandle();
}

void* RecordingDeviceWindow() {
    return *DriverTestWindowHandle();
}

bool EngineStartOnRecordingDevice(uint32_t initFlags, const MemoryFunctions* memory) {
    // Installing resets the script. A test that needs failures during the start installs the
    // device itself, sets them, and then calls the function below.
    RecordingDeviceInstall();
    return EngineStartOnInstalledRecordingDevice(initFlags, memory);
}

bool EngineStartOnInstalledRecordingDevice(uint32_t initFlags, const MemoryFunctions* memory) {
    // The chain stops at the first step that fails and leaves the engine in the state it reached,
    // for EngineShutDown to unwind.
    return EngineInit(memory, initFlags) == 1 && EngineOpen(DriverTestWindowHandle()) == 1 &&
           EngineSetVideoMode(0) == 1 && EngineStart() == 1;
}
