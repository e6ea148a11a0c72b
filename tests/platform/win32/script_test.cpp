// The input script's parser and its errors.
#include <cstdio>
#include <cstdlib>

#include "platform/win32/script.h"
#include "tests/platform/support/platform_test_support.h"
#include "tests/support/file_bytes.h"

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
    };
    for (const Case& c : cases) {
        std::vector<ScriptEvent> events;
        std::string error;
        std::string text = std::string("at 0 quit\n# fine\n") + c.line + "\nat 5 quit\n";
        EXPECT_FALSE(ScriptParse(text, &events, &error)) << c.line;
        EXPECT_EQ(error, std::string("line 3: ") + c.problem + ": " + c.line);
        EXPECT_TRUE(events.empty());
    }
}

// A malformed script stops the program at its first platform call, before any frame.
TEST(ScriptStartupTest, MalformedScriptStopsWithTheLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fixed name: the death test's child runs this body again and writes the same file,
    // which the parent removes (a folder of the child's own would outlive the child's exit).
    const std::string path = ::testing::TempDir() + "korvel_bad_script.txt";
    WriteWholeFile(path, "at 0 key escape down\nat 1 key escap down\n");
    setenv("KORVEL_PLATFORM", "headless", 1);
    setenv("KORVEL_SCRIPT", path.c_str(), 1);
    EXPECT_EXIT(
        {
            char title[100];
            LoadStringA(GetModuleHandleA(nullptr), 103, title, 100);
            std::exit(0);
        },
        ::testing::ExitedWithCode(2), "line 2: unknown key 'escap': at 1 key escap down");
    unsetenv("KORVEL_SCRIPT");
    unsetenv("KORVEL_PLATFORM");
    std::remove(path.c_str());
}

}  // namespace
