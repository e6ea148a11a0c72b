// The command line of a Google Benchmark program, read with our programs' one rule
// (tools/options/program_options.h): the library takes its own options (--benchmark_*, --v),
// the program's own table takes the rest, and anything refused (an unknown option, a value out
// of range, a library option with a value the library would not take whole) stops the program
// before any work with one line naming it and the usage, exit status 2. --help prints the
// program's options and the library's and exits 0, running nothing. What the program wrote on
// standard output, and the library's file of results (--benchmark_out), are checked at its
// end (BenchmarkFinish).
//
//   int main(int argc, char** argv) {
//       BenchmarkStart(&argc, argv);   // first: before any set-up or measurement
//       ...set-up, registrations...
//       BenchmarkRun();                // never benchmark::RunSpecifiedBenchmarks itself
//       BenchmarkPrintf("...\n", ...);  // the program's own lines, never printf
//       return BenchmarkFinish();
//   }
//
// or KORVEL_BENCHMARK_MAIN() for a program with nothing else to do (the library's own
// BENCHMARK_MAIN exits 1 on an unknown option, ours 2 as every program of ours).
//
// The library (1.7.1, Debian 12) reads a value it does not know as it likes: a format of
// "jsn" printed its help where the results were asked for and exited 0, repetitions of -1
// aborted (std::length_error), a boolean of "maybe" was read as true, a filter of 20,000
// characters overflowed the stack of its regular expressions. So each of its options is
// checked first, by one table (benchmark_start.cpp) of the options its help lists and the
// values each takes, given as --NAME=VALUE or as the library's variable (BENCHMARK_FORMAT,
// ..., V), which it reads too, before main (an empty one is a value to it, checked as one):
//   a boolean   true or false, or another word the library reads as one of them (1 or 0, yes
//               or no, on or off, t or f, y or n), in any case; an option alone is true
//   a choice    one of its words, as the library spells them (json, not JSON); the colour
//               is one: auto, true or false, the words of the library's own help (it compares
//               "auto" as it stands and reads any other word as a boolean: "Auto" as true).
//               The colour is the console table's (auto: on a terminal); json and csv have none
//   a count     digits alone, within its range (repetitions 1 to 10,000: the library keeps
//               about 750 bytes a repetition, reserved before the first)
//   seconds     digits with an optional fraction ("0.5"), below the largest double (the
//               library read 310 digits as infinity; said as too large)
//   a filter    a regular expression that compiles as the library compiles it (std::regex,
//               POSIX extended syntax), of at most 1,000 bytes and 1,000 matcher states: its
//               matcher recurses about once a state, and "(){0,10000}", eleven bytes,
//               overflowed an 8 MiB stack. A filter that backtracks without end ("(|){40}")
//               is not caught: the library's matcher takes exponential time over it
//   a file      neither empty nor blank
//   pairs       KEY=VALUE, separated by commas
// Another --benchmark_ option (--benchmark_perf_counters, which this library reads but does
// not list or count without libpfm) is refused as unknown.
//
// The file of results (--benchmark_out) is then asked of the system as the library's open of
// it will ask (a plain open for writing, std::ofstream's), before any set-up or benchmark: one
// that cannot be opened stops the program there with one line and the system's reason
// ("PROGRAM: /no/such/x.json: cannot be opened for writing (No such file or directory)"),
// exit status 1, where the library said "invalid file name" with no reason after the
// program's set-up. The check leaves nothing behind: a file it had to make is removed, an
// earlier one is not emptied, and a FIFO or a device is not opened (a FIFO's reader would see
// its end): the library's own open says for them.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "tools/options/program_options.h"

// Reads the command line (own: the program's options, whose targets it writes) and the
// library's variables; returns only when they are taken, leaving in argv what the library
// did not take (argv[0] and the program's own options). Holds the standard streams first
// (platform/base/standard_streams.h).
void BenchmarkStart(int* argc, char** argv, std::vector<ProgramOption> own = {});

// Each group of runs the library reports (a benchmark's, or its repetitions and their
// aggregates), given after standard output has shown them.
using BenchmarkRunsSeen =
    std::function<void(const std::vector<benchmark::BenchmarkReporter::Run>&)>;

// benchmark::RunSpecifiedBenchmarks: standard output shows the runs by the library's reporter of
// --benchmark_format (console, with the colours --benchmark_color asks for, json or csv), the
// file of results of --benchmark_out is written by its reporter of --benchmark_out_format and
// checked: a write that failed (a full disk) is kept for BenchmarkFinish. A program that keeps
// figures of the runs (for a ratio printed after them) passes `seen`, never a reporter of its
// own: one made the table a console one whatever the format, in colour whatever the colour.
// Returns the benchmarks run.
size_t BenchmarkRun(const BenchmarkRunsSeen& seen = nullptr);

// A line of the program's own (a ratio to a peer, a peer not found), formatted as printf does:
// on standard output, checked as the report is, where the report there is the console's table;
// on standard error where it is json or csv, so that standard output holds that format alone.
void BenchmarkPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The library shut down and standard output finished: status when everything written to it
// and to the file of results reached them; else, for each that failed, a line on standard
// error ("PROGRAM: results.json: cannot be written (No space left on device)", "PROGRAM:
// standard output: cannot be written (REASON)", ProgramOutputFinish) and status, or 1 when
// status is 0. Every exit of main goes through it; one that does not (a start-up failure's
// `return 1`, a line then `return 0`) is checked all the same when the process exits (a check
// BenchmarkStart leaves with atexit): the same lines, and status 1 when one was said.
int BenchmarkFinish(int status = 0);

#define KORVEL_BENCHMARK_MAIN()       \
    int main(int argc, char** argv) { \
        BenchmarkStart(&argc, argv);  \
        BenchmarkRun();               \
        return BenchmarkFinish();     \
    }
