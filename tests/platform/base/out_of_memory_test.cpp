// Memory that runs out, said: the first failure noted is the one the line tells, in the
// program's words, once; a line that tells how a run goes on with less waits for the step's
// end and gives way to the out-of-memory line; the relief is asked by operator new's handler.
#include "platform/base/out_of_memory.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace {

// Each case starts and ends with nothing noted and no relief.
class OutOfMemoryTest : public ::testing::Test {
  protected:
    void SetUp() override { OutOfMemoryForget(); }
    void TearDown() override {
        OutOfMemoryReliefInstall(nullptr);
        OutOfMemoryForget();
    }
};

TEST_F(OutOfMemoryTest, TheFirstFailureIsToldOnceInTheProgramsWords) {
    struct Row {
        const char* what;
        uint64_t bytes;
        const char* when;
        const char* line;
    };
    const Row rows[] = {
        {"a surface", 1933312, "at start-up",
         "korvel: out of memory at start-up: a surface of 1933312 bytes could not be allocated\n"},
        {"a texture's decoded copy", 0, "in frame 12",
         "korvel: out of memory in frame 12: a texture's decoded copy could not be allocated\n"},
        {nullptr, 0, nullptr, "korvel: out of memory: an allocation failed\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        OutOfMemoryForget();
        EXPECT_FALSE(OutOfMemoryNoted());
        OutOfMemoryNote(row.what, row.bytes);
        OutOfMemoryNote("an engine block", 64);  // a later failure, not told
        EXPECT_TRUE(OutOfMemoryNoted());
        testing::internal::CaptureStderr();
        OutOfMemorySay("korvel", row.when);
        OutOfMemorySay("korvel", "in frame 13");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.line);
    }
}

TEST_F(OutOfMemoryTest, ADeferredLineIsSaidOnceUnlessMemoryRanOut) {
    const char* const kLine = "korvel: drawing on 1 thread of 8: memory ran short";
    testing::internal::CaptureStderr();
    OutOfMemorySayDeferred();  // none waits
    OutOfMemoryDeferLine("korvel: drawing on 3 threads of 8: a thread could not be started");
    OutOfMemoryDeferLine(kLine);  // the later one replaces it
    OutOfMemorySayDeferred();
    OutOfMemorySayDeferred();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kLine) + "\n");

    testing::internal::CaptureStderr();
    OutOfMemoryDeferLine(kLine);
    OutOfMemoryNote("a surface", 4096);
    OutOfMemorySayDeferred();  // memory ran out in the step all the same: not said
    OutOfMemorySay("korvel", "in frame 2");
    OutOfMemorySayDeferred();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvel: out of memory in frame 2: a surface of 4096 bytes could not be allocated\n");
}

int g_reliefs = 0;
int g_reliefsLeft = 0;
bool CountingRelief() {
    ++g_reliefs;
    return g_reliefsLeft-- > 0;
}

// operator new's handler asks the relief: it returns while memory was given back (operator
// new then tries again) and throws std::bad_alloc once there is none to give.
TEST_F(OutOfMemoryTest, OperatorNewAsksTheReliefBeforeItFails) {
    EXPECT_FALSE(OutOfMemoryRelieve());  // none installed
    g_reliefs = 0;
    g_reliefsLeft = 1;
    OutOfMemoryReliefInstall(CountingRelief);
    const std::new_handler handler = std::get_new_handler();
    ASSERT_NE(handler, nullptr);
    handler();
    EXPECT_EQ(g_reliefs, 1);
    EXPECT_THROW(handler(), std::bad_alloc);
    EXPECT_EQ(g_reliefs, 2);
    EXPECT_FALSE(OutOfMemoryNoted());  // the handler only asks; the failure is its caller's
}

}  // namespace
