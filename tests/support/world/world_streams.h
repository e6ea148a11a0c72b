// Memory streams for the world library's chunk tests: write through a stream into a
// byte vector and read a byte vector back through one (words are read and patched with
// tests/support/little_endian_bytes.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/streams.h"
#include "tests/support/little_endian_bytes.h"
#include "tests/support/memory_streams.h"

struct World;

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

// The world in bytes that hold a world chunk, read through the world stream; null when
// there is no world chunk or the read fails.
World* ReadWorldChunk(std::vector<uint8_t> bytes);

// Writes the world through the world stream into the file at path; false when the file
// cannot be opened or the write fails.
bool WriteWorldFile(const World* world, const std::string& path);

// A read stream over bytes (which must outlive it) through callbacks that read and skip,
// from byte start on: it cannot tell how many bytes are left, so a reader meets the end
// only by reading.
class CallbackReader {
  public:
    explicit CallbackReader(const std::vector<uint8_t>& bytes, size_t start = 0);
    ~CallbackReader();
    CallbackReader(const CallbackReader&) = delete;
    CallbackReader& operator=(const CallbackReader&) = delete;
    Stream* stream() const { return stream_; }

  private:
    static uint32_t Read(void* data, void* buffer, uint32_t length);
    static int32_t Skip(void* data, uint32_t length);
    const std::vector<uint8_t>* bytes_;
    size_t position_ = 0;
    Stream* stream_;
};
