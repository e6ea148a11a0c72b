/*
 * Runs writer callbacks against engine streams and gathers what they leave behind, in memory or on
 * disk. The memory helpers open a stream, pass it to the callback, close it, and copy the buffer
 * the close hands back before freeing it. The file helper writes over a known file in a temporary
 * folder and compares the folder afterwards. RefuseUpFront sends one callback through both routes,
 * so it must bear being run twice.
 */
#include "tests/support/memory_streams.h"

#include <gtest/gtest.h>

#include "engine/core/memory_functions.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"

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

WriteAttempt AttemptWrite(const std::function<bool(Stream*)>& write) {
    Stream* stream = StreamOpen(StreamKindMemory, StreamAccessWrite, nullptr);
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr)
        return {};
    WriteAttempt attempt{write(stream), {}};
    StreamMemoryDescriptor out{};
    // Even after a refusal a memory stream is expected to close with 1, whereas RefuseUpFront
    // wants 0 from a file stream.
    EXPECT_EQ(StreamClose(stream, &out), 1);
    const auto* begin = static_cast<const uint8_t*>(out.buffer);
    attempt.bytes.assign(begin, begin + out.size);
    MemoryFree(out.buffer);
    return attempt;
}

RefusedFileWrite WriteThenRefuseInAFile(const std::function<bool(Stream*)>& first,
                                        const std::function<bool(Stream*)>& refused) {
    TempFolder folder;
    std::string path = folder.Path("earlier.bin");
    const std::string earlier = "an earlier file, whole";
    WriteWholeFile(path, earlier);
    RefusedFileWrite result{};
    Stream* stream = StreamOpen(StreamKindFileName, StreamAccessWrite, path.data());
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr)
        return result;
    result.firstWritten = first(stream);
    result.refused = !refused(stream);
    // Taken before the close, so that the refusal and the close's own error are told apart.
    ErrorGet(&result.refusal);
    result.closed = StreamClose(stream, nullptr);
    ErrorGet(&result.closing);
    bool exists = false;
    // Passing `exists` makes a missing file a false result here instead of a test failure inside
    // the reader.
    result.earlierKept =
        ReadWholeFile(path, &exists) == earlier && exists &&
        FolderNames(folder.Root().string()) == std::vector<std::string>{"earlier.bin"};
    return result;
}

UpFrontRefusal RefuseUpFront(const std::function<bool(Stream*)>& write) {
    UpFrontRefusal result{};
    const WriteAttempt attempt = AttemptWrite(write);
    ErrorGet(&result.error);
    result.refused = !attempt.succeeded;
    result.nothingWritten = attempt.bytes.empty();
    // The first writer puts nothing in, so the refusal comes on an untouched stream.
    const RefusedFileWrite left = WriteThenRefuseInAFile([](Stream*) { return true; }, write);
    result.earlierKept = left.refused && left.closed == 0 && left.earlierKept;
    return result;
}

std::vector<uint8_t> StringChunk(const std::string& s) {
    // Adding 4, not 3, keeps room for a terminating zero: 3 characters give 4, but 4 give 8, and
    // an empty string gives 4.
    const uint32_t padded = static_cast<uint32_t>((s.size() + 4) & ~size_t{3});
    std::vector<uint8_t> bytes = LittleEndianBytes({2, padded, 0x303});
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.resize(bytes.size() + (padded - s.size()), 0);
    return bytes;
}
