// Our programs' command lines: one table of lines refused (each naming what it refuses, no
// target written), one of lines taken, and --help.
#include "tools/options/program_options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A program with one option of each kind, a required one among them.
struct Targets {
    // The help text shows this value as the default; the option table is given no default apart
    // from its target's value.
    uint64_t frames = 20000;
    // Empty, and the help shows no default for it.
    std::string isa;
    // A value no test passes in, so any write to the target shows.
    std::string out = "unchanged";
    std::string cycle = "cycle.script";
    bool isaGiven = false;
};

// The options hold pointers into *t, so the targets must outlive the command line made here. The
// ranges, choices and nouns given are the ones the expected messages quote.
ProgramCommandLine Line(Targets* t) {
    return {"prog",
            {OptionCount("--frames", "N", "frames to run", 1, 10000000, "frames", &t->frames),
             OptionGiven(OptionChoice("--isa", "the instruction set", {"sse2", "avx2"}, &t->isa),
                         &t->isaGiven),
             OptionRequired(OptionPath("--out", "DIR", "the output", "folder", &t->out)),
             OptionPath("--cycle", "PATH", "the cycle", "file", &t->cycle)}};
}

// Puts the program's name in front, where argv[0] stands in a real call. The vector is a copy, so
// a caller's list is not changed by the insertion.
ProgramOptionsOutcome Parse(Targets* targets, std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "prog");
    return ProgramOptionsParse(Line(targets), static_cast<int>(arguments.size()), arguments.data());
}

TEST(ProgramOptions, ABadLineIsRefusedNamingWhatAndWritingNothing) {
    struct Case {
        std::vector<const char*> arguments;
        // The whole message, compared for equality, so a change of wording fails as well.
        const char* line;
    };
    // In {"--frames", "--out", "o"} the word after --frames is itself an option, so the value
    // counts as missing, while "-1" is taken as a value and refused for what it holds.
    // "--frames=0" is quoted as '0', the same as a value given as a separate argument.
    const Case cases[] = {
        {{"--out", "o", "--bogus", "1"}, "prog: unknown option '--bogus'"},
        {{"--out", "o", "--bogus=1"}, "prog: unknown option '--bogus'"},
        {{"--out", "o", "stray"}, "prog: unexpected argument 'stray'"},
        {{"--out", "o", "-f"}, "prog: unexpected argument '-f'"},
        {{"--out", "o", "--frames"}, "prog: --frames needs a value: --frames N"},
        {{"--frames", "--out", "o"}, "prog: --frames needs a value: --frames N"},
        {{"--out", "o", "--frames", "abc"}, "prog: --frames 'abc' is not a number of frames"},
        {{"--out", "o", "--frames", "-1"}, "prog: --frames '-1' is not a number of frames"},
        {{"--out", "o", "--frames", " 5"}, "prog: --frames ' 5' is not a number of frames"},
        {{"--out", "o", "--frames=0"}, "prog: --frames '0' is out of range (1 to 10000000 frames)"},
        {{"--out", "o", "--frames", "10000001"},
         "prog: --frames '10000001' is out of range (1 to 10000000 frames)"},
        // Past 64 bits: refused, never taken as the largest count.
        {{"--out", "o", "--frames", "99999999999999999999999"},
         "prog: --frames '99999999999999999999999' is out of range (1 to 10000000 frames)"},
        {{"--out", "o", "--isa", "foo"}, "prog: --isa 'foo' is not sse2 or avx2"},
        {{"--out", "o", "--isa", "SSE2"}, "prog: --isa 'SSE2' is not sse2 or avx2"},
        // An empty folder joined to a file's name is the root of the file system.
        {{"--out", ""}, "prog: --out '' is empty, not a folder name"},
        {{"--out="}, "prog: --out '' is empty, not a folder name"},
        {{"--out", " \t"}, "prog: --out ' \\x09' is blank, not a folder name"},
        {{"--out", "o", "--cycle", ""}, "prog: --cycle '' is empty, not a file name"},
        {{}, "prog: --out DIR is required"},
        {{"--frames", "5"}, "prog: --out DIR is required"},
        // What a message quotes does not reach the terminal as commands.
        {{"--out", "o", "--\x1b[2J"}, "prog: unknown option '--\\x1b[2J'"},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Brackets make empty and blank arguments visible: {"--out", ""} is shown as " [--out]
        // []".
        for (const char* argument : c.arguments)
            shown += std::string(" [") + argument + "]";
        SCOPED_TRACE(shown);
        // New targets for each line, so the checks below see what this line alone has written.
        Targets targets;
        const ProgramOptionsOutcome outcome = Parse(&targets, c.arguments);
        EXPECT_EQ(outcome.verdict, ProgramOptionsVerdict::Refused);
        EXPECT_EQ(outcome.text, c.line);
        // A refused line writes no target, the ones read before the refusal included.
        EXPECT_EQ(targets.frames, 20000u);
        // Together with the checks below this covers all five fields. Most lines hold a good
        // "--out o" before the refused part, so a parser that wrote while it read would leave "o"
        // here.
        EXPECT_EQ(targets.isa, "");
        EXPECT_EQ(targets.out, "unchanged");
        EXPECT_EQ(targets.cycle, "cycle.script");
        EXPECT_FALSE(targets.isaGiven);
    }
}

TEST(ProgramOptions, AGoodLineWritesItsTargets) {
    Targets targets;
    const ProgramOptionsOutcome outcome =
        Parse(&targets, {"--frames", "400", "--out=a b", "--isa", "avx2", "--frames=1"});
    ASSERT_EQ(outcome.verdict, ProgramOptionsVerdict::Run) << outcome.text;
    EXPECT_EQ(targets.frames, 1u);  // the last of the two
    EXPECT_EQ(targets.out, "a b");
    EXPECT_EQ(targets.isa, "avx2");
    EXPECT_TRUE(targets.isaGiven);
    // An option that is not given leaves its target at the value it had.
    EXPECT_EQ(targets.cycle, "cycle.script");

    Targets largest;
    // 10000000 is the upper bound itself and is taken, where the table above refuses 10000001. A
    // single "-" is taken as a value although it starts with a dash.
    ASSERT_EQ(Parse(&largest, {"--out", "/", "--frames", "10000000", "--cycle", "-"}).verdict,
              ProgramOptionsVerdict::Run);
    EXPECT_EQ(largest.frames, 10000000u);
    EXPECT_EQ(largest.out, "/");  // asked for by name: taken
    EXPECT_EQ(largest.cycle, "-");
    EXPECT_FALSE(largest.isaGiven);
}

TEST(ProgramOptions, HelpRunsNothingWhateverElseTheLineHolds) {
    // The last two lines would be refused without --help, one for an unknown option and one for a
    // count of 0 and an empty folder. The request for help wins wherever it stands among them.
    for (const std::vector<const char*>& arguments : std::vector<std::vector<const char*>>{
             {"--help"}, {"--bogus", "--help"}, {"--frames", "0", "--help", "--out", ""}}) {
        Targets targets;
        const ProgramOptionsOutcome outcome = Parse(&targets, arguments);
        EXPECT_EQ(outcome.verdict, ProgramOptionsVerdict::Help);
        // The descriptions line up two spaces after the longest entry, "--isa sse2|avx2". A
        // required option shows "(required)" and not its target's present value.
        EXPECT_EQ(outcome.text,
                  "usage: prog [--frames N] [--isa sse2|avx2] --out DIR [--cycle PATH]\n"
                  "  --frames N       frames to run (1 to 10000000 frames; default 20000)\n"
                  "  --isa sse2|avx2  the instruction set\n"
                  "  --out DIR        the output (required)\n"
                  "  --cycle PATH     the cycle (default cycle.script)\n");
        EXPECT_EQ(targets.frames, 20000u);
        EXPECT_EQ(targets.out, "unchanged");
    }
    // A value that is "--help" is given after "=", and is a value.
    Targets targets;
    // Joined with "=", the word belongs to --out, so the line runs.
    EXPECT_EQ(Parse(&targets, {"--out=--help"}).verdict, ProgramOptionsVerdict::Run);
    EXPECT_EQ(targets.out, "--help");
}

// A program's notes follow its options, whole.
TEST(ProgramOptions, HelpEndsWithTheLinesNotes) {
    Targets targets;
    ProgramCommandLine line = Line(&targets);
    // The notes bring their own newlines, as the expected ending shows nothing added between or
    // after them.
    line.notes = "The run is headless.\nTwo lines.\n";
    const std::string help = ProgramOptionsHelp(line);
    EXPECT_TRUE(help.ends_with("(default cycle.script)\nThe run is headless.\nTwo lines.\n"))
        << help;
}

TEST(ProgramOptions, TheUsageLineNamesEveryOption) {
    Targets targets;
    ProgramCommandLine line = Line(&targets);
    // The extra words come after the last option, and the usage line ends without a newline.
    line.more = "[more]";
    EXPECT_EQ(ProgramOptionsUsage(line),
              "usage: prog [--frames N] [--isa sse2|avx2] --out DIR [--cycle PATH] [more]");
}

}  // namespace
