// korvel_resgen run as a program: two runs write identical bytes, and --check fails,
// naming the file, on resources broken after they were written.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "tests/app/datafiles/temp_files.h"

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
    EXPECT_EQ(a.size(), 16u);  // the world, eleven textures, three models, the floor
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, bytes] : a) {
        ASSERT_EQ(b.count(name), 1u) << name;
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_TRUE(bytes == b.at(name)) << name << " differs between the runs";
    }
}

TEST(ResgenRuns, CheckFailsNamingAModelWhoseWeightsNoLongerSumToOne) {
    TempFolder root, scratch;
    std::string errors;
    ASSERT_EQ(RunResgen("--out '" + root.Root().string() + "'", scratch, &errors), 0) << errors;
    ASSERT_EQ(RunResgen("--check '" + root.Root().string() + "'", scratch, &errors), 0) << errors;
    const std::string model = root.Path("Resources/Models/bMirel.3DO");
    std::string bytes = ReadWholeFile(model);
    const size_t at = bytes.find("WEIGHT : 0.5");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 12, "WEIGHT : 0.4");
    WriteWholeFile(model, bytes);
    EXPECT_EQ(RunResgen("--check '" + root.Root().string() + "'", scratch, &errors), 1);
    EXPECT_NE(errors.find("Resources/Models/bMirel.3DO: vertex"), std::string::npos) << errors;
    EXPECT_NE(errors.find("weights sum to 0.9"), std::string::npos) << errors;
}

TEST(ResgenRuns, CheckFailsNamingAFloorWithAFaceWoundClockwise) {
    TempFolder root, scratch;
    std::string errors;
    ASSERT_EQ(RunResgen("--out '" + root.Root().string() + "'", scratch, &errors), 0) << errors;
    const std::string floor = root.Path("Resources/Floors/Village.FLR");
    std::string bytes = ReadWholeFile(floor);
    const size_t at = bytes.find("0 : A : 0 B : 1 C : 25\n");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 22, "0 : A : 0 B : 25 C : 1");
    WriteWholeFile(floor, bytes);
    EXPECT_EQ(RunResgen("--check '" + root.Root().string() + "'", scratch, &errors), 1);
    EXPECT_NE(errors.find("Resources/Floors/Village.FLR: face 0 is not counter-clockwise"),
              std::string::npos)
        << errors;
}

TEST(ResgenRuns, ABadCommandLineIsRefused) {
    TempFolder scratch;
    std::string errors;
    EXPECT_EQ(RunResgen("--make x", scratch, &errors), 2);
    EXPECT_NE(errors.find("usage"), std::string::npos);
    EXPECT_EQ(RunResgen("", scratch, &errors), 2);
}
