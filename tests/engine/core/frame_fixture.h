// A started engine with a frame plugin that tags every frame, counts the live ones and
// can be told to fail its constructor; helpers to read hierarchies and the dirty list.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/core/frames.h"
#include "engine/core/memory_functions.h"
#include "tests/support/d3d/engine_fixture.h"

struct FrameTag {
    int32_t id;          // 1, 2, ... in order of construction
    int32_t copiedFrom;  // the source's id for a clone, else 0
};

struct FramePluginLog {
    int32_t offset;
    int32_t constructorCalls;
    int32_t failConstructorAt;  // fail the n-th constructor call (0: never)
    int32_t live;               // constructed and not destroyed
    int32_t copies;
};
extern FramePluginLog framePlugin;
constexpr uint32_t kFrameTagPluginId = 0x9103;

inline FrameTag* Tag(Frame* frame) {
    return reinterpret_cast<FrameTag*>(reinterpret_cast<uint8_t*>(frame) + framePlugin.offset);
}

// Brings the engine up with the tag plugin registered; heapEntries gives every frame its
// own allocation (so that allocation failures can be placed exactly).
bool StartEngineWithFrameTags(const MemoryFunctions* memory = nullptr, bool heapEntries = false);

class FrameTest : public StartedEngineTest {
  protected:
    void SetUp() override { ASSERT_TRUE(StartEngineWithFrameTags()); }
    void TearDown() override;
};

// The roots in the dirty-frame list, front to back.
std::vector<Frame*> DirtyRoots();
// The children of a frame in list order (first child first).
std::vector<Frame*> Children(const Frame* frame);

// Names frames for readable expectations: "R(c b a(a1))" lists children first to last.
class FrameNames {
  public:
    Frame* Create(const std::string& name);
    void Name(Frame* frame, const std::string& name) { names_[frame] = name; }
    std::string Describe(const Frame* frame) const;
    std::string List(const std::vector<Frame*>& frames) const;
    const std::string& operator()(const Frame* frame) const;

  private:
    std::map<const Frame*, std::string> names_;
};

// A framed object that counts its syncs.
struct TestObject {
    FramedObject base;
    int32_t syncs;
    void (*onSync)(TestObject* object);  // optional extra action
};
void TestObjectInit(TestObject* object);
