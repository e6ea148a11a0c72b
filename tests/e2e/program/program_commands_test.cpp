// The character's commands in the running program, one program run per row (each row
// is a test case of its own, so ctest gives each its own process), and the first wheel
// step's view window. The clock steps
// 33,333 us per frame; skin vertices are read in model space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/program.h"
#include "platform/win32/input_events.h"
#include "tests/e2e/program/program_harness.h"
#include "tests/e2e/program/program_view.h"
#include "tools/resgen/layout.h"
#include "zebanimation/character_controller.h"

namespace {

constexpr double kFrameMs = 33.333;
constexpr uint8_t kScanD = 0x20;
constexpr uint8_t kScanS = 0x1F;
constexpr uint8_t kScanG = 0x22;

Vector3 FromLayout(const resgen::Vec& v) {
    return Vector3(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}
// Where K raises the right hand (model space): the keep-fix record's point.
const Vector3 kKeepFixPoint = FromLayout(resgen::kIkFiles[resgen::IkKeepFix].records[0].point);
const char* const kRightHand = resgen::kSkeleton[resgen::BoneRHand].name;
const char* const kLeftHand = resgen::kSkeleton[resgen::BoneLHand].name;
const char* const kHead = resgen::kSkeleton[resgen::BoneHead].name;

// What a row watches, frame by frame; false ends the run.
struct Watch {
    std::vector<int32_t> rightHand;
    std::vector<int32_t> leftHand;
    std::vector<int32_t> head;
    int32_t lastState = -1;
    int gripEntries = 0;
    int64_t gripEnteredAt = -1;  // frame of the last entry into the grip
    int64_t standingAgainAt = -1;
    int64_t markFrame = -1;  // a row's own event
    Vector3 before;
    Matrix cameraBefore{};
    bool done = false;

    // Counts entries into the grip and notes when the character stands after one.
    void Track(uint64_t frame) {
        const int32_t state = CharacterState();
        if (state == CharacterGripping && lastState != CharacterGripping) {
            ++gripEntries;
            gripEnteredAt = static_cast<int64_t>(frame);
            standingAgainAt = -1;
        }
        if (gripEntries > 0 && standingAgainAt < 0 && state == CharacterStanding)
            standingAgainAt = static_cast<int64_t>(frame);
        lastState = state;
    }
    double GripTimeMs(uint64_t frame) const {
        return (static_cast<double>(frame) - static_cast<double>(gripEnteredAt)) * kFrameMs;
    }
};

struct CommandRow {
    const char* name;
    std::string script;
    uint64_t frames;
    std::function<bool(Watch&, uint64_t)> afterFrame;
    std::function<void(Watch&)> atEnd;
};

// Rows print as their names in gtest's listings.
void PrintTo(const CommandRow& row, std::ostream* out) {
    *out << row.name;
}

void ExpectAtStart(const char* what) {
    const Vector3 at = CharacterPosition();
    EXPECT_EQ(at.x, static_cast<float>(resgen::kCharacterStart.x)) << what;
    EXPECT_EQ(at.y, static_cast<float>(resgen::kCharacterStart.y)) << what;
}

// The glass grip, from a walk to the glass's foot clicked after the camera moved back:
// `key` once the character stands there; the left hand holds the grip point within
// `tolerance` from 700 to 1,900 ms of grip time.
CommandRow GripFromWhereItStands(const char* name, uint8_t key, double tolerance) {
    const Vector3 glassFoot(static_cast<float>(resgen::kGlassFoot.x),
                            static_cast<float>(resgen::kGlassFoot.y), 0.0f);
    const Pixel foot = ProjectFromStartCamera(glassFoot, 10 * 33333 / 1500.0);
    const std::string click = "at 12 mouse " + std::to_string(std::lround(foot.column)) + " " +
                              std::to_string(std::lround(foot.row)) + "\n";
    std::string script = "at 1 key down down\nat 11 key down up\n" + click +
                         "at 13 button left down\nat 14 button left up\n";
    auto afterFrame = [key, tolerance](Watch& w, uint64_t frame) {
        if (w.leftHand.empty())
            w.leftHand = BoneVertices(kLeftHand);
        w.Track(frame);
        const Vector3 at = CharacterPosition();
        const bool walked = at.x != 0.0f || at.y != 0.0f;
        if (w.markFrame < 0 && frame > 14 && walked && CharacterState() == CharacterStanding &&
            !g_characterController->IsMoving()) {
            w.markFrame = static_cast<int64_t>(frame);
            platform::InputKey(key, true);
        } else if (w.markFrame >= 0 && static_cast<int64_t>(frame) == w.markFrame + 1) {
            platform::InputKey(key, false);
        }
        if (CharacterState() == CharacterGripping) {
            const Matrix m = CharacterMatrix();
            EXPECT_NEAR(m.right.x, 1.0f, 1e-4) << "heading 0 while gripping, frame " << frame;
            EXPECT_NEAR(m.right.y, 0.0f, 1e-4) << "heading 0 while gripping, frame " << frame;
            const double t = w.GripTimeMs(frame);
            if (t >= 700.0 && t <= 1900.0) {
                const Vector3 glass = GlassPosition();
                const Vector3 offset = FromLayout(resgen::kGripOffset);
                const Vector3 grip(glass.x - at.x + offset.x, glass.y - at.y + offset.y,
                                   glass.z - at.z + offset.z);
                EXPECT_LE(NearestDistance(w.leftHand, grip), tolerance)
                    << "grip time " << t << " ms";
            }
        }
        // Done a few frames after the grip time's end.
        return !(w.gripEntries > 0 && w.GripTimeMs(frame) > 3000.0 + 4 * kFrameMs);
    };
    auto atEnd = [](Watch& w) {
        ASSERT_GE(w.markFrame, 0) << "the character never stood after the walk";
        EXPECT_EQ(w.gripEntries, 1);
        ASSERT_GE(w.standingAgainAt, 0) << "the character never stood again";
        // The grip animation (3,000 ms) ends at its first wrap, which only a time past its
        // last frame makes: the first frame past 3,000 ms of grip time. The controller sees
        // the end in the next update (state 0) and stands in the one after.
        const int64_t firstFramePastEnd = static_cast<int64_t>(std::floor(3000.0 / kFrameMs)) + 1;
        EXPECT_EQ(w.standingAgainAt - w.gripEnteredAt, firstFramePastEnd + 2)
            << "stood again at grip time " << w.GripTimeMs(static_cast<uint64_t>(w.standingAgainAt))
            << " ms";
    };
    return CommandRow{name, script, 400, afterFrame, atEnd};
}

std::vector<CommandRow> Rows() {
    std::vector<CommandRow> rows;
    rows.push_back(CommandRow{"LeftClickWithRightButtonHeld",
                              "at 1 button right down\nat 2 mouse 638 302\nat 3 button left down\n"
                              "at 4 button left up\n",
                              63,
                              [](Watch&, uint64_t frame) {
                                  ExpectAtStart(("frame " + std::to_string(frame)).c_str());
                                  return true;
                              },
                              [](Watch&) {}});
    // The same click without the right button: the character walks to the ground point
    // under that pixel (so the row above shows the held button's effect).
    rows.push_back(CommandRow{
        "LeftClickOnTheGroundWalksThere",
        "at 2 mouse 638 302\nat 3 button left down\nat 4 button left up\n", 300,
        [](Watch& w, uint64_t) {
            const Vector3 at = CharacterPosition();
            const bool walked = at.x != 0.0f || at.y != 0.0f;
            w.done = walked && !g_characterController->IsMoving();
            w.before = at;  // where it stopped (the program's objects are gone after the run)
            return !w.done;
        },
        [](Watch& w) {
            ASSERT_TRUE(w.done) << "the character did not walk to the click and stop";
            const Vector3 goal = GroundUnderStartCameraPixel(638.0, 302.0);
            const Vector3 at = w.before;
            EXPECT_NEAR(at.x, goal.x, 10.0f);
            EXPECT_NEAR(at.y, goal.y, 10.0f);
        }});
    // Presses that begin and end between two polls: seen down in the next poll, once.
    for (const auto& [name, script] :
         {std::pair{"GTappedWithinOneFrameWalks", "at 2 key g down\nat 2 key g up\n"},
          std::pair{"LeftClickTappedWithinOneFrameWalks",
                    "at 2 mouse 638 302\nat 3 button left down\nat 3 button left up\n"}}) {
        rows.push_back(
            CommandRow{name, script, 40,
                       [](Watch& w, uint64_t) {
                           const Vector3 at = CharacterPosition();
                           w.done = w.done || at.x != 0.0f || at.y != 0.0f;
                           return !w.done;
                       },
                       [](Watch& w) { EXPECT_TRUE(w.done) << "the tap did not start a walk"; }});
    }
    rows.push_back(CommandRow{"LeftClickOnTheSky",
                              "at 1 mouse 400 30\nat 2 button left down\nat 3 button left up\n", 60,
                              [](Watch&, uint64_t frame) {
                                  ExpectAtStart(("frame " + std::to_string(frame)).c_str());
                                  return true;
                              },
                              [](Watch&) {}});
    rows.push_back(
        CommandRow{"MiddleButtonShiftsTheRoot",
                   "at 1 mouse 400 300\nat 3 button middle down\nat 4 mouse 450 330\n"
                   "at 6 button middle up\n",
                   9,
                   [](Watch& w, uint64_t frame) {
                       if (frame == 3) {  // the middle button is down, the mouse has not moved yet
                           w.before = SkinCentroid();
                           w.cameraBefore = CameraMatrix();
                       }
                       if (frame == 5) {
                           const Vector3 after = SkinCentroid();
                           EXPECT_NEAR(after.x - w.before.x, 10.0f, 0.5f);
                           EXPECT_NEAR(after.y - w.before.y, 0.0f, 0.5f);
                           EXPECT_NEAR(after.z - w.before.z, 6.0f, 0.5f);
                           const Matrix camera = CameraMatrix();
                           const float* a = &w.cameraBefore.right.x;
                           const float* b = &camera.right.x;
                           for (int i = 0; i < 16; ++i)
                               EXPECT_NEAR(b[i], a[i], 1e-5) << "camera matrix word " << i;
                           w.done = true;
                       }
                       return true;
                   },
                   [](Watch& w) { EXPECT_TRUE(w.done); }});
    rows.push_back(CommandRow{
        "KRaisesTheRightHand", "at 2 key k down\nat 3 key k up\n", 9,
        [](Watch& w, uint64_t frame) {
            if (w.rightHand.empty())
                w.rightHand = BoneVertices(kRightHand);
            if (frame >= 2 && frame <= 7 && NearestDistance(w.rightHand, kKeepFixPoint) <= 5.0)
                w.done = true;
            return true;
        },
        [](Watch& w) {
            EXPECT_TRUE(w.done) << "the right hand never came within 5 of the point";
        }});
    rows.push_back(CommandRow{
        "KThenLLowersIt", "at 2 key k down\nat 3 key k up\nat 12 key l down\nat 13 key l up\n", 24,
        [](Watch& w, uint64_t frame) {
            if (w.rightHand.empty())
                w.rightHand = BoneVertices(kRightHand);
            if (frame == 11) {
                EXPECT_LE(NearestDistance(w.rightHand, kKeepFixPoint), 5.0) << "raised by K";
            }
            if (frame == 23) {
                EXPECT_GT(NearestDistance(w.rightHand, kKeepFixPoint), 30.0) << "lowered by L";
                w.done = true;
            }
            return true;
        },
        [](Watch& w) { EXPECT_TRUE(w.done); }});
    // S from the start position: the glass lies far beyond the spine chain's reach, so the
    // chain straightens towards it and the torso folds sideways towards the glass, the
    // head down near hip height (kept as the solver makes it).
    rows.push_back(CommandRow{
        "SFromTheStartFoldsTheTorsoTowardsTheGlass", "at 2 key s down\nat 3 key s up\n", 45,
        [](Watch& w, uint64_t frame) {
            if (w.head.empty())
                w.head = BoneVertices(kHead);
            const std::vector<Vec3> skin = SkinPositions();
            Vector3 sum(0.0f, 0.0f, 0.0f);
            float top = -1e30f;
            for (int32_t v : w.head) {
                sum = sum + Vector3(skin[size_t(v)].x, skin[size_t(v)].y, skin[size_t(v)].z);
                top = std::max(top, skin[size_t(v)].z);
            }
            const Vector3 head = sum * (1.0f / static_cast<float>(w.head.size()));
            if (frame == 1) {
                w.before = head;
                EXPECT_GT(top, 150.0f) << "standing";
            }
            if (frame == 44) {
                EXPECT_LT(top, 130.0f) << "the head near hip height";
                const Vector3 toGlass = GlassPosition() - CharacterPosition();
                const Vector3 moved = head - w.before;
                EXPECT_GT(moved.x * toGlass.x + moved.y * toGlass.y,
                          0.5f * std::hypot(moved.x, moved.y) * std::hypot(toGlass.x, toGlass.y))
                    << "the head went towards the glass";
                w.done = true;
            }
            return true;
        },
        [](Watch& w) { EXPECT_TRUE(w.done); }});
    rows.push_back(GripFromWhereItStands("DGripsFromWhereItStands", kScanD, 5.0));
    rows.push_back(GripFromWhereItStands("SGripsThroughTheSpine", kScanS, 7.0));
    rows.push_back(CommandRow{"GHeldWalksAndGripsOnce", "at 2 key g down\nat 12 key g up\n", 330,
                              [](Watch& w, uint64_t frame) {
                                  w.Track(frame);
                                  return !(w.standingAgainAt >= 0 &&
                                           static_cast<int64_t>(frame) > w.standingAgainAt + 5);
                              },
                              [](Watch& w) {
                                  EXPECT_EQ(w.gripEntries, 1);
                                  EXPECT_GE(w.standingAgainAt, 0);
                              }});
    rows.push_back(CommandRow{
        "GAgainAfterTheGripGripsAgain", "at 2 key g down\nat 3 key g up\n", 600,
        [](Watch& w, uint64_t frame) {
            const int32_t previous = w.lastState;
            w.Track(frame);
            // The first grip ended in this frame: G in the next one.
            if (w.gripEntries == 1 && previous == CharacterGripping &&
                CharacterState() != CharacterGripping) {
                w.markFrame = static_cast<int64_t>(frame);
                platform::InputKey(kScanG, true);
            } else if (w.markFrame >= 0 && static_cast<int64_t>(frame) == w.markFrame + 1) {
                platform::InputKey(kScanG, false);
            }
            return !(w.gripEntries == 2 && w.standingAgainAt >= 0);
        },
        [](Watch& w) {
            ASSERT_GE(w.markFrame, 0) << "the first grip never ended";
            EXPECT_EQ(w.gripEntries, 2);
            EXPECT_GE(w.standingAgainAt, 0) << "the character never stood after the second grip";
        }});
    return rows;
}

class ProgramCommands : public ::testing::TestWithParam<CommandRow> {};

TEST_P(ProgramCommands, Table) {
    const CommandRow& row = GetParam();
    Watch watch;
    ProgramRun run;
    run.folder = GeneratedResourcesFolder();
    run.script = row.script;
    run.frameLimit = row.frames;
    run.afterFrame = [&](uint64_t frame) { return row.afterFrame(watch, frame); };
    const ProgramResult result = RunProgram(run);
    ASSERT_TRUE(result.ran);
    EXPECT_EQ(result.exitValue, 1);
    EXPECT_TRUE(result.finite);
    row.atEnd(watch);
}

INSTANTIATE_TEST_SUITE_P(Rows, ProgramCommands, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<CommandRow>& info) {
                             return std::string(info.param.name);
                         });

// The first wheel step away from the user, from the start-up's view window (0.7 × 0.5):
// the width by 1.1, the height 3/4 of it (0.636 × 0.477).
TEST(ProgramZoom, TheFirstStepFromTheStartNarrowsTheViewWindowByTheStep) {
    std::vector<Vec2> windows;
    ProgramRun run;
    run.folder = GeneratedResourcesFolder();
    run.script = "at 1 wheel 1\n";
    run.frameLimit = 3;
    run.afterFrame = [&](uint64_t) {
        windows.push_back(CameraViewWindow());
        return true;
    };
    const ProgramResult result = RunProgram(run);
    ASSERT_TRUE(result.ran);
    ASSERT_GE(windows.size(), 2u);
    EXPECT_EQ(windows[0].x, 0.7f);
    EXPECT_EQ(windows[0].y, 0.5f);
    EXPECT_NEAR(windows[1].x, 0.7 / 1.1, 1e-6);
    EXPECT_NEAR(windows[1].y, 0.75 * 0.7 / 1.1, 1e-6);
}

}  // namespace
