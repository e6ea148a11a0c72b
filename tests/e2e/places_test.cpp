// Where korvel3d reads its Resources/ and writes what it writes: the working folder's
// Resources/ first, else the one beside the executable, else the installed data folder
// (share/korvel3d beside its bin/); captures and the input script stay relative to the working
// folder. And the install: `cmake --install` with a prefix and DESTDIR puts the three programs
// in bin/ and the resources and the soak's cycle in share/korvel3d/, under DESTDIR and nothing
// else, and the installed programs run from an empty folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/program_run.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"
#include "tests/tools/tool_run.h"

namespace {

namespace fs = std::filesystem;

const std::map<std::string, std::string> kThreeFrames = {
    {"KORVEL_PLATFORM", "headless"}, {"KORVEL_CLOCK", "fixed:16667"}, {"KORVEL_FRAMES", "3"}};

constexpr const char* kRanThreeFrames = "korvel: 3 frames";

// Every file under the folder, by its path from it; links as they stand.
std::set<std::string> FilesUnder(const fs::path& folder) {
    std::set<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory())
            files.insert(fs::relative(entry.path(), folder).string());
    }
    return files;
}

// The generated resources, by their paths from the build tree (Resources/...), without the
// writer's stamp.
std::set<std::string> ResourceFiles() {
    std::set<std::string> files;
    for (const std::string& file : FilesUnder(std::string(KORVEL_BINARY_DIR) + "/Resources")) {
        if (fs::path(file).filename().string()[0] != '.')
            files.insert("Resources/" + file);
    }
    return files;
}

TEST(ProgramPlaces, TheProgramRunsFromAnyWorkingFolder) {
    TempFolder empty;
    for (const std::string& folder :
         {std::string("/"), std::string(KORVEL_SOURCE_DIR), empty.Root().string()}) {
        SCOPED_TRACE(folder);
        const e2e::RunResult result = e2e::RunProgram(folder, kThreeFrames);
        EXPECT_TRUE(result.exited && result.status == 0) << result.output;
        EXPECT_NE(result.output.find(kRanThreeFrames), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("cannot"), std::string::npos) << result.output;
    }
    EXPECT_TRUE(FolderNames(empty.Root().string()).empty());
}

// Captures, the script and a drop's other files are the working folder's, wherever the
// resources are read from; a name under Resources/ is the resources' (the demo's scripts drop
// Resources/Models/mannequin.3do).
TEST(ProgramPlaces, CapturesAndTheScriptStayInTheWorkingFolder) {
    TempFolder run;
    fs::create_directory(run.Path("shots"));
    WriteWholeFile(run.Path("script.txt"),
                   "at 1 drop 550 420 Resources/Models/mannequin.3do\n"
                   "at 2 drop 550 420 mine.3do\n"
                   "at 2 capture shots/two.png\n");
    std::map<std::string, std::string> env = kThreeFrames;
    env["KORVEL_SCRIPT"] = "script.txt";
    env["KORVEL_CAPTURE"] = "last.png";
    const e2e::RunResult result = e2e::RunProgram(run.Root().string(), env);
    EXPECT_TRUE(result.exited && result.status == 0) << result.output;
    EXPECT_NE(result.output.find(kRanThreeFrames), std::string::npos) << result.output;
    // The one line: the drop of a file the working folder does not have.
    EXPECT_EQ(result.output.find("korvel: mine.3do: cannot be opened"), 0u) << result.output;
    EXPECT_EQ(result.output.find("mannequin"), std::string::npos) << result.output;
    EXPECT_EQ(FolderNames(run.Root().string()),
              (std::vector<std::string>{"last.png", "script.txt", "shots"}));
    EXPECT_EQ(FolderNames(run.Path("shots")), std::vector<std::string>{"two.png"});
    for (const char* name : {"last.png", "shots"})
        EXPECT_FALSE(fs::exists(std::string(KORVEL_BINARY_DIR) + "/" + name)) << name;
}

// A program away from the build tree, run from an empty folder: its Resources/ is the one
// beside it before the data folder's, and where neither is there the world is said missing.
// A folder that holds a damaged world shows which was read.
TEST(ProgramPlaces, BesideTheProgramComesBeforeTheDataFolder) {
    const std::string world = "Resources/Scenes/village.bsp";
    const std::string built = std::string(KORVEL_BINARY_DIR) + "/Resources";
    struct Row {
        const char* name;
        bool beside;      // Resources/ beside the program, with an empty world
        bool dataFolder;  // the build's Resources/ in the data folder
        int status;
        std::string said;
    };
    const Row rows[] = {
        {"neither", false, false, 1,
         "korvel: " + world + ": cannot be opened (missing or unreadable)"},
        {"the data folder", false, true, 0, kRanThreeFrames},
        {"both", true, true, 1, "korvel: " + world + ": holds no world"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder tree, run;
        const std::string program = tree.Path("bin/korvel3d");
        e2e::PlaceProgram(program);
        if (row.beside) {
            fs::create_directories(tree.Path("bin/Resources/Scenes"));
            WriteWholeFile(tree.Path("bin/" + world), "");
        }
        if (row.dataFolder) {
            const fs::path data = fs::path(tree.Path("bin")) / KORVEL_DATA_FROM_BIN;
            fs::create_directories(data);
            fs::create_directory_symlink(built, data / "Resources");
        }
        e2e::RunOptions options;
        options.program = program;
        const e2e::RunResult result = e2e::RunProgram(run.Root().string(), kThreeFrames, options);
        EXPECT_TRUE(result.exited) << result.output;
        EXPECT_EQ(result.status, row.status) << result.output;
        EXPECT_NE(result.output.find(row.said), std::string::npos) << result.output;
    }
}

// `cmake --install` of this build tree under a prefix with a space and a letter outside ASCII,
// with DESTDIR: the programs in bin/, the resources and the cycle in share/korvel3d/, nothing
// else and nothing outside DESTDIR; the installed program and soak run from an empty folder.
TEST(ProgramPlaces, TheInstallHoldsTheProgramsAndTheirResources) {
    TempFolder destination, scratch, empty;
    const std::string prefix = "/opt/my prøject";
    const ToolRun install = RunTool("env",
                                    {"DESTDIR=" + destination.Root().string(), KORVEL_CMAKE,
                                     "--install", KORVEL_BINARY_DIR, "--prefix", prefix},
                                    scratch, scratch);
    ASSERT_EQ(install.status, 0) << install.out << install.errors;

    const std::string bin = std::string(KORVEL_INSTALL_BINDIR) + "/";
    const std::string data = std::string(KORVEL_INSTALL_DATADIR) + "/";
    std::set<std::string> expected = {bin + "korvel3d", bin + "korvel_resgen", bin + "korvel_soak",
                                      data + "cycle.script"};
    const std::set<std::string> resources = ResourceFiles();
    ASSERT_GT(resources.size(), 20u);
    for (const std::string& file : resources)
        expected.insert(data + file);
    EXPECT_EQ(FilesUnder(destination.Root()), [&] {
        std::set<std::string> under;
        for (const std::string& file : expected)
            under.insert("opt/my prøject/" + file);
        return under;
    }());
    const std::string root = destination.Root().string() + prefix + "/";
    for (const std::string& file : resources)
        EXPECT_EQ(ReadWholeFile(root + data + file),
                  ReadWholeFile(std::string(KORVEL_BINARY_DIR) + "/" + file))
            << file;

    e2e::RunOptions options;
    options.program = root + bin + "korvel3d";
    const e2e::RunResult result = e2e::RunProgram(empty.Root().string(), kThreeFrames, options);
    EXPECT_TRUE(result.exited && result.status == 0) << result.output;
    EXPECT_NE(result.output.find(kRanThreeFrames), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("cannot"), std::string::npos) << result.output;

    // The soak's cycle and Resources/ are the installed ones, not the build tree's.
    const ToolRun help = RunTool(root + bin + "korvel_soak", {"--help"}, empty, scratch);
    EXPECT_EQ(help.status, 0) << help.errors;
    for (const std::string& path :
         {root + data + "cycle.script)", root + data.substr(0, data.size() - 1) + ")"})
        EXPECT_NE(help.out.find("(default " + path), std::string::npos) << help.out;
    const ToolRun soak = RunTool(root + bin + "korvel_soak", {"--frames", "3"}, empty, scratch);
    EXPECT_EQ(soak.status, 0) << soak.out << soak.errors;
    EXPECT_NE(soak.out.find("korvel_soak: 3 of 3 frames run, passed\n"), std::string::npos)
        << soak.out << soak.errors;
    EXPECT_TRUE(FolderNames(empty.Root().string()).empty());
}

}  // namespace
