// One whole frame of the scene classes on the Direct3D driver, headless: a small world, a
// textured model lit by a light (and the same model unlit, which draws black), rendered
// by SceneCamera::Render and read back from the presented frame. The model must cover the
// square the test's own projection gives it and the clear colour everything else but the
// frame-rate figure's corner, which is printed there; the overlay's copy of the frame
// buffer onto itself draws nothing.
#include <memory>

#include <gtest/gtest.h>

#include "app/datafiles/object3d.h"
#include "app/shell/scene_camera.h"
#include "app/shell/scene_frame.h"
#include "app/shell/scene_light.h"
#include "engine/core/images.h"
#include "engine/world/lights.h"
#include "tests/app/shell/driver_scene.h"
#include "tests/support/rgba_pixels.h"

namespace {

constexpr int32_t kWidth = DriverScene::kWidth;
constexpr int32_t kHeight = DriverScene::kHeight;
// The view window's half extents at distance 1.
constexpr float kHalfWindowX = DriverScene::kHalfWindowX;
constexpr float kHalfWindowY = DriverScene::kHalfWindowY;
// The corner that the overlay's frame-rate figure may cover.
constexpr int32_t kFigureWidth = 120;
constexpr int32_t kFigureHeight = 20;

// Where a point (x right, d ahead, z up, relative to the camera) lands on the picture:
// the camera looks along its frame's +Y with +Z up, pixel x grows with +X and pixel y
// with -Z, and the view window spans the picture.
float PixelX(float x, float d) {
    return (0.5f + x / (2.0f * kHalfWindowX * d)) * kWidth;
}
float PixelY(float z, float d) {
    return (0.5f - z / (2.0f * kHalfWindowY * d)) * kHeight;
}

class SceneRenderDriverTest : public DriverSceneTest {
  protected:
    void SetUp() override {
        DriverSceneTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        WriteBmpOfPixels(folder_.Path("brick.bmp"), 8, 8, [](int32_t, int32_t) {
            return Rgba{200, 40, 40, 255};
        });
    }

    // The square facing the camera, textured with "brick", drawn from both sides.
    static void FillSquare(Object3D& object) {
        const float h = DriverScene::kSquareHalfSide;
        const Object3DVector corners[4] = {
            {-h, 0.0f, -h}, {h, 0.0f, -h}, {h, 0.0f, h}, {-h, 0.0f, h}};
        const Object3DVector towardsCamera{0.0f, -1.0f, 0.0f};
        const Object3DTexCoord uv[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        for (int i = 0; i < 4; ++i) {
            object.AddVertex(&corners[i]);
            object.AddNormal(&towardsCamera);
            object.AddTexCoord(uv[i]);
        }
        const Object3DTriangle faces[4] = {{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}};
        for (const Object3DTriangle& face : faces) {
            object.AddFace(&face);
            object.AddFaceTexIndices(&face);
        }
        object.AddTexture(TextureRecord{0, "brick"});
        ASSERT_EQ(object.BuildRenderVertices(), 0u);
        ASSERT_FALSE(object.HasInvalidFaces());
    }

    // Renders the square in a new world, lit or not, and returns the presented frame
    // (null on failure).
    Image* RenderFrame(bool lit) {
        // The object first: the scene's geometry uses it until it goes.
        Object3D object;
        FillSquare(object);
        DriverScene scene(folder_);
        std::unique_ptr<SceneLight> light;
        if (lit) {
            light = std::make_unique<SceneLight>(LightTypeAmbient, scene.Camera()->GetFrame());
            EXPECT_EQ(light->AddToWorld(scene.World()), 0u);
            light->SetColor(1.0f, 1.0f, 1.0f);
        }
        scene.AddModel(object, DriverScene::kSquareDistance);
        return scene.Render();
    }
};

const uint8_t* PixelAt(const Image* image, int32_t x, int32_t y) {
    return image->pixels + static_cast<ptrdiff_t>(y) * image->stride + 4 * x;
}

bool IsClearColour(const uint8_t* p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 25;
}

// Checks every pixel: inside the projected square (less a pixel of rounding at its
// edges) the model's colour, outside it (plus that pixel) the clear colour.
void CheckFrame(const Image* frame, bool (*isModel)(const uint8_t*), const char* what) {
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->width, kWidth);
    ASSERT_EQ(frame->height, kHeight);
    ASSERT_EQ(frame->depth, 32);
    const float h = DriverScene::kSquareHalfSide;
    const float d = DriverScene::kSquareDistance;
    const float left = PixelX(-h, d);
    const float right = PixelX(h, d);
    const float top = PixelY(h, d);
    const float bottom = PixelY(-h, d);
    ASSERT_FLOAT_EQ(left, 300.0f);
    ASSERT_FLOAT_EQ(bottom, 400.0f);
    int modelPixels = 0;
    int wrong = 0;
    for (int32_t y = 0; y < kHeight && wrong < 10; ++y) {
        for (int32_t x = 0; x < kWidth && wrong < 10; ++x) {
            const float cx = static_cast<float>(x) + 0.5f;
            const float cy = static_cast<float>(y) + 0.5f;
            const bool inside = cx > left + 1 && cx < right - 1 && cy > top + 1 && cy < bottom - 1;
            const bool outside = cx < left - 1 || cx > right + 1 || cy < top - 1 || cy > bottom + 1;
            const uint8_t* p = PixelAt(frame, x, y);
            if (x < kFigureWidth && y < kFigureHeight)
                continue;  // the frame-rate figure
            if (inside && !isModel(p)) {
                ADD_FAILURE() << what << ": pixel " << x << ", " << y << " inside the square is ("
                              << int(p[0]) << ", " << int(p[1]) << ", " << int(p[2]) << ")";
                ++wrong;
            } else if (outside && !IsClearColour(p)) {
                ADD_FAILURE() << what << ": pixel " << x << ", " << y << " outside the square is ("
                              << int(p[0]) << ", " << int(p[1]) << ", " << int(p[2]) << ")";
                ++wrong;
            }
            modelPixels += inside ? 1 : 0;
        }
    }
    EXPECT_GT(modelPixels, 190 * 190);
}

TEST_F(SceneRenderDriverTest, ALitTexturedModelWhereTheProjectionPutsItAndTheClearColourElsewhere) {
    Image* frame = RenderFrame(true);
    // The brick texture (200, 40, 40) under a white ambient light.
    CheckFrame(
        frame, [](const uint8_t* p) { return p[0] > 100 && p[1] < p[0] / 2 && p[2] < p[0] / 2; },
        "lit");
    // The overlay's copy of the frame buffer onto itself at (100, 100) drew nothing: the
    // square is not repeated there (checked above as clear), for instance at its centre.
    // The figure is printed blue on yellow in the top-left corner.
    if (frame != nullptr) {
        int yellow = 0;
        int blue = 0;
        for (int32_t y = 0; y < kFigureHeight; ++y) {
            for (int32_t x = 0; x < kFigureWidth; ++x) {
                const uint8_t* p = PixelAt(frame, x, y);
                yellow += p[0] > 200 && p[1] > 200 && p[2] < 60;
                blue += p[0] < 60 && p[1] < 60 && p[2] > 200;
            }
        }
        EXPECT_GT(yellow, 50);
        EXPECT_GT(blue, 10);
        EXPECT_TRUE(IsClearColour(PixelAt(frame, 400 + 100, 300 + 100 + 60)));
        ImageDestroy(frame);
    }
}

TEST_F(SceneRenderDriverTest, AnUnlitModelDrawsBlack) {
    Image* frame = RenderFrame(false);
    CheckFrame(
        frame, [](const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; }, "unlit");
    if (frame != nullptr)
        ImageDestroy(frame);
}

}  // namespace
