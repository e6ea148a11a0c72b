#include "bench/platform/raster_command_line.h"

namespace {

constexpr uint64_t kMostFrames = 1000000;

}  // namespace

ProgramCommandLine RasterBenchCommandLine(RasterBenchOptions* options, uint64_t highestCore,
                                          uint64_t variants) {
    return {"bench_platform_raster",
            {OptionCount("--frames", "N", "frames timed, fast path and llvmpipe", 1, kMostFrames,
                         "frames", &options->frames),
             OptionCount("--reference-frames", "N", "frames timed, reference path", 1, kMostFrames,
                         "frames", &options->referenceFrames),
             OptionGiven(OptionCount("--cpu", "K",
                                     "the core to pin to; default the one the program starts on", 0,
                                     highestCore, "", &options->core),
                         &options->coreGiven),
             OptionGiven(OptionCount("--variant", "K", "only the K-th variant; default all", 0,
                                     variants - 1, "", &options->only),
                         &options->onlyGiven),
             OptionChoice("--reference", "0: leave the reference path's column out", {"0", "1"},
                          &options->referenceColumn),
             OptionChoice("--gl", "0: leave llvmpipe's column out", {"0", "1"}, &options->glColumn),
             OptionChoice("--clock", "the time measured: wall, or this thread's CPU time",
                          {"wall", "cpu"}, &options->clock),
             OptionChoice("--statistic", "the frames' median, or the fastest frame",
                          {"median", "min"}, &options->statistic),
             OptionChoice("--isa", "that instruction set's fast path; default the best one",
                          {"sse2", "avx2"}, &options->isa)}};
}
