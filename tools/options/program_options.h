// Our programs' command lines (the tools' and the benchmarks'), read with one rule: an
// option the program does not know, one without its value, and a value that does not parse
// or lies outside its range are refused before any work, with one line that names it and
// the usage line on standard error, exit status 2; --help prints the usage and the options
// on standard output and exits 0, running nothing.
//
//   uint64_t frames = 20000;
//   std::string cycle = "tests/e2e/cycle.script";
//   const ProgramCommandLine line = {
//       "korvel_soak",
//       {OptionCount("--frames", "N", "frames to run", 1, 10000000, "frames", &frames),
//        OptionPath("--cycle", "PATH", "the cycle's input script", "file", &cycle)}};
//   ProgramOptionsParseOrExit(line, argc, argv);
//
// A value follows its option as the next argument, or after "=" ("--frames 400",
// "--frames=400"); an argument that starts with "--" is the next option, not a value. Counts
// are read and worded as the program's variables are (platform/base/decimal_count.h):
// "korvel_soak: --frames '0' is out of range (1 to 10000000 frames)". A path is neither empty
// nor blanks alone: joined to a file's name, an empty folder is the root of the file system.
// A choice is one of its words. Text quoted in a message has its bytes that do not print
// written as \xNN (platform/base/message.h). An option given twice keeps its last value. The
// targets are written only when the whole line is taken; their values before it are the
// defaults that --help shows.
//
// What a program writes on standard output is checked at its end, --help included:
//
//   int main(int argc, char** argv) {
//       StandardStreamsHold();                       // first (platform/base/standard_streams.h)
//       ProgramOptionsParseOrExit(line, argc, argv);
//       ...lines written with StandardOutputWrite, which keeps the system's reason...
//       return ProgramOutputFinish("korvel_soak", failed ? 1 : 0);
//   }
//
// Output that cannot be written (a full disk, a closed stream) is said on standard error in
// the form of the option lines, "korvel_soak: standard output: cannot be written (No space
// left on device)", and the status is not 0: 1, or the run's own failure status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class OptionKind : uint8_t { Count, Choice, Path };

struct ProgramOption {
    std::string name;   // "--frames"
    std::string value;  // the value in the usage: "N", "PATH", "sse2|avx2"
    std::string help;   // what it sets, for --help
    OptionKind kind = OptionKind::Count;
    bool required = false;
    uint64_t low = 0, high = 0;  // a count's range
    std::string unit;            // a count's unit ("frames", or none); a path's kind ("folder")
    uint64_t* count = nullptr;
    std::vector<std::string> choices;
    std::string* text = nullptr;  // a choice's word or a path
    bool* given = nullptr;        // when set: true once the option is taken; --help shows no
                                  // default (the help says what happens without it)
};

ProgramOption OptionCount(std::string name, std::string value, std::string help, uint64_t low,
                          uint64_t high, std::string unit, uint64_t* target);
ProgramOption OptionChoice(std::string name, std::string help, std::vector<std::string> words,
                           std::string* target);
ProgramOption OptionPath(std::string name, std::string value, std::string help, std::string kind,
                         std::string* target);
// The option, which the command line must give.
ProgramOption OptionRequired(ProgramOption option);
// The option, with *given set when the command line gives it.
ProgramOption OptionGiven(ProgramOption option, bool* given);

struct ProgramCommandLine {
    std::string program;  // the name its messages start with
    std::vector<ProgramOption> options;
    std::string more = {};   // the usage line's tail: options another reader took first, or empty
    std::string notes = {};  // what --help says after the options (whole lines), or empty
};

enum class ProgramOptionsVerdict : uint8_t { Run, Help, Refused };

struct ProgramOptionsOutcome {
    ProgramOptionsVerdict verdict = ProgramOptionsVerdict::Run;
    // Refused: the line naming what was refused ("korvel_soak: unknown option '--bogus'");
    // Help: the usage and the options; Run: empty.
    std::string text;
};

// Reads argv[1..argc-1] into the options' targets; writes nothing but the targets, and
// those only when the verdict is Run.
ProgramOptionsOutcome ProgramOptionsParse(const ProgramCommandLine& line, int argc,
                                          const char* const* argv);
// "usage: korvel_soak [--frames N] [--cycle PATH] ..."
std::string ProgramOptionsUsage(const ProgramCommandLine& line);
// A choice's words as a refusal lists them: "sse2 or avx2", "median, min or wall".
std::string ProgramOptionsWords(const std::vector<std::string>& words);
// The usage line and one line per option: what it sets, its range or words, its default; then
// the line's notes.
std::string ProgramOptionsHelp(const ProgramCommandLine& line);
// ProgramOptionsParse, then: Help printed on standard output, exit 0 (1 when it could not be
// written, said as ProgramOutputFinish says it); Refused, the line and the usage on standard
// error, exit 2; Run returns.
void ProgramOptionsParseOrExit(const ProgramCommandLine& line, int argc, const char* const* argv);

// Flushes standard output (StandardOutputFinishOrSay). When all that was written to it
// reached it, returns status; otherwise, the line "PROGRAM: standard output: cannot be written
// (REASON)" said on standard error, returns status, or 1 when status is 0.
int ProgramOutputFinish(std::string_view program, int status);
