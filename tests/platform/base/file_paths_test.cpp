// The path policy: a name resolves as given when it exists, else component by component
// without regard to ASCII case (the first match in byte order), with '\' taken as '/'; for
// writing only the folders must exist and the file name stays as written; a result that
// does not fit the buffer is refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/file_paths.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"

namespace {

// A scratch folder with Data/abc.TXT, Data/ABC.txt and Data/Sub/Only.bin.
class FilePathsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = scratch.Root().string();
        ASSERT_FALSE(root.empty());
        ASSERT_EQ(mkdir((root + "/Data").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/Data/Sub").c_str(), 0755), 0);
        for (const char* name : {"Data/abc.TXT", "Data/ABC.txt", "Data/Sub/Only.bin"})
            WriteWholeFile(root + "/" + name, "");
    }
    // The resolved path, or "<none>" when the policy refuses the name.
    std::string Resolve(const std::string& name, bool forWriting = false) {
        char buffer[4096];
        if (PlatformResolvePath(name.c_str(), forWriting, buffer, sizeof(buffer)) == 0)
            return "<none>";
        return buffer;
    }
    TempFolder scratch{"korvel-paths"};
    std::string root;
};

TEST_F(FilePathsTest, NamesResolveWithoutRegardToCase) {
    const struct {
        const char* name;      // under the scratch folder
        const char* resolved;  // under the scratch folder, or "<none>"
    } cases[] = {
        {"/Data/abc.TXT", "/Data/abc.TXT"},                    // as given
        {"/data/abc.txt", "/Data/ABC.txt"},                    // the first match in byte order
        {"\\DATA\\sub\\ONLY.BIN", "/Data/Sub/Only.bin"},       // backslashes, every component
        {"/data/./SUB/../ABC.TXT", "/Data/./Sub/../ABC.txt"},  // dot components as written
        {"/data/missing.txt", "<none>"},
        {"/nofolder/abc.TXT", "<none>"},
    };
    for (const auto& c : cases) {
        const std::string expected =
            std::string(c.resolved) == "<none>" ? "<none>" : root + c.resolved;
        EXPECT_EQ(Resolve(root + c.name), expected) << c.name;
    }
}

TEST_F(FilePathsTest, WritingMatchesOnlyTheFolders) {
    // The file keeps the name as written, even where another case of it exists.
    EXPECT_EQ(Resolve(root + "\\data\\sub\\New.TXT", true), root + "/Data/Sub/New.TXT");
    EXPECT_EQ(Resolve(root + "/data/abc.txt", true), root + "/Data/abc.txt");
    EXPECT_EQ(Resolve(root + "/Data/abc.TXT", true), root + "/Data/abc.TXT");
    EXPECT_EQ(Resolve(root + "/nofolder/x.txt", true), "<none>");
}

TEST_F(FilePathsTest, AResultThatDoesNotFitIsRefused) {
    const std::string name = root + "/data/abc.txt";
    const std::string resolved = root + "/Data/ABC.txt";
    std::string buffer(resolved.size() + 1, 'x');
    EXPECT_EQ(PlatformResolvePath(name.c_str(), false, buffer.data(), resolved.size()), 0);
    ASSERT_EQ(PlatformResolvePath(name.c_str(), false, buffer.data(), resolved.size() + 1), 1);
    EXPECT_EQ(std::string(buffer.c_str()), resolved);
    char small[16];
    EXPECT_EQ(PlatformResolvePath(nullptr, false, small, sizeof(small)), 0);
    EXPECT_EQ(PlatformResolvePath(name.c_str(), false, nullptr, 0), 0);
}

// A name that does not resolve says why in errno, for the callers that name the file: not
// there (ENOENT, or ENOTDIR under a file), too long, or a folder whose entries had to be read
// and could not be (EMFILE here, in a child whose descriptors are all taken; EACCES for a
// folder the user may not read, below, when not root): such a file may be there.
TEST_F(FilePathsTest, ANameThatDoesNotResolveSaysWhyInErrno) {
    const auto reason = [](const std::string& name, size_t capacity = 4096) {
        std::string buffer(capacity, '\0');
        errno = EDOM;  // never given: a row that leaves errno alone shows it
        return PlatformResolvePath(name.c_str(), false, buffer.data(), capacity) == 0 ? errno : 0;
    };
    EXPECT_EQ(reason(root + "/data/missing.txt"), ENOENT);
    EXPECT_EQ(reason(root + "/nofolder/abc.TXT"), ENOENT);
    EXPECT_EQ(reason(root + "/Data/abc.TXT/inside"), ENOTDIR);
    EXPECT_EQ(reason(root + "/data/abc.txt", root.size() + 4), ENAMETOOLONG);
    EXPECT_EQ(reason(root + "/" + std::string(5000, 'x')), ENAMETOOLONG);

    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int free = open("/dev/null", O_RDONLY);  // the lowest number free
        rlimit limit{};
        if (free < 0 || close(free) != 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(100);
        limit.rlim_cur = static_cast<rlim_t>(free);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(101);
        // The case must be matched, so the folder is read; as given, a name still resolves.
        const int asGiven = reason(root + "/Data/abc.TXT");
        _exit(asGiven != 0 ? 102 : reason(root + "/data/abc.txt") == EMFILE ? 0 : 103);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(FilePathsTest, AFolderThatCannotBeReadSaysPermissionDenied) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every folder: the EACCES row needs another user";
    ASSERT_EQ(chmod((root + "/Data").c_str(), 0100), 0);  // entered, not read
    char buffer[4096];
    EXPECT_EQ(PlatformResolvePath((root + "/Data/abc.TXT").c_str(), false, buffer, 4096), 1);
    errno = EDOM;
    EXPECT_EQ(PlatformResolvePath((root + "/data/abc.txt").c_str(), false, buffer, 4096), 0);
    EXPECT_EQ(errno, EACCES);
    ASSERT_EQ(chmod((root + "/Data").c_str(), 0755), 0);
}

// The resources' folder: chosen once, from the working folder (here the scratch folder's
// "work"), the executable's folder ("bin") and the data folder ("share/data", given relative
// to "bin" or absolute), the first where the marker (Resources/Scenes/world.txt) is found; a
// name read under Resources/ (in any case) then resolves there, and every other name, a name
// written and an absolute one as before. The working folder and the choice are put back
// whatever fails.
class ResourcesFolderTest : public FilePathsTest {
  protected:
    void SetUp() override {
        FilePathsTest::SetUp();
        ASSERT_NE(getcwd(before_, sizeof(before_)), nullptr);
        for (const char* folder : {"work", "bin", "share", "share/data"})
            ASSERT_EQ(mkdir((root + "/" + folder).c_str(), 0755), 0);
        ASSERT_EQ(chdir((root + "/work").c_str()), 0);
    }
    void TearDown() override {
        PlatformResourcesChoose(nullptr, "", "");
        ASSERT_EQ(chdir(before_), 0);
    }
    // Resources/Scenes/world.txt under the folder (from the scratch folder).
    void PlaceResources(const std::string& folder) {
        ASSERT_EQ(mkdir((root + "/" + folder + "/Resources").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/" + folder + "/Resources/Scenes").c_str(), 0755), 0);
        WriteWholeFile(root + "/" + folder + "/Resources/Scenes/world.txt", folder);
    }
    std::string Choose(const std::string& dataFolder) {
        return PlatformResourcesChoose(kMarker, root + "/bin", dataFolder);
    }
    // An empty working folder, made again and entered.
    void FreshWorkingFolder() {
        ASSERT_EQ(chdir(root.c_str()), 0);
        std::filesystem::remove_all(root + "/work");
        ASSERT_EQ(mkdir((root + "/work").c_str(), 0755), 0);
        ASSERT_EQ(chdir((root + "/work").c_str()), 0);
    }
    static constexpr const char* kMarker = "Resources/Scenes/world.txt";

  private:
    char before_[4096];
};

TEST_F(ResourcesFolderTest, TheFirstFolderThatHoldsThemIsChosen) {
    const struct {
        const char* name;
        std::vector<const char*> holding;  // the folders with a Resources/
        const char* data;                  // the data folder as given
        const char* chosen;                // from the scratch folder; "" for the working folder
    } cases[] = {
        {"the working folder first", {"work", "bin", "share/data"}, "../share/data", ""},
        {"the executable's folder next", {"bin", "share/data"}, "../share/data", "/bin"},
        {"the data folder, relative to the executable's",
         {"share/data"},
         "../share/data",
         "/share/data"},
        {"the data folder, absolute", {"share/data"}, "<absolute>", "/share/data"},
        {"none: the working folder stays", {"share"}, "../share/data", ""},
        {"no data folder", {"share/data"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* folder : {"work", "bin", "share", "share/data"})
            std::filesystem::remove_all(root + "/" + folder + "/Resources");
        for (const char* folder : c.holding)
            PlaceResources(folder);
        const std::string data =
            std::string(c.data) == "<absolute>" ? root + "/share/data" : std::string(c.data);
        const std::string chosen = Choose(data);
        EXPECT_EQ(chosen, *c.chosen == 0 ? "" : root + c.chosen);
        const std::string world = Resolve("Resources/Scenes/world.txt");
        if (*c.chosen == 0 && std::string(c.holding[0]) != "work") {
            EXPECT_EQ(world, "<none>");
        } else {
            EXPECT_EQ(world, *c.chosen == 0 ? std::string("Resources/Scenes/world.txt")
                                            : root + c.chosen + "/Resources/Scenes/world.txt");
            EXPECT_EQ(ReadWholeFile(world), *c.chosen == 0 ? "work" : c.chosen + 1);
        }
    }
}

// A folder holds the resources when the path policy finds the marker there, as the reads will:
// the working folder's Resources/ of something else, a resources/ of another case without the
// marker, is passed over. Before, any folder the policy matched to "Resources" was taken, and
// the world then said missing: a home folder's empty resources/ hid the program's own.
TEST_F(ResourcesFolderTest, AFolderWithoutTheMarkerIsPassedOver) {
    const struct {
        const char* name;
        std::vector<const char*> folders;  // made under the scratch folder
        std::vector<const char*> files;    // written under the scratch folder, holding "x"
        const char* chosen;                // from the scratch folder; "" for the working folder
        const char* read;  // what Resources/Scenes/world.txt resolves to, from the scratch folder
    } cases[] = {
        {"an empty resources/", {"work/resources"}, {}, "/bin", "/bin/Resources/Scenes/world.txt"},
        {"empty RESOURCES/ and rEsOuRcEs/",
         {"work/RESOURCES", "work/rEsOuRcEs"},
         {},
         "/bin",
         "/bin/Resources/Scenes/world.txt"},
        {"a Resources/ of something else",
         {"work/Resources", "work/Resources/Images"},
         {"work/Resources/Images/logo.txt"},
         "/bin",
         "/bin/Resources/Scenes/world.txt"},
        // The policy takes Resources/ as written, where the marker is not: reads would not
        // find the other folder's either.
        {"a Resources/ of something else beside a resources/ with the marker",
         {"work/Resources", "work/resources", "work/resources/Scenes"},
         {"work/resources/Scenes/world.txt"},
         "/bin",
         "/bin/Resources/Scenes/world.txt"},
        // Found by the policy: the working folder's, in whatever case it was copied.
        {"the marker in another case",
         {"work/resources", "work/resources/SCENES"},
         {"work/resources/SCENES/World.TXT"},
         "",
         "/work/resources/SCENES/World.TXT"},
        // There, if not a file: the working folder's, whose reader says what is wrong with it.
        {"a folder in the marker's place",
         {"work/Resources", "work/Resources/Scenes", "work/Resources/Scenes/world.txt"},
         {},
         "",
         "/work/Resources/Scenes/world.txt"},
    };
    PlaceResources("bin");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshWorkingFolder();
        for (const char* folder : c.folders)
            ASSERT_EQ(mkdir((root + "/" + folder).c_str(), 0755), 0) << folder;
        for (const char* file : c.files)
            WriteWholeFile(root + "/" + file, "x");
        EXPECT_EQ(Choose(""), *c.chosen == 0 ? "" : root + c.chosen);
        const std::string read = Resolve(kMarker);
        EXPECT_EQ(read.starts_with("/") ? read : root + "/work/" + read, root + c.read);
    }
    // The data folder's, where the executable's Resources/ holds something else.
    FreshWorkingFolder();
    std::filesystem::remove_all(root + "/bin/Resources/Scenes");
    PlaceResources("share/data");
    EXPECT_EQ(Choose("../share/data"), root + "/share/data");
    EXPECT_EQ(Resolve(kMarker), root + "/share/data/Resources/Scenes/world.txt");
}

// The note that follows a failed read's reason names the folder read and those passed over, or
// every place judged where none held the marker; each place once, the executable's folder left
// out where it is the working folder (as `make run` starts the program). Nothing before a
// choice, and nothing once the choice is put back.
TEST_F(ResourcesFolderTest, TheNoteNamesTheFolderReadAndThosePassedOver) {
    const std::string work = "the working folder " + root + "/work";
    const struct {
        const char* name;
        std::vector<const char*> holding;
        std::string executable;  // from the scratch folder
        std::string data;
        std::string note;
    } cases[] = {
        {"the working folder's", {"work", "bin"}, "/bin", "../share/data", "; read from " + work},
        {"the executable's",
         {"bin"},
         "/bin",
         "../share/data",
         "; read from " + root + "/bin (passed over: " + work + ")"},
        {"the data folder's",
         {"share/data"},
         "/bin",
         "../share/data",
         "; read from " + root + "/share/data (passed over: " + work + ", " + root + "/bin)"},
        {"none",
         {},
         "/bin",
         "../share/data",
         "; not in " + work + ", " + root + "/bin or " + root + "/share/data"},
        {"none, no data folder", {}, "/bin", "", "; not in " + work + " or " + root + "/bin"},
        {"none, the executable's folder the working folder",
         {},
         "/work",
         "../share/data",
         "; not in " + work + " or " + root + "/share/data"},
        {"the data folder's, named with the bytes that do not print",
         {"share/d\x1bta"},
         "/bin",
         "../share/d\x1bta",
         "; read from " + root + "/share/d\\x1bta (passed over: " + work + ", " + root + "/bin)"},
    };
    EXPECT_EQ(PlatformResourcesNote(), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* folder : {"work", "bin", "share/data"})
            std::filesystem::remove_all(root + "/" + folder + "/Resources");
        for (const char* folder : c.holding) {
            std::filesystem::create_directories(root + "/" + folder);
            PlaceResources(folder);
        }
        PlatformResourcesChoose(kMarker, root + c.executable, c.data);
        EXPECT_EQ(PlatformResourcesNote(), c.note);
    }
    PlatformResourcesChoose(nullptr, "", "");
    EXPECT_EQ(PlatformResourcesNote(), "");
}

TEST_F(ResourcesFolderTest, OnlyNamesReadUnderTheFolderGoThere) {
    PlaceResources("bin");
    ASSERT_EQ(Choose(""), root + "/bin");
    const std::string there = root + "/bin/Resources/Scenes/world.txt";
    EXPECT_EQ(Resolve("Resources/Scenes/world.txt"), there);
    EXPECT_EQ(Resolve("resources\\SCENES\\World.TXT"), there);  // as the policy matches names
    EXPECT_EQ(Resolve("Resources"), root + "/bin/Resources");
    // A write goes where the name says: the working folder has no Resources/ to write in.
    EXPECT_EQ(Resolve("Resources/Scenes/world.txt", true), "<none>");
    // Other names, relative or absolute, are the working folder's or their own.
    WriteWholeFile(root + "/work/ResourcesList.txt", "");
    EXPECT_EQ(Resolve("ResourcesList.txt"), "ResourcesList.txt");
    EXPECT_EQ(Resolve("./Resources/Scenes/world.txt"), "<none>");
    EXPECT_EQ(Resolve(root + "/Data/abc.TXT"), root + "/Data/abc.TXT");
    // The result must fit the buffer whole, the folder included.
    char buffer[4096];
    EXPECT_EQ(PlatformResolvePath("Resources/Scenes/world.txt", false, buffer, there.size()), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // Put back: the working folder's again.
    PlatformResourcesChoose(nullptr, "", "");
    EXPECT_EQ(Resolve("Resources/Scenes/world.txt"), "<none>");
}

}  // namespace
