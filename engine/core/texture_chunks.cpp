// The texture chunk (type 6) and the texture-dictionary chunk (type 22) with its native
// texture chunks (type 21), whose bodies the device writes and reads.
#include <cstring>

#include "engine/core/device.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/rasters.h"
#include "engine/core/streams.h"
#include "engine/core/texture_module.h"
#include "platform/base/little_endian.h"

namespace {

constexpr uint32_t kStructBodySize = 4;
constexpr uint32_t kNoAutoMipmapBit = 1u << 16;
// Header and struct chunk of a texture chunk, and the headers of its two string chunks
// and its extension chunk.
constexpr int64_t kTextureFixedBytes = 12 + 4 + 12 + 12 + 12;
// The struct chunk of a dictionary chunk with its count.
constexpr int64_t kDictionaryStructBytes = 16;

// The struct word of a texture: filter and address modes, and whether mip levels were
// read from files of their own rather than generated.
uint32_t StructWord(const Texture* texture) {
    const bool noAuto = texture->raster != nullptr &&
                        (RasterGetFormat(texture->raster) & RasterFormatAutoMipmap) == 0;
    return (static_cast<uint32_t>(texture->filterMode) & 0xFF) |
           (static_cast<uint32_t>(texture->addressMode) & 0xFF) << 8 |
           (noAuto ? kNoAutoMipmapBit : 0);
}

// Finds the next struct chunk and reads its first four bytes into *word (zeros where a
// shorter body ends); the rest of a longer body is skipped. False when it is missing, of
// another version (ErrorChunkVersion) or cut short.
bool ReadStructWord(Stream* stream, uint32_t* word) {
    uint32_t size = 0, version = 0;
    if (StreamFindChunk(stream, ChunkTypeStruct, &size, &version) == 0)
        return false;
    if (!ChunkVersionIsValid(version)) {
        ErrorRaise(ErrorPluginCommon, ErrorMakeCode(ErrorChunkVersion, ChunkTypeStruct));
        return false;
    }
    const uint32_t taken = size < kStructBodySize ? size : kStructBodySize;
    uint8_t bytes[kStructBodySize] = {0, 0, 0, 0};
    if (taken != 0 && StreamRead(stream, bytes, taken) != taken)
        return false;
    if (size > taken && StreamSkip(stream, size - taken) == nullptr)
        return false;
    *word = LittleEndianLoad32(bytes);
    return true;
}

Stream* WriteStructWord(Stream* stream, uint32_t word) {
    if (StreamWriteChunkHeader(stream, ChunkTypeStruct, kStructBodySize, EngineVersion) == nullptr)
        return nullptr;
    Int32ArrayToLittleEndian(&word, sizeof(word));
    return StreamWrite(stream, &word, sizeof(word));
}

// Puts the module's mipmapping switches back as they were.
struct SavedSwitches {
    int32_t mipmapping;
    int32_t autoMipmapping;
    void Restore() const {
        TextureSetMipmapping(mipmapping);
        TextureSetAutoMipmapping(autoMipmapping);
    }
};

// The native size the device reports for the texture.
bool NativeSize(Texture* texture, uint32_t* size) {
    *size = 0;
    return EngineCallStandardFunction(StandardFunctionNativeTextureGetSize, size, texture, 0) != 0;
}

// What the dictionary chunk's struct and native texture chunks take, gathered by one
// walk over the dictionary.
struct DictionaryMeasure {
    int64_t size;    // the native texture chunks with their extensions
    uint32_t count;  // the textures
    bool ok;         // cleared when a texture's native size cannot be had
};

Texture* AddNativeSize(Texture* texture, void* data) {
    auto* measure = static_cast<DictionaryMeasure*>(data);
    uint32_t native = 0;
    if (!NativeSize(texture, &native)) {
        measure->ok = false;
        return nullptr;
    }
    measure->size += static_cast<int64_t>(native) + ChunkHeaderSize;
    measure->size += PluginRegistryGetExtensionSize(TextureGetRegistry(), texture) +
                     static_cast<int64_t>(ChunkHeaderSize);
    ++measure->count;
    return texture;
}

// The dictionary chunk's body size with its count of textures; 0 when a native size
// cannot be had or the chunk would not fit its header.
int32_t MeasureDictionary(TextureDictionary* dictionary, uint32_t* count) {
    DictionaryMeasure measure{kDictionaryStructBytes, 0, true};
    TextureDictionaryForAllTextures(dictionary, AddNativeSize, &measure);
    if (!measure.ok)
        return 0;
    *count = measure.count;
    const int64_t size = measure.size + ChunkHeaderSize +
                         PluginRegistryGetExtensionSize(TextureDictionaryGetRegistry(), dictionary);
    return size > INT32_MAX ? 0 : static_cast<int32_t>(size);
}

// Where the native texture chunks go, and whether all of them went.
struct DictionaryWrite {
    Stream* stream;
    bool ok;  // cleared by the texture that fails, which ends the walk
};

Texture* WriteNativeTexture(Texture* texture, void* data) {
    auto* writing = static_cast<DictionaryWrite*>(data);
    Stream* stream = writing->stream;
    uint32_t native = 0;
    const int64_t body = NativeSize(texture, &native)
                             ? static_cast<int64_t>(native) + ChunkHeaderSize +
                                   PluginRegistryGetExtensionSize(TextureGetRegistry(), texture)
                             : -1;
    if (body < 0 || body > UINT32_MAX ||
        StreamWriteChunkHeader(stream, ChunkTypeNativeTexture, static_cast<uint32_t>(body),
                               EngineVersion) == nullptr ||
        EngineCallStandardFunction(StandardFunctionNativeTextureWrite, stream, texture,
                                   static_cast<int32_t>(body)) == 0 ||
        PluginRegistryWriteExtension(TextureGetRegistry(), stream, texture) == nullptr) {
        writing->ok = false;
        return nullptr;
    }
    return texture;
}

}  // namespace

int32_t TextureStreamGetSize(const Texture* texture) {
    const int64_t size = kTextureFixedBytes + StringStreamGetSize(texture->name) +
                         StringStreamGetSize(texture->maskName) +
                         PluginRegistryGetExtensionSize(TextureGetRegistry(), texture);
    return size > INT32_MAX ? 0 : static_cast<int32_t>(size);
}

bool TextureStreamCanWrite(const Texture* texture) {
    return StringStreamCanWrite(texture->name) && StringStreamCanWrite(texture->maskName) &&
           TextureStreamGetSize(texture) != 0;
}

namespace {

Texture* WriteTexture(Texture* texture, Stream* stream) {
    if (!TextureStreamCanWrite(texture))
        return nullptr;
    const int32_t size = TextureStreamGetSize(texture);
    if (StreamWriteChunkHeader(stream, ChunkTypeTexture, static_cast<uint32_t>(size),
                               EngineVersion) == nullptr ||
        WriteStructWord(stream, StructWord(texture)) == nullptr ||
        StringStreamWrite(texture->name, stream) == nullptr ||
        StringStreamWrite(texture->maskName, stream) == nullptr ||
        PluginRegistryWriteExtension(TextureGetRegistry(), stream, texture) == nullptr) {
        return nullptr;
    }
    return texture;
}

}  // namespace

Texture* TextureStreamWrite(Texture* texture, Stream* stream) {
    return StreamWriteAnswer(stream, WriteTexture(texture, stream));
}

Texture* TextureStreamRead(Stream* stream) {
    uint32_t word = 0;
    if (!ReadStructWord(stream, &word))
        return nullptr;
    const int32_t filter = static_cast<int32_t>(word & 0xFF);
    const int32_t address = static_cast<int32_t>((word >> 8) & 0xFF);
    const bool noAuto = (word & kNoAutoMipmapBit) != 0;

    // The filter mode tells whether the texture had mip levels, the flag how they were
    // made; the switches say so to the reader for this one texture.
    const SavedSwitches saved{TextureGetMipmapping(), TextureGetAutoMipmapping()};
    if (filter >= TextureFilterMipNearest && filter <= TextureFilterLinearMipLinear) {
        TextureSetMipmapping(1);
        TextureSetAutoMipmapping(noAuto ? 0 : 1);
    } else {
        TextureSetMipmappingAndAuto(0);
    }
    char* name = StringStreamRead(stream);
    if (name == nullptr) {
        saved.Restore();
        return nullptr;
    }
    char* maskName = StringStreamRead(stream);
    if (maskName == nullptr) {
        saved.Restore();
        StringFree(name);
        return nullptr;
    }
    Texture* texture = TextureRead(name, maskName);
    StringFree(name);
    StringFree(maskName);
    if (texture == nullptr) {
        // The caller may go on reading behind this chunk.
        PluginRegistrySkipExtension(TextureGetRegistry(), stream);
        saved.Restore();
        return nullptr;
    }
    // Only a texture just loaded takes the chunk's modes; one found in a dictionary
    // keeps its own.
    if (texture->referenceCount == 1) {
        TextureSetFilterMode(texture, filter);
        TextureSetAddressMode(texture, address);
    }
    saved.Restore();
    if (PluginRegistryReadExtension(TextureGetRegistry(), stream, texture) == nullptr) {
        TextureDestroy(texture);
        return nullptr;
    }
    return texture;
}

int32_t TextureSetStreamCallbacks(uint32_t pluginId, PluginStreamRead read, PluginStreamWrite write,
                                  PluginStreamSize getSize) {
    return PluginRegistrySetStreamFunctions(TextureGetRegistry(), pluginId, read, write, getSize);
}

int32_t TextureDictionarySetStreamCallbacks(uint32_t pluginId, PluginStreamRead read,
                                            PluginStreamWrite write, PluginStreamSize getSize) {
    return PluginRegistrySetStreamFunctions(TextureDictionaryGetRegistry(), pluginId, read, write,
                                            getSize);
}

int32_t TextureDictionaryStreamGetSize(TextureDictionary* dictionary) {
    uint32_t count = 0;
    return MeasureDictionary(dictionary, &count);
}

namespace {

TextureDictionary* WriteDictionary(TextureDictionary* dictionary, Stream* stream) {
    uint32_t count = 0;
    const int32_t size = MeasureDictionary(dictionary, &count);
    if (size == 0 ||
        StreamWriteChunkHeader(stream, ChunkTypeTextureDictionary, static_cast<uint32_t>(size),
                               EngineVersion) == nullptr ||
        WriteStructWord(stream, count) == nullptr) {
        return nullptr;
    }
    DictionaryWrite writing{stream, true};
    TextureDictionaryForAllTextures(dictionary, WriteNativeTexture, &writing);
    const bool extension =
        PluginRegistryWriteExtension(TextureDictionaryGetRegistry(), stream, dictionary) != nullptr;
    return writing.ok && extension ? dictionary : nullptr;
}

}  // namespace

TextureDictionary* TextureDictionaryStreamWrite(TextureDictionary* dictionary, Stream* stream) {
    return StreamWriteAnswer(stream, WriteDictionary(dictionary, stream));
}

TextureDictionary* TextureDictionaryStreamRead(Stream* stream) {
    uint32_t count = 0;
    if (!ReadStructWord(stream, &count))
        return nullptr;
    TextureDictionary* dictionary = TextureDictionaryCreate();
    if (dictionary == nullptr)
        return nullptr;
    bool ok = true;
    // Each texture needs a chunk of its own, so a count larger than the stream ends
    // where the stream does.
    for (uint32_t i = 0; ok && i < count; ++i) {
        uint32_t size = 0, version = 0;
        if (StreamFindChunk(stream, ChunkTypeNativeTexture, &size, &version) == 0) {
            ok = false;
            break;
        }
        if (!ChunkVersionIsValid(version)) {
            ErrorRaise(ErrorPluginCommon, ErrorMakeCode(ErrorChunkVersion, ChunkTypeNativeTexture));
            ok = false;
            break;
        }
        Texture* texture = nullptr;
        if (EngineCallStandardFunction(StandardFunctionNativeTextureRead, stream, &texture,
                                       static_cast<int32_t>(size)) == 0 ||
            texture == nullptr) {
            ok = false;
            break;
        }
        if (PluginRegistryReadExtension(TextureGetRegistry(), stream, texture) == nullptr) {
            TextureDestroy(texture);  // not in the dictionary yet
            ok = false;
            break;
        }
        TextureDictionaryAddTexture(dictionary, texture);
    }
    if (ok && PluginRegistryReadExtension(TextureDictionaryGetRegistry(), stream, dictionary) ==
                  nullptr) {
        ok = false;
    }
    if (!ok) {
        TextureDictionaryDestroy(dictionary);  // with the textures read so far
        return nullptr;
    }
    return dictionary;
}

int32_t* TextureDictionaryStreamGetInfo(Stream* stream, int32_t out[2], int32_t* outSize) {
    uint32_t size = 0;
    if (StreamFindChunk(stream, ChunkTypeStruct, &size, nullptr) == 0)
        return nullptr;
    constexpr uint32_t kInfoBytes = 8;
    if (size < kInfoBytes) {
        // Too short to hold the information: consumed, nothing read from behind it.
        if (size != 0)
            StreamSkip(stream, size);
        return nullptr;
    }
    uint8_t bytes[kInfoBytes];
    if (StreamRead(stream, bytes, kInfoBytes) != kInfoBytes)
        return nullptr;
    *outSize = static_cast<int32_t>(size + ChunkHeaderSize);
    if (size > kInfoBytes && StreamSkip(stream, size - kInfoBytes) == nullptr)
        return nullptr;
    out[0] = bytes[0];
    out[1] = bytes[1];
    return out;
}
