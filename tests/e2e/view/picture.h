// Captured frames read back: an RGB picture from a PNG file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width × height × 3, row by row
    const uint8_t* At(int x, int y) const {
        return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                    3];
    }
};
bool ReadPicture(const std::string& path, Picture* out, std::string* error);

}  // namespace e2e
