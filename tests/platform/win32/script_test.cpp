// The input script's parser and its errors.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/win32/script.h"
#include "tests/platform/support/platform_test_support.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"

namespace {

TEST(ScriptTest, ParsesEveryEventKind) {
    const std::string text =
        "# a comment\n"
        "\n"
        "at 2 key kp_plus down   # trailing comment\n"
        "at 0 mouse -5 7\n"
        "at 1 button middle up\r\n"
        "at 1 wheel -3\n"
        "at 3 drop 10 20 a.3do \"b c.ant\"\n"
        "at 3 focus lost\n"
        "at 4 capture shot.png\n"
        "at 5 quit\n";
    std::vector<ScriptEvent> events;
    std::string error;
    ASSERT_TRUE(ScriptParse(text, &events, &error)) << error;
    ASSERT_EQ(events.size(), 8u);
    // Sorted by frame, file order kept within a frame.
    EXPECT_EQ(events[0].type, ScriptEvent::Type::Mouse);
    EXPECT_EQ(events[0].x, -5);
    EXPECT_EQ(events[0].y, 7);
    EXPECT_EQ(events[1].type, ScriptEvent::Type::Button);
    EXPECT_EQ(events[1].button, 2);
    EXPECT_FALSE(events[1].down);
    EXPECT_EQ(events[2].type, ScriptEvent::Type::Wheel);
    EXPECT_EQ(events[2].steps, -3);
    EXPECT_EQ(events[3].type, ScriptEvent::Type::Key);
    EXPECT_EQ(events[3].scanCode, 0x4E);
    EXPECT_TRUE(events[3].down);
    EXPECT_EQ(events[3].line, 3u);
    EXPECT_EQ(events[4].type, ScriptEvent::Type::Drop);
    EXPECT_EQ(events[4].paths, (std::vector<std::string>{"a.3do", "b c.ant"}));
    EXPECT_EQ(events[5].type, ScriptEvent::Type::Focus);
    EXPECT_FALSE(events[5].down);
    EXPECT_EQ(events[6].type, ScriptEvent::Type::Capture);
    EXPECT_EQ(events[6].paths.front(), "shot.png");
    EXPECT_EQ(events[7].type, ScriptEvent::Type::Quit);
    EXPECT_EQ(events[7].frame, 5u);
}

TEST(ScriptTest, MalformedLinesAreNamed) {
    struct Case {
        const char* line;
        const char* problem;
    };
    const Case cases[] = {
        {"key escape down", "expected 'at N EVENT ...'"},
        {"at x key escape down", "bad frame number 'x'"},
        {"at -1 quit", "bad frame number '-1'"},
        {"at 1 key nosuch down", "unknown key 'nosuch'"},
        {"at 1 key g sideways", "a key goes 'down' or 'up'"},
        {"at 1 key g", "'key' takes a key name and down or up"},
        {"at 1 mouse 1", "'mouse' takes X and Y"},
        {"at 1 mouse 1 y", "bad coordinates"},
        {"at 1 button thumb down", "unknown button 'thumb'"},
        {"at 1 wheel lots", "bad wheel steps 'lots'"},
        {"at 1 drop 1 2", "'drop' takes X, Y and at least one path"},
        {"at 1 drop 1 2 \"open", "unclosed quote"},
        {"at 1 focus maybe", "'focus' takes lost or gained"},
        {"at 1 capture", "'capture' takes one path"},
        {"at 1 quit now", "'quit' takes nothing"},
        {"at 1 jump", "unknown event 'jump'"},
        {"at 99999999999999999999 quit", "bad frame number '99999999999999999999'"},
        // A frame number is read as KORVEL_FRAMES is: digits alone, at most 2^64 - 1.
        {"at 18446744073709551616 quit", "bad frame number '18446744073709551616'"},
        {"at +1 quit", "bad frame number '+1'"},
        {"at -0 quit", "bad frame number '-0'"},
        {"at \" 1\" quit", "bad frame number ' 1'"},
        {"at 0x10 quit", "bad frame number '0x10'"},
        {"at 1e3 quit", "bad frame number '1e3'"},
        {"at \"\" quit", "bad frame number ''"},
        {"at 1 capture \"\"", "an empty path"},
        {"at 1 drop 1 2 a.3do \"\"", "an empty path"},
        {"at 1 capture \"  \"", "a path of blanks alone"},
        {"at 1 drop 1 2 a.3do \"   \" b.3do", "a path of blanks alone"},
        {"at 1 capture \"a.png", "unclosed quote"},
    };
    for (const Case& c : cases) {
        std::vector<ScriptEvent> events;
        std::string error;
        std::string text = std::string("at 0 quit\n# fine\n") + c.line + "\nat 5 quit\n";
        EXPECT_FALSE(ScriptParse(text, &events, &error)) << c.line;
        EXPECT_EQ(error, std::string("line 3: ") + c.problem + ": " + c.line);
        EXPECT_TRUE(events.empty());
    }
    // Every kind of blank counts, as in a variable's file name; the message shows them escaped.
    std::vector<ScriptEvent> events;
    std::string error;
    EXPECT_FALSE(ScriptParse("at 1 capture \" \v\f \"\n", &events, &error));
    EXPECT_EQ(error, "line 1: a path of blanks alone: at 1 capture \" \\x0b\\x0c \"");
}

// Frame numbers run as far as KORVEL_FRAMES does, to 2^64 - 1; leading zeros are taken. Before,
// they ended at 2^63 - 1: "at 9223372036854775808 quit" was a bad frame number.
TEST(ScriptTest, FrameNumbersRunToTheLargestCount) {
    struct Case {
        const char* number;
        uint64_t frame;
    };
    const Case cases[] = {
        {"0", 0},
        {"007", 7},
        {"9223372036854775807", 9223372036854775807u},
        {"9223372036854775808", 9223372036854775808u},
        {"18446744073709551615", UINT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        std::vector<ScriptEvent> events;
        std::string error;
        ASSERT_TRUE(ScriptParse(std::string("at ") + c.number + " quit\nat 3 key g down\n", &events,
                                &error))
            << error;
        ASSERT_EQ(events.size(), 2u);
        // Sorted by frame: the largest numbers come last.
        const ScriptEvent& quit = events[c.frame < 3 ? 0 : 1];
        EXPECT_EQ(quit.type, ScriptEvent::Type::Quit);
        EXPECT_EQ(quit.frame, c.frame);
    }
}

// '#' starts a comment outside double quotes only; a quoted path keeps its '#' and spaces.
TEST(ScriptTest, AHashInsideQuotesIsPartOfThePath) {
    struct Case {
        const char* line;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"at 2 drop 550 420 \"a#b/m.3do\"", {"a#b/m.3do"}},
        {"at 2 drop 550 420 \"a # b.3do\" c.ant # two files", {"a # b.3do", "c.ant"}},
        {"at 2 capture \"#1.png\"#comment", {"#1.png"}},
        {"at 2 capture shot#1.png", {"shot"}},  // unquoted: the comment starts at '#'
        {"at 2 capture a.png # \"a comment's quote", {"a.png"}},
    };
    for (const Case& c : cases) {
        std::vector<ScriptEvent> events;
        std::string error;
        ASSERT_TRUE(ScriptParse(std::string(c.line) + "\n", &events, &error)) << c.line << error;
        ASSERT_EQ(events.size(), 1u) << c.line;
        EXPECT_EQ(events[0].paths, c.paths) << c.line;
    }
}

// A UTF-8 byte-order mark before line 1 is skipped; anywhere else it is a stray byte like
// any other, shown escaped.
TEST(ScriptTest, AByteOrderMarkBeforeLineOneIsSkipped) {
    std::vector<ScriptEvent> events;
    std::string error;
    ASSERT_TRUE(
        ScriptParse("\xEF\xBB\xBF"
                    "at 3 quit\n",
                    &events, &error))
        << error;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].frame, 3u);
    EXPECT_EQ(events[0].line, 1u);
    EXPECT_FALSE(
        ScriptParse("at 0 quit\n\xEF\xBB\xBF"
                    "at 3 quit\n",
                    &events, &error));
    EXPECT_EQ(error, "line 2: expected 'at N EVENT ...': \\xef\\xbb\\xbfat 3 quit");
}

// The script text an error quotes is printable: control bytes and malformed UTF-8 are
// escaped (a terminal would take ESC [ ... as a command), well-formed UTF-8 stays, and a
// long line is cut.
TEST(ScriptTest, ErrorsShowTheScriptTextEscaped) {
    struct Case {
        std::string line;
        std::string error;
    };
    const std::string longWord(300, 'k');
    const Case cases[] = {
        {"at 1 key \x1b[2J down", "line 1: unknown key '\\x1b[2J': at 1 key \\x1b[2J down"},
        {"at 1\x07 quit", "line 1: bad frame number '1\\x07': at 1\\x07 quit"},
        {"at 1 jump\xff\xfe", "line 1: unknown event 'jump\\xff\\xfe': at 1 jump\\xff\\xfe"},
        {"at 1 key \xc3\xa9 down", "line 1: unknown key '\xc3\xa9': at 1 key \xc3\xa9 down"},
        {"at 1 key \xe2\x80\xae"
         "abc down",
         "line 1: unknown key '\\xe2\\x80\\xae"
         "abc': at 1 key \\xe2\\x80\\xae"
         "abc down"},
        // Isolates and the Arabic letter mark, which reorder the line a terminal shows.
        {"at 1 key \xe2\x80\xae"
         "ab\xe2\x81\xa6"
         "c\xd8\x9c down",
         "line 1: unknown key '\\xe2\\x80\\xae"
         "ab\\xe2\\x81\\xa6"
         "c\\xd8\\x9c': at 1 key \\xe2\\x80\\xae"
         "ab\\xe2\\x81\\xa6"
         "c\\xd8\\x9c down"},
        {"at 1 key " + longWord + " down", "line 1: unknown key '" + longWord.substr(0, 160) +
                                               "...': at 1 key " + longWord.substr(0, 151) + "..."},
    };
    for (const Case& c : cases) {
        std::vector<ScriptEvent> events;
        std::string error;
        EXPECT_FALSE(ScriptParse(c.line + "\n", &events, &error));
        EXPECT_EQ(error, c.error);
    }
}

// The script file is read with a bound: at most one byte past kScriptSizeLimit, whatever the
// file is, so that an endless file or pipe is refused at once.
TEST(ScriptTest, ReadingAScriptFileIsBounded) {
    TempFolder folder("korvel-script");
    const std::string root = folder.Root().string();
    ASSERT_FALSE(root.empty());
    // Comment lines of 64 bytes, then one more byte.
    std::string full;
    while (full.size() < kScriptSizeLimit) {
        full += "# " + std::string(61, 'c') + "\n";
    }
    full.resize(kScriptSizeLimit);
    WriteWholeFile(root + "/full.txt", full);
    WriteWholeFile(root + "/over.txt", full + "\n");
    const std::string over =
        "is longer than " + std::to_string(kScriptSizeLimit) + " bytes, the most a script may hold";
    struct Case {
        std::string path;
        std::string reason;  // empty: read whole
    };
    const Case cases[] = {
        {root + "/full.txt", ""},
        {root + "/over.txt", over},
        {"/dev/zero", over},
        {root, "is a folder, not a script file"},
        // The system's reason, which tells a missing file from one that may not be read.
        {root + "/missing.txt", "cannot be read (No such file or directory)"},
        {root + "/full.txt/script.txt", "cannot be read (Not a directory)"},
        // Opened, then the first read fails: this process's memory at address 0 is unmapped.
        {"/proc/self/mem", "cannot be read (Input/output error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string text = "left over", reason;
        const bool read = ScriptReadFile(c.path.c_str(), &text, &reason);
        EXPECT_EQ(read, c.reason.empty());
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(text, c.reason.empty() ? full : std::string());
    }
    // A pipe that never ends.
    std::FILE* endless = popen("exec yes 'at 0 quit'", "r");
    ASSERT_NE(endless, nullptr);
    const std::string pipePath = "/dev/fd/" + std::to_string(fileno(endless));
    std::string text, reason;
    EXPECT_FALSE(ScriptReadFile(pipePath.c_str(), &text, &reason));
    EXPECT_EQ(reason, over);
    pclose(endless);
}

// The folder of a death test's files, one for each test process, so that two runs of the
// tests at once never share a file. The threadsafe style's child runs the test's body again
// from its start, in a process of its own: it takes its parent's folder (and writes the same
// files there), and only the parent removes it (the child's exit skips the body's end anyway).
class DeathTestFolder {
  public:
    DeathTestFolder()
        : owner_(::testing::internal::InDeathTestChild() ? getppid() : getpid()),
          path_(::testing::TempDir() + "korvel-script-" + std::to_string(owner_)) {
        std::error_code ignored;
        std::filesystem::create_directory(path_, ignored);
    }
    ~DeathTestFolder() {
        std::error_code ignored;
        if (owner_ == getpid())
            std::filesystem::remove_all(path_, ignored);
    }
    DeathTestFolder(const DeathTestFolder&) = delete;
    DeathTestFolder& operator=(const DeathTestFolder&) = delete;

    std::string Path(const std::string& name) const { return path_ + "/" + name; }

  private:
    pid_t owner_;
    std::string path_;
};

// A malformed script stops the program at its first platform call, before any frame.
TEST(ScriptStartupTest, MalformedScriptStopsWithTheLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const DeathTestFolder folder;
    const std::string path = folder.Path("bad_script.txt");
    WriteWholeFile(path, "at 0 key escape down\nat 1 key escap down\n");
    setenv("KORVEL_PLATFORM", "headless", 1);
    setenv("KORVEL_SCRIPT", path.c_str(), 1);
    EXPECT_EXIT(
        {
            platform_test::FirstPlatformCall();
            std::exit(0);
        },
        ::testing::ExitedWithCode(2), "line 2: unknown key 'escap': at 1 key escap down");
    unsetenv("KORVEL_SCRIPT");
    unsetenv("KORVEL_PLATFORM");
}

// A script file too large to be one (here /dev/zero, which never ends, and a file one byte
// over the limit) stops the program with status 2 and a message naming the variable.
TEST(ScriptStartupTest, AnOversizedScriptStopsWithStatus2) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const DeathTestFolder folder;
    const std::string over = folder.Path("oversized_script.txt");
    WriteWholeFile(over, std::string(kScriptSizeLimit + 1, '\n'));
    setenv("KORVEL_PLATFORM", "headless", 1);
    for (const std::string& path : {over, std::string("/dev/zero")}) {
        setenv("KORVEL_SCRIPT", path.c_str(), 1);
        EXPECT_EXIT(
            {
                platform_test::FirstPlatformCall();
                std::exit(0);
            },
            ::testing::ExitedWithCode(2),
            "korvel: KORVEL_SCRIPT '" + path + "' is longer than 1048576 bytes")
            << path;
    }
    unsetenv("KORVEL_SCRIPT");
    unsetenv("KORVEL_PLATFORM");
}

}  // namespace
