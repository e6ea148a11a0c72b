// What the world library's chunk readers and writers share: finding the next chunk of a
// type with a readable version, struct records read into zeroed bytes, their
// little-endian fields, the check of surface factors, and body sizes as a chunk header
// holds them. Nothing outside engine/world includes this.
#pragma once

#include <cstdint>

struct Stream;
struct SurfaceProperties;

// Finds the next chunk of that type (skipping others) and checks its version
// (ErrorChunkVersion). False when it is missing or of a wrong version.
bool WorldFindChunk(Stream* stream, uint32_t type, uint32_t* size);
// Reads a struct body of size bytes into record (recordSize bytes, zeroed first): at
// most recordSize bytes are read and the rest of a longer struct is skipped, so a
// shorter struct leaves the missing fields 0. False on a short read.
bool WorldReadStructRecord(Stream* stream, uint32_t size, uint8_t* record, uint32_t recordSize);
// The little-endian 32-bit field at offset of a record.
uint32_t WorldRecordWord(const uint8_t* record, uint32_t offset);
// The count little-endian reals from offset of a record into out. A NaN or an infinity in
// a file is damage: false, with ErrorInvalidParameter, when any of them is one.
bool WorldRecordReals(const uint8_t* record, uint32_t offset, float* out, uint32_t count);
// Whether the three factors are finite numbers, as every chunk that holds them takes them;
// false with the error of StreamRealsAreFinite. The setters of factors ask it too.
bool WorldSurfaceIsFinite(const SurfaceProperties* surface);
// A body size as a chunk header holds it: sizes beyond 32 bits give UINT32_MAX (which
// the writers then refuse to write).
uint32_t WorldChunkClampSize(uint64_t size);
