// Scene frames: lifetime (auto-delete frames, owned and given engine frames), positions
// in a world with an origin, rotations, translation along world axes, and the hierarchy.
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/scene_frame.h"
#include "app/shell/scene_world.h"
#include "engine/core/frames.h"
#include "tests/app/shell/scene_test.h"

namespace {

using SceneFrameTest = SceneTest;

// Exact comparison with no tolerance, so it fits only values that were copied or came from the
// same float arithmetic. Results of a matrix product are compared with EXPECT_FLOAT_EQ or
// EXPECT_NEAR instead.
bool SameVec3(const Vec3& a, const Vec3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// ---------------------------------------------------------------------------------------
// Lifetime

TEST_F(SceneFrameTest, ObjectWithoutFrameGetsAnAutoDeleteFrameThatDiesWithIt) {
    // The baseline is taken before the object exists, so getting back to exactly this count at the
    // end shows that nothing of the object or its frame was left behind.
    const int64_t live = LiveBlocks();
    auto* object = new SceneObject();
    ASSERT_TRUE(object->IsValid());
    SceneFrame* frame = object->GetFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsAutoDelete());
    EXPECT_TRUE(frame->OwnsEngineFrame());
    EXPECT_NE(frame->GetEngineFrame(), nullptr);
    EXPECT_EQ(frame->GetObjects(), (std::vector<SceneObject*>{object}));
    EXPECT_GT(LiveBlocks(), live);  // the engine frame
    delete object;                  // the frame and its engine frame go with it
    EXPECT_EQ(LiveBlocks(), live);
}

// An auto-delete frame is held by its list of objects: destroying an object takes it off the list,
// and the frame goes only when the list becomes empty. Here the list runs {first, second},
// {second}, then empty.
TEST_F(SceneFrameTest, SharedAutoDeleteFrameLivesAsLongAsItsLastObject) {
    const int64_t live = LiveBlocks();
    auto* first = new SceneObject();
    SceneFrame* frame = first->GetFrame();
    auto* second = new SceneObject(frame);
    // The list keeps the order of attachment. The extra parentheses are needed because the
    // preprocessor would otherwise split the macro argument at the comma inside the braces.
    EXPECT_EQ(frame->GetObjects(), (std::vector<SceneObject*>{first, second}));
    delete first;
    EXPECT_EQ(frame->GetObjects(), (std::vector<SceneObject*>{second}));  // still alive
    delete second;
    EXPECT_EQ(LiveBlocks(), live);
}

// The object is the only one on its auto-delete frame. A plain detach and attach would empty the
// list, delete the frame and then attach to freed memory, so setting the same frame must leave it
// in place.
TEST_F(SceneFrameTest, SetFrameWithTheOwnFrameKeepsIt) {
    SceneObject object;
    SceneFrame* frame = object.GetFrame();
    EXPECT_EQ(object.SetFrame(frame), 0u);
    EXPECT_EQ(object.GetFrame(), frame);
    EXPECT_EQ(frame->GetObjects(), (std::vector<SceneObject*>{&object}));
    frame->SetPosition(1.0f, 2.0f, 3.0f);  // still a live frame (the sanitizers watch)
}

TEST_F(SceneFrameTest, SetFrameToAnotherFrameDeletesTheEmptiedAutoDeleteFrame) {
    SceneFrame kept;  // not auto-delete
    // Taken after kept is built, so its engine frame is part of the baseline and only the object's
    // own frame shows up as a difference.
    const int64_t live = LiveBlocks();
    SceneObject object;
    EXPECT_GT(LiveBlocks(), live);
    EXPECT_EQ(object.SetFrame(&kept), 0u);
    EXPECT_EQ(LiveBlocks(), live);  // the object's own frame went
    EXPECT_EQ(object.GetFrame(), &kept);
    EXPECT_EQ(kept.GetObjects(), (std::vector<SceneObject*>{&object}));
    // Null is a valid argument: the object leaves its frame, has none afterwards, and the call
    // still reports success.
    EXPECT_EQ(object.SetFrame(nullptr), 0u);
    EXPECT_EQ(object.GetFrame(), nullptr);
    EXPECT_TRUE(kept.GetObjects().empty());  // a frame without auto-delete stays
}

TEST_F(SceneFrameTest, DetachingFromAnAutoDeleteFrameDeletesItWhenEmpty) {
    const int64_t live = LiveBlocks();
    SceneObject stranger;
    // The stranger brings its own frame and engine frame, so a second baseline is needed to see
    // the blocks of the frame created next.
    const int64_t withStranger = LiveBlocks();
    // With no engine frame given, Create makes one of its own, which is why the count rises. No
    // object is attached yet, so the auto-delete frame lives with an empty list until a detach is
    // called on it.
    SceneFrame* frame = SceneFrame::Create(true, nullptr);
    ASSERT_NE(frame, nullptr);
    EXPECT_GT(LiveBlocks(), withStranger);
    // Starts as true so that the false below must have been written by HasObject.
    bool has = true;
    EXPECT_EQ(frame->HasObject(&stranger, &has), 0u);
    EXPECT_FALSE(has);
    // Not listed, but the frame is empty: it goes all the same.
    EXPECT_EQ(frame->DetachObject(&stranger), 0u);
    EXPECT_EQ(LiveBlocks(), withStranger);
    static_cast<void>(live);
}

// Ownership follows from who made the engine frame: one the scene frame created is destroyed with
// it, one passed in is left to the caller, who must destroy it after the scene frame.
TEST_F(SceneFrameTest, OwnedEngineFrameIsDestroyedAndAGivenOneIsNot) {
    const int64_t live = LiveBlocks();
    auto* owning = new SceneFrame();
    EXPECT_TRUE(owning->OwnsEngineFrame());
    EXPECT_FALSE(owning->IsAutoDelete());
    delete owning;
    EXPECT_EQ(LiveBlocks(), live);

    Frame* engineFrame = FrameCreate();
    ASSERT_NE(engineFrame, nullptr);
    const Vec3 translation{4.0f, -5.0f, 6.5f};
    FrameTranslate(engineFrame, &translation, CombineReplace);
    // Counted with the engine frame already alive. If deleting the scene frame wrongly destroyed
    // it too, the count would fall below this value.
    const int64_t withEngineFrame = LiveBlocks();
    auto* over = SceneFrame::Create(false, engineFrame);
    ASSERT_NE(over, nullptr);
    EXPECT_FALSE(over->OwnsEngineFrame());
    EXPECT_EQ(over->GetEngineFrame(), engineFrame);
    Vector3 position;
    over->GetPosition(position);  // the position is the engine frame's translation
    EXPECT_EQ(position.x, 4.0f);
    EXPECT_EQ(position.y, -5.0f);
    EXPECT_EQ(position.z, 6.5f);
    delete over;
    EXPECT_EQ(LiveBlocks(), withEngineFrame);  // the given engine frame lives on
    EXPECT_TRUE(SameVec3(FrameGetMatrix(engineFrame)->pos, translation));
    FrameDestroy(engineFrame);
    EXPECT_EQ(LiveBlocks(), live);
}

// Destroying a frame in the middle of a hierarchy cuts links in every direction: the object loses
// its frame, the parent loses a child, and the child becomes a root.
TEST_F(SceneFrameTest, FrameDestroyedFirstLetsItsObjectsChildrenAndParentGo) {
    const int64_t live = LiveBlocks();
    auto* parent = new SceneFrame();
    auto* frame = new SceneFrame();
    auto* child = new SceneFrame();
    auto* grandchild = new SceneFrame();
    ASSERT_EQ(frame->AttachTo(parent), 0u);
    ASSERT_EQ(child->AttachTo(frame), 0u);
    ASSERT_EQ(grandchild->AttachTo(child), 0u);
    auto* object = new SceneObject(frame);

    delete frame;
    EXPECT_EQ(object->GetFrame(), nullptr);
    EXPECT_TRUE(parent->GetChildren().empty());
    EXPECT_EQ(child->GetParent(), nullptr);
    EXPECT_EQ(child->GetRoot(), child);
    // The grandchild was not attached to the deleted frame directly, yet its root changes from
    // parent to child, so the new root has to be passed down the whole subtree.
    EXPECT_EQ(grandchild->GetRoot(), child);
    // The engine frames mirror the scene hierarchy and have to be cut at the same place, or the
    // child's engine frame would still point at a destroyed parent.
    EXPECT_EQ(FrameGetParent(child->GetEngineFrame()), nullptr);
    EXPECT_EQ(FrameGetRoot(grandchild->GetEngineFrame()), child->GetEngineFrame());

    delete object;  // must not reach the destroyed frame (the sanitizers watch)
    delete grandchild;
    delete child;
    delete parent;
    EXPECT_EQ(LiveBlocks(), live);
}

TEST_F(SceneFrameTest, WithoutAnEngineFrameTheSceneSideStillWorks) {
    const int64_t live = LiveBlocks();
    // Makes the engine frame's allocation fail inside the constructor. The scene frame itself is
    // still built and reports the failure through its error code, not through a null pointer.
    FailNextAllocation();
    auto* frame = new SceneFrame();
    AllowAllocations();
    TakeError();
    EXPECT_EQ(frame->GetError().GetCode(), uint32_t{SceneErrorFrameCreate});
    EXPECT_EQ(frame->GetEngineFrame(), nullptr);
    EXPECT_FALSE(frame->OwnsEngineFrame());
    // The scene frame is alive here and the count is still unchanged, so LiveBlocks does not
    // include the scene frame object itself, only what the engine allocated for it.
    EXPECT_EQ(LiveBlocks(), live);

    // Cleared so that the code found after the next four calls must have been stored again by them
    // and is not left over from the constructor.
    frame->GetError().Clear();
    frame->SetPosition(1.0f, 2.0f, 3.0f);
    frame->Translate(1.0f, 1.0f, 1.0f);
    frame->Rotate(0.0f, 1.0f, 0.0f, 30.0f);
    frame->SetWorldOrigin({5.0f, 5.0f, 5.0f});
    EXPECT_EQ(frame->GetError().GetCode(), uint32_t{SceneErrorFrameCreate});
    Vector3 position;
    frame->GetPosition(position);
    // The position is kept on the scene side: (1, 2, 3) plus the translation (1, 1, 1) gives (2,
    // 3, 4). The world origin of (5, 5, 5) is not part of the position read back.
    EXPECT_EQ(position.x, 2.0f);
    EXPECT_EQ(position.y, 3.0f);
    EXPECT_EQ(position.z, 4.0f);
    // Rotation lives only in the engine frame's matrix, so there is nothing to read. The outputs
    // start at 1 to show that a failing GetRotation still writes zeros.
    float a = 1.0f, b = 1.0f, c = 1.0f;
    EXPECT_EQ(frame->GetRotation(&a, &b, &c), kStatusFailed);
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(b, 0.0f);
    EXPECT_EQ(c, 0.0f);

    // Objects and the hierarchy keep working on the scene side.
    SceneFrame parent;
    EXPECT_EQ(frame->AttachTo(&parent), 0u);
    EXPECT_EQ(frame->GetRoot(), &parent);
    SceneObject object(frame);
    EXPECT_TRUE(object.IsValid());
    EXPECT_EQ(frame->Detach(), 0u);
    EXPECT_EQ(frame->GetRoot(), frame);
    // The frame is not auto-delete, so losing its last object does not destroy it and the explicit
    // delete below is still required.
    object.SetFrame(nullptr);
    delete frame;
    TakeError();
}

// ---------------------------------------------------------------------------------------
// Positions

TEST_F(SceneFrameTest, PositionInAWorldWithAnOrigin) {
    SceneWorld world(BBox{{100.0f, 30.0f, 20.0f}, {-100.0f, -30.0f, -20.0f}});
    ASSERT_TRUE(world.IsValid());
    Vector3 origin;
    world.GetOrigin(origin);
    // The origin must be nonzero, or the checks below could not tell a translation that includes
    // it from one that does not.
    ASSERT_TRUE(origin.x != 0.0f || origin.y != 0.0f || origin.z != 0.0f);

    SceneObject object;
    // Entering the world hands its origin to the object's frame. From here the engine translation
    // is origin plus position, while GetPosition keeps returning the position alone.
    ASSERT_EQ(object.AddToWorld(&world), 0u);
    SceneFrame* frame = object.GetFrame();
    const Vector3 p{1.5f, -2.25f, 7.0f};
    frame->SetPosition(p);
    Vector3 got;
    EXPECT_EQ(frame->GetPosition(got), 0u);
    EXPECT_EQ(got.x, p.x);
    EXPECT_EQ(got.y, p.y);
    EXPECT_EQ(got.z, p.z);
    float x, y, z;
    EXPECT_EQ(frame->GetPositionXYZ(&x, &y, &z), 0u);
    EXPECT_EQ(x, p.x);
    EXPECT_EQ(y, p.y);
    EXPECT_EQ(z, p.z);
    const Vec3 expected{origin.x + p.x, origin.y + p.y, origin.z + p.z};
    // An exact match is possible because the expected value is the same single float addition. The
    // child's world position below passes through a matrix product and gets a few units of
    // rounding.
    EXPECT_TRUE(SameVec3(FrameGetMatrix(frame->GetEngineFrame())->pos, expected));
    const Vec3 world0 = FrameGetWorldMatrix(frame->GetEngineFrame())->pos;
    EXPECT_TRUE(SameVec3(world0, expected));

    // A child's translation is its position alone; its world position adds the parent's.
    SceneFrame child;
    child.SetPosition(1.0f, 0.0f, 0.0f);
    ASSERT_EQ(child.AttachTo(frame), 0u);
    EXPECT_TRUE(SameVec3(FrameGetMatrix(child.GetEngineFrame())->pos, Vec3{1.0f, 0.0f, 0.0f}));
    const Vec3 childWorld = FrameGetWorldMatrix(child.GetEngineFrame())->pos;
    EXPECT_FLOAT_EQ(childWorld.x, expected.x + 1.0f);
    EXPECT_FLOAT_EQ(childWorld.y, expected.y);
    EXPECT_FLOAT_EQ(childWorld.z, expected.z);
    // Detached, it is a root of the world again (origin + position).
    child.SetWorldOrigin(origin);
    // The origin was set while the child was still attached and takes effect on its translation
    // here: only a root adds it, because a child already receives it through its parent. With
    // position (1, 0, 0) the translation becomes origin.x + 1, origin.y, origin.z.
    ASSERT_EQ(child.Detach(), 0u);
    EXPECT_TRUE(SameVec3(FrameGetMatrix(child.GetEngineFrame())->pos,
                         Vec3{origin.x + 1.0f, origin.y, origin.z}));
}

// ---------------------------------------------------------------------------------------
// Rotations

// Ry(a) Rx(b) Rz(c) for row vectors (a point is rotated about Y first), in double.
struct Rows {
    // Indexed as m[row][column]. With row vectors, row i is where axis i ends up after the
    // rotation.
    double m[3][3];
};
// With row vectors the left factor is applied first, so swapping the arguments gives a different
// rotation. The result must start zeroed because the loop accumulates into it.
Rows Multiply(const Rows& a, const Rows& b) {
    Rows out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                out.m[i][j] += a.m[i][k] * b.m[k][j];
    return out;
}
// Takes degrees and builds the reference independently of the engine. For example, c = 90 alone
// gives the first row (0, 1, 0): the x axis turns onto y.
Rows ExpectedRotation(double a, double b, double c) {
    const double r = std::numbers::pi / 180.0;
    const double ca = std::cos(a * r), sa = std::sin(a * r);
    const double cb = std::cos(b * r), sb = std::sin(b * r);
    const double cc = std::cos(c * r), sc = std::sin(c * r);
    // Counter-clockwise about each axis: x -> y about Z, y -> z about X, z -> x about Y.
    const Rows ry{{{ca, 0, -sa}, {0, 1, 0}, {sa, 0, ca}}};
    const Rows rx{{{1, 0, 0}, {0, cb, sb}, {0, -sb, cb}}};
    const Rows rz{{{cc, sc, 0}, {-sc, cc, 0}, {0, 0, 1}}};
    return Multiply(Multiply(ry, rx), rz);
}

void ExpectRows(const Matrix& m, const Rows& expected, const char* what) {
    // The matrix rows in axis order: right is the image of x, up of y and at of z. The translation
    // is not compared here, so callers that care check pos themselves.
    const Vec3* rows[3] = {&m.right, &m.up, &m.at};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(rows[i]->x, expected.m[i][0], 1e-3) << what << " row " << i;
        EXPECT_NEAR(rows[i]->y, expected.m[i][1], 1e-3) << what << " row " << i;
        EXPECT_NEAR(rows[i]->z, expected.m[i][2], 1e-3) << what << " row " << i;
    }
}

TEST_F(SceneFrameTest, SetRotationThenGetRotationGivesTheAnglesBack) {
    struct Triple {
        float a, b, c;
    };
    // The middle angle stays strictly between -90 and 90 (85 is the largest size) and the outer
    // ones within 180 either way. Inside these limits a rotation has just one set of angles, so
    // comparing angle by angle is valid.
    const Triple triples[] = {
        {0.0f, -10.0f, -20.0f},   {0.0f, 0.0f, 0.0f},        {30.0f, 45.0f, 60.0f},
        {-120.0f, 10.0f, 170.0f}, {170.0f, -80.0f, -100.0f}, {90.0f, 0.0f, 0.0f},
        {-90.0f, 60.0f, 90.0f},   {135.0f, -45.0f, 0.0f},    {-179.0f, 5.0f, -179.0f},
        {0.0f, 85.0f, 0.0f},      {45.0f, 0.0f, 135.0f},
    };
    SceneFrame frame;
    frame.SetPosition(3.0f, 4.0f, 5.0f);
    for (const Triple& t : triples) {
        // One frame serves all triples, so each call has to replace the previous rotation. If it
        // accumulated, every triple after the first nonzero one would fail.
        EXPECT_EQ(frame.SetRotation(t.a, t.b, t.c), 0u);
        const Matrix& m = *FrameGetMatrix(frame.GetEngineFrame());
        ExpectRows(m, ExpectedRotation(t.a, t.b, t.c), "SetRotation");
        EXPECT_TRUE(SameVec3(m.pos, Vec3{3.0f, 4.0f, 5.0f}));
        float a = 0.0f, b = 0.0f, c = 0.0f;
        EXPECT_EQ(frame.GetRotation(&a, &b, &c), 0u);
        EXPECT_NEAR(a, t.a, 0.05) << t.a << " " << t.b << " " << t.c;
        EXPECT_NEAR(b, t.b, 0.05) << t.a << " " << t.b << " " << t.c;
        EXPECT_NEAR(c, t.c, 0.05) << t.a << " " << t.b << " " << t.c;
    }
}

// At a pitch of +-90 degrees only a - c (or a + c) is fixed: the angles read back must
// rebuild the same rotation, with the pitch's sign kept.
TEST_F(SceneFrameTest, AnglesReadAtAQuarterTurnPitchRebuildTheRotation) {
    struct Triple {
        float a, b, c;
    };
    // At +90 only a + c counts: (30, 90, 10) is the same rotation as (40, 90, 0). At -90 it is a -
    // c, which is -105 for the second triple.
    const Triple triples[] = {{30.0f, 90.0f, 10.0f}, {-60.0f, -90.0f, 45.0f}, {0.0f, 90.0f, 0.0f}};
    SceneFrame frame;
    for (const Triple& t : triples) {
        frame.SetRotation(t.a, t.b, t.c);
        const Matrix set = *FrameGetMatrix(frame.GetEngineFrame());
        float a = 0.0f, b = 0.0f, c = 0.0f;
        EXPECT_EQ(frame.GetRotation(&a, &b, &c), 0u);
        EXPECT_NEAR(b, t.b, 0.05) << t.a << " " << t.b << " " << t.c;
        // The outer angles may differ from those set, so the comparison is between matrices: the
        // angles read back are turned into a rotation and held against the stored one.
        ExpectRows(set, ExpectedRotation(a, b, c), "angles read back");
    }
}

TEST_F(SceneFrameTest, SetRotationWithGivenAxes) {
    SceneFrame frame;
    const Vector3 x{1.0f, 0.0f, 0.0f}, y{0.0f, 1.0f, 0.0f}, z{0.0f, 0.0f, 1.0f};
    // Z, then Y, then X: the same as the default order only for one angle at a time.
    EXPECT_EQ(frame.SetRotation(40.0f, 0.0f, 0.0f, &z, &y, &x), 0u);
    ExpectRows(*FrameGetMatrix(frame.GetEngineFrame()), ExpectedRotation(0.0, 0.0, 40.0), "Z");
    EXPECT_EQ(frame.SetRotation(0.0f, 0.0f, -25.0f, &z, &y, &x), 0u);
    ExpectRows(*FrameGetMatrix(frame.GetEngineFrame()), ExpectedRotation(0.0, -25.0, 0.0), "X");
}

TEST_F(SceneFrameTest, EveryRotationKeepsTheTranslation) {
    SceneWorld world(BBox{{10.0f, 10.0f, 10.0f}, {-10.0f, -10.0f, -10.0f}});
    SceneObject object;
    ASSERT_EQ(object.AddToWorld(&world), 0u);
    SceneFrame* frame = object.GetFrame();
    frame->SetPosition(1.25f, -3.5f, 8.0f);
    // Holds world origin plus position, copied before any operation. A rotation applied to the
    // whole matrix, translation included, would swing this point around the world's zero point.
    const Vec3 translation = FrameGetMatrix(frame->GetEngineFrame())->pos;
    struct Operation {
        const char* name;
        std::function<void(SceneFrame*)> apply;
    };
    const Operation operations[] = {
        {"Rotate",
         [](SceneFrame* f) {
             f->Rotate({0.0f, 1.0f, 0.0f}, 33.0f);
         }},
        {"Rotate xyz", [](SceneFrame* f) { f->Rotate(1.0f, 1.0f, 0.0f, -70.0f); }},
        {"SetRotationAxis",
         [](SceneFrame* f) {
             f->SetRotationAxis({0.0f, 0.0f, 1.0f}, 15.0f);
         }},
        {"SetRotation", [](SceneFrame* f) { f->SetRotation(10.0f, 20.0f, 30.0f); }},
        {"ResetRotation", [](SceneFrame* f) { f->ResetRotation(); }},
        {"Scale",
         [](SceneFrame* f) {
             f->Scale({2.0f, 2.0f, 2.0f});
         }},
    };
    // The operations run on one frame without a reset, so each starts from the orientation the
    // previous one left. Scale comes last and must not double the translation either.
    for (const Operation& operation : operations) {
        operation.apply(frame);
        EXPECT_TRUE(SameVec3(FrameGetMatrix(frame->GetEngineFrame())->pos, translation))
            << operation.name;
    }
}

TEST_F(SceneFrameTest, RotateTurnsInTheFramesOwnSpaceAndSetRotationAxisReplaces) {
    SceneFrame frame;
    frame.SetRotation(0.0f, 0.0f, 90.0f);     // about Z
    frame.Rotate({1.0f, 0.0f, 0.0f}, 90.0f);  // pre-concatenated: Rx(90) Rz(90)
    const Rows rx = ExpectedRotation(0.0, 90.0, 0.0);
    const Rows rz = ExpectedRotation(0.0, 0.0, 90.0);
    // The order shows in the first row: Rx then Rz sends x to y, giving (0, 1, 0), while Rz then
    // Rx would send it on to z, giving (0, 0, 1).
    ExpectRows(*FrameGetMatrix(frame.GetEngineFrame()), Multiply(rx, rz), "Rotate");
    // Replaces the combined rotation built above, so only the -30 degrees about Y may remain.
    frame.SetRotationAxis({0.0f, 1.0f, 0.0f}, -30.0f);
    ExpectRows(*FrameGetMatrix(frame.GetEngineFrame()), ExpectedRotation(-30.0, 0.0, 0.0),
               "SetRotationAxis");
    frame.ResetRotation();
    ExpectRows(*FrameGetMatrix(frame.GetEngineFrame()), ExpectedRotation(0.0, 0.0, 0.0),
               "ResetRotation");
}

TEST_F(SceneFrameTest, TranslateMovesARotatedFrameAlongWorldAxes) {
    SceneFrame frame;
    frame.SetPosition(1.0f, 2.0f, 3.0f);
    frame.SetRotation(30.0f, 20.0f, 10.0f);
    // Copied by value, because the reference taken later sees the frame's live matrix and could
    // not serve as a record of the earlier state.
    const Matrix before = *FrameGetMatrix(frame.GetEngineFrame());
    frame.Translate(Vector3(0.5f, -1.0f, 4.0f));
    frame.Translate(1.0f, 0.0f, 0.0f);
    const Matrix& after = *FrameGetMatrix(frame.GetEngineFrame());
    // The two offsets add up to (1.5, -1, 4) whatever the rotation. Applied in the frame's own
    // axes, they would be mixed by the 30, 20 and 10 degree turns.
    EXPECT_FLOAT_EQ(after.pos.x, before.pos.x + 1.5f);
    EXPECT_FLOAT_EQ(after.pos.y, before.pos.y - 1.0f);
    EXPECT_FLOAT_EQ(after.pos.z, before.pos.z + 4.0f);
    EXPECT_TRUE(SameVec3(after.right, before.right));
    EXPECT_TRUE(SameVec3(after.up, before.up));
    EXPECT_TRUE(SameVec3(after.at, before.at));
    Vector3 position;
    frame.GetPosition(position);
    // Start (1, 2, 3) plus (1.5, -1, 4) gives (2.5, 1, 7). Translate has to update the stored
    // position along with the matrix, or the two would drift apart.
    EXPECT_FLOAT_EQ(position.x, 2.5f);
    EXPECT_FLOAT_EQ(position.y, 1.0f);
    EXPECT_FLOAT_EQ(position.z, 7.0f);
    // The world matrix agrees: the frame's origin moved by the offsets in world axes.
    const Vec3 world = FrameGetWorldMatrix(frame.GetEngineFrame())->pos;
    EXPECT_FLOAT_EQ(world.x, 2.5f);
    EXPECT_FLOAT_EQ(world.y, 1.0f);
    EXPECT_FLOAT_EQ(world.z, 7.0f);
}

// ---------------------------------------------------------------------------------------
// Hierarchy

TEST_F(SceneFrameTest, AttachAndDetachKeepSubtreeRoots) {
    SceneFrame a, b, c, d;
    ASSERT_EQ(b.AttachTo(&a), 0u);
    ASSERT_EQ(c.AttachTo(&b), 0u);  // a <- b <- c
    EXPECT_EQ(a.GetRoot(), &a);
    EXPECT_EQ(b.GetRoot(), &a);
    EXPECT_EQ(c.GetRoot(), &a);
    EXPECT_EQ(a.GetChildren(), (std::vector<SceneFrame*>{&b}));

    // The subtree b <- c moves under d.
    ASSERT_EQ(b.AttachTo(&d), 0u);
    EXPECT_TRUE(a.GetChildren().empty());
    EXPECT_EQ(d.GetChildren(), (std::vector<SceneFrame*>{&b}));
    EXPECT_EQ(b.GetParent(), &d);
    EXPECT_EQ(b.GetRoot(), &d);
    EXPECT_EQ(c.GetRoot(), &d);
    // The engine hierarchy is checked separately, since the scene side keeps its own parent, child
    // and root links and the two could disagree.
    EXPECT_EQ(FrameGetParent(b.GetEngineFrame()), d.GetEngineFrame());
    EXPECT_EQ(FrameGetRoot(c.GetEngineFrame()), d.GetEngineFrame());
    EXPECT_EQ(FrameGetParent(a.GetEngineFrame()), nullptr);

    // Detached, b is the root of its subtree again.
    ASSERT_EQ(b.Detach(), 0u);
    EXPECT_EQ(b.GetParent(), nullptr);
    EXPECT_EQ(b.GetRoot(), &b);
    EXPECT_EQ(c.GetRoot(), &b);
    EXPECT_TRUE(d.GetChildren().empty());
    EXPECT_EQ(FrameGetParent(b.GetEngineFrame()), nullptr);
    EXPECT_EQ(FrameGetRoot(c.GetEngineFrame()), b.GetEngineFrame());
    // A root detaches as nothing.
    EXPECT_EQ(a.Detach(), 0u);
    EXPECT_EQ(a.GetRoot(), &a);
}

TEST_F(SceneFrameTest, CyclesAreRefusedWithoutACode) {
    SceneFrame a, b, c;
    ASSERT_EQ(b.AttachTo(&a), 0u);
    ASSERT_EQ(c.AttachTo(&b), 0u);
    struct Refusal {
        SceneFrame* frame;
        SceneFrame* parent;
    };
    // In order: a frame under itself, under its child, under its grandchild, a middle frame under
    // its child, and a null parent. The new parent may not be the frame or lie below it, at any
    // depth. Null is refused too and does not act as a detach: c stays under b.
    const Refusal refusals[] = {{&a, &a}, {&a, &b}, {&a, &c}, {&b, &c}, {&c, nullptr}};
    for (const Refusal& r : refusals) {
        EXPECT_EQ(r.frame->AttachTo(r.parent), kStatusFailed);
        // A refusal is reported by the return value alone, so callers that look only at the stored
        // error will not notice it.
        EXPECT_FALSE(r.frame->GetError().IsError());
    }
    // Nothing moved.
    EXPECT_EQ(a.GetParent(), nullptr);
    EXPECT_EQ(b.GetParent(), &a);
    EXPECT_EQ(c.GetParent(), &b);
    EXPECT_EQ(c.GetRoot(), &a);
    EXPECT_EQ(a.GetChildren(), (std::vector<SceneFrame*>{&b}));
    EXPECT_EQ(b.GetChildren(), (std::vector<SceneFrame*>{&c}));
    EXPECT_EQ(FrameGetParent(a.GetEngineFrame()), nullptr);
}

TEST_F(SceneFrameTest, EngineRefusingTheDetachStoresItsCode) {
    SceneFrame parent, child;
    ASSERT_EQ(child.AttachTo(&parent), 0u);
    // The engine frame already left its parent behind the scene frame's back.
    ASSERT_NE(FrameRemoveChild(child.GetEngineFrame()), nullptr);
    // Detach asks the engine first and changes the scene links only if that succeeds. On failure
    // the child still names its old parent and stays on that parent's list.
    EXPECT_EQ(child.Detach(), kStatusFailed);
    EXPECT_EQ(child.GetError().GetCode(), uint32_t{SceneErrorFrameDetach});
    EXPECT_EQ(child.GetParent(), &parent);
    child.GetError().Clear();
    SceneFrame other;
    // Attaching elsewhere starts with the same detach, so it stops with the detach code before the
    // new parent is touched. The error was cleared above to show that the code is stored anew.
    EXPECT_EQ(child.AttachTo(&other), kStatusFailed);
    EXPECT_EQ(child.GetError().GetCode(), uint32_t{SceneErrorFrameDetach});
    EXPECT_EQ(parent.GetChildren(), (std::vector<SceneFrame*>{&child}));
    TakeError();
}

}  // namespace
