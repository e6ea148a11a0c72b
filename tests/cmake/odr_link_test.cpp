// The link launcher of the GCC build (scripts/odr-link.sh): the link as given, then the
// program's units read by GCC's link-time reader with -Wodr, whose report fails the link
// under --werror and removes the program. Programs of two units, compiled as that build
// compiles them (-flto -ffat-lto-objects), the second an object or an archive's member; and
// a program of the tree's own units compiled as a build without debug information compiles
// them (CMake's Release and MinSizeRel), where the check once never ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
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

// The launcher's arguments for a link of `objects` into `program`: the link reads the objects'
// code alone, as the build's (by lld) does, since GNU ld would run the link-time reader over them
// itself, and a report would not be the check's.
std::vector<std::string> CheckedLink(bool werror, const std::vector<std::string>& objects,
                                     const std::string& program) {
    std::vector<std::string> arguments;
    if (werror)
        arguments.push_back("--werror");
    arguments.insert(arguments.end(), {"--", KORVEL_CXX_COMPILER, "-fno-lto"});
    arguments.insert(arguments.end(), objects.begin(), objects.end());
    arguments.insert(arguments.end(), {"-o", program});
    return arguments;
}

// The check's scratch objects are never left.
void ExpectNoScratchLeft(const TempFolder& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder.Root()))
        EXPECT_EQ(entry.path().filename().string().find(".odr."), std::string::npos)
            << entry.path();
}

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
        const std::vector<std::string> arguments =
            CheckedLink(link.werror, {"main.o", link.second}, program);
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
    ExpectNoScratchLeft(folder);
}

// Two of the tree's own units and a main of the test's that uses them: three units, where the
// check once never ended when none had debug information.
const char* const kTreeUnits[] = {"platform/base/dds_layout.cpp", "platform/base/random.cpp"};
constexpr const char* kTreeMain =
    "#include \"platform/base/dds_layout.h\"\n"
    "#include \"platform/base/random.h\"\n"
    "int main(int argc, char**) {\n"
    "    DdsDescription description{};\n"
    "    description.width = DdsLevelSide(64, static_cast<uint32_t>(argc));\n"
    "    uint8_t header[DdsHeaderBytes];\n"
    "    DdsEncodeHeader(description, header);\n"
    "    KorvelSrand(header[16]);\n"
    "    return KorvelRand() >= 0 ? 0 : 1;\n"
    "}\n";
// A second DdsDescription beside platform/base's, as two headers of the tree once each
// defined a PathPoint, and the table of its words declared with another type.
constexpr const char* kSecondDescription =
    "struct DdsDescription { float width, height; };\n"
    "float DescriptionArea(const DdsDescription& description) {\n"
    "    return description.width * description.height;\n"
    "}\n"
    "extern const int DdsDescriptionWords[31];\n"
    "int FirstWord() { return DdsDescriptionWords[0]; }\n";

struct TreeLink {
    const char* name;
    bool planted;  // the second DdsDescription's unit is linked too
    bool werror;
    bool fails;
    bool reported;  // both the type and the declaration
};

// Warnings as a build by hand keeps them (KORVEL_WERROR=OFF), and as errors, as in CI.
const TreeLink kTreeLinks[] = {
    {"the tree's units", false, false, false, false},
    {"a second DdsDescription", true, false, false, true},
    {"a second DdsDescription, warnings as errors", true, true, true, true},
};

// The check of these few units takes well under a second: one still running after this is
// the endless loop it once fell into, and ends the level's rows.
constexpr int kCheckSeconds = 20;

void CheckTreeProgram(const std::string& level) {
    TempFolder folder, scratch;
    std::vector<std::pair<std::string, std::string>> units;  // source, object
    for (const char* unit : kTreeUnits)
        units.emplace_back(std::string(KORVEL_SOURCE_DIR) + "/" + unit,
                           std::filesystem::path(unit).stem().string() + ".o");
    WriteWholeFile(folder.Path("main.cpp"), kTreeMain);
    WriteWholeFile(folder.Path("second.cpp"), kSecondDescription);
    units.emplace_back("main.cpp", "main.o");
    units.emplace_back("second.cpp", "second.o");
    for (const auto& [source, object] : units) {
        const ToolRun compiled = RunTool(KORVEL_CXX_COMPILER,
                                         {"-c", level, "-std=c++20", "-I", KORVEL_SOURCE_DIR,
                                          "-flto", "-ffat-lto-objects", source, "-o", object},
                                         folder, scratch);
        ASSERT_EQ(compiled.status, 0) << source << "\n" << compiled.errors;
    }

    for (size_t i = 0; i < std::size(kTreeLinks); ++i) {
        const TreeLink& link = kTreeLinks[i];
        SCOPED_TRACE(link.name);
        const std::string program = "program" + std::to_string(i);
        std::vector<std::string> objects;
        for (const auto& [source, object] : units) {
            if (object != "second.o" || link.planted)
                objects.push_back(object);
        }
        const std::vector<std::string> arguments = CheckedLink(link.werror, objects, program);
        const ToolRun run = RunTool(KORVEL_SOURCE_DIR "/scripts/odr-link.sh", arguments, folder,
                                    scratch, kCheckSeconds);

        ASSERT_NE(run.status, 124) << "the check had not ended after " << kCheckSeconds << " s";
        EXPECT_EQ(run.status != 0, link.fails) << run.errors;
        const auto says = [&run](const char* text) {
            return run.errors.find(text) != std::string::npos;
        };
        EXPECT_EQ(says("struct DdsDescription") && says("violates the C++ One Definition Rule"),
                  link.reported)
            << run.errors;
        EXPECT_EQ(says("DdsDescriptionWords") && says("does not match original declaration"),
                  link.reported)
            << run.errors;
        EXPECT_EQ(std::filesystem::exists(folder.Path(program)), !link.fails);
    }
    ExpectNoScratchLeft(folder);
}

TEST(OdrLink, EndsOverTheTreesUnitsBuiltWithoutDebugInformation) {
#ifdef __clang__
    GTEST_SKIP() << "the check is GCC's, and clang builds this configuration";
#endif
    for (const char* level : {"-O3", "-Os"}) {
        SCOPED_TRACE(level);
        CheckTreeProgram(level);
    }
}

}  // namespace
