// The benchmarks' guard on standard output (bench/support/standard_output_guard.h): a file
// compiled with it first, as korvel_bench compiles every file of a benchmark program, fails
// at each line that writes to standard output by a way the guard names, and compiles the
// lines that write elsewhere. The file is compiled by this configuration's compiler (GCC
// optimised, clang sanitized; CI's compile check of the benchmarks is clang's front end);
// the marks on the macros stdout and STDOUT_FILENO are clang's alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"
#include "tests/tools/tool_run.h"

namespace {

struct Write {
    const char* statement;  // the body of a function of its own, on one line
    bool refused;
    bool macro = false;  // refused through a macro's mark: clang only
};

const Write kWrites[] = {
    {"std::printf(\"%d\\n\", 1);", true},
    {"printf(\"x\\n\");", true},
    {"::printf(\"x\\n\");", true},
    {"using std::printf; printf(\"x\\n\");", true},
    {"std::vprintf(format, arguments);", true},
    {"std::puts(\"x\");", true},
    {"std::putchar('x');", true},
    {"putchar_unlocked('x');", true},
    {"std::cout << \"x\" << std::endl;", true},
    {"std::wcout << L\"x\";", true},
    {"std::fprintf(stdout, \"x\");", true, true},
    {"std::fputs(\"x\", stdout);", true, true},
    {"(void)write(STDOUT_FILENO, \"x\", 1);", true, true},
    // Elsewhere than standard output: the program's own lines under json, its files.
    {"std::fprintf(stderr, \"x\");", false},
    {"std::cerr << \"x\";", false},
    {"char text[8]; std::snprintf(text, sizeof text, \"%d\", 1);", false},
    {"(void)write(STDERR_FILENO, \"x\", 1);", false},
};

TEST(StandardOutputGuard, RefusesEachWriteToStandardOutputAtItsLine) {
#ifdef __clang__
    const bool clang = true;
#else
    const bool clang = false;
#endif
    // The file as a benchmark's: its own includes, then one function a line.
    std::string source =
        "#include <unistd.h>\n#include <cstdarg>\n#include <cstdio>\n#include <iostream>\n";
    const int first = 5;
    for (size_t i = 0; i < std::size(kWrites); ++i) {
        source += "void Write" + std::to_string(i) +
                  "(const char* format, va_list arguments) { (void)format; (void)arguments; " +
                  kWrites[i].statement + " }\n";
    }
    TempFolder folder, scratch;
    WriteWholeFile(folder.Path("bench_probe.cpp"), source);
    const ToolRun run =
        RunTool(KORVEL_CXX_COMPILER,
                {"-std=c++20", "-fsyntax-only", "-include",
                 std::string(KORVEL_SOURCE_DIR) + "/bench/support/standard_output_guard.h",
                 "bench_probe.cpp"},
                folder, scratch);
    EXPECT_NE(run.status, 0);

    // The lines that clang or GCC named in an error.
    std::set<int> refused;
    std::istringstream lines(run.errors);
    std::string line;
    const std::string prefix = "bench_probe.cpp:";
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) != 0 || line.find("error:") == std::string::npos)
            continue;
        refused.insert(std::stoi(line.substr(prefix.size())));
        EXPECT_NE(line.find("BenchmarkPrintf"), std::string::npos)
            << "an error other than the guard's: " << line;
    }
    for (size_t i = 0; i < std::size(kWrites); ++i) {
        const Write& write = kWrites[i];
        if (write.macro && !clang)
            continue;
        EXPECT_EQ(refused.count(first + int(i)), write.refused ? 1u : 0u) << write.statement << "\n"
                                                                          << run.errors;
    }
}

// A package's header (CGAL's, say) may name std::cout or printf in code of its own, which no
// benchmark runs: that compiles, while the file's own write after it is still refused.
TEST(StandardOutputGuard, LeavesThePackagesHeadersAlone) {
    TempFolder folder, scratch;
    ASSERT_TRUE(std::filesystem::create_directory(folder.Path("package")));
    WriteWholeFile(folder.Path("package/package.h"),
                   "#pragma once\n#include <cstdio>\n#include <iostream>\n"
                   "template <typename T> void Dump(const T& t) { std::cout << t; }\n"
                   "inline void Say() { std::printf(\"x\"); std::puts(\"x\"); "
                   "std::putchar('x'); std::wcout << L\"x\"; }\n"
                   "inline void Tell() { Dump(1); }\n");
    WriteWholeFile(
        folder.Path("bench_probe.cpp"),
        "#include <package.h>\nvoid Own() { Tell(); }\nvoid Write() { std::puts(\"x\"); }\n");
    const auto compile = [&](const char* file) {
        return RunTool(
            KORVEL_CXX_COMPILER,
            {"-std=c++20", "-fsyntax-only", "-isystem", folder.Path("package"), "-include",
             std::string(KORVEL_SOURCE_DIR) + "/bench/support/standard_output_guard.h", file},
            folder, scratch);
    };
    const ToolRun run = compile("bench_probe.cpp");
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.errors.find("package.h:"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("bench_probe.cpp:3:"), std::string::npos) << run.errors;
}

}  // namespace
