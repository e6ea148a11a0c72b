// korvel3d at the machine's limits, as a child process, headless for three frames: threads
// that cannot start (a preloaded pthread_create that refuses, as a process limit does).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "platform/base/drawing_threads.h"
#include "tests/e2e/program_run.h"
#include "tests/support/preloaded_library.h"

namespace {

std::string ThreadsWord(int count) {
    return std::to_string(count) + (count == 1 ? " thread" : " threads");
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Three frames, headless, on the fixed clock, KORVEL_THREADS as given (empty: unset).
e2e::RunResult RunThreeFrames(const std::string& threads, std::map<std::string, std::string> env,
                              const e2e::RunOptions& options = {}) {
    env["KORVEL_PLATFORM"] = "headless";
    env["KORVEL_CLOCK"] = "fixed:16667";
    env["KORVEL_FRAMES"] = "3";
    env[kDrawingThreadsVariable] = threads;  // empty is unset
    return e2e::RunProgram(KORVEL_BINARY_DIR, env, options);
}

// Threads refused from the first, or after two: the run draws on those that started, says so
// in one line, and its session line gives that count; status 0. Unset, the count asked is the
// cores the process may use, at most 8 (none to refuse on one core).
TEST(ProgramLimits, ThreadsThatCannotStartAreSaidAndTheRunDrawsOnThoseThatStarted) {
    const PreloadedLibrary refusal(KORVEL_THREAD_START_REFUSED);
    ASSERT_TRUE(refusal.Opened()) << refusal.Path();
    const int cores = std::min(DrawingThreadsAvailable(), kDrawingThreadsMax);
    struct Row {
        std::string threads;
        const char* starts;
        int asked;
        int drawing;
    };
    const Row rows[] = {{"8", "0", 8, 1}, {"8", "2", 8, 3}, {"", "0", cores, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE("KORVEL_THREADS '" + row.threads + "', " + row.starts + " started");
        const e2e::RunResult result = RunThreeFrames(
            row.threads,
            {{"LD_PRELOAD", refusal.Value()}, {"KORVEL_TEST_THREAD_STARTS", row.starts}});
        ASSERT_TRUE(result.exited) << result.output;
        EXPECT_EQ(result.status, 0) << result.output;
        const std::string line = "korvel: drawing on " + ThreadsWord(row.drawing) + " of " +
                                 std::to_string(row.asked) +
                                 ": a thread could not be started (Resource temporarily "
                                 "unavailable)\n";
        EXPECT_EQ(Occurrences(result.output, "korvel: drawing on "), row.asked > 1 ? 1u : 0u)
            << result.output;
        if (row.asked > 1) {
            EXPECT_NE(result.output.find(line), std::string::npos) << result.output;
        }
        EXPECT_NE(result.output.find("korvel: 3 frames, " + ThreadsWord(row.drawing) + ", "),
                  std::string::npos)
            << result.output;
    }
}

}  // namespace
