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
#include <string>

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

}  // namespace
