// korvel_soak run as a program: a bad command line is refused before any work, --help runs
// nothing, and a run shorter than its last cycle leaves nothing on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_files.h"
#include "tests/tools/tool_run.h"

namespace {

constexpr const char* kUsage = "usage: korvel_soak [--frames N] [--cycle PATH] [--folder PATH]\n";

ToolRun RunSoak(const std::vector<std::string>& arguments) {
    TempFolder folder, scratch;
    // A line taken by mistake would run for hours: the bound ends it, failing the case.
    return RunTool(KORVEL_SOAK, arguments, folder, scratch, 30);
}

TEST(SoakRuns, ABadCommandLineIsRefusedBeforeAnyWork) {
    struct Case {
        std::vector<std::string> arguments;
        const char* line;
    };
    const Case cases[] = {
        {{"--frames", "0"}, "korvel_soak: --frames '0' is out of range (1 to 10000000 frames)"},
        {{"--frames", "20000000"},
         "korvel_soak: --frames '20000000' is out of range (1 to 10000000 frames)"},
        // Past 64 bits: once taken as the largest count, a run without end.
        {{"--frames", "99999999999999999999999"},
         "korvel_soak: --frames '99999999999999999999999' is out of range (1 to 10000000 "
         "frames)"},
        {{"--frames", "abc"}, "korvel_soak: --frames 'abc' is not a number of frames"},
        {{"--frames", "-1"}, "korvel_soak: --frames '-1' is not a number of frames"},
        {{"--frames"}, "korvel_soak: --frames needs a value: --frames N"},
        {{"--cycle", ""}, "korvel_soak: --cycle '' is empty, not a file name"},
        {{"--folder", " "}, "korvel_soak: --folder ' ' is blank, not a folder name"},
        {{"--bogus"}, "korvel_soak: unknown option '--bogus'"},
        {{"400"}, "korvel_soak: unexpected argument '400'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ToolRun run = RunSoak(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.errors, std::string(c.line) + "\n" + kUsage);
        EXPECT_EQ(run.out, "") << "the run started";
    }
}

TEST(SoakRuns, HelpPrintsTheUsageAndRunsNothing) {
    const ToolRun run = RunSoak({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind(kUsage, 0), 0u) << run.out;
    EXPECT_EQ(run.out.find("frames run"), std::string::npos) << run.out;
    EXPECT_EQ(run.errors, "");
}

// Three frames of a 400-frame cycle: the cycle's later events are not the run's, and the
// session has none left over to report.
TEST(SoakRuns, AShortRunLeavesStandardErrorEmpty) {
    const ToolRun run = RunSoak({"--frames", "3"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_NE(run.out.find("korvel_soak: 3 frames run, passed"), std::string::npos) << run.out;
}

}  // namespace
