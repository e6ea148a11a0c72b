/*
 * Builds the option table of a raster benchmark and turns the parsed values into a thread count
 * for llvmpipe and a set of cores. The table writes through pointers into the caller's structs, so
 * those must stay in place until parsing is done, and BenchGlThreads gives its answer only after
 * that. BenchPinCores chooses cores without pinning anything, and uses BenchCoreList to word its
 * refusals.
 */
#include "bench/platform/raster_command_line.h"

#include "platform/raster/raster_tiles.h"

#include <string>
#include <vector>

namespace {

constexpr uint64_t kMostFrames = 1000000;

}  // namespace

std::vector<ProgramOption> BenchThreadsOptions(BenchThreads* threads) {
    constexpr uint64_t kMost = platform::kRasterMaxThreads;
    return {
        OptionCount("--threads", "N", "our drawing threads (1: this thread; more: the tile queue)",
                    1, kMost, "threads", &threads->ours),
        OptionGiven(OptionCount("--gl-threads", "K",
                                "llvmpipe's LP_NUM_THREADS (default: --threads's, 0 at 1)", 0,
                                kMost, "threads", &threads->gl),
                    &threads->glGiven)};
}

// A separate flag is needed because 0 is a valid request: --threads 4 alone gives 4, while
// --threads 4 --gl-threads 0 gives 0.
int BenchGlThreads(const BenchThreads& threads) {
    if (threads.glGiven) {
        return static_cast<int>(threads.gl);
    }
    return threads.ours == 1 ? 0 : static_cast<int>(threads.ours);
}

// Needs variants of at least 1: the bound variants - 1 is unsigned and would wrap at 0 to the
// largest uint64_t.
ProgramCommandLine RasterBenchCommandLine(RasterBenchOptions* options, uint64_t highestCore,
                                          uint64_t variants) {
    ProgramCommandLine line = {
        "bench_platform_raster",
        {OptionCount("--frames", "N", "frames timed, fast path and llvmpipe", 1, kMostFrames,
                     "frames", &options->frames),
         OptionCount("--reference-frames", "N", "frames timed, reference path", 1, kMostFrames,
                     "frames", &options->referenceFrames),
         OptionGiven(
             OptionCount("--cpu", "K", "the core to pin to; default the one the program starts on",
                         0, highestCore, "", &options->core),
             &options->coreGiven),
         OptionGiven(OptionCount("--variant", "K", "only the K-th variant; default all", 0,
                                 variants - 1, "", &options->only),
                     &options->onlyGiven),
         OptionChoice("--reference", "0: leave the reference path's column out", {"0", "1"},
                      &options->referenceColumn),
         OptionChoice("--gl", "0: leave llvmpipe's column out", {"0", "1"}, &options->glColumn),
         OptionChoice("--clock", "the time measured: wall, or this thread's CPU time",
                      {"wall", "cpu"}, &options->clock),
         OptionChoice("--statistic", "the frames' median, or the fastest frame", {"median", "min"},
                      &options->statistic),
         OptionChoice("--isa", "that instruction set's fast path; default the best one",
                      {"sse2", "avx2"}, &options->isa)}};
    // The returned vector is a temporary that lives until the loop ends, so its elements can be
    // moved from.
    for (ProgramOption& option : BenchThreadsOptions(&options->threads)) {
        line.options.push_back(std::move(option));
    }
    return line;
}

// Folds each run of consecutive numbers into one range. Only neighbours in the vector are
// compared, so cores should come in increasing order; an empty vector gives an empty string.
std::string BenchCoreList(const std::vector<int>& cores) {
    std::string list;
    for (size_t i = 0; i < cores.size();) {
        size_t last = i;
        // For {0, 1, 2, 3, 6} the first pass stops with last at index 3 and writes "0-3"; the next
        // starts at index 4 and adds ",6".
        while (last + 1 < cores.size() && cores[last + 1] == cores[last] + 1) {
            ++last;
        }
        // Appended piece by piece: "," + std::to_string(...) raises GCC 12's -Wrestrict at -O3.
        if (!list.empty()) {
            list += ',';
        }
        list += std::to_string(cores[i]);
        if (last > i) {
            list += '-';
            list += std::to_string(cores[last]);
        }
        i = last + 1;
    }
    return list;
}

// Expects count to be at least 1. An empty result means refusal, and *why is written only then.
// With first given, allowed is not consulted.
std::vector<int> BenchPinCores(const std::vector<int>& allowed, int first, int count, int current,
                               int highestCore, std::string* why) {
    const auto cores = [](size_t n) { return n == 1 ? "core" : "cores"; };
    const std::string asked = "could not pin the process to " + std::to_string(count) + " " +
                              cores(static_cast<size_t>(count));
    std::vector<int> chosen;
    if (first >= 0) {
        // Compares the last core needed: first 6 and count 4 reach core 9, past a highestCore of
        // 7.
        if (first + count - 1 > highestCore) {
            std::vector<int> machine;
            for (int core = 0; core <= highestCore; ++core) {
                machine.push_back(core);
            }
            *why = asked + " from --cpu " + std::to_string(first) + ": the machine has " +
                   std::to_string(machine.size()) + " (" + cores(machine.size()) + " " +
                   BenchCoreList(machine) + ")";
            return {};
        }
        for (int k = 0; k < count; ++k) {
            chosen.push_back(first + k);
        }
        return chosen;
    }
    if (count == 1) {
        return {current};
    }
    // The std::string conversions in the message give both branches one type and avoid adding two
    // char pointers, which does not compile.
    if (allowed.size() < static_cast<size_t>(count)) {
        *why = asked + ": it may use " + std::to_string(allowed.size()) +
               (allowed.empty() ? std::string()
                                : " (" + std::string(cores(allowed.size())) + " " +
                                      BenchCoreList(allowed) + ")");
        return {};
    }
    return std::vector<int>(allowed.begin(), allowed.begin() + count);
}
