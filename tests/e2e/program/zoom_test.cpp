// The wheel's zoom bounds in the running program, in five views (one program run each,
// so each view is a process of its own): spun out past the out bound, then in past the
// in bound, every frame near each bound must still be a picture, and a step past a bound
// is not taken. The clock steps 33,333 us per frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/program/program_harness.h"
#include "tests/e2e/program/program_view.h"
#include "tests/e2e/view/picture.h"
#include "tests/e2e/view/start_view.h"
#include "tests/support/temp_files.h"

namespace {

// The bounds, in steps of 1.1 from the start width (0.7).
constexpr int kStepsOut = 50;
constexpr int kStepsIn = 350;
// Allowed steps checked next to each bound.
constexpr int kCheckedSteps = 10;
// Frames of wheel motion past the out bound, and past the in bound: in the views that
// break earliest, 40 steps past the in bound (390) lie beyond where the picture is lost.
constexpr int kPastOut = 3;
constexpr int kPastIn = 40;
// The wheel turns from this frame on, after every view's set-up.
constexpr int kFirstWheelFrame = 70;

struct ZoomView {
    const char* name;
    const char* setUp;  // script events before kFirstWheelFrame
};

// Rows print as their names in gtest's listings.
void PrintTo(const ZoomView& view, std::ostream* out) {
    *out << view.name;
}

// The views, each with a surface at the frame's centre: the character's shirt, a house
// front panned right, the west houses' wall, that wall looked up at (the nearest
// triangles large and far: the earliest break), the square looked down at.
const ZoomView kViews[] = {
    {"Start", ""},
    {"PannedRight", "at 1 key right down\nat 11 key right up\n"},
    {"WestWall", "at 1 key left down\nat 63 key left up\n"},
    {"LookingUpAtTheWestWall",
     "at 1 key left down\nat 63 key left up\nat 64 mouse 400 300\nat 65 button right down\n"
     "at 66 mouse 400 240\nat 67 button right up\n"},
    {"LookingDown",
     "at 1 mouse 400 300\nat 2 button right down\nat 3 mouse 400 400\nat 5 button right up\n"},
};

class ProgramZoomBounds : public ::testing::TestWithParam<ZoomView> {};

TEST_P(ProgramZoomBounds, EveryStepNearEitherBoundIsAPicture) {
    const ZoomView& view = GetParam();
    const TempFolder folder("korvel-zoom");
    std::string script = view.setUp;
    std::vector<std::string> outCaptures, inCaptures;
    const auto capture = [&](int frame, std::vector<std::string>* list) {
        list->push_back(folder.Path('f' + std::to_string(frame) + ".png"));
        script += "at " + std::to_string(frame) + " capture " + list->back() + "\n";
    };
    // Out past the bound, then in past the other.
    int frame = kFirstWheelFrame;
    for (int i = 0; i < kStepsOut + kPastOut; ++i, ++frame) {
        script += "at " + std::to_string(frame) + " wheel -1\n";
        if (i >= kStepsOut - kCheckedSteps)
            capture(frame, &outCaptures);
    }
    const int inFrom = frame;
    for (int i = 0; i < kStepsOut + kStepsIn + kPastIn; ++i, ++frame) {
        script += "at " + std::to_string(frame) + " wheel 1\n";
        if (i >= kStepsOut + kStepsIn - kCheckedSteps)
            capture(frame, &inCaptures);
    }
    const int end = frame + 1;

    float widest = 0.0f, narrowest = 1.0f;
    ProgramRun run;
    run.folder = GeneratedResourcesFolder();
    run.script = script;
    run.frameLimit = static_cast<uint64_t>(end);
    run.afterFrame = [&](uint64_t f) {
        const float width = CameraViewWindow().x;
        if (static_cast<int>(f) < inFrom)
            widest = std::max(widest, width);
        else
            narrowest = std::min(narrowest, width);
        return true;
    };
    const ProgramResult result = RunProgram(run);
    ASSERT_TRUE(result.ran);
    EXPECT_TRUE(result.finite);

    // The bounds' widths, and no further.
    EXPECT_FLOAT_EQ(widest, static_cast<float>(0.7f * std::pow(1.1, kStepsOut)));
    EXPECT_FLOAT_EQ(narrowest, static_cast<float>(0.7f / std::pow(1.1, kStepsIn)));

    const int frameArea = 800 * 600 - e2e::kFigureWidth * e2e::kFigureHeight;
    const e2e::ScreenBox all{0, 0, 799, 599};
    for (const std::string& path : outCaptures) {
        SCOPED_TRACE(path);
        e2e::Picture picture;
        std::string error;
        ASSERT_TRUE(e2e::ReadPicture(path, &picture, &error)) << error;
        // Out: more than half the frame is still the village.
        EXPECT_LT(e2e::CountPixels(picture, all, e2e::ClearColour).inside, frameArea / 2);
    }
    for (const std::string& path : inCaptures) {
        SCOPED_TRACE(path);
        e2e::Picture picture;
        std::string error;
        ASSERT_TRUE(e2e::ReadPicture(path, &picture, &error)) << error;
        // In: the surface at the centre fills the frame; no pixel is the clear colour.
        EXPECT_EQ(e2e::CountPixels(picture, all, e2e::ClearColour).inside, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Views, ProgramZoomBounds, ::testing::ValuesIn(kViews),
                         [](const ::testing::TestParamInfo<ZoomView>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
