// Little-endian engine chunks written into memory: 12-byte headers {type, body size,
// version 0x303} whose body sizes are filled in when the chunk is closed, so that every
// container's size is exactly what it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace resgen {

inline constexpr uint32_t kChunkVersion = 0x303;
inline constexpr uint32_t kChunkStruct = 1;
inline constexpr uint32_t kChunkString = 2;
inline constexpr uint32_t kChunkExtension = 3;

class ChunkWriter {
  public:
    // Opens a chunk: its header is written with size 0 until End.
    void Begin(uint32_t type);
    // Closes the innermost open chunk and writes its body size.
    void End();

    void U8(uint8_t value) { bytes_.push_back(value); }
    void U32(uint32_t value);
    void I32(int32_t value) { U32(static_cast<uint32_t>(value)); }
    void F32(float value);

    // A string chunk: the bytes, a terminating zero and zeros up to a multiple of 4.
    void String(const std::string& text);
    // An extension chunk without plugin data.
    void EmptyExtension();

    // The bytes written; every chunk must be closed.
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    bool AllClosed() const { return open_.empty(); }

  private:
    std::vector<uint8_t> bytes_;
    std::vector<size_t> open_;  // header positions of the open chunks
};

}  // namespace resgen
