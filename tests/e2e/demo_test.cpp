// The whole demo played by its script (tests/e2e/demo.script) through the program run as
// a process, as a user would: a walk clicked on the floor, the camera flown back, the
// glass gripped, a mannequin and a waving animation dropped, Escape. The captures are
// checked against places projected from the village layout, never against stored frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/e2e/program_run.h"
#include "tests/e2e/view/start_view.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"
#include "tools/soak/cycle_script.h"

namespace {

using e2e::CharacterPixel;
using e2e::CountPixels;
using e2e::Picture;
using e2e::ScreenBox;
using e2e::Vec;

// The script's frames are at 33,333 us; under the sanitizers every frame number is
// halved and the step doubled, so the same actions take the same scene time.
#if defined(KORVEL_SANITIZED)
constexpr uint64_t kFrameDivisor = 2;
#else
constexpr uint64_t kFrameDivisor = 1;
#endif
constexpr uint64_t kScriptStepUs = 33333;
// The script's Escape, click, Down flight and drops.
constexpr uint64_t kEscapeFrame = 980;
constexpr double kClickColumn = 638, kClickRow = 302;
constexpr int kDownFrames = 10;
constexpr double kDropColumn = 550, kDropRow = 420;

TEST(Demo, Run) {
    // The program runs in a scratch folder that sees the generated resources, so the
    // script's relative captures land there.
    const TempFolder folder("korvel-e2e");
    const std::string scratch = folder.Root().string();
    ASSERT_FALSE(scratch.empty());
    std::filesystem::create_directory_symlink(std::string(KORVEL_BINARY_DIR) + "/Resources",
                                              scratch + "/Resources");
    const std::string script = scratch + "/demo.script";
    WriteWholeFile(script, DivideFrames(ReadWholeFile(std::string(KORVEL_SOURCE_DIR) +
                                                      "/tests/e2e/demo.script"),
                                        kFrameDivisor));
    const uint64_t escapeFrame = kEscapeFrame / kFrameDivisor;

    // A frame limit well past Escape only stops a program that ignores it.
    const e2e::RunResult result = e2e::RunProgram(
        scratch, {{"KORVEL_PLATFORM", "headless"},
                  {"KORVEL_CLOCK", "fixed:" + std::to_string(kScriptStepUs * kFrameDivisor)},
                  {"KORVEL_SCRIPT", script},
                  {"KORVEL_FRAMES", std::to_string(escapeFrame + 20)}});
    EXPECT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
        EXPECT_EQ(result.output.find(report), std::string::npos) << result.output;
    // The frames before Escape's drew; Escape's read it and ended the program, drawing nothing.
    EXPECT_NE(result.output.find("korvel: " + std::to_string(escapeFrame) + " frames"),
              std::string::npos)
        << result.output;

    auto read = [&](uint64_t frame) {
        char name[32];
        std::snprintf(name, sizeof(name), "/demo-%03llu.png",
                      static_cast<unsigned long long>(frame));
        Picture picture;
        std::string error;
        EXPECT_TRUE(e2e::ReadPicture(scratch + name, &picture, &error)) << error;
        return picture;
    };
    const e2e::View start = e2e::StartView();
    const Vec origin{0, 0, 0};

    // The start: the character stands at (0, 0).
    EXPECT_GE(CountPixels(read(2), e2e::CharacterBox(start, origin), CharacterPixel).inside, 800);

    // It walked to the clicked floor point and left the start.
    const Vec clicked = e2e::FloorUnderPixel(start, kClickColumn, kClickRow);
    const Picture walked = read(410);
    EXPECT_GE(CountPixels(walked, e2e::CharacterBox(start, clicked), CharacterPixel).inside, 300)
        << "at (" << clicked.x << ", " << clicked.y << ")";
    EXPECT_LT(CountPixels(walked, e2e::CharacterBox(start, origin), CharacterPixel).inside, 50);

    // The camera moved back; the character stands at the glass's foot, the cup in view.
    const e2e::View back = e2e::StartViewMovedBack(e2e::FlightDistance(kDownFrames, kScriptStepUs));
    const Vec glassFoot{resgen::kGlassFoot.x, resgen::kGlassFoot.y, 0};
    const ScreenBox character = e2e::CharacterBox(back, glassFoot);
    const ScreenBox glass = e2e::GlassBox(back, glassFoot);
    ASSERT_TRUE(character.inFront && glass.inFront);
    const Picture gripped = read(950);
    EXPECT_GE(CountPixels(gripped, character, CharacterPixel).inside, 300);
    EXPECT_GE(CountPixels(gripped, glass, e2e::Cyan).inside, 40);

    // The dropped mannequin waves; nothing else on the screen changes but the standing
    // character's breathing.
    const Vec dropped = e2e::FloorUnderPixel(back, kDropColumn, kDropRow);
    const ScreenBox mannequin = e2e::WavingMannequinBox(back, dropped);
    const Picture first = read(968), second = read(976);
    const e2e::Counts changed = e2e::DifferingPixels(first, second, mannequin);
    EXPECT_GE(changed.inside, 50) << "the mannequin at (" << dropped.x << ", " << dropped.y << ")";
    int changedElsewhere = 0;
    for (int y = 0; y < first.height; ++y) {
        for (int x = 0; x < first.width; ++x) {
            const uint8_t *p = first.At(x, y), *q = second.At(x, y);
            const bool same = p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
            changedElsewhere += !same && !mannequin.Holds(x, y) && !character.Holds(x, y);
        }
    }
    EXPECT_EQ(changedElsewhere, 0);
}

}  // namespace
