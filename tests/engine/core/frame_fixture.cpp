/*
 * Starts an engine whose frames each carry a FrameTag, and turns frame hierarchies and the dirty
 * list into vectors and strings that tests can compare. The engine hands the tag callbacks a frame
 * and the plugin's offset; they write the tag there and keep their counts in the global
 * framePlugin, which tests read and use to order a constructor failure. Registration has to fall
 * between EngineInit and EngineOpen, and each start resets the counts and the tag ids.
 */
#include "tests/engine/core/frame_fixture.h"
#include "engine/core/engine.h"
#include "engine/core/memory.h"
#include "engine/core/memory_functions.h"

#include <cstring>

FramePluginLog framePlugin;

namespace {

int32_t nextTagId = 1;

void* TagConstructor(void* object, int32_t offset, int32_t) {
    ++framePlugin.constructorCalls;
    // The count is raised before the comparison, so calls number from 1 and a failConstructorAt of
    // 0 never matches. A failing call returns before it uses up an id or raises live.
    if (framePlugin.constructorCalls == framePlugin.failConstructorAt)
        return nullptr;
    auto* tag = reinterpret_cast<FrameTag*>(static_cast<uint8_t*>(object) + offset);
    tag->id = nextTagId++;
    tag->copiedFrom = 0;
    ++framePlugin.live;
    return object;
}

void* TagDestructor(void* object, int32_t, int32_t) {
    --framePlugin.live;
    return object;
}

void* TagCopy(void* destination, const void* source, int32_t offset, int32_t) {
    auto* to = reinterpret_cast<FrameTag*>(static_cast<uint8_t*>(destination) + offset);
    const auto* from =
        reinterpret_cast<const FrameTag*>(static_cast<const uint8_t*>(source) + offset);
    // Only copiedFrom is written; the destination keeps its own id.
    to->copiedFrom = from->id;
    ++framePlugin.copies;
    return destination;
}

FramedObject* CountSync(FramedObject* object) {
    // The cast works because base is the first member of TestObject, so both share one address.
    auto* test = reinterpret_cast<TestObject*>(object);
    ++test->syncs;
    if (test->onSync != nullptr)
        test->onSync(test);
    return object;
}

}  // namespace

bool StartEngineWithFrameTags(const MemoryFunctions* memory, bool heapEntries) {
    framePlugin = {};
    nextTagId = 1;
    RecordingDeviceInstall();
    FreeListSetHeapEntries(heapEntries);
    if (EngineInit(memory, 0) != 1)
        return false;
    framePlugin.offset = FrameRegisterPlugin(sizeof(FrameTag), kFrameTagPluginId, TagConstructor,
                                             TagDestructor, TagCopy);
    // Stops at the first failure, so the engine is opened and started only if the plugin got a
    // positive offset and the lookup by id agrees.
    return framePlugin.offset > 0 &&
           FrameGetPluginOffset(kFrameTagPluginId) == framePlugin.offset &&
           EngineOpen(RecordingDeviceOpenParameter()) == 1 && EngineStart() == 1;
}

void FrameTest::TearDown() {
    EngineShutDown();
    // Puts the heap setting back to its default, so it does not carry over into later tests.
    FreeListSetHeapEntries(false);
}

std::vector<Frame*> DirtyRoots() {
    std::vector<Frame*> roots;
    LinkNode* head = &EngineGetInstance()->dirtyFrames;
    // The list is circular with its head inside the engine instance: the walk ends on returning to
    // the head, and an empty list has the head as its own next.
    for (LinkNode* node = head->next; node != head; node = node->next) {
        roots.push_back(LinkNodeOwner<Frame>(node, offsetof(Frame, dirtyLink)));
    }
    return roots;
}

std::vector<Frame*> Children(const Frame* frame) {
    std::vector<Frame*> children;
    for (Frame* child = frame->firstChild; child != nullptr; child = child->nextSibling)
        children.push_back(child);
    return children;
}

Frame* FrameNames::Create(const std::string& name) {
    Frame* frame = FrameCreate();
    if (frame != nullptr)
        names_[frame] = name;
    return frame;
}

const std::string& FrameNames::operator()(const Frame* frame) const {
    // Static, so the reference returned for an unnamed frame stays valid after the call.
    static const std::string unknown = "?";
    auto found = names_.find(frame);
    return found != names_.end() ? found->second : unknown;
}

// Recurses depth first. A root R with children b and a, holding b1 and a1, gives "R(b(b1) a(a1))";
// a frame without children gets no brackets.
std::string FrameNames::Describe(const Frame* frame) const {
    std::string text = (*this)(frame);
    const std::vector<Frame*> children = Children(frame);
    if (!children.empty()) {
        text += "(";
        for (size_t i = 0; i < children.size(); ++i) {
            if (i != 0)
                text += ' ';
            text += Describe(children[i]);
        }
        text += ")";
    }
    return text;
}

std::string FrameNames::List(const std::vector<Frame*>& frames) const {
    std::string text;
    for (size_t i = 0; i < frames.size(); ++i)
        text += (i != 0 ? " " : "") + (*this)(frames[i]);
    return text;
}

void TestObjectInit(TestObject* object) {
    // Zeroing also clears syncs and onSync, so CountSync starts from 0 and skips the extra action
    // until a test sets one.
    std::memset(object, 0, sizeof(*object));
    object->base.header.type = ObjectTypeLight;
    object->base.sync = CountSync;
}
