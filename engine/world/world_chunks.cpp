// Helpers of the world library's chunk readers.
#include "engine/world/world_chunks.h"

#include <cstring>

#include "engine/core/errors.h"
#include "engine/core/streams.h"
#include "engine/world/materials.h"

// Finds chunks by type and turns their bodies into plain values for the world library's readers. A
// reader finds its chunk, copies the body into a zeroed record, then takes words and reals out of
// that record by offset, converted from little-endian.
bool WorldFindChunk(Stream* stream, uint32_t type, uint32_t* size) {
    uint32_t version = 0;
    if (StreamFindChunk(stream, type, size, &version) == 0)
        return false;
    if (!ChunkVersionIsValid(version)) {
        ErrorRaiseCommon(ErrorChunkVersion);
        return false;
    }
    return true;
}

bool WorldReadStructRecord(Stream* stream, uint32_t size, uint8_t* record, uint32_t recordSize) {
    std::memset(record, 0, recordSize);
    // With a 16-byte record, a 20-byte body is read for 16 and skipped for 4; a 12-byte body
    // leaves the last 4 bytes 0.
    const uint32_t taken = size < recordSize ? size : recordSize;
    if (StreamRead(stream, record, taken) != taken)
        return false;
    return size == taken || StreamSkip(stream, size - taken) != nullptr;
}

uint32_t WorldRecordWord(const uint8_t* record, uint32_t offset) {
    uint32_t word = 0;
    std::memcpy(&word, record + offset, sizeof(word));
    Int32ArrayFromLittleEndian(&word, sizeof(word));
    return word;
}

bool WorldRecordReals(const uint8_t* record, uint32_t offset, float* out, uint32_t count) {
    // The caller keeps offset + 4 * count within the record.
    std::memcpy(out, record + offset, 4 * static_cast<size_t>(count));
    RealArrayFromLittleEndian(out, 4 * count);
    return StreamRealsAreFinite(out, 4 * count);
}

bool WorldSurfaceIsFinite(const SurfaceProperties* surface) {
    const float reals[3] = {surface->ambient, surface->second, surface->diffuse};
    return StreamRealsAreFinite(reals, sizeof(reals));
}

uint32_t WorldChunkClampSize(uint64_t size) {
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}
