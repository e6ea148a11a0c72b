// bench_platform_raster's command line: each option's range or words refused in its own
// line, with no target written, and a line taken whole; and the cores it pins itself to.
#include "bench/platform/raster_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A machine of eight cores and the program's five variants.
constexpr uint64_t kHighestCore = 7;
constexpr uint64_t kVariants = 5;

ProgramOptionsOutcome Parse(std::vector<const char*> arguments, RasterBenchOptions* options) {
    arguments.insert(arguments.begin(), "bench_platform_raster");
    return ProgramOptionsParse(RasterBenchCommandLine(options, kHighestCore, kVariants),
                               static_cast<int>(arguments.size()), arguments.data());
}

TEST(RasterBenchCommandLine, AValueOutsideItsRangeOrWordsIsRefused) {
    struct Case {
        std::vector<const char*> arguments;
        const char* line;
    };
    // Once: avx2 run, one frame, the trilinear variant, the median, nothing said.
    const Case cases[] = {
        {{"--isa", "foo"}, "bench_platform_raster: --isa 'foo' is not sse2 or avx2"},
        {{"--frames", "abc"}, "bench_platform_raster: --frames 'abc' is not a number of frames"},
        {{"--frames", "0"},
         "bench_platform_raster: --frames '0' is out of range (1 to 1000000 frames)"},
        {{"--reference-frames", "1000001"},
         "bench_platform_raster: --reference-frames '1000001' is out of range (1 to 1000000 "
         "frames)"},
        {{"--variant", "5"}, "bench_platform_raster: --variant '5' is out of range (0 to 4)"},
        {{"--variant", "99"}, "bench_platform_raster: --variant '99' is out of range (0 to 4)"},
        {{"--cpu", "8"}, "bench_platform_raster: --cpu '8' is out of range (0 to 7)"},
        {{"--statistic", "mean"}, "bench_platform_raster: --statistic 'mean' is not median or min"},
        {{"--clock", "thread"}, "bench_platform_raster: --clock 'thread' is not wall or cpu"},
        {{"--reference", "2"}, "bench_platform_raster: --reference '2' is not 0 or 1"},
        {{"--gl", "yes"}, "bench_platform_raster: --gl 'yes' is not 0 or 1"},
        {{"--threads", "0"},
         "bench_platform_raster: --threads '0' is out of range (1 to 8 threads)"},
        {{"--threads", "9"},
         "bench_platform_raster: --threads '9' is out of range (1 to 8 threads)"},
        {{"--threads", "abc"}, "bench_platform_raster: --threads 'abc' is not a number of threads"},
        {{"--threads", "-1"}, "bench_platform_raster: --threads '-1' is not a number of threads"},
        {{"--gl-threads", "9"},
         "bench_platform_raster: --gl-threads '9' is out of range (0 to 8 threads)"},
        {{"--bogus"}, "bench_platform_raster: unknown option '--bogus'"},
        // It takes none of Google Benchmark's options.
        {{"--benchmark_filter=x"}, "bench_platform_raster: unknown option '--benchmark_filter'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RasterBenchOptions options;
        const ProgramOptionsOutcome outcome = Parse(c.arguments, &options);
        EXPECT_EQ(outcome.verdict, ProgramOptionsVerdict::Refused);
        EXPECT_EQ(outcome.text, c.line);
        EXPECT_EQ(options.frames, 40u);
        EXPECT_EQ(options.isa, "");
        EXPECT_FALSE(options.onlyGiven);
        EXPECT_EQ(options.threads.ours, 1u);
        EXPECT_FALSE(options.threads.glGiven);
    }
}

// llvmpipe runs as many threads as ours unless told: in the calling thread beside ours at one.
TEST(RasterBenchCommandLine, LlvmpipeDrawsWithOursThreadCountUnlessGivenItsOwn) {
    struct Case {
        std::vector<const char*> arguments;
        uint64_t ours;
        int gl;
    };
    const Case cases[] = {
        {{}, 1, 0},
        {{"--threads", "1"}, 1, 0},
        {{"--threads", "2"}, 2, 2},
        {{"--threads=8"}, 8, 8},
        {{"--threads", "1", "--gl-threads", "1"}, 1, 1},
        {{"--threads", "4", "--gl-threads", "0"}, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments.size()) + " arguments, ours " +
                     std::to_string(c.ours));
        RasterBenchOptions options;
        ASSERT_EQ(Parse(c.arguments, &options).verdict, ProgramOptionsVerdict::Run);
        EXPECT_EQ(options.threads.ours, c.ours);
        EXPECT_EQ(BenchGlThreads(options.threads), c.gl);
    }
}

TEST(RasterBenchCommandLine, ALineIsTakenWhole) {
    RasterBenchOptions defaults;
    ASSERT_EQ(Parse({}, &defaults).verdict, ProgramOptionsVerdict::Run);
    EXPECT_FALSE(defaults.coreGiven);
    EXPECT_FALSE(defaults.onlyGiven);
    RasterBenchOptions options;
    ASSERT_EQ(Parse({"--frames", "7", "--reference-frames=3", "--cpu", "7", "--variant", "4",
                     "--reference", "0", "--gl", "0", "--clock", "cpu", "--statistic", "min",
                     "--isa", "sse2"},
                    &options)
                  .verdict,
              ProgramOptionsVerdict::Run);
    EXPECT_EQ(options.frames, 7u);
    EXPECT_EQ(options.referenceFrames, 3u);
    EXPECT_TRUE(options.coreGiven);
    EXPECT_EQ(options.core, 7u);
    EXPECT_TRUE(options.onlyGiven);
    EXPECT_EQ(options.only, 4u);
    EXPECT_EQ(options.referenceColumn, "0");
    EXPECT_EQ(options.glColumn, "0");
    EXPECT_EQ(options.clock, "cpu");
    EXPECT_EQ(options.statistic, "min");
    EXPECT_EQ(options.isa, "sse2");
}

// The cores for --threads N: the first N the process may use, or N from --cpu K, or the one it
// runs on; where they are not there, the line says how many it may use. Before, `taskset -c
// 2,3 bench_platform_raster --threads 4` said only "could not pin the process to 4 cores".
TEST(RasterBenchCommandLine, TheCoresPinnedToAreThereOrTheLineSaysHowManyItMayUse) {
    struct Case {
        const char* name;
        std::vector<int> allowed;
        int first;  // --cpu; -1: not given
        int count;
        std::vector<int> cores;
        const char* why;
    };
    const Case cases[] = {
        {"one thread: the core it runs on", {2, 3}, -1, 1, {3}, ""},
        {"the first it may use", {1, 2, 5, 6, 7}, -1, 4, {1, 2, 5, 6}, ""},
        {"fewer than asked",
         {2, 3},
         -1,
         4,
         {},
         "could not pin the process to 4 cores: it may use 2 (cores 2-3)"},
        {"one it may use",
         {5},
         -1,
         2,
         {},
         "could not pin the process to 2 cores: it may use 1 (core 5)"},
        {"scattered",
         {0, 1, 2, 4, 6, 7},
         -1,
         8,
         {},
         "could not pin the process to 8 cores: it may use 6 (cores 0-2,4,6-7)"},
        // --cpu names the cores as asked, allowed or not, within the machine's.
        {"from --cpu", {0}, 4, 4, {4, 5, 6, 7}, ""},
        {"from --cpu, past the machine's",
         {0, 1, 2, 3, 4, 5, 6, 7},
         6,
         4,
         {},
         "could not pin the process to 4 cores from --cpu 6: the machine has 8 (cores 0-7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(
            BenchPinCores(c.allowed, c.first, c.count, 3, static_cast<int>(kHighestCore), &why),
            c.cores);
        EXPECT_EQ(why, c.why);
    }
}

}  // namespace
