// Engine chunks written into memory.
#include "tools/resgen/chunk_writer.h"

#include <bit>

#include "platform/base/little_endian.h"

namespace resgen {

void ChunkWriter::Begin(uint32_t type) {
    open_.push_back(bytes_.size());
    U32(type);
    U32(0);
    U32(kChunkVersion);
}

// Chunks close in the reverse order of opening, so an inner chunk's bytes, header included, count
// towards its container's size. Needs an open chunk.
void ChunkWriter::End() {
    const size_t header = open_.back();
    open_.pop_back();
    const auto size = static_cast<uint32_t>(bytes_.size() - header - 12);
    LittleEndianStore32(bytes_.data() + header + 4, size);
}

void ChunkWriter::U32(uint32_t value) {
    // The position is kept as an offset because the resize may move the buffer.
    const size_t at = bytes_.size();
    bytes_.resize(at + 4);
    LittleEndianStore32(bytes_.data() + at, value);
}

void ChunkWriter::F32(float value) {
    U32(std::bit_cast<uint32_t>(value));
}

void ChunkWriter::String(const std::string& text) {
    Begin(kChunkString);
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    // One terminator, then rounding up: 3 characters take 4 bytes, 4 take 8 and none takes 4.
    const size_t padded = (text.size() + 1 + 3) / 4 * 4;
    bytes_.insert(bytes_.end(), padded - text.size(), 0);
    End();
}

void ChunkWriter::EmptyExtension() {
    Begin(kChunkExtension);
    End();
}

}  // namespace resgen
