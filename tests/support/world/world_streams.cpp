#include "tests/support/world/world_streams.h"

#include <gtest/gtest.h>

#include "engine/core/memory_functions.h"

std::vector<uint8_t> WriteToMemory(const std::function<bool(Stream*)>& write) {
    Stream* stream = StreamOpen(StreamKindMemory, StreamAccessWrite, nullptr);
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr)
        return {};
    EXPECT_TRUE(write(stream));
    StreamMemoryDescriptor out{};
    StreamClose(stream, &out);
    const auto* begin = static_cast<const uint8_t*>(out.buffer);
    std::vector<uint8_t> bytes(begin, begin + out.size);
    MemoryFree(out.buffer);
    return bytes;
}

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
