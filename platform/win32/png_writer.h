// PNG files of captured frames (libpng), written whole or not at all (WholeFile).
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
// chunks. False with the reason on failure, which does not name the file: the system's error
// of the call that failed ("cannot be opened for writing (No such file or directory)",
// "cannot be written (No space left on device)"), then what the writer made and could not
// remove, with its path ("; an empty d/x.png is left (Operation not permitted)"). What was at
// the path is then left as it was: an earlier file keeps its bytes, and a device, a FIFO or a
// link is never removed (platform/base/whole_file.h). True once the path holds the PNG, *error
// then empty or what was left beside it ("a temporary /d/.x.png.korvel-7-0 is left
// (Input/output error)"), for the caller to say.
//
// toStandardOutput, when given, tells whether the path's open reached the very file standard
// output writes to (the same device and inode: /dev/stdout, /proc/self/fd/1, /dev/fd/1 or the
// file's own name, be it a file, a pipe or a terminal), whether the write then succeeded or not;
// never for a standard output that cannot be written (started closed, `>&-`).
bool WritePngRgb(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height,
                 std::string* error, const PngWriteOptions& options = {},
                 bool* toStandardOutput = nullptr);
