// Chunk headers, little-endian word arrays and string chunks.
#include <bit>
#include <cstring>

#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/memory_functions.h"
#include "engine/core/streams.h"
#include "platform/base/finite_reals.h"
#include "platform/base/little_endian.h"

namespace {

// Moves chunk headers, arrays of 32-bit words and strings between memory and a little-endian
// stream. Arrays are in host order in memory: writing converts a copy piece by piece, while
// reading converts the caller's array in place. Arrays of reals are also checked for NaN and
// infinity in both directions. A string is a chunk of its own, with a header followed by a
// zero-padded body, and its reader skips other chunks until it meets one. Reading only moves
// forward, so a body must be read or skipped before the next header is read.
void* SwapWordsIfBigEndian(void* array, uint32_t byteLength) {
    if constexpr (std::endian::native == std::endian::big) {
        auto* bytes = static_cast<uint8_t*>(array);
        for (uint32_t i = 0; i + 4 <= byteLength; i += 4) {
            std::swap(bytes[i], bytes[i + 3]);
            std::swap(bytes[i + 1], bytes[i + 2]);
        }
    }
    return array;
}

// Writes through a 256-byte local buffer so the caller's array is never converted in
// place and nothing is allocated.
Stream* WriteWords(Stream* stream, const void* array, uint32_t byteLength) {
    // The size is a multiple of four, so no word is split between two pieces and each piece can be
    // swapped alone. An array of 600 bytes goes out as 256, 256 and 88.
    uint8_t piece[256];
    const auto* source = static_cast<const uint8_t*>(array);
    while (byteLength > 0) {
        const uint32_t count = byteLength < sizeof(piece) ? byteLength : sizeof(piece);
        std::memcpy(piece, source, count);
        SwapWordsIfBigEndian(piece, count);
        if (StreamWrite(stream, piece, count) == nullptr)
            return nullptr;
        source += count;
        byteLength -= count;
    }
    return stream;
}

// An empty array succeeds without touching the stream. After a short read the array may be partly
// filled and is not converted, so its contents must be discarded.
Stream* ReadWords(Stream* stream, void* array, uint32_t byteLength) {
    if (byteLength == 0)
        return stream;
    if (StreamRead(stream, array, byteLength) != byteLength)
        return nullptr;
    SwapWordsIfBigEndian(array, byteLength);
    return stream;
}

// Reads the body of a string chunk into a new buffer of size + 1 bytes, terminated.
// A body the stream cannot deliver, or larger than any string the engine writes, is
// refused before anything is allocated.
uint8_t* ReadStringBody(Stream* stream, uint32_t size) {
    uint64_t remaining = 0;
    // A stream that cannot tell how much is left skips this test; a body that is too long then
    // shows up as a short read below.
    if (StreamGetRemaining(stream, &remaining) && size > remaining) {
        ErrorRaiseCore(CoreErrorEndOfStream);
        return nullptr;
    }
    if (!StringStreamBodyFits(size))
        return nullptr;
    auto* body = static_cast<uint8_t*>(MemoryAllocate(static_cast<size_t>(size) + 1));
    if (body == nullptr) {
        ErrorRaiseOutOfMemory(size);
        return nullptr;
    }
    if (size != 0 && StreamRead(stream, body, size) != size) {
        MemoryFree(body);
        return nullptr;
    }
    // The extra byte ends the string even when the body in the stream has no zero of its own. A
    // body of size 0 gives an empty string, not null.
    body[size] = 0;
    return body;
}

}  // namespace

// Reversing the bytes of a word is its own inverse, so the conversions to and from little-endian
// share one routine. They work in place and return the same pointer.
void* Int32ArrayToLittleEndian(void* array, uint32_t byteLength) {
    return SwapWordsIfBigEndian(array, byteLength);
}
void* Int32ArrayFromLittleEndian(void* array, uint32_t byteLength) {
    return SwapWordsIfBigEndian(array, byteLength);
}
void* RealArrayToLittleEndian(void* array, uint32_t byteLength) {
    return SwapWordsIfBigEndian(array, byteLength);
}
void* RealArrayFromLittleEndian(void* array, uint32_t byteLength) {
    return SwapWordsIfBigEndian(array, byteLength);
}

bool StreamRealsAreFinite(const void* array, uint32_t byteLength) {
    if (!RealsAreFinite(static_cast<const float*>(array), byteLength / 4)) {
        ErrorRaiseCommon(ErrorInvalidParameter, "real not a finite number");
        return false;
    }
    return true;
}

Stream* StreamWriteInt32Array(Stream* stream, const void* array, uint32_t byteLength) {
    return WriteWords(stream, array, byteLength);
}
Stream* StreamWriteRealArray(Stream* stream, const void* array, uint32_t byteLength) {
    // The check covers the whole array before the first byte is written, so a refused array leaves
    // no partial data behind, only a stream marked as failed.
    if (!StreamRealsAreFinite(array, byteLength)) {
        StreamMarkFailed(stream);
        return nullptr;
    }
    return WriteWords(stream, array, byteLength);
}
Stream* StreamReadInt32Array(Stream* stream, void* array, uint32_t byteLength) {
    return ReadWords(stream, array, byteLength);
}
Stream* StreamReadRealArray(Stream* stream, void* array, uint32_t byteLength) {
    if (ReadWords(stream, array, byteLength) == nullptr)
        return nullptr;
    // Every caller reads a file: a NaN or an infinity there is damage, never a value.
    return StreamRealsAreFinite(array, byteLength) ? stream : nullptr;
}

// The header is three words: type at 0, size at 4 and version at 8. The size counts the body
// alone, which is why StreamFindChunk can skip exactly that many bytes after a header.
Stream* StreamWriteChunkHeader(Stream* stream, uint32_t type, uint32_t size, uint32_t version) {
    uint8_t header[ChunkHeaderSize];
    LittleEndianStore32(header, type);
    LittleEndianStore32(header + 4, size);
    LittleEndianStore32(header + 8, version);
    return StreamWrite(stream, header, sizeof(header));
}

// Any output pointer may be null, and none is written unless the whole header was read.
int32_t StreamReadChunkHeader(Stream* stream, uint32_t* type, uint32_t* size, uint32_t* version) {
    uint8_t header[ChunkHeaderSize];
    if (StreamRead(stream, header, sizeof(header)) != sizeof(header))
        return 0;
    if (type != nullptr)
        *type = LittleEndianLoad32(header);
    if (size != nullptr)
        *size = LittleEndianLoad32(header + 4);
    if (version != nullptr)
        *version = LittleEndianLoad32(header + 8);
    return 1;
}

// On success the stream stands at the first byte of the found chunk's body. Chunks of other types
// are skipped whole, so a match nested inside one of them is not found. On failure the outputs are
// untouched, but the stream has moved.
int32_t StreamFindChunk(Stream* stream, uint32_t type, uint32_t* size, uint32_t* version) {
    uint32_t foundType = 0, foundSize = 0, foundVersion = 0;
    if (StreamReadChunkHeader(stream, &foundType, &foundSize, &foundVersion) == 0)
        return 0;
    // Every pass consumes a header and skips a body, so a finite stream always ends.
    while (foundType != type) {
        if (StreamSkip(stream, foundSize) == nullptr)
            return 0;
        if (StreamReadChunkHeader(stream, &foundType, &foundSize, &foundVersion) == 0)
            return 0;
    }
    if (size != nullptr)
        *size = foundSize;
    if (version != nullptr)
        *version = foundVersion;
    return 1;
}

Stream* StreamReadChunkHeaderInfo(Stream* stream, ChunkHeaderInfo* info) {
    if (StreamReadChunkHeader(stream, &info->type, &info->size, &info->version) == 0) {
        return nullptr;
    }
    info->isContainer = ChunkIsContainer(info->type);
    return stream;
}

// Decides from the type alone, without looking at the body. A type not listed counts as no
// container, so a new container type has to be added here.
int32_t ChunkIsContainer(uint32_t type) {
    switch (type) {
        case 5:
        case ChunkTypeTexture:
        case ChunkTypeMaterial:
        case ChunkTypeMaterialList:
        case ChunkTypeWorldSector:
        case ChunkTypePlaneSector:
        case ChunkTypeWorld:
        case ChunkTypeFrameList:
        case ChunkTypeGeometry:
        case ChunkTypeModelSet:
        case ChunkTypeLight:
        case ChunkTypeModelInstance:
            return 1;
        default:
            return 0;
    }
}

namespace {

uint64_t StringBodyBytes(const char* s) {
    const uint64_t length = s != nullptr ? std::strlen(s) : 0;
    // Adds one byte for the terminator, then rounds up to a multiple of four: "abc" takes 4 bytes,
    // "abcd" takes 8, and null or an empty string takes 4. The 64-bit arithmetic keeps the
    // rounding from wrapping before the size checks.
    return (length + 1 + 3) & ~uint64_t{3};
}

}  // namespace

uint32_t StringStreamGetSize(const char* s) {
    const uint64_t size = StringBodyBytes(s);
    // Zero means the size does not fit in 32 bits. It cannot be confused with a real size, since
    // the smallest is 4.
    return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

bool StringStreamBodyFits(uint64_t size) {
    if (size > StringStreamMaxBody) {
        ErrorRaiseOutOfMemory(size);
        return false;
    }
    return true;
}

bool StringStreamCanWrite(const char* s) {
    return StringStreamBodyFits(StringBodyBytes(s));
}

Stream* StringStreamWrite(const char* s, Stream* stream) {
    if (s == nullptr)
        s = "";
    // Checked before the header goes out, so a string that is too long leaves no header without a
    // body.
    if (!StringStreamCanWrite(s)) {
        StreamMarkFailed(stream);
        return nullptr;
    }
    const uint32_t size = StringStreamGetSize(s);
    if (StreamWriteChunkHeader(stream, ChunkTypeString, size, EngineVersion) == nullptr) {
        return nullptr;
    }
    const uint32_t length = static_cast<uint32_t>(std::strlen(s));
    if (length != 0 && StreamWrite(stream, s, length) == nullptr)
        return nullptr;
    const uint8_t zeros[4] = {0, 0, 0, 0};
    // The padding is between 1 and 4 bytes, so the four zeros suffice and the body always ends in
    // at least one: "abc" gets 1, "abcd" gets 4.
    return StreamWrite(stream, zeros, size - length);
}

// Returns a newly allocated string that the caller releases with StringFree. The version is
// checked on each header, skipped chunks included, so an invalid one ends the search before its
// size is used.
char* StringStreamRead(Stream* stream) {
    for (;;) {
        uint32_t type = 0, size = 0, version = 0;
        if (StreamReadChunkHeader(stream, &type, &size, &version) == 0)
            return nullptr;
        if (!ChunkVersionIsValid(version)) {
            ErrorRaise(ErrorPluginCommon, ErrorMakeCode(ErrorChunkVersion, type));
            return nullptr;
        }
        if (type == ChunkTypeString) {
            return reinterpret_cast<char*>(ReadStringBody(stream, size));
        }
        if (type == ChunkTypeUnicodeString) {
            uint8_t* units = ReadStringBody(stream, size);
            if (units == nullptr)
                return nullptr;
            // Each unit is two bytes, so an odd last byte is ignored: a size of 7 gives 3
            // characters.
            const uint32_t count = size / 2;
            auto* text = static_cast<char*>(MemoryAllocate(static_cast<size_t>(count) + 1));
            if (text == nullptr) {
                MemoryFree(units);
                ErrorRaiseOutOfMemory(count);
                return nullptr;
            }
            // Keeps the first, low byte of each little-endian unit, so the bytes 0x41 0x00 become
            // "A". The high byte is dropped.
            for (uint32_t i = 0; i < count; ++i)
                text[i] = static_cast<char>(units[2 * i]);
            text[count] = 0;
            MemoryFree(units);
            return text;
        }
        if (size != 0 && StreamSkip(stream, size) == nullptr)
            return nullptr;
    }
}

int32_t StringFree(char* s) {
    MemoryFree(s);
    return 1;
}
