// korvel_resgen run as a program: two runs write identical bytes, and a bad command line
// is refused.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"

namespace {

// Runs the generator with the arguments; its exit status, its error output in *errors.
int RunResgen(const std::string& arguments, const TempFolder& scratch, std::string* errors) {
    const std::string errorFile = scratch.Path("stderr.txt");
    const std::string command =
        std::string("'") + KORVEL_RESGEN + "' " + arguments + " 2> '" + errorFile + "'";
    const int status = std::system(command.c_str());
    *errors = ReadWholeFile(errorFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    TempFolder first, second, scratch;
    std::string errors;
    ASSERT_EQ(RunResgen("--out '" + first.Root().string() + "'", scratch, &errors), 0) << errors;
    ASSERT_EQ(RunResgen("--out '" + second.Root().string() + "'", scratch, &errors), 0) << errors;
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

TEST(ResgenRuns, ABadCommandLineIsRefused) {
    TempFolder scratch;
    std::string errors;
    EXPECT_EQ(RunResgen("--make x", scratch, &errors), 2);
    EXPECT_NE(errors.find("usage"), std::string::npos);
    EXPECT_EQ(RunResgen("", scratch, &errors), 2);
    // The checks are the resources tests' now, not the program's.
    EXPECT_EQ(RunResgen("--check x", scratch, &errors), 2);
}
