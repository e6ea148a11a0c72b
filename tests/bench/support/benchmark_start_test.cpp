// A Google Benchmark program's command line (BenchmarkStart), its report (BenchmarkRun) and its
// end (BenchmarkFinish): the library's options with values it would not take whole refused
// before any work, the values it takes, the program's own options beside them, --help, the
// report in the format and colours asked, and output that cannot be written. Each case runs in a
// child process of its own: the library keeps what it read for the process, and a refusal ends it.
#include "bench/support/benchmark_start.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/standard_streams.h"
#include "tests/support/file_bytes.h"
#include "tests/support/foreground_signals.h"
#include "tests/support/shell_quoted.h"
#include "tests/support/temp_files.h"

namespace {

void BM_Probe(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(BM_Probe);

constexpr const char* kUsage =
    "usage: bench_probe [--rounds N] [Google Benchmark's --benchmark_* options]\n";
// The child's status when BenchmarkStart returned.
constexpr int kTaken = 42;
constexpr auto kBound = std::chrono::seconds(60);

// Standard output: a file, /dev/full, closed, a pipe whose reader has left, or a terminal.
enum class Output : uint8_t { Kept, Full, Closed, ClosedPipe, Terminal };

struct Start {
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> variables = {};
    Output output = Output::Kept;
    bool run = false;  // run the benchmarks after the start, then BenchmarkFinish
    // With run: the runs kept through BenchmarkRun's `seen` and said after them with
    // BenchmarkPrintf ("bench_probe: seen BM_Probe"), as a benchmark prints its ratios.
    bool seen = false;
    // From 0: a start-up line printed as a main prints it, then the process exits with this
    // status as main's return does, without BenchmarkFinish.
    int returns = -1;
};

struct Outcome {
    int status = -1;  // the child's exit status; -1 for a signal or no end within the bound
    std::string out, errors;
};

// In the child: "bench_probe ARGUMENTS" read with the program's own --rounds, then, when taken,
// "rounds N" written and status kTaken, or the benchmarks run and BenchmarkFinish's status.
[[noreturn]] void Child(const Start& start, const std::string& out, const std::string& errors,
                        const std::string& terminal) {
    // As a shell starts a program: SIGPIPE, above all, at its default action.
    SignalsAsInAForegroundJob();
    for (const auto& [name, value] : start.variables)
        setenv(name.c_str(), value.c_str(), 1);
    const int errorFile = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(errorFile, STDERR_FILENO);
    if (start.output == Output::Closed) {
        close(STDOUT_FILENO);
    } else if (start.output == Output::ClosedPipe) {
        int ends[2];
        if (pipe(ends) != 0 || close(ends[0]) != 0 || dup2(ends[1], STDOUT_FILENO) < 0)
            _exit(126);
    } else if (start.output == Output::Terminal) {
        const int outFile = open(terminal.c_str(), O_WRONLY | O_NOCTTY);
        if (outFile < 0 || dup2(outFile, STDOUT_FILENO) < 0)
            _exit(126);
    } else {
        const int outFile = start.output == Output::Full
                                ? open("/dev/full", O_WRONLY)
                                : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(outFile, STDOUT_FILENO);
    }
    std::vector<std::string> words = {"bench_probe"};
    words.insert(words.end(), start.arguments.begin(), start.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    uint64_t rounds = 1;
    BenchmarkStart(&argc, argv.data(),
                   {OptionCount("--rounds", "N", "rounds", 1, 9, "rounds", &rounds)});
    if (start.run && start.seen) {
        std::string names;
        BenchmarkRun([&names](const std::vector<benchmark::BenchmarkReporter::Run>& runs) {
            for (const benchmark::BenchmarkReporter::Run& run : runs)
                names += ' ' + run.benchmark_name();
        });
        BenchmarkPrintf("bench_probe: seen%s\n", names.c_str());
        _exit(BenchmarkFinish());
    }
    if (start.run) {
        BenchmarkRun();
        _exit(BenchmarkFinish());
    }
    if (start.returns >= 0) {
        std::printf("bench_probe: no Resources/ in /build (build the resources target)\n");
        std::exit(start.returns);
    }
    StandardOutputWrite("rounds " + std::to_string(rounds) + "\n");
    _exit(kTaken);
}

// Appends what the terminal's other end holds now to *text (its descriptor reads without
// waiting).
void ReadTerminal(int terminal, std::string* text) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(terminal, buffer, sizeof(buffer))) > 0)
        text->append(buffer, static_cast<size_t>(got));
}

Outcome RunStart(const Start& start) {
    TempFolder scratch;
    const std::string out = scratch.Path("stdout.txt"), errors = scratch.Path("stderr.txt");
    Outcome outcome;
    // Output::Terminal: a pseudo-terminal whose other end this process reads.
    int terminal = -1;
    std::string terminalPath;
    if (start.output == Output::Terminal) {
        terminal = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 ||
            ptsname(terminal) == nullptr) {
            ADD_FAILURE() << "no pseudo-terminal";
            return outcome;
        }
        terminalPath = ptsname(terminal);
    }
    // What this process holds unwritten would be written again by the child.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0)
        Child(start, out, errors, terminalPath);
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        if (terminal >= 0)
            close(terminal);
        return outcome;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the child ran for over " << kBound.count() << " s";
            if (terminal >= 0)
                close(terminal);
            return outcome;
        }
        // A terminal's buffer is small: read as the child writes.
        if (terminal >= 0)
            ReadTerminal(terminal, &outcome.out);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (terminal >= 0) {
        ReadTerminal(terminal, &outcome.out);
        close(terminal);
    }
    if (start.output == Output::Kept)
        outcome.out = ReadWholeFile(out);
    outcome.errors = ReadWholeFile(errors);
    return outcome;
}

std::string Shown(const Start& start) {
    std::string shown;
    for (const auto& [name, value] : start.variables)
        shown += " " + name + "=[" + value.substr(0, 40) + "]";
    for (const std::string& argument : start.arguments)
        shown += " [" + argument.substr(0, 40) + "]";
    return shown;
}

// Each library option with the values it takes and some it would not take whole, on the
// command line and as its variable, and the program's own options beside them: a refusal
// comes before any work, status 2, with one line and the usage; a line taken returns.
TEST(BenchmarkStart, ALibraryValueIsTakenOnlyWhenTheLibraryWouldTakeItWhole) {
    const std::string longFilter(20000, 'a');
    std::string longestFilter;
    while (longestFilter.size() < 1000)
        longestFilter += "BM_x|";
    struct Case {
        Start start;
        std::string line;  // the refusal; empty: taken
        std::string out = "rounds 1\n";
    };
    const Case cases[] = {
        // Once: the library's help on standard output, status 0.
        {{{"--benchmark_format=jsn"}},
         "bench_probe: --benchmark_format 'jsn' is not console, json or csv"},
        {{{"--benchmark_format=JSON"}},
         "bench_probe: --benchmark_format 'JSON' is not console, json or csv"},
        {{{"--benchmark_out_format=bogus"}},
         "bench_probe: --benchmark_out_format 'bogus' is not json, console or csv"},
        {{{"--benchmark_time_unit=bogus"}},
         "bench_probe: --benchmark_time_unit 'bogus' is not ns, us, ms or s"},
        // Once: std::length_error, status 134; nothing run, status 0; 6 GB asked for.
        {{{"--benchmark_repetitions=-1"}},
         "bench_probe: --benchmark_repetitions '-1' is not a number of repetitions"},
        {{{"--benchmark_repetitions=0"}},
         "bench_probe: --benchmark_repetitions '0' is out of range (1 to 10000 repetitions)"},
        {{{"--benchmark_repetitions=2147483647"}},
         "bench_probe: --benchmark_repetitions '2147483647' is out of range (1 to 10000 "
         "repetitions)"},
        // Once: "Could not compile benchmark re", status 0.
        {{{"--benchmark_filter=["}},
         "bench_probe: --benchmark_filter '[' does not compile as the library compiles it "
         "(Unexpected character within '[...]' in regular expression)"},
        // The library's syntax is POSIX's extended one, not ECMAScript's.
        {{{"--benchmark_filter=BM_\\w"}},
         "bench_probe: --benchmark_filter 'BM_\\w' does not compile as the library compiles it "
         "(Invalid escape in regular expression)"},
        // Once: a stack overflow in the library's regular expressions, signal 11.
        {{{"--benchmark_filter=" + longFilter}},
         "bench_probe: --benchmark_filter '" + longFilter.substr(0, 160) +
             "...' is longer than 1000 bytes, the most a filter may hold"},
        {{{"--benchmark_filter=(){0,10000}"}},
         "bench_probe: --benchmark_filter '(){0,10000}' repeats more than the library's matcher "
         "can take (over 1000 states)"},
        {{{"--benchmark_filter=(){499}"}},
         "bench_probe: --benchmark_filter '(){499}' repeats more than the library's matcher "
         "can take (over 1000 states)"},
        {{{"--benchmark_filter=((BM){40}){40}"}},
         "bench_probe: --benchmark_filter '((BM){40}){40}' repeats more than the library's "
         "matcher can take (over 1000 states)"},
        // Once: read as true.
        {{{"--benchmark_list_tests=maybe"}},
         "bench_probe: --benchmark_list_tests 'maybe' is not true or false"},
        {{{"--benchmark_list_tests="}},
         "bench_probe: --benchmark_list_tests '' is not true or false"},
        {{{"--benchmark_color=x"}},
         "bench_probe: --benchmark_color 'x' is not auto, true or false"},
        // Once taken: the library compares "auto" as it stands and reads every other word as a
        // boolean ("Auto" as true), where the help and the refusal said auto|true|false.
        {{{"--benchmark_color=Auto"}},
         "bench_probe: --benchmark_color 'Auto' is not auto, true or false"},
        {{{"--benchmark_color=yes"}},
         "bench_probe: --benchmark_color 'yes' is not auto, true or false"},
        {{{"--benchmark_color=0"}},
         "bench_probe: --benchmark_color '0' is not auto, true or false"},
        {{{}, {{"BENCHMARK_COLOR", "on"}}},
         "bench_probe: BENCHMARK_COLOR 'on' is not auto, true or false"},
        {{{"--benchmark_color"}},
         "bench_probe: --benchmark_color needs a value: --benchmark_color=auto|true|false"},
        {{{"--benchmark_min_time=1s"}},
         "bench_probe: --benchmark_min_time '1s' is not a number of seconds (digits, and a "
         "fraction after a point)"},
        // Once: "not a number of seconds"; the library read it as infinity.
        {{{"--benchmark_min_time=" + std::string(310, '9')}},
         "bench_probe: --benchmark_min_time '" + std::string(160, '9') +
             "...' is too large (the library's seconds are a double: at most about 1.8e308)"},
        {{{"--benchmark_min_warmup_time=" + std::string(309, '9') + ".5"}},
         "bench_probe: --benchmark_min_warmup_time '" + std::string(160, '9') +
             "...' is too large (the library's seconds are a double: at most about 1.8e308)"},
        {{{"--benchmark_min_warmup_time=-1"}},
         "bench_probe: --benchmark_min_warmup_time '-1' is not a number of seconds (digits, and "
         "a fraction after a point)"},
        {{{"--benchmark_out="}}, "bench_probe: --benchmark_out '' is empty, not a file name"},
        {{{"--benchmark_out= "}}, "bench_probe: --benchmark_out ' ' is blank, not a file name"},
        {{{"--benchmark_context=a=b=c"}},
         "bench_probe: --benchmark_context 'a=b=c' is not KEY=VALUE pairs separated by commas"},
        {{{"--benchmark_context=a=b,"}},
         "bench_probe: --benchmark_context 'a=b,' is not KEY=VALUE pairs separated by commas"},
        {{{"--v=x"}}, "bench_probe: --v 'x' is not a number"},
        {{{"--benchmark_filter"}},
         "bench_probe: --benchmark_filter needs a value: --benchmark_filter=REGEX"},
        {{{"--benchmark_bogus=1"}}, "bench_probe: unknown option '--benchmark_bogus'"},
        // Read by the library, but not in its help and counting nothing without libpfm.
        {{{"--benchmark_perf_counters=CYCLES"}},
         "bench_probe: unknown option '--benchmark_perf_counters'"},
        {{{"--benchmark_format=\x1b[2J"}},
         "bench_probe: --benchmark_format '\\x1b[2J' is not console, json or csv"},
        {{{"--benchmark_format=json", "--benchmark_repetitions=0", "--benchmark_format=x"}},
         "bench_probe: --benchmark_repetitions '0' is out of range (1 to 10000 repetitions)"},
        // The library's variables, which it reads too.
        {{{}, {{"BENCHMARK_FORMAT", "jsn"}}},
         "bench_probe: BENCHMARK_FORMAT 'jsn' is not console, json or csv"},
        {{{}, {{"BENCHMARK_REPETITIONS", "-1"}}},
         "bench_probe: BENCHMARK_REPETITIONS '-1' is not a number of repetitions"},
        {{{}, {{"V", "x"}}}, "bench_probe: V 'x' is not a number"},
        // Once: the library's help, the benchmarks listed, none run; each with status 0.
        {{{}, {{"BENCHMARK_FORMAT", ""}}},
         "bench_probe: BENCHMARK_FORMAT '' is not console, json or csv"},
        {{{}, {{"BENCHMARK_LIST_TESTS", ""}}},
         "bench_probe: BENCHMARK_LIST_TESTS '' is not true or false"},
        {{{}, {{"BENCHMARK_REPETITIONS", ""}}},
         "bench_probe: BENCHMARK_REPETITIONS '' is not a number of repetitions"},
        // The program's own options, beside the library's.
        {{{"--benchmark_format=json", "--rounds", "0"}},
         "bench_probe: --rounds '0' is out of range (1 to 9 rounds)"},
        {{{"--bogus"}}, "bench_probe: unknown option '--bogus'"},
        // Taken.
        {{{}}, ""},
        {{{"--benchmark_list_tests"}}, ""},  // alone: true
        {{{"--benchmark_list_tests=No", "--benchmark_counters_tabular=Y",
           "--benchmark_report_aggregates_only=off", "--benchmark_color=auto"}},
         ""},
        {{{"--benchmark_format=json", "--benchmark_out_format=csv", "--benchmark_out=x.csv",
           "--benchmark_time_unit=us"}},
         ""},
        {{{"--benchmark_filter=BM_(Probe|x)"}}, ""},
        {{{"--benchmark_filter="}}, ""},
        {{{"--benchmark_filter=" + longestFilter}}, ""},
        {{{"--benchmark_filter=(B?){100}"}}, ""},
        {{{"--benchmark_filter=(){498}"}}, ""},
        {{{"--benchmark_min_time=0.01", "--benchmark_min_warmup_time=0"}}, ""},
        // The largest a double holds, and a fraction too small for one (read as 0).
        {{{"--benchmark_min_warmup_time=1" + std::string(308, '0'),
           "--benchmark_min_time=0." + std::string(400, '0') + "1"}},
         ""},
        {{{"--benchmark_color=true", "--benchmark_color=false"}}, ""},
        {{{"--benchmark_repetitions=10000", "--benchmark_enable_random_interleaving=true"}}, ""},
        {{{"--benchmark_context=host=a,run=2", "--v=2"}}, ""},
        {{{}, {{"BENCHMARK_FORMAT", "csv"}, {"BENCHMARK_FILTER", ""}}},
         ""},  // an empty filter: all
        {{{"--rounds", "3", "--benchmark_format=json", "--rounds=4"}}, "", "rounds 4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Shown(c.start));
        const Outcome outcome = RunStart(c.start);
        if (c.line.empty()) {
            EXPECT_EQ(outcome.status, kTaken);
            EXPECT_EQ(outcome.errors, "");
            EXPECT_EQ(outcome.out, c.out);
        } else {
            EXPECT_EQ(outcome.status, 2);
            EXPECT_EQ(outcome.errors, c.line + "\n" + kUsage);
            EXPECT_EQ(outcome.out, "");
        }
    }
}

TEST(BenchmarkStart, HelpListsBothAndRunsNothing) {
    // --help wins over anything else on the line, a refused value included.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"},
          std::vector<std::string>{"--benchmark_format=jsn", "--help"}}) {
        SCOPED_TRACE(arguments.front());
        const Outcome outcome = RunStart({arguments});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.errors, "");
        EXPECT_EQ(outcome.out.rfind(kUsage, 0), 0u) << outcome.out;
        for (const char* line :
             {"  --rounds N  rounds (1 to 9 rounds; default 1)\n",
              "  --benchmark_format=console|json|csv ", "  --benchmark_filter=REGEX ", "  --v=N "})
            EXPECT_NE(outcome.out.find(line), std::string::npos) << line << "\n" << outcome.out;
    }
}

TEST(BenchmarkStart, OutputThatCannotBeWrittenIsSaid) {
    struct Case {
        Start start;
        std::string line;
    };
    const Case cases[] = {
        {{{"--help"}, {}, Output::Full},
         "bench_probe: standard output: cannot be written (No space left on device)\n"},
        {{{"--help"}, {}, Output::Closed},
         "bench_probe: standard output: cannot be written (Bad file descriptor)\n"},
        // Once: ended by SIGPIPE, with no word.
        {{{"--help"}, {}, Output::ClosedPipe},
         "bench_probe: standard output: cannot be written (Broken pipe)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Outcome outcome = RunStart(c.start);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.errors, c.line);
    }
    // The library's report, written with the reason of its failure.
    const Outcome report = RunStart(
        {{"--benchmark_filter=BM_Probe", "--benchmark_min_time=0.001"}, {}, Output::Full, true});
    EXPECT_EQ(report.status, 1);
    EXPECT_NE(report.errors.find("\nbench_probe: standard output: cannot be written (No space "
                                 "left on device)\n"),
              std::string::npos)
        << report.errors;
    const Outcome written = RunStart(
        {{"--benchmark_filter=BM_Probe", "--benchmark_min_time=0.001"}, {}, Output::Kept, true});
    EXPECT_EQ(written.status, 0) << written.errors;
    EXPECT_NE(written.out.find("BM_Probe"), std::string::npos) << written.out;
}

// The library's file of results (--benchmark_out), written in the format asked (its option or
// its variable), or the reason it could not be written: status 1 and the line, the report on
// standard output written all the same. (The library reads its variables before main: a child
// that sets BENCHMARK_OUT after its start cannot tell the library.)
TEST(BenchmarkStart, TheFileOfResultsIsWrittenOrItsFailureSaid) {
    TempFolder results;
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> variables;
        std::string path;  // the file written, whose text holds `holds`; empty: none
        const char* holds;
        std::string line;  // the last line on standard error; empty: no failure said
    };
    const std::string json = results.Path("results.json"), csv = results.Path("results.csv"),
                      console = results.Path("results.txt");
    const Case cases[] = {
        {{"--benchmark_out=" + json}, {}, json, "\"name\": \"BM_Probe\",", ""},
        {{"--benchmark_out_format=csv", "--benchmark_out=" + csv}, {}, csv, "\"BM_Probe\",", ""},
        {{"--benchmark_out=" + console},
         {{"BENCHMARK_OUT_FORMAT", "console"}},
         console,
         "\nBM_Probe ",
         ""},
        // Once: status 0 and no word.
        {{"--benchmark_out=/dev/full"},
         {},
         "",
         nullptr,
         "bench_probe: /dev/full: cannot be written (No space left on device)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--benchmark_filter=BM_Probe",
                                              "--benchmark_min_time=0.001"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Start start = {arguments, c.variables, Output::Kept, true};
        SCOPED_TRACE(Shown(start));
        const Outcome outcome = RunStart(start);
        EXPECT_EQ(outcome.status, c.line.empty() ? 0 : 1) << outcome.errors;
        EXPECT_NE(outcome.out.find("BM_Probe"), std::string::npos) << outcome.out;
        if (c.line.empty()) {
            EXPECT_EQ(outcome.errors.find("cannot be written"), std::string::npos)
                << outcome.errors;
        } else {
            EXPECT_TRUE(outcome.errors.ends_with(c.line)) << outcome.errors;
        }
        if (!c.path.empty()) {
            EXPECT_NE(ReadWholeFile(c.path).find(c.holds), std::string::npos)
                << ReadWholeFile(c.path);
        }
    }
}

// A file of results that the library's open would refuse is said with the system's reason as
// soon as the line is taken, before any set-up, status 1; the check makes, empties and opens
// nothing the library's open would not (a file it made is gone again, an earlier one keeps its
// bytes, a FIFO is not opened).
TEST(BenchmarkStart, AFileOfResultsThatCannotBeOpenedIsSaidFirst) {
    TempFolder results;
    const std::string readOnly = results.Path("read-only.json");
    WriteWholeFile(readOnly, "earlier");
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    const std::string earlier = results.Path("earlier.json"), fifo = results.Path("fifo.json");
    WriteWholeFile(earlier, "earlier results");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string made = results.Path("new.json");
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> variables;
        std::string line;  // empty: taken
    };
    // Once: taken, and after the program's set-up the library's "invalid file name: '...'",
    // status 1, with no reason.
    const Case cases[] = {
        {{"--benchmark_out=/no/such/x.json"},
         {},
         "bench_probe: /no/such/x.json: cannot be opened for writing (No such file or "
         "directory)\n"},
        {{"--benchmark_out=" + results.Root().string()},
         {},
         "bench_probe: " + results.Root().string() +
             ": cannot be opened for writing (Is a directory)\n"},
        {{},
         {{"BENCHMARK_OUT", "/no/such/y.json"}},
         "bench_probe: /no/such/y.json: cannot be "
         "opened for writing (No such file or "
         "directory)\n"},
        {{"--benchmark_out=" + readOnly},
         {},
         geteuid() == 0
             ? std::string()  // root writes it all the same
             : "bench_probe: " + readOnly + ": cannot be opened for writing (Permission denied)\n"},
        {{"--benchmark_out=" + made}, {}, ""},
        {{"--benchmark_out=" + earlier}, {}, ""},
        {{"--benchmark_out=" + fifo}, {}, ""},  // once opened, it would wait for a reader
    };
    for (const Case& c : cases) {
        const Start start = {c.arguments, c.variables};
        SCOPED_TRACE(Shown(start));
        const Outcome outcome = RunStart(start);
        EXPECT_EQ(outcome.status, c.line.empty() ? kTaken : 1);
        EXPECT_EQ(outcome.errors, c.line);
        EXPECT_EQ(outcome.out, c.line.empty() ? "rounds 1\n" : "");
    }
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_EQ(ReadWholeFile(earlier), "earlier results");
    EXPECT_EQ(ReadWholeFile(readOnly), "earlier");
}

// The names of the benchmarks of a JSON report as python3's json module reads it, separated by
// spaces, or "not JSON" (the module's reason after it); nullopt without python3.
std::optional<std::string> JsonBenchmarkNames(const std::string& report) {
    TempFolder scratch;
    const std::string path = scratch.Path("report.json");
    WriteWholeFile(path, report);
    const std::string command =
        "python3 -c 'import json, sys\n"
        "try:\n"
        "    report = json.load(open(sys.argv[1]))\n"
        "except ValueError as e:\n"
        "    print(\"not JSON:\", e)\n"
        "    sys.exit(0)\n"
        "print(\" \".join(b[\"name\"] for b in report[\"benchmarks\"]))' " +
        ShellQuoted(path) + " 2>&1";
    std::fflush(stdout);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string said;
    char buffer[512];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        said.append(buffer, got);
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127)
        return std::nullopt;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
        said.pop_back();
    return said;
}

// Standard output holds the report in the format asked, with the colours asked (the console
// table's alone: auto is on a terminal), whether the program keeps the runs it was given for
// its ratios (`seen`) or leaves the report to the library; the program's own lines follow the
// console table, and go to standard error beside json or csv, so that standard output holds
// that format alone.
TEST(BenchmarkRun, StandardOutputHoldsTheFormatAndTheColoursAsked) {
    if (!JsonBenchmarkNames("{\"benchmarks\": []}").has_value())
        GTEST_SKIP() << "python3, which reads the JSON reports, is not installed";
    const int probe = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const bool terminals = probe >= 0 && grantpt(probe) == 0 && unlockpt(probe) == 0;
    if (probe >= 0)
        close(probe);
    enum class Format : uint8_t { Console, Json, Csv };
    struct Case {
        std::vector<std::string> arguments;
        Output output;
        bool seen;
        Format format;
        bool coloured;
    };
    // Once (bench_images' and bench_delaunay's reporters of their own): a console table, in
    // colour, whatever the format and the colour asked.
    const Case cases[] = {
        {{"--benchmark_format=json"}, Output::Kept, true, Format::Json, false},
        {{"--benchmark_format=json", "--benchmark_color=true"},
         Output::Kept,
         true,
         Format::Json,
         false},
        {{"--benchmark_format=json"}, Output::Terminal, true, Format::Json, false},
        {{"--benchmark_format=csv", "--benchmark_color=true"},
         Output::Kept,
         true,
         Format::Csv,
         false},
        {{"--benchmark_color=false"}, Output::Kept, true, Format::Console, false},
        {{"--benchmark_color=false"}, Output::Terminal, true, Format::Console, false},
        {{}, Output::Kept, true, Format::Console, false},  // auto, into a file
        {{}, Output::Terminal, true, Format::Console, true},
        {{"--benchmark_format=console", "--benchmark_color=true"},
         Output::Kept,
         true,
         Format::Console,
         true},
        // The library's own reporter.
        {{"--benchmark_format=json"}, Output::Kept, false, Format::Json, false},
        {{"--benchmark_color=false"}, Output::Terminal, false, Format::Console, false},
    };
    for (const Case& c : cases) {
        if (c.output == Output::Terminal && !terminals)
            continue;
        std::vector<std::string> arguments = {"--benchmark_filter=BM_Probe",
                                              "--benchmark_min_time=0.001"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        Start start = {arguments, {{"TERM", "xterm"}}, c.output, true};
        start.seen = c.seen;
        SCOPED_TRACE(Shown(start) + (c.output == Output::Terminal ? " on a terminal" : "") +
                     (c.seen ? " seen" : ""));
        const Outcome outcome = RunStart(start);
        EXPECT_EQ(outcome.status, 0) << outcome.errors;
        EXPECT_EQ(outcome.out.find('\x1b') != std::string::npos, c.coloured) << outcome.out;
        // A terminal writes each line's end as "\r\n".
        const std::string end = c.output == Output::Terminal ? "\r\n" : "\n";
        const std::string seenLine = "bench_probe: seen BM_Probe";
        switch (c.format) {
            case Format::Json:
                EXPECT_EQ(JsonBenchmarkNames(outcome.out), "BM_Probe") << outcome.out;
                break;
            case Format::Csv:
                EXPECT_EQ(outcome.out.rfind("name,iterations,", 0), 0u) << outcome.out;
                EXPECT_NE(outcome.out.find("\n\"BM_Probe\","), std::string::npos) << outcome.out;
                break;
            case Format::Console:
                EXPECT_NE(outcome.out.find("BM_Probe "), std::string::npos) << outcome.out;
                // After the table (whose colour ends at the start of the next line).
                if (c.seen) {
                    EXPECT_TRUE(outcome.out.ends_with(seenLine + end)) << outcome.out;
                    EXPECT_GT(outcome.out.find(seenLine), outcome.out.find("BM_Probe "))
                        << outcome.out;
                }
                break;
        }
        if (c.seen && c.format != Format::Console) {
            EXPECT_NE(outcome.errors.find(seenLine + "\n"), std::string::npos) << outcome.errors;
            EXPECT_EQ(outcome.out.find(seenLine), std::string::npos) << outcome.out;
        } else {
            EXPECT_EQ(outcome.errors.find(seenLine), std::string::npos) << outcome.errors;
        }
    }
    if (!terminals)
        GTEST_SKIP()
            << "no pseudo-terminal can be opened here: the rows on a terminal were not run";
}

// A main that ends without BenchmarkFinish (bench_shell_village's "no Resources/" line and
// return 0, a start-up failure's return 1) has its output checked at the process's exit all
// the same: a line that could not be written is said, and the status is not 0.
TEST(BenchmarkStart, AMainThatEndsWithoutBenchmarkFinishHasItsOutputChecked) {
    const std::string startUp =
        "bench_probe: no Resources/ in /build (build the resources target)\n";
    struct Case {
        Output output;
        int returns;
        int status;
        std::string errors;
    };
    // Once: status 0, or 1 without a word.
    const Case cases[] = {
        {Output::Full, 0, 1,
         "bench_probe: standard output: cannot be written (No space left on device)\n"},
        {Output::Full, 1, 1,
         "bench_probe: standard output: cannot be written (No space left on device)\n"},
        {Output::ClosedPipe, 0, 1,
         "bench_probe: standard output: cannot be written (Broken pipe)\n"},
        {Output::Kept, 0, 0, ""},
        {Output::Kept, 1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errors + " return " + std::to_string(c.returns));
        Start start = {{}, {}, c.output};
        start.returns = c.returns;
        const Outcome outcome = RunStart(start);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.errors, c.errors);
        if (c.output == Output::Kept) {
            EXPECT_EQ(outcome.out, startUp);
        }
    }
}

}  // namespace
