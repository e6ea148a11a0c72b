// Memory streams for the world library's chunk tests: write through a stream into a
// byte vector, read a byte vector back through one, and read or patch its words.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/core/streams.h"

// The bytes the writer put into a memory stream; the writer's false is a test failure.
std::vector<uint8_t> WriteToMemory(const std::function<bool(Stream*)>& write);

// A read stream over bytes (which must outlive it), closed with the reader.
class MemoryReader {
  public:
    explicit MemoryReader(std::vector<uint8_t>& bytes);
    ~MemoryReader();
    MemoryReader(const MemoryReader&) = delete;
    MemoryReader& operator=(const MemoryReader&) = delete;
    Stream* stream() const { return stream_; }
    // Finds the chunk as a caller would; false when it is not there.
    bool FindChunk(uint32_t type, uint32_t* size = nullptr);

  private:
    Stream* stream_;
};

inline uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | bytes.at(offset + i);
    return value;
}

inline void SetWordAt(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t FloatBits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}
