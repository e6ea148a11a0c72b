#include "bench/support/benchmark_start.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/message.h"

namespace {

// The line --help describes: Google Benchmark calls its help printer without arguments.
ProgramCommandLine g_line;

void PrintHelp() {
    std::fputs(ProgramOptionsHelp(g_line).c_str(), stdout);
    std::printf("Google Benchmark's options:\n");
    benchmark::PrintDefaultHelp();
}

}  // namespace

void BenchmarkStart(int* argc, char** argv, std::vector<ProgramOption> own) {
    const std::string path = *argc > 0 ? argv[0] : "benchmark";
    g_line.program = path.substr(path.find_last_of('/') + 1);
    g_line.options = std::move(own);
    g_line.more = "[Google Benchmark's --benchmark_* options]";
    benchmark::Initialize(argc, argv, &PrintHelp);  // --help: PrintHelp, then exit 0
    // What the library leaves of its own is one it could not read (it may have said why).
    for (int i = 1; i < *argc; ++i) {
        if (std::string_view(argv[i]).rfind("--benchmark_", 0) == 0) {
            std::fprintf(stderr,
                         "%s: '%s' is not a Google Benchmark option with a value it reads "
                         "(--benchmark_NAME=VALUE; --help lists them)\n%s\n",
                         g_line.program.c_str(), MessagePrintable(argv[i]).c_str(),
                         ProgramOptionsUsage(g_line).c_str());
            std::exit(2);
        }
    }
    ProgramOptionsParseOrExit(g_line, *argc, argv);
}
