// Frame lists and their chunk: list order, the written layout, the round trip (siblings
// reversed, flags reclassified), plugin data, and hostile input that must leave nothing
// behind.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/errors.h"
#include "engine/core/frames.h"
#include "engine/core/memory_functions.h"
#include "engine/core/streams.h"
#include "tests/engine/core/frame_fixture.h"
#include "tests/engine/core/math_reference.h"
#include "tests/support/counting_memory.h"
#include "tests/support/little_endian_bytes.h"
#include "tests/support/memory_streams.h"
#include "tests/support/random_reals.h"

namespace {

// The tag plugin streams its id (4 bytes); reading stores it in copiedFrom.
Stream* WriteTag(Stream* stream, int32_t length, const void* object, int32_t offset, int32_t) {
    const auto* tag =
        reinterpret_cast<const FrameTag*>(static_cast<const uint8_t*>(object) + offset);
    return length == 4 ? StreamWriteInt32Array(stream, &tag->id, 4) : nullptr;
}
void* ReadTag(Stream* stream, int32_t length, void* object, int32_t offset, int32_t) {
    auto* tag = reinterpret_cast<FrameTag*>(static_cast<uint8_t*>(object) + offset);
    if (length != 4 || StreamReadInt32Array(stream, &tag->copiedFrom, 4) == nullptr)
        return nullptr;
    return object;
}
int32_t TagSize(const void*, int32_t, int32_t) {
    return 4;
}

class FrameListTest : public FrameTest {
  protected:
    void SetUp() override { ASSERT_TRUE(StartEngineWithFrameTags(CountingMemoryInstall())); }
    static void StreamTags() {
        ASSERT_GT(FrameRegisterPluginStream(kFrameTagPluginId, ReadTag, WriteTag, TagSize), 0);
    }
    static std::vector<uint8_t> Write(const FrameList& list) {
        return WriteToMemory(
            [&list](Stream* stream) { return FrameListStreamWrite(&list, stream) == &list; });
    }
    // The sample's list chunk, with the sample and its list destroyed again.
    static std::vector<uint8_t> WrittenSample();
    // Finds chunk 14 as a caller would, then reads its body.
    static FrameList* Read(std::vector<uint8_t>& bytes, FrameList* out) {
        StreamMemoryDescriptor descriptor{bytes.data(), static_cast<uint32_t>(bytes.size())};
        Stream* stream = StreamOpen(StreamKindMemory, StreamAccessRead, &descriptor);
        uint32_t size = 0, version = 0;
        FrameList* result = nullptr;
        if (StreamFindChunk(stream, ChunkTypeFrameList, &size, &version) != 0)
            result = FrameListStreamRead(stream, out);
        StreamClose(stream, nullptr);
        return result;
    }
};

// R with children a, b (a first, so added after b), a1 below a and b1 below b; a is a
// rotation plus translation, b1 a scale by 2.
struct Sample {
    FrameNames names;
    Frame *R, *a, *b, *a1, *b1;
    Sample() {
        R = names.Create("R");
        a = names.Create("a");
        b = names.Create("b");
        a1 = names.Create("a1");
        b1 = names.Create("b1");
        FrameAddChild(R, b);
        FrameAddChild(R, a);
        FrameAddChild(a, a1);
        FrameAddChild(b, b1);
        const Vec3 axis{0, 0, 1}, offset{4, 5, 6}, two{2, 2, 2};
        FrameRotate(a, &axis, 30.0f, CombineReplace);
        FrameTranslate(a, &offset, CombinePostConcat);
        FrameScale(b1, &two, CombineReplace);
        FrameTranslate(R, &offset, CombineReplace);
    }
};

std::vector<uint8_t> FrameListTest::WrittenSample() {
    Sample s;
    FrameList list{};
    FrameListBuild(&list, s.R);
    std::vector<uint8_t> bytes = Write(list);
    FrameListDestroy(&list);
    FrameDestroyHierarchy(s.R);
    FrameSyncDirty();
    return bytes;
}

TEST_F(FrameListTest, BuildListsParentsBeforeChildren) {
    Sample s;
    FrameList list{};
    ASSERT_EQ(FrameListBuild(&list, s.R), &list);
    EXPECT_EQ(s.names.List(std::vector<Frame*>(list.frames, list.frames + list.count)),
              "R a b b1 a1");
    int32_t index = -1;
    EXPECT_EQ(FrameListFindFrame(&list, s.b1, &index), 1);
    EXPECT_EQ(index, 3);
    Frame* stranger = FrameCreate();
    EXPECT_EQ(FrameListFindFrame(&list, stranger, &index), 0);
    EXPECT_EQ(FrameListDestroy(&list), &list);
    EXPECT_EQ(list.frames, nullptr);
    EXPECT_EQ(list.count, 0);

    // A subtree lists on its own.
    ASSERT_NE(FrameListBuild(&list, s.b), nullptr);
    EXPECT_EQ(s.names.List(std::vector<Frame*>(list.frames, list.frames + list.count)), "b b1");
    FrameListDestroy(&list);
    FrameDestroy(stranger);
    FrameDestroyHierarchy(s.R);
}

TEST_F(FrameListTest, BuildRefusesANullRoot) {
    const int64_t live = CountingMemoryGet()->live;
    FrameList list{nullptr, 0};
    EXPECT_EQ(FrameListBuild(&list, nullptr), nullptr);
    ErrorRecord error;
    EXPECT_EQ(ErrorGet(&error)->code, ErrorInvalidArgument);
    EXPECT_EQ(list.frames, nullptr);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(CountingMemoryGet()->live, live);
}

// A list holding two hierarchies: destroying its frames destroys each frame once (a
// hierarchy's members are not visited again after their root destroyed them) and frees
// the array.
TEST_F(FrameListTest, DestroyHierarchiesDestroysEveryFrameOnce) {
    const int32_t liveFrames = framePlugin.live;
    Sample first, second;
    FrameList a{}, b{};
    ASSERT_NE(FrameListBuild(&a, first.R), nullptr);
    ASSERT_NE(FrameListBuild(&b, second.R), nullptr);
    FrameList both{static_cast<Frame**>(MemoryAllocate(sizeof(Frame*) * (a.count + b.count))),
                   a.count + b.count};
    std::copy(a.frames, a.frames + a.count, both.frames);
    std::copy(b.frames, b.frames + b.count, both.frames + a.count);
    FrameListDestroy(&a);
    FrameListDestroy(&b);
    EXPECT_EQ(FrameListDestroyHierarchies(&both), &both);
    EXPECT_EQ(both.frames, nullptr);
    EXPECT_EQ(both.count, 0);
    EXPECT_EQ(framePlugin.live, liveFrames);
    // The two builds' arrays and the combined one are all freed: a fresh frame reuses
    // an entry and the counts stay balanced.
    Frame* again = FrameCreate();
    EXPECT_EQ(framePlugin.live, liveFrames + 1);
    FrameDestroy(again);
    EXPECT_EQ(framePlugin.live, liveFrames);
}

TEST_F(FrameListTest, BuildReportsAnArrayItCannotAllocate) {
    Sample s;
    CountingMemoryGet()->failSizeAtLeast = 5 * sizeof(Frame*);
    FrameList list{};
    EXPECT_EQ(FrameListBuild(&list, s.R), nullptr);
    CountingMemoryGet()->failSizeAtLeast = 0;
    ErrorRecord error;
    EXPECT_EQ(ErrorGet(&error)->code, ErrorOutOfMemory);
    FrameDestroyHierarchy(s.R);
}

TEST_F(FrameListTest, WrittenLayout) {
    Sample s;
    FrameList list{};
    FrameListBuild(&list, s.R);
    const std::vector<uint8_t> bytes = Write(list);
    const uint32_t body = FrameListStreamGetSize(&list);
    // 16 + 56 per frame + an empty extension chunk (12) per frame.
    EXPECT_EQ(body, 16u + 5 * 56 + 5 * 12);
    ASSERT_EQ(bytes.size(), 12 + body);
    EXPECT_EQ(WordAt(bytes, 0), ChunkTypeFrameList);
    EXPECT_EQ(WordAt(bytes, 4), body);
    EXPECT_EQ(WordAt(bytes, 8), 0x303u);
    EXPECT_EQ(WordAt(bytes, 12), ChunkTypeStruct);
    EXPECT_EQ(WordAt(bytes, 16), 4u + 5 * 56);
    EXPECT_EQ(WordAt(bytes, 20), 0x303u);
    EXPECT_EQ(WordAt(bytes, 24), 5u);
    const int32_t parents[] = {-1, 0, 0, 2, 1};
    for (int i = 0; i < 5; ++i) {
        const size_t record = 28 + 56 * static_cast<size_t>(i);
        EXPECT_EQ(static_cast<int32_t>(WordAt(bytes, record + 48)), parents[i]) << i;
        EXPECT_EQ(WordAt(bytes, record + 52), list.frames[i]->modelling.flags) << i;
        EXPECT_EQ(WordAt(bytes, record + 36),
                  std::bit_cast<uint32_t>(list.frames[i]->modelling.pos.x));
    }
    for (int i = 0; i < 5; ++i) {
        const size_t extension = 28 + 5 * 56 + 12 * static_cast<size_t>(i);
        EXPECT_EQ(WordAt(bytes, extension), ChunkTypeExtension);
        EXPECT_EQ(WordAt(bytes, extension + 4), 0u);
    }
    FrameListDestroy(&list);
    FrameDestroyHierarchy(s.R);
}

TEST_F(FrameListTest, RoundTripReversesSiblingsAndReclassifiesFlags) {
    Sample s;
    FrameSyncDirty();
    FrameList list{};
    FrameListBuild(&list, s.R);
    std::vector<uint8_t> bytes = Write(list);
    std::vector<Matrix> worlds;
    for (int i = 0; i < list.count; ++i)
        worlds.push_back(list.frames[i]->world);

    FrameList read{};
    ASSERT_EQ(Read(bytes, &read), &read);
    ASSERT_EQ(read.count, 5);
    FrameNames names;
    const char* labels[] = {"R", "a", "b", "b1", "a1"};
    for (int i = 0; i < 5; ++i)
        names.Name(read.frames[i], labels[i]);
    EXPECT_EQ(names.Describe(read.frames[0]), "R(b(b1) a(a1))");
    // Modelling rows come back bit for bit; the flags are derived from them.
    const uint32_t expectedFlags[] = {3, 3, 3, 0, 3};  // R translated, a rigid, b and a1
    for (int i = 0; i < 5; ++i) {                      // identity (3, not 0x20003), b1 scaled
        const Matrix& m = read.frames[i]->modelling;
        EXPECT_EQ(std::memcmp(&m.right, &list.frames[i]->modelling.right, 12), 0) << i;
        EXPECT_EQ(std::memcmp(&m.pos, &list.frames[i]->modelling.pos, 12), 0) << i;
        EXPECT_EQ(m.flags, expectedFlags[i]) << labels[i];
    }
    // The root is queued; synchronising gives the source's world matrices.
    EXPECT_EQ(DirtyRoots(), std::vector<Frame*>{read.frames[0]});
    FrameSyncDirty();
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(RowsNear(read.frames[i]->world, RefFromMatrix(worlds[i]), 1e-5)) << labels[i];

    Frame* readRoot = read.frames[0];
    EXPECT_EQ(FrameListDestroy(&read), &read);
    FrameListDestroy(&list);
    FrameDestroyHierarchy(readRoot);
    FrameDestroyHierarchy(s.R);
    EXPECT_EQ(framePlugin.live, 0);
}

// Each test of the classification on its own: length of the rows, their angles and
// the handedness; the stored flags word is not believed.
TEST_F(FrameListTest, ReadingClassifiesEachMatrixFromItsRows) {
    const struct {
        const char* name;
        Vec3 right, up, at;
        uint32_t storedFlags;
        uint32_t expected;
    } cases[] = {
        {"identity", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0x20003, 3},
        {"quarter turn", {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, 0, 3},
        {"nearly unit rows", {1.004f, 0, 0}, {0, 1, 0}, {0, 0, 0.996f}, 0, 3},
        // |up|² − 1 = 0.21: the normal error 0.0441 is over 0.01.
        {"stretched", {1, 0, 0}, {0, 1.1f, 0}, {0, 0, 1}, 0x20003, 0},
        // right · up = 0.3: the orthogonal error 0.09 is over 0.01, while the normal error
        // (1.09 − 1)² = 0.0081 and the determinant 1 pass.
        {"sheared", {1, 0, 0}, {0.3f, 1, 0}, {0, 0, 1}, 3, 0},
        // Unit rows at right angles, but left-handed: determinant −1.
        {"mirrored", {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 3, 0},
    };
    Frame* root = FrameCreate();
    for (const auto& c : cases) {
        Frame* child = FrameCreate();
        Matrix* m = FrameGetMatrix(child);
        m->right = c.right;
        m->up = c.up;
        m->at = c.at;
        m->flags = c.storedFlags;
        FrameAddChild(root, child);
    }
    FrameList list{};
    ASSERT_NE(FrameListBuild(&list, root), nullptr);
    std::vector<uint8_t> bytes = Write(list);
    FrameList read{};
    ASSERT_NE(Read(bytes, &read), nullptr);
    ASSERT_EQ(read.count, 7);
    // The list holds the root, then the children from the last added to the first.
    for (int i = 1; i < 7; ++i) {
        const auto& c = cases[6 - i];
        EXPECT_EQ(read.frames[i]->modelling.flags, c.expected) << c.name;
    }
    Frame* readRoot = read.frames[0];
    FrameListDestroy(&read);
    FrameListDestroy(&list);
    FrameDestroyHierarchy(readRoot);
    FrameDestroyHierarchy(root);
    EXPECT_EQ(framePlugin.live, 0);
}

TEST_F(FrameListTest, PluginDataTravelsInTheExtensionChunks) {
    StreamTags();
    Frame* single = FrameCreate();
    FrameList list{};
    FrameListBuild(&list, single);
    EXPECT_EQ(FrameListStreamGetSize(&list), 16u + 56 + 12 + (12 + 4));
    std::vector<uint8_t> bytes = Write(list);
    EXPECT_EQ(static_cast<int32_t>(WordAt(bytes, 28 + 48)), -1);
    FrameList read{};
    ASSERT_NE(Read(bytes, &read), nullptr);
    EXPECT_EQ(Tag(read.frames[0])->copiedFrom, Tag(single)->id);
    FrameDestroy(read.frames[0]);
    FrameListDestroy(&read);
    FrameListDestroy(&list);
    FrameDestroy(single);
}

// A writer writes only what its reader reads back. The count and each record's parent, just
// inside their bounds (written and read back equal: each frame's matrix and parent) and just
// past them (refused before a byte with the reader's error, an earlier file kept). A list is
// filled by its caller, as the engine's records are public.
TEST_F(FrameListTest, TheCountAndEachParentAreWrittenInsideTheirBoundsAndRefusedPastThem) {
    Sample s;
    FrameList built{};
    ASSERT_NE(FrameListBuild(&built, s.R), nullptr);
    ASSERT_EQ(built.count, 5);
    ASSERT_EQ(built.frames[0], s.R);
    std::vector<Frame*> swapped(built.frames, built.frames + built.count);
    int32_t child = 1;  // the first frame listed right after its parent
    while (FrameGetParent(swapped[child]) != swapped[child - 1])
        ++child;
    std::swap(swapped[child - 1], swapped[child]);
    Frame* outside[] = {s.a1};
    const struct {
        const char* what;
        FrameList list;
        bool refused;
    } rows[] = {
        {"each parent before its children", built, false},
        {"a child before its parent", {swapped.data(), built.count}, true},
        {"a parent outside the list", {outside, 1}, true},
        {"no frames", {nullptr, 0}, false},
        {"a negative count", {built.frames, -1}, true},
        {"more records than a struct chunk holds",
         {built.frames, static_cast<int32_t>((UINT32_MAX - 4) / 56 + 1)},
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const FrameList* list = &row.list;
        const auto write = [list](Stream* stream) {
            return FrameListStreamWrite(list, stream) == list;
        };
        if (row.refused) {
            TakeError();
            const UpFrontRefusal refusal = RefuseUpFront(write);
            EXPECT_TRUE(refusal.refused);
            EXPECT_TRUE(refusal.nothingWritten);
            EXPECT_TRUE(refusal.earlierKept);
            EXPECT_EQ(refusal.error.code, ErrorInvalidParameter);
            continue;
        }
        std::vector<uint8_t> bytes = WriteToMemory(write);
        FrameList read{};
        ASSERT_NE(Read(bytes, &read), nullptr);
        ASSERT_EQ(read.count, list->count);
        for (int32_t i = 0; i < read.count; ++i) {
            const Matrix& a = list->frames[i]->modelling;
            const Matrix& b = read.frames[i]->modelling;
            for (const auto& [x, y] :
                 {std::pair{a.right, b.right}, {a.up, b.up}, {a.at, b.at}, {a.pos, b.pos}}) {
                EXPECT_EQ(std::memcmp(&x, &y, sizeof(Vec3)), 0) << i;
            }
            int32_t parent = -1;
            int32_t readParent = -1;
            if (FrameGetParent(list->frames[i]) != nullptr)
                FrameListFindFrame(list, FrameGetParent(list->frames[i]), &parent);
            if (FrameGetParent(read.frames[i]) != nullptr)
                FrameListFindFrame(&read, FrameGetParent(read.frames[i]), &readParent);
            EXPECT_EQ(readParent, parent) << i;
        }
        FrameListDestroyHierarchies(&read);
    }
    FrameListDestroy(&built);
    FrameDestroyHierarchy(s.R);
    FrameSyncDirty();
}

// A writer writes only what its reader reads: a matrix real that is not a finite number,
// in any of the twelve, is refused before a byte of the list is written, with the reader's
// error; random finite matrices of every magnitude are written and read back bit for bit.
TEST_F(FrameListTest, WritingRefusesAMatrixItsReaderRefusesAndKeepsEveryFiniteOne) {
    Frame* root = FrameCreate();
    Frame* child = FrameCreate();
    FrameAddChild(root, child);
    FrameList list{};
    ASSERT_NE(FrameListBuild(&list, root), nullptr);
    auto realOf = [](Frame* frame, int k) -> float& {
        Vec3* rows[4] = {&frame->modelling.right, &frame->modelling.up, &frame->modelling.at,
                         &frame->modelling.pos};
        return (&rows[k / 3]->x)[k % 3];
    };
    for (int k = 0; k < 12; ++k) {
        for (const float value : kNoNumberFloats) {
            SCOPED_TRACE(testing::Message() << "real " << k << " " << value);
            const float kept = realOf(child, k);
            realOf(child, k) = value;
            Stream* stream = StreamOpen(StreamKindMemory, StreamAccessWrite, nullptr);
            EXPECT_EQ(FrameListStreamWrite(&list, stream), nullptr);
            EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
            StreamMemoryDescriptor out{};
            StreamClose(stream, &out);
            EXPECT_EQ(out.size, 0u);
            MemoryFree(out.buffer);
            realOf(child, k) = kept;
        }
    }

    KorvelSrand(1107);
    for (int round = 0; round < 20; ++round) {
        for (Frame* frame : {root, child}) {
            for (int k = 0; k < 12; ++k) {
                realOf(frame, k) = RandomFiniteFloat();
            }
        }
        std::vector<uint8_t> bytes = Write(list);
        FrameList read{};
        ASSERT_NE(Read(bytes, &read), nullptr);
        ASSERT_EQ(read.count, 2);
        for (int i = 0; i < 2; ++i) {
            for (int k = 0; k < 12; ++k) {
                EXPECT_EQ(std::bit_cast<uint32_t>(realOf(read.frames[i], k)),
                          std::bit_cast<uint32_t>(realOf(list.frames[i], k)))
                    << round << " " << i << " " << k;
            }
        }
        Frame* readRoot = read.frames[0];
        FrameListDestroy(&read);
        FrameDestroyHierarchy(readRoot);
    }
    FrameListDestroy(&list);
    FrameDestroyHierarchy(root);
    FrameSyncDirty();
}

// A stream that does not know its length, over a byte vector.
struct ByteSource {
    const std::vector<uint8_t>* bytes;
    size_t position;
};
uint32_t SourceRead(void* data, void* buffer, uint32_t length) {
    auto* source = static_cast<ByteSource*>(data);
    const size_t count = std::min<size_t>(length, source->bytes->size() - source->position);
    std::memcpy(buffer, source->bytes->data() + source->position, count);
    source->position += count;
    return static_cast<uint32_t>(count);
}
int32_t SourceSkip(void* data, uint32_t length) {
    auto* source = static_cast<ByteSource*>(data);
    if (length > source->bytes->size() - source->position)
        return 0;
    source->position += length;
    return 1;
}

TEST_F(FrameListTest, HostileInputLeavesNothingBehind) {
    StreamTags();
    Sample s;
    FrameList list{};
    FrameListBuild(&list, s.R);
    const std::vector<uint8_t> valid = Write(list);
    FrameListDestroy(&list);
    FrameDestroyHierarchy(s.R);
    FrameSyncDirty();
    // Offsets: count at 24, record i at 28 + 56 i (parent index at +48), the first
    // extension chunk at 28 + 5 * 56 with its first sub-chunk's length 16 bytes in.

    struct Case {
        std::string name;
        std::function<void(std::vector<uint8_t>& bytes)> damage;
        bool unknownLength;  // read through a stream that cannot tell what is left
        int32_t failConstructor;
        uint32_t code;
    };
    std::vector<Case> cases = {
        {"struct version 0x304", [](auto& b) { SetWordAt(b, 20, 0x304); }, false, 0,
         ErrorChunkVersion},
        {"struct version 0x300", [](auto& b) { SetWordAt(b, 20, 0x300); }, false, 0,
         ErrorChunkVersion},
        {"negative count", [](auto& b) { SetWordAt(b, 24, 0xFFFFFFFF); }, false, 0,
         ErrorInvalidParameter},
        {"huge count", [](auto& b) { SetWordAt(b, 24, 0x7FFFFFFF); }, false, 0,
         ErrorInvalidParameter},
        {"count past the struct chunk", [](auto& b) { SetWordAt(b, 24, 6); }, false, 0,
         ErrorInvalidParameter},
        {"count past the stream",
         [](auto& b) { SetWordAt(b, 24, 40), SetWordAt(b, 16, 4 + 40 * 56); }, false, 0,
         ErrorInvalidParameter},
        {"struct too short for a count", [](auto& b) { SetWordAt(b, 16, 2); }, false, 0,
         ErrorInvalidParameter},
        {"parent is the frame itself", [](auto& b) { SetWordAt(b, 28 + 2 * 56 + 48, 2); }, false, 0,
         ErrorInvalidParameter},
        {"parent comes later", [](auto& b) { SetWordAt(b, 28 + 1 * 56 + 48, 4); }, false, 0,
         ErrorInvalidParameter},
        {"parent below -1", [](auto& b) { SetWordAt(b, 28 + 3 * 56 + 48, 0xFFFFFFFE); }, false, 0,
         ErrorInvalidParameter},
        {"records cut short", [](auto& b) { b.resize(28 + 3 * 56 + 10); }, true, 0,
         ErrorNone /* the stream's own */},
        {"extension cut short", [](auto& b) { b.resize(b.size() - 6); }, false, 0, ErrorNone},
        {"extension sub-chunk longer than the extension",
         [](auto& b) { SetWordAt(b, 28 + 5 * 56 + 12 + 4, 100); }, false, 0, ErrorNone},
        {"no struct chunk", [](auto& b) { b.resize(12); }, false, 0, ErrorNone},
        {"frame creation fails at the fourth frame", [](auto&) {}, false, 4, ErrorNone},
    };
    // A real of each matrix row (right, up, at, position), in a record of its own, holding
    // a NaN or an infinity.
    const char* const rows[] = {"right", "up", "at", "position"};
    for (size_t row = 0; row < 4; ++row) {
        for (const float value : kNoNumberFloats) {
            // Record `row + 1`, its row's component `row % 3`.
            const size_t at = 28 + (row + 1) * 56 + 12 * row + 4 * (row % 3);
            cases.push_back({std::string(rows[row]) + " " + std::to_string(value),
                             [=](auto& b) { SetWordAt(b, at, FloatBits(value)); }, false, 0,
                             ErrorInvalidParameter});
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = valid;
        c.damage(bytes);
        const int64_t liveBlocks = CountingMemoryGet()->live;
        const int32_t liveFrames = framePlugin.live;
        framePlugin.failConstructorAt =
            c.failConstructor == 0 ? 0 : framePlugin.constructorCalls + c.failConstructor;
        ErrorRecord error;
        ErrorGet(&error);

        FrameList out{reinterpret_cast<Frame**>(&out), 99};
        if (c.unknownLength) {
            ByteSource source{&bytes, 0};
            StreamCustomDescriptor descriptor{nullptr, SourceRead, nullptr, SourceSkip, &source};
            Stream* stream = StreamOpen(StreamKindCustom, StreamAccessRead, &descriptor);
            ASSERT_NE(StreamFindChunk(stream, ChunkTypeFrameList, nullptr, nullptr), 0);
            EXPECT_EQ(FrameListStreamRead(stream, &out), nullptr);
            StreamClose(stream, nullptr);
        } else {
            EXPECT_EQ(Read(bytes, &out), nullptr);
        }
        EXPECT_EQ(out.frames, nullptr);
        EXPECT_EQ(out.count, 0);
        EXPECT_EQ(FrameListDestroy(&out), &out);  // releasing it again is harmless
        EXPECT_EQ(framePlugin.live, liveFrames);
        EXPECT_EQ(CountingMemoryGet()->live, liveBlocks);
        EXPECT_TRUE(DirtyRoots().empty());
        if (c.code != ErrorNone) {
            EXPECT_EQ(ErrorGet(&error)->code, c.code);
        }
        framePlugin.failConstructorAt = 0;
    }
}

// A stream that cannot tell its size, claiming ten million records (the struct chunk's
// size agrees) where five follow: the read fails at the end of the records and never asks
// for an array the size of the claim.
TEST_F(FrameListTest, AClaimedCountOnAStreamOfUnknownSizeCostsNothingUntilItsRecordsArrive) {
    std::vector<uint8_t> bytes = WrittenSample();
    constexpr uint32_t kClaimed = 10000000;
    SetWordAt(bytes, 24, kClaimed);
    SetWordAt(bytes, 16, 4 + kClaimed * 56);
    const int64_t liveBlocks = CountingMemoryGet()->live;
    const int32_t liveFrames = framePlugin.live;
    CountingMemoryGet()->largestRequest = 0;
    ByteSource source{&bytes, 0};
    StreamCustomDescriptor descriptor{nullptr, SourceRead, nullptr, SourceSkip, &source};
    Stream* stream = StreamOpen(StreamKindCustom, StreamAccessRead, &descriptor);
    ASSERT_NE(StreamFindChunk(stream, ChunkTypeFrameList, nullptr, nullptr), 0);
    FrameList out{};
    EXPECT_EQ(FrameListStreamRead(stream, &out), nullptr);
    StreamClose(stream, nullptr);
    EXPECT_EQ(out.frames, nullptr);
    EXPECT_EQ(out.count, 0);
    EXPECT_LT(CountingMemoryGet()->largestRequest, 4096);
    EXPECT_EQ(CountingMemoryGet()->live, liveBlocks);
    EXPECT_EQ(framePlugin.live, liveFrames);
    EXPECT_TRUE(DirtyRoots().empty());
}

// A list of 40 frames read whole through a stream of unknown size: the array grows past
// its first capacity and keeps every frame and parent.
TEST_F(FrameListTest, AStreamOfUnknownSizeReadsTheWholeList) {
    Frame* root = FrameCreate();
    ASSERT_NE(root, nullptr);
    Frame* parent = root;
    for (int i = 1; i < 40; ++i) {
        Frame* frame = FrameCreate();
        ASSERT_NE(frame, nullptr);
        FrameAddChild(i % 2 == 0 ? parent : root, frame);
        parent = frame;
    }
    FrameList list{};
    ASSERT_EQ(FrameListBuild(&list, root), &list);
    std::vector<uint8_t> bytes = Write(list);
    std::vector<int32_t> parents;
    for (int32_t i = 0; i < list.count; ++i) {
        int32_t index = -1;
        if (FrameGetParent(list.frames[i]) != nullptr)
            FrameListFindFrame(&list, FrameGetParent(list.frames[i]), &index);
        parents.push_back(index);
    }
    FrameListDestroy(&list);
    FrameDestroyHierarchy(root);
    FrameSyncDirty();
    ByteSource source{&bytes, 0};
    StreamCustomDescriptor descriptor{nullptr, SourceRead, nullptr, SourceSkip, &source};
    Stream* stream = StreamOpen(StreamKindCustom, StreamAccessRead, &descriptor);
    ASSERT_NE(StreamFindChunk(stream, ChunkTypeFrameList, nullptr, nullptr), 0);
    FrameList out{};
    ASSERT_EQ(FrameListStreamRead(stream, &out), &out);
    StreamClose(stream, nullptr);
    ASSERT_EQ(out.count, 40);
    for (int32_t i = 0; i < out.count; ++i) {
        int32_t index = -1;
        if (FrameGetParent(out.frames[i]) != nullptr)
            FrameListFindFrame(&out, FrameGetParent(out.frames[i]), &index);
        EXPECT_EQ(index, parents[static_cast<size_t>(i)]) << i;
    }
    FrameDestroyHierarchy(out.frames[0]);
    FrameListDestroy(&out);
    FrameSyncDirty();
}

TEST_F(FrameListTest, ReadReportsAnArrayItCannotAllocate) {
    std::vector<uint8_t> bytes = WrittenSample();
    StreamMemoryDescriptor descriptor{bytes.data(), static_cast<uint32_t>(bytes.size())};
    Stream* stream = StreamOpen(StreamKindMemory, StreamAccessRead, &descriptor);
    ASSERT_NE(StreamFindChunk(stream, ChunkTypeFrameList, nullptr, nullptr), 0);
    CountingMemoryGet()->failSizeAtLeast = 5 * sizeof(Frame*);
    FrameList out{};
    EXPECT_EQ(FrameListStreamRead(stream, &out), nullptr);
    CountingMemoryGet()->failSizeAtLeast = 0;
    StreamClose(stream, nullptr);
    ErrorRecord error;
    EXPECT_EQ(ErrorGet(&error)->code, ErrorOutOfMemory);
    EXPECT_EQ(framePlugin.live, 0);
}

}  // namespace
