// The image chunk (type 24): a struct chunk {width, height, depth, stride}, the rows as
// held (padding included) and, for 4- and 8-bit images, the palette.
#include <cstring>

#include "engine/core/errors.h"
#include "engine/core/image_module.h"
#include "engine/core/images.h"
#include "engine/core/streams.h"
#include "platform/base/little_endian.h"

namespace {

constexpr uint32_t kStructBodySize = 16;

int32_t LoadSigned32(const uint8_t* bytes) {
    return static_cast<int32_t>(LittleEndianLoad32(bytes));
}

uint64_t PixelBytes(const Image* image) {
    return static_cast<uint64_t>(image->stride) * static_cast<uint64_t>(image->height);
}

// The struct's fields as the reader takes them, the one check of reader and writer: a
// depth the chunk holds (4, 8, 32), a stored stride that holds a row, and a size that an
// image may have (ImageCheckSize). ErrorInvalidImage when not.
bool StructFits(int32_t width, int32_t height, int32_t depth, int32_t stride) {
    if ((depth != 4 && depth != 8 && depth != 32) || width < 0 || height < 0 ||
        stride < (static_cast<int64_t>(depth) + 7) / 8 * width) {
        ErrorRaiseCommon(ErrorInvalidImage);
        return false;
    }
    return ImageCheckSize(width, height, depth, nullptr, 0) != 0;
}

// Reads length bytes (nothing for 0); false on a short read.
bool ReadExactly(Stream* stream, uint8_t* buffer, uint64_t length) {
    return length == 0 || StreamRead(stream, buffer, static_cast<uint32_t>(length)) == length;
}

}  // namespace

int32_t ImageStreamGetSize(const Image* image) {
    const uint64_t size = ChunkHeaderSize + kStructBodySize + PixelBytes(image) +
                          static_cast<uint64_t>(ImagePaletteBytesFor(image->depth));
    return static_cast<int32_t>(size);
}

namespace {

const Image* WriteImage(const Image* image, Stream* stream) {
    const int32_t depth = image->depth;
    const uint64_t pixelBytes = PixelBytes(image);
    const uint64_t paletteBytes = static_cast<uint64_t>(ImagePaletteBytesFor(depth));
    // Only what can be read back is written: the struct as the reader takes it, and the
    // pixels and palette that the chunk promises, within the block an image may have.
    if (!StructFits(image->width, image->height, depth, image->stride))
        return nullptr;
    if (pixelBytes + paletteBytes > ImageMaxBlockBytes ||
        (pixelBytes != 0 && image->pixels == nullptr) ||
        (paletteBytes != 0 && image->palette == nullptr)) {
        ErrorRaiseCommon(ErrorInvalidImage);
        return nullptr;
    }
    if (StreamWriteChunkHeader(stream, ChunkTypeImage, ImageStreamGetSize(image), 0x303) ==
            nullptr ||
        StreamWriteChunkHeader(stream, ChunkTypeStruct, kStructBodySize, 0x303) == nullptr) {
        return nullptr;
    }
    uint8_t header[kStructBodySize];
    LittleEndianStore32(header + 0, static_cast<uint32_t>(image->width));
    LittleEndianStore32(header + 4, static_cast<uint32_t>(image->height));
    LittleEndianStore32(header + 8, static_cast<uint32_t>(depth));
    LittleEndianStore32(header + 12, static_cast<uint32_t>(image->stride));
    if (StreamWrite(stream, header, sizeof(header)) == nullptr)
        return nullptr;
    if (pixelBytes != 0 &&
        StreamWrite(stream, image->pixels, static_cast<uint32_t>(pixelBytes)) == nullptr) {
        return nullptr;
    }
    if (paletteBytes != 0 &&
        StreamWrite(stream, image->palette, static_cast<uint32_t>(paletteBytes)) == nullptr) {
        return nullptr;
    }
    return image;
}

}  // namespace

const Image* ImageStreamWrite(const Image* image, Stream* stream) {
    return StreamWriteAnswer(stream, WriteImage(image, stream));
}

Image* ImageStreamRead(Stream* stream) {
    uint32_t size = 0;
    uint32_t version = 0;
    if (StreamFindChunk(stream, ChunkTypeStruct, &size, &version) == 0)
        return nullptr;
    uint8_t header[kStructBodySize];
    if (StreamRead(stream, header, sizeof(header)) != sizeof(header))
        return nullptr;
    const int32_t width = LoadSigned32(header + 0);
    const int32_t height = LoadSigned32(header + 4);
    const int32_t depth = LoadSigned32(header + 8);
    const int32_t storedStride = LoadSigned32(header + 12);

    // Everything is judged before anything is allocated.
    if (!StructFits(width, height, depth, storedStride))
        return nullptr;
    const uint64_t storedBytes =
        static_cast<uint64_t>(storedStride) * static_cast<uint64_t>(height) +
        static_cast<uint64_t>(ImagePaletteBytesFor(depth));
    if (ImageCheckSize(width, height, depth, stream, storedBytes) == 0)
        return nullptr;

    Image* image = ImageCreate(width, height, depth);
    if (image == nullptr)
        return nullptr;
    if (ImageAllocatePixels(image) == nullptr) {
        ImageDestroy(image);
        return nullptr;
    }
    bool ok = true;
    if (storedStride == image->stride) {
        ok = ReadExactly(stream, image->pixels, PixelBytes(image));
    } else {
        // A longer stored row: its tail is skipped; a shorter one (still a whole row of
        // pixels) fills the start of the image row.
        const int64_t taken = storedStride < image->stride ? storedStride : image->stride;
        for (int32_t y = 0; ok && y < height; ++y) {
            ok = ReadExactly(stream, image->pixels + static_cast<size_t>(y) * image->stride,
                             static_cast<uint64_t>(taken));
            if (ok && storedStride > taken)
                ok = StreamSkip(stream, static_cast<uint32_t>(storedStride - taken)) != nullptr;
        }
    }
    if (ok && image->palette != nullptr)
        ok =
            ReadExactly(stream, image->palette, static_cast<uint64_t>(ImagePaletteBytesFor(depth)));
    if (!ok) {
        ImageDestroy(image);
        return nullptr;
    }
    return image;
}
