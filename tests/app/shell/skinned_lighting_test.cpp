// A posed limb under the program's soft spot light, drawn on the Direct3D driver over the
// software rasterizer: a one-bone skinned square whose bind normal faces away from the
// camera, turned by a keyframe pose so that it faces the light. Its pixels must carry the
// light that a double-precision model of the soft spot gives for the rotated normals (the
// driver lights per vertex, so a pixel lies between its corners' values), not the black
// of the bind normals.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/datafiles/object3d.h"
#include "app/shell/scene_camera.h"
#include "app/shell/scene_frame.h"
#include "app/shell/scene_light.h"
#include "app/shell/scene_model.h"
#include "app/shell/scene_skin_target.h"
#include "engine/core/frames.h"
#include "engine/core/images.h"
#include "engine/world/lights.h"
#include "tests/app/shell/driver_scene.h"
#include "tests/support/file_bytes.h"
#include "zebanimation/anim_object.h"
#include "zebanimation/animation_system.h"
#include "zebanimation/hash_name.h"
#include "zebanimation/param_block.h"
#include "zebanimation/skinned_character.h"

namespace {

// The program's light: a soft spot on the camera.
constexpr float kConeAngle = 0.7f;
constexpr float kRadius = 10000.0f;
constexpr const char* kBoneName = "Limb";
constexpr int32_t kBoneId = 7;

struct DVec {
    double x, y, z;
};

double Dot(const DVec& a, const DVec& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A turn by angle degrees about a unit axis.
struct Turn {
    DVec axis;
    double degrees;

    Quaternion AsQuaternion() const {
        const double half = degrees * std::numbers::pi / 360.0;
        return {float(axis.x * std::sin(half)), float(axis.y * std::sin(half)),
                float(axis.z * std::sin(half)), float(std::cos(half))};
    }
    // Rodrigues' formula.
    DVec Apply(const DVec& v) const {
        const double a = degrees * std::numbers::pi / 180.0;
        const double c = std::cos(a), s = std::sin(a);
        const DVec& k = axis;
        const DVec cross{k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x};
        const double along = Dot(k, v) * (1.0 - c);
        return {v.x * c + cross.x * s + k.x * along, v.y * c + cross.y * s + k.y * along,
                v.z * c + cross.z * s + k.z * along};
    }
};

// The square in the x-z plane around the bone, its normal along +y: away from the camera.
const DVec kCorners[4] = {{-DriverScene::kSquareHalfSide, 0, -DriverScene::kSquareHalfSide},
                          {DriverScene::kSquareHalfSide, 0, -DriverScene::kSquareHalfSide},
                          {DriverScene::kSquareHalfSide, 0, DriverScene::kSquareHalfSide},
                          {-DriverScene::kSquareHalfSide, 0, DriverScene::kSquareHalfSide}};
const DVec kBindNormal{0, 1, 0};

// The soft spot's amount on a 0-255 scale for a vertex at p with normal n: the light at
// `light` pointing along `axis`.
double SoftSpotValue(const DVec& p, const DVec& n, const DVec& light, const DVec& axis) {
    const DVec d{light.x - p.x, light.y - p.y, light.z - p.z};
    const double k = Dot(n, d);
    const double s = std::sqrt(Dot(d, d));
    if (k <= 0.0 || s >= kRadius)
        return 0.0;
    const DVec e{d.x + s * axis.x, d.y + s * axis.y, d.z + s * axis.z};
    const double edge = s * std::tan(kConeAngle);
    if (Dot(e, e) >= edge * edge)
        return 0.0;
    const double amount = (1.0 / s - 1.0 / kRadius) * k * (1.0 - Dot(e, e) / (edge * edge));
    return std::fmin(255.0, 255.0 * amount);
}

class SkinnedLightingTest : public DriverSceneTest {
  protected:
    void TearDown() override {
        DriverSceneTest::TearDown();
        EXPECT_EQ(AnimationSystem::GetCharacterCount(), 0u);
    }

    // The limb: one bone resting at the identity, four corners on it, both windings, no
    // texture (the material's white).
    static void FillLimb(Object3D& object) {
        BoneRecord bone;
        bone.name = kBoneName;
        bone.id = kBoneId;
        bone.father = -1;
        bone.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
        bone.scale = {1.0f, 1.0f, 1.0f};
        object.AddBone(bone);
        const Object3DVector normal{float(kBindNormal.x), float(kBindNormal.y),
                                    float(kBindNormal.z)};
        for (int i = 0; i < 4; ++i) {
            const Object3DVector corner{float(kCorners[i].x), float(kCorners[i].y),
                                        float(kCorners[i].z)};
            object.AddVertex(&corner);
            object.AddNormal(&normal);
            object.AddInfluenceGroup({{kBoneId, 1.0f}});
        }
        const Object3DTriangle faces[4] = {{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}};
        for (const Object3DTriangle& face : faces) {
            object.AddFace(&face);
        }
        ASSERT_EQ(object.BuildRenderVertices(), 0u);
    }

    // An ".ant" file holding the bone turned by `turn` at every frame.
    std::string PoseFile(const Turn& turn) {
        ParamBlockBuilder builder(kAnimClassKeyframeTrack, kAnimKindTransformTrack);
        const PositionKey position{0, {0.0f, 0.0f, 0.0f}};
        const RotationKey rotation{0, turn.AsQuaternion()};
        builder.AddKeyframeItem(HashName(kBoneName), 100, {&position, 1}, {&rotation, 1});
        const std::vector<uint8_t> bytes = builder.GetBytes();
        const std::string path = folder_.Path("pose.ant");
        WriteFileBytes(path, bytes);
        return path;
    }

    // Draws the limb posed by `turn` in front of the camera and returns the presented frame
    // (null on failure); *light and *axis receive the spot's place relative to the limb and its
    // direction.
    Image* RenderPosedLimb(const Turn& turn, DVec* light, DVec* axis) {
        // The object first: the scene's geometry and the skin use it until they go.
        Object3D object;
        FillLimb(object);
        DriverScene scene(folder_);
        SceneLight spot(LightTypeSoftSpot, scene.Camera()->GetFrame());
        spot.SetAffectsWorld(false);
        spot.SetConeAngle(kConeAngle);
        spot.SetRadius(kRadius);
        EXPECT_EQ(spot.AddToWorld(scene.World()), 0u);
        spot.SetColor(1.0f, 1.0f, 1.0f);

        SceneModel* model = scene.AddModel(object, DriverScene::kSquareDistance);
        SceneSkinTarget target(model);
        SkinnedCharacter limb(&target, &object);
        EXPECT_EQ(limb.AddAnimation(PoseFile(turn).c_str()), 0);
        EXPECT_EQ(limb.PlayAnimation(0), 0u);
        EXPECT_EQ(limb.UpdateSkin(10), 0u);

        Image* frame = scene.Render();
        const Matrix* placed = FrameGetWorldMatrix(LightGetFrame(spot.GetEngineLight()));
        const Matrix* limbAt = FrameGetWorldMatrix(model->GetFrame()->GetEngineFrame());
        // Relative to the limb's bone, as the reference places the corners.
        *light = {double(placed->pos.x) - limbAt->pos.x, double(placed->pos.y) - limbAt->pos.y,
                  double(placed->pos.z) - limbAt->pos.z};
        *axis = {placed->at.x, placed->at.y, placed->at.z};
        return frame;
    }
};

struct PoseCase {
    const char* name;
    Turn turn;
};

// Both turns bring the bind normal round to face the camera at a slant.
const PoseCase kPoseCases[] = {
    {"a 150 degree turn about z", {{0, 0, 1}, 150.0}},
    {"a 135 degree turn about x", {{1, 0, 0}, 135.0}},
};

TEST_F(SkinnedLightingTest, APosedLimbIsLitAsItsRotatedNormalsFaceTheSpotLight) {
    for (const PoseCase& pose : kPoseCases) {
        SCOPED_TRACE(pose.name);
        DVec light{}, axis{};
        Image* frame = RenderPosedLimb(pose.turn, &light, &axis);
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->depth, 32);

        // The reference: each corner where the pose puts it, its normal turned with it.
        const DVec normal = pose.turn.Apply(kBindNormal);
        double lowest = 255.0, highest = 0.0;
        for (const DVec& corner : kCorners) {
            const DVec turned = pose.turn.Apply(corner);
            const double value = SoftSpotValue(turned, normal, light, axis);
            lowest = std::fmin(lowest, value);
            highest = std::fmax(highest, value);
            // The bind normal faces away: lit by it, the posed corner would be black.
            ASSERT_EQ(SoftSpotValue(turned, kBindNormal, light, axis), 0.0);
        }
        ASSERT_GT(lowest, 100.0);

        // The middle of the square (its centre projects to the picture's centre).
        int wrong = 0;
        for (int32_t y = 300 - 15; y <= 300 + 15 && wrong < 5; ++y) {
            for (int32_t x = 400 - 15; x <= 400 + 15 && wrong < 5; ++x) {
                const uint8_t* p =
                    frame->pixels + static_cast<ptrdiff_t>(y) * frame->stride + 4 * x;
                for (int c = 0; c < 3; ++c) {
                    if (p[c] + 4.0 < lowest || p[c] > highest + 4.0) {
                        ADD_FAILURE()
                            << "pixel " << x << ", " << y << " (" << int(p[0]) << "," << int(p[1])
                            << "," << int(p[2]) << ") channel " << c << " is " << int(p[c])
                            << ", the light gives " << lowest << " to " << highest;
                        ++wrong;
                        break;
                    }
                }
            }
        }
        ImageDestroy(frame);
    }
}

}  // namespace
