// Drag-and-drop in the running program: models and animations dropped on the window, the
// pick at the drop point, Delete, full tables and hostile files. Every case is one program
// run at 33,333 us a frame, in a process of its own (ctest runs each case alone). Drops
// and keys are given from the frame observer and reach the window before the next frame;
// the state is read from the program's globals after each frame. The drop point (550, 420)
// lies on the plaza, about (193, 143). A model dropped there stands with its right foot
// across the line through that point, so the drop's own pick selects it at alpha 127.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/datafiles/error_code.h"
#include "app/datafiles/object3d.h"
#include "app/shell/program.h"
#include "app/shell/scene_frame.h"
#include "app/shell/scene_geometry.h"
#include "app/shell/scene_model.h"
#include "app/shell/scene_world.h"
#include "platform/win32/dinput.h"
#include "platform/win32/input_events.h"
#include "tests/e2e/program/drop_fixtures.h"
#include "tests/e2e/program/program_harness.h"
#include "tests/e2e/program/program_view.h"
#include "tools/resgen/layout.h"
#include "tools/soak/program_in_process.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/animation_system.h"
#include "zebanimation/character_controller.h"
#include "zebanimation/skinned_character.h"

namespace {

constexpr Pixel kDropPixel{550, 420};
// The main character's middle.
constexpr Pixel kCharacterPixel{345, 400};
// Another plaza point, left of the drop point. The start camera looks at the floor point
// under it straight along +y, so the line passes between the feet of a model standing
// there: its pick finds no model.
constexpr Pixel kElsewherePixel{200, 430};
// A floor point seen near the left edge: a model standing there shows its chest at a
// column just inside the client area.
constexpr Pixel kLeftEdgeFootPixel{36, 500};
constexpr Pixel kOutsidePixel{-4, 420};
constexpr double kCameraBackAfterTenFrames = 10 * 33333 / 1500.0;

const char* MannequinFile() {
    return resgen::kDropModelFile;
}
const char* WaveFile() {
    return resgen::kAnimations[resgen::AnimationWave].file;
}
const char* RightHand() {
    return resgen::kSkeleton[resgen::BoneRHand].name;
}

// ---------------------------------------------------------------- input and readers

void Drop(const Pixel& at, const std::vector<std::string>& names) {
    platform::InputDrop(static_cast<int32_t>(std::lround(at.column)),
                        static_cast<int32_t>(std::lround(at.row)), names);
}

void Key(uint8_t scanCode, bool down) {
    platform::InputKey(scanCode, down);
}

std::vector<DroppedModel*> Entries() {
    return {g_droppedModels.begin(), g_droppedModels.end()};
}

Vector3 ModelPosition(SceneModel* model) {
    Vector3 position(0.0f, 0.0f, 0.0f);
    if (model != nullptr && model->GetFrame() != nullptr)
        model->GetFrame()->GetPosition(position);
    return position;
}

bool InWorld(const SceneModel* model) {
    const std::vector<SceneObject*>& objects = g_world->GetObjects();
    return std::find(objects.begin(), objects.end(), model) != objects.end();
}

// The vertices of one bone of a dropped model where they are now (a dropped model's frame
// only moves it).
std::vector<Vector3> BonePoints(const DroppedModel* entry, const char* bone) {
    const std::vector<Vec3> positions = GeometryPositions(entry->geometry);
    const Vector3 at = ModelPosition(entry->model);
    std::vector<Vector3> points;
    for (int32_t v : BoneVertices(*entry->object, bone)) {
        if (static_cast<size_t>(v) < positions.size()) {
            const Vec3& p = positions[static_cast<size_t>(v)];
            points.emplace_back(p.x + at.x, p.y + at.y, p.z + at.z);
        }
    }
    return points;
}

double HighestZ(const std::vector<Vector3>& points) {
    double highest = -1e30;
    for (const Vector3& p : points)
        highest = std::max(highest, static_cast<double>(p.z));
    return highest;
}

// The main character's right hand, highest point (its model stands at the origin).
double CharacterHandTop() {
    const std::vector<Vec3> skin = SkinPositions();
    double highest = -1e30;
    for (int32_t v : BoneVertices(RightHand())) {
        if (static_cast<size_t>(v) < skin.size())
            highest = std::max(highest, static_cast<double>(skin[static_cast<size_t>(v)].z));
    }
    return highest + CharacterPosition().z;
}

// Where the start camera sees the middle of a dropped model's chest.
Pixel ChestPixel(const DroppedModel* entry) {
    const std::vector<Vector3> chest = BonePoints(entry, resgen::kSkeleton[resgen::BoneChest].name);
    Vector3 sum(0.0f, 0.0f, 0.0f);
    for (const Vector3& p : chest) {
        sum.x += p.x;
        sum.y += p.y;
        sum.z += p.z;
    }
    const float n = chest.empty() ? 1.0f : static_cast<float>(chest.size());
    return ProjectFromStartCamera(Vector3(sum.x / n, sum.y / n, sum.z / n), 0.0);
}

std::vector<ParamBlock*> Animations(const SkinnedCharacter* character) {
    std::vector<ParamBlock*> blocks;
    for (int32_t i = 0; character != nullptr && i < character->GetAnimationCount(); ++i)
        blocks.push_back(character->GetAnimation(i));
    return blocks;
}

// The loaded block holds the file's bytes.
bool HoldsFile(const ParamBlock* block, const char* path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(GeneratedFile(path));
    return block != nullptr && !bytes.empty() &&
           std::memcmp(block, bytes.data(), bytes.size()) == 0;
}

const char* ModelName(const SceneModel* model) {
    if (model == g_characterModel)
        return "the character";
    if (model == g_glassModel)
        return "the glass";
    return "a dropped model";
}

// The selection, the entries (in order, each in the world) and every model's alpha: the
// models listed at their alpha, every other one at 255.
struct SceneExpectation {
    SceneModel* selected;
    DroppedModel* selectedEntry;
    std::vector<DroppedModel*> entries;
    std::vector<std::pair<SceneModel*, int>> alphas;
};

void ExpectScene(const std::string& when, const SceneExpectation& expected) {
    EXPECT_EQ(g_selectedModel, expected.selected)
        << when << ": the selection is " << ModelName(g_selectedModel);
    EXPECT_EQ(g_selectedEntry, expected.selectedEntry) << when;
    EXPECT_EQ(Entries(), expected.entries) << when;
    std::vector<SceneModel*> models = {g_characterModel, g_glassModel};
    for (DroppedModel* entry : Entries()) {
        EXPECT_TRUE(InWorld(entry->model)) << when;
        models.push_back(entry->model);
    }
    for (SceneModel* model : models) {
        int alpha = 255;
        for (const auto& [listed, listedAlpha] : expected.alphas)
            alpha = listed == model ? listedAlpha : alpha;
        EXPECT_EQ(ModelAlpha(model), alpha) << when << ": " << ModelName(model);
    }
}

std::string Frame(uint64_t frame) {
    return "frame " + std::to_string(frame);
}

// One program run on the generated resources with the standard clock; `watch` after every
// frame (false ends the run). The run must end cleanly, every value finite.
ProgramResult RunDrops(uint64_t frameLimit, std::function<bool(uint64_t)> watch,
                       const std::string& script = "") {
    ProgramRun run;
    run.folder = GeneratedResourcesFolder();
    run.script = script;
    run.frameLimit = frameLimit;
    run.afterFrame = std::move(watch);
    const ProgramResult result = RunProgram(run);
    EXPECT_TRUE(result.ran);
    EXPECT_EQ(result.exitValue, 1);
    EXPECT_TRUE(result.finite);
    return result;
}

// Tables: each row a test of its own named Drop.<table>/<row>, so that ctest runs it in
// a process of its own.
template <class Row>
class RowTest : public ::testing::Test {
  public:
    RowTest(Row row, void (*body)(const Row&)) : row_(std::move(row)), body_(body) {}
    void TestBody() override { body_(row_); }

  private:
    Row row_;
    void (*body_)(const Row&);
};

template <class Row>
bool RegisterRows(const char* table, const std::vector<Row>& rows, void (*body)(const Row&)) {
    for (const Row& row : rows) {
        const std::string name = std::string(table) + "/" + row.name;
        ::testing::RegisterTest(
            "Drop", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
            [row, body]() -> ::testing::Test* { return new RowTest<Row>(row, body); });
    }
    return true;
}

// ---------------------------------------------------------------- names and order

TEST(Drop, NamesAndOrder) {
    // The animation first and names of other kinds around: the model loads first, the
    // animation then plays on it, the rest is skipped. The path policy finds the files
    // whatever the case of their names.
    const std::vector<std::string> names = {"Resources/Anims/wave.ANT",
                                            "Resources/Models/mannequin.3DO",
                                            "notes.txt",
                                            "README",
                                            "x.",
                                            "dir.v2/model"};
    constexpr uint64_t kDropFrame = 2;  // handled before this frame's input
    DroppedModel* entry = nullptr;
    std::vector<Vector3> handAtFive;
    double handTop = -1e30;
    bool moved = false;
    RunDrops(60, [&](uint64_t frame) {
        if (frame == kDropFrame - 1)
            Drop(kDropPixel, names);
        if (frame < kDropFrame)
            return true;
        if (frame == kDropFrame) {
            const std::vector<DroppedModel*> entries = Entries();
            EXPECT_EQ(entries.size(), 1u);
            if (entries.size() != 1)
                return false;
            entry = entries[0];
            ExpectScene("after the drop", {entry->model, entry, {entry}, {{entry->model, 127}}});
            const Vector3 floor = GroundUnderStartCameraPixel(kDropPixel.column, kDropPixel.row);
            const Vector3 at = ModelPosition(entry->model);
            EXPECT_LE(std::hypot(at.x - floor.x, at.y - floor.y, at.z - floor.z), 2.0)
                << "stands at " << at.x << ", " << at.y << ", " << at.z;
            EXPECT_NE(entry->animating, 0);
            EXPECT_EQ(entry->character->GetAnimationCount(), 1);
            EXPECT_TRUE(HoldsFile(entry->character->GetAnimation(0), WaveFile()));
        }
        const std::vector<Vector3> hand = BonePoints(entry, RightHand());
        EXPECT_FALSE(hand.empty());
        handTop = std::max(handTop, HighestZ(hand));
        if (frame == kDropFrame + 5)
            handAtFive = hand;
        if (frame == kDropFrame + 12) {
            for (size_t i = 0; i < hand.size() && i < handAtFive.size(); ++i) {
                const Vector3 d(hand[i].x - handAtFive[i].x, hand[i].y - handAtFive[i].y,
                                hand[i].z - handAtFive[i].z);
                moved = moved || std::hypot(d.x, d.y, d.z) > 1.0;
            }
        }
        return frame < kDropFrame + 40;
    });
    ASSERT_NE(entry, nullptr);
    EXPECT_GT(handTop, 170.0) << "the right hand never rose above z 170";
    EXPECT_TRUE(moved) << "the right hand did not move between frames 5 and 12 after the drop";
}

// ---------------------------------------------------------------- selection rules

struct SelectionState {
    DroppedModel* first = nullptr;
    DroppedModel* second = nullptr;
    const SceneModel* deleted = nullptr;  // compared, never followed
    Pixel chest{0, 0};
    std::vector<ParamBlock*> animations;
    Vector3 position;
    double handBefore = 0.0;
    double handTop = -1e30;
    bool checked = false;  // the row's last check ran
};

struct SelectionRow {
    const char* name;
    std::string script;
    uint64_t frames;
    std::function<bool(SelectionState&, uint64_t)> watch;
};

// The only entry, or null with a failure.
DroppedModel* OnlyEntry(const std::string& when) {
    const std::vector<DroppedModel*> entries = Entries();
    EXPECT_EQ(entries.size(), 1u) << when;
    return entries.size() == 1 ? entries[0] : nullptr;
}

// The row's first entry and its chest pixel, taken from the only entry; false (with a
// failure) when there is not exactly one.
bool TakeTheOnlyEntry(SelectionState& s, uint64_t frame) {
    s.first = OnlyEntry(Frame(frame));
    if (s.first == nullptr)
        return false;
    s.chest = ChestPixel(s.first);
    return true;
}

// The mannequin dropped on the plaza; the character picked by a drop of a name of no
// kind on it; wave.ant dropped on the mannequin's chest. True once done (frame 4).
bool WaveOnTheChest(SelectionState& s, uint64_t frame) {
    switch (frame) {
        case 1:
            Drop(kDropPixel, {MannequinFile()});
            break;
        case 2:
            s.first = OnlyEntry(Frame(frame));
            if (s.first == nullptr)
                return false;
            ExpectScene("after the model drop",
                        {s.first->model, s.first, {s.first}, {{s.first->model, 127}}});
            EXPECT_EQ(PickAtPixel(kCharacterPixel.column, kCharacterPixel.row), g_characterModel);
            Drop(kCharacterPixel, {"notes.txt"});
            break;
        case 3:
            ExpectScene("after the pick of the character",
                        {g_characterModel, nullptr, {s.first}, {{g_characterModel, 127}}});
            s.chest = ChestPixel(s.first);
            EXPECT_EQ(PickAtPixel(s.chest.column, s.chest.row), s.first->model);
            Drop(s.chest, {WaveFile()});
            break;
        case 4:
            ExpectScene("after the wave on the chest",
                        {s.first->model, s.first, {s.first}, {{s.first->model, 127}}});
            EXPECT_NE(s.first->animating, 0);
            EXPECT_EQ(s.first->character->GetAnimationCount(), 1);
            return true;
        default:
            break;
    }
    return false;
}

// Frames 1-4 of a row that drops a second model at a pixel once the first has waved;
// whether the run goes on.
bool WaveThenDrop(SelectionState& s, uint64_t frame, const Pixel& at, const char* file) {
    if (WaveOnTheChest(s, frame))
        Drop(at, {file});
    return frame < 2 || s.first != nullptr;
}

// After that drop: the second entry is selected and the first keeps its 127; false when the
// scene does not hold two entries.
bool SecondDropped(SelectionState& s, const char* context) {
    const std::vector<DroppedModel*> entries = Entries();
    EXPECT_EQ(entries.size(), 2u);
    if (entries.size() != 2)
        return false;
    s.second = entries[1];
    ExpectScene(context, {s.second->model, s.second, {s.first, s.second}, {{s.first->model, 127}}});
    return true;
}

std::vector<SelectionRow> SelectionRows() {
    std::vector<SelectionRow> rows;
    rows.push_back({"WaveOnTheMannequinsChest", "", 10, [](SelectionState& s, uint64_t frame) {
                        s.checked = WaveOnTheChest(s, frame);
                        return !s.checked && (frame < 2 || s.first != nullptr);
                    }});
    rows.push_back({"ThenASecondModelElsewhere", "", 10, [](SelectionState& s, uint64_t frame) {
                        if (frame <= 4)
                            return WaveThenDrop(s, frame, kElsewherePixel, MannequinFile());
                        if (!SecondDropped(s, "after the second model"))
                            return false;
                        const Vector3 floor = GroundUnderStartCameraPixel(kElsewherePixel.column,
                                                                          kElsewherePixel.row);
                        const Vector3 at = ModelPosition(s.second->model);
                        EXPECT_LE(std::hypot(at.x - floor.x, at.y - floor.y), 2.0);
                        s.checked = true;
                        return false;
                    }});
    // The drop's pick meets the first mesh along the line through the drop point: the
    // glass dropped at (650, 500) stands on its slender foot beside that line, so it stays
    // opaque and the mannequin picked before keeps its 127.
    rows.push_back(
        {"TheGlassDroppedOnTheFloorIsNotPicked", "", 10, [](SelectionState& s, uint64_t frame) {
             if (frame <= 4)
                 return WaveThenDrop(s, frame, Pixel{650, 500}, kGlassModelFile);
             if (!SecondDropped(s, "after the glass"))
                 return false;
             s.checked = true;
             return false;
         }});
    rows.push_back({"WaveOnTheMainCharacter", "", 60, [](SelectionState& s, uint64_t frame) {
                        if (frame == 1) {
                            s.handBefore = CharacterHandTop();
                            EXPECT_EQ(PickAtPixel(kCharacterPixel.column, kCharacterPixel.row),
                                      g_characterModel);
                            Drop(kCharacterPixel, {WaveFile()});
                        }
                        if (frame == 2) {
                            EXPECT_EQ(g_character->GetAnimationCount(), 1);
                            EXPECT_TRUE(HoldsFile(g_character->GetAnimation(0), WaveFile()));
                        }
                        if (frame >= 2)
                            s.handTop = std::max(s.handTop, CharacterHandTop());
                        if (frame < 40)
                            return true;
                        ExpectScene("after the wave on the character",
                                    {g_characterModel, nullptr, {}, {{g_characterModel, 127}}});
                        EXPECT_LT(s.handBefore, 170.0) << "the hand before the wave";
                        EXPECT_GT(s.handTop, 170.0) << "the hand never rose above z 170";
                        s.checked = true;
                        return false;
                    }});
    rows.push_back({"AnimationWithNothingSelected", "", 10, [](SelectionState& s, uint64_t frame) {
                        // Delete with the character selected clears the selection.
                        if (frame == 1)
                            Key(DIK_DELETE, true);
                        if (frame == 2) {
                            Key(DIK_DELETE, false);
                            ExpectScene("after Delete", {nullptr, nullptr, {}, {}});
                            s.animations = Animations(g_character);
                            Drop(kDropPixel, {WaveFile()});
                        }
                        if (frame < 3)
                            return true;
                        ExpectScene("after the wave", {nullptr, nullptr, {}, {}});
                        EXPECT_EQ(Animations(g_character), s.animations);
                        s.checked = true;
                        return false;
                    }});
    rows.push_back(
        {"AnimationOnTheGlass", "at 1 key down down\nat 11 key down up\n", 20,
         [](SelectionState& s, uint64_t frame) {
             const resgen::GlassPartSpec& cup = resgen::kGlassParts.back();
             const Vector3 middle(static_cast<float>(resgen::kGlassFoot.x + resgen::kGlassAxisX),
                                  static_cast<float>(resgen::kGlassFoot.y + resgen::kGlassAxisY),
                                  static_cast<float>((cup.z0 + cup.z1) / 2));
             const Pixel glass = ProjectFromStartCamera(middle, kCameraBackAfterTenFrames);
             if (frame == 12) {
                 s.animations = Animations(g_character);
                 EXPECT_EQ(PickAtPixel(glass.column, glass.row), g_glassModel);
                 Drop(glass, {WaveFile()});
             }
             if (frame < 13)
                 return true;
             // The pick selects the glass; the animation has nothing to play on.
             ExpectScene("after the wave on the glass",
                         {g_glassModel, nullptr, {}, {{g_glassModel, 127}}});
             EXPECT_EQ(Animations(g_character), s.animations);
             EXPECT_EQ(g_glassModel->GetOwner(), nullptr);
             s.checked = true;
             return false;
         }});
    rows.push_back(
        {"OutsideTheClientArea", "", 10, [](SelectionState& s, uint64_t frame) {
             switch (frame) {
                 case 1:
                     Drop(kLeftEdgeFootPixel, {MannequinFile()});
                     return true;
                 case 2:
                     if (!TakeTheOnlyEntry(s, frame))
                         return false;
                     Drop(kCharacterPixel, {"notes.txt"});
                     return true;
                 case 3: {
                     ExpectScene("after the pick of the character",
                                 {g_characterModel, nullptr, {s.first}, {{g_characterModel, 127}}});
                     // Just left of the client area, through the first model's
                     // chest: a pick there would select it.
                     EXPECT_GT(s.chest.column, 0.0);
                     EXPECT_LT(s.chest.column, 10.0);
                     Drop(Pixel{-4, s.chest.row}, {MannequinFile(), WaveFile()});
                     return true;
                 }
                 case 4: {
                     const std::vector<DroppedModel*> entries = Entries();
                     EXPECT_EQ(entries.size(), 2u);
                     if (entries.size() != 2)
                         return false;
                     s.second = entries[1];
                     // The new model is the selection, no alpha changed, and the
                     // wave plays on it.
                     ExpectScene("after the drop outside", {s.second->model,
                                                            s.second,
                                                            {s.first, s.second},
                                                            {{g_characterModel, 127}}});
                     EXPECT_EQ(s.second->character->GetAnimationCount(), 1);
                     EXPECT_EQ(s.first->character->GetAnimationCount(), 0);
                     Drop(Pixel{s.chest.column + 4, s.chest.row}, {"notes.txt"});
                     return true;
                 }
                 default:
                     // Inside, next to that point, the pick does select it. Only
                     // the previous selection (the new model) goes back to 255:
                     // the character stays at 127.
                     ExpectScene("after a drop inside next to it",
                                 {s.first->model,
                                  s.first,
                                  {s.first, s.second},
                                  {{s.first->model, 127}, {g_characterModel, 127}}});
                     s.checked = true;
                     return false;
             }
         }});
    rows.push_back({"DeleteADroppedEntry", "", 12, [](SelectionState& s, uint64_t frame) {
                        if (frame == 1)
                            Drop(kDropPixel, {MannequinFile(), WaveFile()});
                        if (frame == 2) {
                            if (!TakeTheOnlyEntry(s, frame))
                                return false;
                            EXPECT_EQ(PickAtPixel(s.chest.column, s.chest.row), s.first->model);
                            s.deleted = s.first->model;
                            Key(DIK_DELETE, true);
                        }
                        if (frame < 3)
                            return true;
                        if (frame == 3) {
                            Key(DIK_DELETE, false);
                            for (SceneObject* object : g_world->GetObjects())
                                EXPECT_NE(object, static_cast<const SceneObject*>(s.deleted));
                        }
                        EXPECT_EQ(PickAtPixel(s.chest.column, s.chest.row), nullptr)
                            << Frame(frame);
                        if (frame < 8)
                            return true;
                        ExpectScene("after Delete", {nullptr, nullptr, {}, {}});
                        s.checked = true;
                        return false;
                    }});
    rows.push_back(
        {"DeleteWithTheMainCharacterSelected", "", 10, [](SelectionState& s, uint64_t frame) {
             switch (frame) {
                 case 1:
                     Drop(kDropPixel, {MannequinFile()});
                     return true;
                 case 2:
                     s.first = OnlyEntry(Frame(frame));
                     Drop(kCharacterPixel, {"notes.txt"});
                     return s.first != nullptr;
                 case 3:
                     ExpectScene("after the pick of the character",
                                 {g_characterModel, nullptr, {s.first}, {{g_characterModel, 127}}});
                     s.animations = Animations(g_character);
                     s.position = CharacterPosition();
                     Key(DIK_DELETE, true);
                     return true;
                 default:
                     Key(DIK_DELETE, false);
                     ExpectScene("after Delete",
                                 {nullptr, nullptr, {s.first}, {{g_characterModel, 127}}});
                     EXPECT_TRUE(InWorld(g_characterModel));
                     EXPECT_EQ(Animations(g_character), s.animations);
                     EXPECT_EQ(CharacterPosition().x, s.position.x);
                     EXPECT_EQ(CharacterPosition().y, s.position.y);
                     EXPECT_EQ(PickAtPixel(kCharacterPixel.column, kCharacterPixel.row),
                               g_characterModel);
                     s.checked = true;
                     return false;
             }
         }});
    rows.push_back(
        {"PlainThenCtrlThenPlainOnTheMannequin", "", 10, [](SelectionState& s, uint64_t frame) {
             switch (frame) {
                 case 1:
                     Drop(kDropPixel, {MannequinFile()});
                     return true;
                 case 2:
                     if (!TakeTheOnlyEntry(s, frame))
                         return false;
                     Drop(s.chest, {WaveFile()});
                     return true;
                 case 3:
                     EXPECT_EQ(s.first->character->GetAnimationCount(), 1) << "plain";
                     Key(DIK_LCONTROL, true);
                     Drop(s.chest, {WaveFile()});
                     return true;
                 case 4:
                     EXPECT_EQ(s.first->character->GetAnimationCount(), 2) << "Ctrl";
                     Key(DIK_LCONTROL, false);
                     Drop(s.chest, {WaveFile()});
                     return true;
                 default:
                     EXPECT_EQ(s.first->character->GetAnimationCount(), 1) << "plain";
                     ExpectScene("after the three drops",
                                 {s.first->model, s.first, {s.first}, {{s.first->model, 127}}});
                     s.checked = true;
                     return false;
             }
         }});
    return rows;
}

void RunSelectionRow(const SelectionRow& row) {
    SelectionState state;
    RunDrops(
        row.frames, [&](uint64_t frame) { return frame == 0 || row.watch(state, frame); },
        row.script);
    EXPECT_TRUE(state.checked) << "the run ended before the row's last check";
}

[[maybe_unused]] const bool kSelectionRows =
    RegisterRows("SelectionRules", SelectionRows(), &RunSelectionRow);

// ---------------------------------------------------------------- delete and drop again

TEST(Drop, DeleteAndDropAgain) {
    // Each round: the mannequin and the wave dropped, 20 frames, Delete (one frame down).
    // The heap is read after Delete; no round after the third may end higher. The count,
    // compared byte for byte, is the sanitizer allocator's, or glibc malloc's in-use bytes
    // with its per-thread cache off; with another allocator there is no such count.
    if (!HeapCountAvailable())
        GTEST_SKIP() << kNoHeapCount;
    ASSERT_TRUE(HeapCountIsExact())
        << "run with GLIBC_TUNABLES=" << kExactHeapTunable << " (ctest sets it)";
    constexpr int kRounds = 10;
    constexpr uint64_t kRoundFrames = 23;
    std::vector<size_t> heap;
    heap.reserve(kRounds);  // the readings themselves allocate nothing during the run
    int rounds = 0;
    RunDrops(kRounds * kRoundFrames + 5, [&](uint64_t frame) {
        const uint64_t at = frame % kRoundFrames;
        if (at == 0)
            Drop(kDropPixel, {MannequinFile(), WaveFile()});
        if (at == 1) {
            EXPECT_EQ(Entries().size(), 1u) << Frame(frame);
        }
        if (at == 20)
            Key(DIK_DELETE, true);
        if (at == 21)
            Key(DIK_DELETE, false);
        if (at == 22) {
            EXPECT_TRUE(Entries().empty()) << Frame(frame);
            EXPECT_EQ(g_selectedModel, nullptr);
            heap.push_back(HeapInUse());
            ++rounds;
        }
        return rounds < kRounds;
    });
    ASSERT_EQ(heap.size(), static_cast<size_t>(kRounds));
    std::ostringstream series;
    for (size_t bytes : heap)
        series << ' ' << bytes;
    for (int round = 4; round <= kRounds; ++round) {
        EXPECT_LE(heap[round - 1], heap[2])
            << "round " << round << "; heap in use after rounds 1 to 10:" << series.str();
    }
}

// ---------------------------------------------------------------- replace while IK runs

struct IkRow {
    const char* name;
    bool grip;  // D (a grip) rather than K (the keep-fix)
};

void RunReplaceWhileIkActive(const IkRow& row) {
    constexpr Pixel kWalkPixel{638, 302};
    const uint8_t ikKey = row.grip ? DIK_D : DIK_K;
    int64_t dropFrame = -1;  // the frame the drop reached the window before
    int64_t walkFrame = -1;  // the frame before the click
    int64_t arrivedAt = -1;
    int64_t gripAgainAt = -1;  // D again
    bool gripAgain = false;
    Vector3 arrived;
    RunDrops(700, [&](uint64_t f) {
        const auto frame = static_cast<int64_t>(f);
        if (frame == 1)
            Key(ikKey, true);
        if (frame == 2)
            Key(ikKey, false);
        // The drop once the IK runs: a few frames after K, during the grip after D.
        const bool ikRuns = row.grip ? CharacterState() == CharacterGripping : frame >= 8;
        if (dropFrame < 0 && frame >= 3 && ikRuns) {
            EXPECT_EQ(PickAtPixel(kCharacterPixel.column, kCharacterPixel.row), g_characterModel);
            Drop(kCharacterPixel, {WaveFile()});
            dropFrame = frame + 1;
            return true;
        }
        if (dropFrame < 0)
            return frame < 200;
        if (frame == dropFrame) {
            EXPECT_EQ(g_character->GetAnimationCount(), 1);
            EXPECT_TRUE(HoldsFile(g_character->GetAnimation(0), WaveFile()));
        }
        if (row.grip && frame == dropFrame + 1) {
            EXPECT_NE(CharacterState(), CharacterGripping) << "the grip still runs";
        }
        if (frame == dropFrame + 30)
            Key(DIK_L, true);
        if (frame == dropFrame + 31) {
            Key(DIK_L, false);
            platform::InputMouseMove(static_cast<int32_t>(kWalkPixel.column),
                                     static_cast<int32_t>(kWalkPixel.row));
        }
        if (frame == dropFrame + 32)
            platform::InputButton(0, true);
        if (frame == dropFrame + 33) {
            platform::InputButton(0, false);
            walkFrame = frame;
        }
        if (walkFrame >= 0 && arrivedAt < 0 && frame > walkFrame + 2 &&
            !g_characterController->IsMoving()) {
            arrivedAt = frame;
            arrived = CharacterPosition();
            EXPECT_EQ(g_character->GetAnimationCount(), 1) << "the wave plays during the walk";
            if (!row.grip)
                return false;
            Key(DIK_D, true);
            gripAgainAt = frame;
        }
        if (gripAgainAt >= 0 && frame == gripAgainAt + 1)
            Key(DIK_D, false);
        if (gripAgainAt >= 0 && CharacterState() == CharacterGripping)
            gripAgain = true;
        return !(gripAgain || (gripAgainAt >= 0 && frame > gripAgainAt + 30));
    });
    ASSERT_GE(dropFrame, 0) << "the IK never ran";
    ASSERT_GE(arrivedAt, 0) << "the character never stopped after the click";
    const Vector3 goal = GroundUnderStartCameraPixel(kWalkPixel.column, kWalkPixel.row);
    EXPECT_NEAR(arrived.x, goal.x, 10.0f);
    EXPECT_NEAR(arrived.y, goal.y, 10.0f);
    if (row.grip) {
        EXPECT_TRUE(gripAgain) << "a later D did not enter the grip state";
    }
}

[[maybe_unused]] const bool kIkRows =
    RegisterRows("ReplaceWhileIkActive",
                 std::vector<IkRow>{{"AfterK", false}, {"DuringAGripStartedWithD", true}},
                 &RunReplaceWhileIkActive);

// ---------------------------------------------------------------- full tables

TEST(Drop, FullTables) {
    TempFolder scratch("korvel-drop");
    ASSERT_FALSE(scratch.Root().empty());
    const std::string box = scratch.Path("box.3do");
    ASSERT_TRUE(WriteBoxModel(box));
    constexpr uint64_t kEscapeFrame = 40;
    std::vector<Vec3> lastBefore;
    Vector3 lastAt;
    DroppedModel* last = nullptr;
    bool checked = false;
    const ProgramResult result = RunDrops(
        kEscapeFrame + 20,
        [&](uint64_t frame) {
            switch (frame) {
                case 1:
                    // With the character selected, the pick at the drop point finding nothing.
                    Key(DIK_LCONTROL, true);
                    Drop(kDropPixel, std::vector<std::string>(40, WaveFile()));
                    break;
                case 2:
                    Key(DIK_LCONTROL, false);
                    EXPECT_EQ(g_selectedModel, g_characterModel);
                    EXPECT_EQ(g_character->GetAnimationCount(),
                              static_cast<int32_t>(AnimationPlayer::kMaxAnimations));
                    // Outside the client area, so that no pick changes the selection: the
                    // last box stays selected and the wave is dropped on it.
                    Drop(kOutsidePixel, std::vector<std::string>(300, box));
                    break;
                case 3: {
                    const std::vector<DroppedModel*> entries = Entries();
                    EXPECT_EQ(entries.size(), 300u);
                    if (entries.empty())
                        return false;
                    // The table holds 256 players, the main character's among them.
                    const auto withPlayer = std::count_if(
                        entries.begin(), entries.end(),
                        [](const DroppedModel* e) { return e->character->GetPlayer() != nullptr; });
                    EXPECT_EQ(withPlayer, 255);
                    last = entries.back();
                    EXPECT_EQ(last->character->GetPlayer(), nullptr);
                    EXPECT_EQ(g_selectedEntry, last);
                    Drop(kOutsidePixel, {WaveFile()});
                    break;
                }
                case 4:
                    lastBefore = GeometryPositions(last->geometry);
                    lastAt = ModelPosition(last->model);
                    EXPECT_EQ(last->character->GetAnimationCount(), 0);
                    EXPECT_FALSE(lastBefore.empty());
                    break;
                case kEscapeFrame - 1: {
                    const std::vector<Vec3> now = GeometryPositions(last->geometry);
                    EXPECT_EQ(now.size(), lastBefore.size());
                    for (size_t i = 0; i < now.size() && i < lastBefore.size(); ++i) {
                        EXPECT_EQ(now[i].x, lastBefore[i].x) << "vertex " << i;
                        EXPECT_EQ(now[i].y, lastBefore[i].y) << "vertex " << i;
                        EXPECT_EQ(now[i].z, lastBefore[i].z) << "vertex " << i;
                    }
                    const Vector3 at = ModelPosition(last->model);
                    EXPECT_EQ(at.x, lastAt.x);
                    EXPECT_EQ(at.y, lastAt.y);
                    EXPECT_EQ(at.z, lastAt.z);
                    checked = true;
                    break;
                }
                default:
                    break;
            }
            return true;
        },
        "at " + std::to_string(kEscapeFrame) + " key escape down\n");
    EXPECT_TRUE(checked);
    EXPECT_EQ(result.frames, kEscapeFrame + 1) << "the frames stopped before the script's end";
}

// ---------------------------------------------------------------- hostile files

struct HostileRow {
    std::string name;
    bool model;  // a broken model (then the wave on it), else a broken animation
    BadModel badModel;
    BadAnimation badAnimation;
    int animationsAfter;  // a broken animation: what the fresh mannequin holds after it
    const char* reason;   // of the one line naming the broken file; null: no line at all
};

void RunHostileRow(const HostileRow& row) {
    TempFolder scratch("korvel-drop");
    ASSERT_FALSE(scratch.Root().empty());
    const std::string path = scratch.Path(row.model ? "bad.3do" : "bad.ant");
    ASSERT_TRUE(row.model ? WriteBadModel(row.badModel, path)
                          : WriteBadAnimation(row.badAnimation, path));
    // Past the animations' first loop (1 s).
    constexpr uint64_t kFrames = 45;
    DroppedModel* entry = nullptr;
    ::testing::internal::CaptureStderr();
    const ProgramResult result = RunDrops(kFrames, [&](uint64_t frame) {
        if (frame == 1)
            Drop(kDropPixel, {row.model ? path : std::string(MannequinFile())});
        if (frame == 2) {
            entry = OnlyEntry("the dropped model");
            if (entry == nullptr)
                return false;
            EXPECT_EQ(g_selectedEntry, entry);
            Drop(kDropPixel, {row.model ? std::string(WaveFile()) : path});
        }
        if (frame == 3) {
            EXPECT_EQ(Entries(), std::vector<DroppedModel*>{entry});
            EXPECT_EQ(g_selectedEntry, entry);
            EXPECT_NE(entry->animating, 0);
            if (!row.model) {
                EXPECT_EQ(entry->character->GetAnimationCount(), row.animationsAfter);
            }
        }
        return true;
    });
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.frames, kFrames) << "the program stopped early";
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(errors, row.reason != nullptr ? "korvel: " + path + ": " + row.reason + "\n" : "");
}

std::vector<HostileRow> HostileRows() {
    const char* const notAModel = "is not a model, or is damaged";
    const char* const notAnAnimation = "is not an animation, or is damaged";
    // The guards take the models whose parts do not fit together, without a line; a file
    // the reader refuses, or that holds no mesh, is named, and its entry holds what was read
    // before the damage.
    const std::tuple<const char*, BadModel, const char*> models[] = {
        {"NoTextureCoordinates", BadModel::NoTextureCoordinates, nullptr},
        {"NoTextures", BadModel::NoTextures, nullptr},
        {"FaceIndexPastTheVertices", BadModel::FaceIndexPastVertices, nullptr},
        {"NoFaces", BadModel::NoFaces, notAModel},
        {"CycleOfBoneFathers", BadModel::BoneFatherCycle, nullptr},
        {"ZeroBoneRotation", BadModel::ZeroBoneRotation, nullptr},
        {"InfluencesPastTheVertices", BadModel::InfluencesPastVertices, nullptr},
        {"BinaryCutInHalf", BadModel::BinaryCutInHalf, notAModel},
        // Once taken whole, its NaN too, without a line: the model drew nothing at all.
        {"BinaryWithANaNVertex", BadModel::BinaryNaNVertex, notAModel},
        {"EmptyModel", BadModel::Empty, "is empty"},
        {"PngRenamed3do", BadModel::PngRenamed, notAModel},
    };
    // The reader refuses a file whose header, offsets, sizes or rotations do not hold;
    // the tracks guard against what it lets through (no frames, keys out of order).
    const std::tuple<const char*, BadAnimation, int, const char*> animations[] = {
        {"WrongTag", BadAnimation::WrongTag, 0, notAnAnimation},
        {"EmptyAnimation", BadAnimation::Empty, 0, "is empty"},
        {"HeaderOnly", BadAnimation::HeaderOnly, 0, notAnAnimation},
        {"ItemCountAllOnes", BadAnimation::ItemCountAllOnes, 0, notAnAnimation},
        {"OffsetPastTheEnd", BadAnimation::OffsetPastTheEnd, 0, notAnAnimation},
        {"TrackWithNoFrames", BadAnimation::TrackWithNoFrames, 1, nullptr},
        {"KeysOutOfOrder", BadAnimation::KeysOutOfOrder, 1, nullptr},
        {"ZeroQuaternion", BadAnimation::ZeroQuaternion, 0, notAnAnimation},
    };
    std::vector<HostileRow> rows;
    for (const auto& [name, kind, reason] : models)
        rows.push_back({std::string("Model") + name, true, kind, BadAnimation::Empty, 0, reason});
    for (const auto& [name, kind, after, reason] : animations)
        rows.push_back(
            {std::string("Animation") + name, false, BadModel::Empty, kind, after, reason});
    return rows;
}

[[maybe_unused]] const bool kHostileRows =
    RegisterRows("HostileFiles", HostileRows(), &RunHostileRow);

// ---------------------------------------------------------------- long path

TEST(Drop, LongPath) {
    TempFolder scratch("korvel-drop");
    ASSERT_FALSE(scratch.Root().empty());
    std::string folder = scratch.Root().string();
    for (char level = 'a'; level < 'e'; ++level) {
        folder += "/" + std::string(90, level);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
    }
    const std::string path = folder + "/mannequin.3do";
    std::filesystem::copy_file(GeneratedFile(MannequinFile()), path);
    ASSERT_GT(path.size(), 300u);
    Object3D original;
    ASSERT_EQ(original.Load(GeneratedFile(MannequinFile()).c_str()), kStatusOk);
    original.BuildRenderVertices();
    ASSERT_GT(original.GetVertexCount(), 0);

    int32_t vertices = -1;
    RunDrops(5, [&](uint64_t frame) {
        if (frame == 1)
            Drop(kDropPixel, {path});
        if (frame == 2) {
            const DroppedModel* entry = OnlyEntry("the dropped model");
            if (entry == nullptr)
                return false;
            vertices = entry->geometry->GetVertexCount();
            return false;
        }
        return true;
    });
    EXPECT_EQ(vertices, original.GetVertexCount());
}

}  // namespace
