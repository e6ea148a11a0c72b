// PNG files of captured frames (libpng).
#pragma once

#include <cstdint>
#include <string>

// Writes an 8-bit RGB image (rows of width * 3 bytes, no padding). False with a message on
// failure; a partly written file is removed.
bool WritePngRgb(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height,
                 std::string* error);
