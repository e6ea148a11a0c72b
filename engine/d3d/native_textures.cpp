// Native textures: the body of chunk 21.
#include "engine/d3d/native_textures.h"

#include <cstring>
#include <limits>

#include "engine/core/errors.h"
#include "engine/core/rasters.h"
#include "engine/core/streams.h"
#include "engine/core/textures.h"
#include "engine/d3d/dds_data.h"
#include "platform/base/little_endian.h"

namespace {

constexpr uint8_t kPlatformTag[4] = {'D', '3', 'D', 0};
constexpr uint32_t kPlatformBodyBytes = 8;
constexpr uint32_t kWrittenVersion = 0x303;

// The body's size, or 0 when the texture cannot be written: without a raster, or with a
// name its string chunk's reader would refuse (StringStreamCanWrite records why), so that the
// dictionary's writer, which measures every texture first, refuses it before its first byte.
uint64_t BodySize(const Texture* texture) {
    if (texture == nullptr || texture->raster == nullptr || !StringStreamCanWrite(texture->name) ||
        !StringStreamCanWrite(texture->maskName)) {
        return 0;
    }
    const uint64_t ddsLength = DriverDdsLength(texture->raster);
    if (ddsLength == 0)
        return 0;
    const uint64_t size = ChunkHeaderSize + kPlatformBodyBytes + ChunkHeaderSize +
                          StringStreamGetSize(texture->name) + ChunkHeaderSize +
                          StringStreamGetSize(texture->maskName) + ChunkHeaderSize + ddsLength;
    return size <= std::numeric_limits<uint32_t>::max() ? size : 0;
}

// The next struct chunk: its size, or false (a version outside 0x301-0x303 recorded).
bool FindStruct(Stream* stream, uint32_t* size) {
    uint32_t version = 0;
    if (StreamFindChunk(stream, ChunkTypeStruct, size, &version) == 0)
        return false;
    if (!ChunkVersionIsValid(version)) {
        ErrorRaiseCommon(ErrorChunkVersion);
        return false;
    }
    return true;
}

// The mode word of a body written for this platform, or false.
bool ReadPlatformBody(Stream* stream, uint32_t* modes) {
    uint32_t size = 0;
    uint8_t body[kPlatformBodyBytes];
    if (!FindStruct(stream, &size) || size < kPlatformBodyBytes ||
        StreamRead(stream, body, kPlatformBodyBytes) != kPlatformBodyBytes ||
        std::memcmp(body, kPlatformTag, sizeof(kPlatformTag)) != 0) {
        return false;
    }
    // Only the first 8 bytes mean anything; a longer body's surplus is passed over.
    if (size > kPlatformBodyBytes && StreamSkip(stream, size - kPlatformBodyBytes) == nullptr)
        return false;
    *modes = LittleEndianLoad32(body + 4);
    return true;
}

Raster* ReadRaster(Stream* stream) {
    uint32_t size = 0;
    if (!FindStruct(stream, &size) || size < DdsHeaderBytes)
        return nullptr;
    return DriverReadDds(stream, size);
}

// A texture of the raster with its modes and names, or null (the raster destroyed).
Texture* MakeTexture(Raster* raster, uint32_t modes, const char* name, const char* maskName) {
    Texture* texture = TextureCreate(raster);
    if (texture == nullptr) {
        RasterDestroy(raster);
        return nullptr;
    }
    TextureSetFilterMode(texture, static_cast<int32_t>(modes & 0xFF));
    TextureSetAddressMode(texture, static_cast<int32_t>((modes >> 8) & 0xFF));
    if (TextureSetName(texture, name) == nullptr ||
        TextureSetMaskName(texture, maskName) == nullptr) {
        TextureDestroy(texture);
        return nullptr;
    }
    return texture;
}

}  // namespace

int32_t DriverNativeTextureGetSize(uint32_t* out, const Texture* texture) {
    const uint64_t size = BodySize(texture);
    if (out == nullptr || size == 0)
        return 0;
    *out = static_cast<uint32_t>(size);
    return 1;
}

int32_t DriverNativeTextureRead(Stream* stream, Texture** out) {
    if (stream == nullptr || out == nullptr)
        return 0;
    *out = nullptr;
    uint32_t modes = 0;
    if (!ReadPlatformBody(stream, &modes))
        return 0;
    char* name = StringStreamRead(stream);
    if (name == nullptr)
        return 0;
    char* maskName = StringStreamRead(stream);
    Raster* raster = maskName != nullptr ? ReadRaster(stream) : nullptr;
    if (raster != nullptr)
        *out = MakeTexture(raster, modes, name, maskName);
    StringFree(name);
    StringFree(maskName);
    return *out != nullptr ? 1 : 0;
}

int32_t DriverNativeTextureWrite(Stream* stream, const Texture* texture) {
    if (stream == nullptr || texture == nullptr || texture->raster == nullptr)
        return 0;
    const uint64_t ddsLength = DriverDdsLength(texture->raster);
    if (ddsLength == 0 || ddsLength > std::numeric_limits<uint32_t>::max())
        return 0;
    uint8_t body[kPlatformBodyBytes];
    std::memcpy(body, kPlatformTag, sizeof(kPlatformTag));
    const uint32_t modes = (static_cast<uint32_t>(texture->filterMode) & 0xFF) |
                           (static_cast<uint32_t>(texture->addressMode) & 0xFF) << 8;
    LittleEndianStore32(body + 4, modes);
    const bool written =
        StreamWriteChunkHeader(stream, ChunkTypeStruct, kPlatformBodyBytes, kWrittenVersion) !=
            nullptr &&
        StreamWrite(stream, body, sizeof(body)) != nullptr &&
        StringStreamWrite(texture->name, stream) != nullptr &&
        StringStreamWrite(texture->maskName, stream) != nullptr &&
        StreamWriteChunkHeader(stream, ChunkTypeStruct, static_cast<uint32_t>(ddsLength),
                               kWrittenVersion) != nullptr &&
        DriverWriteDds(stream, texture->raster) != nullptr;
    return written ? 1 : 0;
}
