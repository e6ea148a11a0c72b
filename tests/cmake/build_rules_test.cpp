// The build's own rules, each by a configure step in a scratch folder (nothing is built):
// - every configure preset sets KORVEL_WERROR=OFF, so that a tree where the tests ran with
//   warnings as errors builds by hand with warnings as warnings, while a value given on the
//   command line (the test and compile-check scripts') wins;
// - with -DKORVEL_BUILD_TESTS=OFF, every benchmark of this tree is still built, each linking
//   its libraries as targets of the tree (the tests' helper libraries among them): a library
//   left out shows as "-lNAME" on the link line, a link that fails once it is built.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"
#include "tests/tools/tool_run.h"

namespace {

constexpr int kSeconds = 60;

ToolRun Configure(const std::vector<std::string>& arguments, const TempFolder& folder) {
    TempFolder scratch;
    return RunTool(KORVEL_CMAKE, arguments, folder, scratch, kSeconds);
}

// What follows `start` on each line of the text that holds it, up to `end` (or the line's end).
std::vector<std::string> Fields(const std::string& text, const std::string& start,
                                const std::string& end = "") {
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find(start);
        if (at == std::string::npos)
            continue;
        const std::string rest = line.substr(at + start.size());
        found.push_back(end.empty() ? rest : rest.substr(0, rest.find(end)));
    }
    return found;
}

// A cache's value of the variable ("NAME:TYPE=VALUE"), or "unset".
std::string CacheValue(const std::string& buildFolder, const std::string& name) {
    std::istringstream lines(ReadWholeFile(buildFolder + "/CMakeCache.txt"));
    std::string line, value = "unset";
    while (std::getline(lines, line)) {
        if (line.rfind(name + ":", 0) == 0 && line.find('=') != std::string::npos)
            value = line.substr(line.find('=') + 1);
    }
    return value;
}

// The link rule of every program of a Ninja build (its path in the build tree), with its
// LINK_LIBRARIES.
std::map<std::string, std::string> ProgramLinks(const std::string& buildNinja) {
    std::map<std::string, std::string> links;
    const std::string rule = ": CXX_EXECUTABLE_LINKER";
    std::istringstream lines(ReadWholeFile(buildNinja));
    std::string line, program;
    while (std::getline(lines, line)) {
        if (line.rfind("build ", 0) == 0 && line.find(rule) != std::string::npos) {
            program = line.substr(6, line.find(rule) - 6);
            links[program];
        } else if (line.empty()) {
            program.clear();
        } else if (!program.empty() && line.rfind("  LINK_LIBRARIES = ", 0) == 0) {
            links[program] = line.substr(19);
        }
    }
    return links;
}

// The benchmark programs: bench/FOLDER/bench_NAME.
std::set<std::string> Benchmarks(const std::map<std::string, std::string>& links) {
    std::set<std::string> benchmarks;
    for (const auto& [program, libraries] : links) {
        if (program.rfind("bench/", 0) == 0 &&
            std::filesystem::path(program).filename().string().rfind("bench_", 0) == 0)
            benchmarks.insert(program);
    }
    return benchmarks;
}

TEST(BuildRules, EveryPresetConfiguresWarningsAsWarnings) {
    // The tree's presets over a project that declares the option alone: the presets' values
    // are what is checked, and each configure takes a tenth of a second.
    TempFolder project;
    std::filesystem::copy_file(std::string(KORVEL_SOURCE_DIR) + "/CMakePresets.json",
                               project.Path("CMakePresets.json"));
    WriteWholeFile(project.Path("CMakeLists.txt"),
                   "cmake_minimum_required(VERSION 3.25)\n"
                   "project(PresetsProbe NONE)\n"
                   "option(KORVEL_WERROR \"Treat compiler warnings as errors\" OFF)\n");
    const ToolRun listed = Configure({"--list-presets=configure"}, project);
    ASSERT_EQ(listed.status, 0) << listed.errors;
    const std::vector<std::string> presets = Fields(listed.out, "  \"", "\"");
    ASSERT_FALSE(presets.empty()) << listed.out;
    for (const std::string& preset : presets) {
        SCOPED_TRACE(preset);
        // The scripts' value wins over the preset's...
        ToolRun run = Configure({"--preset", preset, "-DKORVEL_WERROR=ON"}, project);
        ASSERT_EQ(run.status, 0) << run.errors;
        const std::vector<std::string> folder =
            Fields(run.out, "Build files have been written to: ");
        ASSERT_EQ(folder.size(), 1u) << run.out;
        EXPECT_EQ(CacheValue(folder[0], "KORVEL_WERROR"), "ON");
        // ...and does not stick: the preset alone sets warnings as warnings again.
        run = Configure({"--preset", preset}, project);
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(CacheValue(folder[0], "KORVEL_WERROR"), "OFF");
    }
}

TEST(BuildRules, TheBenchmarksLinkTheirLibrariesWithTheTestsOff) {
    if (std::string(KORVEL_GENERATOR) != "Ninja")
        GTEST_SKIP() << "this tree is built by " << KORVEL_GENERATOR
                     << ": its benchmarks are read from a Ninja build (the presets')";
    const std::set<std::string> ours =
        Benchmarks(ProgramLinks(std::string(KORVEL_BINARY_DIR) + "/build.ninja"));
    ASSERT_FALSE(ours.empty()) << "this tree lists no benchmark";
    TempFolder build, folder;
    const ToolRun run = Configure({"-S", KORVEL_SOURCE_DIR, "-B", build.Root().string(), "-G",
                                   "Ninja", "-DKORVEL_BUILD_TESTS=OFF", "-DKORVEL_BUILD_BENCH=ON",
                                   std::string("-DCMAKE_C_COMPILER=") + KORVEL_C_COMPILER,
                                   std::string("-DCMAKE_CXX_COMPILER=") + KORVEL_CXX_COMPILER},
                                  folder);
    ASSERT_EQ(run.status, 0) << run.out << run.errors;
    const std::map<std::string, std::string> links = ProgramLinks(build.Path("build.ninja"));
    for (const std::string& benchmark : ours) {
        SCOPED_TRACE(benchmark);
        const auto link = links.find(benchmark);
        ASSERT_NE(link, links.end()) << "left out with the tests off:\n" << run.out;
        EXPECT_FALSE(link->second.empty());
        std::istringstream libraries(link->second);
        std::string library;
        while (libraries >> library)
            EXPECT_NE(library.rfind("-l", 0), 0u)
                << library << " is no target of the tree: the link would fail";
    }
}

}  // namespace
