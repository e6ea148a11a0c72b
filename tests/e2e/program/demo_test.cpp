// The demo's actions in the program run inside the test process, frame by frame: the
// walk around the well, the grip of the glass, an animation dropped on a mannequin, and
// the heap over repeated cycles. Each case is a process of its own (the program runs once
// per process), and the harness fails it at any NaN or infinity. Under the sanitizers the
// clock's step doubles and frame numbers halve, so the scene times stay the same.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/program.h"
#include "tests/e2e/program/program_harness.h"
#include "tests/e2e/program/program_view.h"
#include "tests/e2e/view/start_view.h"
#include "tools/resgen/layout.h"
#include "tools/soak/cycle_script.h"
#include "zebanimation/character_controller.h"

namespace {

#if defined(KORVEL_SANITIZED)
constexpr uint64_t kDivisor = 2;
#else
constexpr uint64_t kDivisor = 1;
#endif
constexpr uint64_t kStepUs = 33333 * kDivisor;
constexpr double kStepMs = kStepUs / 1000.0;

uint64_t At(uint64_t frame) {
    return frame / kDivisor;
}
std::string Script(const std::string& text) {
    return DivideFrames(text, kDivisor);
}
ProgramRun DemoRun(const std::string& script, uint64_t frames) {
    ProgramRun run;
    run.folder = GeneratedResourcesFolder();
    run.script = Script(script);
    run.frameLimit = At(frames);
    run.clockStepUs = kStepUs;
    return run;
}

double AngleDegrees(double ax, double ay, double bx, double by) {
    return std::abs(std::atan2(ax * by - ay * bx, ax * bx + ay * by)) * 180.0 / std::numbers::pi;
}

// The distance from a floor point to a rectangle (0 inside).
double DistanceToRect(const Vector3& p, const resgen::Rect& rect) {
    const double dx = std::max({rect.x0 - p.x, 0.0, p.x - rect.x1});
    const double dy = std::max({rect.y0 - p.y, 0.0, p.y - rect.y1});
    return std::hypot(dx, dy);
}

Vector3 ToVector3(const resgen::Vec& v) {
    return Vector3(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}
resgen::Vec ToVec(const Vector3& v) {
    return resgen::Vec{v.x, v.y, v.z};
}

// The click of the demo: pixel (638, 302) of the start view, the floor at about (600, 500).
// The straight line from (0, 0) crosses the well's hole; the landmark route around it is
// 1,690 units, 12.1 s at the walk's 0.14 units/ms, then 1 s of the stand animation: the
// character stands there by frame 400.
TEST(Demo, WalkAroundTheWell) {
    const resgen::Rect hole = resgen::kWell.hole;
    // The program's time moves in whole milliseconds: a frame lasts up to the step rounded up.
    const double maxStep = std::ceil(kStepMs) * resgen::kWalkSpeed + 0.01;
    struct Step {
        double dx, dy;
    };
    std::vector<Step> steps, facings;  // each frame's step and the model's -y after it
    std::vector<uint64_t> frames;
    Vector3 previous = CharacterPosition();
    bool started = false, standingAt400 = false, crossedTheHoleLine = false;
    Vector3 at400;
    ProgramRun run = DemoRun("at 3 mouse 638 302\nat 4 button left down\nat 6 button left up\n", 0);
    run.frameLimit = At(400) + 1;
    run.afterFrame = [&](uint64_t frame) {
        const Vector3 p = CharacterPosition();
        if (frame < At(4)) {
            previous = p;
            return true;
        }
        EXPECT_EQ(p.z, 0.0f) << "frame " << frame;
        EXPECT_GE(DistanceToRect(p, hole), 20.0)
            << "frame " << frame << " at " << p.x << ", " << p.y;
        const Step step{p.x - previous.x, p.y - previous.y};
        const double length = std::hypot(step.dx, step.dy);
        started = started || length > 0;
        EXPECT_LE(length, maxStep) << "frame " << frame;
        const Matrix m = CharacterMatrix();
        steps.push_back(step);
        facings.push_back(Step{-m.up.x, -m.up.y});
        frames.push_back(frame);
        previous = p;
        if (frame == At(400)) {
            at400 = p;
            standingAt400 =
                CharacterState() == CharacterStanding && !g_characterController->IsMoving();
        }
        return true;
    };
    const ProgramResult result = RunProgram(run);
    ASSERT_TRUE(result.ran);
    EXPECT_TRUE(result.finite);
    EXPECT_TRUE(started) << "the character never moved";

    // On straight stretches it faces its motion: a step of more than 1 whose two previous
    // steps point the same way within 5 degrees. The heading looks to the path's next
    // point beyond 1 unit, so in the frame that ends within 1 unit before a corner it has
    // already turned to the next leg: such a frame, whose next step turns, is a corner's
    // and not a straight stretch's.
    auto same = [](const Step& a, const Step& b) {
        return std::hypot(a.dx, a.dy) > 0 && std::hypot(b.dx, b.dy) > 0 &&
               AngleDegrees(a.dx, a.dy, b.dx, b.dy) <= 5;
    };
    int straightFrames = 0;
    for (size_t i = 2; i + 1 < steps.size(); ++i) {
        const Step& step = steps[i];
        if (std::hypot(step.dx, step.dy) <= 1 || !same(steps[i - 2], steps[i - 1]) ||
            !same(step, steps[i + 1]))
            continue;
        ++straightFrames;
        EXPECT_LE(AngleDegrees(facings[i].dx, facings[i].dy, step.dx, step.dy), 10)
            << "facing at frame " << frames[i];
    }
    EXPECT_GT(straightFrames, static_cast<int>(100 / kDivisor));

    // The straight line from the start to the clicked point does cross the hole, so the
    // walk went around it.
    const resgen::Vec clicked = e2e::FloorUnderPixel(e2e::StartView(), 638, 302);
    for (int i = 0; i <= 100; ++i) {
        const Vector3 p(static_cast<float>(clicked.x * i / 100),
                        static_cast<float>(clicked.y * i / 100), 0);
        crossedTheHoleLine = crossedTheHoleLine || DistanceToRect(p, hole) == 0;
    }
    EXPECT_TRUE(crossedTheHoleLine);
    EXPECT_LE(std::hypot(at400.x - clicked.x, at400.y - clicked.y), 2.0)
        << "at " << at400.x << ", " << at400.y << ", clicked " << clicked.x << ", " << clicked.y;
    EXPECT_TRUE(standingAt400);
}

// Down for 10 frames (the camera 222 units back), then G: the character walks to the
// glass's foot, turns to heading 0 and grips; the left hand holds the grip point from
// 700 to 1,900 ms of grip time. The observer ends the run at grip time `endMs`, and the
// last frame is captured when a path is given.
struct GripRun {
    int64_t gripStart = -1;  // the first frame in the grip
    int heldFrames = 0;      // frames checked between 700 and 1,900 ms of grip time
    Vector3 characterAtEnd, glassAtEnd;
};

GripRun GripTheGlassWithG(double endMs, const std::string& capture) {
    GripRun grip;
    std::vector<int32_t> leftHand;
    ProgramRun run = DemoRun(
        "at 1 key down down\nat 11 key down up\n"
        "at 14 key g down\nat 16 key g up\n",
        600);
    run.capturePath = capture;
    run.afterFrame = [&](uint64_t frame) {
        if (leftHand.empty())
            leftHand = BoneVertices(resgen::kSkeleton[resgen::BoneLHand].name);
        if (grip.gripStart >= 0) {
            EXPECT_EQ(CharacterState(), CharacterGripping) << "the grip ended at frame " << frame;
        }
        if (CharacterState() != CharacterGripping)
            return grip.gripStart < 0;
        const Vector3 at = CharacterPosition();
        if (grip.gripStart < 0) {
            grip.gripStart = static_cast<int64_t>(frame);
            EXPECT_LE(std::hypot(at.x - resgen::kGlassFoot.x, at.y - resgen::kGlassFoot.y), 2.0)
                << "gripping at " << at.x << ", " << at.y;
        }
        const Matrix m = CharacterMatrix();
        EXPECT_NEAR(m.right.x, 1.0f, 1e-4) << "heading 0, frame " << frame;
        EXPECT_NEAR(m.right.y, 0.0f, 1e-4) << "heading 0, frame " << frame;
        const double t =
            static_cast<double>(static_cast<int64_t>(frame) - grip.gripStart) * kStepMs;
        if (t >= 700 && t <= 1900) {
            const Vector3 glass = GlassPosition();
            const Vector3 offset = ToVector3(resgen::kGripOffset);
            const Vector3 point(glass.x - at.x + offset.x, glass.y - at.y + offset.y,
                                glass.z - at.z + offset.z);
            EXPECT_LE(NearestDistance(leftHand, point), 5.0) << "grip time " << t << " ms";
            ++grip.heldFrames;
        }
        grip.characterAtEnd = at;
        grip.glassAtEnd = GlassPosition();
        return t < endMs;
    };
    const ProgramResult result = RunProgram(run);
    EXPECT_TRUE(result.ran);
    EXPECT_TRUE(result.finite);
    EXPECT_GE(grip.gripStart, 0) << "the character never gripped";
    // Frames of grip time 700 ms and on, up to the end or 1,900 ms.
    EXPECT_GE(grip.heldFrames, static_cast<int>((std::min(endMs, 1900.0) - 700) / kStepMs))
        << "the grip ended before " << std::min(endMs, 1900.0) << " ms";
    return grip;
}

// The grip of the demo, ended by the observer at 1,200 ms of grip time: the last frame
// shows the cup and the character in their projected boxes.
TEST(Demo, GripTheGlass) {
    const std::string capture = (std::filesystem::temp_directory_path() /
                                 ("korvel-grip-" + std::to_string(getpid()) + ".png"))
                                    .string();
    const GripRun grip = GripTheGlassWithG(1200, capture);
    ASSERT_GE(grip.gripStart, 0);

    e2e::Picture picture;
    std::string error;
    ASSERT_TRUE(e2e::ReadPicture(capture, &picture, &error)) << error;
    std::filesystem::remove(capture);
    const e2e::View back = e2e::StartViewMovedBack(e2e::FlightDistance(10, 33333));
    EXPECT_GE(
        e2e::CountPixels(picture, e2e::GlassBox(back, ToVec(grip.glassAtEnd)), e2e::Cyan).inside,
        40);
    EXPECT_GE(e2e::CountPixels(picture, e2e::CharacterBox(back, ToVec(grip.characterAtEnd)),
                               e2e::CharacterPixel)
                  .inside,
              400);
}

// The same grip run on to 1,900 ms of grip time: the hand holds the grip point all along.
TEST(Demo, GripTheGlassHeldTo1900) {
    GripTheGlassWithG(1900, "");
}

// The mannequin, then wave.ant, dropped at (550, 420): the entry plays the wave, its right
// hand high above the head and swinging sideways.
TEST(Demo, DroppedAnimationPlays) {
    const char* const rightHand = resgen::kSkeleton[resgen::BoneRHand].name;
    const uint64_t first = At(6);
    const uint64_t last = first + static_cast<uint64_t>(std::ceil(1000 / kStepMs));
    std::vector<int32_t> hand;
    double lowestZ = 1e9, minX = 1e9, maxX = -1e9;
    int frames = 0;  // frames checked
    ProgramRun run = DemoRun(
        "at 2 drop 550 420 Resources/Models/mannequin.3do\n"
        "at 4 drop 550 420 Resources/Anims/wave.ant\n",
        last * kDivisor + 2);
    run.afterFrame = [&](uint64_t frame) {
        if (frame < first)
            return true;
        EXPECT_EQ(g_droppedModels.size(), 1u) << "frame " << frame;
        if (g_droppedModels.empty())
            return false;
        DroppedModel* entry = g_droppedModels.front();
        // It plays in every frame from the drop of the animation on.
        EXPECT_NE(static_cast<int>(entry->animating), 0) << "frame " << frame;
        ++frames;
        if (hand.empty() && entry->object != nullptr)
            hand = BoneVertices(*entry->object, rightHand);
        const std::vector<Vec3> positions = GeometryPositions(entry->geometry);
        double x = 0;
        int count = 0;
        for (int32_t v : hand) {
            if (v < 0 || static_cast<size_t>(v) >= positions.size())
                continue;
            lowestZ = std::min(lowestZ, static_cast<double>(positions[v].z));
            x += positions[v].x;
            ++count;
        }
        if (count > 0) {
            minX = std::min(minX, x / count);
            maxX = std::max(maxX, x / count);
        }
        return frame < last;
    };
    const ProgramResult result = RunProgram(run);
    ASSERT_TRUE(result.ran);
    EXPECT_TRUE(result.finite);
    EXPECT_GT(frames, 0);
    ASSERT_FALSE(hand.empty()) << "the mannequin has no right-hand vertices";
    EXPECT_GT(lowestZ, 170.0);
    EXPECT_GE(maxX - minX, 10.0) << "the hand's x from " << minX << " to " << maxX;
}

// Three cycles of tests/e2e/cycle.script: the heap at the third cycle's end is not above
// the second's (the first warms up; the runs are deterministic). The heap is glibc malloc's
// exact in-use bytes (the sanitizer allocator's in the sanitized build), compared byte for
// byte; with another allocator there is no such count.
TEST(Demo, CycleMemoryFlat) {
    if (!HeapCountAvailable())
        GTEST_SKIP() << kNoHeapCount;
    ASSERT_TRUE(HeapCountIsExact())
        << "run with GLIBC_TUNABLES=" << kExactHeapTunable << " (ctest sets it)";
    std::string script, error;
    ASSERT_TRUE(RepeatCycleFile(std::string(KORVEL_SOURCE_DIR) + "/tests/e2e/cycle.script",
                                kDemoCycleFrames, 3, &script, &error))
        << error;
    const uint64_t cycleFrames = kDemoCycleFrames / kDivisor;
    std::vector<size_t> heapAtCycleEnd;
    heapAtCycleEnd.reserve(3);  // the readings themselves allocate nothing during the run
    ProgramRun run;
    run.folder = GeneratedResourcesFolder();
    run.script = DivideFrames(script, kDivisor);
    run.frameLimit = 3 * cycleFrames;
    run.clockStepUs = kDemoCycleStepUs * kDivisor;
    run.afterFrame = [&](uint64_t frame) {
        if ((frame + 1) % cycleFrames == 0)
            heapAtCycleEnd.push_back(HeapInUse());
        return true;
    };
    const ProgramResult result = RunProgram(run);
    ASSERT_TRUE(result.ran);
    EXPECT_TRUE(result.finite);
    ASSERT_EQ(heapAtCycleEnd.size(), 3u);
    std::ostringstream series;
    for (size_t heap : heapAtCycleEnd)
        series << " " << heap;
    EXPECT_LE(heapAtCycleEnd[2], heapAtCycleEnd[1]) << "heap at the cycles' ends:" << series.str();
}

}  // namespace
