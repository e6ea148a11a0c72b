// String, path and time helpers, and the default file functions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/file_functions.h"
#include "engine/core/string_helpers.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, since the table states only a direction: for -5 it is
// 0 - 1 = -1.
int Sign(int value) {
    return (value > 0) - (value < 0);
}

TEST(StringHelpers, CompareNoCaseFoldsOnlyAsciiLetters) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"abc", "ABD", -1},    {"", "", 0},       {"ABC", "abc", 0},
        {"abc", "ab", 1},      {"a[", "A{", -1},  {"\xE9", "\xC9", 1},
        {"Zebra", "apple", 1}, {nullptr, "x", 0}, {"x", nullptr, 0},
    };
    // In "a[" against "A{" the letters fold to the same value, but '[' (0x5B) and '{' (0x7B) lie
    // 32 apart just as letter cases do and must still differ. A null on either side gives 0, so a
    // result of 0 alone does not prove two equal strings. The check after the loop pins the exact
    // difference: -23 - (-55) = 32.
    for (const auto& c : cases) {
        EXPECT_EQ(Sign(StringCompareNoCase(c.a, c.b)), c.sign)
            << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
    }
    // Bytes above 127 compare as signed chars: é (0xE9) differs from É (0xC9).
    EXPECT_EQ(StringCompareNoCase("\xE9", "\xC9"),
              static_cast<signed char>(0xE9) - static_cast<signed char>(0xC9));
}

TEST(StringHelpers, CaseConversionAndSearch) {
    // The last byte, 0xE9, lies outside ASCII and has to come through both conversions unchanged.
    char text[] = "Mixed Case 123 \xE9";
    EXPECT_STREQ(StringToUpper(text), "MIXED CASE 123 \xE9");
    EXPECT_STREQ(StringToLower(text), "mixed case 123 \xE9");
    EXPECT_EQ(StringToUpper(nullptr), nullptr);
    const char* path = "a/b/c.txt";
    EXPECT_EQ(StringFindChar(path, '/'), path + 1);
    EXPECT_EQ(StringFindLastChar(path, '/'), path + 3);
    EXPECT_EQ(StringFindChar(path, 'z'), nullptr);
    EXPECT_EQ(StringFindLastChar(path, 'z'), nullptr);
    // Searching for 0 finds the terminator from either end; the path has 9 characters, so that is
    // path + 9.
    EXPECT_EQ(StringFindChar(path, 0), path + 9);
    EXPECT_EQ(StringFindLastChar(path, 0), path + 9);
    // The table's entries are these helpers.
    const StringFunctions* strings = EngineGetStringFunctions();
    EXPECT_EQ(strings->compareNoCase, StringCompareNoCase);
    EXPECT_EQ(strings->findLastChar, StringFindLastChar);
    char buffer[32];
    strings->format(buffer, "%s-%d", "x", 42);
    EXPECT_STREQ(buffer, "x-42");
    int value = 0;
    EXPECT_EQ(strings->scan("17", "%d", &value), 1);
    EXPECT_EQ(value, 17);
}

TEST(StringHelpers, CheckedCopiesFailRatherThanOverflow) {
    // Eight bytes hold seven characters and the terminator. "12345678" needs nine, so it is
    // refused and the old text stays whole.
    char buffer[8] = "keep";
    EXPECT_EQ(StringCopyChecked(buffer, sizeof(buffer), "12345678"), 0);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(StringCopyChecked(buffer, sizeof(buffer), "1234567"), 1);
    EXPECT_STREQ(buffer, "1234567");
    EXPECT_EQ(StringCopyChecked(buffer, sizeof(buffer), "ab"), 1);
    // "ab" and "cdefgh" make eight characters plus the terminator, one byte too many. The append
    // is refused as a whole, not cut to fit.
    EXPECT_EQ(StringAppendChecked(buffer, sizeof(buffer), "cdefgh"), 0);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(StringAppendChecked(buffer, sizeof(buffer), "cdef"), 1);
    EXPECT_STREQ(buffer, "abcdef");
    // With a capacity of 0 there is no room even for a terminator.
    EXPECT_EQ(StringCopyChecked(buffer, 0, "a"), 0);
}

TEST(PathHelpers, IsAbsoluteTable) {
    const struct {
        const char* path;
        bool absolute;
    } cases[] = {
        {"C:\\data", true}, {"c:file", true},     {"\\share\\x", true}, {"/usr/lib", false},
        {"1:\\x", false},   {"Resources", false}, {"", false},          {"C", false},
    };
    // A letter followed by a colon is enough, as in "c:file", and so is a leading backslash. A
    // leading slash, a digit before the colon or a lone letter is not.
    for (const auto& c : cases)
        EXPECT_EQ(PathIsAbsolute(c.path), c.absolute) << c.path;
    EXPECT_FALSE(PathIsAbsolute(nullptr));
}

TEST(TimeHelpers, TextNeedsRoomToSpare) {
    char buffer[40];
    std::memset(buffer, 'x', sizeof(buffer));
    // The text is 25 characters with its newline, so 26 bytes would just hold it with the
    // terminator. The helper still refuses 26 and wants 27.
    EXPECT_EQ(TimeGetText(buffer, 26), nullptr);
    EXPECT_EQ(buffer[0], 'x');  // left alone
    // Fatal on failure, because strlen would otherwise run over a buffer filled with 'x' and
    // holding no terminator.
    ASSERT_EQ(TimeGetText(buffer, 27), buffer);
    EXPECT_EQ(std::strlen(buffer), 25u);
    EXPECT_EQ(buffer[24], '\n');
    EXPECT_EQ(TimeGetText(buffer, 0), nullptr);
}

// A scratch folder for the file tests.
class FileFunctionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = scratch.Root().string();
        // With an empty root, Write would build paths such as "/text.txt" at the top of the file
        // system.
        ASSERT_FALSE(root.empty());
    }
    void Write(const std::string& relative, const std::string& content) {
        WriteWholeFile(root + "/" + relative, content);
    }
    std::string Read(const std::string& name, const char* mode) {
        const FileFunctions* files = EngineGetFileFunctions();
        void* handle = files->open(name.c_str(), mode);
        if (handle == nullptr)
            return "<none>";
        std::string content;
        char buffer[64];
        size_t count;
        // The element size is 1, so count is in bytes. A count of 0 ends the loop for an error as
        // well as for the end of the file; the eof check tells them apart.
        while ((count = files->read(buffer, 1, sizeof(buffer), handle)) > 0) {
            content.append(buffer, count);
        }
        EXPECT_NE(files->eof(handle), 0);
        EXPECT_EQ(files->close(handle), 0);
        return content;
    }
    TempFolder scratch{"korvel-files"};
    std::string root;
};

// Opening and testing names go through the platform's path policy (whose cases are
// platform/base's tests): a name in another case is found, and writing matches only the
// folders.
TEST_F(FileFunctionsTest, NamesResolveWithoutRegardToCase) {
    ASSERT_EQ(mkdir((root + "/Data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/Data/Sub").c_str(), 0755), 0);
    Write("Data/Sub/Only.bin", "only");
    EXPECT_EQ(Read(root + "\\DATA\\sub\\ONLY.BIN", "rb"), "only");
    EXPECT_EQ(Read(root + "/data/missing.txt", "rb"), "<none>");
    EXPECT_EQ(FileExists((root + "/DATA/SUB/only.bin").c_str()), 1);
    EXPECT_EQ(FileExists((root + "/DATA/SUB/none.bin").c_str()), 0);

    const FileFunctions* files = EngineGetFileFunctions();
    void* handle = files->open((root + "\\data\\sub\\New.TXT").c_str(), "wb");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(files->write("new", 1, 3, handle), 3u);
    EXPECT_EQ(files->close(handle), 0);
    struct stat info;
    // The exact spelling shows that the file went into the existing folders under the name as it
    // was given.
    EXPECT_EQ(stat((root + "/Data/Sub/New.TXT").c_str(), &info), 0);
    // A missing folder is not created for a file being written.
    EXPECT_EQ(files->open((root + "/nofolder/x.txt").c_str(), "wb"), nullptr);
}

TEST_F(FileFunctionsTest, TextModeReadsCrLfAsLf) {
    // Only a CR directly before an LF is dropped; the lone ones before "three" and at the end
    // stay.
    Write("text.txt", "one\r\ntwo\r\n\rthree\r");
    EXPECT_EQ(Read(root + "/text.txt", "r"), "one\ntwo\n\rthree\r");
    EXPECT_EQ(Read(root + "/text.txt", "rb"), "one\r\ntwo\r\n\rthree\r");

    const FileFunctions* files = EngineGetFileFunctions();
    void* handle = files->open((root + "/TEXT.TXT").c_str(), "r");
    ASSERT_NE(handle, nullptr);
    char line[16];
    ASSERT_NE(files->gets(line, sizeof(line), handle), nullptr);
    EXPECT_STREQ(line, "one\n");
    ASSERT_NE(files->gets(line, 4, handle), nullptr);  // at most capacity - 1 characters
    EXPECT_STREQ(line, "two");
    // Going back to the start after a partial line must give the first line again, translated as
    // before.
    EXPECT_EQ(files->seek(handle, 0, SEEK_SET), 0);
    ASSERT_NE(files->gets(line, sizeof(line), handle), nullptr);
    EXPECT_STREQ(line, "one\n");
    EXPECT_EQ(files->close(handle), 0);
}

}  // namespace
