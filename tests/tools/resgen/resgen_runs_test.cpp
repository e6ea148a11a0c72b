// korvel_resgen run as a program: two runs write identical bytes, a bad command line is
// refused before any work, help that cannot be written is said, and a failure names the file
// under the folder given.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"
#include "tests/tools/tool_run.h"

namespace {

constexpr const char* kUsage = "usage: korvel_resgen --out DIR\n";

ToolRun RunResgen(const std::vector<std::string>& arguments, const TempFolder& folder) {
    TempFolder scratch;
    return RunTool(KORVEL_RESGEN, arguments, folder, scratch);
}

// Every file below root, by its path relative to root, with its bytes.
std::map<std::string, std::string> Files(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), root).string()] =
                ReadWholeFile(entry.path().string());
    }
    return files;
}

}  // namespace

TEST(ResgenRuns, TwoRunsWriteIdenticalBytes) {
    TempFolder first, second;
    ToolRun run = RunResgen({"--out", first.Root().string()}, second);
    ASSERT_EQ(run.status, 0) << run.errors;
    run = RunResgen({"--out", "."}, second);  // relative to its working folder
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::map<std::string, std::string> a = Files(first.Root()), b = Files(second.Root());
    // The world, eleven textures, three models, the floor, four animations, the IK chains,
    // three IK target files and the grip's messages.
    EXPECT_EQ(a.size(), 25u);
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, bytes] : a) {
        ASSERT_EQ(b.count(name), 1u) << name;
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_TRUE(bytes == b.at(name)) << name << " differs between the runs";
    }
}

// Each line refused with status 2 and its reason before any work: nothing is written in the
// working folder, where a relative --out would write. An empty --out is joined to the files'
// names as the working folder (std::filesystem), so a writer that took it would write into the
// scratch folder, never into the root of the file system.
TEST(ResgenRuns, ABadCommandLineIsRefusedBeforeAnyWork) {
    struct Case {
        std::vector<std::string> arguments;
        const char* line;
    };
    const Case cases[] = {
        {{}, "korvel_resgen: --out DIR is required"},
        {{"--make", "x"}, "korvel_resgen: unknown option '--make'"},
        {{"--check", "x"}, "korvel_resgen: unknown option '--check'"},  // the tests' now
        {{"--out"}, "korvel_resgen: --out needs a value: --out DIR"},
        {{"--out", ""}, "korvel_resgen: --out '' is empty, not a folder name"},
        {{"--out="}, "korvel_resgen: --out '' is empty, not a folder name"},
        {{"--out", " "}, "korvel_resgen: --out ' ' is blank, not a folder name"},
        {{"--out", "a", "b"}, "korvel_resgen: unexpected argument 'b'"},
        {{"--bogus", "--out", "a"}, "korvel_resgen: unknown option '--bogus'"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments)
            shown += " [" + argument + "]";
        SCOPED_TRACE(shown);
        TempFolder folder;
        const ToolRun run = RunResgen(c.arguments, folder);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.errors, std::string(c.line) + "\n" + kUsage);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(FolderIsEmpty(folder)) << "something was written";
    }
}

TEST(ResgenRuns, HelpPrintsTheUsageAndWritesNothing) {
    TempFolder folder;
    const ToolRun run = RunResgen({"--help"}, folder);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind(kUsage, 0), 0u) << run.out;
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(FolderIsEmpty(folder));
}

TEST(ResgenRuns, HelpThatCannotBeWrittenIsSaid) {
    struct Case {
        std::string redirection;
        const char* line;
    };
    const ClosedPipe pipe;
    const Case cases[] = {
        {"> /dev/full",
         "korvel_resgen: standard output: cannot be written (No space left on device)"},
        {">&-", "korvel_resgen: standard output: cannot be written (Bad file descriptor)"},
        // Once: ended by SIGPIPE, status 141 in a shell, no word.
        {pipe.Redirection(), "korvel_resgen: standard output: cannot be written (Broken pipe)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirection);
        TempFolder folder, scratch;
        const ToolRun run =
            RunToolWithOutput(KORVEL_RESGEN, {"--help"}, c.redirection, folder, scratch);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, std::string(c.line) + "\n");
        EXPECT_TRUE(FolderIsEmpty(folder));
    }
}

// A regular file where the folder should be: the line names the file under the folder
// given, its bytes that do not print escaped, and the file stays as it was.
TEST(ResgenRuns, AFailureNamesTheFileUnderTheFolderGiven) {
    struct Case {
        const char* out;
        const char* line;
    };
    const Case cases[] = {
        {"out",
         "korvel_resgen: out/Resources/Scenes/village.bsp: cannot make its folder (Not a "
         "directory)"},
        {"out/\x1b[31m",
         "korvel_resgen: out/\\x1b[31m/Resources/Scenes/village.bsp: cannot make its folder "
         "(Not a directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TempFolder folder;
        WriteFileBytes(folder.Path("out"), std::vector<uint8_t>{'k', 'e', 'p', 't'});
        const ToolRun run = RunResgen({"--out", c.out}, folder);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, std::string(c.line) + "\n");
        EXPECT_EQ(ReadWholeFile(folder.Path("out")), "kept");
        EXPECT_EQ(FolderNames(folder.Root().string()), std::vector<std::string>{"out"});
    }
}
