// Re-timed input scripts, and the repository's scripts read by the platform's reader as
// the tests, the soak run and `make screenshot` hand them over.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/script.h"
#include "tests/support/file_bytes.h"
#include "tools/soak/cycle_script.h"

namespace {

constexpr uint64_t kCycleFrames = kDemoCycleFrames;

std::string ReadSource(const char* path) {
    return ReadWholeFile(std::string(KORVEL_SOURCE_DIR) + "/" + path);
}

std::vector<ScriptEvent> Parse(const std::string& text) {
    std::vector<ScriptEvent> events;
    std::string error;
    EXPECT_TRUE(ScriptParse(text, &events, &error)) << error;
    return events;
}

TEST(CycleScript, RepeatShiftsEachCycleByItsLength) {
    std::string out, error;
    ASSERT_TRUE(
        RepeatCycle("# a comment\nat 0 key k down  # held\n\nat 9 key k up\n", 10, 3, &out, &error))
        << error;
    EXPECT_EQ(out,
              "at 0 key k down\nat 9 key k up\n"
              "at 10 key k down\nat 19 key k up\n"
              "at 20 key k down\nat 29 key k up\n");
}

// A '#' inside double quotes is part of a path, as the script reader reads it; outside, it
// starts a comment. Before, every '#' was cut: the quoted path was left unclosed.
TEST(CycleScript, AHashInsideQuotesStaysInThePath) {
    std::string out, error;
    ASSERT_TRUE(RepeatCycle("at 3 capture \"shots/#1.png\" # the first\nat 4 quit # \"quoted\"\n",
                            10, 2, &out, &error))
        << error;
    EXPECT_EQ(out,
              "at 3 capture \"shots/#1.png\"\nat 4 quit\n"
              "at 13 capture \"shots/#1.png\"\nat 14 quit\n");
    const std::vector<ScriptEvent> events = Parse(out);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].paths, std::vector<std::string>{"shots/#1.png"});
}

// A double quote inside a word is part of it, and opens nothing: the comment starts where the
// script reader says. Before, the quote in it"s.3do was taken to open a quoted run, the '#'
// of the quoted path after it to start a comment, and the line was left unclosed.
TEST(CycleScript, AQuoteInsideAWordOpensNothing) {
    std::string out, error;
    ASSERT_TRUE(RepeatCycle("at 2 drop 1 2 it\"s.3do \"#b.3do\" # two\n", 10, 1, &out, &error))
        << error;
    EXPECT_EQ(out, "at 2 drop 1 2 it\"s.3do \"#b.3do\"\n");
    const std::vector<ScriptEvent> events = Parse(out);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].paths, (std::vector<std::string>{"it\"s.3do", "#b.3do"}));
}

// Every line the script reader takes as an event is re-timed, however its words are set apart:
// a byte-order mark before line 1, a tab after "at" or after the frame, "at" or the frame in
// double quotes. Before, such a line was kept as it stood in every cycle: its event ran at the
// same frame each time, and the mark, once past the script's start, made the run refuse the
// second cycle.
TEST(CycleScript, RepeatRetimesEveryEventTheReaderTakes) {
    std::string out, error;
    ASSERT_TRUE(
        RepeatCycle("\xEF\xBB\xBF# a cycle\nat\t3 key k down\nat 4\tkey k up\r\n"
                    "\"at\" 5 key k down\nat \"6\"key k up\n\"at\"7 quit\n",
                    10, 2, &out, &error))
        << error;
    const std::vector<ScriptEvent> events = Parse(out);
    std::vector<uint64_t> frames;
    for (const ScriptEvent& event : events)
        frames.push_back(event.frame);
    EXPECT_EQ(frames, (std::vector<uint64_t>{3, 4, 5, 6, 7, 13, 14, 15, 16, 17})) << out;
}

TEST(CycleScript, RepeatRefusesAnEventPastTheCycle) {
    std::string out, error;
    EXPECT_FALSE(RepeatCycle("at 3 key k down\nat 10 key k up\n", 10, 2, &out, &error));
    EXPECT_EQ(error, "line 2: the event 'at 10 key k up' lies outside a cycle of 10 frames");
}

TEST(CycleScript, DivideKeepsTheRestAndLeavesUntimedLines) {
    EXPECT_EQ(DivideFrames("at 4 drop 550 420 a.3do b.ant\nat 5 quit\nbogus line\nat x quit\n", 2),
              "at 2 drop 550 420 a.3do b.ant\nat 2 quit\nbogus line\nat x quit\n");
}

TEST(CycleScript, EventsBeforeKeepsWhatARunOfThatLengthReaches) {
    const std::string script =
        "# walk\nat 0 mouse 1 2\nat 2 key g down  # held\nbogus line\nat 3 key g up\n"
        "at 30 quit\n";
    EXPECT_EQ(EventsBefore(script, 3), "at 0 mouse 1 2\nat 2 key g down\nbogus line\n");
    EXPECT_EQ(EventsBefore(script, 4),
              "at 0 mouse 1 2\nat 2 key g down\nbogus line\nat 3 key g up\n");
    EXPECT_EQ(EventsBefore(script, 0), "bogus line\n");
    EXPECT_EQ(EventsBefore(script, UINT64_MAX),
              "at 0 mouse 1 2\nat 2 key g down\nbogus line\nat 3 key g up\nat 30 quit\n");
}

TEST(CycleScript, TheRepositoryScriptsReadWhenRetimed) {
    std::string repeated, error;
    ASSERT_TRUE(
        RepeatCycle(ReadSource("tests/e2e/cycle.script"), kCycleFrames, 3, &repeated, &error))
        << error;
    const std::vector<ScriptEvent> cycles = Parse(repeated);
    ASSERT_FALSE(cycles.empty());
    EXPECT_EQ(cycles.size() % 3, 0u);
    EXPECT_LT(cycles.back().frame, 3 * kCycleFrames);

    // Halved, the demo keeps every press and its release in distinct frames.
    for (uint64_t divisor : {1, 2}) {
        const std::vector<ScriptEvent> demo =
            Parse(DivideFrames(ReadSource("tests/e2e/demo.script"), divisor));
        for (size_t i = 0; i < demo.size(); ++i) {
            const ScriptEvent& press = demo[i];
            if ((press.type != ScriptEvent::Type::Key && press.type != ScriptEvent::Type::Button) ||
                !press.down)
                continue;
            for (size_t j = i + 1; j < demo.size(); ++j) {
                const ScriptEvent& release = demo[j];
                if (release.type == press.type && !release.down &&
                    release.scanCode == press.scanCode && release.button == press.button) {
                    EXPECT_GT(release.frame, press.frame) << "line " << press.line;
                    break;
                }
            }
        }
    }
    EXPECT_FALSE(Parse(ReadSource("docs/screenshot.script")).empty());
}

}  // namespace
