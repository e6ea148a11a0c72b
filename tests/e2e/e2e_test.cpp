// korvel3d from start to end, headless on the fixed clock (16667 µs a frame): its first
// frame, a flight back to the glass, Escape, repeatability, the reference rasterizer,
// and a folder without resources. Expected regions come from the village layout and the
// camera projection below, never from a stored frame.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/toolkit2d/charset.h"
#include "tests/e2e/program_run.h"
#include "tests/e2e/view/start_view.h"
#include "tests/support/file_bytes.h"
#include "tests/support/little_endian_bytes.h"
#include "tests/support/noise_bytes.h"
#include "tests/support/pipe_reader.h"
#include "tests/support/running_program.h"
#include "tests/support/temp_files.h"
#include "tests/support/xvfb_server.h"
#include "tools/resgen/layout.h"

namespace {

using e2e::CountPixels;
using e2e::Counts;
using e2e::Cyan;
using e2e::kFigureHeight;
using e2e::kFigureWidth;
using e2e::Magenta;
using e2e::Picture;
using e2e::ProjectBox;
using e2e::ScreenBox;
using e2e::StartView;
using e2e::View;
using resgen::Vec;

using e2e::kClearColour;
constexpr double kStepMicroseconds = 16667;
// The glass frame's position in the village.
constexpr Vec kGlassPosition{-250, 230, 0};
const Vec kOrigin{0, 0, 0};

double DistanceToClear(const uint8_t* p) {
    double sum = 0;
    for (int c = 0; c < 3; ++c)
        sum += (p[c] - kClearColour[c]) * (p[c] - kClearColour[c]);
    return std::sqrt(sum);
}

// The row of the ground (z = 0) straight ahead at depth w along the view axis.
double GroundRowAtDepth(const View& view, double depth) {
    // p = P + w·forward + v·up with p.z = 0.
    const double v = (-view.position.z - depth * view.forward.z) / view.up.z;
    return e2e::Project(view, view.position + view.forward * depth + view.up * v).row;
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_ = folder_.Root().string();
        ASSERT_FALSE(scratch_.empty());
    }

    // Runs the program in the folder (the build tree's root by default), headless on
    // the fixed clock, and expects a clean exit with the status (0, or 3 where a capture
    // asked for was not written).
    e2e::RunResult Run(std::map<std::string, std::string> env,
                       const std::string& folder = KORVEL_BINARY_DIR, int status = 0) {
        env["KORVEL_PLATFORM"] = "headless";
        env["KORVEL_CLOCK"] = "fixed:16667";
        e2e::RunResult result = e2e::RunProgram(folder, env);
        EXPECT_TRUE(result.exited) << result.output;
        EXPECT_EQ(result.status, status) << result.output;
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
            EXPECT_EQ(result.output.find(report), std::string::npos) << result.output;
        return result;
    }
    std::string Script(const std::string& text) {
        const std::string path = scratch_ + "/script.txt";
        WriteWholeFile(path, text);
        return path;
    }
    Picture Read(const std::string& path) {
        Picture picture;
        std::string error;
        EXPECT_TRUE(e2e::ReadPicture(path, &picture, &error)) << error;
        return picture;
    }
    // The first frame, captured.
    Picture StartFrame(std::map<std::string, std::string> env = {}) {
        const std::string path = scratch_ + "/f0.png";
        env["KORVEL_FRAMES"] = "1";
        env["KORVEL_CAPTURE"] = path;
        Run(env);
        return Read(path);
    }

    TempFolder folder_{"korvel-e2e"};
    std::string scratch_;
};

TEST_F(ProgramTest, TheStartFrameShowsTheVillageAndTheCharacter) {
    const Picture frame = StartFrame();
    ASSERT_EQ(frame.width, 800);
    ASSERT_EQ(frame.height, 600);
    const View view = StartView();

    // The sky rows are the clear colour, except the frame-rate figure's corner.
    int skyPixels = 0, skyOff = 0, firstOffX = -1, firstOffY = -1;
    for (int y = 0; y <= 50; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            if (x < kFigureWidth && y < kFigureHeight)
                continue;
            const uint8_t* p = frame.At(x, y);
            ++skyPixels;
            if (!e2e::ClearColour(p)) {
                if (skyOff++ == 0) {
                    firstOffX = x;
                    firstOffY = y;
                }
            }
        }
    }
    EXPECT_EQ(skyOff, 0) << "of " << skyPixels << " sky pixels, the first at (" << firstOffX << ", "
                         << firstOffY << ")";

    // The character's shirt and trousers inside its projected box, and nowhere else.
    const ScreenBox character = e2e::CharacterBox(view, kOrigin);
    const Counts clothes = CountPixels(frame, character, e2e::CharacterPixel);
    EXPECT_GE(clothes.inside, 800);
    EXPECT_LT(clothes.outside, 50);
    // The glass is out of view: no cyan at all.
    const Counts cyan = CountPixels(frame, character, Cyan);
    EXPECT_EQ(cyan.inside + cyan.outside, 0);

    // Textured ground near the bottom, outside the character.
    double sum = 0, squares = 0;
    int count = 0;
    for (int y = 401; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            if (character.Holds(x, y))
                continue;
            const uint8_t* p = frame.At(x, y);
            const double luminance = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            sum += luminance;
            squares += luminance * luminance;
            ++count;
        }
    }
    const double mean = sum / count;
    EXPECT_GT(std::sqrt(squares / count - mean * mean), 8.0);

    // Fog: over the meadow's sightline, the far ground (depth 2500-4000) is nearer the
    // clear colour than the near ground (depth 800-1200).
    auto meanDistance = [&](double nearDepth, double farDepth) {
        const int rowTop = static_cast<int>(std::ceil(GroundRowAtDepth(view, farDepth)));
        const int rowBottom = static_cast<int>(std::floor(GroundRowAtDepth(view, nearDepth)));
        EXPECT_LT(rowTop, rowBottom);
        double total = 0;
        int pixels = 0;
        for (int y = rowTop; y <= rowBottom; ++y) {
            for (int x = 400; x <= 520; ++x) {
                total += DistanceToClear(frame.At(x, y));
                ++pixels;
            }
        }
        return total / std::max(pixels, 1);
    };
    EXPECT_LT(meanDistance(2500, 4000), meanDistance(800, 1200));
}

TEST_F(ProgramTest, FlyingBackTwentyFramesBringsTheGlassIntoView) {
    const std::string capture = scratch_ + "/f25.png";
    Run({{"KORVEL_SCRIPT", Script("at 1 key down down\nat 21 key down up\nat 25 capture " +
                                  capture + "\nat 26 quit\n")}});
    const Picture frame = Read(capture);

    // Twenty frames of Down move the camera back along its heading.
    const View view = e2e::StartViewMovedBack(e2e::FlightDistance(20, kStepMicroseconds));
    const ScreenBox glass = e2e::GlassBox(view, kGlassPosition);
    EXPECT_LT(glass.x1, 200);  // left of the view, where the layout puts it
    EXPECT_GE(CountPixels(frame, glass, Cyan).inside, 40);
    const ScreenBox character = e2e::CharacterBox(view, kOrigin);
    EXPECT_GE(CountPixels(frame, character, Magenta).inside, 100);
    EXPECT_GE(CountPixels(frame, character, e2e::Blue).inside, 100);
}

TEST_F(ProgramTest, EscapeEndsTheProgramWithItsSummary) {
    const e2e::RunResult result = Run({{"KORVEL_SCRIPT", Script("at 3 key escape down\n")}});
    // Frames 0-2 drew; frame 3 read Escape and ended the program, drawing nothing.
    EXPECT_NE(result.output.find("korvel: 3 frames"), std::string::npos) << result.output;
}

// Escape pressed and released between two polls still ends the program at the next one.
TEST_F(ProgramTest, AnEscapeTapShorterThanAFrameEndsTheProgram) {
    const e2e::RunResult result =
        Run({{"KORVEL_SCRIPT", Script("at 5 key escape down\nat 5 key escape up\n")}});
    EXPECT_NE(result.output.find("korvel: 5 frames"), std::string::npos) << result.output;
}

// While the window is inactive every poll fails: it must read as nothing held and no
// motion, so losing the focus stops what the last input did, as releasing it would.
// Each row: a script that loses the focus, one that lets go instead at the same frame;
// their frames 20 are alike, and unlike the start frame.
TEST_F(ProgramTest, LosingTheFocusStopsWhatTheLastInputDid) {
    struct Row {
        const char* name;
        const char* before;   // up to frame 3
        const char* release;  // at frame 4, instead of the focus loss
    };
    const Row rows[] = {
        {"a held arrow", "at 1 key down down\n", "at 4 key down up\n"},
        {"a wheel step", "at 3 wheel 1\n", ""},
        {"mouse look", "at 1 mouse 400 300\nat 2 button right down\nat 3 mouse 430 310\n",
         "at 4 button right up\n"},
    };
    const Picture start = StartFrame();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string lost = scratch_ + "/lost.png";
        const std::string released = scratch_ + "/released.png";
        const std::string end = "at 20 capture ";
        Run({{"KORVEL_SCRIPT", Script(std::string(row.before) + "at 4 focus lost\n" + end + lost +
                                      "\nat 21 quit\n")}});
        Run({{"KORVEL_SCRIPT",
              Script(std::string(row.before) + row.release + end + released + "\nat 21 quit\n")}});
        const Picture a = Read(lost), b = Read(released);
        EXPECT_FALSE(a.rgb == start.rgb);
        EXPECT_TRUE(a.rgb == b.rgb);
    }
}

// One wheel step away from the user zooms in by 1.1, one towards zooms out by 1.1, from
// the first step on. The view window goes from 0.7 × 0.5 to w × 3w/4 (w = 0.7/1.1 in,
// 0.7 × 1.1 out), so the picture scales about its centre by 0.7/w across and 0.5/(3w/4)
// down, and the character's area by their product: 1.1² × 0.5/0.525 = 1.1524 in, 0.7871
// out. Zoomed in, the frame shows only the still frame's middle (its feet leave the
// bottom), so the still area is counted there. Measured: 1.1516 and 0.7892.
TEST_F(ProgramTest, TheFirstWheelStepZoomsByTheStepInTheWheelsDirection) {
    const auto characterArea = [&](const char* events, const e2e::ScreenBox& box) {
        const std::string path = scratch_ + "/zoom.png";
        Run({{"KORVEL_SCRIPT",
              Script(std::string(events) + "at 3 capture " + path + "\nat 4 quit\n")}});
        return static_cast<double>(CountPixels(Read(path), box, e2e::CharacterPixel).inside);
    };
    const e2e::ScreenBox all{0, 0, 799, 599};
    const auto scales = [](double width) { return std::pair{0.7 / width, 0.5 / (0.75 * width)}; };
    // What the zoomed-in frame shows of the still one: the frame scaled down about its centre.
    const auto [inX, inY] = scales(0.7 / 1.1);
    const e2e::ScreenBox middle{
        static_cast<int>(std::ceil(400 - 400 / inX)), static_cast<int>(std::ceil(300 - 300 / inY)),
        static_cast<int>(400 + 400 / inX), static_cast<int>(300 + 300 / inY)};
    const double still = characterArea("", all);
    ASSERT_GT(still, 1000.0);
    EXPECT_NEAR(characterArea("at 1 wheel 1\n", all) / characterArea("", middle), inX * inY, 0.005)
        << "away: in";
    const auto [outX, outY] = scales(0.7 * 1.1);
    EXPECT_NEAR(characterArea("at 1 wheel -1\n", all) / still, outX * outY, 0.005)
        << "towards: out";
}

// A wheel spun on and on keeps the picture. Spun out for 1,000 frames (the zoom stops
// 50 steps out), then in for 50, the picture is that of 50 steps out and back (the
// zoom's height, 3/4 of the width, differs from the start's); spun in for 1,000 frames,
// the frame is still the character's colour from edge to edge (the start view's centre
// is on its shirt).
TEST_F(ProgramTest, ALongSpinOfTheWheelKeepsThePicture) {
    const auto capture = [&](const std::vector<std::pair<int, int>>& spins) {
        std::string events;
        int frame = 1;
        for (const auto& [steps, frames] : spins) {
            for (int i = 0; i < frames; ++i, ++frame) {
                if (steps != 0)
                    events +=
                        "at " + std::to_string(frame) + " wheel " + std::to_string(steps) + "\n";
            }
        }
        const std::string path = scratch_ + "/spin.png";
        Run({{"KORVEL_FRAMES", "0"},
             {"KORVEL_SCRIPT", Script(events + "at " + std::to_string(frame) + " capture " + path +
                                      "\nat " + std::to_string(frame + 1) + " quit\n")}});
        return Read(path);
    };
    // Out and back, captured at the same frame, so that the clock agrees.
    const Picture there = capture({{0, 950}, {-1, 50}, {1, 50}});
    const Picture spun = capture({{-1, 1000}, {1, 50}});
    const e2e::ScreenBox all{0, 0, 799, 599};
    ASSERT_GT(CountPixels(there, all, e2e::CharacterPixel).inside, 1000);
    const Counts differing = e2e::DifferingPixels(there, spun, all);
    EXPECT_EQ(differing.inside + differing.outside, 0);
    // In: the whole frame but the figure's corner.
    const int frameArea = 800 * 600 - kFigureWidth * kFigureHeight;
    EXPECT_GT(CountPixels(capture({{1, 1000}}), all, e2e::CharacterPixel).inside, 0.99 * frameArea);
}

// Mouse look turns by a fixed angle per unit of motion: the same hand movement gives the
// same picture at 100 and at 30 frames a second (the character turned out of view, so
// that its breathing, which follows the clock, is not in the picture).
TEST_F(ProgramTest, MouseLookTurnsAsFarAtAnyFrameRate) {
    const auto lookRight = [&](const char* clock) {
        const std::string path = scratch_ + "/look.png";
        const std::string script = Script(
            "at 1 mouse 400 300\nat 2 button right down\nat 3 mouse 520 300\n"
            "at 5 button right up\nat 6 capture " +
            path + "\nat 7 quit\n");
        const e2e::RunResult result = e2e::RunProgram(
            KORVEL_BINARY_DIR,
            {{"KORVEL_PLATFORM", "headless"}, {"KORVEL_CLOCK", clock}, {"KORVEL_SCRIPT", script}});
        EXPECT_TRUE(result.exited && result.status == 0) << result.output;
        return Read(path);
    };
    const Picture fast = lookRight("fixed:10000");
    const Picture slow = lookRight("fixed:33333");
    const Counts differing = e2e::DifferingPixels(fast, slow, e2e::ScreenBox{0, 0, -1, -1});
    EXPECT_EQ(differing.inside + differing.outside, 0);
    const Counts turned = e2e::DifferingPixels(fast, StartFrame(), e2e::ScreenBox{0, 0, -1, -1});
    EXPECT_GT(turned.outside, 100000);
}

// A value for each variable that cannot be used, by name (several for some).
std::vector<std::pair<std::string, std::string>> UnusableValues(const std::string& scratch) {
    return {
        {"KORVEL_FRAMES", "ten"},        {"KORVEL_SCRIPT", scratch + "/no-such-script"},
        {"KORVEL_SCRIPT", scratch},      {"KORVEL_CLOCK", "fixed:-5"},
        {"KORVEL_CLOCK", "fixed:0"},     {"KORVEL_CLOCK", "real"},
        {"KORVEL_PLATFORM", "wayland"},  {"KORVEL_CLOCK", "fixed:18446744073709551615"},
        {"KORVEL_FREELIST_HEAP", "yes"}, {"KORVEL_REFRAST", "yes"},
        {"KORVEL_CAPTURE", " "},         {"KORVEL_SCRIPT", "/dev/zero"},
        {"KORVEL_THREADS", "0"},         {"KORVEL_THREADS", "9"},
    };
}

// A variable whose value cannot be used stops the program before its first frame with
// status 2 and a message naming it, as a bad KORVEL_FRAMES or a missing script do.
TEST_F(ProgramTest, AnUnusableVariableStopsTheProgramWithStatus2) {
    for (const auto& [name, value] : UnusableValues(scratch_)) {
        SCOPED_TRACE(name + "=" + value);
        std::map<std::string, std::string> env = {{"KORVEL_PLATFORM", "headless"},
                                                  {"KORVEL_CLOCK", "fixed:16667"}};
        env[name] = value;
        const e2e::RunResult result = e2e::RunProgram(KORVEL_BINARY_DIR, env);
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.status, 2) << result.output;
        EXPECT_NE(result.output.find("korvel: " + name + " '" + value + "'"), std::string::npos)
            << result.output;
        EXPECT_EQ(result.output.find("frames,"), std::string::npos) << result.output;
    }
}

// The program takes no arguments: any argument stops it before anything is opened (its
// capture is not made, a bad variable is not reached), with one line naming the argument and
// the variables, status 2. --help or -h alone lists the variables, each with a few words, on
// standard output: the same names as the program refuses when their values cannot be used.
TEST_F(ProgramTest, ArgumentsAreRefusedAndHelpListsTheVariables) {
    std::vector<std::string> refused;
    for (const auto& [name, value] : UnusableValues(scratch_)) {
        if (std::find(refused.begin(), refused.end(), name) == refused.end())
            refused.push_back(name);
    }
    std::sort(refused.begin(), refused.end());
    const std::string capture = scratch_ + "/never.png";
    const std::map<std::string, std::string> env = {
        {"KORVEL_PLATFORM", "headless"}, {"KORVEL_FRAMES", "ten"}, {"KORVEL_CAPTURE", capture}};
    const std::vector<std::string> rows[] = {
        {"--frames", "5"}, {"foo"}, {"--help", "-h"}, {"\x1b[2J"}, {""}};
    for (const std::vector<std::string>& arguments : rows) {
        SCOPED_TRACE(arguments.front());
        e2e::RunOptions options;
        options.arguments = arguments;
        const e2e::RunResult result = e2e::RunProgram(KORVEL_BINARY_DIR, env, options);
        EXPECT_TRUE(result.exited && result.status == 2) << result.output;
        const std::string shown = arguments.front() == "\x1b[2J" ? "\\x1b[2J" : arguments.front();
        const std::string head = "korvel: argument '" + shown +
                                 "' is not taken: korvel3d takes no arguments; its settings are "
                                 "the variables ";
        const std::string tail = " (korvel3d --help says what each does)\n";
        ASSERT_EQ(result.output.rfind(head, 0), 0u) << result.output;
        ASSERT_TRUE(result.output.ends_with(tail)) << result.output;
        // The names, in any order: "A, B, C and D".
        std::string list =
            result.output.substr(head.size(), result.output.size() - head.size() - tail.size());
        std::vector<std::string> named;
        for (size_t start = 0; start <= list.size();) {
            size_t end = std::min(list.find(", ", start), list.find(" and ", start));
            named.push_back(list.substr(start, end - start));
            start = end == std::string::npos ? end : list.find(' ', end + 1) + 1;
        }
        std::sort(named.begin(), named.end());
        EXPECT_EQ(named, refused) << result.output;
    }
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        e2e::RunOptions options;
        options.arguments = {help};
        const e2e::RunResult result = e2e::RunProgram(KORVEL_BINARY_DIR, env, options);
        EXPECT_TRUE(result.exited && result.status == 0) << result.output;
        // The variables' lines: two blanks, the name, blanks, its few words.
        std::vector<std::string> listed;
        size_t at = 0;
        while ((at = result.output.find("\n  KORVEL_", at)) != std::string::npos) {
            const size_t name = at + 3;
            const size_t end = result.output.find(' ', name);
            ASSERT_NE(end, std::string::npos);
            listed.push_back(result.output.substr(name, end - name));
            const size_t words = result.output.find_first_not_of(' ', end);
            EXPECT_LT(words, result.output.find('\n', end)) << listed.back() << " has no words";
            at = end;
        }
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, refused) << result.output;
        // Where the session line goes once a capture took standard output.
        EXPECT_NE(result.output.find("on standard error\nwhen a capture went to standard output"),
                  std::string::npos)
            << result.output;
        EXPECT_EQ(result.output.find("korvel: "), std::string::npos) << result.output;  // no run
    }
    EXPECT_FALSE(std::filesystem::exists(capture));
    // A help that cannot be written is said, and is no success. Into a pipe whose reader has
    // left, once: ended by SIGPIPE, with no word.
    const std::pair<e2e::StandardOutput, const char*> unwritten[] = {
        {e2e::StandardOutput::Full, "No space left on device"},
        {e2e::StandardOutput::ClosedPipe, "Broken pipe"},
    };
    for (const auto& [output, reason] : unwritten) {
        SCOPED_TRACE(reason);
        e2e::RunOptions options;
        options.arguments = {"--help"};
        options.standardOutput = output;
        const e2e::RunResult result = e2e::RunProgram(KORVEL_BINARY_DIR, env, options);
        EXPECT_TRUE(result.exited && result.status == 3)
            << (result.exited ? "" : "killed by " + std::to_string(result.signal) + "\n")
            << result.output;
        EXPECT_EQ(result.output,
                  "korvel: standard output: cannot be written (" + std::string(reason) + ")\n");
    }
}

// A session line that cannot be written is said on standard error with the system's reason
// (onto /dev/full, with standard output closed, or into a pipe whose reader has left, as
// `>/dev/full`, `>&-` and `| true` leave it), and the run ends with status 3, as for a capture
// not written.
TEST_F(ProgramTest, ASessionLineThatCannotBeWrittenIsSaid) {
    const std::pair<e2e::StandardOutput, const char*> rows[] = {
        {e2e::StandardOutput::Full, "No space left on device"},
        {e2e::StandardOutput::Closed, "Bad file descriptor"},
        {e2e::StandardOutput::ClosedPipe, "Broken pipe"},
    };
    const std::string capture = scratch_ + "/last.png";
    for (const auto& [output, reason] : rows) {
        SCOPED_TRACE(reason);
        e2e::RunOptions options;
        options.standardOutput = output;
        const e2e::RunResult result = e2e::RunProgram(KORVEL_BINARY_DIR,
                                                      {{"KORVEL_PLATFORM", "headless"},
                                                       {"KORVEL_CLOCK", "fixed:16667"},
                                                       {"KORVEL_FRAMES", "1"},
                                                       {"KORVEL_CAPTURE", capture}},
                                                      options);
        EXPECT_TRUE(result.exited && result.status == 3) << result.output;
        EXPECT_EQ(result.output,
                  "korvel: standard output: cannot be written (" + std::string(reason) + ")\n");
        // The capture is not what failed: it is whole, and no other file took its number.
        EXPECT_EQ(Read(capture).width, 800);
    }
    // A capture named /dev/stdout with standard output closed reaches the /dev/null that holds
    // its number, which is no standard output to write the PNG into: the line is still asked of
    // standard output, and its failure said.
    SCOPED_TRACE("a capture into a closed standard output");
    e2e::RunOptions closed;
    closed.standardOutput = e2e::StandardOutput::Closed;
    const e2e::RunResult result = e2e::RunProgram(KORVEL_BINARY_DIR,
                                                  {{"KORVEL_PLATFORM", "headless"},
                                                   {"KORVEL_CLOCK", "fixed:16667"},
                                                   {"KORVEL_FRAMES", "1"},
                                                   {"KORVEL_CAPTURE", "/dev/stdout"}},
                                                  closed);
    EXPECT_TRUE(result.exited && result.status == 3) << result.output;
    EXPECT_EQ(result.output, "korvel: standard output: cannot be written (Bad file descriptor)\n");
}

// A capture into standard output (`KORVEL_CAPTURE=/dev/stdout ./korvel3d > shot.png`, or
// `| cat > shot.png`) is the whole PNG, byte for byte what a capture into a file gives, and the
// session line goes to standard error: by every name of standard output's file (/dev/stdout,
// /proc/self/fd/1, /dev/fd/1, the file's own path), from a script's capture, and from a
// numbered capture whose frame 1 is a link to /dev/stdout. A line that standard error then
// refuses (`2>/dev/full`) cannot be said, and the status is 3.
TEST_F(ProgramTest, ACaptureIntoStandardOutputIsAWholePngAndTheLineGoesToStandardError) {
    Run({{"KORVEL_FRAMES", "2"}, {"KORVEL_CAPTURE", scratch_ + "/ref%d.png"}});
    const std::string expected = ReadWholeFile(scratch_ + "/ref1.png");
    ASSERT_GT(expected.size(), 1000u);
    const std::string shot = scratch_ + "/shot.png";
    const std::string numbered = scratch_ + "/numbered";
    ASSERT_TRUE(std::filesystem::create_directory(numbered));
    ASSERT_EQ(symlink("/dev/stdout", (numbered + "/f1.png").c_str()), 0);
    using Variables = std::map<std::string, std::string>;
    struct Row {
        const char* name;
        e2e::StandardOutput output;
        Variables env;
        std::string named;       // the session line's captures
        bool errorFull = false;  // standard error onto /dev/full
    };
    const Row rows[] = {
        {"/dev/stdout into a file", e2e::StandardOutput::File,
         Variables{{"KORVEL_CAPTURE", "/dev/stdout"}}, "capture /dev/stdout"},
        {"/proc/self/fd/1 into a file", e2e::StandardOutput::File,
         Variables{{"KORVEL_CAPTURE", "/proc/self/fd/1"}}, "capture /proc/self/fd/1"},
        {"/dev/fd/1 into a file", e2e::StandardOutput::File,
         Variables{{"KORVEL_CAPTURE", "/dev/fd/1"}}, "capture /dev/fd/1"},
        {"the file's own path", e2e::StandardOutput::File, Variables{{"KORVEL_CAPTURE", shot}},
         "capture " + shot},
        {"/dev/stdout into a pipe", e2e::StandardOutput::Pipe,
         Variables{{"KORVEL_CAPTURE", "/dev/stdout"}}, "capture /dev/stdout"},
        {"a script's capture into a pipe", e2e::StandardOutput::Pipe,
         Variables{{"KORVEL_SCRIPT", Script("at 1 capture /dev/stdout\n")}}, "capture /dev/stdout"},
        {"a numbered capture into a pipe", e2e::StandardOutput::Pipe,
         Variables{{"KORVEL_CAPTURE", numbered + "/f%d.png"}},
         "captures " + numbered + "/f0.png, " + numbered + "/f1.png"},
        {"standard error onto /dev/full", e2e::StandardOutput::Pipe,
         Variables{{"KORVEL_CAPTURE", "/dev/stdout"}}, "", true},
    };
    const bool haveDevFull = std::filesystem::is_character_file("/dev/full");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.errorFull && !haveDevFull)
            continue;  // said below
        std::filesystem::remove(shot);
        Variables env = row.env;
        env["KORVEL_PLATFORM"] = "headless";
        env["KORVEL_CLOCK"] = "fixed:16667";
        env["KORVEL_FRAMES"] = "2";
        e2e::RunOptions options;
        options.standardOutput = row.output;
        options.standardOutputFile = shot;
        options.standardErrorFull = row.errorFull;
        const e2e::RunResult result = e2e::RunProgram(KORVEL_BINARY_DIR, env, options);
        EXPECT_TRUE(result.exited && result.status == (row.errorFull ? 3 : 0)) << result.output;
        const std::string shown =
            row.output == e2e::StandardOutput::File ? ReadWholeFile(shot) : result.standardOutput;
        EXPECT_TRUE(shown == expected) << shown.size() << " bytes, not the capture's "
                                       << expected.size() << "; begins " << shown.substr(0, 40);
        if (row.errorFull) {
            EXPECT_EQ(result.output, "");
            continue;
        }
        // Standard error alone: the session line is there, whole, naming the capture.
        EXPECT_EQ(result.output.rfind("korvel: 2 frames, ", 0), 0u) << result.output;
        EXPECT_TRUE(result.output.ends_with(", " + row.named + "\n")) << result.output;
    }
    if (!haveDevFull)
        GTEST_SKIP() << "/dev/full is not a character device here: its row was not run";
}

// The summary line names the captures written, the script's as well as KORVEL_CAPTURE's,
// and not one whose write failed; script events the frame limit cut off are counted on
// standard error.
TEST_F(ProgramTest, TheSummaryNamesTheCapturesWrittenAndTheEventsNotRun) {
    const std::string first = scratch_ + "/first.png";
    const std::string second = scratch_ + "/second.png";
    const std::string last = scratch_ + "/last.png";
    e2e::RunResult result =
        Run({{"KORVEL_FRAMES", "10"},
             {"KORVEL_CAPTURE", last},
             {"KORVEL_SCRIPT", Script("at 2 capture " + first + "\nat 4 capture " + second +
                                      "\nat 10 key g down\nat 12 key g up\nat 30 quit\n")}});
    EXPECT_NE(result.output.find("capture" + std::string("s ") + first + ", " + second + ", " +
                                 last + "\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("korvel: 3 script events at or after frame 10 were not run"),
              std::string::npos)
        << result.output;

    // A capture that cannot be written: the failure is said, the summary names nothing and
    // the status is 3; the run still runs to its end.
    const std::string unwritable = scratch_ + "/no/such/folder.png";
    result = Run({{"KORVEL_FRAMES", "2"}, {"KORVEL_CAPTURE", unwritable}}, KORVEL_BINARY_DIR, 3);
    EXPECT_NE(result.output.find("korvel: " + unwritable +
                                 ": cannot be opened for writing (No such file or directory)\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("korvel: 2 frames, "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(", capture none\n"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("not run"), std::string::npos) << result.output;
}

// A capture that fails keeps what was at its path and says why, in one line with the
// system's reason: through a link to /dev/full, under a file-size limit (50 blocks, as `ulimit
// -f 50`) over an earlier capture, and into a pipe whose reader leaves after 100 bytes (as
// `head -c 100`). Neither the limit nor the pipe ends the run by a signal: it draws its frame,
// gives its session line and ends with status 3.
TEST_F(ProgramTest, AFailedCaptureKeepsWhatWasAtItsPathAndSaysWhy) {
    struct Row {
        const char* name;
        std::string reason;
        uint64_t fileSizeLimit;
    };
    const Row rows[] = {
        {"full.png", "No space left on device", 0},
        {"old.png", "File too large", 50 * 1024},
        {"pipe.png", "Broken pipe", 0},
    };
    const std::vector<uint8_t> earlier(5000, 0x5a);
    const bool haveDevFull = std::filesystem::is_character_file("/dev/full");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.name == std::string("full.png") && !haveDevFull)
            continue;  // said below
        const std::string folder = scratch_ + "/" + std::to_string(&row - rows);
        const std::string path = folder + "/" + row.name;
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        const bool piped = row.name == std::string("pipe.png");
        pid_t reader = 0;
        if (row.name == std::string("full.png")) {
            ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
        } else if (row.name == std::string("old.png")) {
            WriteFileBytes(path, earlier);
        } else {
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            reader = PipeReaderLeavingEarly(path, 100);
        }
        const e2e::RunResult result = e2e::RunProgram(KORVEL_BINARY_DIR,
                                                      {{"KORVEL_PLATFORM", "headless"},
                                                       {"KORVEL_CLOCK", "fixed:16667"},
                                                       {"KORVEL_FRAMES", "1"},
                                                       {"KORVEL_CAPTURE", path}},
                                                      row.fileSizeLimit);
        if (piped) {
            EXPECT_TRUE(PipeReaderReadAll(reader));
        }
        EXPECT_TRUE(result.exited) << result.output;
        EXPECT_EQ(result.status, 3) << result.output;
        EXPECT_NE(
            result.output.find("korvel: " + path + ": cannot be written (" + row.reason + ")\n"),
            std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find("korvel: 1 frame, "), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(", capture none\n"), std::string::npos) << result.output;
        EXPECT_EQ(FolderNames(folder), std::vector<std::string>{row.name});  // no temporary left
    }
    EXPECT_EQ(ReadFileBytes(scratch_ + "/1/old.png"), earlier);
    EXPECT_TRUE(std::filesystem::is_fifo(scratch_ + "/2/pipe.png"));
    if (!haveDevFull)
        GTEST_SKIP() << "/dev/full is not a character device here: its row was not run";
    EXPECT_EQ(std::filesystem::read_symlink(scratch_ + "/0/full.png"), "/dev/full");
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

// A capture lands whole where its path leads: a new file, over an earlier capture, and
// through a link to an earlier capture, the link left a link.
TEST_F(ProgramTest, ACaptureReplacesAnEarlierFileAndFollowsALink) {
    const std::string folder = scratch_ + "/shots";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::vector<uint8_t> earlier(5000, 0x5a);
    WriteFileBytes(folder + "/old.png", earlier);
    WriteFileBytes(folder + "/target.png", earlier);
    ASSERT_EQ(symlink("target.png", (folder + "/link.png").c_str()), 0);
    const e2e::RunResult result =
        Run({{"KORVEL_FRAMES", "1"},
             {"KORVEL_CAPTURE", folder + "/link.png"},
             {"KORVEL_SCRIPT", Script("at 0 capture " + folder + "/new.png\nat 0 capture " +
                                      folder + "/old.png\n")}});
    EXPECT_NE(result.output.find("captures " + folder + "/new.png, " + folder + "/old.png, " +
                                 folder + "/link.png\n"),
              std::string::npos)
        << result.output;
    const Picture shown = Read(folder + "/new.png");
    EXPECT_EQ(shown.width, 800);
    EXPECT_TRUE(Read(folder + "/old.png").rgb == shown.rgb);
    EXPECT_TRUE(Read(folder + "/target.png").rgb == shown.rgb);
    EXPECT_EQ(std::filesystem::read_symlink(folder + "/link.png"), "target.png");
    EXPECT_EQ(FolderNames(folder),
              (std::vector<std::string>{"link.png", "new.png", "old.png", "target.png"}));
}

// A capture goes where a plain open for writing goes: into a deleted file the run was given
// open (by /proc/self/fd, written in place: nothing is made from the link's text), into
// both names of a file with two, and never over a running program (Text file busy, status 3,
// its bytes kept).
TEST_F(ProgramTest, ACaptureWritesWhereAPlainOpenWrites) {
    const std::string folder = scratch_ + "/shots";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const int held = open((folder + "/held.png").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(write(held, "before", 6), 6);
    ASSERT_EQ(unlink((folder + "/held.png").c_str()), 0);
    const std::vector<uint8_t> earlier(5000, 0x5a);
    WriteFileBytes(folder + "/first.png", earlier);
    ASSERT_EQ(link((folder + "/first.png").c_str(), (folder + "/second.png").c_str()), 0);
    const RunningProgram busy(folder + "/busy");
    ASSERT_GT(busy.Pid(), 0) << "a copy of sleep cannot run in " << folder;
    const std::vector<uint8_t> program = ReadFileBytes(folder + "/busy");
    const std::string heldPath = "/proc/self/fd/" + std::to_string(held);
    const e2e::RunResult result =
        Run({{"KORVEL_FRAMES", "1"},
             {"KORVEL_CAPTURE", heldPath},
             {"KORVEL_SCRIPT",
              Script("at 0 capture " + folder + "/first.png\nat 0 capture " + folder + "/busy\n")}},
            KORVEL_BINARY_DIR, 3);
    EXPECT_NE(result.output.find("korvel: " + folder +
                                 "/busy: cannot be opened for writing (Text file busy)\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("captures " + folder + "/first.png, " + heldPath + "\n"),
              std::string::npos)
        << result.output;
    const Picture shown = Read(folder + "/first.png");
    EXPECT_EQ(shown.width, 800);
    EXPECT_TRUE(Read(folder + "/second.png").rgb == shown.rgb);
    EXPECT_TRUE(Read(heldPath).rgb == shown.rgb);
    close(held);
    EXPECT_EQ(ReadFileBytes(folder + "/busy"), program);
    EXPECT_EQ(FolderNames(folder), (std::vector<std::string>{"busy", "first.png", "second.png"}));
}

// As root, in a folder that others may write with the sticky bit (as /tmp), owned by root: a
// link planted by another user (nobody) to a file of root's, and that user's own file, are
// refused with Permission denied and keep their bytes, the run ending with status 3; our own
// link there, and the link of a sticky folder's owner, are followed and the capture lands.
TEST_F(ProgramTest, ACaptureRefusesAnotherUsersLinkOrFileInAStickyFolder) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make another user's links and files: not run";
    constexpr uid_t kNobody = 65534;
    const std::string sticky = scratch_ + "/sticky", theirs = scratch_ + "/theirs";
    const std::string keep = scratch_ + "/keep";
    for (const std::string& folder : {sticky, theirs, keep})
        ASSERT_TRUE(std::filesystem::create_directory(folder));
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    ASSERT_EQ(chmod(theirs.c_str(), 01777), 0);
    ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
    const std::vector<uint8_t> secret(5000, 0x5a), planted(3000, 0xa5);
    WriteFileBytes(keep + "/secret.png", secret);
    ASSERT_EQ(chmod((keep + "/secret.png").c_str(), 0600), 0);
    WriteFileBytes(keep + "/ours.png", secret);
    WriteFileBytes(keep + "/owners.png", secret);
    const auto link = [](const std::string& text, const std::string& path, uid_t owner) {
        ASSERT_EQ(symlink(text.c_str(), path.c_str()), 0);
        ASSERT_EQ(lchown(path.c_str(), owner, owner), 0);
    };
    link(keep + "/secret.png", sticky + "/shot.png", kNobody);
    link(keep + "/ours.png", sticky + "/ours.png", 0);
    link(keep + "/owners.png", theirs + "/shot.png", kNobody);
    WriteFileBytes(sticky + "/planted.png", planted);
    ASSERT_EQ(chmod((sticky + "/planted.png").c_str(), 0666), 0);
    ASSERT_EQ(chown((sticky + "/planted.png").c_str(), kNobody, kNobody), 0);
    const e2e::RunResult result = Run(
        {{"KORVEL_FRAMES", "1"},
         {"KORVEL_CAPTURE", sticky + "/shot.png"},
         {"KORVEL_SCRIPT", Script("at 0 capture " + sticky + "/planted.png\nat 0 capture " +
                                  sticky + "/ours.png\nat 0 capture " + theirs + "/shot.png\n")}},
        KORVEL_BINARY_DIR, 3);
    for (const std::string& refused : {sticky + "/shot.png", sticky + "/planted.png"}) {
        EXPECT_NE(result.output.find("korvel: " + refused +
                                     ": cannot be opened for writing (Permission denied)\n"),
                  std::string::npos)
            << result.output;
    }
    EXPECT_NE(result.output.find(", captures " + sticky + "/ours.png, " + theirs + "/shot.png\n"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(ReadFileBytes(keep + "/secret.png"), secret);
    EXPECT_EQ(ReadFileBytes(sticky + "/planted.png"), planted);
    EXPECT_EQ(std::filesystem::read_symlink(sticky + "/shot.png"), keep + "/secret.png");
    const Picture ours = Read(keep + "/ours.png");
    EXPECT_EQ(ours.width, 800);
    EXPECT_TRUE(Read(keep + "/owners.png").rgb == ours.rgb);
    // No temporary file left anywhere.
    EXPECT_EQ(FolderNames(sticky),
              (std::vector<std::string>{"ours.png", "planted.png", "shot.png"}));
    EXPECT_EQ(FolderNames(keep),
              (std::vector<std::string>{"ours.png", "owners.png", "secret.png"}));
    EXPECT_EQ(FolderNames(theirs), std::vector<std::string>{"shot.png"});
}

// Whether the file is there and decodes whole.
bool WholePicture(const std::string& path) {
    e2e::Picture picture;
    std::string error;
    return e2e::ReadPicture(path, &picture, &error) && picture.width == 800 &&
           picture.height == 600;
}

// Waits bounded by wall time: a loaded machine (or the sanitized build) draws later, not less.
// A run that has drawn ends within a frame of the signal; one that does not end by then has
// not taken it, and is killed rather than waited for the runner's full limit.
constexpr auto kSignalWait = std::chrono::seconds(120);
constexpr auto kEndAfterSignal = std::chrono::seconds(60);

// A headless run with no frame limit ended by SIGTERM, SIGINT or SIGHUP ends as a close of
// its window does: the frame under way finishes, the last frame's capture is written whole,
// the session line is printed; then the process ends by that same signal (status 143, 130,
// 129 in a shell), and no temporary file is left. The script's capture at frame 2 tells when
// the run has drawn.
TEST_F(ProgramTest, ASignalEndsTheRunAsAClose) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string folder = scratch_ + "/" + std::to_string(signal);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        const std::string drawn = folder + "/drawn.png", last = folder + "/last.png";
        e2e::RunningProgram run(KORVEL_BINARY_DIR,
                                {{"KORVEL_PLATFORM", "headless"},
                                 {"KORVEL_CLOCK", "fixed:16667"},
                                 {"KORVEL_FRAMES", "0"},
                                 {"KORVEL_CAPTURE", last},
                                 {"KORVEL_SCRIPT", Script("at 2 capture " + drawn + "\n")}});
        ASSERT_TRUE(run.WaitUntil([&] { return std::filesystem::exists(drawn); }, kSignalWait));
        run.Signal(signal);
        const e2e::RunResult result = run.Finish(kEndAfterSignal);
        EXPECT_FALSE(result.exited) << result.output;
        EXPECT_EQ(result.signal, signal) << result.output;
        EXPECT_NE(result.output.find(", captures " + drawn + ", " + last + "\n"), std::string::npos)
            << result.output;
        EXPECT_EQ(result.output.rfind("korvel: ", 0), 0u) << result.output;
        EXPECT_TRUE(WholePicture(last));
        EXPECT_EQ(FolderNames(folder), (std::vector<std::string>{"drawn.png", "last.png"}));
    }
}

// Every frame captured (%d), ended by SIGTERM after a few: only whole PNGs, numbered from 0
// without a gap, as many as the session line says, and no temporary file.
TEST_F(ProgramTest, ASignalEndsANumberedCaptureRunWithWholeFiles) {
    const std::string folder = scratch_ + "/shots";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    e2e::RunningProgram run(KORVEL_BINARY_DIR, {{"KORVEL_PLATFORM", "headless"},
                                                {"KORVEL_CLOCK", "fixed:16667"},
                                                {"KORVEL_FRAMES", "0"},
                                                {"KORVEL_CAPTURE", folder + "/f%d.png"}});
    // f5.png is there from its frame's start (the name held, empty, until the whole PNG is
    // renamed over it): five whole files at least, past the four the session line lists.
    ASSERT_TRUE(
        run.WaitUntil([&] { return std::filesystem::exists(folder + "/f5.png"); }, kSignalWait));
    run.Signal(SIGTERM);
    const e2e::RunResult result = run.Finish(kEndAfterSignal);
    EXPECT_EQ(result.signal, SIGTERM) << result.output;
    const std::vector<std::string> names = FolderNames(folder);
    ASSERT_GE(names.size(), 5u);
    for (size_t frame = 0; frame < names.size(); ++frame) {
        const std::string name = "f" + std::to_string(frame) + ".png";
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        EXPECT_TRUE(WholePicture(folder + "/" + name)) << name;
    }
    const std::string count = std::to_string(names.size());
    EXPECT_NE(result.output.find("korvel: " + count + " frames, "), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(", captures " + count + " files: " + folder + "/f0.png ... " +
                                 folder + "/f" + std::to_string(names.size() - 1) + ".png\n"),
              std::string::npos)
        << result.output;
}

// A capture being written: its temporary file in the folder, or the empty file that holds a
// new frame's name while its PNG is made.
bool CaptureUnderWay(const std::string& folder) {
    const std::vector<std::string> names = FolderNames(folder);
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        std::error_code error;
        return name.starts_with(".") || std::filesystem::file_size(folder + "/" + name, error) == 0;
    });
}

// Every other signal whose default action ends the process, sent while every frame is
// captured (%d) and a capture is being written: the run ends at once by that signal, and what
// the writer made for the capture (its temporary, or the empty file holding its name) is
// removed. Before, its `.fN.png.korvel-PID-N` was left.
TEST_F(ProgramTest, AnEndingSignalDuringNumberedCapturesLeavesNoTemporaryFile) {
    for (const int signal : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        const std::string folder = scratch_ + "/" + sigabbrev_np(signal);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        e2e::RunningProgram run(KORVEL_BINARY_DIR, {{"KORVEL_PLATFORM", "headless"},
                                                    {"KORVEL_CLOCK", "fixed:33333"},
                                                    {"KORVEL_FRAMES", "0"},
                                                    {"KORVEL_CAPTURE", folder + "/f%d.png"}});
        ASSERT_TRUE(run.WaitUntil(
            [&] { return std::filesystem::exists(folder + "/f3.png") && CaptureUnderWay(folder); },
            kSignalWait));
        run.Signal(signal);
        const e2e::RunResult result = run.Finish(kEndAfterSignal);
        EXPECT_FALSE(result.exited) << result.output;
        EXPECT_EQ(result.signal, signal) << result.output;
        const std::vector<std::string> names = FolderNames(folder);
        EXPECT_GE(names.size(), 3u);
        for (const std::string& name : names) {
            EXPECT_TRUE(name.size() > 5 && name[0] == 'f' && name.ends_with(".png")) << name;
            EXPECT_TRUE(WholePicture(folder + "/" + name)) << name;
        }
    }
}

// The SDL window, under a private Xvfb server, ended by SIGTERM: the last frame's capture is
// whole and the process ends by the signal (the window shows no session line: that is the
// headless run's).
TEST_F(ProgramTest, SigtermEndsTheSdlWindowAsAClose) {
    XvfbServer server;
    std::string display;
    if (const std::string reason = server.Start(&display); !reason.empty())
        GTEST_SKIP() << reason;
    const std::string drawn = scratch_ + "/drawn.png", last = scratch_ + "/last.png";
    e2e::RunningProgram run(KORVEL_BINARY_DIR,
                            {{"KORVEL_PLATFORM", "sdl"},
                             {"DISPLAY", display},
                             {"SDL_VIDEODRIVER", "x11"},
                             {"SDL_RENDER_DRIVER", "software"},
                             {"KORVEL_CLOCK", "fixed:16667"},
                             {"KORVEL_CAPTURE", last},
                             {"KORVEL_SCRIPT", Script("at 2 capture " + drawn + "\n")}});
    ASSERT_TRUE(run.WaitUntil([&] { return std::filesystem::exists(drawn); }, kSignalWait));
    run.Signal(SIGTERM);
    const e2e::RunResult result = run.Finish(kEndAfterSignal);
    EXPECT_EQ(result.signal, SIGTERM) << result.output;
    EXPECT_TRUE(WholePicture(drawn));
    EXPECT_TRUE(WholePicture(last));
    EXPECT_EQ(FolderNames(scratch_),
              (std::vector<std::string>{"drawn.png", "last.png", "script.txt"}));
}

// An empty variable is the same as an unset one, for every variable: the program runs.
TEST_F(ProgramTest, AnEmptyVariableIsTheSameAsAnUnsetOne) {
    const std::vector<std::map<std::string, std::string>> rows = {
        {{"KORVEL_FRAMES", ""},
         {"KORVEL_CAPTURE", ""},
         {"KORVEL_REFRAST", ""},
         {"KORVEL_FREELIST_HEAP", ""},
         {"KORVEL_SCRIPT", Script("at 2 quit\n")}},
        {{"KORVEL_SCRIPT", ""}, {"KORVEL_FRAMES", "2"}},
    };
    for (const auto& row : rows) {
        const e2e::RunResult result = Run(row);
        EXPECT_EQ(result.output.find("korvel: KORVEL_"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("korvel: 2 frames, "), std::string::npos) << result.output;
    }
    // The platform and the clock, which Run sets, empty as well.
    const e2e::RunResult result = e2e::RunProgram(KORVEL_BINARY_DIR, {{"KORVEL_PLATFORM", ""},
                                                                      {"KORVEL_CLOCK", ""},
                                                                      {"KORVEL_FRAMES", "2"},
                                                                      {"DISPLAY", ""},
                                                                      {"WAYLAND_DISPLAY", ""}});
    EXPECT_TRUE(result.exited && result.status == 0) << result.output;
    EXPECT_NE(result.output.find("korvel: 2 frames, "), std::string::npos) << result.output;
}

// A capture asked for at the frame where the run ends, by a quit or by Escape, is not lost:
// it takes the last frame drawn (here frame 1, captured as well to compare). Asked for
// before any frame was drawn, it is counted among the events not run, and the program ends
// with status 3.
TEST_F(ProgramTest, ACaptureAtTheRunsLastFrameIsWritten) {
    const std::string shown = scratch_ + "/shown.png";
    const std::string last = scratch_ + "/last.png";
    for (const char* end : {"at 2 quit\n", "at 2 key escape down\n"}) {
        SCOPED_TRACE(end);
        const e2e::RunResult result =
            Run({{"KORVEL_SCRIPT",
                  Script("at 1 capture " + shown + "\nat 2 capture " + last + "\n" + end)}});
        EXPECT_NE(result.output.find(", captures " + shown + ", " + last + "\n"), std::string::npos)
            << result.output;
        EXPECT_EQ(result.output.find("not run"), std::string::npos) << result.output;
        const Picture a = Read(shown), b = Read(last);
        EXPECT_TRUE(a.width == 800 && a.rgb == b.rgb);
    }
    // Before any frame was drawn: a quit at frame 0, or Escape read at frame 0 (which runs
    // and draws nothing). The capture is not written: status 3.
    for (const char* end : {"at 0 quit\n", "at 0 key escape down\n"}) {
        SCOPED_TRACE(end);
        const e2e::RunResult result =
            Run({{"KORVEL_SCRIPT", Script(end + ("at 0 capture " + last + "\n"))}},
                KORVEL_BINARY_DIR, 3);
        EXPECT_NE(result.output.find("korvel: 1 script event at or after frame 0 was not run\n"),
                  std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find("korvel: 0 frames, capture none\n"), std::string::npos)
            << result.output;
    }
}

// SDL asked for where no display can be had: the program's own line alone says so (not the
// window libraries' own complaints, such as Wayland's about XDG_RUNTIME_DIR), and the run
// goes on headless.
TEST_F(ProgramTest, SdlWithoutADisplaySaysSoInOneLineAndRunsHeadless) {
    const e2e::RunResult result =
        e2e::RunProgram(KORVEL_BINARY_DIR, {{"KORVEL_PLATFORM", "sdl"},
                                            {"KORVEL_CLOCK", "fixed:16667"},
                                            {"KORVEL_FRAMES", "2"},
                                            {"DISPLAY", ""},
                                            {"WAYLAND_DISPLAY", ""},
                                            {"XDG_RUNTIME_DIR", ""}});
    EXPECT_TRUE(result.exited && result.status == 0) << result.output;
    EXPECT_EQ(result.output.rfind("korvel: no SDL display (", 0), 0u) << result.output;
    const size_t lineEnd = result.output.find("; running headless\n");
    ASSERT_NE(lineEnd, std::string::npos) << result.output;
    EXPECT_EQ(result.output.substr(lineEnd + 19).rfind("korvel: 2 frames, ", 0), 0u)
        << result.output;
    EXPECT_EQ(result.output.find("XDG_RUNTIME_DIR"), std::string::npos) << result.output;
    // The reason is the display that is missing, not the driver SDL fell to.
    EXPECT_EQ(result.output.rfind("korvel: no SDL display (no DISPLAY or WAYLAND_DISPLAY set);", 0),
              0u)
        << result.output;
}

TEST_F(ProgramTest, TwoRunsGiveTheSameStartFrame) {
    const std::string first = scratch_ + "/first.png";
    const std::string second = scratch_ + "/second.png";
    Run({{"KORVEL_FRAMES", "1"}, {"KORVEL_CAPTURE", first}});
    Run({{"KORVEL_FRAMES", "1"}, {"KORVEL_CAPTURE", second}});
    const Picture a = Read(first), b = Read(second);
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    EXPECT_TRUE(a.rgb == b.rgb);
}

TEST_F(ProgramTest, TheReferenceRasterizerDrawsTheSameStartFrame) {
    const Picture fast = StartFrame();
    const Picture reference = StartFrame({{"KORVEL_REFRAST", "1"}});
    ASSERT_EQ(fast.width, reference.width);
    ASSERT_EQ(fast.height, reference.height);
    EXPECT_FALSE(fast.rgb == reference.rgb);  // the reference device did draw this one
    // The fast rasterizer's tolerance against the reference: 99.5 % of the pixels within
    // 2 steps on every channel.
    size_t within = 0;
    const size_t pixels = static_cast<size_t>(fast.width) * static_cast<size_t>(fast.height);
    for (size_t i = 0; i < pixels; ++i) {
        bool close = true;
        for (int c = 0; c < 3; ++c)
            close = close && std::abs(fast.rgb[i * 3 + c] - reference.rgb[i * 3 + c]) <= 2;
        within += close;
    }
    EXPECT_GE(static_cast<double>(within) / static_cast<double>(pixels), 0.995);
}

// Where a world file's reals lie, found by walking its chunks: the world chunk (11) holds
// its struct, its material list (8) and its tree of plane (10) and leaf (9) chunks, each
// of these a header, a struct chunk (1) and what follows it.
struct WorldFileReals {
    size_t origin = 0;                      // the origin's x
    size_t rootPlane = 0;                   // the root plane's value; 0: the root is a leaf
    std::vector<size_t> leafBoxMinima;      // each leaf's box minimum
    std::vector<size_t> leafFirstVertices;  // each leaf's first vertex (leaves with vertices)
};

void WalkWorldSector(const std::vector<uint8_t>& bytes, size_t at, bool root,
                     WorldFileReals* reals) {
    const size_t structBody = at + 24;
    if (WordAt(bytes, at) == 10) {
        if (root)
            reals->rootPlane = structBody + 4;
        const size_t left = structBody + WordAt(bytes, at + 16);
        WalkWorldSector(bytes, left, false, reals);
        WalkWorldSector(bytes, left + 12 + WordAt(bytes, left + 4), false, reals);
        return;
    }
    ASSERT_EQ(WordAt(bytes, at), 9u) << at;
    reals->leafBoxMinima.push_back(structBody + 12);
    if (WordAt(bytes, structBody + 8) > 0)
        reals->leafFirstVertices.push_back(structBody + 44);
}

WorldFileReals WalkWorldFile(const std::vector<uint8_t>& bytes) {
    WorldFileReals reals;
    EXPECT_EQ(WordAt(bytes, 0), 11u);
    EXPECT_EQ(WordAt(bytes, 12), 1u);
    const size_t structBody = 24;
    reals.origin = structBody + 4;
    const size_t materials = structBody + WordAt(bytes, 16);
    EXPECT_EQ(WordAt(bytes, materials), 8u);
    WalkWorldSector(bytes, materials + 12 + WordAt(bytes, materials + 4), true, &reals);
    return reals;
}

// Without its world the demo has nothing to show: the program names the world file and
// the reason in one line on standard error and ends with status 1 before its first frame
// (no capture, no summary line). Rows: no Resources/ at all, a world file that is empty,
// holds garbage or is cut in half, a folder in its place, and the village with a NaN or
// an infinity in its origin, every leaf's first vertex, its root plane or every leaf's box
// minimum (a picture of nothing, holes, most of the world gone, a blank picture, were they
// taken).
TEST_F(ProgramTest, AWorldThatCannotBeReadStopsTheProgramBeforeItsFirstFrame) {
    namespace fs = std::filesystem;
    const std::string world = "Resources/Scenes/village.bsp";
    const std::string bytes = ReadWholeFile(std::string(KORVEL_BINARY_DIR) + "/" + world);
    ASSERT_GT(bytes.size(), 1000u);
    const std::vector<uint8_t> village(bytes.begin(), bytes.end());
    const WorldFileReals reals = WalkWorldFile(village);
    ASSERT_NE(reals.rootPlane, 0u);
    ASSERT_GT(reals.leafFirstVertices.size(), 1u);
    // The village with each offset's real replaced.
    const auto damaged = [&village](const std::vector<size_t>& offsets, float value) {
        std::vector<uint8_t> copy = village;
        for (size_t offset : offsets)
            SetWordAt(copy, offset, FloatBits(value));
        return std::string(copy.begin(), copy.end());
    };
    std::vector<size_t> boxMinima;
    for (size_t minimum : reals.leafBoxMinima) {
        for (size_t axis = 0; axis < 3; ++axis)
            boxMinima.push_back(minimum + 4 * axis);
    }
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* name;
        bool resources;
        std::string content;
        const char* reason;
        bool folder = false;  // a folder of that name instead of the file
    };
    const char* const noWorld = "holds no world (empty, or not a world file)";
    const Row rows[] = {
        {"no resources", false, "", "cannot be opened (missing or unreadable)"},
        {"empty", true, "", noWorld},
        {"garbage", true, std::string(4096, '\x5A'), noWorld},
        {"cut in half", true, bytes.substr(0, bytes.size() / 2), "holds a damaged world"},
        {"a folder", true, "", "is a folder, not a file", true},
        {"NaN at its origin", true, damaged({reals.origin}, nan), "holds a damaged world"},
        {"+infinity in every leaf's first vertex", true, damaged(reals.leafFirstVertices, infinity),
         "holds a damaged world"},
        {"NaN in its root plane", true, damaged({reals.rootPlane}, nan), "holds a damaged world"},
        {"-infinity in every leaf's box minimum", true, damaged(boxMinima, -infinity),
         "holds a damaged world"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string folder = scratch_ + "/run";
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (row.resources) {
            fs::copy(std::string(KORVEL_BINARY_DIR) + "/Resources", folder + "/Resources",
                     fs::copy_options::recursive);
            if (row.folder) {
                fs::remove(folder + "/" + world);
                fs::create_directory(folder + "/" + world);
            } else {
                WriteWholeFile(folder + "/" + world, row.content);
            }
        }
        // Without resources: a program of its own, away from the build tree's Resources/,
        // which it would read were its working folder without any.
        e2e::RunOptions options;
        if (!row.resources) {
            options.program = scratch_ + "/alone/korvel3d";
            fs::remove_all(scratch_ + "/alone");
            e2e::PlaceProgram(options.program);
        }
        const std::string capture = scratch_ + "/never.png";
        const e2e::RunResult result = e2e::RunProgram(folder,
                                                      {{"KORVEL_PLATFORM", "headless"},
                                                       {"KORVEL_CLOCK", "fixed:16667"},
                                                       {"KORVEL_CAPTURE", capture}},
                                                      options);
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.status, 1) << result.output;
        // After the reason, the folder read: the working folder, which holds the world, or where
        // none does each place (the program's own folder, then the data folder beside it).
        const std::string run = fs::canonical(folder).string();
        std::string places = "; read from the working folder " + run;
        if (!row.resources) {
            const fs::path alone = fs::canonical(scratch_ + "/alone");
            places = "; not in the working folder " + run + ", " + alone.string() + " or " +
                     (alone / KORVEL_DATA_FROM_BIN).lexically_normal().string();
        }
        EXPECT_NE(result.output.find("korvel: " + world + ": " + row.reason + places + "\n"),
                  std::string::npos)
            << result.output;
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
        EXPECT_EQ(result.output.find("frames"), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(capture));
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
            EXPECT_EQ(result.output.find(report), std::string::npos) << result.output;
    }
}

// A start-up file other than the world that is there but cannot be used (empty, garbage,
// cut short) is named on standard error with the reason; the program runs on with what it
// built and ends normally.
TEST_F(ProgramTest, ADamagedStartUpFileIsNamedAndTheProgramRunsOn) {
    namespace fs = std::filesystem;
    const auto original = [](const std::string& name) {
        return ReadWholeFile(std::string(KORVEL_BINARY_DIR) + "/" + name);
    };
    const std::string chains = original("Resources/IK/Test.kbc");
    const std::string floor = original("Resources/Floors/Village.FLR");
    ASSERT_NE(chains.find("IK_ArmL"), std::string::npos);
    ASSERT_GT(floor.size(), 100u);
    struct Row {
        const char* file;
        std::string content;
        std::string reason;
    };
    const Row rows[] = {
        {"Resources/Models/glass.3DO", std::string(2048, '\x5A'), "is not a model, or is damaged"},
        {"Resources/Anims/mirelstand.ant", "", "is empty"},
        // Cut inside the second of its three chains.
        {"Resources/IK/Test.kbc", chains.substr(0, chains.find("IK_ArmL")),
         "is cut short or damaged at line 3: 1 of its 3 IK chains read"},
        {"Resources/Floors/Village.FLR", floor.substr(0, floor.size() / 2),
         "is not a floor, or is damaged"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string folder = scratch_ + "/run";
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::copy(std::string(KORVEL_BINARY_DIR) + "/Resources", folder + "/Resources",
                 fs::copy_options::recursive);
        WriteWholeFile(folder + "/" + row.file, row.content);
        const e2e::RunResult result = e2e::RunProgram(folder, {{"KORVEL_PLATFORM", "headless"},
                                                               {"KORVEL_CLOCK", "fixed:16667"},
                                                               {"KORVEL_FRAMES", "3"}});
        EXPECT_TRUE(result.exited && result.status == 0) << result.output;
        EXPECT_NE(result.output.find("korvel: " + std::string(row.file) + ": " + row.reason + "\n"),
                  std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find("korvel: 3 frames"), std::string::npos) << result.output;
    }
}

// A texture whose file is there but cannot be opened is named with the system's reason, not
// called missing: with four descriptors (`prlimit --nofile=4`), the world's file holds the
// last one while its textures are read, and each of them says "Too many open files". The
// program runs on without them, as for any texture it cannot read.
TEST_F(ProgramTest, TexturesThatCannotBeOpenedAreNamedWithTheSystemsReason) {
#if defined(KORVEL_SANITIZED)
    GTEST_SKIP() << "the sanitizers' type check opens a pipe to read the memory it checks, "
                    "which four descriptors leave none for: it reports every call (the "
                    "optimised configuration runs this test; program_tests cover the loaders)";
#endif
    e2e::RunOptions options;
    options.openFileLimit = 4;
    const e2e::RunResult result = e2e::RunProgram(
        KORVEL_BINARY_DIR,
        {{"KORVEL_PLATFORM", "headless"}, {"KORVEL_CLOCK", "fixed:16667"}, {"KORVEL_FRAMES", "2"}},
        options);
    EXPECT_TRUE(result.exited && result.status == 0) << result.output;
    std::vector<std::string> named;
    for (const char* texture : resgen::kWorldMaterialTextures) {
        const std::string line = std::string("korvel: ") + resgen::kTextureFolder + texture +
                                 ": cannot be opened (Too many open files)\n";
        if (std::find(named.begin(), named.end(), line) == named.end())
            named.push_back(line);
    }
    ASSERT_FALSE(named.empty());
    for (const std::string& line : named)
        EXPECT_NE(result.output.find(line), std::string::npos) << line << result.output;
    EXPECT_EQ(result.output.find("no readable image"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("korvel: 2 frames, "), std::string::npos) << result.output;
}

// Drag-and-drop. A dropped model stands where the start camera's line through the drop
// point (550, 420) meets the floor, the plaza's ground at z = 0: about (193, 143). The
// mannequin, like the character, fits the first box around that stand point, and with its
// arm raised high to wave the second (an arm's reach more sideways and up).
constexpr Vec kDropStandPoint{193, 143, 0};
constexpr const char* kMannequin = "Resources/Models/mannequin.3do";
constexpr const char* kWave = "Resources/Anims/wave.ant";

// Pixels where two frames differ, of one size.
Counts Differences(const Picture& a, const Picture& b, const ScreenBox& box) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    return e2e::DifferingPixels(a, b, box);
}

class DropTest : public ProgramTest {
  protected:
    // Frame 20 of a run whose script is the text before it.
    Picture Frame20(const std::string& name, const std::string& events) {
        const std::string capture = scratch_ + "/" + name + ".png";
        Run({{"KORVEL_SCRIPT", Script(events + "at 20 capture " + capture + "\nat 21 quit\n")}});
        return Read(capture);
    }
};

TEST_F(DropTest, TheDroppedMannequinStandsWhereTheProjectionPutsItAndWaves) {
    const Picture plain = Frame20("plain", "");
    const Picture still = Frame20("still", std::string("at 2 drop 550 420 ") + kMannequin + "\n");
    // The animation's name first: models load before animations whatever the order.
    const Picture waving = Frame20("waving", std::string("at 2 drop 550 420 ") + kWave + " " +
                                                 kMannequin + " notes.txt README\n");
    const View view = StartView();
    const ScreenBox box = e2e::MannequinBox(view, kDropStandPoint);
    const ScreenBox wavingBox = e2e::WavingMannequinBox(view, kDropStandPoint);

    // The mannequin shows in its box, and only there.
    const Counts shown = Differences(plain, still, box);
    EXPECT_GE(shown.inside, 300);
    EXPECT_EQ(shown.outside, 0);
    // The wave moves it: the waving frame differs from the still one, around it alone,
    // and its hand rises above its head.
    const Counts moved = Differences(still, waving, wavingBox);
    EXPECT_GE(moved.inside, 100);
    EXPECT_EQ(moved.outside, 0);
    const int headTop =
        static_cast<int>(std::floor(e2e::Project(view, kDropStandPoint + Vec{0, 0, 185}).row));
    EXPECT_GT(Differences(still, waving, ScreenBox{0, 0, 799, headTop - 10}).inside, 100);
}

TEST_F(DropTest, DeleteRemovesTheDroppedMannequin) {
    const Picture plain = Frame20("plain", "");
    // The drop point (550, 420) meets no model: the mannequin stays the selection, with
    // no alpha change anywhere.
    const Picture deleted =
        Frame20("deleted", std::string("at 2 drop 550 420 ") + kMannequin + " " + kWave +
                               "\nat 10 key delete down\nat 11 key delete up\n");
    const Counts left = Differences(plain, deleted, ScreenBox{0, 0, -1, -1});
    EXPECT_EQ(left.outside, 0);
}

TEST_F(DropTest, HostileDropsLeaveTheProgramRunning) {
    // A garbage model, a model cut in half, an empty one; an animation cut short; the
    // mannequin under a path longer than 300 bytes; many names at once, again and again,
    // with Left Ctrl and outside the client area; Delete now and then.
    const std::string garbage = scratch_ + "/garbage.3do";
    const std::string empty = scratch_ + "/empty.3DO";
    const std::string halfModel = scratch_ + "/half.3do";
    const std::string halfWave = scratch_ + "/half.ant";
    {
        const std::vector<uint8_t> bytes = NoiseBytes(4096, 12345);
        WriteWholeFile(garbage, std::string(bytes.begin(), bytes.end()));
    }
    WriteWholeFile(empty, "");
    auto copyFirstHalf = [](const std::string& from, const std::string& to) {
        const std::string bytes = ReadWholeFile(from);
        ASSERT_GT(bytes.size(), 16u) << from;
        WriteWholeFile(to, bytes.substr(0, bytes.size() / 2));
    };
    copyFirstHalf(std::string(KORVEL_BINARY_DIR) + "/" + kMannequin, halfModel);
    copyFirstHalf(std::string(KORVEL_BINARY_DIR) + "/" + kWave, halfWave);
    std::string longFolder = scratch_;
    for (int level = 0; level < 4; ++level) {
        longFolder += "/" + std::string(90, static_cast<char>('a' + level));
        std::filesystem::create_directory(longFolder);
    }
    const std::string longMannequin = longFolder + "/mannequin.3do";
    std::filesystem::copy_file(std::string(KORVEL_BINARY_DIR) + "/" + kMannequin, longMannequin);
    ASSERT_GT(longMannequin.size(), 300u);

    const std::string script =
        "at 2 drop 550 420 " + garbage + "\n" + "at 3 drop 550 420 " + std::string(kWave) + "\n" +
        "at 4 drop 550 420 " + halfModel + " " + empty + " " + kWave + " " + scratch_ +
        "/notes.txt\n" + "at 6 drop 400 300 " + std::string(kMannequin) + " " + halfWave + "\n" +
        "at 8 key lctrl down\n" + "at 9 drop 550 420 " + halfWave + " " + kWave + " " + kWave +
        "\n" + "at 10 key lctrl up\n" + "at 11 drop 900 700 " + longMannequin + " " + kWave + "\n" +
        "at 14 key delete down\nat 15 key delete up\n" + "at 16 drop 550 420 " + halfWave + "\n" +
        "at 30 quit\n";
    const e2e::RunResult result = Run({{"KORVEL_SCRIPT", Script(script)}});
    EXPECT_NE(result.output.find("korvel: 30 frames"), std::string::npos) << result.output;
    // Each file that could not be used is named on standard error with the reason.
    const std::pair<std::string, const char*> reports[] = {
        {garbage, "is not a model, or is damaged"},
        {halfModel, "is not a model, or is damaged"},
        {empty, "is empty"},
        {halfWave, "is not an animation, or is damaged"},
        {scratch_ + "/notes.txt", "is neither a model (.3do) nor an animation (.ant)"},
    };
    for (const auto& [file, reason] : reports) {
        EXPECT_NE(result.output.find("korvel: " + file + ": " + reason), std::string::npos)
            << file << "\n"
            << result.output;
    }
}

// A pose whose rotation is (0, 0, 0, 0), dropped on the mannequin, again with Left Ctrl,
// then the wave over it: each drop of the pose is refused in one line naming it, and the
// run goes on to its end. The pose once reached the root motion, whose inversion of it
// stopped the sanitized build (the optimised one posed the root with no rotation).
TEST_F(DropTest, ADamagedPoseIsRefusedInOneLineADrop) {
    // One pose item on "Root": zero rotation and position, unit scale, the three flags set.
    std::string pose("BEZA\x01\0\0\0\x04\x02\0\0\x03\0\0\0\x14\0\0\0Root", 24);
    pose += std::string(28, '\0');
    pose += std::string("\0\0\x80?\0\0\x80?\0\0\x80?\x01\x01\x01\0", 16);
    ASSERT_EQ(pose.size(), 68u);
    const std::string path = scratch_ + "/pose.ant";
    WriteWholeFile(path, pose);
    const std::string script = std::string("at 5 drop 550 420 ") + kMannequin + "\n" +
                               "at 10 drop 550 420 " + path + "\n" + "at 15 key lctrl down\n" +
                               "at 16 drop 550 420 " + path + "\n" + "at 17 key lctrl up\n" +
                               "at 25 drop 550 420 " + kWave + "\n" + "at 40 quit\n";
    const e2e::RunResult result = Run({{"KORVEL_SCRIPT", Script(script)}});
    // Nothing but the two refusals and the session line.
    const std::string refusal = "korvel: " + path + ": is not an animation, or is damaged\n";
    const std::string session = "korvel: 40 frames, ";
    EXPECT_EQ(result.output.substr(0, 2 * refusal.size() + session.size()),
              refusal + refusal + session)
        << result.output;
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 3) << result.output;
}

}  // namespace

// The frame-rate figure as a user sees it: at 16,667 µs a frame the third frame prints
// "60.00" in the top-left corner, each glyph cell of the character set drawn pixel for
// pixel (blue where the glyph's bit is set, yellow elsewhere) at (2 + 8i, 2): the print
// at (1, 1) plus the half-pixel offset onto pixel centres. The rest of the top rows is
// the sky's clear colour.
class FrameRateFigure : public ProgramTest {};

TEST_F(FrameRateFigure, Pixels) {
    const std::string path = scratch_ + "/f3.png";
    Run({{"KORVEL_SCRIPT", Script("at 3 capture " + path + "\nat 4 quit\n")}});
    const Picture frame = Read(path);
    ASSERT_EQ(frame.width, 800);
    ASSERT_EQ(frame.height, 600);

    const std::string figure = "60.00";
    constexpr int kLeft = 2, kTop = 2;
    const int right = kLeft + CharsetGlyphWidth * static_cast<int>(figure.size());
    const int bottom = kTop + CharsetGlyphHeight;
    int wrongInCells = 0, wrongOutside = 0;
    for (int y = 0; y <= 50; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const uint8_t* p = frame.At(x, y);
            uint8_t expected[3];
            std::copy_n(kClearColour, 3, expected);
            if (x >= kLeft && x < right && y >= kTop && y < bottom) {
                const int cell = (x - kLeft) / CharsetGlyphWidth;
                const int column = (x - kLeft) % CharsetGlyphWidth;
                const int code = static_cast<unsigned char>(figure[static_cast<size_t>(cell)]);
                const uint8_t bits = CharsetGlyphBitmap[static_cast<size_t>(
                    (code - CharsetFirstCode) * CharsetGlyphHeight + (y - kTop))];
                const bool set = (bits >> column) & 1;
                const uint8_t blue[3] = {0, 0, 255}, yellow[3] = {255, 255, 0};
                std::copy_n(set ? blue : yellow, 3, expected);
                if (!std::equal(expected, expected + 3, p))
                    ++wrongInCells;
            } else if (!std::equal(expected, expected + 3, p)) {
                ++wrongOutside;
            }
        }
    }
    EXPECT_EQ(wrongInCells, 0);
    EXPECT_EQ(wrongOutside, 0);
}
