// Binary streams (file handle, file name, memory, callbacks), chunk headers, arrays of
// little-endian 32-bit words and string chunks.
//
// A stream opened to write a file (a name with StreamAccessWrite, or a handle the default file
// functions opened "wb") writes it whole or not at all (engine/core/file_functions.h): the
// bytes reach the path at StreamClose, which returns 0 with ErrorStreamWrite (the system's
// reason as its text, errno its error) where they cannot, the earlier file left as it was. A
// write that failed, or a chunk writer that failed part way (a value it refuses, a chunk it
// cannot write: StreamMarkFailed), gives the file up at the close (0 with ErrorStreamWrite,
// nothing put at the path), and so does StreamAbandon, for a caller that fails for a reason
// of its own.
#pragma once

#include <cstddef>
#include <cstdint>

enum StreamKind : int32_t {
    StreamKindFile = 1,      // a file handle the caller opened through the file functions
    StreamKindFileName = 2,  // a file the stream opens by name
    StreamKindMemory = 3,
    StreamKindCustom = 4,
};

enum StreamAccess : int32_t {
    StreamAccessRead = 1,
    StreamAccessWrite = 2,
    StreamAccessAppend = 3,
};

using StreamCloseCallback = void (*)(void* data);
using StreamReadCallback = uint32_t (*)(void* data, void* buffer, uint32_t length);
using StreamWriteCallback = int32_t (*)(void* data, const void* buffer, uint32_t length);
using StreamSkipCallback = int32_t (*)(void* data, uint32_t length);

struct StreamMemoryDescriptor {
    void* buffer;  // for appending: from the engine's memory functions (it may be moved)
    uint32_t size;
};

struct StreamCustomDescriptor {
    StreamCloseCallback close;
    StreamReadCallback read;
    StreamWriteCallback write;
    StreamSkipCallback skip;
    void* data;
};

struct Stream {
    StreamKind kind;
    StreamAccess access;
    union {
        struct {
            void* handle;
            bool writeFailed;  // a write or a writer failed: the close gives the file up
        } file;
        struct {
            uint32_t position;  // bytes read or written so far
            uint32_t size;      // bytes to read, or bytes allocated when writing
            uint8_t* buffer;
        } memory;
        StreamCustomDescriptor custom;
    };
};

Stream* StreamOpen(StreamKind kind, StreamAccess access, void* data);
int32_t StreamClose(Stream* stream, StreamMemoryDescriptor* out);
// Closes a stream and gives up what was written to it: a file stream's file stays at its path
// as it was (FileGiveUp), a memory stream's buffer is freed (an appended one stays the
// caller's), a custom stream's close is called. 1, or 0 where the close of a file or the kind
// failed.
int32_t StreamAbandon(Stream* stream);
// Marks a stream that a writer failed to write part way, for a reason of its own (a value its
// reader would refuse, a chunk it cannot write) or a write's: a stream writing a file then
// gives the file up at its close, as after a write that failed, so that the file at its path
// stays as it was. Memory and custom streams are left as they are (their bytes are the
// caller's). Every chunk writer (a TypeStreamWrite, the arrays and string chunks) marks the
// stream it was given when it fails, through StreamWriteAnswer.
void StreamMarkFailed(Stream* stream);
// A writer's answer: what it wrote, or null with the stream marked (StreamMarkFailed).
template <typename Written>
Written* StreamWriteAnswer(Stream* stream, Written* written) {
    if (written == nullptr)
        StreamMarkFailed(stream);
    return written;
}
uint32_t StreamRead(Stream* stream, void* buffer, uint32_t length);
Stream* StreamWrite(Stream* stream, const void* buffer, uint32_t length);
Stream* StreamSkip(Stream* stream, uint32_t length);

// Bytes a read stream can still deliver, when the stream knows (memory streams, and
// streams over regular files opened by the default file functions).
bool StreamGetRemaining(const Stream* stream, uint64_t* remaining);

void* Int32ArrayToLittleEndian(void* array, uint32_t byteLength);
void* Int32ArrayFromLittleEndian(void* array, uint32_t byteLength);
void* RealArrayToLittleEndian(void* array, uint32_t byteLength);
void* RealArrayFromLittleEndian(void* array, uint32_t byteLength);

// Whether every float of the array (byteLength / 4 of them, in this machine's order) is a
// finite number; false with ErrorInvalidParameter ("real not a finite number") when one is
// not. The one check of the engine's chunks: their readers refuse what fails it, and their
// writers ask it of everything a chunk holds before the chunk's first byte.
bool StreamRealsAreFinite(const void* array, uint32_t byteLength);

Stream* StreamWriteInt32Array(Stream* stream, const void* array, uint32_t byteLength);
// Writes floats as a file holds them; an array that fails StreamRealsAreFinite is refused
// (null) and nothing of it is written.
Stream* StreamWriteRealArray(Stream* stream, const void* array, uint32_t byteLength);
Stream* StreamReadInt32Array(Stream* stream, void* array, uint32_t byteLength);
// Reads floats from a file: an array holding a NaN or an infinity is damage, refused with
// ErrorInvalidParameter (null; the array's contents are then not to be used).
Stream* StreamReadRealArray(Stream* stream, void* array, uint32_t byteLength);

enum ChunkType : uint32_t {
    ChunkTypeStruct = 1,
    ChunkTypeString = 2,
    ChunkTypeExtension = 3,
    ChunkTypeTexture = 6,
    ChunkTypeMaterial = 7,
    ChunkTypeMaterialList = 8,
    ChunkTypeWorldSector = 9,
    ChunkTypePlaneSector = 10,
    ChunkTypeWorld = 11,
    ChunkTypeFrameList = 14,
    ChunkTypeGeometry = 15,
    ChunkTypeModelSet = 16,
    ChunkTypeLight = 18,
    ChunkTypeUnicodeString = 19,
    ChunkTypeModelInstance = 20,
    ChunkTypeNativeTexture = 21,
    ChunkTypeTextureDictionary = 22,
    ChunkTypeImage = 24,
    ChunkTypeFont = 0x199,
    ChunkTypeMeshExtension = 0x50E,
};

constexpr uint32_t ChunkHeaderSize = 12;
constexpr uint32_t ChunkVersionMin = 0x301;
constexpr uint32_t ChunkVersionMax = 0x303;
inline bool ChunkVersionIsValid(uint32_t version) {
    return version >= ChunkVersionMin && version <= ChunkVersionMax;
}

struct ChunkHeaderInfo {
    uint32_t type;
    uint32_t size;
    uint32_t version;
    int32_t isContainer;
};

Stream* StreamWriteChunkHeader(Stream* stream, uint32_t type, uint32_t size, uint32_t version);
int32_t StreamReadChunkHeader(Stream* stream, uint32_t* type, uint32_t* size, uint32_t* version);
int32_t StreamFindChunk(Stream* stream, uint32_t type, uint32_t* size, uint32_t* version);
Stream* StreamReadChunkHeaderInfo(Stream* stream, ChunkHeaderInfo* info);
int32_t ChunkIsContainer(uint32_t type);

// Largest string chunk body that StringStreamRead accepts.
constexpr uint32_t StringStreamMaxBody = 1u << 20;
// Whether a string chunk body of that size is read back: at most StringStreamMaxBody, else
// false with ErrorOutOfMemory (the size), as StringStreamRead refuses it. The one check of the
// string reader and of the writers that store a string (a text of StringStreamMaxBody - 1
// characters at most: its body holds the terminating zero).
bool StringStreamBodyFits(uint64_t size);
// Whether the string (null: empty) is written as a chunk its reader reads back.
bool StringStreamCanWrite(const char* s);
uint32_t StringStreamGetSize(const char* s);
// Refuses (null, the stream marked) a string StringStreamCanWrite refuses, writing nothing.
Stream* StringStreamWrite(const char* s, Stream* stream);
char* StringStreamRead(Stream* stream);
int32_t StringFree(char* s);
