// The PNG reader, over libpng: every allocation through the engine's memory functions,
// the data through an engine stream, errors back through setjmp/longjmp.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "engine/core/errors.h"
#include "engine/core/image_module.h"
#include "engine/core/images.h"
#include "engine/core/memory_functions.h"
#include "engine/core/streams.h"

// libpng's allocation and read callbacks.
png_voidp PngMalloc(png_structp png, png_alloc_size_t size);
void PngFree(png_structp png, png_voidp pointer);
void PngReadData(png_structp png, png_bytep buffer, size_t length);

namespace {

// Everything one read makes, kept outside the frame that calls setjmp so that it is
// intact after libpng jumps back.
struct PngReadState {
    Stream* stream;
    png_structp png;
    png_infop info;
    Image* image;
    png_bytepp rows;
};

// libpng reports through these instead of printing: a warning (a benign chunk problem)
// is dropped; an error is the engine's invalid-image error, and decoding ends with the jump
// back to DecodePng. When the stream already failed (a short read), its error stays the
// one reported.
void PngWarning(png_structp, png_const_charp) {}
[[noreturn]] void PngError(png_structp png, png_const_charp message) {
    ErrorRaiseCommon(ErrorInvalidImage, message);
    png_longjmp(png, 1);
}

// Limits on what a file can make libpng do before its data is checked: sides up to the
// engine's largest image side, at most kPngCachedChunks ancillary chunks kept, and at most
// kPngLargestBlock bytes for any one of libpng's own blocks (rows, the inflater, a chunk it
// buffers whole: text, ICC profiles, suggested palettes, Exif). libpng 1.6 does not hold
// every buffered chunk to its chunk limit, so PngMalloc refuses larger blocks itself: a
// chunk declaring 1.6 GB fails at once. The image's own pixels are not libpng's blocks.
constexpr png_alloc_size_t kPngLargestBlock = 8u << 20;
constexpr png_uint_32 kPngCachedChunks = 1000;

void SetPngLimits(png_structp png) {
    png_set_user_limits(png, ImageMaxSide, ImageMaxSide);
    png_set_chunk_cache_max(png, kPngCachedChunks);
    png_set_chunk_malloc_max(png, kPngLargestBlock);
}

void ApplyPalette(const PngReadState& state, int colourType) {
    Image* image = state.image;
    const int entries = 1 << image->depth;
    for (int i = 0; i < entries; ++i) {
        uint8_t* entry = image->palette + 4 * i;
        entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
        entry[3] = 255;
    }
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_valid(state.png, state.info, PNG_INFO_PLTE) != 0 &&
        png_get_PLTE(state.png, state.info, &palette, &count) != 0 && palette != nullptr) {
        for (int i = 0; i < count && i < entries; ++i) {
            image->palette[4 * i + 0] = palette[i].red;
            image->palette[4 * i + 1] = palette[i].green;
            image->palette[4 * i + 2] = palette[i].blue;
        }
    }
    // Only palette files have an alpha table; a grey file's transparent value would need
    // an alpha channel that 8-bit rows cannot hold, so it is ignored.
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (colourType == PNG_COLOR_TYPE_PALETTE &&
        png_get_valid(state.png, state.info, PNG_INFO_tRNS) != 0 &&
        png_get_tRNS(state.png, state.info, &alpha, &alphaCount, nullptr) != 0 &&
        alpha != nullptr) {
        for (int i = 0; i < alphaCount && i < entries; ++i)
            image->palette[4 * i + 3] = alpha[i];
    }
}

// Runs the read; returns false when libpng reported an error or the file is refused.
// No object with a destructor lives here, and every value that changes after setjmp is
// kept in the state, so the jump back leaves nothing undefined.
bool DecodePng(PngReadState* state) {
    if (setjmp(png_jmpbuf(state->png)) != 0)
        return false;
    png_set_read_fn(state->png, state->stream, PngReadData);
    png_read_info(state->png, state->info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    png_get_IHDR(state->png, state->info, &width, &height, &bitDepth, &colourType, nullptr, nullptr,
                 nullptr);
    png_set_strip_16(state->png);
    int depth = 32;
    switch (colourType) {
        case PNG_COLOR_TYPE_PALETTE:
            depth = bitDepth == 8 ? 8 : 4;
            if (bitDepth < 8)
                png_set_packing(state->png);
            break;
        case PNG_COLOR_TYPE_GRAY:
            depth = 8;
            if (bitDepth < 8)
                png_set_expand_gray_1_2_4_to_8(state->png);
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            png_set_gray_to_rgb(state->png);
            break;
        case PNG_COLOR_TYPE_RGB:
            png_set_filler(state->png, 0xFF, PNG_FILLER_AFTER);
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            break;
        default:
            ErrorRaiseCommon(ErrorInvalidImage);
            return false;
    }
    png_set_interlace_handling(state->png);
    png_read_update_info(state->png, state->info);

    if (width > INT32_MAX || height > INT32_MAX ||
        ImageCheckSize(static_cast<int32_t>(width), static_cast<int32_t>(height), depth, nullptr,
                       0) == 0) {
        return false;
    }
    state->image = ImageCreate(static_cast<int32_t>(width), static_cast<int32_t>(height), depth);
    if (state->image == nullptr || ImageAllocatePixels(state->image) == nullptr)
        return false;
    Image* image = state->image;
    // The transformed rows must fit the image's rows.
    if (png_get_rowbytes(state->png, state->info) > static_cast<size_t>(image->stride)) {
        ErrorRaiseCommon(ErrorInvalidImage);
        return false;
    }
    state->rows = static_cast<png_bytepp>(
        MemoryAllocate(sizeof(png_bytep) * (static_cast<size_t>(height) + 1)));
    if (state->rows == nullptr)
        return false;
    for (png_uint_32 y = 0; y < height; ++y)
        state->rows[y] = image->pixels + static_cast<size_t>(y) * image->stride;
    if (depth != 32)
        ApplyPalette(*state, colourType);
    png_read_image(state->png, state->rows);
    png_read_end(state->png, nullptr);
    return true;
}

}  // namespace

png_voidp PngMalloc(png_structp png, png_alloc_size_t size) {
    if (size > kPngLargestBlock)
        png_error(png, "PNG block too large");
    return MemoryAllocate(size);
}

void PngFree(png_structp, png_voidp pointer) {
    MemoryFree(pointer);
}

void PngReadData(png_structp png, png_bytep buffer, size_t length) {
    auto* stream = static_cast<Stream*>(png_get_io_ptr(png));
    if (stream == nullptr)
        png_error(png, nullptr);
    while (length > 0) {
        const uint32_t piece = length > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length);
        // A short read ends the decoding: libpng never sees bytes that are not there.
        if (StreamRead(stream, buffer, piece) != piece)
            png_error(png, "Read error");
        buffer += piece;
        length -= piece;
    }
}

Image* ImageReadPng(const char* fileName) {
    if (fileName == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return nullptr;
    }
    PngReadState state{};
    state.stream = StreamOpen(StreamKindFileName, StreamAccessRead, const_cast<char*>(fileName));
    if (state.stream == nullptr)
        return nullptr;
    state.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning,
                                         nullptr, PngMalloc, PngFree);
    if (state.png == nullptr) {
        StreamClose(state.stream, nullptr);
        return nullptr;
    }
    SetPngLimits(state.png);
    state.info = png_create_info_struct(state.png);
    if (state.info == nullptr) {
        png_destroy_read_struct(&state.png, nullptr, nullptr);
        StreamClose(state.stream, nullptr);
        return nullptr;
    }
    const bool ok = DecodePng(&state);
    MemoryFree(state.rows);
    if (!ok && state.image != nullptr) {
        ImageDestroy(state.image);
        state.image = nullptr;
    }
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    StreamClose(state.stream, nullptr);
    return state.image;
}
