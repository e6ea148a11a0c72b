#include "platform/base/whole_file_stream.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "platform/base/message.h"
#include "platform/base/whole_file.h"

#ifndef __GLIBC__
#error \
    "The writer's streams are the C library's own cookie streams, whose position only glibc's is known to keep (StreamWrite)"
#endif

namespace {

// What glibc's FILE holds in its cached position (_offset) where it does not know it: it then
// asks the stream's seek.
constexpr off64_t kPositionUnknown = -1;

struct WholeStream {
    WholeFile file;  // its bytes are the stream's contents
    size_t position = 0;
    bool readable = false;
    int failed = 0;  // the error of a write that failed: the close gives the file up
    bool givenUp = false;
    std::FILE* stream = nullptr;
};

// Lasts from program load to exit: the writer's open streams, for WholeFileStreamGiveUp.
std::mutex openStreamsLock;
std::map<std::FILE*, WholeStream*> openStreams;

thread_local std::string latestWords;

ssize_t StreamRead(void* cookie, char* buffer, size_t size) {
    auto* stream = static_cast<WholeStream*>(cookie);
    if (!stream->readable) {
        errno = EBADF;
        return -1;
    }
    const std::vector<uint8_t>& bytes = stream->file.bytes;
    const size_t count =
        stream->position < bytes.size() ? std::min(size, bytes.size() - stream->position) : 0;
    if (count > 0)
        std::memcpy(buffer, bytes.data() + stream->position, count);
    stream->position += count;
    return static_cast<ssize_t>(count);
}

ssize_t StreamWrite(void* cookie, const char* buffer, size_t size) {
    auto* stream = static_cast<WholeStream*>(cookie);
    if (stream->failed != 0) {
        errno = stream->failed;
        return -1;
    }
    std::vector<uint8_t>& bytes = stream->file.bytes;
    try {
        const size_t end = stream->position + size;
        if (end < stream->position)
            throw std::bad_alloc();
        if (end > bytes.size())
            bytes.resize(end);  // a gap after a seek past the end is zeros, as in a file
        if (size > 0)
            std::memcpy(bytes.data() + stream->position, buffer, size);
        stream->position = end;
    } catch (const std::exception&) {
        stream->failed = ENOMEM;
        errno = ENOMEM;
        return -1;
    }
    // One truth for the position, this stream's: glibc's cookie streams cache the position they
    // last sought to (the flush before a seek sets it) and, unlike its file streams, do not move
    // it on by what they then write, so that a seek from the current position or a tell in a
    // "+" mode came out short by the bytes flushed (fputs "0123456789", fseek 2, fputc, fseek +1:
    // ftell 3, where fopen's says 4). Forgotten here, the cache is asked of StreamSeek again.
    stream->stream->_offset = kPositionUnknown;
    return static_cast<ssize_t>(size);
}

int StreamSeek(void* cookie, off64_t* offset, int whence) {
    auto* stream = static_cast<WholeStream*>(cookie);
    const off64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<off64_t>(stream->position)
                         : whence == SEEK_END ? static_cast<off64_t>(stream->file.bytes.size())
                                              : -1;
    off64_t at = 0;
    if (base < 0 || __builtin_add_overflow(base, *offset, &at) || at < 0) {
        errno = EINVAL;
        return -1;
    }
    stream->position = static_cast<size_t>(at);
    *offset = at;
    return 0;
}

int StreamClose(void* cookie) {
    auto* stream = static_cast<WholeStream*>(cookie);
    {
        const std::lock_guard<std::mutex> held(openStreamsLock);
        openStreams.erase(stream->stream);
    }
    int error = 0;
    if (stream->failed != 0 || stream->givenUp) {
        const std::string left = WholeFileAbandon(&stream->file);
        error = stream->failed;
        latestWords = (error != 0 ? MessageBecause("cannot be written", error) : "") +
                      (left.empty() ? "" : "; " + left);
    } else if (!WholeFileFinish(&stream->file, &latestWords)) {
        error = errno;
    }
    delete stream;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

}  // namespace

bool WholeFileStreamTakes(const char* mode) {
    return mode != nullptr && mode[0] == 'w' && mode[1 + std::strspn(mode + 1, "bt+ecm")] == 0;
}

std::FILE* WholeFileStreamOpenRefused(const char* mode, int error) {
    const bool writes = mode != nullptr && std::strpbrk(mode, "wa+") != nullptr;
    latestWords = MessageBecause(
        writes ? "cannot be opened for writing" : "cannot be opened for reading", error);
    errno = error;
    return nullptr;
}

std::FILE* WholeFileStreamOpen(const char* path, const char* mode) {
    if (!WholeFileStreamTakes(mode)) {
        std::FILE* opened = std::fopen(path, mode);
        if (opened == nullptr)
            return WholeFileStreamOpenRefused(mode, errno);
        latestWords.clear();
        return opened;
    }
    auto* stream = new (std::nothrow) WholeStream;
    if (stream == nullptr) {
        latestWords = MessageBecause("cannot be opened for writing", ENOMEM);
        errno = ENOMEM;
        return nullptr;
    }
    stream->readable = std::strchr(mode, '+') != nullptr;
    if (!WholeFileOpen(&stream->file, path, &latestWords)) {
        const int error = errno;
        delete stream;
        errno = error;
        return nullptr;
    }
    stream->stream =
        fopencookie(stream, stream->readable ? "w+" : "w",
                    cookie_io_functions_t{StreamRead, StreamWrite, StreamSeek, StreamClose});
    if (stream->stream == nullptr) {
        const int error = errno;
        const std::string left = WholeFileAbandon(&stream->file);
        latestWords = MessageBecause("cannot be opened for writing", error) +
                      (left.empty() ? "" : "; " + left);
        delete stream;
        errno = error;
        return nullptr;
    }
    std::FILE* opened = stream->stream;
    try {
        const std::lock_guard<std::mutex> held(openStreamsLock);
        openStreams.emplace(opened, stream);
    } catch (const std::exception&) {
        // A stream that could not be given up: given up now.
        stream->givenUp = true;
        std::fclose(opened);
        latestWords = MessageBecause("cannot be opened for writing", ENOMEM);
        errno = ENOMEM;
        return nullptr;
    }
    latestWords.clear();
    return opened;
}

bool WholeFileStreamGiveUp(std::FILE* stream) {
    const std::lock_guard<std::mutex> held(openStreamsLock);
    const auto found = openStreams.find(stream);
    if (found == openStreams.end())
        return false;
    found->second->givenUp = true;
    return true;
}

const std::string& WholeFileStreamWords() {
    return latestWords;
}

namespace {

bool IsWritersStream(std::FILE* stream) {
    const std::lock_guard<std::mutex> held(openStreamsLock);
    return openStreams.count(stream) != 0;
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::FILE* Reopen(const char* name, const char* path, const char* mode, std::FILE* stream) {
    using Freopen = std::FILE* (*)(const char*, const char*, std::FILE*);
    if (stream != nullptr && IsWritersStream(stream)) {
        errno = EBADF;
        return nullptr;
    }
    const Freopen library = Next<Freopen>(name);
    if (library == nullptr) {
        errno = ENOSYS;
        return nullptr;
    }
    return library(path, mode, stream);
}

}  // namespace

// The C library's freopen of a cookie stream reopens its structure as a file stream without
// closing the cookie (the writer's save lost, its descriptor kept), then writes through a wide
// pointer that a cookie stream does not have: a crash (SIGSEGV; with a null path, an assertion
// on its descriptor, -1). The writer's streams are refused here, left open as they were; every
// other stream goes to the C library's.
extern "C" std::FILE* freopen(const char* path, const char* mode, std::FILE* stream) {
    return Reopen("freopen", path, mode, stream);
}

extern "C" std::FILE* freopen64(const char* path, const char* mode, std::FILE* stream) {
    return Reopen("freopen64", path, mode, stream);
}
