// Images: device-independent pictures in main memory (palettised 4 or 8 bits per pixel,
// or 32-bit R, G, B, A), their gamma tables, the image search path, the image chunk,
// and the image file formats (the registry, BMP, PNG and Sun raster).
//
// The image module is core module 0x406; its state lives in the engine instance and
// exists from EngineStart to EngineStop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/core/memory.h"
#include "engine/core/plugins.h"

struct FreeList;
struct Stream;

enum ImageFlags : uint32_t {
    ImageFlagOwnsPixels = 0x1,      // the pixel block is ours and goes with the image
    ImageFlagGammaCorrected = 0x2,  // the colours went through the gamma table
};

// Rows run top row first. Depth 32: R, G, B, A per pixel. Depth 8 and 4: one palette
// index per byte (depth-4 indices are 0-15, never packed). The palette holds 16 (depth
// 4) or 256 (depth 8) entries of R, G, B, A and lies in the same block, behind the rows.
struct Image {
    uint32_t flags;
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t stride;  // bytes from one row to the next
    uint8_t* pixels;
    uint8_t* palette;  // null for depth 32
    uint8_t changeCount;
};
static_assert(std::is_trivially_copyable_v<Image>);

// Largest side, and largest block of rows plus palette, that an image may have.
constexpr int32_t ImageMaxSide = 32767;
constexpr uint64_t ImageMaxBlockBytes = 256ull << 20;

// Bytes of one row: the row's bytes rounded up to a multiple of 4. Depth-4 rows take
// one byte per pixel like depth-8 rows.
constexpr int64_t ImageStrideFor(int32_t width, int32_t depth) {
    return ((static_cast<int64_t>(depth) + 7) / 8 * width + 3) / 4 * 4;
}
// Palette bytes behind the rows: 64 for depth 4, 1024 for depth 8, none otherwise.
constexpr int64_t ImagePaletteBytesFor(int32_t depth) {
    return depth == 4 ? 64 : depth == 8 ? 1024 : 0;
}

// The one size check that every image allocation and every image reader goes through,
// before anything is allocated: sides 0 ... ImageMaxSide, depth 1 ... 32, rows plus
// palette at most ImageMaxBlockBytes. When a stream is given and knows how many bytes
// it still holds, an image whose data needs more than that (bytesNeeded) is refused
// too. 1 when the size is acceptable; otherwise 0 with ErrorInvalidImage recorded.
int32_t ImageCheckSize(int32_t width, int32_t height, int32_t depth, const Stream* stream,
                       uint64_t bytesNeeded);

// Records.
Image* ImageCreate(int32_t width, int32_t height, int32_t depth);
int32_t ImageDestroy(Image* image);
// Allocates one zero-filled block: rows (the stride follows the stride rule) and palette.
// An image of zero width or height has no pixel bytes; its block holds the palette only.
Image* ImageAllocatePixels(Image* image);
Image* ImageFreePixels(Image* image);
Image* ImageCopy(Image* destination, const Image* source);

int32_t ImageGetWidth(const Image* image);
int32_t ImageGetHeight(const Image* image);
int32_t ImageGetDepth(const Image* image);
int32_t ImageGetStride(const Image* image);
uint8_t* ImageGetPixels(const Image* image);
uint8_t* ImageGetPalette(const Image* image);
uint8_t ImageGetChangeCount(const Image* image);
// Memory set through these stays the caller's (the ownership flag is untouched).
Image* ImageSetStride(Image* image, int32_t stride);
Image* ImageSetPixels(Image* image, uint8_t* pixels);
Image* ImageSetPalette(Image* image, uint8_t* palette);

// Alpha := max(R, G, B), of every palette entry (depth 4, 8) or pixel (depth 32).
void ImageMakeMask(Image* image);
// Alpha := the mask's alpha at the same position; a 4- or 8-bit image becomes 32-bit
// first (with a new pixel block of its own).
Image* ImageApplyMask(Image* image, const Image* mask);

int32_t ImageRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                            PluginDestructor destructor, PluginCopy copy);
int32_t ImageGetPluginOffset(uint32_t pluginId);

// Gamma. ImageSetGamma rebuilds both tables; a gamma that is not positive is refused.
int32_t ImageSetGamma(float gamma);
float ImageGetGamma();
// The 256-entry tables (null while the module is closed).
const uint8_t* ImageGetGammaTable();
const uint8_t* ImageGetInverseGammaTable();
Image* ImageGammaCorrect(Image* image);
// Copy count R, G, B, A pixels through the table (A unchanged); may work in place.
void ImageGammaCorrectPixels(uint8_t* destination, const uint8_t* source, int32_t count);
void ImageGammaUncorrectPixels(uint8_t* destination, const uint8_t* source, int32_t count);
void ImageGammaCorrectColour(uint8_t* rgb);

// Search path: folder prefixes separated by ';', each ending in its own separator.
const char* ImageSetPath(const char* path);
const char* ImageGetPath();
// Offers each candidate (path element + name) to the callback until it returns 0. The
// candidate's buffer has room for spareBytes more characters behind the name.
using ImageSearchCallback = int32_t (*)(char* candidate, void* context);
const char* ImageSearchPath(const char* name, int32_t spareBytes, ImageSearchCallback callback,
                            void* context);

// Image file formats, one entry per extension (newest first). A file name matches when
// its extension, dot included, equals the lower or the upper form exactly.
using ImageFileReader = Image* (*)(const char* fileName);
using ImageFileWriter = Image* (*)(Image* image, const char* fileName);
constexpr int32_t ImageExtensionCapacity = 20;  // a dot, at most 18 characters, the NUL
struct ImageFileFormat {
    char lowerExtension[ImageExtensionCapacity];
    char upperExtension[ImageExtensionCapacity];
    ImageFileReader reader;
    ImageFileWriter writer;
    ImageFileFormat* next;
};
static_assert(std::is_trivially_copyable_v<ImageFileFormat>);

// Image chunk (type 24).
int32_t ImageStreamGetSize(const Image* image);
// Refused with ErrorInvalidImage, before anything is written, for what the reader refuses
// (a depth other than 4, 8, 32, a stride shorter than a row, a size ImageCheckSize refuses)
// and for pixels or palette missing or past ImageMaxBlockBytes.
const Image* ImageStreamWrite(const Image* image, Stream* stream);
Image* ImageStreamRead(Stream* stream);

// Image file formats. Reading looks the file up along the search path; writing uses
// the name as given. Readers and writers return null on failure and leave nothing
// behind.
int32_t ImageRegisterFileFormat(const char* extension, ImageFileReader reader,
                                ImageFileWriter writer);
Image* ImageRead(const char* fileName);
Image* ImageWrite(Image* image, const char* fileName);
// The registered extension (with its dot, in the case that exists) under which a file
// of this name exists along the search path, or null.
const char* ImageFindFileExtension(const char* name);
// Reads a picture and, when a mask name is given, takes the mask's brightness as alpha.
Image* ImageReadMasked(const char* fileName, const char* maskFileName);
// A candidate that the search (ImageRead, ImageFindFileExtension) cannot open or look up for
// another reason than its absence (EACCES, EMFILE, EIO...; ENOENT and ENOTDIR are absence) is
// passed over as a missing one is, so that a later one may still be found, and the system's
// error of the first such is kept until it is read here (0: there was none). Reading clears
// it: read it before a search to drop one an earlier search left (whose later candidate may
// have been read all the same). The default file functions give the errors; others may not.
int32_t ImageGetOpenFailure();
// The search-path callback of ImageRead: runs the reader on a candidate that exists.
struct ImageReadContext {
    ImageFileReader reader;
    Image* image;  // null until a reader succeeds
};
int32_t ImageReadIfExists(char* candidate, void* context);
// Converts one row of file pixels (source depth 1, 4, 8, 15, 16, 24 or 32; byte order 0
// means B, G, R, any other R, G, B) into the given row of the image. 1, or 0 with the
// error recorded.
int32_t ImageConvertRow(Image* image, int32_t row, const uint8_t* source, int32_t sourceDepth,
                        int32_t byteOrder);

// BMP: reads 1, 4, 8, 16 (5-5-5), 24 and 32 bits per pixel, uncompressed or RLE8, with
// 12- or 40-byte info headers; writes 24 bits per pixel.
Image* ImageReadBmp(const char* fileName);
Image* ImageWriteBmp(Image* image, const char* fileName);
constexpr uint32_t BmpFileHeaderSize = 14;
constexpr uint32_t BmpInfoHeaderSize = 40;
// Bytes of one 24-bit BMP row (padded to a multiple of 4), and of the whole file.
uint64_t BmpRowSize(int32_t width);
uint64_t BmpFileSize(int32_t width, int32_t height);

// PNG (through libpng) and Sun raster.
Image* ImageReadPng(const char* fileName);
Image* ImageReadSunRaster(const char* fileName);
Image* ImageWriteSunRaster(Image* image, const char* fileName);

// Resampling by area averaging: every destination pixel is the average of the source
// area it covers, partial source pixels weighted by the part covered. Positions are
// 16.16 fixed point (65536 = one source pixel) held in 64 bits.
//
// Both images must have depth 32 (else ErrorInvalidImageDepth, nothing written) and
// pixels; a destination more than 32768 times as wide or as high as the source is
// refused (ErrorInvalidParameter), since its spans would be empty.
Image* ImageResample(Image* destination, const Image* source);
// The average R, G, B, A (0..1) over the span x0..x1 (both ends inclusive, x0 < x1) of
// source row y >> 16. A span outside the source gives zeros.
void ImageResampleRow(const Image* source, int64_t x0, int64_t x1, int64_t y, float out[4]);
// A new 32-bit image of width x height resampled from a source of any depth (4- and
// 8-bit sources through their palettes), or null.
Image* ImageCreateResampled(const Image* source, int32_t width, int32_t height);
