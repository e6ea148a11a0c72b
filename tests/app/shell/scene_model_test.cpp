// Scene models: placed in a world and found along lines (a triangle hit, a line through
// the bounding sphere that misses the triangles, a line that misses the sphere), picked
// by the world, tinted through their shared geometry's materials, boxed, and leaving the
// engine as they found it.
#include <memory>

#include <gtest/gtest.h>

#include "app/shell/scene_frame.h"
#include "app/shell/scene_geometry.h"
#include "app/shell/scene_model.h"
#include "app/shell/scene_world.h"
#include "engine/world/materials.h"
#include "engine/world/model_instances.h"
#include "engine/world/worlds.h"
#include "tests/app/shell/scene_test.h"

namespace {

class SceneModelTest : public SceneTest {
  protected:
    void SetUp() override {
        SceneTest::SetUp();
        world_ = std::make_unique<SceneWorld>(
            BBox{{100.0f, 100.0f, 100.0f}, {-100.0f, -100.0f, -100.0f}});
        ASSERT_TRUE(world_->IsValid());
        world_->GetOrigin(origin_);
        // One triangle in the z = 0 plane: (-1, -1), (1, -1), (-1, 1), two materials.
        geometry_ = std::make_unique<SceneGeometry>(3, 1, GeometryFormatLit);
        Vec3* positions = nullptr;
        ASSERT_EQ(geometry_->GetVertexPositions(&positions), 0u);
        positions[0] = {-1.0f, -1.0f, 0.0f};
        positions[1] = {1.0f, -1.0f, 0.0f};
        positions[2] = {-1.0f, 1.0f, 0.0f};
        GeometryTriangle* triangles = nullptr;
        ASSERT_EQ(geometry_->GetTriangles(&triangles), 0u);
        ASSERT_EQ(geometry_->SetTriangleVertices(&triangles[0], 0, 1, 2), 0u);
        for (uint8_t red : {10, 20}) {
            Material* material = MaterialCreate();
            const RGBA colour{red, 30, 40, 255};
            MaterialSetColor(material, &colour);
            ASSERT_EQ(geometry_->SetTriangleMaterial(&triangles[0], material), 0u);
            MaterialDestroy(material);
        }
        ASSERT_EQ(geometry_->GetMaterialCount(), 2);
        ASSERT_EQ(geometry_->Unlock(), 0u);
    }
    void TearDown() override {
        geometry_.reset();
        world_.reset();
        SceneTest::TearDown();
    }
    // A line down z through the application point (x, y) of the plane z = zPlane, from
    // 10 above to 10 below, in engine coordinates: it meets the triangle's front (+z).
    Line LineThrough(float x, float y, float zPlane = 0.0f) const {
        return Line{{origin_.x + x, origin_.y + y, origin_.z + zPlane + 10.0f},
                    {origin_.x + x, origin_.y + y, origin_.z + zPlane - 10.0f}};
    }
    std::unique_ptr<SceneWorld> world_;
    std::unique_ptr<SceneGeometry> geometry_;
    Vector3 origin_;
};

TEST_F(SceneModelTest, AModelPlacedInTheWorldIsFoundAlongLines) {
    SceneModel model(nullptr, geometry_.get());
    ASSERT_TRUE(model.IsValid());
    ASSERT_NE(model.GetEngineInstance(), nullptr);
    EXPECT_EQ(model.GetEngineInstance()->object.header.flags, SceneModel::kDefaultInstanceFlags);
    EXPECT_EQ(ModelInstanceGetGeometry(model.GetEngineInstance()), geometry_->GetEngineGeometry());
    ASSERT_EQ(model.AddToWorld(world_.get()), 0u);
    model.GetFrame()->SetPosition(5.0f, 6.0f, 7.0f);

    struct Row {
        const char* name;
        float x, y;
        float expected;
    };
    const Row rows[] = {
        // Inside the triangle: the plane is met half-way along the line.
        {"hit", 5.0f - 0.5f, 6.0f - 0.5f, 0.5f},
        // Within the bounding sphere (radius 1.001 * sqrt 2 about the box centre) but
        // beyond the hypotenuse x + y = 0.
        {"sphere passed, triangle missed", 5.0f + 0.6f, 6.0f + 0.6f, SceneDistanceNone},
        {"sphere missed", 5.0f + 5.0f, 6.0f + 5.0f, SceneDistanceNone},
    };
    for (const Row& row : rows) {
        EXPECT_FLOAT_EQ(model.DistanceToLine(LineThrough(row.x, row.y, 7.0f)), row.expected)
            << row.name;
    }
    // A line starting nearer: t follows the start.
    const Line shorter{{origin_.x + 4.5f, origin_.y + 5.5f, origin_.z + 7.0f + 2.0f},
                       {origin_.x + 4.5f, origin_.y + 5.5f, origin_.z + 7.0f - 6.0f}};
    EXPECT_FLOAT_EQ(model.DistanceToLine(shorter), 0.25f);
    // From behind the triangle is not met (its back faces away).
    const Line behind{shorter.end, shorter.start};
    EXPECT_EQ(model.DistanceToLine(behind), SceneDistanceNone);
}

TEST_F(SceneModelTest, TheWorldPicksTheNearerModel) {
    SceneModel far(nullptr, geometry_.get());
    SceneModel near(nullptr, geometry_.get());
    SceneModel elsewhere(nullptr, geometry_.get());
    for (SceneModel* model : {&far, &near, &elsewhere})
        ASSERT_EQ(model->AddToWorld(world_.get()), 0u);
    near.GetFrame()->SetPosition(0.0f, 0.0f, 5.0f);
    far.GetFrame()->SetPosition(0.0f, 0.0f, -5.0f);
    elsewhere.GetFrame()->SetPosition(50.0f, 0.0f, 0.0f);
    const Line line = LineThrough(-0.5f, -0.5f);  // from z = 10 to z = -10
    EXPECT_FLOAT_EQ(near.DistanceToLine(line), 0.25f);
    EXPECT_FLOAT_EQ(far.DistanceToLine(line), 0.75f);
    EXPECT_EQ(world_->FindNearest(line), &near);
    EXPECT_EQ(world_->FindNearest(LineThrough(30.0f, 30.0f)), nullptr);
}

TEST_F(SceneModelTest, SetAlphaTintsEveryMaterialOfASharedGeometry) {
    SceneModel first(nullptr, geometry_.get());
    SceneModel second(nullptr, geometry_.get());
    ASSERT_EQ(first.SetAlpha(127), 0u);
    for (SceneModel* model : {&first, &second}) {
        Geometry* shared = model->GetGeometry()->GetEngineGeometry();
        for (int32_t m = 0; m < 2; ++m) {
            const RGBA* colour = MaterialGetColor(GeometryGetMaterial(shared, m));
            EXPECT_EQ(colour->alpha, 127);
            EXPECT_EQ(colour->red, m == 0 ? 10 : 20);
            EXPECT_EQ(colour->green, 30);
            EXPECT_EQ(colour->blue, 40);
        }
    }
}

TEST_F(SceneModelTest, BoundingBoxOfTheGeometryInModelSpace) {
    SceneModel model(nullptr, geometry_.get());
    model.GetFrame()->SetPosition(50.0f, 0.0f, 0.0f);
    BBox box{};
    ASSERT_EQ(model.GetBoundingBox(&box), 0u);
    EXPECT_EQ(box.min.x, -1.0f);
    EXPECT_EQ(box.min.y, -1.0f);
    EXPECT_EQ(box.min.z, 0.0f);
    EXPECT_EQ(box.max.x, 1.0f);
    EXPECT_EQ(box.max.y, 1.0f);
    EXPECT_EQ(box.max.z, 0.0f);
}

TEST_F(SceneModelTest, FramesOwnersAndTheEngineLeftAsFound) {
    const int64_t live = LiveBlocks();
    {
        SceneFrame* frame = SceneFrame::Create(false, nullptr);
        auto model = std::make_unique<SceneModel>(nullptr, geometry_.get());
        ASSERT_EQ(model->AddToWorld(world_.get()), 0u);
        // Another frame: the instance follows it.
        ASSERT_EQ(model->SetFrame(frame), 0u);
        EXPECT_EQ(ModelInstanceGetFrame(model->GetEngineInstance()), frame->GetEngineFrame());
        model->SetOwner(reinterpret_cast<SkinnedCharacter*>(0x10));
        EXPECT_EQ(model->GetOwner(), reinterpret_cast<SkinnedCharacter*>(0x10));
        EXPECT_EQ(model->SetInstanceFlags(4), 0u);
        EXPECT_EQ(model->GetEngineInstance()->object.header.flags, 4);
        model.reset();
        EXPECT_TRUE(world_->GetObjects().empty());
        // The destructor locked the shared geometry whole for the device.
        EXPECT_EQ(geometry_->GetEngineGeometry()->lockFlags, GeometryLockAll);
        ASSERT_EQ(geometry_->Unlock(), 0u);
        delete frame;
    }
    EXPECT_EQ(LiveBlocks(), live);

    // A world without engine world lists the model and says why the engine was left out.
    SceneWorld empty("missing.bsp", "");
    SceneModel model(nullptr, geometry_.get());
    EXPECT_EQ(model.AddToWorld(&empty), kStatusFailed);
    EXPECT_EQ(model.GetError().GetCode(), SceneErrorNotInWorld);
    EXPECT_EQ(empty.GetObjects().size(), 1u);
    TakeError();
}

}  // namespace
