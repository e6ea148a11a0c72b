// korvel3d at the machine's limits, as a child process, headless for three frames: threads
// that cannot start (a preloaded pthread_create that refuses, as a process limit does) and a
// limit on its address space (as `ulimit -v` sets it). What runs on one thread runs at the
// default count, on fewer threads where its own do not fit, with one line that says how many
// draw; what cannot run ends with status 1 and one line naming memory, never an abort.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "platform/base/drawing_threads.h"
#include "tests/e2e/program_run.h"
#include "tests/support/preloaded_library.h"
#include "tests/support/temp_files.h"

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

#if !defined(KORVEL_SANITIZED)
// One run under an address limit, its last frame asked of KORVEL_CAPTURE at `capture`: it drew
// its three frames (status 0, the capture written, and where it drew on fewer threads than
// asked, the line that says so), or it ended with status 1 and one line naming memory, its
// capture written or said not written for a true reason; never a signal. Answers whether it
// ran.
bool RanUnderTheLimit(const e2e::RunResult& result, const std::string& threads,
                      const std::string& capture) {
    EXPECT_TRUE(result.exited) << result.output;  // never an abort (134) or another signal
    if (result.status == 127 &&
        result.output.find("error while loading shared libraries") != std::string::npos)
        return false;  // below what the system's loader needs to start any program
    const bool written = std::filesystem::exists(capture);
    EXPECT_EQ(result.output.find(", capture " + capture + "\n") != std::string::npos, written)
        << result.output;
    if (result.status == 0) {
        const size_t at = result.output.find("korvel: 3 frames, ");
        EXPECT_NE(at, std::string::npos) << result.output;
        const int drawing =
            at == std::string::npos ? 0 : std::atoi(result.output.c_str() + at + 18);
        const int asked = threads.empty() ? std::min(DrawingThreadsAvailable(), kDrawingThreadsMax)
                                          : std::stoi(threads);
        if (drawing < asked) {
            EXPECT_NE(result.output.find("korvel: drawing on " + ThreadsWord(drawing) + " of " +
                                         std::to_string(asked) + ": "),
                      std::string::npos)
                << result.output;
        }
        EXPECT_EQ(result.output.find("out of memory"), std::string::npos) << result.output;
        EXPECT_TRUE(written) << result.output;
        return at != std::string::npos;
    }
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_EQ(Occurrences(result.output, "korvel: out of memory "), 1u) << result.output;
    EXPECT_EQ(result.output.find("terminate called"), std::string::npos) << result.output;
    if (!written) {
        const bool drew = result.output.find("korvel: 0 frames, ") == std::string::npos;
        EXPECT_NE(result.output.find("korvel: " + capture + ": not written: " +
                                     (drew ? "its frame could not be copied (out of memory)"
                                           : "no frame was drawn") +
                                     "\n"),
                  std::string::npos)
            << result.output;
    }
    return false;
}
#endif

// The least limit (to 1 MiB) at which one thread draws its three frames is found by halving;
// at each limit where one thread ran, the default count runs too, and at the greatest where
// it did not, the default count's run ends as said; each run captures its last frame. The limit's
// figure depends on the machine (its libraries count), so it is found here rather than written
// down.
TEST(ProgramLimits, UnderAnAddressLimitTheDefaultCountRunsWhereOneThreadRuns) {
#if defined(KORVEL_SANITIZED)
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space for their shadow "
                    "memory: no limit on it lets them start";
#else
    constexpr uint64_t kMiB = 1024 * 1024;
    TempFolder folder("korvel-limits");
    const std::string capture = folder.Path("last.png");
    const auto run = [&capture](const std::string& threads, uint64_t limit) {
        e2e::RunOptions options;
        options.addressSpaceLimit = limit;
        SCOPED_TRACE("KORVEL_THREADS '" + threads + "', limit " + std::to_string(limit / 1024) +
                     " KiB");
        std::filesystem::remove(capture);
        return RanUnderTheLimit(RunThreeFrames(threads, {{"KORVEL_CAPTURE", capture}}, options),
                                threads, capture);
    };
    uint64_t low = 16 * kMiB, high = 128 * kMiB;  // one thread's run fails, runs
    ASSERT_TRUE(run("1", high));
    EXPECT_TRUE(run("", high));
    while (high - low > kMiB) {
        const uint64_t limit = (low + high) / 2;
        const bool ran = run("1", limit);
        if (ran) {
            EXPECT_TRUE(run("", limit))
                << "limit " << limit / 1024 << " KiB: one thread ran, the default count did not";
        }
        (ran ? high : low) = limit;
    }
    ASSERT_GT(low, 16 * kMiB) << "no limit tried stopped one thread's run";
    run("", low);
#endif
}

#if !defined(KORVEL_SANITIZED)
// Whether the system's loader ended the run before any of the program's code: status 127 with
// its line ("error while loading shared libraries", or its own "out of memory"), or its fault
// where it cannot set up the threads' storage (glibc's init_tls: a SIGSEGV, no word said).
bool EndedByTheLoader(const e2e::RunResult& result) {
    return (result.exited && result.status == 127) ||
           (!result.exited && result.signal == SIGSEGV && result.output.empty());
}
#endif

// Just above what the system's loader needs, memory runs out before the C++ library has set
// aside what its exceptions take, where no std::bad_alloc can be thrown: the run ends all the
// same with status 1 and one line naming memory (before, over some 100 KiB of limits,
// "terminate called without an active exception", status 134). The least limit the loader
// takes is found by halving, to a page; the limits from there are tried 32 KiB apart.
TEST(ProgramLimits, JustAboveWhatTheLoaderNeedsMemoryThatRunsOutIsSaid) {
#if defined(KORVEL_SANITIZED)
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space for their shadow "
                    "memory: no limit on it lets them start";
#else
    constexpr uint64_t kKiB = 1024, kMiB = 1024 * kKiB;
    const auto run = [](uint64_t limit) {
        e2e::RunOptions options;
        options.addressSpaceLimit = limit;
        return RunThreeFrames("1", {}, options);
    };
    uint64_t low = 4 * kMiB, high = 64 * kMiB;  // the loader refuses it; it takes it
    ASSERT_TRUE(EndedByTheLoader(run(low)));
    ASSERT_FALSE(EndedByTheLoader(run(high)));
    while (high - low > 4 * kKiB) {
        const uint64_t limit = (low + high) / 2 / (4 * kKiB) * (4 * kKiB);
        (EndedByTheLoader(run(limit)) ? low : high) = limit;
    }
    for (uint64_t limit = high; limit < high + 192 * kKiB; limit += 32 * kKiB) {
        SCOPED_TRACE("limit " + std::to_string(limit / kKiB) + " KiB");
        const e2e::RunResult result = run(limit);
        if (EndedByTheLoader(result))
            continue;
        ASSERT_TRUE(result.exited) << result.output;  // never an abort
        if (result.status == 0)
            continue;
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_EQ(Occurrences(result.output, "korvel: out of memory"), 1u) << result.output;
        EXPECT_EQ(result.output.find("terminate called"), std::string::npos) << result.output;
    }
#endif
}

}  // namespace
