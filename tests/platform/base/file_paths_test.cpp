// The path policy: a name resolves as given when it exists, else component by component
// without regard to ASCII case (the first match in byte order), with '\' taken as '/'; for
// writing only the folders must exist and the file name stays as written; a result that
// does not fit the buffer is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
