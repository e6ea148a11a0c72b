// Rasters: pictures that belong to the device (frame buffers, depth buffers, textures,
// off-screen pictures) and the stack of raster contexts, the targets of 2D raster drawing.
//
// The core keeps the record, its size, type, format and lock state; the device does
// everything that touches pixels through its standard functions. A sub-raster is a view
// of a rectangle of another raster, without pixels of its own (cameras draw into
// sub-rasters of their frame buffer).
//
// The raster module is core module 0x407; its state lives in the engine instance and
// exists from EngineStart to EngineStop.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/core/plugins.h"

struct Image;

// Type, flag, format and mode values are plain constants: callers combine them freely
// into create flags and lock modes.
using RasterType = uint8_t;
constexpr RasterType RasterTypeNormal = 0;         // off-screen picture in the display's format
constexpr RasterType RasterTypeZBuffer = 1;        // depth buffer
constexpr RasterType RasterTypeCamera = 2;         // frame buffer of a camera
constexpr RasterType RasterTypeTexture = 4;        // texture
constexpr RasterType RasterTypeCameraTexture = 5;  // accepted by textures beside types 2 and 4

// Raster flags (bits 3-7 of the create flags).
constexpr uint8_t RasterDontAllocate = 0x80;  // no pixels of its own

constexpr uint8_t RasterPrivateGammaCorrected = 0x01;
constexpr uint8_t RasterPrivateLockRead = 0x02;
constexpr uint8_t RasterPrivateLockWrite = 0x04;
constexpr uint8_t RasterPrivatePaletteLockRead = 0x08;
constexpr uint8_t RasterPrivatePaletteLockWrite = 0x10;

// The format word: the pixel layout in bits 8-11, flags in bits 12-15. A raster keeps
// its high byte. Channels are listed from the most significant bit down.
using RasterFormat = uint32_t;
constexpr RasterFormat RasterFormatDefault = 0x000;  // the display's format
constexpr RasterFormat RasterFormat1555 = 0x100;     // A 15, R 14-10, G 9-5, B 4-0
constexpr RasterFormat RasterFormat565 = 0x200;      // R 15-11, G 10-5, B 4-0
constexpr RasterFormat RasterFormat4444 = 0x300;     // A 15-12, R 11-8, G 7-4, B 3-0
constexpr RasterFormat RasterFormat8888 = 0x500;     // A 31-24, R 23-16, G 15-8, B 7-0
constexpr RasterFormat RasterFormat888 = 0x600;      // R 23-16, G 15-8, B 7-0; also palette entries
constexpr RasterFormat RasterFormatOther16 = 0x700;
constexpr RasterFormat RasterFormatOther24 = 0x800;
constexpr RasterFormat RasterFormatOther32 = 0x900;
constexpr RasterFormat RasterFormat555 = 0xA00;  // R 14-10, G 9-5, B 4-0
constexpr RasterFormat RasterFormatLayoutMask = 0xF00;
constexpr RasterFormat RasterFormatAutoMipmap =
    0x1000;                                          // levels remade whenever level 0 was written
constexpr RasterFormat RasterFormatPal8 = 0x2000;    // 8-bit indices into 256 entries
constexpr RasterFormat RasterFormatPal4 = 0x4000;    // 4-bit indices into 16 entries
constexpr RasterFormat RasterFormatMipmap = 0x8000;  // the raster has mip levels

// Lock modes; the device receives the mip level in bits 8-15 beside them.
using RasterLockMode = uint32_t;
constexpr RasterLockMode RasterLockWrite = 1;
constexpr RasterLockMode RasterLockRead = 2;

struct Rect {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
};

// The point argument of the render functions.
struct RasterPoint {
    int32_t x;
    int32_t y;
};

// One record per raster, from the module's free list; the plugin data registered in the
// raster registry (the device's own raster data among it) follows it.
struct Raster {
    Raster* parent;     // the root raster whose pixels this one shows (itself when it has its own)
    uint8_t* pixels;    // while locked: this raster's first pixel in the locked level
    uint32_t* palette;  // while the palette is locked: its entries
    int32_t width;      // while locked: of the locked level
    int32_t height;
    int32_t depth;    // bits per pixel; 0 at creation lets the device choose
    int32_t stride;   // bytes per row of the locked pixels (set by the device)
    int16_t offsetX;  // this raster's rectangle in its root
    int16_t offsetY;
    uint8_t type;  // RasterType
    uint8_t flags;
    uint8_t privateFlags;
    uint8_t format;       // high byte of the RasterFormat word
    uint8_t changeCount;  // advanced each time the raster is made a sub-raster
    // Kept by the device while the raster is locked, put back at unlock.
    int32_t savedWidth;
    int32_t savedHeight;
    int32_t savedStride;
};
static_assert(std::is_trivially_copyable_v<Raster>);

// The pushed rasters: at most this many (slot 0 holds the built-in empty raster).
constexpr int32_t RasterContextStackDepth = 9;

// Records. The create flags: bits 0-2 the RasterType, bits 3-7 the raster flags, bits
// 8-15 the format byte (a RasterFormat word or'ed with the type and the flags).
Raster* RasterCreate(int32_t width, int32_t height, int32_t depth, uint32_t createFlags);
// A raster still pushed as a context leaves the stack first: the rasters above it move
// down, and when it was on top the device is given the raster now on top.
int32_t RasterDestroy(Raster* raster);
// Makes raster (created with RasterDontAllocate) a view of rect inside parent.
Raster* RasterSubRaster(Raster* raster, Raster* parent, const Rect* rect);

int32_t RasterGetWidth(const Raster* raster);
int32_t RasterGetHeight(const Raster* raster);
int32_t RasterGetDepth(const Raster* raster);
int32_t RasterGetStride(const Raster* raster);
Raster* RasterGetParent(const Raster* raster);
uint8_t RasterGetChangeCount(const Raster* raster);
// The RasterFormat word (format byte << 8), without the type.
uint32_t RasterGetFormat(const Raster* raster);

// The context stack: the raster on top is the target of clears and renders.
Raster* RasterPushContext(Raster* raster);
Raster* RasterPopContext();
Raster* RasterGetCurrentContext();
// value: a pixel value in the context raster's format (a depth for a depth buffer).
int32_t RasterClear(uint32_t value);
int32_t RasterClearRect(const Rect* rect, uint32_t value);
// Copy raster into the context at (x, y) with its colour key, without it (fast), or
// stretched into rect.
Raster* RasterRender(Raster* raster, int32_t x, int32_t y);
Raster* RasterRenderFast(Raster* raster, int32_t x, int32_t y);
Raster* RasterRenderScaled(Raster* raster, const Rect* rect);
// Moves the resource arena on to the next frame and shows the raster; deviceParameter
// and flags go to the device unchanged.
Raster* RasterShow(Raster* raster, void* deviceParameter, uint32_t flags);

// Pixel and palette locks: one lock at a time, of one mip level.
uint8_t* RasterLock(Raster* raster, uint8_t level, uint32_t mode);
Raster* RasterUnlock(Raster* raster);
uint32_t* RasterLockPalette(Raster* raster, uint32_t mode);
Raster* RasterUnlockPalette(Raster* raster);

// Images and rasters, through the device.
Image* ImageSetFromRaster(Image* image, Raster* raster);
Raster* RasterSetImage(Raster* raster, Image* image);
// The width, height, depth and format (a valid create-flags argument: the format word
// or'ed with the type) that the device gives a raster made for this image.
Image* ImageFindRasterFormat(Image* image, uint32_t createFlags, int32_t* width, int32_t* height,
                             int32_t* depth, uint32_t* format);

// A normal raster in the display's format holding the named image file (with its mask
// as alpha when a mask name is given); returned even when the image could not be written
// into it. Null when the file cannot be read or no raster can be made.
Raster* RasterRead(const char* name, const char* maskName);

// Colours and pixel values (layout 0 means the display's format). Neither looks at the
// device's answer: a format the device refuses packs to 0 and leaves rgba unchanged.
uint32_t RasterPackColour(const uint8_t* rgba, uint32_t format);
uint8_t* RasterUnpackPixel(uint8_t* rgba, uint32_t pixelValue, uint32_t format);

int32_t RasterRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                             PluginDestructor destructor, PluginCopy copy);
int32_t RasterGetPluginOffset(uint32_t pluginId);
