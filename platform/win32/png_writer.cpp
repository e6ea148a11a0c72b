#include "platform/win32/png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void PngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    if (error != nullptr) {
        *error = message;
    }
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// Kept apart so that no local of the caller lives across the longjmp of a libpng error.
bool WriteRows(png_structp png, png_infop info, FILE* file, uint32_t width, uint32_t height,
               png_bytep* rows, const PngWriteOptions& options) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, options.compressionLevel);
    if (!options.filtered)
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool WritePngRgb(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height,
                 std::string* error, const PngWriteOptions& options) {
    std::string message;
    if (width == 0 || height == 0 || rgb == nullptr) {
        if (error != nullptr) {
            *error = "empty image";
        }
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        if (error != nullptr) {
            *error = std::string("cannot be opened for writing (") + std::strerror(errno) + ")";
        }
        return false;
    }
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, PngError, PngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        std::remove(path.c_str());
        if (error != nullptr) {
            *error = "out of memory";
        }
        return false;
    }
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y) {
        rows[y] = const_cast<png_bytep>(rgb + static_cast<size_t>(y) * width * 3);
    }
    bool ok = WriteRows(png, info, file, width, height, rows.data(), options);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0) {
        ok = false;
        message = "cannot finish '" + path + "'";
    }
    if (!ok) {
        std::remove(path.c_str());
        if (error != nullptr) {
            *error = message;
        }
    }
    return ok;
}
