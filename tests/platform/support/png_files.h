// PNG files read back by the platform tests (the captures and the PNG writer's output), through
// libpng's simplified reader: the tests that include it link libpng.
//
//   const platform_test::Png png = platform_test::ReadPng(path);
//   ASSERT_TRUE(png.ok);   // png.width, png.height, png.rgb (rows of width * 3 bytes)
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform_test {

struct Png {
    bool ok = false;  // false when the file is missing or not a whole PNG
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

inline Png ReadPng(const std::string& path) {
    Png out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return out;
    }
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    out.ok = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
    out.width = image.width;
    out.height = image.height;
    return out;
}

}  // namespace platform_test
