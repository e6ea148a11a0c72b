#include "platform/win32/png_writer.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <vector>

#include "platform/base/whole_file.h"

namespace {

void PngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    if (error != nullptr) {
        *error = message;
    }
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// The file keeps the errno of a failed write: libpng's own text for it ("Write Error") would
// say nothing of why.
void PngWrite(png_structp png, png_bytep bytes, size_t size) {
    if (!WholeFileWrite(static_cast<WholeFile*>(png_get_io_ptr(png)), bytes, size)) {
        png_error(png, "write failed");
    }
}

void PngFlush(png_structp) {}

// Kept apart so that no local of the caller lives across the longjmp of a libpng error.
bool WriteRows(png_structp png, png_infop info, WholeFile* file, uint32_t width, uint32_t height,
               png_bytep* rows, const PngWriteOptions& options) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_write_fn(png, file, PngWrite, PngFlush);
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

// Whether the descriptor is the file standard output is: what the open reached, compared by
// device and inode, so that every name of it counts (a second open could reach another file).
// A standard output that cannot be written counts for none: one started closed holds
// /dev/null read-only (platform/base/standard_streams.h), which a capture named /dev/stdout
// reaches; taken for standard output, `>&-` ended with status 0 and the line on standard error,
// where the line's failure is to be said (Bad file descriptor, status 3).
bool IsStandardOutput(int descriptor) {
    struct stat opened {
    }, output{};
    const int access = fcntl(STDOUT_FILENO, F_GETFL);
    return access >= 0 && (access & O_ACCMODE) != O_RDONLY && fstat(descriptor, &opened) == 0 &&
           fstat(STDOUT_FILENO, &output) == 0 && opened.st_dev == output.st_dev &&
           opened.st_ino == output.st_ino;
}

}  // namespace

bool WritePngRgb(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height,
                 std::string* error, const PngWriteOptions& options, bool* toStandardOutput) {
    if (toStandardOutput != nullptr)
        *toStandardOutput = false;
    std::string reason;
    if (width == 0 || height == 0 || rgb == nullptr) {
        reason = "empty image";
    } else {
        WholeFile file;
        if (WholeFileOpen(&file, path, &reason)) {
            if (toStandardOutput != nullptr)
                *toStandardOutput = IsStandardOutput(file.descriptor);
            std::string message;
            png_structp png =
                png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, PngError, PngWarning);
            png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
            std::vector<png_bytep> rows(png != nullptr && info != nullptr ? height : 0);
            for (uint32_t y = 0; y < rows.size(); ++y) {
                rows[y] = const_cast<png_bytep>(rgb + static_cast<size_t>(y) * width * 3);
            }
            const bool encoded =
                !rows.empty() && WriteRows(png, info, &file, width, height, rows.data(), options);
            png_destroy_write_struct(&png, &info);
            if (encoded || file.error != 0) {
                // A failed write has its reason in the file; a good one is put in place here.
                if (WholeFileFinish(&file, &reason)) {
                    if (error != nullptr)
                        *error = reason;  // what was left beside it, if anything
                    return true;
                }
            } else {
                const std::string left = WholeFileAbandon(&file);
                reason =
                    "cannot be written (" + (message.empty() ? "out of memory" : message) + ")";
                if (!left.empty())
                    reason += "; " + left;
            }
        }
    }
    if (error != nullptr) {
        *error = reason;
    }
    return false;
}
