// Memory that runs out in a frame of the running program (a std::bad_alloc thrown in the
// frame's last step, the run's own observer): the run ends there as a close ends it, with one
// line naming memory and the frame, the frame's capture written, and status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <string>

#include "platform/win32/win32_testing.h"
#include "tests/e2e/program/program_harness.h"
#include "tests/support/temp_files.h"

namespace {

TEST(ProgramOutOfMemory, AFrameWhoseMemoryRunsOutEndsTheRunWithOneLineAndStatus1) {
    TempFolder folder("korvel-memory");
    ProgramRun run;
    run.folder = GeneratedResourcesFolder();
    run.frameLimit = 0;
    run.capturePath = folder.Path("last.png");
    uint64_t framesAfter = 0;
    run.afterFrame = [&](uint64_t frame) {
        if (frame == 2)
            throw std::bad_alloc();
        framesAfter += frame > 2 ? 1 : 0;
        return frame < 10;
    };
    testing::internal::CaptureStderr();
    const ProgramResult result = RunProgram(run);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.ran);
    EXPECT_EQ(result.exitValue, 0);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(framesAfter, 0u);  // no frame after it
    EXPECT_EQ(said, "korvel: out of memory in frame 2: an allocation failed\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.Path("last.png")));
    EXPECT_EQ(PlatformSessionSummary().rfind("korvel: 3 frames, ", 0), 0u)
        << PlatformSessionSummary();
}

}  // namespace
