// The session's variables as the platform reads them at its first call: a frame count, a
// capture name or a script name that cannot be used stops the process with status 2 and
// one line, the value's bytes that do not print written as \xNN.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/platform/support/platform_test_support.h"

namespace {

// Each row is a fresh process: the variables are read once, when the platform starts. A
// refused row gives the whole line on standard error; an accepted one runs on, silent.
TEST(SessionStartupTest, AVariableThatCannotBeUsedStopsTheProgramWithOneLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char* name;
        const char* value;
        const char* refusal;          // null: accepted
        const char* shown = nullptr;  // the value as the line quotes it, if not as set
    };
    const Row rows[] = {
        {"KORVEL_FRAMES", "99999999999999999999",
         "is out of range (0 to 18446744073709551615 frames)"},
        {"KORVEL_FRAMES", "18446744073709551616",
         "is out of range (0 to 18446744073709551615 frames)"},
        {"KORVEL_FRAMES", "18446744073709551615", nullptr},
        {"KORVEL_FRAMES", "000000000000000000000000001", nullptr},
        {"KORVEL_FRAMES", "ten", "is not a number of frames"},
        {"KORVEL_FRAMES", "99999999999999999999x", "is not a number of frames"},
        {"KORVEL_FRAMES", "-1", "is not a number of frames"},
        {"KORVEL_FRAMES", " ", "is not a number of frames"},
        {"KORVEL_CAPTURE", " ", "is blank, not a file name"},
        {"KORVEL_CAPTURE", " \t \n", "is blank, not a file name", " \\x09 \\x0a"},
        {"KORVEL_CAPTURE", " last frame.png", nullptr},
        // Blanks alone name no script either, as they name no capture.
        {"KORVEL_SCRIPT", "  ", "is blank, not a file name"},
        {"KORVEL_SCRIPT", "\t", "is blank, not a file name", "\\x09"},
        // A value's escape sequence is not sent to the terminal.
        {"KORVEL_FRAMES", "1\x1b[2J", "is not a number of frames", "1\\x1b[2J"},
        {"KORVEL_FREELIST_HEAP", "\x1b]0;x\x07", "is neither 1 nor 0", "\\x1b]0;x\\x07"},
    };
    const platform_test::ScopedEnvironment platform("KORVEL_PLATFORM", "headless");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + "='" + row.value + "'");
        const platform_test::ScopedEnvironment variable(row.name, row.value);
        const std::string said = std::string("korvel: ") + row.name + " '" +
                                 (row.shown != nullptr ? row.shown : row.value) + "' " +
                                 (row.refusal != nullptr ? row.refusal : "");
        const std::string line =
            row.refusal != nullptr ? "^" + platform_test::RegexLiteral(said) + "\n$" : "^$";
        EXPECT_EXIT(
            {
                platform_test::FirstPlatformCall();
                std::exit(0);
            },
            ::testing::ExitedWithCode(row.refusal != nullptr ? 2 : 0), line);
    }
}

}  // namespace
