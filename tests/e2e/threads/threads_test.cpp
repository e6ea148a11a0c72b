// The program's pictures at every drawing-thread count: one run of a script (the start view,
// a turn of the camera, a model and an animation dropped, a model faded by keypad minus, the
// frame-rate overlay's glyph texture written and drawn in every frame) at KORVEL_THREADS 1, 2,
// 3, 4, 7, 8 and unset gives captures identical byte for byte, and the session line says the
// count in use: the variable's, the cores the process may use when unset, 1 with the
// reference rasterizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/drawing_threads.h"
#include "tests/e2e/program_run.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"

namespace {

constexpr const char* kFrames = "33";

// Captured at the end of each step; each step changes the picture.
const char* const kCaptures[] = {"start.png", "turned.png", "dropped.png", "faded.png"};

std::string Script(const TempFolder& folder) {
    const auto at = [&](const char* name) { return " \"" + folder.Path(name) + "\"\n"; };
    return "at 2 capture" + at("start.png") +
           "at 4 button right down\n"
           "at 5 mouse 460 300\n"
           "at 6 mouse 520 300\n"
           "at 7 mouse 580 320\n"
           "at 8 button right up\n"
           "at 10 capture" +
           at("turned.png") +
           "at 11 drop 550 420 Resources/Models/mannequin.3do\n"
           "at 13 drop 550 420 Resources/Anims/wave.ant\n"
           "at 18 capture" +
           at("dropped.png") +
           "at 19 key kp_minus down\n"
           "at 30 key kp_minus up\n"
           "at 32 capture" +
           at("faded.png");
}

// KORVEL_THREADS unset in this process (the runs' "unset" row) and put back at the end.
class ThreadsUnset {
  public:
    ThreadsUnset() {
        if (const char* old = std::getenv(kDrawingThreadsVariable)) {
            old_ = old;
        }
        unsetenv(kDrawingThreadsVariable);
    }
    ~ThreadsUnset() {
        if (old_) {
            setenv(kDrawingThreadsVariable, old_->c_str(), 1);
        }
    }
    ThreadsUnset(const ThreadsUnset&) = delete;
    ThreadsUnset& operator=(const ThreadsUnset&) = delete;

  private:
    std::optional<std::string> old_;
};

std::string ThreadsWord(int count) {
    return std::to_string(count) + (count == 1 ? " thread" : " threads");
}

TEST(ProgramThreads, TheCapturesAreTheSameAtEveryCount) {
    const ThreadsUnset unset;
    struct Row {
        const char* threads;  // null: unset
        int inUse;
    };
    const int unsetCount = std::min(DrawingThreadsAvailable(), kDrawingThreadsMax);
    const Row rows[] = {
        {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"7", 7}, {"8", 8}, {nullptr, unsetCount}};
    std::vector<std::vector<uint8_t>> first;  // the captures at one thread
    for (const Row& row : rows) {
        SCOPED_TRACE(row.threads != nullptr ? std::string("KORVEL_THREADS ") + row.threads
                                            : std::string("KORVEL_THREADS unset"));
        TempFolder folder("korvel-threads");
        WriteWholeFile(folder.Path("steps.script"), Script(folder));
        std::map<std::string, std::string> env = {{"KORVEL_PLATFORM", "headless"},
                                                  {"KORVEL_CLOCK", "fixed:33333"},
                                                  {"KORVEL_FRAMES", kFrames},
                                                  {"KORVEL_SCRIPT", folder.Path("steps.script")}};
        if (row.threads != nullptr) {
            env[kDrawingThreadsVariable] = row.threads;
        }
        const e2e::RunResult result = e2e::RunProgram(KORVEL_BINARY_DIR, env);
        ASSERT_TRUE(result.exited && result.status == 0) << result.output;
        EXPECT_NE(result.output.find(std::string("korvel: ") + kFrames + " frames, " +
                                     ThreadsWord(row.inUse) + ", mean frame "),
                  std::string::npos)
            << result.output;
        std::vector<std::vector<uint8_t>> captures;
        for (const char* name : kCaptures) {
            bool opened = false;
            captures.push_back(ReadFileBytes(folder.Path(name), &opened));
            ASSERT_TRUE(opened) << name;
        }
        if (first.empty()) {
            // Each step shows something new: the camera turned, the models came, one faded.
            for (size_t i = 1; i < captures.size(); ++i) {
                EXPECT_NE(captures[i], captures[i - 1]) << kCaptures[i];
            }
            first = captures;
            continue;
        }
        for (size_t i = 0; i < captures.size(); ++i) {
            EXPECT_TRUE(captures[i] == first[i]) << kCaptures[i] << " differs from one thread's";
        }
    }
}

// The reference rasterizer draws on the program's thread whatever KORVEL_THREADS says.
TEST(ProgramThreads, TheReferenceRasterizerDrawsWithOneThread) {
    const e2e::RunResult result =
        e2e::RunProgram(KORVEL_BINARY_DIR, {{"KORVEL_PLATFORM", "headless"},
                                            {"KORVEL_CLOCK", "fixed:33333"},
                                            {"KORVEL_FRAMES", "2"},
                                            {"KORVEL_REFRAST", "1"},
                                            {"KORVEL_THREADS", "4"}});
    ASSERT_TRUE(result.exited && result.status == 0) << result.output;
    EXPECT_NE(result.output.find("korvel: 2 frames, 1 thread, mean frame "), std::string::npos)
        << result.output;
}

}  // namespace
