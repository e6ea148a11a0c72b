// Plugin registries: offsets, idempotent registration, constructor unwinding, and the
// extension chunk written and read through a memory stream.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/memory_functions.h"
#include "engine/core/plugins.h"
#include "engine/core/streams.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/memory_streams.h"

namespace {

std::vector<int> callLog;

// Registries are process-wide records that outlive the engine run (EngineTerm resets
// them), so the tests keep theirs here rather than on the stack.
PluginRegistry registries[4];

template <int Tag>
void* Constructor(void* object, int32_t, int32_t) {
    callLog.push_back(Tag);
    return object;
}
template <int Tag>
void* Destructor(void* object, int32_t, int32_t) {
    callLog.push_back(-Tag);
    return object;
}
void* FailingConstructor(void*, int32_t, int32_t) {
    callLog.push_back(99);
    return nullptr;
}
template <int Tag>
void* Copy(void* destination, const void*, int32_t, int32_t) {
    callLog.push_back(100 + Tag);
    return destination;
}

// Brings the engine to state 1 so registries can be filled, then opens and starts it.
class PluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        callLog.clear();
        RecordingDeviceInstall();
        ASSERT_EQ(EngineInit(nullptr, 0), 1);
    }
    void Start() {
        ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
        ASSERT_EQ(EngineStart(), 1);
    }
    void TearDown() override { EngineShutDown(); }
    static uint32_t TakeErrorCode() {
        ErrorRecord error;
        return ErrorGet(&error)->code;
    }
};

TEST_F(PluginTest, OffsetsAreRoundedToEightBytes) {
    PluginRegistry& registry = registries[0] = PluginRegistryMake(40);
    EXPECT_EQ(PluginRegistryRegister(&registry, 5, 0x1, nullptr, nullptr, nullptr), 40);
    EXPECT_EQ(PluginRegistryRegister(&registry, 3, 0x2, nullptr, nullptr, nullptr), 48);
    EXPECT_EQ(registry.size, 56);
    // The same id again: the first offset, nothing changes.
    EXPECT_EQ(PluginRegistryRegister(&registry, 64, 0x1, nullptr, nullptr, nullptr), 40);
    EXPECT_EQ(registry.size, 56);
    // A plugin of size 0 shares its offset with the next one.
    EXPECT_EQ(PluginRegistryRegister(&registry, 0, 0x3, nullptr, nullptr, nullptr), 56);
    EXPECT_EQ(PluginRegistryRegister(&registry, 8, 0x4, nullptr, nullptr, nullptr), 56);
    EXPECT_EQ(PluginRegistryRegister(&registry, -1, 0x5, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(PluginRegistryGetOffset(&registry, 0x2), 48);
    EXPECT_EQ(PluginRegistryGetOffset(&registry, 0x5), -1);
    EXPECT_EQ(registry.size, 64);
    // A base size that is not a multiple of 8 is rounded too.
    PluginRegistry& odd = registries[1] = PluginRegistryMake(13);
    EXPECT_EQ(PluginRegistryRegister(&odd, 4, 0x1, nullptr, nullptr, nullptr), 16);
    // A maximum size refuses without an error.
    PluginRegistry& limited = registries[2] = PluginRegistryMake(16, 24);
    EXPECT_EQ(PluginRegistryRegister(&limited, 8, 0x1, nullptr, nullptr, nullptr), 16);
    EXPECT_EQ(PluginRegistryRegister(&limited, 1, 0x2, nullptr, nullptr, nullptr), -1);
    EngineTerm();
    // After the registries close every registry is back at its base size, and nothing
    // registers until the next EngineInit.
    EXPECT_EQ(registry.size, 40);
    EXPECT_EQ(registry.first, nullptr);
    EXPECT_EQ(PluginRegistryRegister(&registry, 8, 0x9, nullptr, nullptr, nullptr), -1);
    RecordingDeviceInstall();
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    EXPECT_EQ(PluginRegistryRegister(&registry, 8, 0x9, nullptr, nullptr, nullptr), 40);
}

TEST_F(PluginTest, ConstructorFailureUnwindsTheConstructorsThatRan) {
    PluginRegistry& registry = registries[0] = PluginRegistryMake(16);
    PluginRegistryRegister(&registry, 4, 0x1, Constructor<1>, Destructor<1>, Copy<1>);
    PluginRegistryRegister(&registry, 4, 0x2, Constructor<2>, Destructor<2>, nullptr);
    PluginRegistryRegister(&registry, 4, 0x3, Constructor<3>, Destructor<3>, Copy<3>);
    alignas(8) uint8_t object[64] = {};
    alignas(8) uint8_t copy[64] = {};
    EXPECT_EQ(PluginRegistryInitObject(&registry, object), &registry);
    EXPECT_EQ(PluginRegistryCopyObject(&registry, copy, object), &registry);
    EXPECT_EQ(PluginRegistryDeinitObject(&registry, object), &registry);
    EXPECT_EQ(callLog, (std::vector<int>{1, 2, 3, 101, 103, -3, -2, -1}));

    callLog.clear();
    PluginRegistryRegister(&registry, 4, 0x4, FailingConstructor, Destructor<4>, nullptr);
    PluginRegistryRegister(&registry, 4, 0x5, Constructor<5>, Destructor<5>, nullptr);
    EXPECT_EQ(PluginRegistryInitObject(&registry, object), nullptr);
    EXPECT_EQ(callLog, (std::vector<int>{1, 2, 3, 99, -3, -2, -1}));
}

// Stream plugins for the extension tests: each writes its whole block.
struct Payload {
    uint8_t bytes[16];
};

template <int32_t Size>
int32_t SizeOf(const void*, int32_t, int32_t) {
    return Size;
}
Stream* WriteBlock(Stream* stream, int32_t length, const void* object, int32_t offset, int32_t) {
    return StreamWrite(stream, static_cast<const uint8_t*>(object) + offset,
                       static_cast<uint32_t>(length));
}
void* ReadBlock(Stream* stream, int32_t length, void* object, int32_t offset, int32_t size) {
    if (length > size)
        return nullptr;  // does not fit the block
    if (StreamRead(stream, static_cast<uint8_t*>(object) + offset, static_cast<uint32_t>(length)) !=
        static_cast<uint32_t>(length)) {
        return nullptr;
    }
    return object;
}

struct Written {
    std::vector<uint8_t> bytes;
};

Written WriteExtension(PluginRegistry* registry, const void* object) {
    return {WriteToMemory([&](Stream* stream) {
        return PluginRegistryWriteExtension(registry, stream, object) != nullptr;
    })};
}

uint32_t Word(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<uint32_t>(bytes[at + 3]) << 24;
}

TEST_F(PluginTest, ExtensionRoundTripSkipsWhatTheReaderDoesNotKnow) {
    PluginRegistry& writer = registries[0] = PluginRegistryMake(8);
    PluginRegistry& reader = registries[1] = PluginRegistryMake(8);
    // Writer: A (12 bytes), Z (registered with a size of 0 to write), U (unknown to the reader).
    const int32_t a = PluginRegistryRegister(&writer, 16, 0xA, nullptr, nullptr, nullptr);
    PluginRegistryRegister(&writer, 16, 0xB, nullptr, nullptr, nullptr);
    const int32_t u = PluginRegistryRegister(&writer, 16, 0xC, nullptr, nullptr, nullptr);
    PluginRegistrySetStreamFunctions(&writer, 0xA, ReadBlock, WriteBlock, SizeOf<12>);
    PluginRegistrySetStreamFunctions(&writer, 0xB, ReadBlock, WriteBlock, SizeOf<0>);
    PluginRegistrySetStreamFunctions(&writer, 0xC, ReadBlock, WriteBlock, SizeOf<5>);
    const int32_t ra = PluginRegistryRegister(&reader, 16, 0xA, nullptr, nullptr, nullptr);
    PluginRegistrySetStreamFunctions(&reader, 0xA, ReadBlock, WriteBlock, SizeOf<12>);
    EXPECT_EQ(PluginRegistrySetStreamFunctions(&reader, 0x77, nullptr, nullptr, nullptr), -1);
    Start();

    alignas(8) uint8_t object[64];
    for (int i = 0; i < 64; ++i)
        object[i] = static_cast<uint8_t>(i * 7 + 1);
    EXPECT_EQ(PluginRegistryGetExtensionSize(&writer, object), (12 + 12) + (12 + 5));
    const Written written = WriteExtension(&writer, object);
    ASSERT_EQ(written.bytes.size(), 12u + 24 + 17);
    EXPECT_EQ(Word(written.bytes, 0), 3u);
    EXPECT_EQ(Word(written.bytes, 4), written.bytes.size() - 12);  // body = bytes written
    EXPECT_EQ(Word(written.bytes, 8), 0x303u);
    EXPECT_EQ(Word(written.bytes, 12), 0xAu);
    EXPECT_EQ(Word(written.bytes, 16), 12u);
    EXPECT_EQ(Word(written.bytes, 36), 0xCu);
    EXPECT_EQ(0, std::memcmp(&written.bytes[24], object + a, 12));
    EXPECT_EQ(0, std::memcmp(&written.bytes[48], object + u, 5));

    // Read behind a leading chunk, into a fresh object; the trailing byte stays unread.
    std::vector<uint8_t> input{1, 0, 0, 0, 2, 0, 0, 0, 3, 3, 0, 0, 0xEE, 0xEE};
    input.insert(input.end(), written.bytes.begin(), written.bytes.end());
    input.push_back(0x5A);
    StreamMemoryDescriptor descriptor{input.data(), static_cast<uint32_t>(input.size())};
    Stream* stream = StreamOpen(StreamKindMemory, StreamAccessRead, &descriptor);
    alignas(8) uint8_t target[64] = {};
    EXPECT_EQ(PluginRegistryReadExtension(&reader, stream, target), &reader);
    EXPECT_EQ(0, std::memcmp(target + ra, object + a, 12));
    uint8_t next = 0;
    EXPECT_EQ(StreamRead(stream, &next, 1), 1u);
    EXPECT_EQ(next, 0x5A);
    StreamClose(stream, nullptr);
    EXPECT_EQ(TakeErrorCode(), ErrorNone);
}

TEST_F(PluginTest, ClassWithoutStreamPluginsWritesAnEmptyExtension) {
    PluginRegistry& registry = registries[0] = PluginRegistryMake(8);
    PluginRegistryRegister(&registry, 16, 0xA, nullptr, nullptr, nullptr);
    Start();
    uint8_t object[32] = {};
    const Written written = WriteExtension(&registry, object);
    EXPECT_EQ(written.bytes, (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0}));
}

// The version of the extension header is checked when reading, and only there: neither
// the sub-chunks' versions nor a skipped extension's matter.
TEST_F(PluginTest, OnlyTheExtensionHeaderIsVersionChecked) {
    PluginRegistry& registry = registries[0] = PluginRegistryMake(8);
    const int32_t offset = PluginRegistryRegister(&registry, 16, 0xA, nullptr, nullptr, nullptr);
    PluginRegistrySetStreamFunctions(&registry, 0xA, ReadBlock, WriteBlock, SizeOf<4>);
    Start();
    const struct {
        uint32_t headerVersion, subVersion;
        bool readable;
    } cases[] = {
        {0x303, 0x999, true}, {0x301, 0, true}, {0x300, 0x303, false}, {0x304, 0x303, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.headerVersion << " " << c.subVersion);
        std::vector<uint8_t> bytes = LittleEndianBytes(
            {3, 16, c.headerVersion, 0xA, 4, c.subVersion, 0x44332211, 1, 0, 0x303});
        StreamMemoryDescriptor descriptor{bytes.data(), static_cast<uint32_t>(bytes.size())};
        Stream* stream = StreamOpen(StreamKindMemory, StreamAccessRead, &descriptor);
        alignas(8) uint8_t object[32] = {};
        EXPECT_EQ(PluginRegistryReadExtension(&registry, stream, object) != nullptr, c.readable);
        if (c.readable) {
            EXPECT_EQ(object[offset], 0x11);
            EXPECT_EQ(object[offset + 3], 0x44);
        }
        EXPECT_EQ(TakeErrorCode(), c.readable ? ErrorNone : ErrorChunkVersion);
        StreamClose(stream, nullptr);

        // Skipping accepts every version and stops right behind the extension.
        descriptor = {bytes.data(), static_cast<uint32_t>(bytes.size())};
        stream = StreamOpen(StreamKindMemory, StreamAccessRead, &descriptor);
        EXPECT_EQ(PluginRegistrySkipExtension(&registry, stream), &registry);
        uint32_t type = 0;
        EXPECT_EQ(StreamReadChunkHeader(stream, &type, nullptr, nullptr), 1);
        EXPECT_EQ(type, 1u);
        StreamClose(stream, nullptr);
        EXPECT_EQ(TakeErrorCode(), ErrorNone);
    }
}

// Hostile extensions: each fails cleanly with the stated error.
struct HostileCase {
    const char* name;
    std::vector<uint32_t> words;  // little-endian words of the stream
    uint32_t error;
    bool skipFails = true;  // the bytes are not a valid extension even to skip
};

TEST_F(PluginTest, HostileExtensionsFailCleanly) {
    PluginRegistry& registry = registries[0] = PluginRegistryMake(8);
    PluginRegistryRegister(&registry, 16, 0xA, nullptr, nullptr, nullptr);
    PluginRegistrySetStreamFunctions(&registry, 0xA, ReadBlock, WriteBlock, SizeOf<12>);
    Start();
    const HostileCase cases[] = {
        {"Version300", {3, 0, 0x300}, ErrorChunkVersion},
        {"Version304", {3, 0, 0x304}, ErrorChunkVersion},
        {"NoExtension", {1, 0, 0x303}, CoreErrorEndOfStream},
        {"TruncatedHeader", {3, 24}, CoreErrorEndOfStream},
        {"TruncatedSubHeader", {3, 24, 0x303, 0xA, 4}, CoreErrorEndOfStream},
        {"SubChunkPastBody", {3, 16, 0x303, 0xB, 8, 0x303, 0, 0}, ErrorNone},
        {"SubLengthAllOnes", {3, 24, 0x303, 0xB, 0xFFFFFFFF, 0x303, 0, 0, 0}, ErrorNone},
        {"BodyAllOnes", {3, 0xFFFFFFFF, 0x303, 0xB, 4, 0x303, 0}, CoreErrorEndOfStream},
        {"BodyShorterThanHeader", {3, 5, 0x303, 0xB, 0, 0x303}, ErrorNone},
        {"KnownPluginTooLong", {3, 32, 0x303, 0xA, 20, 0x303, 0, 0, 0, 0, 0}, ErrorNone, false},
        {"KnownPluginTruncated", {3, 24, 0x303, 0xA, 12, 0x303, 0}, CoreErrorEndOfStream},
        {"FindChunkAllOnes", {7, 0xFFFFFFFF, 0x303, 3, 0, 0x303}, CoreErrorEndOfStream},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size heap copy, so that a read past the end is seen by the sanitizer.
        const std::vector<uint8_t> bytes = LittleEndianBytes(c.words);
        auto* data = static_cast<uint8_t*>(MemoryAllocate(bytes.size()));
        std::memcpy(data, bytes.data(), bytes.size());
        StreamMemoryDescriptor descriptor{data, static_cast<uint32_t>(bytes.size())};
        Stream* stream = StreamOpen(StreamKindMemory, StreamAccessRead, &descriptor);
        alignas(8) uint8_t object[64] = {};
        EXPECT_EQ(PluginRegistryReadExtension(&registry, stream, object), nullptr);
        EXPECT_EQ(TakeErrorCode(), c.error);
        StreamClose(stream, nullptr);
        // Skipping the same bytes fails too (only the version is not checked).
        if (c.error != ErrorChunkVersion) {
            descriptor = {data, static_cast<uint32_t>(bytes.size())};
            stream = StreamOpen(StreamKindMemory, StreamAccessRead, &descriptor);
            EXPECT_EQ(PluginRegistrySkipExtension(&registry, stream) == nullptr, c.skipFails);
            StreamClose(stream, nullptr);
            TakeErrorCode();
        }
        MemoryFree(data);
    }
}

}  // namespace
