// bench_platform_raster's command line: its options as one table, read with our programs'
// one rule (tools/options/program_options.h).
//
//   RasterBenchOptions options;
//   ProgramOptionsParseOrExit(RasterBenchCommandLine(&options, HighestCore(), variants), argc,
//                             argv);
//
// --frames N and --reference-frames N from 1 to 1,000,000 (frames + 2 must stay an int; a
// million frames of the slowest variant take some hours), --cpu K up to the machine's last
// core, --variant K up to the last variant, --threads N and --gl-threads K (BenchThreads), and
// the words of --reference, --gl, --clock, --statistic and --isa; anything else is refused
// before any work. And the cores it pins itself to for --threads N (BenchPinCores).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/options/program_options.h"

// The drawing threads of a side-by-side benchmark (bench_platform_raster and
// bench_village_frame): --threads N, ours with N threads (1 to kRasterMaxThreads: 1 draws
// with RasterDraw in the calling thread, 2 or more through the tile queue of
// platform/raster/raster_tiles.h), and --gl-threads K, llvmpipe's LP_NUM_THREADS (0 to
// kRasterMaxThreads). By default llvmpipe runs as many threads as ours draw with: N, and 0 at
// one thread (it then draws in the calling thread, as ours does; LP_NUM_THREADS=1 gives it one
// drawing thread beside the caller, which bins while it draws).
struct BenchThreads {
    uint64_t ours = 1;
    uint64_t gl = 0;  // when glGiven
    bool glGiven = false;
};

// The two options, their targets in *threads.
std::vector<ProgramOption> BenchThreadsOptions(BenchThreads* threads);
// LP_NUM_THREADS for llvmpipe: --gl-threads when given, else as said above.
int BenchGlThreads(const BenchThreads& threads);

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
    BenchThreads threads;
};

// The line, its targets in *options; highestCore and variants bound --cpu and --variant.
ProgramCommandLine RasterBenchCommandLine(RasterBenchOptions* options, uint64_t highestCore,
                                          uint64_t variants);

// The cores bench_platform_raster pins itself to for `count` threads: `count` from `first`
// (--cpu K; -1: not given), each one of the machine's cores 0 to highestCore; else `current`,
// the core it runs on, for one thread, and for more the first `count` of `allowed`, the cores
// the process may use (its affinity, as taskset sets it), in increasing order. Empty where they
// are not there, with the line that says why in *why, how many it may use among it: "could not
// pin the process to 4 cores: it may use 2 (cores 2-3)", "could not pin the process to 4 cores
// from --cpu 6: the machine has 8 (cores 0-7)".
std::vector<int> BenchPinCores(const std::vector<int>& allowed, int first, int count, int current,
                               int highestCore, std::string* why);

// Cores as a short list: "3", "0-3", "0-3,6".
std::string BenchCoreList(const std::vector<int>& cores);
