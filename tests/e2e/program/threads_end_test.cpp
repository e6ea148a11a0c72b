// The program run in this process at four drawing threads: when it ends (its window closed
// by the run's observer, after frames that drew), every device has drawn what it queued and
// its workers have ended: the process has the threads it had before the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "tests/e2e/program/program_harness.h"
#include "tests/support/process_threads.h"

namespace {

TEST(ProgramThreadsEnd, NoDrawingThreadOutlivesTheRun) {
    setenv("KORVEL_THREADS", "4", 1);
    // ThreadSanitizer starts a thread of its own with the process's first other thread: it is
    // there before the count.
    std::thread([] {}).join();
    const int before = ProcessThreadCount();
    int during = 0;
    ProgramRun run;
    run.folder = GeneratedResourcesFolder();
    run.frameLimit = 0;
    run.afterFrame = [&](uint64_t frame) {
        during = ProcessThreadCount();
        return frame < 5;  // then WM_CLOSE, as a click on the window's close box
    };
    const ProgramResult result = RunProgram(run);
    unsetenv("KORVEL_THREADS");
    ASSERT_TRUE(result.ran);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.frames, 6u);
    EXPECT_EQ(during, before + 3);  // the device's three workers beside the program's thread
    EXPECT_EQ(ProcessThreadCount(), before);
}

}  // namespace
