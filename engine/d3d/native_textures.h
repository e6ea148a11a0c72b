// Native textures: the body of a texture dictionary's chunk 21, which the engine core
// frames and the driver fills (StandardFunctionNativeTextureGetSize, ...Read, ...Write).
//
//   struct chunk {1, 8, 0x303}   "D3D" and a zero byte; the mode word: filter mode in
//                                bits 0-7, address mode in bits 8-15 (little-endian)
//   string chunk                 the texture's name
//   string chunk                 its mask name
//   struct chunk {1, n, 0x303}   the DDS block of its raster (dds_data.h), n bytes
//
// Struct chunks of versions 0x301-0x303 are read. A body written for another platform
// (another tag) is refused without an error, with the stream behind the tag's 8 bytes.
#pragma once

#include <cstdint>

struct Stream;
struct Texture;

// The body's size. 0 when the texture has no surface, or a name or mask name longer than
// the string reader takes (StringStreamCanWrite: ErrorOutOfMemory recorded).
int32_t DriverNativeTextureGetSize(uint32_t* size, const Texture* texture);
// Reads the body at the stream into *texture: null on failure, a new texture with one
// reference on success. The body's size is not needed: every part is framed.
int32_t DriverNativeTextureRead(Stream* stream, Texture** texture);
// Writes exactly the size that DriverNativeTextureGetSize reported.
int32_t DriverNativeTextureWrite(Stream* stream, const Texture* texture);
