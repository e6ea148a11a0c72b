// DDS data: a texture raster's surface written as a DDS block (platform/base/dds_layout.h)
// and read back into a new texture raster, and textures read from ".dds" files.
//
// The block holds the level-0 surface description as the device reports it and every
// mip level's pixels, then a palettised surface's palette. Reading makes the surface the
// block describes: in the device's own format when the device offers it (compressed DXTn
// surfaces stay compressed and cannot be locked), otherwise in the device format that
// DriverMatchCompressedFormat picks for a DXTn block, filled level by level by blits that
// decompress. A device without mip-map filtering keeps level 0 only.
//
// Blocks come from files that anyone may replace, so the description is checked before
// any surface exists: sides from 1 to the device's largest texture side, a level count
// that the sides allow, a bit count of 4, 8, 16, 24 or 32 or a DXT1-DXT5 FourCC whose
// linear size is that of level 0, and pixels that fit in what the block still holds.
//
//   Raster* raster = DriverReadDds(stream, chunkSize);   // null: nothing left behind
//   DriverWriteDds(stream, raster);                      // null when a write failed
#pragma once

#include <cstdint>

#include "engine/d3d/driver_state.h"
#include "platform/base/dds_layout.h"

struct Raster;
struct Stream;
struct Texture;

// Writes the raster's DDS block; the raster, or null when its surface cannot be
// described or locked, or a write fails.
Raster* DriverWriteDds(Stream* stream, Raster* raster);
// The length of the raster's DDS block (each level locked to learn its size; a level that
// cannot be locked counts 0); 0 when the raster has no surface.
uint64_t DriverDdsLength(Raster* raster);

// Reads a DDS block into a new texture raster, or null. expectedLength is the length of
// the chunk holding the block: bytes of it that the block does not use are skipped, and
// nothing is read past it. 0: a file, read no further than the stream's end.
Raster* DriverReadDds(Stream* stream, uint32_t expectedLength);

// The device format for a DXTn description: the first one with at least 4 bits of red,
// green and blue and exactly the alpha bits of the FourCC (1 for DXT1, 4 for DXT2 and
// DXT3, 8 for DXT4 and DXT5), else the one of those with the most alpha bits; null for
// a description without FourCC or when no format has such channels.
DriverTextureFormat* DriverMatchCompressedFormat(const DDSURFACEDESC2* description);
// 1 when the device offers a DXTn texture format.
int32_t DriverIsCompressedFormatSupported();

// Reads "<folder><name>.dds" from the first folder of the image search path that holds
// a readable one, and makes a texture of it named name, with the mask name ("" for
// null). Null for a null name (ErrorInvalidArgument recorded), a name too long for a file name
// of 256 characters, or no readable file.
Texture* DriverReadDdsFile(const char* name, const char* maskName);

// The surface description of a DDS header and back; the surface-pointer word travels
// on its own (a pointer here, a 32-bit word in the block).
DDSURFACEDESC2 DriverSurfaceDescFromDds(const DdsDescription& dds);
DdsDescription DriverDdsFromSurfaceDesc(const DDSURFACEDESC2& description, uint32_t surfaceWord);
