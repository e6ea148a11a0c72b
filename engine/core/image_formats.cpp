// The image file-format registry (handlers chosen by file extension), reading along the
// search path, masked reading and the row converter shared by the file readers.
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "engine/core/errors.h"
#include "engine/core/file_functions.h"
#include "engine/core/image_module.h"
#include "engine/core/images.h"
#include "engine/core/memory.h"
#include "engine/core/streams.h"
#include "platform/base/little_endian.h"

namespace {

// Keeps a linked list of file formats, each with a lower- and an upper-case extension and an
// optional reader and writer, and picks the handler for a name from it. Reading and extension
// look-up hand a callback to ImageSearchPath, which calls it with one candidate name after
// another; a callback returns 0 to stop and 1 to go on. The list and the first noteworthy open
// error live in the module state, so the module must be open and formats registered first.
// ImageConvertRow stands apart: it turns one file row into the image's own pixel layout.
constexpr int32_t kMaxExtension = ImageExtensionCapacity - 2;  // behind the dot, before NUL
constexpr int32_t kReadSpareBytes = 5;
// FindExistingExtension writes an extension behind the candidate in place, so the search must
// reserve a full key: dot, letters and NUL.
constexpr int32_t kFindSpareBytes = ImageExtensionCapacity;

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// ".ext" cut to 18 characters, converted letter by letter.
void BuildKey(char* key, const char* extension, char (*convert)(char)) {
    key[0] = '.';
    int32_t i = 0;
    for (; i < kMaxExtension && extension[i] != 0; ++i)
        key[i + 1] = convert(extension[i]);
    key[i + 1] = 0;
}

// Only the all-lower and all-upper spellings match: ".bmp" and ".BMP" do, ".Bmp" does not.
bool Matches(const ImageFileFormat* format, const char* extension) {
    return std::strcmp(format->lowerExtension, extension) == 0 ||
           std::strcmp(format->upperExtension, extension) == 0;
}

const char* LastOf(const char* from, char c) {
    const char* found = std::strrchr(from, c);
    return found != nullptr ? found : from;
}

// The extension of a name for reading: from the last '.' of its base name, where the
// base starts behind the last ':', then '/', then '\'. A dot in a folder never counts.
const char* ReadExtension(const char* name) {
    const char* base = LastOf(name, ':');
    base = LastOf(base, '/');
    base = LastOf(base, '\\');
    return std::strrchr(base, '.');
}

ImageFileFormat* FindReadFormat(ImageModuleState* state, const char* name) {
    const char* extension = ReadExtension(name);
    if (extension == nullptr)
        return nullptr;
    for (ImageFileFormat* format = state->formatList; format != nullptr; format = format->next) {
        if (Matches(format, extension))
            return format;
    }
    return nullptr;
}

// Keeps the error of a candidate's failed open or look-up, unless it says the candidate is
// not there (or nothing: file functions of a caller's own may set no errno), or one is kept.
void NoteOpenFailure(ImageModuleState* state, int error) {
    if (error != 0 && error != ENOENT && error != ENOTDIR && state->openFailure == 0)
        state->openFailure = error;
}

struct FindContext {
    ImageModuleState* state;
    const char* found;
};

// Tries every registered extension behind the candidate, newest format first, lower
// case before upper case.
int32_t FindExistingExtension(char* candidate, void* data) {
    auto* context = static_cast<FindContext*>(data);
    const size_t length = std::strlen(candidate);
    const FileFunctions* files = EngineGetFileFunctions();
    for (ImageFileFormat* format = context->state->formatList; format != nullptr;
         format = format->next) {
        for (const char* form : {format->lowerExtension, format->upperExtension}) {
            std::strcpy(candidate + length, form);
            // Cleared first because a look-up may fail without setting errno, and an old value
            // would then be noted as this candidate's error.
            errno = 0;
            if (files->exists(candidate) != 0) {
                // Points into the format entry and not into the candidate, whose buffer is reused
                // for the next name.
                context->found = form;
                candidate[length] = 0;
                return 0;
            }
            NoteOpenFailure(context->state, errno);
        }
    }
    candidate[length] = 0;
    return 1;
}

void StoreRgba(uint8_t* out, uint8_t r, uint8_t g, uint8_t b) {
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = 255;
}

// Index of pixel x of a row of 1, 4 or 8 bits per pixel.
uint8_t IndexAt(const uint8_t* source, int32_t depth, int32_t x) {
    switch (depth) {
        case 1:
            return (source[x >> 3] >> (7 - (x & 7))) & 1;
        case 4:
            return (x & 1) == 0 ? source[x >> 1] >> 4 : source[x >> 1] & 0x0F;
        default:
            return source[x];
    }
}

}  // namespace

// Adds a format or updates the one with the same lower-case key, so "BMP" and "bmp" share an
// entry. Returns 1, or 0 on failure.
int32_t ImageRegisterFileFormat(const char* extension, ImageFileReader reader,
                                ImageFileWriter writer) {
    ImageModuleState* state = ImageModuleGetState();
    if (state == nullptr) {
        ErrorRaiseCommon(ErrorModuleNotOpen);
        return 0;
    }
    if (extension == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return 0;
    }
    char key[ImageExtensionCapacity];
    BuildKey(key, extension, AsciiLower);
    ImageFileFormat* format = state->formatList;
    while (format != nullptr && std::strcmp(format->lowerExtension, key) != 0)
        format = format->next;
    if (format == nullptr) {
        format = static_cast<ImageFileFormat*>(FreeListEntryAlloc(state->formats));
        if (format == nullptr)
            return 0;
        std::memcpy(format->lowerExtension, key, sizeof(key));
        BuildKey(format->upperExtension, extension, AsciiUpper);
        format->reader = nullptr;
        format->writer = nullptr;
        // Linked in only once its keys and handlers are set; the newest entry goes to the head and
        // is therefore tried first.
        format->next = state->formatList;
        state->formatList = format;
    }
    // A null handler leaves the registered one alone, so reader and writer can be registered in
    // separate calls.
    if (reader != nullptr)
        format->reader = reader;
    if (writer != nullptr)
        format->writer = writer;
    return 1;
}

// Reading the error also resets it, so a second call gives 0 until another failure is noted.
int32_t ImageGetOpenFailure() {
    ImageModuleState* state = ImageModuleGetState();
    if (state == nullptr)
        return 0;
    const int32_t error = state->openFailure;
    state->openFailure = 0;
    return error;
}

// The search callback of ImageRead. A file that exists but cannot be decoded also returns 1, so a
// later folder may still supply a good one.
int32_t ImageReadIfExists(char* candidate, void* context) {
    auto* read = static_cast<ImageReadContext*>(context);
    errno = 0;
    if (EngineGetFileFunctions()->exists(candidate) == 0) {
        if (ImageModuleState* state = ImageModuleGetState())
            NoteOpenFailure(state, errno);
        return 1;
    }
    read->image = read->reader(candidate);
    return read->image != nullptr ? 0 : 1;
}

// The format is chosen once, from the name as given, before any folder is tried.
Image* ImageRead(const char* fileName) {
    ImageModuleState* state = ImageModuleGetState();
    if (state == nullptr || fileName == nullptr)
        return nullptr;
    const ImageFileFormat* format = FindReadFormat(state, fileName);
    if (format == nullptr || format->reader == nullptr)
        return nullptr;
    ImageReadContext context{format->reader, nullptr};
    if (ImageSearchPath(fileName, kReadSpareBytes, ImageReadIfExists, &context) == nullptr)
        return nullptr;
    // ImageSearchPath returns the name even when no candidate was read, so the image itself tells
    // success: it is still null then.
    return context.image;
}

// The name goes to the writer as it stands; the search path plays no part in writing.
Image* ImageWrite(Image* image, const char* fileName) {
    ImageModuleState* state = ImageModuleGetState();
    if (state == nullptr || fileName == nullptr)
        return nullptr;
    const char* extension = std::strrchr(fileName, '.');
    if (extension == nullptr)
        return nullptr;
    for (ImageFileFormat* format = state->formatList; format != nullptr; format = format->next) {
        if (Matches(format, extension) && format->writer != nullptr)
            return format->writer(image, fileName);
    }
    return nullptr;
}

const char* ImageFindFileExtension(const char* name) {
    ImageModuleState* state = ImageModuleGetState();
    if (state == nullptr || name == nullptr)
        return nullptr;
    FindContext context{state, nullptr};
    if (ImageSearchPath(name, kFindSpareBytes, FindExistingExtension, &context) == nullptr)
        return nullptr;
    // Null when no folder held a match, since the search itself still succeeds.
    return context.found;
}

// The caller gets the image or null. The mask is destroyed here in both cases, and the image too
// when the mask cannot be read or applied.
Image* ImageReadMasked(const char* fileName, const char* maskFileName) {
    Image* image = ImageRead(fileName);
    if (image == nullptr)
        return nullptr;
    if (maskFileName == nullptr || maskFileName[0] == 0)
        return image;
    Image* mask = ImageRead(maskFileName);
    if (mask == nullptr) {
        ImageDestroy(image);
        return nullptr;
    }
    ImageMakeMask(mask);
    Image* result = ImageApplyMask(image, mask);
    ImageDestroy(mask);
    if (result == nullptr) {
        ImageDestroy(image);
        return nullptr;
    }
    return image;
}

Image* ImageReadNamedFile(const char* fileName, Image* (*read)(Stream* stream)) {
    if (fileName == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return nullptr;
    }
    Stream* stream = StreamOpen(StreamKindFileName, StreamAccessRead, const_cast<char*>(fileName));
    if (stream == nullptr)
        return nullptr;
    Image* image = read(stream);
    // Closed whether or not the reader produced an image.
    StreamClose(stream, nullptr);
    return image;
}

bool ImageCheckWritable(const Image* image, const char* fileName) {
    if (image == nullptr || fileName == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return false;
    }
    const int32_t depth = image->depth;
    if (depth != 4 && depth != 8 && depth != 32) {
        ErrorRaiseCommon(ErrorInvalidImageDepth);
        return false;
    }
    // An image with no area needs no pixels and passes without them.
    const bool hasArea = image->width > 0 && image->height > 0;
    // A 4-bit image holds one byte per pixel here, like an 8-bit one. The product is taken in 64
    // bits: a width of 0x20000000 at 4 bytes would overflow 32.
    if (image->width < 0 || image->height < 0 || (depth != 32 && image->palette == nullptr) ||
        (hasArea && (image->pixels == nullptr ||
                     image->stride < (depth == 32 ? 4 : 1) * static_cast<int64_t>(image->width)))) {
        ErrorRaiseCommon(ErrorInvalidImage);
        return false;
    }
    return true;
}

// Source rows may have 1, 4, 8, 15, 16, 24 or 32 bits per pixel. The caller must supply a source
// that covers the image's width.
int32_t ImageConvertRow(Image* image, int32_t row, const uint8_t* source, int32_t sourceDepth,
                        int32_t byteOrder) {
    if (image == nullptr || source == nullptr || image->pixels == nullptr || row < 0 ||
        row >= image->height) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return 0;
    }
    const int32_t depth = image->depth;
    const int32_t width = image->width;
    uint8_t* out = image->pixels + static_cast<size_t>(row) * image->stride;
    const bool indexed = sourceDepth == 1 || sourceDepth == 4 || sourceDepth == 8;
    // Matters only for 24- and 32-bit sources: nonzero means red comes first, zero means blue
    // does.
    const bool rgb = byteOrder != 0;

    // Indices are copied without looking at the palette. An 8-bit source is not taken for a 4-bit
    // image, as its indices can exceed 15; it ends in the depth error below.
    if (indexed && (depth == 4 || depth == 8) && (sourceDepth != 8 || depth == 8)) {
        if (sourceDepth == 8) {
            std::memcpy(out, source, static_cast<size_t>(width));
        } else {
            for (int32_t x = 0; x < width; ++x)
                out[x] = IndexAt(source, sourceDepth, x);
        }
        return 1;
    }
    if (depth != 32 || !(indexed || sourceDepth == 15 || sourceDepth == 16 || sourceDepth == 24 ||
                         sourceDepth == 32)) {
        ErrorRaiseCommon(ErrorInvalidImageDepth);
        return 0;
    }
    if (indexed) {
        // The caller supplies the palette that the indices refer to.
        if (image->palette == nullptr) {
            ErrorRaiseCommon(ErrorInvalidImage);
            return 0;
        }
        for (int32_t x = 0; x < width; ++x)
            std::memcpy(out + 4 * x, image->palette + 4 * IndexAt(source, sourceDepth, x), 4);
        return 1;
    }
    for (int32_t x = 0; x < width; ++x) {
        uint8_t* pixel = out + 4 * x;
        if (sourceDepth == 15 || sourceDepth == 16) {
            const uint32_t v = LittleEndianLoad16(source + 2 * x);
            if (sourceDepth == 15) {
                // Five bits each, moved to the top of a byte with the low bits left zero: 0x7C00
                // gives red 0xF8, not 0xFF.
                StoreRgba(pixel, (v >> 7) & 0xF8, (v >> 2) & 0xF8, (v << 3) & 0xF8);
            } else {
                // Green has six bits here, hence the wider mask: 0x07E0 gives 0xFC.
                StoreRgba(pixel, (v >> 8) & 0xF8, (v >> 3) & 0xFC, (v << 3) & 0xF8);
            }
        } else {
            // Steps 3 or 4 bytes per pixel. The fourth byte of a 32-bit source is not read;
            // StoreRgba sets alpha to 255.
            const uint8_t* in = source + (sourceDepth / 8) * x;
            if (rgb) {
                StoreRgba(pixel, in[0], in[1], in[2]);
            } else {
                StoreRgba(pixel, in[2], in[1], in[0]);
            }
        }
    }
    return 1;
}
