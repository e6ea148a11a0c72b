// Where korvel3d reads its Resources/ and writes what it writes: the first that holds its world
// of the working folder's Resources/, the one beside the executable and the installed data
// folder's (share/korvel3d beside its bin/), a working folder's resources/ of another case or
// Resources/ of something else passed over; captures and the input script stay relative to the
// working folder. And the install: `cmake --install` with a prefix and DESTDIR puts the three
// programs in bin/ and the resources and the soak's cycle in share/korvel3d/, under DESTDIR and
// nothing else, and the installed programs run from an empty folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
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

// Working folders whose resources folder is not the program's, as a home folder's may be: an
// empty resources/ (the path policy matches names without regard to case) and a Resources/ of
// something else. Each is passed over, and left as it was.
struct OtherResources {
    TempFolder lower, unrelated;
    OtherResources() {
        fs::create_directory(lower.Path("resources"));
        fs::create_directories(unrelated.Path("Resources/Images"));
        WriteWholeFile(unrelated.Path("Resources/Images/logo.txt"), "logo");
    }
    std::vector<std::string> Folders() const {
        return {lower.Root().string(), unrelated.Root().string()};
    }
    // Nothing was written in them.
    void ExpectUntouched() const {
        EXPECT_EQ(FilesUnder(lower.Root()), std::set<std::string>{});
        EXPECT_EQ(FilesUnder(unrelated.Root()), std::set<std::string>{"Resources/Images/logo.txt"});
        EXPECT_EQ(ReadWholeFile(unrelated.Path("Resources/Images/logo.txt")), "logo");
    }
};

// Before, the two folders of other resources stopped it before its first frame: "korvel:
// Resources/Scenes/village.bsp: cannot be opened (missing or unreadable)", status 1.
TEST(ProgramPlaces, TheProgramRunsFromAnyWorkingFolder) {
    TempFolder empty;
    const OtherResources other;
    std::vector<std::string> folders = {"/", KORVEL_SOURCE_DIR, empty.Root().string()};
    for (const std::string& folder : other.Folders())
        folders.push_back(folder);
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        const e2e::RunResult result = e2e::RunProgram(folder, kThreeFrames);
        EXPECT_TRUE(result.exited && result.status == 0) << result.output;
        EXPECT_NE(result.output.find(kRanThreeFrames), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("cannot"), std::string::npos) << result.output;
    }
    EXPECT_TRUE(FolderNames(empty.Root().string()).empty());
    other.ExpectUntouched();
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
// beside it before the data folder's, one beside it without the world is passed over, and where
// none holds the world it is said missing. The world's line names the folder read and those
// passed over, or each place where none held it.
TEST(ProgramPlaces, BesideTheProgramComesBeforeTheDataFolder) {
    const std::string world = "Resources/Scenes/village.bsp";
    const std::string built = std::string(KORVEL_BINARY_DIR) + "/Resources";
    enum class Beside { None, EmptyWorld, SomethingElse };
    struct Row {
        const char* name;
        Beside beside;    // Resources/ beside the program: none, an empty world, or no world
        bool dataFolder;  // the build's Resources/ in the data folder
        int status;
        const char* said;  // {run}, {bin} and {data}: the three places
    };
    const Row rows[] = {
        {"none", Beside::None, false, 1,
         "korvel: Resources/Scenes/village.bsp: cannot be opened (missing or unreadable); not in "
         "the working folder {run}, {bin} or {data}\n"},
        {"the data folder", Beside::None, true, 0, kRanThreeFrames},
        {"beside it, without the world", Beside::SomethingElse, true, 0, kRanThreeFrames},
        {"both", Beside::EmptyWorld, true, 1,
         "korvel: Resources/Scenes/village.bsp: holds no world (empty, or not a world file); read "
         "from {bin} (passed over: the working folder {run})\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder tree, run;
        const std::string program = tree.Path("bin/korvel3d");
        e2e::PlaceProgram(program);
        if (row.beside == Beside::EmptyWorld) {
            fs::create_directories(tree.Path("bin/Resources/Scenes"));
            WriteWholeFile(tree.Path("bin/" + world), "");
        } else if (row.beside == Beside::SomethingElse) {
            fs::create_directories(tree.Path("bin/Resources/Images"));
            WriteWholeFile(tree.Path("bin/Resources/Images/logo.txt"), "logo");
        }
        // As the program finds them: its folder with links resolved, the data folder from it.
        const fs::path bin = fs::canonical(tree.Path("bin"));
        const fs::path data = (bin / KORVEL_DATA_FROM_BIN).lexically_normal();
        if (row.dataFolder) {
            fs::create_directories(data);
            fs::create_directory_symlink(built, data / "Resources");
        }
        e2e::RunOptions options;
        options.program = program;
        const e2e::RunResult result = e2e::RunProgram(run.Root().string(), kThreeFrames, options);
        EXPECT_TRUE(result.exited) << result.output;
        EXPECT_EQ(result.status, row.status) << result.output;
        std::string said = row.said;
        for (const auto& [name, path] :
             {std::pair<std::string, std::string>{"{run}", fs::canonical(run.Root()).string()},
              {"{bin}", bin.string()},
              {"{data}", data.string()}})
            for (size_t at = said.find(name); at != std::string::npos; at = said.find(name))
                said.replace(at, name.size(), path);
        if (row.status == 0)
            EXPECT_NE(result.output.find(said), std::string::npos) << result.output;
        else
            EXPECT_EQ(result.output, said);
    }
}

// The build folder is the user's, and `cmake --install` of it writes its record of what it
// installed, install_manifest.txt, there (the list `xargs rm < install_manifest.txt`
// uninstalls by). For the install of a test the user's record is set aside beside it under
// another name and put back after; where there was none, the install's is removed.
class InstallRecordKept {
  public:
    explicit InstallRecordKept(const std::string& buildFolder)
        : record_(buildFolder + "/install_manifest.txt"),
          kept_(record_ + ".places-test-" + std::to_string(getpid())),
          had_(std::rename(record_.c_str(), kept_.c_str()) == 0) {}
    ~InstallRecordKept() {
        if (had_)
            std::rename(kept_.c_str(), record_.c_str());
        else
            std::remove(record_.c_str());
    }
    InstallRecordKept(const InstallRecordKept&) = delete;
    InstallRecordKept& operator=(const InstallRecordKept&) = delete;

  private:
    const std::string record_, kept_;
    const bool had_;
};

// The build folder's install record as it stands: its bytes and time, or "none".
std::string InstallRecord() {
    const std::string record = std::string(KORVEL_BINARY_DIR) + "/install_manifest.txt";
    struct stat info;
    if (lstat(record.c_str(), &info) != 0)
        return "none";
    return ReadWholeFile(record) + "\n@" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
}

// `cmake --install` of this build tree under a prefix with a space and a letter outside ASCII,
// with DESTDIR: the programs in bin/, the resources and the cycle in share/korvel3d/, nothing
// else and nothing outside DESTDIR, the build folder's install record left as it was; the
// installed program and soak run from an empty folder.
TEST(ProgramPlaces, TheInstallHoldsTheProgramsAndTheirResources) {
    TempFolder destination, scratch, empty;
    const std::string prefix = "/opt/my prøject";
    const std::string record = InstallRecord();
    ToolRun install;
    {
        const InstallRecordKept kept(KORVEL_BINARY_DIR);
        install = RunTool("env",
                          {"DESTDIR=" + destination.Root().string(), KORVEL_CMAKE, "--install",
                           KORVEL_BINARY_DIR, "--prefix", prefix},
                          scratch, scratch);
    }
    // Before, the user's record was overwritten by the test's, which lists /opt/my prøject.
    EXPECT_EQ(InstallRecord(), record);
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

    // From an empty folder, and from a home folder's empty resources/, passed over (the built
    // program's runs above take the other folder, by the same choice).
    e2e::RunOptions options;
    options.program = root + bin + "korvel3d";
    const OtherResources other;
    for (const std::string& folder : {empty.Root().string(), other.lower.Root().string()}) {
        SCOPED_TRACE(folder);
        const e2e::RunResult result = e2e::RunProgram(folder, kThreeFrames, options);
        EXPECT_TRUE(result.exited && result.status == 0) << result.output;
        EXPECT_NE(result.output.find(kRanThreeFrames), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("cannot"), std::string::npos) << result.output;
    }
    other.ExpectUntouched();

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
