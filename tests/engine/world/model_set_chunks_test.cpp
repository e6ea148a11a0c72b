// Model set and instance chunks: round trips with the frame list, sizes, and hostile
// chunks (fields changed one at a time, every truncation, failing allocations), each
// leaving the counting memory where it started.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "engine/core/frames.h"
#include "engine/core/streams.h"
#include "engine/world/geometry.h"
#include "engine/world/model_instances.h"
#include "tests/engine/world/world_link_fixture.h"
#include "tests/support/little_endian_bytes.h"
#include "tests/support/memory_streams.h"
#include "tests/support/world/world_streams.h"

namespace {

// Where the fields of a set chunk written with one instance or more lie (offsets in the
// chunk's bytes, its header at 0).
struct SetFields {
    size_t count = 24;          // the set struct's instance count
    size_t structHeader = 12;   // the set struct chunk's header
    size_t frameList = 28;      // the frame list chunk's header
    size_t frameCount = 52;     // its record count
    size_t instance = 0;        // the first instance chunk's header
    size_t instanceStruct = 0;  // its struct chunk's header
    size_t frameIndex = 0;      // its frame index word
    size_t geometry = 0;        // its geometry chunk's header
};

SetFields FieldsOf(const std::vector<uint8_t>& bytes) {
    SetFields f;
    f.instance = f.frameList + 12 + WordAt(bytes, f.frameList + 4);
    f.instanceStruct = f.instance + 12;
    f.frameIndex = f.instanceStruct + 12;
    f.geometry = f.frameIndex + 12;
    return f;
}

class ModelSetChunkTest : public WorldLinkTest {
  protected:
    void SetUp() override {
        WorldLinkTest::SetUp();
        // The free lists' first blocks, which then stay.
        ModelSet* warm = Scene();
        std::vector<uint8_t> bytes = Write(warm);
        ModelSetDestroy(warm);
        ModelSetDestroy(Read(bytes));
    }
    // A set on root R with children a and b (b added last, so R lists b, a) and c below
    // a; instances on R (flags 5), a (flags 1) and c (flags 4), added in that order.
    ModelSet* Scene() {
        ModelSet* set = ModelSetCreate();
        Frame* root = FrameCreate();
        frames = {root, FrameCreate(), FrameCreate(), FrameCreate()};
        FrameAddChild(root, frames[1]);
        FrameAddChild(root, frames[2]);
        FrameAddChild(frames[1], frames[3]);
        const Vec3 offsets[4] = {{1, 2, 3}, {4, 0, 0}, {0, 5, 0}, {0, 0, 6}};
        for (int i = 0; i < 4; ++i)
            FrameTranslate(frames[static_cast<size_t>(i)], &offsets[i], CombineReplace);
        ModelSetSetFrame(set, root);
        const std::pair<Frame*, uint8_t> placed[] = {{root, 5}, {frames[1], 1}, {frames[3], 4}};
        for (const auto& [frame, flags] : placed) {
            ModelInstance* instance = ModelInstanceCreate();
            Geometry* geometry = GeometryCreateEmpty(static_cast<float>(flags));
            ModelInstanceSetGeometry(instance, geometry, 0);
            GeometryDestroy(geometry);  // the instance holds it
            ModelInstanceSetFrame(instance, frame);
            instance->object.header.flags = flags;
            ModelSetAddModelInstance(set, instance);
        }
        return set;
    }
    static std::vector<uint8_t> Write(const ModelSet* set) {
        return WriteToMemory(
            [set](Stream* stream) { return ModelSetStreamWrite(set, stream) != nullptr; });
    }
    // Reads a set chunk's bytes (header included), or null.
    static ModelSet* Read(std::vector<uint8_t> bytes) {
        MemoryReader reader(bytes);
        if (!reader.FindChunk(ChunkTypeModelSet))
            return nullptr;
        return ModelSetStreamRead(reader.stream());
    }
    static int32_t IndexIn(const FrameList& list, const Frame* frame) {
        int32_t index = -1;
        FrameListFindFrame(&list, frame, &index);
        return index;
    }
    static std::vector<Frame*> Children(Frame* frame) {
        std::vector<Frame*> children;
        for (Frame* child = frame->firstChild; child != nullptr; child = child->nextSibling)
            children.push_back(child);
        return children;
    }
    std::vector<Frame*> frames;
};

TEST_F(ModelSetChunkTest, ARoundTripReversesInstancesAndSiblings) {
    ModelSet* set = Scene();
    const std::vector<uint8_t> bytes = Write(set);
    ASSERT_EQ(WordAt(bytes, 0), uint32_t{ChunkTypeModelSet});
    EXPECT_EQ(WordAt(bytes, 4), ModelSetStreamGetSize(set));
    EXPECT_EQ(bytes.size(), 12 + ModelSetStreamGetSize(set));
    EXPECT_EQ(WordAt(bytes, 24), 3u);
    FrameList before{};
    ASSERT_NE(FrameListBuild(&before, ModelSetGetFrame(set)), nullptr);
    const std::vector<ModelInstance*> written = InstancesOf(set);

    ModelSet* read = Read(bytes);
    ASSERT_NE(read, nullptr);
    FrameList after{};
    ASSERT_NE(FrameListBuild(&after, ModelSetGetFrame(read)), nullptr);
    ASSERT_EQ(after.count, before.count);
    const std::vector<ModelInstance*> back = InstancesOf(read);
    ASSERT_EQ(back.size(), written.size());
    for (size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(i);
        const ModelInstance* original = written[written.size() - 1 - i];  // reverse order
        EXPECT_EQ(back[i]->object.header.flags, original->object.header.flags);
        EXPECT_EQ(back[i]->set, read);
        // Written with the list index of its frame; read onto the frame read at that
        // index of the stored list.
        const int32_t index = IndexIn(before, ModelInstanceGetFrame(original));
        const Frame* frame = ModelInstanceGetFrame(back[i]);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->modelling.pos.x, before.frames[index]->modelling.pos.x);
        EXPECT_EQ(frame->modelling.pos.y, before.frames[index]->modelling.pos.y);
        EXPECT_EQ(frame->modelling.pos.z, before.frames[index]->modelling.pos.z);
        EXPECT_EQ(back[i]->geometry->morphTargets[0].boundingSphere.radius,
                  original->geometry->morphTargets[0].boundingSphere.radius);
    }
    // Siblings come back in reverse order: R listed b, a; the copy lists a, b.
    const std::vector<Frame*> children = Children(ModelSetGetFrame(read));
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0]->modelling.pos.x, frames[1]->modelling.pos.x);
    EXPECT_EQ(children[1]->modelling.pos.y, frames[2]->modelling.pos.y);
    ASSERT_EQ(Children(frames[2]).size(), 0u);
    EXPECT_EQ(Children(children[0]).size(), 1u);
    FrameListDestroy(&before);
    FrameListDestroy(&after);
    ModelSetDestroy(read);
    ModelSetDestroy(set);
}

TEST_F(ModelSetChunkTest, SizesAndReadCount) {
    // An empty set on one frame: 16 (struct) + 12 + frame list body (12 + 4 + one 56-byte
    // record + its 12-byte extension) + 12 (the set's empty extension).
    ModelSet* set = ModelSetCreate();
    ModelSetSetFrame(set, FrameCreate());
    EXPECT_EQ(ModelSetStreamGetSize(set), 16u + 12u + (12u + 4u + 56u + 12u) + 12u);
    std::vector<uint8_t> bytes = Write(set);
    EXPECT_EQ(bytes.size(), 12u + ModelSetStreamGetSize(set));
    // The count alone, the rest of its struct skipped.
    SetWordAt(bytes, 24, 7);
    MemoryReader reader(bytes);
    ASSERT_TRUE(reader.FindChunk(ChunkTypeModelSet));
    uint32_t count = 0, consumed = 0;
    EXPECT_EQ(ModelSetStreamReadCount(reader.stream(), &count, &consumed), &count);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(consumed, 16u);
    ModelSetDestroy(set);
    // An instance chunk: 48 + geometry + extension data.
    ModelSet* scene = Scene();
    for (ModelInstance* instance : InstancesOf(scene)) {
        EXPECT_EQ(ModelInstanceStreamGetSize(instance),
                  48u + GeometryStreamGetSize(instance->geometry));
    }
    ModelSetDestroy(scene);
}

TEST_F(ModelSetChunkTest, ASetThatCannotBeWrittenWritesNothing) {
    const int64_t live = LiveBlocks();
    ModelSet* frameless = ModelSetCreate();
    TakeError();
    EXPECT_EQ(ModelSetStreamGetSize(frameless), 0u);
    EXPECT_EQ(TakeError().code, ErrorInvalidArgument);
    std::vector<uint8_t> bytes = WriteToMemory([frameless](Stream* stream) {
        EXPECT_EQ(ModelSetStreamWrite(frameless, stream), nullptr);
        return true;
    });
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(TakeError().code, ErrorInvalidArgument);
    ModelSetDestroy(frameless);
    // What the reader would refuse fails the write before its first byte, an earlier file
    // kept: an instance on a frame outside the set's hierarchy (the last instance written), a
    // frame matrix real or a geometry real that is not a finite number, a geometry field its
    // reader refuses. A model set on a frame translated by such a real keeps its matrix, and
    // writes.
    ModelSet* set = Scene();
    struct Case {
        const char* name;
        std::function<void()> damage, repair;
        uint32_t code;
    };
    Frame* outside = FrameCreate();
    ModelInstance* last = InstancesOf(set).back();
    Frame* lastFrame = ModelInstanceGetFrame(last);
    MorphTarget* target = GeometryGetMorphTarget(last->geometry, 0);
    const float radius = target->boundingSphere.radius;
    const float atY = FrameGetMatrix(frames[3])->at.y;
    const Case cases[] = {
        {"an instance outside the hierarchy", [&] { ModelInstanceSetFrame(last, outside); },
         [&] { ModelInstanceSetFrame(last, lastFrame); }, ErrorInvalidParameter},
        {"a NaN in the deepest frame's matrix",
         [&] { FrameGetMatrix(frames[3])->at.y = std::numeric_limits<float>::quiet_NaN(); },
         [&] { FrameGetMatrix(frames[3])->at.y = atY; }, ErrorInvalidParameter},
        {"an infinite radius in the last geometry",
         [&] { target->boundingSphere.radius = std::numeric_limits<float>::infinity(); },
         [&] { target->boundingSphere.radius = radius; }, ErrorInvalidParameter},
        {"the last geometry without a morph target", [&] { last->geometry->morphTargetCount = 0; },
         [&] { last->geometry->morphTargetCount = 1; }, ErrorInvalidParameter},
    };
    const std::vector<uint8_t> whole = Write(set);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        TakeError();
        const UpFrontRefusal refusal = RefuseUpFront(
            [set](Stream* stream) { return ModelSetStreamWrite(set, stream) != nullptr; });
        EXPECT_TRUE(refusal.refused && refusal.nothingWritten && refusal.earlierKept);
        EXPECT_EQ(refusal.error.code, c.code);
        c.repair();
    }
    const Vec3 nowhere{0, std::numeric_limits<float>::infinity(), 0};
    FrameTranslate(frames[2], &nowhere, CombinePostConcat);
    EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    EXPECT_EQ(Write(set), whole);
    ModelSetDestroy(set);
    FrameDestroy(outside);
    EXPECT_EQ(LiveBlocks(), live);
}

TEST_F(ModelSetChunkTest, HostileChunksAreRefusedWithNothingLeft) {
    ModelSet* scene = Scene();
    const std::vector<uint8_t> good = Write(scene);
    ModelSetDestroy(scene);
    const SetFields f = FieldsOf(good);
    const auto changed = [&](size_t offset, uint32_t word) {
        std::vector<uint8_t> bytes = good;
        SetWordAt(bytes, offset, word);
        return bytes;
    };
    // A set whose frame list is empty, and one whose list has a second root.
    std::vector<uint8_t> emptyList;
    for (uint32_t word : {16u, 56u, 0x303u, 1u, 4u, 0x303u, 0u, 14u, 16u, 0x303u, 1u, 4u, 0x303u,
                          0u, 3u, 0u, 0x303u}) {
        Put32(emptyList, word);
    }
    // The third frame record's parent index (-1 there: a second root).
    const size_t thirdParent = f.frameList + 12 + 12 + 4 + 2 * 56 + 48;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t pluginId;
        uint32_t code;  // ErrorNone: refused without a code of its own
    };
    const Case cases[] = {
        {"a frame index outside the list", changed(f.frameIndex, 4), ErrorPluginCommon,
         ErrorInvalidParameter},
        {"an empty frame list", emptyList, ErrorPluginCommon, ErrorInvalidParameter},
        {"a second root frame", changed(thirdParent, 0xFFFFFFFFu), ErrorPluginCommon,
         ErrorInvalidParameter},
        {"a missing chunk 20", changed(f.count, 4), ErrorPluginCommon, ErrorNone},
        {"an old set struct", changed(f.structHeader + 8, 0x300), ErrorPluginCommon,
         ErrorChunkVersion},
        {"a new frame list", changed(f.frameList + 8, 0x304), ErrorPluginCommon, ErrorChunkVersion},
        {"an old instance chunk", changed(f.instance + 8, 0x300), ErrorPluginCommon, ErrorNone},
        {"a new instance struct", changed(f.instanceStruct + 8, 0x304), ErrorPluginCommon,
         ErrorChunkVersion},
        {"an old geometry chunk", changed(f.geometry + 8, 0x300), ErrorPluginCommon, ErrorNone},
        {"a short set struct", changed(f.structHeader + 4, 2), ErrorPluginCommon,
         ErrorInvalidParameter},
    };
    const int64_t live = LiveBlocks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TakeError();
        EXPECT_EQ(Read(c.bytes), nullptr);
        const ErrorRecord error = TakeError();
        if (c.code != ErrorNone) {
            EXPECT_EQ(error.pluginId, c.pluginId);
            EXPECT_EQ(error.code, c.code);
        }
        EXPECT_EQ(LiveBlocks(), live);
    }
    // Every truncation fails and leaves nothing; so does every failing allocation.
    for (size_t length = 12; length < good.size(); ++length) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        SetWordAt(cut, 4, static_cast<uint32_t>(length - 12));  // a header that fits
        EXPECT_EQ(Read(cut), nullptr) << length;
        EXPECT_EQ(LiveBlocks(), live) << length;
        // The same through a stream that cannot tell its size.
        CallbackReader reader(cut, 12);
        EXPECT_EQ(ModelSetStreamRead(reader.stream()), nullptr) << length;
        EXPECT_EQ(LiveBlocks(), live) << length;
    }
    CountingMemory* memory = CountingMemoryGet();
    for (int64_t k = 0;; ++k) {
        std::vector<uint8_t> bytes = good;
        MemoryReader reader(bytes);
        ASSERT_TRUE(reader.FindChunk(ChunkTypeModelSet));
        memory->failAfter = memory->allocations + k;
        ModelSet* set = ModelSetStreamRead(reader.stream());
        memory->failAfter = -1;
        if (set != nullptr) {
            ModelSetDestroy(set);
            EXPECT_GT(k, 3);
            break;
        }
        EXPECT_EQ(LiveBlocks(), live) << k;
    }
    TakeError();
}

TEST_F(ModelSetChunkTest, ALongerInstanceStructIsReadInPart) {
    ModelSet* scene = Scene();
    std::vector<uint8_t> bytes = Write(scene);
    ModelSetDestroy(scene);
    const SetFields f = FieldsOf(bytes);
    // 16 bytes instead of 12, the extra word 0xDEADBEEF; every size on the way grows.
    const std::vector<uint8_t> extra = {0xEF, 0xBE, 0xAD, 0xDE};
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(f.frameIndex + 12), extra.begin(),
                 extra.end());
    SetWordAt(bytes, f.instanceStruct + 4, 16);
    SetWordAt(bytes, f.instance + 4, WordAt(bytes, f.instance + 4) + 4);
    SetWordAt(bytes, 4, WordAt(bytes, 4) + 4);
    const int64_t live = LiveBlocks();
    ModelSet* read = Read(bytes);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(ModelSetGetModelInstanceCount(read), 3);
    // The extra word is skipped: every instance kept its flags byte.
    std::vector<uint32_t> flags;
    for (ModelInstance* instance : InstancesOf(read))
        flags.push_back(instance->object.header.flags);
    EXPECT_EQ(flags, (std::vector<uint32_t>{5, 1, 4}));  // written 4, 1, 5
    ModelSetDestroy(read);
    EXPECT_EQ(LiveBlocks(), live);
}

}  // namespace
