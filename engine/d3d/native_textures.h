// Native textures: the body of a texture dictionary's chunk 21, which the engine core
// frames and the driver fills (standard functions 25-27).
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

// 25: a = out u32 body size, b = the Texture. 0 when the texture has no surface.
int32_t DriverNativeTextureGetSize(void* size, void* texture, int32_t c);
// 26: a = the Stream at the body, b = out Texture* (null on failure; a new texture with
// one reference on success). c, the body's size, is not needed: every part is framed.
int32_t DriverNativeTextureRead(void* stream, void* texture, int32_t bodySize);
// 27: a = the Stream, b = the Texture; writes exactly the size that 25 reported.
int32_t DriverNativeTextureWrite(void* stream, void* texture, int32_t bodySize);
