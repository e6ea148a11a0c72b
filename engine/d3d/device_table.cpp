// The driver's DeviceTable, request dispatcher, register request and standard functions.
#include "engine/d3d/device_table.h"

#include <bit>
#include <iterator>

#include "engine/core/cameras.h"
#include "engine/core/engine.h"
#include "engine/core/pipelines.h"
#include "engine/core/rasters.h"
#include "engine/d3d/camera_device.h"
#include "engine/d3d/device_start.h"
#include "engine/d3d/driver.h"
#include "engine/d3d/driver_state.h"
#include "engine/d3d/image_conversion.h"
#include "engine/d3d/immediate2d.h"
#include "engine/d3d/immediate3d.h"
#include "engine/d3d/native_textures.h"
#include "engine/d3d/pixel_formats.h"
#include "engine/d3d/raster_blits.h"
#include "engine/d3d/raster_surfaces.h"
#include "engine/d3d/render_states.h"
#include "engine/d3d/subsystems.h"
#include "engine/d3d/texture_choice.h"
#include "engine/d3d/transform_stage.h"

namespace {

// The far screen depth: 0.9999 as the bit pattern 0x3F7FF972.
constexpr float kFarScreenDepth = std::bit_cast<float>(0x3F7FF972u);

const DeviceTable kDriverDeviceTable{
    1.0f,
    DriverDispatchRequest,
    0.0f,
    kFarScreenDepth,
    DriverSetRenderState,
    DriverGetRenderState,
    DriverStubLine2D,
    DriverStubTriangle2D,
    DriverStubPrimitive2D,
    DriverStubIndexedPrimitive2D,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Every request as (out, inOut, in); null for the requests the driver does not serve.
using RequestHandler = int32_t (*)(void* out, void* inOut, int32_t in);

constexpr RequestHandler kRequestHandlers[] = {
    /* 0 open */ [](void*, void* inOut, int32_t) { return DriverOpen(inOut); },
    /* 1 close */ [](void*, void*, int32_t) { return DriverClose(); },
    /* 2 start */ [](void*, void*, int32_t) { return DriverStart(); },
    /* 3 stop */ [](void*, void*, int32_t) { return DriverStop(); },
    /* 4 register */ [](void* out, void* inOut, int32_t) { return DriverRegister(out, inOut); },
    /* 5 */
    [](void* out, void*, int32_t) { return DriverGetNumVideoModes(static_cast<int32_t*>(out)); },
    /* 6 */
    [](void* out, void*, int32_t in) {
        return DriverGetVideoModeInfo(static_cast<VideoModeInfo*>(out), in);
    },
    /* 7 */ [](void*, void*, int32_t in) { return DriverSetVideoMode(in); },
    /* 8 */ [](void*, void*, int32_t in) { return DriverSetFocus(in); },
    /* 9 */ [](void*, void* inOut, int32_t) { return DriverInitPipeline(inOut); },
    /* 10 */
    [](void* out, void*, int32_t) { return DriverGetCurrentVideoMode(static_cast<int32_t*>(out)); },
    /* 11 */ [](void* out, void*, int32_t in) { return DriverGetStandardFunctions(out, in); },
    /* 12 */
    [](void* out, void*, int32_t) {
        return DriverGetTextureMemorySize(static_cast<uint32_t*>(out));
    },
    /* 13 */
    [](void* out, void*, int32_t) { return DriverGetNumSubSystems(static_cast<int32_t*>(out)); },
    /* 14 */
    [](void* out, void*, int32_t in) {
        return DriverGetSubSystemInfo(static_cast<SubSystemInfo*>(out), in);
    },
    /* 15 */
    [](void* out, void*, int32_t) { return DriverGetCurrentSubSystem(static_cast<int32_t*>(out)); },
    /* 16 */ [](void*, void*, int32_t in) { return DriverSetSubSystem(in); },
    /* 17 after start */ RequestHandler{nullptr},
    /* 18 before stop */ RequestHandler{nullptr},
    /* 19 */
    [](void* out, void*, int32_t) { return DriverGetMaxTextureSize(static_cast<uint32_t*>(out)); },
};
static_assert(std::size(kRequestHandlers) == 20);

struct StandardEntry {
    uint32_t id;
    StandardFunction function;
};

// The standard functions the driver serves; every other slot answers 0.
constexpr StandardEntry kStandardFunctions[] = {
    {StandardFunctionCameraBeginRender, DriverCameraBeginRender},
    {StandardFunctionColourToPixel, DriverColourToPixel},
    {StandardFunctionPixelToColour, DriverPixelToColour},
    {StandardFunctionRasterCreate, DriverRasterCreate},
    {StandardFunctionRasterDestroy, DriverRasterDestroy},
    {StandardFunctionTextureSetRaster, DriverTextureSetRaster},
    {StandardFunctionNativeTextureGetSize, DriverNativeTextureGetSize},
    {StandardFunctionNativeTextureRead, DriverNativeTextureRead},
    {StandardFunctionNativeTextureWrite, DriverNativeTextureWrite},
    {StandardFunctionRasterFormatFromImage, DriverRasterFormatFromImage},
    {StandardFunctionCameraEndRender, DriverCameraEndRender},
    {StandardFunctionRasterSubRaster, DriverRasterSubRaster},
    {StandardFunctionRasterLock, DriverRasterLock},
    {StandardFunctionRasterUnlock, DriverRasterUnlock},
    {StandardFunctionRasterShow, DriverRasterShow},
    {StandardFunctionCameraClear, DriverCameraClear},
    {StandardFunctionSetRenderOrder, DriverSetRenderOrder},
    {StandardFunctionRasterLockPalette, DriverRasterLockPalette},
    {StandardFunctionRasterUnlockPalette, DriverRasterUnlockPalette},
    {StandardFunctionImageFromRaster, DriverImageFromRaster},
    {StandardFunctionRasterSetImage, DriverRasterSetImage},
    {StandardFunctionRasterSetContext, DriverRasterSetContext},
    {StandardFunctionRasterClearRect, DriverRasterClearRect},
    {StandardFunctionRasterClear, DriverRasterClear},
    {StandardFunctionRasterRender, DriverRasterRender},
    {StandardFunctionRasterRenderScaled, DriverRasterRenderScaled},
    {StandardFunctionRasterRenderFast, DriverRasterRenderFast},
};

const Immediate3DHookTable kHookTable{
    Immediate3DDriverModuleRegister,
    Immediate3DCameraHook,
    Immediate3DRenderStateHook,
    Immediate3DInstallStages,
};

const DeviceBinding kBinding{
    DriverGetDeviceTable,
    Immediate3DGetHookTable,
    &Immediate3DGouraudFlag,
    DriverGetObjectPipelines,
};

}  // namespace

const DeviceTable* DriverGetDeviceTable() {
    return &kDriverDeviceTable;
}

const Immediate3DHookTable* Immediate3DGetHookTable() {
    return &kHookTable;
}

const DeviceBinding* DriverGetDeviceBinding() {
    return &kBinding;
}

int32_t DriverDispatchRequest(uint32_t request, void* out, void* inOut, int32_t in) {
    if (request >= std::size(kRequestHandlers) || kRequestHandlers[request] == nullptr)
        return 0;
    return kRequestHandlers[request](out, inOut, in);
}

int32_t DriverRegister(void* out, void* inOut) {
    auto* table = static_cast<DeviceTable*>(out);
    *table = kDriverDeviceTable;
    driverGlobals.engineTable = table;
    driverGlobals.memory = static_cast<const MemoryFunctions*>(inOut);
    driverGlobals.rasterExtOffset = RasterRegisterPlugin(
        sizeof(DriverRasterExt), ModuleIdDriverExtension, nullptr, nullptr, nullptr);
    driverGlobals.cameraExtOffset =
        CameraRegisterPlugin(sizeof(DriverCameraExt), ModuleIdDriverExtension,
                             DriverCameraExtConstruct, DriverCameraExtDestruct, nullptr);
    return driverGlobals.rasterExtOffset >= 0 && driverGlobals.cameraExtOffset >= 0 ? 1 : 0;
}

int32_t DriverGetStandardFunctions(void* out, int32_t count) {
    auto* slots = static_cast<StandardFunction*>(out);
    if (slots == nullptr)
        return 0;
    for (int32_t i = 0; i < count; ++i)
        slots[i] = DriverNoOp;
    for (const StandardEntry& entry : kStandardFunctions) {
        if (static_cast<int64_t>(entry.id) < count)
            slots[entry.id] = entry.function;
    }
    return 1;
}

int32_t DriverInitPipeline(void* pipeline) {
    if (pipeline == nullptr)
        return 0;
    DriverInstallTransformStage(static_cast<Pipeline*>(pipeline));
    return 1;
}

int32_t DriverNoOp(void*, void*, int32_t) {
    return 0;
}
