// Reading textures from image files and filling mip levels: the default read callback
// and mipmap generator of the texture module.
#include <cstring>

#include "engine/core/errors.h"
#include "engine/core/images.h"
#include "engine/core/memory_functions.h"
#include "engine/core/palette_quantizer.h"
#include "engine/core/rasters.h"
#include "engine/core/string_helpers.h"
#include "engine/core/texture_module.h"

namespace {

// Level locks: write or read, bit 2 telling the device that the whole level is taken.
constexpr uint32_t kLockWriteLevel = 5;
constexpr uint32_t kLockReadLevel = 6;
// Locks carry the level in one byte.
constexpr int32_t kMaxLevels = 256;
// Behind a name in the scratch buffer: a dot, the longest registered extension, the NUL.
constexpr size_t kExtensionRoom = ImageExtensionCapacity;
constexpr size_t kPaletteBytes = 1024;

constexpr char kLevelDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int32_t kLevelDigitCount = sizeof(kLevelDigits) - 1;

size_t Length(const char* s) {
    return EngineGetStringFunctions()->length(s);
}

bool MaskCounts(const char* maskName) {
    return maskName != nullptr && maskName[0] != 0;
}

bool SameSize(const Image* image, int32_t width, int32_t height) {
    return image->width == width && image->height == height;
}

// Copies name into buffer and appends the extension under which it exists on the image
// search path, when there is one.
void BuildPath(char* buffer, const char* name) {
    const StringFunctions* strings = EngineGetStringFunctions();
    strings->copy(buffer, name);
    if (const char* extension = ImageFindFileExtension(name))
        strings->concat(buffer, extension);
}

// Reads the image named name (with the mask's brightness as alpha when a mask counts),
// building both file names in the module's scratch buffer.
Image* ReadNamedImage(const char* name, const char* maskName) {
    TextureModuleState* state = TextureModuleGetState();
    if (state == nullptr)
        return nullptr;
    if (name == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return nullptr;
    }
    const bool masked = MaskCounts(maskName);
    const size_t namePart = Length(name) + kExtensionRoom;
    const size_t maskPart = masked ? Length(maskName) + kExtensionRoom : 0;
    const size_t need = 2 * (namePart + maskPart);
    if (need > state->scratchCapacity) {
        auto* grown = static_cast<char*>(MemoryReallocate(state->scratch, need));
        if (grown == nullptr) {
            ErrorRaiseOutOfMemory(static_cast<uint64_t>(need));
            return nullptr;
        }
        state->scratch = grown;
        state->scratchCapacity = need;
    }
    char* namePath = state->scratch;
    char* maskPath = masked ? state->scratch + namePart : nullptr;
    BuildPath(namePath, name);
    if (masked)
        BuildPath(maskPath, maskName);
    return ImageReadMasked(namePath, maskPath);
}

// A width x height copy of the image, resampled by area averaging; a palettised image
// keeps its depth with a palette quantised from the resampled colours. The image given
// is consumed, whatever the outcome.
Image* FitImage(Image* image, int32_t width, int32_t height) {
    const int32_t depth = image->depth;
    Image* resampled = ImageCreateResampled(image, width, height);
    ImageDestroy(image);
    if (resampled == nullptr || (depth != 4 && depth != 8))
        return resampled;
    Image* fitted = ImageCreate(width, height, depth);
    if (fitted == nullptr || ImageAllocatePixels(fitted) == nullptr) {
        ImageDestroy(fitted);
        ImageDestroy(resampled);
        return nullptr;
    }
    PaletteQuantizer quantizer;
    if (PaletteQuantizerCreate(&quantizer) == 0) {
        ImageDestroy(fitted);
        ImageDestroy(resampled);
        return nullptr;
    }
    const bool made = PaletteQuantizerAddImage(&quantizer, resampled) != 0 &&
                      PaletteQuantizerMakePalette(fitted->palette, 1 << depth, &quantizer) >= 0;
    if (made)
        PaletteQuantizerMapImage(fitted->pixels, fitted->stride, depth, &quantizer, resampled);
    PaletteQuantizerDestroy(&quantizer);
    ImageDestroy(resampled);
    if (!made) {
        ImageDestroy(fitted);
        return nullptr;
    }
    return fitted;
}

// The raster request that the module's switches make.
uint32_t RequestFlags(const TextureModuleState* state) {
    if (state->mipmapping == 0)
        return RasterTypeTexture;
    if (state->autoMipmapping == 0)
        return RasterTypeTexture | RasterFormatMipmap;
    return RasterTypeTexture | RasterFormatMipmap | RasterFormatAutoMipmap;
}

// The device's choice of raster for the image; ErrorInvalidImage when it has none.
bool FindRasterFormat(Image* image, uint32_t flags, int32_t* width, int32_t* height, int32_t* depth,
                      uint32_t* format) {
    if (ImageFindRasterFormat(image, flags, width, height, depth, format) != nullptr)
        return true;
    ErrorRaiseCommon(ErrorInvalidImage);
    return false;
}

// The image as the device wants it for a raster made with these flags: fitted to the
// size the device chose, then gamma-corrected; the raster's size, depth and format into
// the out parameters. The image given is consumed, whatever the outcome.
Image* PrepareForRaster(Image* image, uint32_t flags, int32_t* width, int32_t* height,
                        int32_t* depth, uint32_t* format) {
    if (!FindRasterFormat(image, flags, width, height, depth, format)) {
        ImageDestroy(image);
        return nullptr;
    }
    if (!SameSize(image, *width, *height)) {
        image = FitImage(image, *width, *height);
        if (image == nullptr)
            return nullptr;
    }
    ImageGammaCorrect(image);
    return image;
}

// A texture on the raster, named; a name that cannot be copied is recorded and the
// texture returned all the same. The raster is destroyed when no texture can be had.
Texture* MakeNamedTexture(Raster* raster, const char* name, const char* maskName) {
    Texture* texture = TextureCreate(raster);
    if (texture == nullptr) {
        RasterDestroy(raster);
        return nullptr;
    }
    TextureSetName(texture, name);
    TextureSetMaskName(texture, maskName != nullptr ? maskName : "");
    return texture;
}

// Levels 1, 2, ... of a mip-mapped raster from files of their own, each fitted to its
// level. False when a level file cannot be read or written: the whole texture fails.
bool ReadLevelFiles(Raster* raster, const char* name, const char* maskName) {
    const bool masked = MaskCounts(maskName);
    const size_t nameBytes = Length(name) + 3;
    const size_t maskBytes = masked ? Length(maskName) + 3 : 0;
    auto* levelName = static_cast<char*>(MemoryAllocate(nameBytes));
    auto* levelMask = masked ? static_cast<char*>(MemoryAllocate(maskBytes)) : nullptr;
    if (levelName == nullptr || (masked && levelMask == nullptr)) {
        ErrorRaiseOutOfMemory(static_cast<uint64_t>(nameBytes + maskBytes));
        MemoryFree(levelName);
        MemoryFree(levelMask);
        return false;
    }
    bool ok = true;
    // A level the raster does not have refuses the lock silently: that ends the levels.
    for (int32_t level = 1; ok && level < kMaxLevels; ++level) {
        if (RasterLock(raster, static_cast<uint8_t>(level), kLockWriteLevel) == nullptr)
            break;
        TextureMakeLevelName(levelName, name, level);
        if (masked)
            TextureMakeLevelName(levelMask, maskName, level);
        Image* image = TextureReadImage(levelName, levelMask, raster->width, raster->height);
        ok = image != nullptr && RasterSetImage(raster, image) != nullptr;
        ImageDestroy(image);
        RasterUnlock(raster);
    }
    MemoryFree(levelName);
    MemoryFree(levelMask);
    return ok;
}

// Levels from `first` on, each the box filter of the full-size 32-bit image.
Raster* WriteBoxFilteredLevels(Raster* raster, const Image* image, int32_t first) {
    for (int32_t level = first; level < kMaxLevels; ++level) {
        if (RasterLock(raster, static_cast<uint8_t>(level), kLockWriteLevel) == nullptr)
            break;
        Image* levelImage = ImageCreate(raster->width, raster->height, 32);
        bool ok = levelImage != nullptr && ImageAllocatePixels(levelImage) != nullptr;
        if (ok) {
            ImageDownsample(image, levelImage);
            ok = RasterSetImage(raster, levelImage) != nullptr;
        }
        ImageDestroy(levelImage);
        RasterUnlock(raster);
        if (!ok)
            return nullptr;
    }
    return raster;
}

bool HasMipLevels(const Raster* raster) {
    return (RasterGetFormat(raster) & RasterFormatMipmap) != 0;
}

// The size of a level, learnt from a read lock; false when the raster has no such level.
bool LevelSize(Raster* raster, int32_t level, int32_t* width, int32_t* height) {
    // Only level 0 of a raster without mip levels exists; asking the raster module for
    // another would record an error.
    if (level > 0 && !HasMipLevels(raster))
        return false;
    if (RasterLock(raster, static_cast<uint8_t>(level), kLockReadLevel) == nullptr)
        return false;
    *width = raster->width;
    *height = raster->height;
    RasterUnlock(raster);
    return true;
}

}  // namespace

Texture* TextureDefaultRead(const char* name, const char* maskName) {
    if (TextureGetMipmapping() != 0 && TextureGetAutoMipmapping() == 0)
        return TextureReadMipmapFiles(name, maskName);
    return TextureReadFile(name, maskName);
}

Image* TextureReadImage(const char* name, const char* maskName, int32_t width, int32_t height) {
    Image* image = ReadNamedImage(name, maskName);
    if (image == nullptr)
        return nullptr;
    if (width > 0 && height > 0 && !SameSize(image, width, height)) {
        image = FitImage(image, width, height);
        if (image == nullptr)
            return nullptr;
    }
    ImageGammaCorrect(image);
    return image;
}

Texture* TextureReadFile(const char* name, const char* maskName) {
    Image* image = ReadNamedImage(name, maskName);
    if (image == nullptr)
        return nullptr;
    TextureModuleState* state = TextureModuleGetState();
    uint32_t flags = RequestFlags(state);
    if ((flags & RasterFormatAutoMipmap) != 0 && state->generator == nullptr) {
        // Nobody could fill the levels: the texture is made without them.
        flags = RasterTypeTexture;
        ErrorRaiseCommon(ErrorNoMipmapGenerator);
    }
    int32_t width = 0, height = 0, depth = 0;
    uint32_t format = 0;
    image = PrepareForRaster(image, flags, &width, &height, &depth, &format);
    if (image == nullptr)
        return nullptr;
    Raster* raster = RasterCreate(width, height, depth, format);
    if (raster == nullptr) {
        ImageDestroy(image);
        return nullptr;
    }
    constexpr uint32_t kGenerated = RasterFormatMipmap | RasterFormatAutoMipmap;
    if ((format & kGenerated) == kGenerated) {
        if (TextureMipmapGenerator generator = TextureGetMipmapGenerator()) {
            generator(raster, image);
        } else {
            ErrorRaiseCommon(ErrorNoMipmapGenerator);
        }
    } else if (RasterSetImage(raster, image) == nullptr) {
        // Without generated levels only level 0 is written; levels of a raster that is
        // mip-mapped without generation stay as the device made them.
        RasterDestroy(raster);
        ImageDestroy(image);
        return nullptr;
    }
    ImageDestroy(image);
    return MakeNamedTexture(raster, name, maskName);
}

Texture* TextureReadMipmapFiles(const char* name, const char* maskName) {
    Image* image = ReadNamedImage(name, maskName);
    if (image == nullptr)
        return nullptr;
    int32_t width = 0, height = 0, depth = 0;
    uint32_t format = 0;
    image = PrepareForRaster(image, RequestFlags(TextureModuleGetState()), &width, &height, &depth,
                             &format);
    if (image == nullptr)
        return nullptr;
    // Generated levels belong to the other reader. A device that cannot mip-map answers
    // without RasterFormatMipmap: the texture is then level 0 alone.
    if ((format & RasterFormatAutoMipmap) != 0) {
        ImageDestroy(image);
        return nullptr;
    }
    Raster* raster = RasterCreate(width, height, depth, format);
    if (raster == nullptr) {
        ImageDestroy(image);
        return nullptr;
    }
    const bool written = RasterSetImage(raster, image) != nullptr;
    ImageDestroy(image);
    if (!written ||
        ((format & RasterFormatMipmap) != 0 && !ReadLevelFiles(raster, name, maskName))) {
        RasterDestroy(raster);
        return nullptr;
    }
    return MakeNamedTexture(raster, name, maskName);
}

void TextureMakeLevelName(char* out, const char* base, int32_t level) {
    const size_t length = Length(base);
    std::memcpy(out, base, length);
    size_t end = length;
    if (level <= kLevelDigitCount) {
        out[end++] = 'm';
        if (level < kLevelDigitCount)
            out[end++] = kLevelDigits[level];
    }
    out[end] = 0;
}

Raster* TextureDefaultMipmapGenerator(Raster* raster, Image* image) {
    if (!HasMipLevels(raster))
        return nullptr;
    const uint32_t format = RasterGetFormat(raster);
    Image* made = nullptr;
    int32_t first = 0;
    if (image == nullptr) {
        const int32_t depth = (format & RasterFormatPal4) != 0   ? 4
                              : (format & RasterFormatPal8) != 0 ? 8
                                                                 : 32;
        made = ImageCreate(raster->width, raster->height, depth);
        if (made == nullptr || ImageAllocatePixels(made) == nullptr ||
            ImageSetFromRaster(made, raster) == nullptr) {
            ImageDestroy(made);
            return nullptr;
        }
        image = made;
        first = 1;
    } else if (!SameSize(image, raster->width, raster->height)) {
        return nullptr;  // the levels are made from level 0's picture only
    }
    // While the levels are written the raster is not auto-mipmapped: levels above 0 may
    // be locked for writing, and unlocking level 0 does not call the generator again.
    constexpr uint8_t kAutoBit = RasterFormatAutoMipmap >> 8;
    const uint8_t wasAuto = raster->format & kAutoBit;
    raster->format = static_cast<uint8_t>(raster->format & ~kAutoBit);
    Raster* result = raster;
    if (image->depth < 32) {
        TextureBuildPalettisedMipmaps(image, raster);
    } else {
        result = WriteBoxFilteredLevels(raster, image, first);
    }
    raster->format |= wasAuto;
    ImageDestroy(made);
    return result;
}

void TextureBuildPalettisedMipmaps(Image* image, Raster* raster) {
    if (image == nullptr || (image->depth != 4 && image->depth != 8) || image->pixels == nullptr ||
        image->palette == nullptr) {
        return;
    }
    int32_t levels = 0;
    size_t total = 0;
    int32_t width = 0, height = 0;
    while (levels < kMaxLevels && LevelSize(raster, levels, &width, &height)) {
        if (levels == 0 && !SameSize(image, width, height))
            return;  // the levels are made from level 0's picture only
        total += static_cast<size_t>(width) * static_cast<size_t>(height);
        ++levels;
    }
    if (levels == 0)
        return;
    // Per level: a 32-bit work image and a palettised image with a palette of its own,
    // all in one block: total x 4 bytes of colours, the palettes, total indices.
    const size_t recordBytes = sizeof(Image) * 2 * static_cast<size_t>(levels);
    const size_t blockBytes = kPaletteBytes * static_cast<size_t>(levels) + total * 5;
    auto* records = static_cast<Image*>(MemoryAllocateZeroed(1, recordBytes));
    auto* block = static_cast<uint8_t*>(MemoryAllocateZeroed(1, blockBytes));
    if (records == nullptr || block == nullptr) {
        ErrorRaiseOutOfMemory(static_cast<uint64_t>(blockBytes));
        MemoryFree(records);
        MemoryFree(block);
        return;
    }
    uint8_t* colours = block;
    uint8_t* palettes = block + total * 4;
    uint8_t* indices = palettes + kPaletteBytes * static_cast<size_t>(levels);
    bool ok = true;
    for (int32_t level = 0; ok && level < levels; ++level) {
        ok = LevelSize(raster, level, &width, &height);
        if (!ok)
            break;
        const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
        Image* wide = &records[2 * level];
        Image* narrow = &records[2 * level + 1];
        *wide = Image{0, width, height, 32, 4 * width, colours, nullptr, 0};
        *narrow = Image{0,
                        width,
                        height,
                        image->depth,
                        width,
                        indices,
                        palettes + kPaletteBytes * static_cast<size_t>(level),
                        0};
        colours += area * 4;
        indices += area;
        if (level == 0) {
            ok = ImageCopy(wide, image) != nullptr;
        } else {
            ImageDownsample(&records[0], wide);
        }
    }
    PaletteQuantizer quantizer;
    if (ok && PaletteQuantizerCreate(&quantizer) != 0) {
        for (int32_t level = 0; ok && level < levels; ++level)
            ok = PaletteQuantizerAddImage(&quantizer, &records[2 * level]) != 0;
        uint8_t palette[kPaletteBytes] = {};
        ok = ok && PaletteQuantizerMakePalette(palette, 1 << image->depth, &quantizer) >= 0;
        for (int32_t level = 0; ok && level < levels; ++level) {
            Image* narrow = &records[2 * level + 1];
            std::memcpy(narrow->palette, palette, kPaletteBytes);
            // A level that cannot be locked now is left as it was.
            if (RasterLock(raster, static_cast<uint8_t>(level), kLockWriteLevel) == nullptr)
                continue;
            PaletteQuantizerMapImage(narrow->pixels, narrow->stride, narrow->depth, &quantizer,
                                     &records[2 * level]);
            RasterSetImage(raster, narrow);
            RasterUnlock(raster);
        }
        PaletteQuantizerDestroy(&quantizer);
    }
    MemoryFree(records);
    MemoryFree(block);
}

int32_t ImageDownsample(const Image* source, Image* destination) {
    if (source == nullptr || destination == nullptr || source->depth != 32 ||
        destination->depth != 32 || destination->width <= 0 || destination->height <= 0 ||
        source->width < destination->width || source->height < destination->height ||
        source->width % destination->width != 0 || source->height % destination->height != 0 ||
        source->pixels == nullptr || destination->pixels == nullptr) {
        return 0;
    }
    const int32_t fx = source->width / destination->width;
    const int32_t fy = source->height / destination->height;
    const uint64_t count = static_cast<uint64_t>(fx) * static_cast<uint64_t>(fy);
    for (int32_t y = 0; y < destination->height; ++y) {
        uint8_t* out = destination->pixels + static_cast<size_t>(y) * destination->stride;
        for (int32_t x = 0; x < destination->width; ++x) {
            uint64_t sums[4] = {0, 0, 0, 0};
            for (int32_t sy = y * fy; sy < y * fy + fy; ++sy) {
                const uint8_t* in = source->pixels + static_cast<size_t>(sy) * source->stride +
                                    static_cast<size_t>(x) * fx * 4;
                for (int32_t sx = 0; sx < fx; ++sx) {
                    for (int32_t c = 0; c < 4; ++c)
                        sums[c] += in[4 * sx + c];
                }
            }
            for (int32_t c = 0; c < 4; ++c)
                out[4 * x + c] = static_cast<uint8_t>(sums[c] / count);
        }
    }
    ++destination->changeCount;
    return 1;
}
