// bench_platform_raster's command line: its options as one table, read with our programs'
// one rule (tools/options/program_options.h).
//
//   RasterBenchOptions options;
//   ProgramOptionsParseOrExit(RasterBenchCommandLine(&options, HighestCore(), variants), argc,
//                             argv);
//
// --frames N and --reference-frames N from 1 to 1,000,000 (frames + 2 must stay an int; a
// million frames of the slowest variant take some hours), --cpu K up to the machine's last
// core, --variant K up to the last variant, and the words of --reference, --gl, --clock,
// --statistic and --isa; anything else is refused before any work.
#pragma once

#include <cstdint>
#include <string>

#include "tools/options/program_options.h"

struct RasterBenchOptions {
    uint64_t frames = 40;          // timed, fast path and llvmpipe
    uint64_t referenceFrames = 5;  // timed, reference path
    uint64_t core = 0;             // the core to pin to, when coreGiven
    bool coreGiven = false;
    uint64_t only = 0;  // the one variant to run, when onlyGiven
    bool onlyGiven = false;
    std::string referenceColumn = "1", glColumn = "1";  // "0": the column left out
    std::string clock = "wall";                         // or "cpu": this thread's CPU time
    std::string statistic = "median";                   // or "min": the fastest frame
    std::string isa;  // "sse2" or "avx2": that instruction set's fast path instead of the best
};

// The line, its targets in *options; highestCore and variants bound --cpu and --variant.
ProgramCommandLine RasterBenchCommandLine(RasterBenchOptions* options, uint64_t highestCore,
                                          uint64_t variants);
