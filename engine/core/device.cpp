// The device binding, the request wrappers, render states and immediate 2D entries.
#include <cstring>

#include "engine/core/device.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/string_helpers.h"

namespace {

// Joins the engine core to the graphics device by two routes. A copied DeviceBinding serves the
// few entries needed by name, such as the immediate-3D hooks and the table getter EngineOpen
// starts from. Requests, render states and 2D draws go through the device table held in the
// current engine instance. The request wrappers funnel into EngineDeviceRequest, which asks the
// device first, then answers a few requests itself and raises an error for the rest. The binding
// has to be in place before EngineInit, since registering the core modules already calls a hook
// through it.
DeviceBinding installedBinding{};
bool bindingInstalled = false;

const char kOnlySubSystemName[] = "Only rendering sub system";

// Looked up afresh on each call, because engineCurrentInstance moves between the static and the
// full instance as the engine opens and closes.
DeviceTable* InstanceTable() {
    return &engineCurrentInstance->deviceTable;
}

// A request to the current instance's device (EngineDeviceRequest on its table).
bool Request(uint32_t request, void* out, void* inOut, int32_t in) {
    return EngineDeviceRequest(InstanceTable(), request, out, inOut, in) != 0;
}

const Immediate3DHookTable* HookTable() {
    if (!bindingInstalled || installedBinding.getImmediate3DHookTable == nullptr)
        return nullptr;
    return installedBinding.getImmediate3DHookTable();
}

}  // namespace

// The struct is copied but its pointers are not followed, so gouraudFlag must outlive the binding.
// Removing it also clears the copy, leaving no old pointers behind.
void EngineSetDeviceBinding(const DeviceBinding* binding) {
    bindingInstalled = binding != nullptr;
    installedBinding = binding != nullptr ? *binding : DeviceBinding{};
}

const DeviceBinding* EngineGetDeviceBinding() {
    return bindingInstalled ? &installedBinding : nullptr;
}

const DeviceTable* DeviceBindingGetDeviceTable() {
    if (!bindingInstalled || installedBinding.getDeviceTable == nullptr)
        return nullptr;
    return installedBinding.getDeviceTable();
}

const ObjectPipelineTable* DeviceBindingGetObjectPipelines() {
    if (!bindingInstalled || installedBinding.getObjectPipelines == nullptr)
        return nullptr;
    return installedBinding.getObjectPipelines();
}

void DeviceBindingSetGouraudFlag(int32_t gouraud) {
    if (bindingInstalled && installedBinding.gouraudFlag != nullptr) {
        *installedBinding.gouraudFlag = gouraud;
    }
}

// RegisterCoreModules counts a negative answer as a failure, so without a binding that supplies
// this hook EngineInit returns 0.
int32_t Immediate3DHookRegister() {
    const Immediate3DHookTable* hooks = HookTable();
    if (hooks == nullptr || hooks->registerModule == nullptr)
        return -1;
    return hooks->registerModule();
}

void Immediate3DHookCameraBegin(Camera* camera) {
    const Immediate3DHookTable* hooks = HookTable();
    if (hooks != nullptr && hooks->cameraHook != nullptr)
        hooks->cameraHook(camera);
}

int32_t Immediate3DHookInstallStages(Pipeline* pipeline) {
    const Immediate3DHookTable* hooks = HookTable();
    if (hooks != nullptr && hooks->installStages != nullptr)
        hooks->installStages(pipeline);
    // The hook's own result is dropped: the answer is 1 whether or not a hook ran.
    return 1;
}

int32_t EngineGetNumSubSystems() {
    int32_t count = 0;
    return Request(DeviceRequestGetNumSubSystems, &count, nullptr, 0) ? count : 1;
}

// Without an answer from the device, index 0 still fills info; another index raises
// CoreErrorDeviceRefused and returns null.
SubSystemInfo* EngineGetSubSystemInfo(SubSystemInfo* info, int32_t index) {
    return Request(DeviceRequestGetSubSystemInfo, info, nullptr, index) ? info : nullptr;
}

int32_t EngineGetCurrentSubSystem() {
    int32_t index = 0;
    return Request(DeviceRequestGetCurrentSubSystem, &index, nullptr, 0) ? index : 0;
}

int32_t EngineSetSubSystem(int32_t index) {
    return Request(DeviceRequestSetSubSystem, nullptr, nullptr, index) ? 1 : 0;
}

// A refusal gives -1, which keeps it apart from a device that honestly reports 0 modes.
int32_t EngineGetNumVideoModes() {
    int32_t count = 0;
    return Request(DeviceRequestGetNumModes, &count, nullptr, 0) ? count : -1;
}

VideoModeInfo* EngineGetVideoModeInfo(VideoModeInfo* out, int32_t index) {
    return Request(DeviceRequestGetModeInfo, out, nullptr, index) ? out : nullptr;
}

int32_t EngineGetCurrentVideoMode() {
    int32_t index = -1;
    return Request(DeviceRequestGetCurrentMode, &index, nullptr, 0) ? index : -1;
}

int32_t EngineSetVideoMode(int32_t index) {
    return Request(DeviceRequestSetMode, nullptr, nullptr, index) ? 1 : 0;
}

int32_t EngineGetTextureMemorySize() {
    int32_t bytes = 0;
    return Request(DeviceRequestGetTextureMemory, &bytes, nullptr, 0) ? bytes : -1;
}

int32_t EngineGetMaxTextureSize() {
    int32_t pixels = 0;
    return Request(DeviceRequestGetMaxTextureSize, &pixels, nullptr, 0) ? pixels : -1;
}

int32_t EngineSetFocus(bool gained) {
    return Request(DeviceRequestSetFocus, nullptr, nullptr, gained ? 1 : 0) ? 1 : 0;
}

int32_t EngineDeviceRequest(const DeviceTable* table, uint32_t request, void* out, void* inOut,
                            int32_t in) {
    // The && chain stops at the first missing piece, so a null table or dispatcher takes the same
    // path as a device that answers 0.
    const bool honoured = table != nullptr && table->requestDispatcher != nullptr &&
                          table->requestDispatcher(request, out, inOut, in) != 0;
    if (honoured)
        return 1;
    // Reached only when the device did not honour the request. A case that returns counts as
    // success; one that breaks falls out to the error below.
    switch (request) {
        case DeviceRequestAfterStart:
        case DeviceRequestBeforeStop:
            return 1;
        case DeviceRequestGetNumSubSystems:
            *static_cast<int32_t*>(out) = 1;
            return 1;
        case DeviceRequestGetSubSystemInfo:
            if (in != 0)
                break;
            // The 25 characters and their terminator fit easily in the 80-byte name.
            StringCopyChecked(static_cast<SubSystemInfo*>(out)->name, sizeof(SubSystemInfo::name),
                              kOnlySubSystemName);
            return 1;
        case DeviceRequestGetCurrentSubSystem:
            *static_cast<int32_t*>(out) = 0;
            return 1;
        case DeviceRequestSetSubSystem:
            // Selecting the one sub-system that exists changes nothing, so index 0 succeeds, while
            // index 1 ends in the error.
            if (in == 0)
                return 1;
            break;
        default:
            break;
    }
    // The request number travels as the detail: a refused DeviceRequestGetMaxTextureSize is
    // reported with 19.
    ErrorRaise(ErrorPluginCore, ErrorMakeCode(CoreErrorDeviceRefused, request));
    return 0;
}

// Valid ids run from 1 to 27; 0 and 28 are turned away before the array is read. A result of 0 can
// therefore mean a bad id, an empty slot or a function that failed.
int32_t EngineCallStandardFunction(uint32_t id, void* out, void* in, int32_t param) {
    if (id == 0 || id >= static_cast<uint32_t>(StandardFunctionCount))
        return 0;
    StandardFunction function = engineCurrentInstance->standardFunctions[id];
    return function != nullptr ? function(out, in, param) : 0;
}

// The camera check comes first, so a call outside rendering raises the error and never reaches the
// device. RenderStateGet has no such condition.
int32_t RenderStateSet(uint32_t state, uintptr_t value) {
    if (engineCurrentInstance->currentCamera == nullptr) {
        ErrorRaiseCore(CoreErrorNoCameraRendering);
        return 0;
    }
    const DeviceTable* table = InstanceTable();
    return table->setRenderState != nullptr ? table->setRenderState(state, value) : 0;
}

// When the device has no getter the answer is 0 and *value is left unwritten, so check the result
// before using it.
int32_t RenderStateGet(uint32_t state, uintptr_t* value) {
    const DeviceTable* table = InstanceTable();
    return table->getRenderState != nullptr ? table->getRenderState(state, value) : 0;
}

// Like the three draw entries after it, this forwards its arguments unchecked and answers 0 when
// the device leaves the entry null.
int32_t Immediate2DRenderLine(Immediate2DVertex* vertices, int32_t count, int32_t index0,
                              int32_t index1) {
    const DeviceTable* table = InstanceTable();
    return table->immediate2DLine != nullptr
               ? table->immediate2DLine(vertices, count, index0, index1)
               : 0;
}

int32_t Immediate2DRenderTriangle(Immediate2DVertex* vertices, int32_t count, int32_t index0,
                                  int32_t index1, int32_t index2) {
    const DeviceTable* table = InstanceTable();
    return table->immediate2DTriangle != nullptr
               ? table->immediate2DTriangle(vertices, count, index0, index1, index2)
               : 0;
}

int32_t Immediate2DRenderPrimitive(uint32_t primitiveType, Immediate2DVertex* vertices,
                                   int32_t count) {
    const DeviceTable* table = InstanceTable();
    return table->immediate2DPrimitive != nullptr
               ? table->immediate2DPrimitive(primitiveType, vertices, count)
               : 0;
}

int32_t Immediate2DRenderIndexedPrimitive(uint32_t primitiveType, Immediate2DVertex* vertices,
                                          int32_t vertexCount, uint16_t* indices,
                                          int32_t indexCount) {
    const DeviceTable* table = InstanceTable();
    return table->immediate2DIndexedPrimitive != nullptr
               ? table->immediate2DIndexedPrimitive(primitiveType, vertices, vertexCount, indices,
                                                    indexCount)
               : 0;
}

// Both depths come from the instance's own copy of the device table, which DeviceRequestRegister
// is given to fill during EngineOpen.
float EngineGetZBufferNear() {
    return InstanceTable()->zBufferNear;
}
float EngineGetZBufferFar() {
    return InstanceTable()->zBufferFar;
}
