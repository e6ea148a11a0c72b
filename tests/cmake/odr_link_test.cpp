// The link launcher of the GCC build (scripts/odr-link.sh): the link as given, then the
// program's units read by GCC's link-time reader with -Wodr, whose report fails the link
// under --werror and removes the program. Programs of two units, compiled as that build
// compiles them (-flto -ffat-lto-objects), the second an object or an archive's member.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"
#include "tests/tools/tool_run.h"

namespace {

constexpr const char* kMain =
    "struct Span { int first, count; };\n"
    "int Count(const Span& span);\n"
    "int main() { return Count(Span{1, 2}) == 2 ? 0 : 1; }\n";
constexpr const char* kSameSpan =
    "struct Span { int first, count; };\n"
    "int Count(const Span& span) { return span.count; }\n";
// Another type of the same name, as two headers of the tree defined PathPoint.
constexpr const char* kOtherSpan =
    "struct Span { float from, to; };\n"
    "int Count(const Span& span) { return int(span.to - span.from); }\n";

struct Link {
    const char* name;
    const char* second;  // the unit or archive beside main.o
    bool werror;
    bool fails;
    bool reported;
};

const Link kLinks[] = {
    {"one definition", "same.o", true, false, false},
    {"two definitions", "other.o", true, true, true},
    {"two definitions, one in an archive", "libother.a", true, true, true},
    {"two definitions, warnings as warnings", "other.o", false, false, true},
};

TEST(OdrLink, ReportsTwoDefinitionsOfATypeInAProgram) {
#ifdef __clang__
    GTEST_SKIP() << "the check is GCC's, and clang builds this configuration";
#endif
    // The units once, in the folder the links run from (the build tree's place: the check
    // takes the files under it).
    TempFolder folder, scratch;
    for (const auto& [unit, source] :
         {std::pair{"main", kMain}, std::pair{"same", kSameSpan}, std::pair{"other", kOtherSpan}}) {
        WriteWholeFile(folder.Path(std::string(unit) + ".cpp"), source);
        const ToolRun compiled =
            RunTool(KORVEL_CXX_COMPILER,
                    {"-c", "-O2", "-flto", "-ffat-lto-objects", std::string(unit) + ".cpp", "-o",
                     std::string(unit) + ".o"},
                    folder, scratch);
        ASSERT_EQ(compiled.status, 0) << compiled.errors;
    }
    const ToolRun archived = RunTool("ar", {"qc", "libother.a", "other.o"}, folder, scratch);
    ASSERT_EQ(archived.status, 0) << archived.errors;

    for (size_t i = 0; i < std::size(kLinks); ++i) {
        const Link& link = kLinks[i];
        SCOPED_TRACE(link.name);
        const std::string program = "program" + std::to_string(i);
        std::vector<std::string> arguments;
        if (link.werror)
            arguments.push_back("--werror");
        for (const std::string& argument :
             {std::string("--"), std::string(KORVEL_CXX_COMPILER), std::string("main.o"),
              std::string(link.second), std::string("-o"), program})
            arguments.push_back(argument);
        const ToolRun run =
            RunTool(KORVEL_SOURCE_DIR "/scripts/odr-link.sh", arguments, folder, scratch);

        EXPECT_EQ(run.status != 0, link.fails) << run.errors;
        // GCC quotes the type by the locale's marks: the words around it are checked.
        EXPECT_EQ(run.errors.find("struct Span") != std::string::npos &&
                      run.errors.find("violates the C++ One Definition Rule") != std::string::npos,
                  link.reported)
            << run.errors;
        // A program whose check failed is not left looking built.
        EXPECT_EQ(std::filesystem::exists(folder.Path(program)), !link.fails);
    }
    // The check's scratch objects are never left.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Root()))
        EXPECT_EQ(entry.path().filename().string().find(".odr."), std::string::npos)
            << entry.path();
}

}  // namespace
