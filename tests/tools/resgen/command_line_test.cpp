// korvel_resgen's command line read in-process: an empty or blank --out is refused. (Run as
// a program, the writer before this check took an empty --out and wrote Resources/ into the
// root of the file system, so that case is never handed to the program.)
#include "tools/resgen/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ProgramOptionsOutcome Parse(std::vector<const char*> arguments, std::string* out) {
    arguments.insert(arguments.begin(), "korvel_resgen");
    return ProgramOptionsParse(resgen::ResgenCommandLine(out), static_cast<int>(arguments.size()),
                               arguments.data());
}

TEST(ResgenCommandLine, AnEmptyOrBlankOutIsRefused) {
    struct Case {
        std::vector<const char*> arguments;
        const char* line;
    };
    const Case cases[] = {
        {{"--out", ""}, "korvel_resgen: --out '' is empty, not a folder name"},
        {{"--out="}, "korvel_resgen: --out '' is empty, not a folder name"},
        {{"--out", "  "}, "korvel_resgen: --out '  ' is blank, not a folder name"},
        {{"--out", "\n"}, "korvel_resgen: --out '\\x0a' is blank, not a folder name"},
        {{}, "korvel_resgen: --out DIR is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string out = "unset";
        const ProgramOptionsOutcome outcome = Parse(c.arguments, &out);
        EXPECT_EQ(outcome.verdict, ProgramOptionsVerdict::Refused);
        EXPECT_EQ(outcome.text, c.line);
        EXPECT_EQ(out, "unset");
    }
    std::string out;
    ASSERT_EQ(Parse({"--out", "build/release"}, &out).verdict, ProgramOptionsVerdict::Run);
    EXPECT_EQ(out, "build/release");
}

}  // namespace
