#include "platform/base/whole_file_calls.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>

namespace whole_file {

bool ReadLink(int folder, const char* name, off_t sizeHint, std::string* text) {
    size_t size = sizeHint > 0 ? static_cast<size_t>(sizeHint) + 1 : 256;
    for (;;) {
        text->resize(size);
        const ssize_t got = readlinkat(folder, name, text->data(), size);
        if (got < 0)
            return false;
        if (static_cast<size_t>(got) < size) {
            text->resize(static_cast<size_t>(got));
            return true;
        }
        if (size > PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        size *= 2;  // the link changed since lstat, or the file system gives no size
    }
}

bool WriteAll(int descriptor, const uint8_t* bytes, size_t size, int* error) {
    while (size > 0) {
        const ssize_t wrote = write(descriptor, bytes, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            *error = wrote < 0 ? errno : EIO;
            return false;
        }
        bytes += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

bool WriteAllAt(int descriptor, const uint8_t* bytes, size_t size, off_t at, int* error) {
    while (size > 0) {
        const ssize_t wrote = pwrite(descriptor, bytes, size, at);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            *error = wrote < 0 ? errno : EIO;
            return false;
        }
        bytes += wrote;
        size -= static_cast<size_t>(wrote);
        at += wrote;
    }
    return true;
}

}  // namespace whole_file
