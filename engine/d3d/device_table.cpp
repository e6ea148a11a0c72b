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

// The initialisers are positional and must follow the field order of DeviceTable. This const
// instance keeps its 2D stubs and its four null entries even after start, because later entries
// are written only to the copy made by DriverRegister.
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

// Every request as (out, inOut, in), cast to its handler's types; a null handler for the
// requests the driver does not serve. In request order, checked below.
using RequestHandler = int32_t (*)(void* out, void* inOut, int32_t in);

// The request number is read only by the build-time check; the dispatcher goes by position alone.
struct RequestEntry {
    DeviceRequest request;
    RequestHandler handler;
};

// Lambdas without captures convert to plain function pointers, which lets the table be constexpr.
// Each one forwards just the arguments its request uses, and the casts from void* are unchecked,
// so a caller must pass exactly the type named here.
constexpr RequestEntry kRequestHandlers[] = {
    {DeviceRequestOpen,
     [](void*, void* inOut, int32_t) { return DriverOpen(static_cast<const HWND*>(inOut)); }},
    {DeviceRequestClose, [](void*, void*, int32_t) { return DriverClose(); }},
    {DeviceRequestStart, [](void*, void*, int32_t) { return DriverStart(); }},
    {DeviceRequestStop, [](void*, void*, int32_t) { return DriverStop(); }},
    {DeviceRequestRegister,
     [](void* out, void* inOut, int32_t) {
         // Here out is the engine's table to fill, and inOut is only read: it carries the memory
         // functions.
         return DriverRegister(static_cast<DeviceTable*>(out),
                               static_cast<const MemoryFunctions*>(inOut));
     }},
    {DeviceRequestGetNumModes,
     [](void* out, void*, int32_t) { return DriverGetNumVideoModes(static_cast<int32_t*>(out)); }},
    {DeviceRequestGetModeInfo,
     [](void* out, void*, int32_t in) {
         // The mode index travels by value in the integer argument, and the record to fill comes
         // through out. The subsystem info request below follows the same pattern.
         return DriverGetVideoModeInfo(static_cast<VideoModeInfo*>(out), in);
     }},
    {DeviceRequestSetMode, [](void*, void*, int32_t in) { return DriverSetVideoMode(in); }},
    {DeviceRequestSetFocus, [](void*, void*, int32_t in) { return DriverSetFocus(in); }},
    {DeviceRequestInitPipeline,
     [](void*, void* inOut, int32_t) { return DriverInitPipeline(static_cast<Pipeline*>(inOut)); }},
    {DeviceRequestGetCurrentMode,
     [](void* out, void*, int32_t) {
         return DriverGetCurrentVideoMode(static_cast<int32_t*>(out));
     }},
    {DeviceRequestGetStandardFunctions,
     [](void* out, void*, int32_t in) {
         return DriverGetStandardFunctions(static_cast<StandardFunction*>(out), in);
     }},
    {DeviceRequestGetTextureMemory,
     [](void* out, void*, int32_t) {
         return DriverGetTextureMemorySize(static_cast<uint32_t*>(out));
     }},
    {DeviceRequestGetNumSubSystems,
     [](void* out, void*, int32_t) { return DriverGetNumSubSystems(static_cast<int32_t*>(out)); }},
    {DeviceRequestGetSubSystemInfo,
     [](void* out, void*, int32_t in) {
         return DriverGetSubSystemInfo(static_cast<SubSystemInfo*>(out), in);
     }},
    {DeviceRequestGetCurrentSubSystem,
     [](void* out, void*, int32_t) {
         return DriverGetCurrentSubSystem(static_cast<int32_t*>(out));
     }},
    {DeviceRequestSetSubSystem, [](void*, void*, int32_t in) { return DriverSetSubSystem(in); }},
    {DeviceRequestAfterStart, nullptr},
    {DeviceRequestBeforeStop, nullptr},
    {DeviceRequestGetMaxTextureSize,
     [](void* out, void*, int32_t) {
         return DriverGetMaxTextureSize(static_cast<uint32_t*>(out));
     }},
};

// The dispatcher indexes the table by request number: one entry per request, in order, so
// that a request added without its entry stops the build.
constexpr bool InRequestOrder() {
    // Swapping the Start and Stop entries, for example, would put request 3 at index 2, and the
    // check would answer false.
    for (size_t i = 0; i < std::size(kRequestHandlers); ++i) {
        if (kRequestHandlers[i].request != i)
            return false;
    }
    // The loop only proves that the entries present sit at their own index. A table cut short at
    // its end would still pass it, so the length is compared as well.
    return std::size(kRequestHandlers) == DeviceRequestCount;
}
static_assert(InRequestOrder());

// The id is the slot index that DriverGetStandardFunctions writes to, so unlike the request table
// these entries may stand in any order.
struct StandardEntry {
    StandardFunctionId id;
    StandardFunction function;
};

// Each standard function as the core calls it, (out, in, param), cast to the types of the
// driver function of the same name; every other slot answers 0.
constexpr StandardEntry kStandardFunctions[] = {
    {StandardFunctionCameraBeginRender,
     [](void*, void* camera, int32_t) {
         return DriverCameraBeginRender(static_cast<Camera*>(camera));
     }},
    {StandardFunctionColourToPixel,
     [](void* pixel, void* colour, int32_t format) {
         // The format passes through a signed parameter; the cast back to unsigned keeps its bits,
         // even when the top one is set.
         return DriverColourToPixel(static_cast<uint32_t*>(pixel),
                                    static_cast<const uint8_t*>(colour),
                                    static_cast<uint32_t>(format));
     }},
    {StandardFunctionPixelToColour,
     [](void* colour, void* pixel, int32_t format) {
         return DriverPixelToColour(static_cast<uint8_t*>(colour),
                                    static_cast<const uint32_t*>(pixel),
                                    static_cast<uint32_t>(format));
     }},
    {StandardFunctionRasterCreate,
     [](void*, void* raster, int32_t flags) {
         return DriverRasterCreate(static_cast<Raster*>(raster), static_cast<uint32_t>(flags));
     }},
    {StandardFunctionRasterDestroy,
     [](void*, void* raster, int32_t) {
         return DriverRasterDestroy(static_cast<Raster*>(raster));
     }},
    {StandardFunctionImageFromRaster,
     [](void* image, void* raster, int32_t) {
         // The first argument is the destination: here the image is filled from the raster, while
         // in the next entry the raster is filled from a const image. Since both arrive as void*,
         // mixing them up would still compile.
         return DriverImageFromRaster(static_cast<Image*>(image), static_cast<Raster*>(raster));
     }},
    {StandardFunctionRasterSetImage,
     [](void* raster, void* image, int32_t) {
         return DriverRasterSetImage(static_cast<Raster*>(raster),
                                     static_cast<const Image*>(image));
     }},
    {StandardFunctionTextureSetRaster,
     [](void* texture, void* raster, int32_t) {
         return DriverTextureSetRaster(static_cast<Texture*>(texture),
                                       static_cast<Raster*>(raster));
     }},
    {StandardFunctionRasterFormatFromImage,
     [](void* raster, void* image, int32_t flags) {
         return DriverRasterFormatFromImage(static_cast<Raster*>(raster),
                                            static_cast<const Image*>(image),
                                            static_cast<uint32_t>(flags));
     }},
    {StandardFunctionCameraEndRender,
     [](void*, void*, int32_t) { return DriverCameraEndRender(); }},
    {StandardFunctionRasterSetContext,
     [](void*, void* raster, int32_t) {
         // This chooses the raster that later copies and clears act on, so it has to be called
         // before them; they receive no target of their own.
         return DriverRasterSetContext(static_cast<Raster*>(raster));
     }},
    {StandardFunctionRasterSubRaster,
     [](void* subRaster, void* parent, int32_t) {
         return DriverRasterSubRaster(static_cast<Raster*>(subRaster),
                                      static_cast<const Raster*>(parent));
     }},
    {StandardFunctionRasterClearRect,
     [](void*, void* rect, int32_t value) {
         // The rectangle is the only geometry passed. The raster being cleared is the one in the
         // blit context.
         return DriverRasterClearRect(static_cast<const Rect*>(rect), static_cast<uint32_t>(value));
     }},
    {StandardFunctionRasterClear,
     [](void*, void*, int32_t value) { return DriverRasterClear(static_cast<uint32_t>(value)); }},
    {StandardFunctionRasterLock,
     [](void* pixels, void* raster, int32_t mode) {
         // The first argument is the address of a pointer, which lets the lock hand back where the
         // pixels are. The palette lock below works the same way with 32-bit entries.
         return DriverRasterLock(static_cast<uint8_t**>(pixels), static_cast<Raster*>(raster),
                                 static_cast<uint32_t>(mode));
     }},
    {StandardFunctionRasterUnlock,
     [](void*, void* raster, int32_t) { return DriverRasterUnlock(static_cast<Raster*>(raster)); }},
    {StandardFunctionRasterRender,
     [](void* raster, void* point, int32_t) {
         // Despite its position, the first argument is the source raster and not a result; the
         // destination is the context raster. The scaled and fast variants share this layout, the
         // scaled one taking a rectangle in place of a point.
         return DriverRasterRender(static_cast<Raster*>(raster),
                                   static_cast<const RasterPoint*>(point));
     }},
    {StandardFunctionRasterRenderScaled,
     [](void* raster, void* rect, int32_t) {
         return DriverRasterRenderScaled(static_cast<Raster*>(raster),
                                         static_cast<const Rect*>(rect));
     }},
    {StandardFunctionRasterRenderFast,
     [](void* raster, void* point, int32_t) {
         return DriverRasterRenderFast(static_cast<Raster*>(raster),
                                       static_cast<const RasterPoint*>(point));
     }},
    {StandardFunctionRasterShow,
     [](void* raster, void* window, int32_t flags) {
         // The window handle itself is passed as the pointer value, whereas the open request
         // receives a pointer to a handle.
         return DriverRasterShow(static_cast<const Raster*>(raster), static_cast<HWND>(window),
                                 static_cast<uint32_t>(flags));
     }},
    {StandardFunctionCameraClear,
     [](void* camera, void* colour, int32_t flags) {
         return DriverCameraClear(static_cast<Camera*>(camera), static_cast<const uint8_t*>(colour),
                                  static_cast<uint32_t>(flags));
     }},
    {StandardFunctionSetRenderOrder,
     [](void*, void*, int32_t lastFirst) { return DriverSetRenderOrder(lastFirst); }},
    {StandardFunctionRasterLockPalette,
     [](void* palette, void* raster, int32_t mode) {
         return DriverRasterLockPalette(static_cast<uint32_t**>(palette),
                                        static_cast<Raster*>(raster), static_cast<uint32_t>(mode));
     }},
    {StandardFunctionRasterUnlockPalette,
     [](void*, void* raster, int32_t) {
         return DriverRasterUnlockPalette(static_cast<Raster*>(raster));
     }},
    {StandardFunctionNativeTextureGetSize,
     [](void* size, void* texture, int32_t) {
         return DriverNativeTextureGetSize(static_cast<uint32_t*>(size),
                                           static_cast<const Texture*>(texture));
     }},
    {StandardFunctionNativeTextureRead,
     [](void* stream, void* texture, int32_t) {
         // Reading takes the address of a texture pointer, so that a texture can be handed back,
         // while writing takes the texture itself. The stream comes first in both.
         return DriverNativeTextureRead(static_cast<Stream*>(stream),
                                        static_cast<Texture**>(texture));
     }},
    {StandardFunctionNativeTextureWrite,
     [](void* stream, void* texture, int32_t) {
         return DriverNativeTextureWrite(static_cast<Stream*>(stream),
                                         static_cast<const Texture*>(texture));
     }},
};

// Every id has one entry: a missing one would answer 0 from DriverNoOp, a second one
// would silently replace the first.
constexpr bool EachIdOnce() {
    // Ids start at 1: slot 0 has no entry and keeps DriverNoOp.
    for (uint32_t id = 1; id < StandardFunctionCount; ++id) {
        int32_t entries = 0;
        for (const StandardEntry& entry : kStandardFunctions)
            entries += entry.id == id ? 1 : 0;
        if (entries != 1)
            return false;
    }
    // The loop never looks for id 0 or for ids past the end, so an entry with such an id would go
    // unnoticed there. It would, however, make the table longer than StandardFunctionCount - 1 and
    // fail here.
    return std::size(kStandardFunctions) == StandardFunctionCount - 1;
}
static_assert(EachIdOnce());

const Immediate3DHookTable kHookTable{
    Immediate3DDriverModuleRegister,
    Immediate3DCameraHook,
    Immediate3DRenderStateHook,
    Immediate3DInstallStages,
};

// The tables are reached through getter functions, but the Gouraud flag is given by address,
// because the core writes it directly before its 3D draws.
const DeviceBinding kBinding{
    DriverGetDeviceTable,
    Immediate3DGetHookTable,
    &Immediate3DGouraudFlag,
    DriverGetObjectPipelines,
};

}  // namespace

// Returns the static table and not the engine's live copy, which is kept in
// driverGlobals.engineTable.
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
    // The range test must come first, since the second test already indexes the table. A negative
    // number converted to uint32_t becomes huge and is refused too. The caller cannot tell an
    // unserved request from a handler that answered 0.
    if (request >= std::size(kRequestHandlers) || kRequestHandlers[request].handler == nullptr)
        return 0;
    return kRequestHandlers[request].handler(out, inOut, in);
}

int32_t DriverRegister(DeviceTable* table, const MemoryFunctions* memory) {
    *table = kDriverDeviceTable;
    // Both pointers are kept, not copied, so the table and the memory functions must outlive the
    // driver's use of them. DriverAllocate answers null until the second one is set.
    driverGlobals.engineTable = table;
    driverGlobals.memory = memory;
    // The raster extension registers no callbacks, so nothing here sets up or releases its fields;
    // the camera extension brings a constructor and a destructor.
    driverGlobals.rasterExtOffset = RasterRegisterPlugin(
        sizeof(DriverRasterExt), ModuleIdDriverExtension, nullptr, nullptr, nullptr);
    driverGlobals.cameraExtOffset =
        CameraRegisterPlugin(sizeof(DriverCameraExt), ModuleIdDriverExtension,
                             DriverCameraExtConstruct, DriverCameraExtDestruct, nullptr);
    // Offset 0 is valid; only a negative one means refusal. Both registrations have run by this
    // point, whatever the first one returned.
    return driverGlobals.rasterExtOffset >= 0 && driverGlobals.cameraExtOffset >= 0 ? 1 : 0;
}

int32_t DriverGetStandardFunctions(StandardFunction* slots, int32_t count) {
    if (slots == nullptr)
        return 0;
    // Filling every slot first means the core can call any of them without a null test. A count of
    // zero or less writes nothing, and the function still answers 1.
    for (int32_t i = 0; i < count; ++i)
        slots[i] = DriverNoOp;
    for (const StandardEntry& entry : kStandardFunctions) {
        // Ids beyond the caller's array are skipped: a count of 10 installs ids 1 to 9 only.
        // Comparing in 64 bits keeps a negative count negative; against an unsigned id, -1 would
        // become 4294967295 and let every write through.
        if (static_cast<int64_t>(entry.id) < count)
            slots[entry.id] = entry.function;
    }
    return 1;
}

int32_t DriverInitPipeline(Pipeline* pipeline) {
    if (pipeline == nullptr)
        return 0;
    // Only the transform stage is installed here; the pipeline's other stages are left to their
    // own modules.
    DriverInstallTransformStage(pipeline);
    return 1;
}

int32_t DriverNoOp(void*, void*, int32_t) {
    return 0;
}
