// Streams of each kind, chunk headers, word arrays and string chunks, with hostile input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/file_functions.h"
#include "engine/core/memory_functions.h"
#include "engine/core/streams.h"
#include "platform/base/whole_file_stream.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/memory_streams.h"
#include "tests/support/temp_files.h"

namespace {

// Fixture for streams over memory. It owns the bytes that the current read stream works on,
// because closing a read stream does not free them. Only one stream from OpenBytes may be open at
// a time: the next call frees the buffer under the previous one.
class StreamTest : public StartedEngineTest {
  protected:
    static uint32_t TakeCode() { return TakeError().code; }
    // The detail is copied out before TakeError clears the pending record, so the next check
    // starts without an old error. A detail without text gives an empty string, which a test can
    // tell from a real message.
    static std::string TakeText() {
        ErrorDetail detail;
        ErrorGetLastDetail(&detail);
        TakeError();
        return detail.hasText ? detail.text : "";
    }
    // A read stream over an exact-size heap copy of bytes (reads past it are caught).
    Stream* OpenBytes(const std::vector<uint8_t>& bytes) {
        if (copy != nullptr)
            MemoryFree(copy);  // the stream over it was closed
        // An empty input still allocates one byte, so that copy is a real block, while the
        // descriptor keeps saying size 0. The block is otherwise no larger than the input; spare
        // room would hide a read past the end.
        copy = static_cast<uint8_t*>(MemoryAllocate(bytes.size() + (bytes.empty() ? 1 : 0)));
        if (!bytes.empty())
            std::memcpy(copy, bytes.data(), bytes.size());
        StreamMemoryDescriptor descriptor{copy, static_cast<uint32_t>(bytes.size())};
        return StreamOpen(StreamKindMemory, StreamAccessRead, &descriptor);
    }
    void TearDown() override {
        // Goes back through MemoryFree before the base class takes down what it set up. Tests that
        // free the copy themselves have to set it to null, or it would be freed a second time
        // here.
        if (copy != nullptr)
            MemoryFree(copy);
        StartedEngineTest::TearDown();
    }
    // Everything written to a memory stream by fill.
    template <typename Fill>
    std::vector<uint8_t> Written(Fill fill) {
        // Closing a written memory stream hands its buffer to the caller through the descriptor,
        // so the bytes are copied into the vector and the buffer is freed here. If fill writes
        // nothing the vector is empty, which is how tests check that a refused write left no
        // bytes. An ASSERT inside fill leaves only fill; the close and the free still run.
        Stream* stream = StreamOpen(StreamKindMemory, StreamAccessWrite, nullptr);
        fill(stream);
        StreamMemoryDescriptor out{};
        EXPECT_EQ(StreamClose(stream, &out), 1);
        const auto* begin = static_cast<const uint8_t*>(out.buffer);
        std::vector<uint8_t> bytes(begin, begin + out.size);
        MemoryFree(out.buffer);
        return bytes;
    }
    uint8_t* copy = nullptr;
};

TEST_F(StreamTest, MemoryWriteGrowsInSteps) {
    Stream* stream = StreamOpen(StreamKindMemory, StreamAccessWrite, nullptr);
    ASSERT_NE(stream, nullptr);
    std::vector<uint8_t> data(600);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(StreamWrite(stream, data.data(), 600), stream);
    // memory.size is the room in the buffer, not the bytes written: 600 + 512 = 1112. The
    // descriptor given out at the close reports the 600 bytes actually written.
    EXPECT_EQ(stream->memory.size, 1112u);
    StreamMemoryDescriptor out{};
    ASSERT_EQ(StreamClose(stream, &out), 1);
    EXPECT_EQ(out.size, 600u);
    EXPECT_EQ(0, std::memcmp(out.buffer, data.data(), 600));
    MemoryFree(out.buffer);

    // Many small writes: contents intact, growth never below the fixed step.
    const std::vector<uint8_t> bytes = Written([](Stream* s) {
        for (uint32_t i = 0; i < 5000; ++i) {
            const uint8_t b = static_cast<uint8_t>(i * 31);
            ASSERT_EQ(StreamWrite(s, &b, 1), s);
        }
    });
    ASSERT_EQ(bytes.size(), 5000u);
    for (uint32_t i = 0; i < 5000; ++i)
        ASSERT_EQ(bytes[i], static_cast<uint8_t>(i * 31));
}

TEST_F(StreamTest, MemoryAppendContinuesAfterTheExistingBytes) {
    // The buffer comes from MemoryAllocate because an append stream takes it over and may
    // reallocate it. After the open only the pointer the close gives back may be freed; this one
    // can be stale once a write has grown the buffer.
    auto* buffer = static_cast<uint8_t*>(MemoryAllocate(10));
    std::memcpy(buffer, "0123456789", 10);
    StreamMemoryDescriptor descriptor{buffer, 10};
    Stream* stream = StreamOpen(StreamKindMemory, StreamAccessAppend, &descriptor);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(StreamWrite(stream, "ab", 2), stream);
    // Two more bytes do not fit the 10 given, so the buffer grows by the fixed step: 10 + 512 =
    // 522. The write starts at position 10, behind the existing digits.
    EXPECT_EQ(stream->memory.size, 522u);
    StreamMemoryDescriptor out{};
    ASSERT_EQ(StreamClose(stream, &out), 1);
    EXPECT_EQ(out.size, 12u);
    EXPECT_EQ(0, std::memcmp(out.buffer, "0123456789ab", 12));
    MemoryFree(out.buffer);
}

TEST_F(StreamTest, MemoryReadAndSkipStopAtTheEnd) {
    Stream* stream = OpenBytes({1, 2, 3, 4, 5, 6, 7});
    uint8_t buffer[8] = {};
    EXPECT_EQ(StreamRead(stream, buffer, 2), 2u);
    // Two of the seven bytes are gone, so a request for 8 delivers the 5 that are left, 3 to 7,
    // and reports the end of the stream. A short read thus returns data and sets an error at once;
    // callers must compare the count.
    EXPECT_EQ(StreamRead(stream, buffer, 8), 5u);
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(buffer[4], 7);
    ErrorRecord error = TakeError();
    EXPECT_EQ(error.pluginId, ErrorPluginCore);
    EXPECT_EQ(error.code, CoreErrorEndOfStream);
    EXPECT_EQ(StreamClose(stream, nullptr), 1);

    stream = OpenBytes({1, 2, 3, 4});
    EXPECT_EQ(StreamSkip(stream, 0), stream);
    EXPECT_EQ(StreamSkip(stream, 3), stream);
    // From position 3 a 32-bit sum would give 3 + 0xFFFFFFFF = 2, which looks like a place inside
    // the stream. The skip has to fail instead and leaves the position at the end, 4, so the read
    // after it gets nothing.
    EXPECT_EQ(StreamSkip(stream, 0xFFFFFFFFu), nullptr);  // no wrap-around
    EXPECT_EQ(TakeCode(), CoreErrorEndOfStream);
    EXPECT_EQ(stream->memory.position, 4u);
    EXPECT_EQ(StreamRead(stream, buffer, 1), 0u);
    StreamClose(stream, nullptr);
}

TEST_F(StreamTest, MisuseIsReported) {
    uint8_t byte = 0;
    Stream* reader = OpenBytes({1, 2});
    // A length of zero is an error, not an empty success. The return value 0 alone cannot tell it
    // from the end of the stream; the error text does.
    EXPECT_EQ(StreamRead(reader, &byte, 0), 0u);
    EXPECT_EQ(TakeText(), "Invalid length passed");
    EXPECT_EQ(StreamWrite(reader, &byte, 1), nullptr);
    EXPECT_EQ(TakeCode(), CoreErrorStreamAccess);
    StreamClose(reader, nullptr);

    Stream* writer = StreamOpen(StreamKindMemory, StreamAccessWrite, nullptr);
    EXPECT_EQ(StreamWrite(writer, &byte, 0), nullptr);
    EXPECT_EQ(TakeText(), "Invalid length passed");
    EXPECT_EQ(StreamRead(writer, &byte, 1), 0u);
    EXPECT_EQ(TakeCode(), CoreErrorStreamAccess);
    EXPECT_EQ(StreamSkip(writer, 1), nullptr);
    EXPECT_EQ(TakeCode(), CoreErrorStreamAccess);
    EXPECT_EQ(StreamClose(writer, nullptr), 0);  // a written memory stream needs out
    EXPECT_EQ(TakeCode(), ErrorInvalidArgument);

    // From here on no stream comes into being: each open is refused, and the code tells why. An
    // unknown kind and an unknown access mode have codes of their own, while a missing descriptor,
    // handle, name or callback table is an invalid argument.
    EXPECT_EQ(StreamOpen(static_cast<StreamKind>(9), StreamAccessRead, nullptr), nullptr);
    EXPECT_EQ(TakeCode(), CoreErrorStreamKind);
    EXPECT_EQ(StreamOpen(StreamKindFile, StreamAccessRead, nullptr), nullptr);
    EXPECT_EQ(TakeCode(), ErrorInvalidArgument);
    EXPECT_EQ(StreamOpen(StreamKindMemory, StreamAccessRead, nullptr), nullptr);
    EXPECT_EQ(TakeCode(), ErrorInvalidArgument);
    EXPECT_EQ(StreamOpen(StreamKindMemory, static_cast<StreamAccess>(7), nullptr), nullptr);
    EXPECT_EQ(TakeCode(), CoreErrorStreamAccess);
    EXPECT_EQ(StreamOpen(StreamKindCustom, StreamAccessRead, nullptr), nullptr);
    EXPECT_EQ(TakeCode(), ErrorInvalidArgument);
    EXPECT_EQ(StreamOpen(StreamKindFileName, StreamAccessRead, nullptr), nullptr);
    EXPECT_EQ(TakeCode(), ErrorInvalidArgument);
    // An access mode that names no open mode is the one error: no open is tried.
    EXPECT_EQ(StreamOpen(StreamKindFileName, static_cast<StreamAccess>(7), (void*)"x.bin"),
              nullptr);
    EXPECT_EQ(TakeCode(), CoreErrorStreamAccess);
    // The detail shows whether an open was tried: a failed open by name records the name as its
    // text, as the next case does. No text here means the access mode was refused first.
    ErrorDetail detail{};
    ErrorGetLastDetail(&detail);
    EXPECT_EQ(detail.hasText, 0);
    EXPECT_EQ(StreamOpen(StreamKindFileName, StreamAccessRead, (void*)"/nonexistent/x.bin"),
              nullptr);
    EXPECT_EQ(TakeText(), "/nonexistent/x.bin");
}

// Adds a temporary folder and one path in it, data.bin, which no test starts out with. Tests
// compare the folder's whole listing, so nothing else may be put into it.
class FileStreamTest : public StreamTest {
  protected:
    void SetUp() override {
        StreamTest::SetUp();
        folder = scratch.Root().string();
        // With an empty folder name the path would become /data.bin in the root directory, so the
        // test stops here.
        ASSERT_FALSE(folder.empty());
        path = folder + "/data.bin";
    }
    TempFolder scratch{"korvel-streams"};
    std::string folder, path;
};

TEST_F(FileStreamTest, FileNameStreamsWriteAppendAndRead) {
    Stream* stream = StreamOpen(StreamKindFileName, StreamAccessWrite, path.data());
    ASSERT_NE(stream, nullptr);
    // The chunk put in front, type 1 with 4 bytes of body, is there to be stepped over: the search
    // for a string chunk later has to pass its 12-byte header and the body "abcd".
    EXPECT_EQ(StreamWriteChunkHeader(stream, 1, 4, 0x303), stream);
    EXPECT_EQ(StreamWrite(stream, "abcd", 4), stream);
    EXPECT_EQ(StreamClose(stream, nullptr), 1);
    stream = StreamOpen(StreamKindFileName, StreamAccessAppend, path.data());
    ASSERT_NE(stream, nullptr);
    EXPECT_NE(StringStreamWrite("tail", stream), nullptr);
    EXPECT_EQ(StreamClose(stream, nullptr), 1);

    stream = StreamOpen(StreamKindFileName, StreamAccessRead, path.data());
    ASSERT_NE(stream, nullptr);
    uint32_t size = 0, version = 0;
    ASSERT_EQ(StreamFindChunk(stream, ChunkTypeString, &size, &version), 1);
    // "tail" and its terminating zero are 5 bytes, padded to 8. After those 8 bytes the file is at
    // its end, so the append added one chunk behind the first and nothing more.
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(version, 0x303u);
    char text[8] = {};
    EXPECT_EQ(StreamRead(stream, text, 8), 8u);
    EXPECT_STREQ(text, "tail");
    EXPECT_EQ(StreamRead(stream, text, 1), 0u);
    EXPECT_EQ(TakeCode(), CoreErrorEndOfStream);
    EXPECT_EQ(StreamClose(stream, nullptr), 1);
}

TEST_F(FileStreamTest, FileHandleStreamsUseTheCallersHandle) {
    const FileFunctions* files = EngineGetFileFunctions();
    void* handle = files->open(path.c_str(), "wb");
    ASSERT_NE(handle, nullptr);
    // The stream takes the handle over and closes it at StreamClose, so the test must not close it
    // or use it afterwards. The handle's open mode and the stream's access have to agree: "wb"
    // with write, "ab" with append, "rb" with read.
    Stream* stream = StreamOpen(StreamKindFile, StreamAccessWrite, handle);
    const int32_t words[3] = {1, -2, 0x12345678};
    EXPECT_EQ(StreamWriteInt32Array(stream, words, sizeof(words)), stream);
    EXPECT_EQ(StreamClose(stream, nullptr), 1);  // closes the handle too
    handle = files->open(path.c_str(), "ab");
    stream = StreamOpen(StreamKindFile, StreamAccessAppend, handle);
    const int32_t appended = 77;
    EXPECT_EQ(StreamWriteInt32Array(stream, &appended, 4), stream);
    EXPECT_EQ(StreamClose(stream, nullptr), 1);

    handle = files->open(path.c_str(), "rb");
    stream = StreamOpen(StreamKindFile, StreamAccessRead, handle);
    // The file holds the words 1, -2, 0x12345678 and the appended 77, 16 bytes in all. Skipping 4
    // leaves exactly the 12 bytes the next read asks for; the lengths of the array calls are
    // bytes, not words.
    EXPECT_EQ(StreamSkip(stream, 4), stream);
    int32_t read[3] = {};
    EXPECT_EQ(StreamReadInt32Array(stream, read, sizeof(read)), stream);
    EXPECT_EQ(read[0], -2);
    EXPECT_EQ(read[1], 0x12345678);
    EXPECT_EQ(read[2], 77);
    // Nothing is left, and unlike StreamRead, which returns a count, the array read answers null
    // when it cannot fill the whole array.
    EXPECT_EQ(StreamReadInt32Array(stream, read, 4), nullptr);  // short read
    EXPECT_EQ(StreamClose(stream, nullptr), 1);
}

// A stream opened to write a file, by name or over a handle the default file functions opened
// "wb", writes it whole at its close: until then the path holds the earlier file (at a new
// path, the empty file its open made). Given up (StreamAbandon), or after a write that failed or
// a writer that failed part way (StreamMarkFailed), the close leaves the path as it was and
// fails with ErrorStreamWrite. Before, a stream truncated the earlier file at its open and left
// what it had written when a write failed.
TEST_F(FileStreamTest, AFileIsWrittenWholeAtTheCloseOrNotAtAll) {
    // WriteFailed is a failure the stream sees itself, in a write call. WriterFailed is one it
    // cannot see: its writes succeed, and the code using it reports the failure with
    // StreamMarkFailed.
    enum class Ending { Closed, Abandoned, WriteFailed, WriterFailed };
    struct Case {
        const char* name;
        bool byHandle;
        bool earlier;
        Ending ending;
    };
    const Case cases[] = {
        {"by name, closed", false, true, Ending::Closed},
        {"by name, a new path, closed", false, false, Ending::Closed},
        {"by name, abandoned", false, true, Ending::Abandoned},
        {"by name, a new path, abandoned", false, false, Ending::Abandoned},
        {"by name, a write failed", false, true, Ending::WriteFailed},
        {"over a handle, closed", true, true, Ending::Closed},
        {"over a handle, a write failed", true, true, Ending::WriteFailed},
        {"over a handle, a new path, a write failed", true, false, Ending::WriteFailed},
        {"by name, a writer failed", false, true, Ending::WriterFailed},
        {"over a handle, a new path, a writer failed", true, false, Ending::WriterFailed},
    };
    const std::vector<uint8_t> bytes = LittleEndianBytes({0x11223344, 0x55667788, 7});
    // A reference into the running engine, so that one case can swap the write function under an
    // open stream. The original is kept in write and put back right after the failing call; the
    // close and the later cases need it.
    FileFunctions& files = EngineGetInstance()->fileFunctions;
    const auto write = files.write;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        if (c.earlier)
            WriteWholeFile(path, "earlier");
        // What the path must look like when nothing was committed: the earlier file with its old
        // content, or no file at all if there was none. In the second case the empty file made by
        // the open has to be gone again.
        const auto pathHolds = [&](const char* what) {
            bool exists = false;
            const std::string left = ReadWholeFile(path, &exists);
            return c.earlier ? exists && left == what : !exists;
        };
        Stream* stream = c.byHandle
                             ? StreamOpen(StreamKindFile, StreamAccessWrite,
                                          EngineGetFileFunctions()->open(path.c_str(), "wb"))
                             : StreamOpen(StreamKindFileName, StreamAccessWrite, path.data());
        ASSERT_NE(stream, nullptr);
        // Eight of the twelve bytes are accepted first, so a failure that follows strikes a file
        // already partly written, which is when an earlier file could be damaged.
        EXPECT_EQ(StreamWrite(stream, bytes.data(), 8), stream);
        bool opened = false;
        EXPECT_EQ(ReadWholeFile(path, &opened), c.earlier ? "earlier" : "")
            << "written before the close";  // a new path: the empty file its open made
        EXPECT_TRUE(opened);
        if (c.ending == Ending::WriteFailed) {
            // Returning 0 elements written is how an fwrite-like function reports failure. Only
            // this one call fails, so the close that follows has a working write function and must
            // still refuse to commit.
            files.write = [](const void*, size_t, size_t, void*) -> size_t { return 0; };
            EXPECT_EQ(StreamWrite(stream, bytes.data() + 8, 4), nullptr);
            files.write = write;
            // Takes the error of the write, so the same code checked after the close can only come
            // from the close.
            EXPECT_EQ(TakeCode(), ErrorStreamWrite);
        } else {
            EXPECT_EQ(StreamWrite(stream, bytes.data() + 8, 4), stream);
        }
        // The stream has taken all twelve bytes without an error; the mark alone has to make the
        // close fail.
        if (c.ending == Ending::WriterFailed)
            StreamMarkFailed(stream);
        // Giving up on purpose is a success: StreamAbandon returns 1. Closing a failed stream
        // returns 0 and reports ErrorStreamWrite, even if the failed write has already been
        // reported.
        if (c.ending == Ending::Abandoned) {
            EXPECT_EQ(StreamAbandon(stream), 1);
        } else {
            EXPECT_EQ(StreamClose(stream, nullptr), c.ending == Ending::Closed ? 1 : 0);
            EXPECT_EQ(TakeCode(), c.ending == Ending::Closed ? ErrorNone : ErrorStreamWrite);
        }
        if (c.ending == Ending::Closed) {
            EXPECT_EQ(ReadFileBytes(path), bytes);
        } else {
            EXPECT_TRUE(pathHolds("earlier")) << "the path changed";
        }
        // The whole folder is compared, so a temporary file left beside the path would fail the
        // case, whether the stream was committed or given up. A new path that was not committed
        // leaves an empty folder.
        EXPECT_EQ(FolderNames(folder), c.earlier || c.ending == Ending::Closed
                                           ? std::vector<std::string>{"data.bin"}
                                           : std::vector<std::string>{});
    }
}

// A close that cannot put the bytes at the path fails as a write does: ErrorStreamWrite with
// the system's reason, errno its error.
TEST_F(FileStreamTest, AFailedCloseIsAFailedWrite) {
    // /dev/full is a device that accepts an open but fails writes with ENOSPC. Where it does not
    // exist the test is skipped.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full is not available";
    Stream* stream = StreamOpen(StreamKindFileName, StreamAccessWrite, (void*)"/dev/full");
    ASSERT_NE(stream, nullptr);
    // The write still succeeds because the bytes have not reached the device yet; the error can
    // appear only at the close. A caller that ignores the result of StreamClose would miss it.
    EXPECT_EQ(StreamWrite(stream, "abcd", 4), stream);
    // Cleared so that the ENOSPC checked below must have been set by the close.
    errno = 0;
    EXPECT_EQ(StreamClose(stream, nullptr), 0);
    EXPECT_EQ(errno, ENOSPC);
    ErrorDetail detail;
    ErrorGetLastDetail(&detail);
    EXPECT_EQ(TakeCode(), ErrorStreamWrite);
    EXPECT_TRUE(detail.hasText);
    EXPECT_STREQ(detail.text, std::strerror(ENOSPC));
}

// An open the path policy refuses (a name past the longest path) never reaches the writer; its
// words are still that open's, not those of the failed open before it.
TEST_F(FileStreamTest, AnOpenThePathPolicyRefusesSaysItsOwnWords) {
    // This local folder hides the fixture's string of the same name within the test.
    TempFolder folder;
    const std::string missing = folder.Path("no/such/x.bin");
    // Fails first for another reason, a missing directory, and so leaves words behind. If a
    // refused open did not set its own, the checks in the loop would find these.
    EXPECT_EQ(EngineGetFileFunctions()->open(missing.c_str(), "wb"), nullptr);
    EXPECT_EQ(WholeFileStreamWords(), "cannot be opened for writing (No such file or directory)");
    // 5000 characters are beyond the longest path Linux takes (4096), so the name is too long
    // wherever the temporary folder lies.
    const std::string tooLong = folder.Path(std::string(5000, 'x'));
    for (const char* mode : {"wb", "rb"}) {
        SCOPED_TRACE(mode);
        errno = 0;
        EXPECT_EQ(EngineGetFileFunctions()->open(tooLong.c_str(), mode), nullptr);
        EXPECT_EQ(errno, ENAMETOOLONG);
        EXPECT_EQ(WholeFileStreamWords(),
                  std::string(mode[0] == 'w' ? "cannot be opened for writing"
                                             : "cannot be opened for reading") +
                      " (File name too long)");
    }
}

// A custom stream over a vector, recording its callbacks.
struct Custom {
    // The writer, the appender and the reader share this one object: writes add at the end of
    // bytes, while reads and skips move position, so reading starts at the first chunk without a
    // rewind.
    std::vector<uint8_t> bytes;
    size_t position = 0;
    int closes = 0;
    int skips = 0;
};

TEST_F(StreamTest, CustomStreamsCallTheirCallbacks) {
    Custom custom;
    StreamCustomDescriptor descriptor{
        [](void* data) { ++static_cast<Custom*>(data)->closes; },
        [](void* data, void* buffer, uint32_t length) -> uint32_t {
            auto* c = static_cast<Custom*>(data);
            // Gives at most what is left and returns that count. The stream learns of the end from
            // a count smaller than the request, so the callback itself reports no error.
            const size_t count = std::min<size_t>(length, c->bytes.size() - c->position);
            std::memcpy(buffer, c->bytes.data() + c->position, count);
            c->position += count;
            return static_cast<uint32_t>(count);
        },
        [](void* data, const void* buffer, uint32_t length) -> int32_t {
            auto* c = static_cast<Custom*>(data);
            const auto* b = static_cast<const uint8_t*>(buffer);
            c->bytes.insert(c->bytes.end(), b, b + length);
            return 1;
        },
        [](void* data, uint32_t length) -> int32_t {
            auto* c = static_cast<Custom*>(data);
            ++c->skips;
            // Compared with what is left instead of adding length to the position, so a huge
            // length cannot wrap. A refused skip leaves the position where it was.
            if (length > c->bytes.size() - c->position)
                return 0;
            c->position += length;
            return 1;
        },
        &custom};
    Stream* writer = StreamOpen(StreamKindCustom, StreamAccessWrite, &descriptor);
    EXPECT_NE(StringStreamWrite("skip me", writer), nullptr);
    EXPECT_EQ(StreamClose(writer, nullptr), 1);
    Stream* appender = StreamOpen(StreamKindCustom, StreamAccessAppend, &descriptor);
    EXPECT_NE(StringStreamWrite("found", appender), nullptr);
    EXPECT_EQ(StreamClose(appender, nullptr), 1);
    EXPECT_EQ(custom.closes, 2);

    Stream* reader = StreamOpen(StreamKindCustom, StreamAccessRead, &descriptor);
    uint32_t size = 0;
    // Both texts make 8-byte bodies ("skip me" is 7 + 1, "found" is 5 + 1 padded), so the vector
    // holds two chunks of 20 bytes. The search stops behind the first header; skipping its 8 bytes
    // leads to the second chunk.
    ASSERT_EQ(StreamFindChunk(reader, ChunkTypeString, &size, nullptr), 1);
    EXPECT_EQ(StreamSkip(reader, size), reader);
    char* text = StringStreamRead(reader);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "found");
    StringFree(text);
    // The one skip is the explicit call above: the first chunk matched at once, so the search had
    // no body to pass over.
    EXPECT_EQ(custom.skips, 1);
    // All 40 bytes are used up, so the callback returns 0 and the stream turns that into null. The
    // close callback still runs after this, as the count of 3 shows.
    EXPECT_EQ(StreamSkip(reader, 1), nullptr);  // the callback refuses
    EXPECT_EQ(StreamClose(reader, nullptr), 1);
    EXPECT_EQ(custom.closes, 3);
}

TEST_F(StreamTest, FindChunkSkipsOtherBodies) {
    Stream* stream = OpenBytes(
        LittleEndianBytes({1, 4, 0x303, 0xAAAA, 2, 8, 0x303, 0xBBBB, 0xCCCC, 3, 4, 0x302, 0xDDDD}));
    uint32_t size = 0, version = 0;
    // Each header is three words: type, body size, version. The search passes type 1 with its 4
    // bytes and type 2 with its 8, and leaves the stream at the start of the body it found. The
    // version reported is the chunk's own, 0x302, not that of the chunks before it.
    ASSERT_EQ(StreamFindChunk(stream, 3, &size, &version), 1);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(version, 0x302u);
    uint32_t body = 0;
    EXPECT_EQ(StreamRead(stream, &body, 4), 4u);
    EXPECT_EQ(body, 0xDDDDu);
    // Running out of chunks gives 0. Both out pointers may be null when the caller wants only the
    // answer.
    EXPECT_EQ(StreamFindChunk(stream, 3, nullptr, nullptr), 0);
    StreamClose(stream, nullptr);

    stream = OpenBytes(LittleEndianBytes({0x199, 0, 0x303}));
    ChunkHeaderInfo info{};
    // A chunk with an empty body is valid: its header reads normally. The second call finds no
    // bytes left and fails.
    ASSERT_EQ(StreamReadChunkHeaderInfo(stream, &info), stream);
    EXPECT_EQ(info.type, 0x199u);
    EXPECT_EQ(info.isContainer, 0);
    EXPECT_EQ(StreamReadChunkHeaderInfo(stream, &info), nullptr);
    StreamClose(stream, nullptr);
}

TEST(ChunkTypes, ContainerTable) {
    const uint32_t containers[] = {5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 18, 20};
    // Checks the types left out of the list as well, so a type wrongly taken for a container fails
    // just like a missing one. To add a container type below 64, extend the list.
    for (uint32_t type = 0; type < 64; ++type) {
        const bool expected =
            std::find(std::begin(containers), std::end(containers), type) != std::end(containers);
        EXPECT_EQ(ChunkIsContainer(type), expected ? 1 : 0) << type;
    }
    EXPECT_EQ(ChunkIsContainer(0x199), 0);
    // The low byte of 0x50E is 14, which is a container type, so the whole number has to be
    // compared, not a part of it.
    EXPECT_EQ(ChunkIsContainer(0x50E), 0);
}

TEST_F(StreamTest, StringChunksArePaddedToFourBytes) {
    // The body is the text with its zero, rounded up to 4: "abc" is 3 + 1 = 4 and needs no
    // padding, "abcd" is 5 and becomes 8. An empty text and a null one both give a body of four
    // zeros, so null comes back as "".
    const struct {
        const char* text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"abc", {2, 0, 0, 0, 4, 0, 0, 0, 3, 3, 0, 0, 'a', 'b', 'c', 0}},
        {"abcd", {2, 0, 0, 0, 8, 0, 0, 0, 3, 3, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0}},
        {"", {2, 0, 0, 0, 4, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0}},
        {nullptr, {2, 0, 0, 0, 4, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes =
            Written([&](Stream* s) { ASSERT_NE(StringStreamWrite(c.text, s), nullptr); });
        EXPECT_EQ(bytes, c.bytes) << (c.text ? c.text : "null");
        // StringStreamGetSize gives the body alone; the 12 bytes taken off are the chunk header.
        EXPECT_EQ(StringStreamGetSize(c.text), c.bytes.size() - 12);
        Stream* stream = OpenBytes(bytes);
        char* text = StringStreamRead(stream);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text ? c.text : "");
        StringFree(text);
        StreamClose(stream, nullptr);
        MemoryFree(copy);
        copy = nullptr;
    }
}

TEST_F(StreamTest, UnicodeStringChunksKeepTheLowBytes) {
    // A type 19 chunk holds 16-bit units, low byte first. The second is 0x0169, and its low byte
    // 0x69 is 'i'; the high byte 1 is dropped instead of making the read fail. A zero unit ends
    // the text.
    Stream* stream = OpenBytes({19, 0, 0, 0, 8, 0, 0, 0, 1, 3, 0, 0, 'H', 0, 'i', 1, '!', 0, 0, 0});
    char* text = StringStreamRead(stream);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Hi!");
    StringFree(text);
    StreamClose(stream, nullptr);
}

TEST_F(StreamTest, WordArraysLeaveTheCallersArrayAlone) {
    // These words also have to pass as reals. Word i repeats the byte i four times, and only 0xFF
    // repeated would be a NaN; 0x7F7F7F7F is still finite. With 200 words the last is 0xC7C7C7C7,
    // so do not raise the count to 256.
    std::vector<uint32_t> words(200);
    for (uint32_t i = 0; i < words.size(); ++i)
        words[i] = i * 0x01010101u;
    // Kept to compare after the write: a writer that converted the words in place would change the
    // caller's data.
    const std::vector<uint32_t> original = words;
    const std::vector<uint8_t> bytes =
        Written([&](Stream* s) { ASSERT_EQ(StreamWriteRealArray(s, words.data(), 800), s); });
    EXPECT_EQ(words, original);
    ASSERT_EQ(bytes.size(), 800u);
    for (uint32_t i = 0; i < 200; ++i) {
        // Builds the word from its bytes, lowest first, independent of the host's byte order. The
        // top byte is cast before the shift, because a value of 128 or more shifted by 24 would
        // not fit a signed int.
        const uint32_t stored = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
                                static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
        ASSERT_EQ(stored, original[i]);
    }
    Stream* stream = OpenBytes(bytes);
    std::vector<uint32_t> read(200);
    EXPECT_EQ(StreamReadRealArray(stream, read.data(), 800), stream);
    EXPECT_EQ(read, original);
    StreamClose(stream, nullptr);
}

// Reals read from a file are numbers: every finite value reads as written, however large
// or small; a NaN or an infinity anywhere in the array is refused, by the reader of a
// damaged file and by the writer, which writes nothing of such an array.
TEST_F(StreamTest, RealArraysReadFiniteValuesAndRefuseANaNOrAnInfinity) {
    using Limits = std::numeric_limits<float>;
    const std::vector<float> finite = {
        0.0f, -0.0f, Limits::max(), Limits::lowest(), Limits::denorm_min(), 1.5f};
    const uint32_t bytes = static_cast<uint32_t>(4 * finite.size());
    Stream* stream = OpenBytes(
        Written([&](Stream* s) { ASSERT_EQ(StreamWriteRealArray(s, finite.data(), bytes), s); }));
    std::vector<float> read(finite.size());
    EXPECT_EQ(StreamReadRealArray(stream, read.data(), bytes), stream);
    // Compared bit by bit, since == takes -0.0 and 0.0 for equal and would miss a lost sign.
    EXPECT_EQ(std::memcmp(read.data(), finite.data(), bytes), 0);
    StreamClose(stream, nullptr);
    // The first and the last element: a check that stops early or tests just the start would let
    // one of them through.
    for (size_t at : {size_t{0}, finite.size() - 1}) {
        for (const float value : {Limits::quiet_NaN(), Limits::infinity(), -Limits::infinity()}) {
            SCOPED_TRACE(testing::Message() << value << " at " << at);
            std::vector<float> damaged = finite;
            damaged[at] = value;
            // The bad value at the end is the telling case: five good reals stand before it, and
            // still not one byte may be written. The array has to be checked as a whole first.
            EXPECT_TRUE(Written([&](Stream* s) {
                            EXPECT_EQ(StreamWriteRealArray(s, damaged.data(), bytes), nullptr);
                        }).empty());
            EXPECT_EQ(TakeCode(), ErrorInvalidParameter);
            // The real writer refuses such an array, so the damaged bytes are made with the
            // integer writer, which stores the bit patterns without looking at them.
            stream = OpenBytes(Written(
                [&](Stream* s) { ASSERT_EQ(StreamWriteInt32Array(s, damaged.data(), bytes), s); }));
            EXPECT_EQ(StreamReadRealArray(stream, read.data(), bytes), nullptr);
            EXPECT_EQ(TakeCode(), ErrorInvalidParameter);
            StreamClose(stream, nullptr);
        }
    }
}

// Hostile string chunks: each fails cleanly.
TEST_F(StreamTest, HostileStringChunksFailCleanly) {
    // In the first case a good string chunk follows, yet the bad version of the chunk to be
    // skipped already ends the search. A size of 0xFFFFFFFF is tried on a string, a Unicode string
    // and a skipped chunk, because adding room for a terminator or adding it to a position would
    // wrap around in 32 bits. 0x636261 is "abc" with its zero.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t error;
    } cases[] = {
        {"TextureOfVersion300First", LittleEndianBytes({6, 4, 0x300, 0, 2, 4, 0x303, 0x636261}),
         ErrorChunkVersion},
        {"StringOfVersion304", LittleEndianBytes({2, 4, 0x304, 0x636261}), ErrorChunkVersion},
        {"BodyPastTheEnd", LittleEndianBytes({2, 16, 0x303, 0x636261}), CoreErrorEndOfStream},
        {"BodyAllOnes", LittleEndianBytes({2, 0xFFFFFFFF, 0x303, 0x636261}), CoreErrorEndOfStream},
        {"UnicodeAllOnes", LittleEndianBytes({19, 0xFFFFFFFF, 0x303, 0}), CoreErrorEndOfStream},
        {"SkippedBodyAllOnes", LittleEndianBytes({7, 0xFFFFFFFF, 0x303, 0}), CoreErrorEndOfStream},
        {"TruncatedHeader", {2, 0, 0, 0, 4, 0}, CoreErrorEndOfStream},
        {"Empty", {}, CoreErrorEndOfStream},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stream* stream = OpenBytes(c.bytes);
        EXPECT_EQ(StringStreamRead(stream), nullptr);
        EXPECT_EQ(TakeCode(), c.error);
        StreamClose(stream, nullptr);
        MemoryFree(copy);
        copy = nullptr;
    }
    // A body without a terminator, or of size 0, still comes back terminated.
    for (const auto& bytes :
         {LittleEndianBytes({2, 4, 0x303, 0x64636261}), LittleEndianBytes({2, 0, 0x303}),
          LittleEndianBytes({19, 3, 0x303, 0x00620061})}) {
        // The bodies are "abcd" with no zero, an empty one, and a Unicode body of 3 bytes that
        // ends in the middle of a unit. The reader must supply the terminator itself, or strlen
        // below would run past the text.
        Stream* stream = OpenBytes(bytes);
        char* text = StringStreamRead(stream);
        ASSERT_NE(text, nullptr);
        EXPECT_LE(std::strlen(text), 4u);
        StringFree(text);
        StreamClose(stream, nullptr);
        MemoryFree(copy);
        copy = nullptr;
    }
}

TEST_F(StreamTest, OversizedStringBodiesAreRefusedBeforeAllocating) {
    // A custom stream cannot say how much it holds: the cap applies.
    StreamCustomDescriptor descriptor{nullptr,
                                      [](void*, void* buffer, uint32_t length) -> uint32_t {
                                          // The body claims 1048576 + 4 bytes. The vector is
                                          // static because the callback is a plain function
                                          // pointer and can capture nothing.
                                          static const std::vector<uint8_t> header =
                                              LittleEndianBytes({2, (1u << 20) + 4, 0x303});
                                          std::memset(buffer, 'x', length);
                                          // A request for 12 bytes is taken as the header; others
                                          // are filled with 'x' to the full length. This source
                                          // has no end, so a read of the body would succeed and
                                          // only the size limit can refuse it.
                                          if (length == 12)
                                              std::memcpy(buffer, header.data(), 12);
                                          return length;
                                      },
                                      nullptr, nullptr, nullptr};
    Stream* stream = StreamOpen(StreamKindCustom, StreamAccessRead, &descriptor);
    EXPECT_EQ(StringStreamRead(stream), nullptr);
    EXPECT_EQ(TakeCode(), ErrorOutOfMemory);
    StreamClose(stream, nullptr);
}

// The writer writes only what the reader reads back: a text of the longest body the reader
// takes (its terminating zero included) round-trips; one character more is refused with the
// reader's error before a byte, and a file being written through the stream is given up.
TEST_F(StreamTest, TheLongestStringTheReaderTakesIsWrittenAndOneMoreIsRefused) {
    // One character less than the limit, because the terminating zero counts as part of the body.
    // The written size below is exact, so no padding is added at the limit.
    const std::string longest(StringStreamMaxBody - 1, 'n');
    const std::vector<uint8_t> bytes =
        Written([&](Stream* s) { ASSERT_NE(StringStreamWrite(longest.c_str(), s), nullptr); });
    ASSERT_EQ(bytes.size(), 12u + StringStreamMaxBody);
    Stream* stream = OpenBytes(bytes);
    char* text = StringStreamRead(stream);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text, longest);
    StringFree(text);
    StreamClose(stream, nullptr);

    // With its zero this body is one byte over the limit.
    const std::string past(StringStreamMaxBody, 'p');
    EXPECT_TRUE(StringStreamCanWrite(longest.c_str()));
    EXPECT_FALSE(StringStreamCanWrite(past.c_str()));
    // StringStreamCanWrite sets the error itself when it refuses. It is taken here so that the
    // check after StringStreamWrite sees the writer's own.
    EXPECT_EQ(TakeCode(), ErrorOutOfMemory);
    EXPECT_TRUE(Written([&](Stream* s) {
                    EXPECT_EQ(StringStreamWrite(past.c_str(), s), nullptr);
                }).empty());
    EXPECT_EQ(TakeCode(), ErrorOutOfMemory);
    // A good string goes into the file first, so the refusal comes in the middle of a file. The
    // close then returns 0 and the earlier file stays, though the first write had succeeded.
    const RefusedFileWrite left = WriteThenRefuseInAFile(
        [](Stream* s) { return StringStreamWrite("first", s) != nullptr; },
        [&](Stream* s) { return StringStreamWrite(past.c_str(), s) != nullptr; });
    EXPECT_TRUE(left.firstWritten && left.refused);
    EXPECT_EQ(left.refusal.code, ErrorOutOfMemory);
    EXPECT_EQ(left.closed, 0);
    EXPECT_TRUE(left.earlierKept);
}

TEST(StreamMemory, EveryAllocationGoesThroughTheMemoryFunctions) {
    // Run once with the default flags and once with plain allocation, each with its own engine
    // start, since both the flags and the memory functions are given there.
    for (uint32_t flags : {0u, uint32_t{EngineInitPlainAllocation}}) {
        SCOPED_TRACE(flags);
        const MemoryFunctions* memory = CountingMemoryInstall();
        ASSERT_TRUE(EngineStartOnRecordingDevice(flags, memory));
        const int64_t before = CountingMemoryGet()->allocations;
        std::vector<Stream*> streams;
        for (int i = 0; i < 25; ++i) {
            streams.push_back(StreamOpen(StreamKindMemory, StreamAccessWrite, nullptr));
            ASSERT_NE(StringStreamWrite("counted", streams.back()), nullptr);
        }
        // The 25 text buffers alone would reach exactly before + 25. Asking for more means that
        // the stream objects must come from the counted functions too.
        EXPECT_GT(CountingMemoryGet()->allocations, before + 25);
        for (Stream* stream : streams) {
            StreamMemoryDescriptor out{};
            StreamClose(stream, &out);
            MemoryFree(out.buffer);
        }
        EngineShutDown();
        EXPECT_EQ(CountingMemoryGet()->live, 0);
        // The totals have to match as well: each block handed out since the install was given
        // back.
        EXPECT_EQ(CountingMemoryGet()->allocations, CountingMemoryGet()->frees);
    }
}

TEST(StreamMemory, AWrittenStreamClosedWithoutDescriptorLeavesNothing) {
    const MemoryFunctions* memory = CountingMemoryInstall();
    ASSERT_TRUE(EngineStartOnRecordingDevice(0, memory));
    // The stream module's free list gets its first block before the count is taken.
    StreamClose(StreamOpen(StreamKindMemory, StreamAccessWrite, nullptr), nullptr);
    const int64_t before = CountingMemoryGet()->live;
    Stream* stream = StreamOpen(StreamKindMemory, StreamAccessWrite, nullptr);
    ASSERT_NE(StringStreamWrite("lost", stream), nullptr);
    // Without a descriptor the written bytes have nowhere to go, so the close reports failure. It
    // still ends the stream and frees its buffer, as the live count shows; the stream must not be
    // closed again.
    EXPECT_EQ(StreamClose(stream, nullptr), 0);
    ErrorRecord error;
    EXPECT_EQ(ErrorGet(&error)->code, ErrorInvalidArgument);
    EXPECT_EQ(CountingMemoryGet()->live, before);
    EngineShutDown();
    EXPECT_EQ(CountingMemoryGet()->live, 0);
}

TEST(StreamMemory, GrowthPastFourGigabytesFailsInsteadOfWrapping) {
    ASSERT_TRUE(EngineStartOnRecordingDevice());
    // An appended buffer that claims to be nearly 4 GB long: one more write of 32
    // bytes cannot be addressed with 32-bit positions, so nothing is reallocated.
    auto* buffer = static_cast<uint8_t*>(MemoryAllocate(16));
    // Only 16 bytes really exist behind the claimed size. That works only because the write is
    // refused before touching the buffer: 0xFFFFFFF0 + 32 is 0x100000010, which would wrap to 16
    // in 32 bits and pass for a small size.
    StreamMemoryDescriptor descriptor{buffer, 0xFFFFFFF0u};
    Stream* stream = StreamOpen(StreamKindMemory, StreamAccessAppend, &descriptor);
    const uint8_t bytes[32] = {};
    EXPECT_EQ(StreamWrite(stream, bytes, sizeof(bytes)), nullptr);
    ErrorRecord error;
    EXPECT_EQ(ErrorGet(&error)->code, ErrorOutOfMemory);
    StreamMemoryDescriptor out{};
    // The refused write did not mark the stream as unusable: the close succeeds and gives back the
    // same buffer and the size it was opened with.
    EXPECT_EQ(StreamClose(stream, &out), 1);
    EXPECT_EQ(out.buffer, buffer);  // kept, not moved
    EXPECT_EQ(out.size, 0xFFFFFFF0u);
    MemoryFree(buffer);
    EngineShutDown();
}

}  // namespace
