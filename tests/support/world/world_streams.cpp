/*
 * Wraps byte vectors and files in engine streams, and passes worlds through them. The readers open
 * a stream when built and close it when destroyed; one reads memory directly, the other through
 * callbacks that track their own position.
 */
#include "tests/support/world/world_streams.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/memory_functions.h"
#include "engine/world/world_stream.h"

MemoryReader::MemoryReader(std::vector<uint8_t>& bytes) {
    StreamMemoryDescriptor descriptor{bytes.data(), static_cast<uint32_t>(bytes.size())};
    stream_ = StreamOpen(StreamKindMemory, StreamAccessRead, &descriptor);
}

MemoryReader::~MemoryReader() {
    if (stream_ != nullptr)
        StreamClose(stream_, nullptr);
}

bool MemoryReader::FindChunk(uint32_t type, uint32_t* size) {
    uint32_t found = 0, version = 0;
    if (StreamFindChunk(stream_, type, &found, &version) == 0)
        return false;
    if (size != nullptr)
        *size = found;
    return true;
}

CallbackReader::CallbackReader(const std::vector<uint8_t>& bytes, size_t start)
    : bytes_(&bytes), position_(start) {
    // The reader passes itself as the callbacks' data, so its address must not change while the
    // stream is open.
    StreamCustomDescriptor custom{nullptr, Read, nullptr, Skip, this};
    stream_ = StreamOpen(StreamKindCustom, StreamAccessRead, &custom);
}

CallbackReader::~CallbackReader() {
    if (stream_ != nullptr)
        StreamClose(stream_, nullptr);
}

uint32_t CallbackReader::Read(void* data, void* buffer, uint32_t length) {
    auto* reader = static_cast<CallbackReader*>(data);
    const size_t left = reader->bytes_->size() - reader->position_;
    // Near the end a read is cut short: with 2 bytes left, a request for 4 copies and returns 2,
    // and the next returns 0.
    const uint32_t n = length < left ? length : static_cast<uint32_t>(left);
    if (n != 0)
        std::memcpy(buffer, reader->bytes_->data() + reader->position_, n);
    reader->position_ += n;
    return n;
}

int32_t CallbackReader::Skip(void* data, uint32_t length) {
    auto* reader = static_cast<CallbackReader*>(data);
    // Compared with what is left, not by adding to the position. A skip too long fails but still
    // moves to the end, so later reads return 0.
    if (length > reader->bytes_->size() - reader->position_) {
        reader->position_ = reader->bytes_->size();
        return 0;
    }
    reader->position_ += length;
    return 1;
}

// Taking bytes by value keeps them alive until the reader has closed its stream.
World* ReadWorldChunk(std::vector<uint8_t> bytes) {
    MemoryReader reader(bytes);
    if (!reader.FindChunk(ChunkTypeWorld))
        return nullptr;
    return WorldStreamRead(reader.stream());
}

bool WriteWorldFile(const World* world, const std::string& path) {
    Stream* stream =
        StreamOpen(StreamKindFileName, StreamAccessWrite, const_cast<char*>(path.c_str()));
    if (stream == nullptr)
        return false;
    // The result is kept so that the stream is closed after a failed write too.
    const bool written = WorldStreamWrite(world, stream) != nullptr;
    StreamClose(stream, nullptr);
    return written;
}
