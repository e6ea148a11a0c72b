// The command line of a Google Benchmark program, read with our programs' one rule
// (tools/options/program_options.h): the library takes its own options (--benchmark_*), the
// program's own table takes what follows, and anything left (an unknown option, a value out
// of range, a library option whose value the library could not read) is refused before any
// work with a line naming it and the usage, exit status 2. --help prints the program's
// options and the library's and exits 0, running nothing.
//
//   int main(int argc, char** argv) {
//       BenchmarkStart(&argc, argv);   // first: before any set-up or measurement
//       ...set-up, registrations...
//       benchmark::RunSpecifiedBenchmarks();
//       benchmark::Shutdown();
//   }
//
// or KORVEL_BENCHMARK_MAIN() for a program with nothing else to do (the library's own
// BENCHMARK_MAIN exits 1 on an unknown option, ours 2 as every program of ours).
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

#include "tools/options/program_options.h"

// Reads the command line (own: the program's options, whose targets it writes); returns
// only when the line is taken, leaving argv[0] alone in *argc.
void BenchmarkStart(int* argc, char** argv, std::vector<ProgramOption> own = {});

#define KORVEL_BENCHMARK_MAIN()                \
    int main(int argc, char** argv) {          \
        BenchmarkStart(&argc, argv);           \
        ::benchmark::RunSpecifiedBenchmarks(); \
        ::benchmark::Shutdown();               \
        return 0;                              \
    }
