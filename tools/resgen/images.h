// The procedural textures of the sample resources and their files. Each picture seeds
// the program's random-number generator with its own seed first, so pictures come out
// the same whatever order they are made in; every channel is at least 8, so that no
// texel can be taken for a colour key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/resgen/layout.h"

namespace resgen {

inline constexpr int kMinimumChannel = 8;

// An 8-bit RGB picture, rows top to bottom, width * 3 bytes each.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Paints the texture; false for a name without a painter.
bool PaintTexture(const TextureSpec& texture, Picture* picture);

// The extension of a texture's file: ".png" or ".bmp".
const char* TextureExtension(const TextureSpec& texture);
// The file name of a texture inside the texture folder: name + extension.
std::string TextureFileName(const TextureSpec& texture);

// A 24-bit bottom-up BMP with the 40-byte header (rows padded to 4 bytes, B G R).
std::vector<uint8_t> BmpBytes(const Picture& picture);

// Writes the picture in the texture's format: PNG (8-bit RGB, compression level 9,
// no filtering, so the bytes depend on the pixels only) or BMP. False with a message.
bool WritePicture(const TextureSpec& texture, const Picture& picture, const std::string& path,
                  std::string* error);

}  // namespace resgen
