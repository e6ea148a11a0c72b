// Memory streams for the world library's chunk tests: write through a stream into a
// byte vector and read a byte vector back through one (words are read and patched with
// tests/support/little_endian_bytes.h).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/core/streams.h"
#include "tests/support/little_endian_bytes.h"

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
