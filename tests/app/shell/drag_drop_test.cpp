// Drag-and-drop on the scene classes: names and extensions, names read whole from a drop,
// models placed on the floor under the drop point and picked, animations on the
// selection (plain and with Control), the selection's alpha, Delete, and shut-down.
//
// The scene: a flat floor at z = 0 over [-300, 300]², a 64 × 48 camera at (0, -300, 100)
// looking along +Y with a view window of 0.5 × 0.375. The line through pixel (32, 40)
// falls by 0.25 a unit forward and meets the floor at (0, 100, 0); the dropped box model
// ([-30, 30]² × [0, 60] around its frame) stands there and that line meets it first.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/datafiles/object3d.h"
#include "app/navigation/floor.h"
#include "app/shell/drag_drop.h"
#include "app/shell/scene_camera.h"
#include "app/shell/scene_frame.h"
#include "app/shell/scene_geometry.h"
#include "app/shell/scene_model.h"
#include "app/shell/scene_world.h"
#include "engine/world/geometry.h"
#include "engine/world/materials.h"
#include "platform/win32/input_events.h"
#include "tests/app/shell/scene_test.h"
#include "tests/platform/support/platform_test_support.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"
#include "zebanimation/anim_object.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/animation_system.h"
#include "zebanimation/hash_name.h"
#include "zebanimation/param_block.h"
#include "zebanimation/skinned_character.h"

namespace {

// ---------------------------------------------------------------------------------------
// Names

TEST(DragDropNames, TheExtensionIsTheTextAfterTheLastDot) {
    struct Case {
        const char* name;
        DroppedFileKind kind;
    };
    const Case cases[] = {
        {"Resources/Models/mannequin.3do", DroppedFileKind::Model},
        {"MANNEQUIN.3DO", DroppedFileKind::Model},
        {"a.3Do", DroppedFileKind::Model},
        {"Resources/Anims/wave.ant", DroppedFileKind::Animation},
        {"wave.ANT", DroppedFileKind::Animation},
        {".ant", DroppedFileKind::Animation},
        {"notes.ant.txt", DroppedFileKind::Other},
        {"notes.txt.ant", DroppedFileKind::Animation},
        {"notes.txt", DroppedFileKind::Other},
        {"README", DroppedFileKind::Other},
        {"x.", DroppedFileKind::Other},
        {"dir.v2/model", DroppedFileKind::Other},
        {"model.3dos", DroppedFileKind::Other},
        {"model.3d", DroppedFileKind::Other},
        {"", DroppedFileKind::Other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyDroppedFile(c.name), c.kind) << c.name;
}

class DragDropNamesTest : public platform_test::PlatformTest {};

TEST_F(DragDropNamesTest, EveryNameIsReadWhole) {
    HWND window = platform_test::MakeWindow();
    ASSERT_NE(window, nullptr);
    DragAcceptFiles(window, TRUE);
    const std::vector<std::string> names = {"a.3do", std::string(300, 'd') + "/m.3do",
                                            "with space.ant", std::string(4000, 'x')};
    platform::InputDrop(10, 20, names);
    platform_test::PumpToFrame();
    const std::vector<platform_test::Received> drops = platform_test::LogOf(WM_DROPFILES);
    ASSERT_EQ(drops.size(), 1u);
    HDROP drop = reinterpret_cast<HDROP>(drops[0].wParam);
    EXPECT_EQ(ReadDroppedFileNames(drop), names);
    DragFinish(drop);
    EXPECT_TRUE(ReadDroppedFileNames(drop).empty());  // a finished drop holds nothing
}

// ---------------------------------------------------------------------------------------
// Drops on a scene

// The model's vertex positions, where its character writes the skin.
std::vector<Vec3> SkinOf(SceneModel* model) {
    SceneGeometry* geometry = model->GetGeometry();
    Vec3* positions = nullptr;
    if (geometry->GetVertexPositions(&positions) != 0u || positions == nullptr)
        return {};
    return std::vector<Vec3>(positions, positions + geometry->GetVertexCount());
}

constexpr POINT kOnFloor{32, 40};     // the floor at (0, 100, 0)
constexpr POINT kOnFloorLeft{8, 40};  // the floor at (-150, 100, 0), beside the first
constexpr POINT kOverHead{32, 4};     // a line above everything
constexpr float kBoxHalf = 30.0f;
constexpr float kBoxHeight = 60.0f;

// A box of 8 vertices and 12 faces with one texture (so one material, whose alpha the
// selection changes), every vertex on the one bone "Root" (none when not skinned).
void WriteBoxModel(const std::string& path, bool skinned = true) {
    Object3D object;
    BoneRecord bone;
    bone.name = "Root";
    bone.id = 1;
    bone.father = -1;
    bone.rotation = {0, 0, 0, 1};
    bone.scale = {1, 1, 1};
    object.AddBone(bone);
    for (int i = 0; i < 8; ++i) {
        const Object3DVector v{(i & 1) ? kBoxHalf : -kBoxHalf, (i & 2) ? kBoxHalf : -kBoxHalf,
                               (i & 4) ? kBoxHeight : 0.0f};
        const Object3DVector n{0, 0, 1};
        object.AddVertex(&v);
        object.AddNormal(&n);
        if (skinned)
            object.AddInfluenceGroup({SkinInfluence{1, 1.0f}});
    }
    const Object3DTriangle faces[] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5},
                                      {0, 4, 5}, {0, 5, 1}, {2, 3, 7}, {2, 7, 6},
                                      {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    for (const Object3DTriangle& f : faces)
        object.AddFace(&f);
    object.AddTexture(TextureRecord{0, "box.bmp"});
    ASSERT_EQ(object.Save(path.c_str(), false), 0u);
}

// An animation that lifts the bone "Root" by `lift`.
void WriteLiftAnimation(const std::string& path, float lift) {
    ParamBlockBuilder builder(kAnimClassKeyframeTrack, kAnimKindTransformTrack);
    const PositionKey position{0, {0.0f, 0.0f, lift}};
    const RotationKey rotation{0, {0.0f, 0.0f, 0.0f, 1.0f}};
    builder.AddKeyframeItem(HashName("Root"), 100, {&position, 1}, {&rotation, 1});
    const std::vector<uint8_t> bytes = builder.GetBytes();
    WriteWholeFile(path, std::string(bytes.begin(), bytes.end()));
}

size_t LoadedAnimations(SkinnedCharacter* character) {
    return character->GetPlayer()->GetAnimationCount();
}

class DragDropTest : public SceneTest {
  protected:
    void SetUp() override {
        SceneTest::SetUp();
        world_ = std::make_unique<SceneWorld>(
            BBox{{400.0f, 400.0f, 400.0f}, {-400.0f, -400.0f, -400.0f}});
        ASSERT_TRUE(world_->IsValid());
        camera_ = std::make_unique<SceneCamera>(64, 48, 0, nullptr);
        ASSERT_NE(camera_->GetEngineCamera(), nullptr);
        KeepCameraRasters(*camera_);
        ASSERT_EQ(camera_->AddToWorld(world_.get()), 0u);
        camera_->GetFrame()->SetPosition(0.0f, -300.0f, 100.0f);
        camera_->GetFrame()->SetRotation(0.0f, 0.0f, 0.0f);
        camera_->SetNearClip(1.0f);
        camera_->SetFarClip(2000.0f);
        camera_->SetViewWindow(0.5f, 0.375f);
        ASSERT_EQ(camera_->Render(RecordingDeviceWindow(), nullptr),
                  0u);  // the frustum follows the frame
        // Two faces over [-300, 300]² at z = 0.
        floor_.AddVertex(-300.0f, -300.0f, 0.0f);
        floor_.AddVertex(300.0f, -300.0f, 0.0f);
        floor_.AddVertex(300.0f, 300.0f, 0.0f);
        floor_.AddVertex(-300.0f, 300.0f, 0.0f);
        floor_.AddFace(0, 1, 2);
        floor_.AddFace(0, 2, 3);

        box_ = folder_.Path("box.3do");
        WriteBoxModel(box_);
        lift_ = folder_.Path("lift.ant");
        WriteLiftAnimation(lift_, 40.0f);

        scene_.camera = camera_.get();
        scene_.world = world_.get();
        scene_.floor = &floor_;
        scene_.entries = &entries_;
        scene_.selectedModel = &selectedModel_;
        scene_.selectedEntry = &selectedEntry_;
    }
    void TearDown() override {
        DeleteDroppedModels(entries_);
        camera_.reset();
        world_.reset();
        SceneTest::TearDown();
    }

    void Drop(std::vector<std::string> names, POINT point = kOnFloor, bool inClient = true) {
        HandleDroppedFiles(scene_, names, point, inClient);
    }
    static Vector3 PositionOf(SceneModel* model) {
        Vector3 position(0.0f, 0.0f, 0.0f);
        model->GetFrame()->GetPosition(position);
        return position;
    }
    static uint8_t AlphaOf(SceneModel* model) {
        return MaterialGetColor(GeometryGetMaterial(model->GetGeometry()->GetEngineGeometry(), 0))
            ->alpha;
    }

    TempFolder folder_;
    std::unique_ptr<SceneWorld> world_;
    std::unique_ptr<SceneCamera> camera_;
    Floor floor_;
    std::string box_, lift_;
    DroppedModelList entries_;
    SceneModel* selectedModel_ = nullptr;
    DroppedModel* selectedEntry_ = nullptr;
    DropScene scene_;
};

TEST_F(DragDropTest, ModelsLoadBeforeThePickAndAnimationsAfterWhateverTheOrder) {
    std::vector<std::string> names = {lift_, "notes.txt", box_, "README", "x."};
    HandleDroppedFiles(scene_, names, kOnFloor, true);
    EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "README", "x."}));

    ASSERT_EQ(entries_.size(), 1u);
    DroppedModel* entry = entries_.front();
    EXPECT_EQ(selectedEntry_, entry);
    EXPECT_EQ(selectedModel_, entry->model);
    EXPECT_EQ(AlphaOf(entry->model), 127);  // picked under the drop point
    const Vector3 at = PositionOf(entry->model);
    EXPECT_NEAR(at.x, 0.0f, 0.5f);
    EXPECT_NEAR(at.y, 100.0f, 0.5f);
    EXPECT_NEAR(at.z, 0.0f, 0.01f);
    EXPECT_EQ(entry->model->GetOwner(), entry->character);
    EXPECT_EQ(entry->animating, 1);
    EXPECT_EQ(LoadedAnimations(entry->character), 1u);

    // Only animating entries are updated: the skin rises by the animation's lift.
    UpdateDroppedModels(entries_, 10);
    const std::vector<Vec3> skin = SkinOf(entry->model);
    ASSERT_EQ(skin.size(), 8u);
    EXPECT_NEAR(skin[0].z, 40.0f, 1e-3f);
    EXPECT_NEAR(skin[7].z, kBoxHeight + 40.0f, 1e-3f);
}

TEST_F(DragDropTest, ADropThatMissesTheFloorPlacesAtTheOriginAndOutsideTheClientSkipsThePick) {
    Drop({box_}, kOverHead);  // in the client area, but the line meets nothing
    ASSERT_EQ(entries_.size(), 1u);
    DroppedModel* first = entries_.front();
    const Vector3 at = PositionOf(first->model);
    EXPECT_EQ(at.x, 0.0f);
    EXPECT_EQ(at.y, 0.0f);
    EXPECT_EQ(at.z, 0.0f);
    EXPECT_EQ(selectedModel_, first->model);  // selected without alpha change
    EXPECT_EQ(AlphaOf(first->model), 255);
    EXPECT_EQ(first->animating, 0);

    // Outside the client area: the model and the animation are still handled.
    Drop({box_, lift_}, kOnFloor, false);
    ASSERT_EQ(entries_.size(), 2u);
    DroppedModel* second = entries_.back();
    EXPECT_EQ(selectedEntry_, second);
    EXPECT_EQ(AlphaOf(second->model), 255);
    EXPECT_NEAR(PositionOf(second->model).y, 100.0f, 0.5f);
    EXPECT_EQ(second->animating, 1);
    EXPECT_EQ(first->animating, 0);
    UpdateDroppedModels(entries_, 10);
    EXPECT_NEAR(SkinOf(first->model)[7].z, kBoxHeight, 1e-3f);  // the bind pose
    EXPECT_NEAR(SkinOf(second->model)[7].z, kBoxHeight + 40.0f, 1e-3f);
}

TEST_F(DragDropTest, SelectionAndAlphaRules) {
    Drop({box_});  // picked: 127
    DroppedModel* first = entries_.front();
    ASSERT_EQ(AlphaOf(first->model), 127);

    // A second model dropped elsewhere: the model pass selects it without touching the
    // first, which stays at 127; the pick finds it and sets it to 127.
    Drop({box_}, kOnFloorLeft);
    DroppedModel* second = entries_.back();
    EXPECT_NEAR(PositionOf(second->model).x, -150.0f, 0.5f);
    EXPECT_EQ(selectedModel_, second->model);
    EXPECT_EQ(selectedEntry_, second);
    EXPECT_EQ(AlphaOf(first->model), 127);
    EXPECT_EQ(AlphaOf(second->model), 127);

    // An animation dropped on the first model: it becomes the selection at 127, the
    // previous selection goes back to 255, and only it plays.
    Drop({lift_});
    EXPECT_EQ(selectedModel_, first->model);
    EXPECT_EQ(selectedEntry_, first);
    EXPECT_EQ(AlphaOf(first->model), 127);
    EXPECT_EQ(AlphaOf(second->model), 255);
    EXPECT_EQ(first->animating, 1);
    EXPECT_EQ(second->animating, 0);

    // Plain, Control, plain: 1, 2, 1 loaded animations.
    const size_t expected[] = {1, 2, 1};
    const bool ctrl[] = {false, true, false};
    for (int i = 0; i < 3; ++i) {
        scene_.ctrlAtDrop = ctrl[i];
        Drop({lift_});
        EXPECT_EQ(LoadedAnimations(first->character), expected[i]) << "drop " << i;
    }
    scene_.ctrlAtDrop = false;

    // A selected model without a character (as the glass) takes no animation.
    DeleteDroppedModels(entries_);
    selectedModel_ = nullptr;
    selectedEntry_ = nullptr;
    Drop({box_});
    DroppedModel* third = entries_.front();
    third->model->SetOwner(nullptr);  // stands for a model without character
    Drop({lift_});
    EXPECT_EQ(selectedModel_, third->model);
    EXPECT_EQ(third->animating, 0);
    third->model->SetOwner(third->character);

    // With nothing selected an animation does nothing.
    selectedModel_ = nullptr;
    selectedEntry_ = nullptr;
    Drop({lift_}, kOverHead);
    EXPECT_EQ(third->animating, 0);
    EXPECT_EQ(selectedModel_, nullptr);
}

TEST_F(DragDropTest, DeleteRemovesTheSelectedEntryFromTheListAndTheWorld) {
    Drop({box_});
    Drop({box_}, kOnFloorLeft);
    ASSERT_EQ(entries_.size(), 2u);
    DroppedModel* first = entries_.front();
    DroppedModel* second = entries_.back();
    ASSERT_EQ(selectedEntry_, second);

    DeleteSelection(scene_);
    EXPECT_EQ(selectedModel_, nullptr);
    EXPECT_EQ(selectedEntry_, nullptr);
    ASSERT_EQ(entries_.size(), 1u);
    EXPECT_EQ(entries_.front(), first);
    Line line{};
    ASSERT_EQ(camera_->GetPickLine({8.0f, 40.0f}, &line, true), 0u);
    EXPECT_EQ(world_->FindNearest(line), nullptr);
    ASSERT_EQ(camera_->GetPickLine({32.0f, 40.0f}, &line, true), 0u);
    EXPECT_EQ(world_->FindNearest(line), first->model);

    // Delete with a selection that is no entry clears the selection alone.
    selectedModel_ = first->model;
    DeleteSelection(scene_);
    EXPECT_EQ(selectedModel_, nullptr);
    EXPECT_EQ(entries_.size(), 1u);
    DeleteSelection(scene_);  // nothing selected: nothing happens
    EXPECT_EQ(entries_.size(), 1u);

    // The last one: the pick line through it finds nothing any more.
    selectedModel_ = first->model;
    selectedEntry_ = first;
    DeleteSelection(scene_);
    EXPECT_TRUE(entries_.empty());
    EXPECT_EQ(world_->FindNearest(line), nullptr);
}

TEST_F(DragDropTest, AnAnimationOnAModelWithoutSkinCollapsesItToItsOrigin) {
    const std::string bare = folder_.Path("bare.3do");
    WriteBoxModel(bare, false);
    Drop({bare});
    ASSERT_EQ(entries_.size(), 1u);
    DroppedModel* entry = entries_.front();
    UpdateDroppedModels(entries_, 10);  // not animating yet: the box keeps its shape
    std::vector<Vec3> skin = SkinOf(entry->model);
    ASSERT_EQ(skin.size(), 8u);
    EXPECT_EQ(skin[7].z, kBoxHeight);

    Drop({lift_});
    EXPECT_EQ(entry->animating, 1);
    UpdateDroppedModels(entries_, 10);
    skin = SkinOf(entry->model);
    ASSERT_EQ(skin.size(), 8u);
    for (size_t v = 0; v < skin.size(); ++v) {
        EXPECT_EQ(skin[v].x, 0.0f) << "vertex " << v;
        EXPECT_EQ(skin[v].y, 0.0f) << "vertex " << v;
        EXPECT_EQ(skin[v].z, 0.0f) << "vertex " << v;
    }
    // The model itself stays where it was dropped.
    EXPECT_NEAR(PositionOf(entry->model).y, 100.0f, 0.5f);
}

TEST_F(DragDropTest, DroppingAndDeletingAgainLeavesNothingBehind) {
    // The first round grows the engine's record lists once.
    Drop({box_, lift_});
    DeleteSelection(scene_);
    const int64_t live = LiveBlocks();
    for (int round = 1; round < 6; ++round) {
        Drop({box_, lift_});
        UpdateDroppedModels(entries_, 20u * round);
        ASSERT_EQ(entries_.size(), 1u);
        DeleteSelection(scene_);
        ASSERT_TRUE(entries_.empty());
        EXPECT_EQ(LiveBlocks(), live) << "round " << round;
    }
    // Shut-down deletes what is still listed.
    Drop({box_, box_, lift_});
    DeleteDroppedModels(entries_);
    EXPECT_TRUE(entries_.empty());
    EXPECT_EQ(LiveBlocks(), live);
}

TEST_F(DragDropTest, FullTablesRefuseWithoutStoppingTheDrop) {
    // More models than the player table holds: every one is an entry; those past the
    // table's end have characters without player, which ignore animations.
    const uint32_t players = static_cast<uint32_t>(GetPlayerTable().GetEntryCount());
    const size_t models = 256 - players + 4;
    std::vector<std::string> names(models, box_);
    names.push_back(lift_);
    ::testing::internal::CaptureStderr();
    Drop(names, kOverHead);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "korvel: " + lift_ +
                  ": not played: the model has no animation player (all 256 are "
                  "taken)\n");
    ASSERT_EQ(entries_.size(), models);
    EXPECT_EQ(GetPlayerTable().GetEntryCount(), 256u);
    size_t withoutPlayer = 0;
    for (const DroppedModel* entry : entries_)
        withoutPlayer += entry->character->GetPlayer() == nullptr ? 1 : 0;
    EXPECT_EQ(withoutPlayer, 4u);
    DroppedModel* last = entries_.back();
    EXPECT_EQ(selectedEntry_, last);
    EXPECT_EQ(last->character->GetPlayer(), nullptr);
    EXPECT_EQ(last->animating, 1);
    UpdateDroppedModels(entries_, 10);
    EXPECT_EQ(PositionOf(last->model).z, 0.0f);
    DeleteDroppedModels(entries_);
    EXPECT_EQ(GetPlayerTable().GetEntryCount(), players);

    // More animations than a player holds, added in one Control drop: the first 32 play,
    // each of the others is named as one too many (the file is sound).
    Drop({box_}, kOverHead);
    scene_.ctrlAtDrop = true;
    ::testing::internal::CaptureStderr();
    Drop(std::vector<std::string>(AnimationPlayer::kMaxAnimations + 8, lift_), kOverHead);
    const std::string tooMany =
        "korvel: " + lift_ + ": not added: the model holds the most animations it can (32)\n";
    std::string expected;
    for (int i = 0; i < 8; ++i)
        expected += tooMany;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
    EXPECT_EQ(LoadedAnimations(entries_.front()->character), AnimationPlayer::kMaxAnimations);
}

// A dropped file that cannot be used leaves one line naming it with the true reason (a
// model still gives its entry). Each row prepares the selection, then drops over the floor's
// edge, where no pick changes it.
TEST_F(DragDropTest, AnUnusableDropIsNamedWithItsReason) {
    enum class Before { Nothing, Box, BoxWithoutCharacter };
    const std::string folderModel = folder_.Path("folder.3do");
    const std::string folderAnimation = folder_.Path("folder.ant");
    std::filesystem::create_directory(folderModel);
    std::filesystem::create_directory(folderAnimation);
    const std::string zeros = folder_.Path("zeros.3do");
    WriteWholeFile(zeros, std::string(1000, '\0'));
    WriteWholeFile(folder_.Path("Garbage.3do"), std::string(1000, '\x7f'));
    const std::string garbageOtherCase = folder_.Path("GARBAGE.3DO");  // found by the path policy
    struct Row {
        const char* name;
        Before before;
        std::string file;
        const char* reason;
        size_t entriesAfter;
    };
    const Row rows[] = {
        {"a folder named as a model", Before::Nothing, folderModel, "is a folder, not a file", 1},
        {"a folder named as an animation", Before::Box, folderAnimation, "is a folder, not a file",
         1},
        {"a model file without a mesh", Before::Nothing, zeros, "is not a model, or is damaged", 1},
        {"a damaged model named in another case", Before::Nothing, garbageOtherCase,
         "is not a model, or is damaged", 1},
        {"an animation with nothing selected", Before::Nothing, lift_,
         "not played: no model is selected", 0},
        {"an animation on a model without character", Before::BoxWithoutCharacter, lift_,
         "not played: the selected model has no skeleton to animate", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.before != Before::Nothing)
            Drop({box_}, kOverHead);
        if (row.before == Before::BoxWithoutCharacter)
            entries_.front()->model->SetOwner(nullptr);
        ::testing::internal::CaptureStderr();
        Drop({row.file}, kOverHead);
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors, "korvel: " + row.file + ": " + row.reason + "\n");
        EXPECT_EQ(entries_.size(), row.entriesAfter);
        if (row.before == Before::BoxWithoutCharacter)
            entries_.front()->model->SetOwner(entries_.front()->character);
        DeleteDroppedModels(entries_);
        selectedModel_ = nullptr;
        selectedEntry_ = nullptr;
    }
}

// The dropped name is shown with its bytes that do not print escaped: a name holding ESC [
// 2 J would otherwise clear the terminal that shows the line.
TEST_F(DragDropTest, AnUnusableDropsNameIsShownPrintable) {
    const std::string name = folder_.Path("a\x1b[2J.3do");
    ::testing::internal::CaptureStderr();
    Drop({name}, kOverHead);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "korvel: " + folder_.Path("a\\x1b[2J.3do") +
                          ": cannot be opened (missing or unreadable)\n");
}

TEST_F(DragDropTest, FilesThatCannotBeReadStillGiveEntries) {
    const std::string empty = folder_.Path("empty.3do");
    WriteWholeFile(empty, "");
    const std::string garbage = folder_.Path("garbage.3DO");
    WriteWholeFile(garbage, std::string(1000, '\x7f'));
    const std::string badAnimation = folder_.Path("bad.ant");
    WriteWholeFile(badAnimation, "not an animation");
    Drop({empty, garbage, folder_.Path("missing.3do"), badAnimation}, kOverHead);
    ASSERT_EQ(entries_.size(), 3u);
    DroppedModel* last = entries_.back();
    EXPECT_EQ(selectedEntry_, last);
    EXPECT_EQ(last->animating, 1);  // set even though the file was refused
    EXPECT_EQ(LoadedAnimations(last->character), 0u);
    UpdateDroppedModels(entries_, 5);
}

}  // namespace
