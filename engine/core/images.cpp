// The image module (core module 0x406): image records, their pixel blocks, copying
// between depths and masks.
#include <cstring>

#include "engine/core/core_modules.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/image_module.h"
#include "engine/core/images.h"
#include "engine/core/memory.h"
#include "engine/core/memory_functions.h"
#include "engine/core/streams.h"

// Keeps the module's shared state and manages image records from creation to destruction. A record
// comes from a free list with its dimensions only; pixels are attached in a second step, as one
// zeroed block that holds the rows and, behind them, the palette. A flag on the record tells
// whether it owns that block, and freeing depends on it. The copying and masking code first checks
// that the rows it will touch are covered, then works row by row through each image's own stride.
// Image records can be made only while the module is open, and changes to an image advance its
// change count.
CoreModuleState coreModuleImage = CoreModuleStateInitial;

namespace {

constexpr int32_t kImagesPerBlock = 20;
constexpr int32_t kFormatsPerBlock = 3;
constexpr int32_t kInitialPathCapacity = 256;

// Starts at the size of the bare record. ImageModuleOpen takes its entry size from here, and
// ImageCreate and ImageDestroy run the registered plugin code through it.
PluginRegistry imageRegistry = PluginRegistryMake(sizeof(Image));

// Pixels take whole bytes, so a 4-bit pixel still fills one: 10 pixels need 10 bytes at depth 4
// and 40 at depth 32. The stride can be larger than this.
int64_t RowBytes(int32_t width, int32_t depth) {
    return (static_cast<int64_t>(depth) + 7) / 8 * width;
}

// A block for the rows and palette of an image of this size, zero-filled, or null with
// the error recorded. Never empty, so an image of zero width or height still owns a
// block (its palette, or one byte).
uint8_t* AllocateBlock(int32_t width, int32_t height, int32_t depth) {
    if (ImageCheckSize(width, height, depth, nullptr, 0) == 0)
        return nullptr;
    // ImageCheckSize has already bounded this sum, so narrowing it to size_t below follows a
    // passed limit check.
    const uint64_t bytes =
        static_cast<uint64_t>(ImageStrideFor(width, depth)) * height + ImagePaletteBytesFor(depth);
    const size_t size = bytes == 0 ? 1 : static_cast<size_t>(bytes);
    auto* block = static_cast<uint8_t*>(MemoryAllocateZeroed(1, size));
    if (block == nullptr)
        ErrorRaiseOutOfMemory(bytes);
    return block;
}

// Points the image at a block made by AllocateBlock for the same sides and depth. It does not
// release an earlier block; a caller that replaces one has to do that first.
void InstallBlock(Image* image, uint8_t* block, int32_t depth) {
    image->depth = depth;
    image->stride = static_cast<int32_t>(ImageStrideFor(image->width, depth));
    image->pixels = block;
    // The palette starts right behind the last row, in the same allocation, so it is never freed
    // by itself.
    image->palette = ImagePaletteBytesFor(depth) != 0
                         ? block + static_cast<size_t>(image->stride) * image->height
                         : nullptr;
    image->flags |= ImageFlagOwnsPixels;
    ++image->changeCount;
}

// True when the image's first `width` pixels of its first `height` rows lie in memory
// it describes: sides not negative, pixels present, and a stride that holds a row.
bool CoversArea(const Image* image, int32_t width, int32_t height) {
    // A null image fails here, which lets callers pass unchecked pointers. The palette is not
    // looked at; callers that need one test it themselves.
    if (image == nullptr || width < 0 || height < 0 || image->width < width ||
        image->height < height || image->depth <= 0 || image->depth > 32) {
        return false;
    }
    // An empty area touches no memory, so missing pixels are acceptable.
    if (width == 0 || height == 0)
        return true;
    return image->pixels != nullptr && image->stride >= RowBytes(width, image->depth);
}

bool IsPalettised(int32_t depth) {
    return depth == 4 || depth == 8;
}

// Palette entry of an index; depth-4 indices use their low nibble, so a stray byte can
// never reach past the 16-entry palette.
const uint8_t* PaletteEntry(const uint8_t* palette, int32_t depth, uint8_t index) {
    // At depth 4, index 0x2B selects entry 11, at byte offset 44.
    return palette + 4 * (depth == 4 ? (index & 0x0F) : index);
}

// Rows of a 4- or 8-bit source expanded through its palette into 32-bit rows.
void ExpandRows(uint8_t* destination, int32_t destinationStride, const Image* source, int32_t width,
                int32_t height) {
    // The destination must hold `height` rows of 4 * width bytes, and the source must have a
    // palette. The callers check both sides beforehand.
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = source->pixels + static_cast<size_t>(y) * source->stride;
        uint8_t* out = destination + static_cast<size_t>(y) * destinationStride;
        for (int32_t x = 0; x < width; ++x)
            std::memcpy(out + 4 * x, PaletteEntry(source->palette, source->depth, in[x]), 4);
    }
}

}  // namespace

ImageModuleState* ImageModuleGetState() {
    return CoreModuleData<ImageModuleState>(coreModuleImage);
}

PluginRegistry* ImageGetRegistry() {
    return &imageRegistry;
}

// Returns 1 if an image of this size may be allocated, otherwise 0 with an error raised. Readers
// also pass their stream and the bytes they expect, so a header that promises more than the stream
// holds is turned down before any allocation.
int32_t ImageCheckSize(int32_t width, int32_t height, int32_t depth, const Stream* stream,
                       uint64_t bytesNeeded) {
    bool ok = width >= 0 && height >= 0 && width <= ImageMaxSide && height <= ImageMaxSide &&
              depth >= 1 && depth <= 32;
    // The block size is worked out only for sides that passed the limits, so negative or huge
    // values never enter the multiplication.
    if (ok) {
        const uint64_t block = static_cast<uint64_t>(ImageStrideFor(width, depth)) * height +
                               ImagePaletteBytesFor(depth);
        ok = block <= ImageMaxBlockBytes;
    }
    uint64_t remaining = 0;
    // The stream test applies only when the remaining length can be told; otherwise the size
    // limits alone decide.
    if (ok && stream != nullptr && StreamGetRemaining(stream, &remaining))
        ok = bytesNeeded <= remaining;
    if (!ok)
        ErrorRaiseCommon(ErrorInvalidImage);
    return ok ? 1 : 0;
}

const int32_t ImageModuleDataSize = sizeof(ImageModuleState);

// Sets up the state block at `offset` within the instance. Each failure undoes the steps before it
// and returns null.
void* ImageModuleOpen(void* instance, int32_t offset, int32_t /*size*/) {
    auto* state = CoreModuleBlock<ImageModuleState>(instance, offset);
    std::memset(static_cast<void*>(state), 0, sizeof(ImageModuleState));
    // The entry size is read from the registry once, here, so room for plugin data has to be
    // registered before the module opens.
    state->images = FreeListCreate(imageRegistry.size, kImagesPerBlock, 0);
    if (state->images == nullptr)
        return nullptr;
    state->formats = FreeListCreate(sizeof(ImageFileFormat), kFormatsPerBlock, 0);
    if (state->formats == nullptr) {
        FreeListDestroy(state->images);
        state->images = nullptr;
        return nullptr;
    }
    state->path = static_cast<char*>(MemoryAllocate(kInitialPathCapacity));
    if (state->path == nullptr) {
        ErrorRaiseOutOfMemory(kInitialPathCapacity);
        FreeListDestroy(state->formats);
        FreeListDestroy(state->images);
        state->formats = state->images = nullptr;
        return nullptr;
    }
    state->path[0] = 0;
    state->pathCapacity = kInitialPathCapacity;
    // Reached only after every allocation has succeeded, so the failure paths above have no
    // opening to take back.
    CoreModuleOpened(&coreModuleImage, offset);
    // A neutral start value; ImageModuleStarted replaces it with the gamma of the device table.
    ImageSetGamma(1.0f);
    return instance;
}

void* ImageModuleClose(void* instance, int32_t offset, int32_t /*size*/) {
    auto* state = CoreModuleBlock<ImageModuleState>(instance, offset);
    MemoryFree(state->scratch);
    state->scratch = nullptr;
    state->scratchCapacity = 0;
    MemoryFree(state->path);
    state->path = nullptr;
    state->pathCapacity = 0;
    for (ImageFileFormat* format = state->formatList; format != nullptr;) {
        // The link is read before the entry goes back to its list, as the entry may not be used
        // afterwards. The entries must also be returned before the list itself is destroyed below.
        ImageFileFormat* next = format->next;
        FreeListEntryFree(state->formats, format);
        format = next;
    }
    state->formatList = nullptr;
    FreeListDestroy(state->formats);
    FreeListDestroy(state->images);
    state->formats = state->images = nullptr;
    CoreModuleClosed(&coreModuleImage);
    return instance;
}

// Makes a record without pixels. The sides and depth are stored unchecked; ImageAllocatePixels
// rejects bad ones through ImageCheckSize. Returns null when the module is not open or no entry is
// available.
Image* ImageCreate(int32_t width, int32_t height, int32_t depth) {
    ImageModuleState* state = ImageModuleGetState();
    if (state == nullptr) {
        ErrorRaiseCommon(ErrorModuleNotOpen);
        return nullptr;
    }
    auto* image = static_cast<Image*>(FreeListEntryAlloc(state->images));
    if (image == nullptr)
        return nullptr;
    // Clears only the base record; data that plugins keep behind it is left to
    // PluginRegistryInitObject.
    std::memset(static_cast<void*>(image), 0, sizeof(Image));
    image->width = width;
    image->height = height;
    image->depth = depth;
    PluginRegistryInitObject(&imageRegistry, image);
    return image;
}

// Returns 0 for null, which lets cleanup code pass an image that was never made, and 1 otherwise.
int32_t ImageDestroy(Image* image) {
    if (image == nullptr)
        return 0;
    // Pixels are freed only if the image owns them; memory handed in through ImageSetPixels
    // without that flag stays with its provider.
    if ((image->flags & ImageFlagOwnsPixels) != 0 && image->pixels != nullptr)
        ImageFreePixels(image);
    PluginRegistryDeinitObject(&imageRegistry, image);
    // Without module state there is no list to return the record to, so that step is left out.
    if (ImageModuleState* state = ImageModuleGetState())
        FreeListEntryFree(state->images, image);
    return 1;
}

// Refuses an image that already has pixels, since installing a second block would lose the first.
// That refusal returns null without raising an error.
Image* ImageAllocatePixels(Image* image) {
    if ((image->flags & ImageFlagOwnsPixels) != 0 || image->pixels != nullptr)
        return nullptr;
    uint8_t* block = AllocateBlock(image->width, image->height, image->depth);
    if (block == nullptr)
        return nullptr;
    InstallBlock(image, block, image->depth);
    return image;
}

Image* ImageFreePixels(Image* image) {
    if ((image->flags & ImageFlagOwnsPixels) == 0 || image->pixels == nullptr) {
        ErrorRaiseCommon(ErrorInvalidImage);
        return nullptr;
    }
    MemoryFree(image->pixels);
    image->flags &= ~static_cast<uint32_t>(ImageFlagOwnsPixels);
    image->pixels = nullptr;
    // The palette of an owned block lies inside the memory just freed, so its pointer has to go as
    // well.
    image->palette = nullptr;
    ++image->changeCount;
    return image;
}

// Copies an area the size of the destination, so a larger source gives its top left part. Equal
// depths copy bytes, and depth 4 or 8 expands through the palette into 32 bits; reducing colours
// is refused with an error.
Image* ImageCopy(Image* destination, const Image* source) {
    // A null destination yields 0 by 0 here and is then turned away by CoversArea.
    const int32_t width = destination != nullptr ? destination->width : 0;
    const int32_t height = destination != nullptr ? destination->height : 0;
    if (!CoversArea(destination, width, height) || !CoversArea(source, width, height)) {
        ErrorRaiseCommon(ErrorInvalidImage);
        return nullptr;
    }
    const int32_t to = destination->depth;
    const int32_t from = source->depth;
    if (to == from) {
        // Four bytes for each of 2^depth entries: 64 at depth 4 and 1024 at depth 8.
        if (to <= 8 && destination->palette != nullptr && source->palette != nullptr)
            std::memcpy(destination->palette, source->palette, 4u << to);
        const size_t rowBytes = static_cast<size_t>(RowBytes(width, to));
        for (int32_t y = 0; y < height && rowBytes != 0; ++y) {
            std::memcpy(destination->pixels + static_cast<size_t>(y) * destination->stride,
                        source->pixels + static_cast<size_t>(y) * source->stride, rowBytes);
        }
    } else if (from == 4 && to == 8) {
        for (int32_t y = 0; y < height && width != 0; ++y) {
            std::memcpy(destination->pixels + static_cast<size_t>(y) * destination->stride,
                        source->pixels + static_cast<size_t>(y) * source->stride,
                        static_cast<size_t>(width));
        }
    } else if (IsPalettised(from) && to == 32) {
        if (source->palette == nullptr) {
            ErrorRaiseCommon(ErrorInvalidImage);
            return nullptr;
        }
        if (width != 0)
            ExpandRows(destination->pixels, destination->stride, source, width, height);
    } else {
        ErrorRaiseCommon(ErrorInvalidImage);
        return nullptr;
    }
    ++destination->changeCount;
    return destination;
}

int32_t ImageGetWidth(const Image* image) {
    return image->width;
}
int32_t ImageGetHeight(const Image* image) {
    return image->height;
}
int32_t ImageGetDepth(const Image* image) {
    return image->depth;
}
int32_t ImageGetStride(const Image* image) {
    return image->stride;
}
uint8_t* ImageGetPixels(const Image* image) {
    return image->pixels;
}
uint8_t* ImageGetPalette(const Image* image) {
    return image->depth == 32 ? nullptr : image->palette;
}
// One byte, so it repeats after 256 changes. Compare it for being different, not for being larger.
uint8_t ImageGetChangeCount(const Image* image) {
    return image->changeCount;
}

// Changes only the recorded distance between rows; pixels already stored are not moved.
Image* ImageSetStride(Image* image, int32_t stride) {
    image->stride = stride;
    ++image->changeCount;
    return image;
}
// The ownership flag is left as it is, so an image that did not own pixels before does not take
// over this memory.
Image* ImageSetPixels(Image* image, uint8_t* pixels) {
    image->pixels = pixels;
    ++image->changeCount;
    return image;
}
Image* ImageSetPalette(Image* image, uint8_t* palette) {
    image->palette = palette;
    ++image->changeCount;
    return image;
}

// Sets alpha to the largest of the three colour channels, so a pixel of 10, 200, 30 gets 200.
// ImageApplyMask can then read the result as the mask's alphas.
void ImageMakeMask(Image* image) {
    auto makeAlpha = [](uint8_t* rgba) {
        uint8_t m = rgba[0] > rgba[1] ? rgba[0] : rgba[1];
        rgba[3] = m > rgba[2] ? m : rgba[2];
    };
    // For palettised images the 16 or 256 palette entries change and the indices stay, which
    // covers all pixels at once.
    if (IsPalettised(image->depth) && image->palette != nullptr) {
        for (int32_t i = 0; i < (1 << image->depth); ++i)
            makeAlpha(image->palette + 4 * i);
    } else if (image->depth == 32 && CoversArea(image, image->width, image->height)) {
        for (int32_t y = 0; y < image->height; ++y) {
            uint8_t* row = image->pixels + static_cast<size_t>(y) * image->stride;
            for (int32_t x = 0; x < image->width; ++x)
                makeAlpha(row + 4 * x);
        }
    }
    ++image->changeCount;
}

// Replaces the image's alphas with those of the mask. A palettised image becomes a 32-bit one on
// the way, because alpha per pixel cannot be kept in shared palette entries; pointers fetched
// earlier to its pixels or palette are then out of date. The mask may be larger than the image,
// and its top left part is used.
Image* ImageApplyMask(Image* image, const Image* mask) {
    const int32_t depth = image->depth;
    if (depth != 4 && depth != 8 && depth != 32) {
        ErrorRaiseCommon(ErrorInvalidImage);
        return nullptr;
    }
    // The mask comes from another file: it must cover the image and carry its alphas.
    if (!CoversArea(image, image->width, image->height) ||
        !CoversArea(mask, image->width, image->height) ||
        (IsPalettised(mask->depth) && mask->palette == nullptr) ||
        (IsPalettised(depth) && image->palette == nullptr)) {
        ErrorRaiseCommon(ErrorInvalidImage);
        return nullptr;
    }
    if (depth != 32) {
        // The new block is made before the old one goes, so a failure changes nothing.
        uint8_t* block = AllocateBlock(image->width, image->height, 32);
        if (block == nullptr)
            return nullptr;
        // Must come before the free and InstallBlock, since it still reads the image's old pixels,
        // palette, stride and depth.
        ExpandRows(block, static_cast<int32_t>(ImageStrideFor(image->width, 32)), image,
                   image->width, image->height);
        // Pixels the image does not own are left alone; InstallBlock then marks the new block as
        // owned.
        if ((image->flags & ImageFlagOwnsPixels) != 0)
            MemoryFree(image->pixels);
        InstallBlock(image, block, 32);
    }
    for (int32_t y = 0; y < image->height; ++y) {
        uint8_t* row = image->pixels + static_cast<size_t>(y) * image->stride;
        const uint8_t* in = mask->pixels + static_cast<size_t>(y) * mask->stride;
        for (int32_t x = 0; x < image->width; ++x) {
            if (IsPalettised(mask->depth)) {
                // A palettised mask holds its alpha in the palette, so the index is looked up and
                // byte 3 of the entry taken.
                row[4 * x + 3] = PaletteEntry(mask->palette, mask->depth, in[x])[3];
            } else if (mask->depth == 32) {
                row[4 * x + 3] = in[4 * x + 3];
            }
        }
    }
    ++image->changeCount;
    return image;
}

int32_t ImageRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                            PluginDestructor destructor, PluginCopy copy) {
    return PluginRegistryRegister(&imageRegistry, size, pluginId, constructor, destructor, copy);
}

int32_t ImageGetPluginOffset(uint32_t pluginId) {
    return PluginRegistryGetOffset(&imageRegistry, pluginId);
}

// Runs with a started instance, whose device table supplies the gamma that replaces the 1.0 set on
// opening.
void ImageModuleStarted(const EngineInstance* instance) {
    ImageSetGamma(instance->deviceTable.gamma);
}
