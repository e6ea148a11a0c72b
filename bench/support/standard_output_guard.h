// Standard output belongs to the library's reporter: a benchmark program's own lines go
// through BenchmarkPrintf (bench/support/benchmark_start.h), which writes them on standard
// error under --benchmark_format=json or csv, so that standard output holds that format
// alone. korvel_bench includes this header before anything else in every file of a Google
// Benchmark program (-include; a program with a command line of its own says OWN_OUTPUT),
// and each way to standard output that such a file can name is then an error naming the rule,
// in every build of the benchmarks and in CI's compile check, which compiles each benchmark
// file with clang's front end:
//   - printf, vprintf, puts, putchar, putchar_unlocked, std::cout and std::wcout are declared
//     deprecated here, before their own headers declare them, so that the later
//     declarations inherit it, std::printf (which <cstdio> brings in by a using-declaration
//     of the first) included, and a use of anything deprecated is an error in the rest of
//     the file. Not "unavailable": that mark is an error inside the packages' headers too
//     (CGAL's name std::cout in code that no benchmark runs), where a warning's is not;
//   - the macros stdout and STDOUT_FILENO are marked deprecated, an error in the rest of the
//     file (clang: GCC has no such mark, and the compile check is clang's).
// Not seen: a write to descriptor 1 spelt as a number, and one made inside a library the
// program calls (the benchmarks' support, the tests' helpers), which no benchmark file spells.
#pragma once

#include <iosfwd>

#define KORVEL_BENCHMARK_OUTPUT_RULE                                                        \
    "standard output holds the report alone (json or csv under --benchmark_format): write " \
    "the program's own lines with BenchmarkPrintf (bench/support/benchmark_start.h)"

extern "C" {
int printf(const char* __restrict format, ...)
    __attribute__((deprecated(KORVEL_BENCHMARK_OUTPUT_RULE)));
int vprintf(const char* __restrict format, __builtin_va_list arguments)
    __attribute__((deprecated(KORVEL_BENCHMARK_OUTPUT_RULE)));
int puts(const char* text) __attribute__((deprecated(KORVEL_BENCHMARK_OUTPUT_RULE)));
int putchar(int c) __attribute__((deprecated(KORVEL_BENCHMARK_OUTPUT_RULE)));
int putchar_unlocked(int c) __attribute__((deprecated(KORVEL_BENCHMARK_OUTPUT_RULE)));
}

namespace std {
extern ostream cout __attribute__((deprecated(KORVEL_BENCHMARK_OUTPUT_RULE)));
extern wostream wcout __attribute__((deprecated(KORVEL_BENCHMARK_OUTPUT_RULE)));
}  // namespace std

#include <unistd.h>

#include <cstdio>

#pragma GCC diagnostic error "-Wdeprecated-declarations"

#ifdef __clang__
#pragma clang deprecated(stdout, KORVEL_BENCHMARK_OUTPUT_RULE)
#pragma clang deprecated(STDOUT_FILENO, KORVEL_BENCHMARK_OUTPUT_RULE)
#pragma clang diagnostic error "-Wdeprecated-pragma"
#endif
