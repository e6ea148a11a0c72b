#include "bench/support/benchmark_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <regex>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/decimal_count.h"
#include "platform/base/file_paths.h"
#include "platform/base/message.h"
#include "platform/base/standard_streams.h"

// The console table's options as the library chooses them for the reporter it makes itself:
// the colours of --benchmark_color (auto: on a terminal it knows) and the columns of
// --benchmark_counters_tabular. The library (1.7.1) exports it without declaring it in its
// header; a reporter made here is then the one the library would have made.
namespace benchmark::internal {
ConsoleReporter::OutputOptions GetOutputOptions(bool force_no_color = false);
}  // namespace benchmark::internal

namespace {

// The library keeps about 750 bytes of results a repetition and reserves them all before the
// first run: 2,147,483,647 had taken 6 GB within 20 s.
constexpr uint64_t kMostRepetitions = 10000;
// The library's regular expressions recurse once a byte when they compile and about once a
// state when they match. On the default 8 MiB stack, 20,000 bytes of "a" and "(){0,10000}"
// overflowed it (17,000 bytes and "(){0,8000}" did not); on a 1 MiB stack, 2,500 bytes and
// "(){0,1400}" (2,802 states as FilterStates counts them). These bounds keep under half of the
// 1 MiB figures, and a sanitized build, whose frames are larger, compiles the filter here.
constexpr size_t kLongestFilter = 1000;
constexpr uint64_t kMostFilterStates = 1000;
// A value quoted in a refusal is cut there ("..."), as the program's script lines are.
constexpr size_t kLongestQuote = 160;

enum class Takes : uint8_t { Boolean, Choice, Count, Seconds, Filter, File, Pairs };

// One of the library's options: --NAME=VALUE on the command line, or the variable NAME in
// capitals.
struct LibraryOption {
    std::string name;  // "benchmark_format"
    Takes takes;
    std::string value;  // as --help writes it: "console|json|csv"
    std::string help;
    std::vector<std::string> words = {};  // a choice's
    uint64_t low = 0, high = 0;           // a count's range
    std::string unit = {};                // a count's unit
};

// The options the library's help lists (1.7.1), with the values each takes whole.
const std::vector<LibraryOption>& LibraryOptions() {
    static const std::vector<LibraryOption> options = {
        {"benchmark_list_tests", Takes::Boolean, "true|false",
         "list the benchmarks and run none (default false)"},
        {"benchmark_filter", Takes::Filter, "REGEX",
         "run the benchmarks whose names it matches, POSIX extended syntax (default all)"},
        {"benchmark_min_time", Takes::Seconds, "SECONDS",
         "the least time each benchmark runs for (default 0.5)"},
        {"benchmark_min_warmup_time", Takes::Seconds, "SECONDS",
         "time each runs before it is measured (default 0)"},
        {"benchmark_repetitions",
         Takes::Count,
         "N",
         "runs of each benchmark, with their mean, median and spread (1 to 10000; default 1)",
         {},
         1,
         kMostRepetitions,
         "repetitions"},
        {"benchmark_enable_random_interleaving", Takes::Boolean, "true|false",
         "run the repetitions of all benchmarks in a random order (default false)"},
        {"benchmark_report_aggregates_only", Takes::Boolean, "true|false",
         "report the repetitions' aggregates alone (default false)"},
        {"benchmark_display_aggregates_only", Takes::Boolean, "true|false",
         "show the aggregates alone on standard output (default false)"},
        {"benchmark_format",
         Takes::Choice,
         "console|json|csv",
         "the results' format on standard output (default console; json or csv: the "
         "program's own lines go to standard error)",
         {"console", "json", "csv"}},
        {"benchmark_out", Takes::File, "FILE", "write the results to this file too"},
        {"benchmark_out_format",
         Takes::Choice,
         "json|console|csv",
         "that file's format (default json)",
         {"json", "console", "csv"}},
        // The library compares "auto" as it stands and reads any other word as a boolean
        // ("Auto" as true, "x" as true): the three words its own help gives, and no other.
        {"benchmark_color",
         Takes::Choice,
         "auto|true|false",
         "colours of the console format on standard output (default auto: on a terminal; "
         "json and csv have none)",
         {"auto", "true", "false"}},
        {"benchmark_counters_tabular", Takes::Boolean, "true|false",
         "user counters as columns (default false)"},
        {"benchmark_context", Takes::Pairs, "KEY=VALUE,...", "add these to the report's context"},
        {"benchmark_time_unit",
         Takes::Choice,
         "ns|us|ms|s",
         "the unit of the times (default each benchmark's own)",
         {"ns", "us", "ms", "s"}},
        {"v",
         Takes::Count,
         "N",
         "the library's verbosity (0 to 2147483647; default 0)",
         {},
         0,
         2147483647,
         ""},
    };
    return options;
}

// The words the library reads as true or as false, in any case (it reads any other as true).
bool IsBooleanWord(std::string_view value) {
    std::string lower(value);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::string_view kWords[] = {"true", "false", "yes", "no", "on", "off",
                                              "t",    "f",     "y",   "n",  "1",  "0"};
    return std::find(std::begin(kWords), std::end(kWords), lower) != std::end(kWords);
}

bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Why the library would not read the seconds whole as its double, or empty: digits with an
// optional fraction after a point, below the largest double (the library read 310 digits as
// infinity). A fraction too small for a double is read as 0, as the library reads it.
std::string SecondsRefusal(std::string_view value) {
    const size_t point = value.find('.');
    const std::string_view whole = value.substr(0, point);
    if (!IsDigits(whole) || (point != std::string_view::npos && !IsDigits(value.substr(point + 1))))
        return "is not a number of seconds (digits, and a fraction after a point)";
    double seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    const bool tooLarge = (error == std::errc::result_out_of_range &&
                           whole.find_first_not_of('0') != std::string_view::npos) ||
                          (error == std::errc() && !std::isfinite(seconds));
    if (tooLarge)
        return "is too large (the library's seconds are a double: at most about 1.8e308)";
    if ((error != std::errc() && error != std::errc::result_out_of_range) ||
        end != value.data() + value.size())
        return "is not a number of seconds (digits, and a fraction after a point)";
    return {};
}

// KEY=VALUE separated by commas, each with one "=" and a key.
bool IsPairs(std::string_view value) {
    for (;;) {
        const std::string_view pair = value.substr(0, value.find(','));
        const size_t equals = pair.find('=');
        if (equals == 0 || equals == std::string_view::npos ||
            pair.find('=', equals + 1) != std::string_view::npos)
            return false;
        if (pair.size() == value.size())
            return true;
        value.remove_prefix(pair.size() + 1);
    }
}

uint64_t Sum(uint64_t a, uint64_t b) {
    return std::min(a + b, kMostFilterStates + 1);
}

uint64_t Product(uint64_t a, uint64_t b) {
    return a != 0 && b > kMostFilterStates / a ? kMostFilterStates + 1 : a * b;
}

// Where the bracket expression that starts at filter[at] ends (its "]"), or the filter's last
// byte when it does not end (it does not compile then).
size_t BracketEnd(std::string_view filter, size_t at) {
    size_t i = at + 1;
    if (i < filter.size() && filter[i] == '^')
        ++i;
    if (i < filter.size() && filter[i] == ']')
        ++i;  // a "]" first is one of the bracket's characters
    while (i < filter.size()) {
        const char c = filter[i];
        if (c == '[' && i + 1 < filter.size() &&
            (filter[i + 1] == ':' || filter[i + 1] == '=' || filter[i + 1] == '.')) {
            const size_t close = filter.find(std::string{filter[i + 1], ']'}, i + 2);
            if (close == std::string_view::npos)
                break;
            i = close + 2;
            continue;
        }
        if (c == ']')
            return i;
        ++i;
    }
    return filter.size() - 1;
}

// The copies of its operand that the bound at filter[at] ("{M}", "{M,}", "{M,N}") makes, with
// *end on its "}"; 0 when it is no bound (it does not compile then).
uint64_t BoundCopies(std::string_view filter, size_t at, size_t* end) {
    const size_t close = filter.find('}', at);
    if (close == std::string_view::npos)
        return 0;
    const std::string_view inside = filter.substr(at + 1, close - at - 1);
    const size_t comma = inside.find(',');
    const std::string_view low = inside.substr(0, comma);
    const std::string_view high =
        comma == std::string_view::npos ? std::string_view() : inside.substr(comma + 1);
    if (!IsDigits(low) || (!high.empty() && !IsDigits(high)))
        return 0;
    const std::string_view most = high.empty() ? low : high;
    uint64_t copies = 0;
    for (const char digit : most)
        copies = Sum(Product(copies, 10), static_cast<uint64_t>(digit - '0'));
    *end = close;
    return Sum(copies, 1);
}

// At least the states of the library's matcher for the filter, up to kMostFilterStates + 1:
// one an atom; two more a group, a "*", "+" or "?" (which may double its operand), one an
// alternative; a bound repeats its operand once a copy.
uint64_t FilterStates(std::string_view filter) {
    struct Group {
        uint64_t done = 0;  // the states of the items before the last
        uint64_t last = 0;  // the last item's, which a repetition repeats
    };
    std::vector<Group> groups(1);
    const auto item = [&groups](uint64_t states) {
        Group& group = groups.back();
        group.done = Sum(group.done, group.last);
        group.last = states;
    };
    for (size_t at = 0; at < filter.size(); ++at) {
        Group& group = groups.back();
        size_t end = at;
        switch (filter[at]) {
            case '\\':
                ++at;
                item(1);
                break;
            case '[':
                at = BracketEnd(filter, at);
                item(1);
                break;
            case '(':
                groups.emplace_back();
                break;
            case ')':
                if (groups.size() > 1) {
                    const Group inner = groups.back();
                    groups.pop_back();
                    item(Sum(Sum(inner.done, inner.last), 2));
                } else {
                    item(1);
                }
                break;
            case '|':
                group.done = Sum(Sum(group.done, group.last), 1);
                group.last = 0;
                break;
            case '*':
            case '+':
            case '?':
                group.last = Sum(Product(group.last, 2), 2);
                break;
            case '{':
                if (const uint64_t copies = BoundCopies(filter, at, &end); copies > 0) {
                    group.last = Sum(Product(group.last, copies), 2);
                    at = end;
                } else {
                    item(1);
                }
                break;
            default:
                item(1);
        }
    }
    uint64_t states = 0;
    for (const Group& group : groups)
        states = Sum(states, Sum(group.done, group.last));
    return states;
}

std::string FilterRefusal(std::string_view filter) {
    if (filter.size() > kLongestFilter)
        return "is longer than " + std::to_string(kLongestFilter) +
               " bytes, the most a filter may hold";
    if (FilterStates(filter) > kMostFilterStates)
        return "repeats more than the library's matcher can take (over " +
               std::to_string(kMostFilterStates) + " states)";
    try {
        const std::regex compiled(filter.begin(), filter.end(), std::regex::extended);
    } catch (const std::regex_error& error) {
        return std::string("does not compile as the library compiles it (") + error.what() + ")";
    }
    return {};
}

// The reason the library's option does not take the value, or empty.
std::string Refusal(const LibraryOption& option, std::string_view value) {
    switch (option.takes) {
        case Takes::Boolean:
            return IsBooleanWord(value) ? std::string() : "is not true or false";
        case Takes::Choice:
            if (std::find(option.words.begin(), option.words.end(), value) != option.words.end())
                return {};
            return "is not " + ProgramOptionsWords(option.words);
        case Takes::Count: {
            uint64_t count = 0;
            std::string reason;
            DecimalCountParse(value, option.low, option.high, option.unit, &count, &reason);
            return reason;
        }
        case Takes::Seconds:
            return SecondsRefusal(value);
        case Takes::Filter:
            return FilterRefusal(value);
        case Takes::File:
            if (value.empty())
                return "is empty, not a file name";
            return PlatformPathIsBlank(value) ? "is blank, not a file name" : std::string();
        case Takes::Pairs:
            return IsPairs(value) ? std::string() : "is not KEY=VALUE pairs separated by commas";
    }
    return "cannot be read";
}

std::string Quoted(std::string_view text) {
    const bool cut = text.size() > kLongestQuote;
    return "'" + MessagePrintable(text.substr(0, kLongestQuote)) + (cut ? "..." : "") + "'";
}

// The library's variable of an option: its name in capitals.
std::string VariableName(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

// std::cout, where the library's reporters write, written through StandardOutputWrite at
// once: stdio keeps no reason for a write that failed (a report to a full disk said
// "Input/output error"), and one stream at once keeps the order of the programs' own printf
// lines around the library's.
class CheckedOutput : public std::streambuf {
  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char text = traits_type::to_char_type(c);
        return StandardOutputWrite(std::string_view(&text, 1)) ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* text, std::streamsize size) override {
        return StandardOutputWrite(std::string_view(text, static_cast<size_t>(size))) ? size : 0;
    }
};

// The line describes the program; Google Benchmark's help printer takes no arguments.
ProgramCommandLine g_line;

// The file of results the library was told to write (--benchmark_out; empty: none), its
// format, and the reason it could not be written (0: it was, or none was asked for).
std::string g_resultsPath;
std::string g_resultsFormat;
int g_resultsFailure = 0;

// The format of the report on standard output (--benchmark_format), as the library reads it.
std::string g_displayFormat = "console";

// Set once the program's output has been checked (BenchmarkFinish, or the check at exit).
bool g_finished = false;

// A stream buffer over the library's file of results that passes every byte to it and keeps the
// system's error of the first write that fails, taken at once: the library flushes the file
// between reports, and a stream keeps no reason.
class CheckedFileBuffer : public std::streambuf {
  public:
    explicit CheckedFileBuffer(std::streambuf* file) : file_(file) {}
    // The system's error of the first write that failed, or 0.
    int Failure() const { return failure_; }

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        errno = 0;
        if (traits_type::eq_int_type(file_->sputc(traits_type::to_char_type(c)),
                                     traits_type::eof())) {
            Note();
            return traits_type::eof();
        }
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize size) override {
        errno = 0;
        const std::streamsize written = file_->sputn(text, size);
        if (written != size)
            Note();
        return written;
    }
    int sync() override {
        errno = 0;
        if (file_->pubsync() == 0)
            return 0;
        Note();
        return -1;
    }

  private:
    void Note() {
        if (failure_ == 0)
            failure_ = errno != 0 ? errno : EIO;
    }
    std::streambuf* file_;
    int failure_ = 0;
};

// The library's reporter of a format (console, json or csv); console's with these options.
std::unique_ptr<benchmark::BenchmarkReporter> LibraryReporter(
    const std::string& format, benchmark::ConsoleReporter::OutputOptions console) {
    if (format == "csv") {
// The library's own reporter of csv, which its 1.7.1 declares deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        return std::make_unique<benchmark::CSVReporter>();
#pragma GCC diagnostic pop
    }
    if (format == "console")
        return std::make_unique<benchmark::ConsoleReporter>(console);
    return std::make_unique<benchmark::JSONReporter>();
}

// The library's reporter of --benchmark_format on standard output, as the library makes it when
// given none, which hands each group of runs to the program's `seen` once it has shown them.
class SeenDisplayReporter : public benchmark::BenchmarkReporter {
  public:
    SeenDisplayReporter(const std::string& format, BenchmarkRunsSeen seen)
        : inner_(LibraryReporter(format, benchmark::internal::GetOutputOptions())),
          seen_(std::move(seen)) {}
    bool ReportContext(const Context& context) override {
        inner_->SetOutputStream(&GetOutputStream());
        inner_->SetErrorStream(&GetErrorStream());
        return inner_->ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        inner_->ReportRuns(runs);
        seen_(runs);
    }
    void Finalize() override { inner_->Finalize(); }

  private:
    std::unique_ptr<benchmark::BenchmarkReporter> inner_;
    BenchmarkRunsSeen seen_;
};

// The library's reporter of the file of results, its format as the library would choose it,
// writing through a CheckedFileBuffer: the library never looks at the file's stream, and
// --benchmark_out=/dev/full ended with status 0 and no word.
class CheckedFileReporter : public benchmark::BenchmarkReporter {
  public:
    explicit CheckedFileReporter(const std::string& format)
        : inner_(LibraryReporter(format, benchmark::ConsoleReporter::OO_None)) {}
    // The library has set the file's stream (output and error) before the first report.
    bool ReportContext(const Context& context) override {
        if (!buffer_) {
            buffer_ = std::make_unique<CheckedFileBuffer>(GetOutputStream().rdbuf());
            GetOutputStream().rdbuf(buffer_.get());
        }
        inner_->SetOutputStream(&GetOutputStream());
        inner_->SetErrorStream(&GetErrorStream());
        return inner_->ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& runs) override { inner_->ReportRuns(runs); }
    void Finalize() override {
        inner_->Finalize();
        GetOutputStream().flush();
    }
    // The system's error of the first write to the file that failed, or 0.
    int Failure() const { return buffer_ ? buffer_->Failure() : 0; }

  private:
    std::unique_ptr<benchmark::BenchmarkReporter> inner_;
    // Outlives the library's stream of the file, which the library destroys before its run
    // returns.
    std::unique_ptr<CheckedFileBuffer> buffer_;
};

// The system's error of the library's open of its file of results (std::ofstream: a plain
// open for writing, made and emptied), asked without its effects, or 0 when it would open or
// when only that open itself can tell. Not through the path policy (file_paths.h): the
// library opens the name as it stands.
int ResultsFileOpenError(const std::string& path) {
    const int made = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (made >= 0) {
        close(made);
        unlink(path.c_str());
        return 0;
    }
    if (errno != EEXIST)
        return errno;
    struct stat status {};
    // A link to nothing: the library's open makes its target. Other than a file or a folder
    // (which refuses with EISDIR): an open may act (a FIFO's reader sees its end).
    if (stat(path.c_str(), &status) != 0 || !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)))
        return 0;
    const int file = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (file < 0)
        return errno;
    close(file);
    return 0;
}

[[noreturn]] void Refuse(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n%s\n", g_line.program.c_str(), why.c_str(),
                 ProgramOptionsUsage(g_line).c_str());
    std::fflush(stderr);
    std::exit(2);
}

std::string Help() {
    std::string help = ProgramOptionsHelp(g_line) +
                       "Google Benchmark's options, each --NAME=VALUE, or its variable in "
                       "capitals (BENCHMARK_FORMAT=json):\n";
    size_t width = 0;
    for (const LibraryOption& option : LibraryOptions())
        width = std::max(width, option.name.size() + option.value.size() + 3);
    for (const LibraryOption& option : LibraryOptions()) {
        std::string written = "--" + option.name + "=" + option.value;
        written.resize(width, ' ');
        help += "  " + written + "  " + option.help + "\n";
    }
    return help;
}

// One of the library's options on the command line: "--benchmark_..." or "--v".
bool IsLibraryArgument(std::string_view argument) {
    return argument.rfind("--benchmark_", 0) == 0 || argument == "--v" ||
           argument.rfind("--v=", 0) == 0;
}

// The value the library reads for its option: the last --NAME=VALUE on the command line, else
// its variable, else the default.
std::string LibraryValue(int argc, char** argv, const std::string& name, const char* byDefault) {
    const std::string prefix = "--" + name + "=";
    for (int i = argc - 1; i >= 1; --i) {
        if (std::string_view(argv[i]).rfind(prefix, 0) == 0)
            return argv[i] + prefix.size();
    }
    const char* value = std::getenv(VariableName(name).c_str());
    return value != nullptr ? value : byDefault;
}

// Refuses the library's first option on the command line, then the first of its variables,
// whose value it would not take whole; the program's own arguments are left in *own.
void CheckLibraryOptions(int argc, char** argv, std::vector<const char*>* own) {
    const std::vector<LibraryOption>& options = LibraryOptions();
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!IsLibraryArgument(argument)) {
            own->push_back(argv[i]);
            continue;
        }
        const size_t equals = argument.find('=');
        const std::string_view name = argument.substr(2, equals - 2);
        const auto option = std::find_if(options.begin(), options.end(),
                                         [name](const LibraryOption& o) { return o.name == name; });
        const std::string written = "--" + std::string(name);
        if (option == options.end())
            Refuse("unknown option " + Quoted(written));
        if (equals == std::string_view::npos) {
            if (option->takes == Takes::Boolean)
                continue;  // alone, the library reads it as true
            Refuse(written + " needs a value: " + written + "=" + option->value);
        }
        const std::string_view value = argument.substr(equals + 1);
        if (const std::string reason = Refusal(*option, value); !reason.empty())
            Refuse(written + " " + Quoted(value) + " " + reason);
    }
    for (const LibraryOption& option : options) {
        const std::string name = VariableName(option.name);
        const char* value = std::getenv(name.c_str());
        // An empty one is a value to the library, read before main: BENCHMARK_FORMAT= printed
        // its help, BENCHMARK_LIST_TESTS= listed the benchmarks, BENCHMARK_REPETITIONS= ran none.
        if (value == nullptr)
            continue;
        if (const std::string reason = Refusal(option, value); !reason.empty())
            Refuse(name + " " + Quoted(value) + " " + reason);
    }
}

// "PROGRAM: RESULTS-FILE: REASON" on standard error, flushed.
void SayResultsFile(const std::string& reason) {
    std::fprintf(stderr, "%s: %s: %s\n", g_line.program.c_str(),
                 MessagePrintable(g_resultsPath).c_str(), reason.c_str());
    std::fflush(stderr);
}

// The file of results and standard output checked, each failure said: status, or 1 when a
// failure makes it 0.
int OutputFinish(int status) {
    g_finished = true;
    if (g_resultsFailure != 0) {
        SayResultsFile(MessageBecause("cannot be written", g_resultsFailure));
        if (status == 0)
            status = 1;
    }
    return ProgramOutputFinish(g_line.program, status);
}

// A main that ended without BenchmarkFinish (a start-up failure's return, a line and return
// 0) has its output checked here all the same: a failure is said and the status made 1.
void OutputFinishAtExit() {
    if (g_finished)
        return;
    if (const int status = OutputFinish(0); status != 0) {
        std::fflush(stderr);
        _exit(status);
    }
}

}  // namespace

void BenchmarkStart(int* argc, char** argv, std::vector<ProgramOption> own) {
    StandardStreamsHold();
    const std::string path = *argc > 0 ? argv[0] : "benchmark";
    g_line.program = path.substr(path.find_last_of('/') + 1);
    g_line.options = std::move(own);
    g_line.more = "[Google Benchmark's --benchmark_* options]";
    // --help wins over anything else on the line: it runs nothing.
    for (int i = 1; i < *argc; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            StandardOutputWrite(Help());
            std::exit(ProgramOutputFinish(g_line.program, 0));
        }
    }
    std::vector<const char*> ownArguments = {path.c_str()};
    CheckLibraryOptions(*argc, argv, &ownArguments);
    ProgramOptionsParseOrExit(g_line, static_cast<int>(ownArguments.size()), ownArguments.data());
    g_resultsPath = LibraryValue(*argc, argv, "benchmark_out", "");
    g_resultsFormat = LibraryValue(*argc, argv, "benchmark_out_format", "json");
    g_displayFormat = LibraryValue(*argc, argv, "benchmark_format", "console");
    // Lasts to the program's exit, after which the standard streams are flushed once more.
    static CheckedOutput* const checked = new CheckedOutput;
    std::cout.rdbuf(checked);
    benchmark::Initialize(argc, argv);
    // What the library leaves of its own is a value it could not read after all (it may have
    // said why).
    for (int i = 1; i < *argc; ++i) {
        if (IsLibraryArgument(argv[i]))
            Refuse(Quoted(argv[i]) +
                   " is not a Google Benchmark option with a value it reads (--help lists them)");
    }
    // The line taken: the file of results asked of the system before any set-up.
    if (const int error = g_resultsPath.empty() ? 0 : ResultsFileOpenError(g_resultsPath)) {
        SayResultsFile(MessageBecause("cannot be opened for writing", error));
        std::exit(1);
    }
    std::atexit(OutputFinishAtExit);
}

size_t BenchmarkRun(const BenchmarkRunsSeen& seen) {
    // Without `seen`, the library's own reporter (nullptr).
    std::unique_ptr<SeenDisplayReporter> display;
    if (seen)
        display = std::make_unique<SeenDisplayReporter>(g_displayFormat, seen);
    if (g_resultsPath.empty())
        return benchmark::RunSpecifiedBenchmarks(display.get());
    CheckedFileReporter file(g_resultsFormat);
    const size_t ran = benchmark::RunSpecifiedBenchmarks(display.get(), &file);
    if (g_resultsFailure == 0)
        g_resultsFailure = file.Failure();
    return ran;
}

void BenchmarkPrintf(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    if (g_displayFormat == "console") {
        StandardOutputWrite(text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

int BenchmarkFinish(int status) {
    benchmark::Shutdown();
    return OutputFinish(status);
}
