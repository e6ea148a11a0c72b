/*
 * Decodes a PNG file into packed RGB bytes through libpng's simplified interface, reporting
 * failures as the path followed by libpng's message.
 */
#include "tests/e2e/view/picture.h"

#include <png.h>

#include <cstring>

namespace e2e {

bool ReadPicture(const std::string& path, Picture* out, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        *error = path + ": " + image.message;
        return false;
    }
    // Must precede PNG_IMAGE_SIZE, which depends on the format: at three bytes a pixel, 10 x 4
    // pixels take 120.
    image.format = PNG_FORMAT_RGB;
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->rgb.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr)) {
        *error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace e2e
