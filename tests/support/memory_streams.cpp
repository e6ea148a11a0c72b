#include "tests/support/memory_streams.h"

#include <gtest/gtest.h>

#include "engine/core/memory_functions.h"

std::vector<uint8_t> WriteToMemory(const std::function<bool(Stream*)>& write) {
    Stream* stream = StreamOpen(StreamKindMemory, StreamAccessWrite, nullptr);
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr)
        return {};
    EXPECT_TRUE(write(stream));
    StreamMemoryDescriptor out{};
    EXPECT_EQ(StreamClose(stream, &out), 1);
    const auto* begin = static_cast<const uint8_t*>(out.buffer);
    std::vector<uint8_t> bytes(begin, begin + out.size);
    MemoryFree(out.buffer);
    return bytes;
}
