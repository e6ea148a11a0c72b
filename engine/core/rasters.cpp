// The raster module (core module 0x407): raster records, sub-rasters, locks, the
// context stack and the device calls behind them.
#include "engine/core/rasters.h"
#include "engine/core/device.h"
#include "engine/core/errors.h"
#include "engine/core/memory.h"

#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/core_modules.h"
#include "engine/core/images.h"

CoreModuleState coreModuleRaster = CoreModuleStateInitial;

namespace {

constexpr int32_t kRastersPerBlock = 10;

struct RasterModuleData {
    // Slot 0 holds the built-in empty raster, slots 1..depth the pushed rasters.
    Raster* contexts[RasterContextStackDepth + 1];
    int32_t depth;
    // The built-in empty raster is a zeroed entry of the free list, so that a device
    // that reads its own data behind the record finds zeros there, not a neighbour.
    Raster* emptyRaster;
    FreeList* rasters;
};

PluginRegistry rasterRegistry = PluginRegistryMake(sizeof(Raster));

RasterModuleData* ModuleData() {
    return CoreModuleData<RasterModuleData>(coreModuleRaster);
}

constexpr uint8_t kPixelLocks = RasterPrivateLockRead | RasterPrivateLockWrite;
constexpr uint8_t kPaletteLocks = RasterPrivatePaletteLockRead | RasterPrivatePaletteLockWrite;

int32_t CallDevice(StandardFunctionId id, void* out, void* in, int32_t param) {
    return EngineCallStandardFunction(id, out, in, param);
}

// The top of the context stack, or null with CoreErrorContextStackEmpty when nothing is pushed.
Raster* CurrentContext() {
    RasterModuleData* data = ModuleData();
    if (data == nullptr || data->depth == 0) {
        ErrorRaiseCore(CoreErrorContextStackEmpty);
        return nullptr;
    }
    return data->contexts[data->depth];
}

// Takes a raster about to be destroyed out of the context stack wherever it was pushed
// (the rasters above it move down, in order), so that no later pop falls back on its
// freed record. When it was on top, the device draws into the raster now on top (the
// built-in empty raster, which it may refuse, when none is left).
void LeaveContextStack(RasterModuleData* data, const Raster* raster) {
    const bool wasTop = data->depth > 0 && data->contexts[data->depth] == raster;
    int32_t kept = 0;
    for (int32_t slot = 1; slot <= data->depth; ++slot) {
        if (data->contexts[slot] != raster)
            data->contexts[++kept] = data->contexts[slot];
    }
    for (int32_t slot = kept + 1; slot <= data->depth; ++slot)
        data->contexts[slot] = nullptr;
    data->depth = kept;
    if (wasTop)
        CallDevice(StandardFunctionRasterSetContext, nullptr, data->contexts[data->depth], 0);
}

Raster* Render(StandardFunctionId id, Raster* raster, void* where) {
    if (CurrentContext() == nullptr)
        return nullptr;
    CallDevice(id, raster, where, 0);
    return raster;
}

}  // namespace

const int32_t RasterModuleDataSize = sizeof(RasterModuleData);

void* RasterModuleOpen(void* instance, int32_t offset, int32_t /*size*/) {
    auto* data = CoreModuleBlock<RasterModuleData>(instance, offset);
    std::memset(static_cast<void*>(data), 0, sizeof(*data));
    data->rasters = FreeListCreate(rasterRegistry.size, kRastersPerBlock, 0);
    if (data->rasters == nullptr)
        return nullptr;
    data->emptyRaster = static_cast<Raster*>(FreeListEntryAlloc(data->rasters));
    if (data->emptyRaster == nullptr) {
        FreeListDispose(&data->rasters, nullptr);
        return nullptr;
    }
    std::memset(static_cast<void*>(data->emptyRaster), 0, static_cast<size_t>(rasterRegistry.size));
    data->emptyRaster->flags = RasterDontAllocate;
    data->contexts[0] = data->emptyRaster;
    CoreModuleOpened(&coreModuleRaster, offset);
    return instance;
}

void* RasterModuleClose(void* instance, int32_t offset, int32_t /*size*/) {
    auto* data = CoreModuleBlock<RasterModuleData>(instance, offset);
    // Rasters still alive are not visited: the free list's blocks go with it.
    if (data->rasters != nullptr && data->emptyRaster != nullptr)
        FreeListEntryFree(data->rasters, data->emptyRaster);
    FreeListDispose(&data->rasters, nullptr);
    std::memset(static_cast<void*>(data), 0, sizeof(*data));
    CoreModuleClosed(&coreModuleRaster);
    return instance;
}

Raster* RasterCreate(int32_t width, int32_t height, int32_t depth, uint32_t createFlags) {
    RasterModuleData* data = ModuleData();
    if (data == nullptr)
        return nullptr;
    auto* raster = static_cast<Raster*>(FreeListEntryAlloc(data->rasters));
    if (raster == nullptr)
        return nullptr;
    std::memset(static_cast<void*>(raster), 0, sizeof(Raster));
    raster->parent = raster;
    raster->width = width;
    raster->height = height;
    raster->depth = depth;
    if (CallDevice(StandardFunctionRasterCreate, nullptr, raster,
                   static_cast<int32_t>(createFlags)) == 0) {
        FreeListEntryFree(data->rasters, raster);
        return nullptr;
    }
    // The device's create runs before the plugin constructors. A constructor that fails
    // fails the creation: the device's raster is destroyed again.
    if (PluginRegistryInitObject(&rasterRegistry, raster) == nullptr) {
        CallDevice(StandardFunctionRasterDestroy, nullptr, raster, 0);
        FreeListEntryFree(data->rasters, raster);
        return nullptr;
    }
    return raster;
}

int32_t RasterDestroy(Raster* raster) {
    RasterModuleData* data = ModuleData();
    if (data != nullptr)
        LeaveContextStack(data, raster);
    PluginRegistryDeinitObject(&rasterRegistry, raster);
    // A raster destroyed while locked just drops its locks: no unlock runs (no mip
    // levels are remade, nothing is recorded); the device releases what it holds.
    CallDevice(StandardFunctionRasterDestroy, nullptr, raster, 0);
    raster->pixels = nullptr;
    raster->palette = nullptr;
    raster->privateFlags = 0;
    if (data != nullptr)
        FreeListEntryFree(data->rasters, raster);
    return 1;
}

Raster* RasterSubRaster(Raster* raster, Raster* parent, const Rect* rect) {
    if ((raster->flags & RasterDontAllocate) == 0)
        return nullptr;
    // 64-bit sums: a huge rectangle cannot wrap round into the parent.
    const int64_t right = static_cast<int64_t>(rect->x) + rect->w;
    const int64_t bottom = static_cast<int64_t>(rect->y) + rect->h;
    if (rect->x < 0 || rect->x >= parent->width || rect->y < 0 || rect->y >= parent->height ||
        rect->w < 0 || rect->h < 0 || right > parent->width || bottom > parent->height) {
        ErrorRaiseCore(CoreErrorSubRasterOutside);
        return nullptr;
    }
    raster->width = rect->w;
    raster->height = rect->h;
    raster->offsetX = static_cast<int16_t>(parent->offsetX + rect->x);
    raster->offsetY = static_cast<int16_t>(parent->offsetY + rect->y);
    if (CallDevice(StandardFunctionRasterSubRaster, raster, parent, 0) == 0)
        return nullptr;
    raster->parent = parent->parent;
    ++raster->changeCount;
    return raster;
}

int32_t RasterGetWidth(const Raster* raster) {
    return raster->width;
}
int32_t RasterGetHeight(const Raster* raster) {
    return raster->height;
}
int32_t RasterGetDepth(const Raster* raster) {
    return raster->depth;
}
int32_t RasterGetStride(const Raster* raster) {
    return raster->stride;
}
Raster* RasterGetParent(const Raster* raster) {
    return raster->parent;
}
uint8_t RasterGetChangeCount(const Raster* raster) {
    return raster->changeCount;
}
uint32_t RasterGetFormat(const Raster* raster) {
    return static_cast<uint32_t>(raster->format) << 8;
}

Raster* RasterPushContext(Raster* raster) {
    RasterModuleData* data = ModuleData();
    if (data == nullptr)
        return nullptr;
    if (data->depth >= RasterContextStackDepth) {
        ErrorRaiseCore(CoreErrorContextStackFull);
        return nullptr;
    }
    if (CallDevice(StandardFunctionRasterSetContext, nullptr, raster, 0) == 0)
        return nullptr;
    ++data->depth;
    data->contexts[data->depth] = raster;
    return raster;
}

Raster* RasterPopContext() {
    Raster* popped = CurrentContext();
    if (popped == nullptr)
        return nullptr;
    RasterModuleData* data = ModuleData();
    data->contexts[data->depth] = nullptr;
    --data->depth;
    // The pop stands even when the device refuses the raster now on top.
    if (CallDevice(StandardFunctionRasterSetContext, nullptr, data->contexts[data->depth], 0) == 0)
        return nullptr;
    return popped;
}

Raster* RasterGetCurrentContext() {
    return CurrentContext();
}

int32_t RasterClear(uint32_t value) {
    if (CurrentContext() == nullptr)
        return 0;
    CallDevice(StandardFunctionRasterClear, nullptr, nullptr, static_cast<int32_t>(value));
    return 1;
}

int32_t RasterClearRect(const Rect* rect, uint32_t value) {
    if (CurrentContext() == nullptr)
        return 0;
    CallDevice(StandardFunctionRasterClearRect, nullptr, const_cast<Rect*>(rect),
               static_cast<int32_t>(value));
    return 1;
}

Raster* RasterRender(Raster* raster, int32_t x, int32_t y) {
    RasterPoint point{x, y};
    return Render(StandardFunctionRasterRender, raster, &point);
}

Raster* RasterRenderFast(Raster* raster, int32_t x, int32_t y) {
    RasterPoint point{x, y};
    return Render(StandardFunctionRasterRenderFast, raster, &point);
}

Raster* RasterRenderScaled(Raster* raster, const Rect* rect) {
    return Render(StandardFunctionRasterRenderScaled, raster, const_cast<Rect*>(rect));
}

Raster* RasterShow(Raster* raster, void* deviceParameter, uint32_t flags) {
    ResourceArenaNextFrame();
    if (CallDevice(StandardFunctionRasterShow, raster, deviceParameter,
                   static_cast<int32_t>(flags)) == 0) {
        return nullptr;
    }
    return raster;
}

uint8_t* RasterLock(Raster* raster, uint8_t level, uint32_t mode) {
    if ((raster->privateFlags & kPixelLocks) != 0) {
        ErrorRaiseCommon(ErrorRasterLocked);
        return nullptr;
    }
    const uint32_t format = RasterGetFormat(raster);
    const bool mipmapped = (format & RasterFormatMipmap) != 0;
    if (!mipmapped && level != 0) {
        ErrorRaiseCommon(ErrorInvalidMipLevel);
        return nullptr;
    }
    // Levels above 0 of an auto-mipmapped raster are the device's to write.
    if (mipmapped && (format & RasterFormatAutoMipmap) != 0 && level != 0 &&
        (mode & RasterLockWrite) != 0) {
        ErrorRaiseCommon(ErrorRasterLocked);
        return nullptr;
    }
    uint8_t* pixels = nullptr;
    if (CallDevice(StandardFunctionRasterLock, &pixels, raster,
                   static_cast<int32_t>(mode + static_cast<uint32_t>(level) * 256)) == 0) {
        return nullptr;
    }
    return pixels;
}

Raster* RasterUnlock(Raster* raster) {
    if ((raster->privateFlags & kPixelLocks) == 0) {
        ErrorRaiseCommon(ErrorRasterNotLocked);
        return nullptr;
    }
    CallDevice(StandardFunctionRasterUnlock, nullptr, raster, 0);
    return raster;
}

uint32_t* RasterLockPalette(Raster* raster, uint32_t mode) {
    if ((raster->privateFlags & kPaletteLocks) != 0) {
        ErrorRaiseCommon(ErrorRasterLocked);
        return nullptr;
    }
    uint32_t* palette = nullptr;
    if (CallDevice(StandardFunctionRasterLockPalette, &palette, raster,
                   static_cast<int32_t>(mode)) == 0) {
        return nullptr;
    }
    return palette;
}

Raster* RasterUnlockPalette(Raster* raster) {
    if ((raster->privateFlags & kPaletteLocks) == 0) {
        ErrorRaiseCommon(ErrorRasterNotLocked);
        return nullptr;
    }
    CallDevice(StandardFunctionRasterUnlockPalette, nullptr, raster, 0);
    raster->privateFlags &= static_cast<uint8_t>(~kPaletteLocks);
    return raster;
}

Image* ImageSetFromRaster(Image* image, Raster* raster) {
    if (CallDevice(StandardFunctionImageFromRaster, image, raster, 0) == 0)
        return nullptr;
    if ((raster->privateFlags & RasterPrivateGammaCorrected) != 0)
        image->flags |= ImageFlagGammaCorrected;
    return image;
}

Raster* RasterSetImage(Raster* raster, Image* image) {
    if (CallDevice(StandardFunctionRasterSetImage, raster, image, 0) == 0)
        return nullptr;
    if ((image->flags & ImageFlagGammaCorrected) != 0)
        raster->privateFlags |= RasterPrivateGammaCorrected;
    return raster;
}

Image* ImageFindRasterFormat(Image* image, uint32_t createFlags, int32_t* width, int32_t* height,
                             int32_t* depth, uint32_t* format) {
    // The device fills a scratch record as it would the raster it makes for the image.
    Raster scratch;
    std::memset(static_cast<void*>(&scratch), 0, sizeof(scratch));
    scratch.parent = &scratch;
    if (CallDevice(StandardFunctionRasterFormatFromImage, &scratch, image,
                   static_cast<int32_t>(createFlags)) == 0) {
        return nullptr;
    }
    if (width != nullptr)
        *width = scratch.width;
    if (height != nullptr)
        *height = scratch.height;
    if (depth != nullptr)
        *depth = scratch.depth;
    if (format != nullptr)
        *format = RasterGetFormat(&scratch) | scratch.type;
    return image;
}

Raster* RasterRead(const char* name, const char* maskName) {
    Image* image = ImageReadMasked(name, maskName);
    if (image == nullptr)
        return nullptr;
    Raster* raster = RasterCreate(image->width, image->height, 0, 0);
    if (raster != nullptr)
        RasterSetImage(raster, image);
    ImageDestroy(image);
    return raster;
}

uint32_t RasterPackColour(const uint8_t* rgba, uint32_t format) {
    uint32_t value = 0;  // what a refusing device leaves: never an uninitialised word
    CallDevice(StandardFunctionColourToPixel, &value, const_cast<uint8_t*>(rgba),
               static_cast<int32_t>(format));
    return value;
}

uint8_t* RasterUnpackPixel(uint8_t* rgba, uint32_t pixelValue, uint32_t format) {
    CallDevice(StandardFunctionPixelToColour, rgba, &pixelValue, static_cast<int32_t>(format));
    return rgba;
}

int32_t RasterRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                             PluginDestructor destructor, PluginCopy copy) {
    return PluginRegistryRegister(&rasterRegistry, size, pluginId, constructor, destructor, copy);
}

int32_t RasterGetPluginOffset(uint32_t pluginId) {
    return PluginRegistryGetOffset(&rasterRegistry, pluginId);
}
