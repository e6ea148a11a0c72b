// The capture writer's few ways with system calls (platform/base/whole_file.h), shared by its
// parts: a descriptor that closes itself, a call asked again where a signal interrupts it, the
// errors that say nothing of a file, a link's text read whole, bytes written whole.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace whole_file {

// A descriptor that closes itself.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() { Reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return descriptor_; }
    void Reset(int descriptor) {
        if (descriptor_ >= 0)
            close(descriptor_);
        descriptor_ = descriptor;
    }
    int Release() {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }

  private:
    int descriptor_ = -1;
};

// How many times in a row a call that a signal interrupts is made: a file system in user space
// can answer EINTR to every call of a kind (a server's own error), which would hold the write
// for ever, a processor busy; such a call fails with it instead.
constexpr int kInterruptedTries = 100;

// The call, asked again while a signal interrupts it (EINTR, which a file system in user space
// or over the network can answer), kInterruptedTries times at most: its result, -1 with errno.
template <typename Call>
auto Uninterrupted(Call call) {
    for (int tries = 1;; ++tries) {
        const auto result = call();
        if (!(result < 0 && errno == EINTR) || tries == kInterruptedTries)
            return result;
    }
}

// Errors that say the system could not make the call now (descriptors, memory, the disk) and
// nothing of what the file or its folder is. A question the writer asks to choose between whole
// and in place that fails so fails the write, the earlier file as it was: it never sends the
// file in place (docs/captures.md lists every reason that does).
bool CannotDoNow(int error);

// The link's text; false with errno set.
bool ReadLink(int folder, const char* name, off_t sizeHint, std::string* text);

// All the bytes written through the descriptor, from where it stands: a short write goes on, an
// interrupted one is made again, one that writes nothing is an I/O error. False with the error
// of the call that failed in *error.
bool WriteAll(int descriptor, const uint8_t* bytes, size_t size, int* error);

// The same from the offset `at`, where the descriptor stands left as it was.
bool WriteAllAt(int descriptor, const uint8_t* bytes, size_t size, off_t at, int* error);

}  // namespace whole_file
