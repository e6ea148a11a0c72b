// PNG files of captured frames (libpng).
#pragma once

#include <cstdint>
#include <string>

// How the rows are stored: the zlib level (0-9), and whether libpng filters the rows
// (its adaptive choice) or stores them unfiltered. Captures favour speed; generated
// resources use level 9 unfiltered.
struct PngWriteOptions {
    int compressionLevel = 3;
    bool filtered = true;
};

// Writes an 8-bit RGB image (rows of width * 3 bytes, no padding), with no ancillary
// chunks. False with the reason on failure ("cannot be opened for writing (No such file or
// directory)"), which does not name the file; a partly written file is removed.
bool WritePngRgb(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height,
                 std::string* error, const PngWriteOptions& options = {});
