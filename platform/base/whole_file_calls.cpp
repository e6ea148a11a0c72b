#include "platform/base/whole_file_calls.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>

namespace whole_file {

bool CannotDoNow(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO ||
           error == ENOBUFS;
}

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

namespace {

// Every byte written, a short or interrupted write asked again for the rest (Uninterrupted): at
// `at`, or at the descriptor's offset where `at` is negative.
bool WriteEvery(int descriptor, const uint8_t* bytes, size_t size, off_t at, int* error) {
    while (size > 0) {
        const ssize_t wrote = Uninterrupted([&] {
            return at < 0 ? write(descriptor, bytes, size) : pwrite(descriptor, bytes, size, at);
        });
        if (wrote <= 0) {
            *error = wrote < 0 ? errno : EIO;
            return false;
        }
        bytes += wrote;
        size -= static_cast<size_t>(wrote);
        if (at >= 0)
            at += wrote;
    }
    return true;
}

}  // namespace

bool WriteAll(int descriptor, const uint8_t* bytes, size_t size, int* error) {
    return WriteEvery(descriptor, bytes, size, -1, error);
}

bool WriteAllAt(int descriptor, const uint8_t* bytes, size_t size, off_t at, int* error) {
    return WriteEvery(descriptor, bytes, size, at, error);
}

}  // namespace whole_file
