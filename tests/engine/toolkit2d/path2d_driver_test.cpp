// A path filled on the Direct3D driver, headless: one frame with a counter-clockwise
// rectangle filled inside the view, read back from the frame buffer and compared with
// the pixels that the toolkit's mapping and the camera's projection put it on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/core/cameras.h"
#include "engine/core/images.h"
#include "engine/toolkit2d/brush2d.h"
#include "engine/toolkit2d/path2d.h"
#include "engine/toolkit2d/toolkit2d.h"
#include "tests/support/d3d/driver_fixture.h"

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
// A view window of the frame buffer's aspect: A = 1, B = 0.75, so m = 0.75.
constexpr float kWindowX = 0.5f;
constexpr float kWindowY = 0.375f;

// Where a toolkit point lands in pixels, worked out from the mapping rather than asked
// of the code. With an identity stack, the default view scale and offset and layer depth
// L, the toolkit puts p at camera (-m L p.x + L A / 2, m L p.y - L B / 2, L). The
// camera sits at the origin looking down +z, its +x to the left of the screen and +y
// up: screen x = (0.5 - X / (2 wx Z)) W, screen y = (0.5 - Y / (2 wy Z)) H. So
// x = m p.x W / A and y = (1 - m p.y / B) H: toolkit (0, 0) is the bottom-left corner.
struct PixelPoint {
    double x, y;
};
PixelPoint ToPixels(double px, double py) {
    const double a = 2.0 * kWindowX;
    const double b = 2.0 * kWindowY;
    const double m = a < b ? a : b;
    return {m * px * kWidth / a, (1.0 - m * py / b) * kHeight};
}

// Disabled while the driver's immediate-3D draw entries are still empty (they accept
// the strips and draw nothing): enable it with them.
TEST(PathFillOnTheDriver, DISABLED_ARectangleShowsTheBrushColoursWhereTheMappingPutsIt) {
    ASSERT_TRUE(DriverEngineStart());
    DriverTestCamera made = DriverMakeCamera(kWidth, kHeight);
    ASSERT_NE(made.camera, nullptr);
    const Vec2 window{kWindowX, kWindowY};
    ASSERT_NE(CameraSetViewWindow(made.camera, &window), nullptr);
    Toolkit2DOpen(made.camera);

    // A rectangle from toolkit (0.25, 0.25), 0.5 wide and 0.25 high: pixels 12..36 across
    // and 24..36 down. Its brush shades red by s and green by t (an affine field, which
    // the rasterizer's linear shading over the two triangles reproduces), blue full.
    const float x = 0.25f, y = 0.25f, w = 0.5f, h = 0.25f;
    Path2D* path = Path2DCreate();
    ASSERT_NE(path, nullptr);
    Path2DRect(path, x, y, w, h);
    Brush2D* brush = Brush2DCreate();
    ASSERT_NE(brush, nullptr);
    const RGBA bottomLeft{0, 0, 255, 255}, bottomRight{255, 0, 255, 255};
    const RGBA topRight{255, 255, 255, 255}, topLeft{0, 255, 255, 255};
    Brush2DSetColors(brush, &bottomLeft, &bottomRight, &topRight, &topLeft);

    const uint8_t grey[4] = {0x40, 0x40, 0x40, 255};
    ASSERT_NE(CameraClear(made.camera, grey, CameraClearImage | CameraClearZ), nullptr);
    ASSERT_EQ(CameraBeginRender(made.camera), made.camera);
    Path2DFill(path, brush);
    ASSERT_EQ(CameraEndRender(made.camera), made.camera);

    Image* frame = ImageCreate(kWidth, kHeight, 32);
    ASSERT_NE(ImageAllocatePixels(frame), nullptr);
    ASSERT_EQ(ImageSetFromRaster(frame, made.frameBuffer), frame);
    const auto at = [&](int32_t px, int32_t py) {
        return frame->pixels + static_cast<ptrdiff_t>(py) * frame->stride + 4 * px;
    };

    // Pixels whose centres (integer coordinates) lie a pixel or more inside the
    // rectangle's screen outline show the brush; those a pixel or more outside show the
    // clear colour; the rim in between is the rasterizer's to decide.
    const PixelPoint corner0 = ToPixels(x, y + h);  // top-left on the screen
    const PixelPoint corner1 = ToPixels(x + w, y);  // bottom-right on the screen
    ASSERT_DOUBLE_EQ(corner0.x, 12.0);
    ASSERT_DOUBLE_EQ(corner0.y, 24.0);
    ASSERT_DOUBLE_EQ(corner1.x, 36.0);
    ASSERT_DOUBLE_EQ(corner1.y, 36.0);
    int32_t inside = 0;
    for (int32_t py = 0; py < kHeight; ++py) {
        for (int32_t px = 0; px < kWidth; ++px) {
            const double left = px - corner0.x, right = corner1.x - px;
            const double top = py - corner0.y, bottom = corner1.y - py;
            const double margin = std::fmin(std::fmin(left, right), std::fmin(top, bottom));
            const uint8_t* got = at(px, py);
            if (margin <= -1.0) {
                EXPECT_TRUE(got[0] == 0x40 && got[1] == 0x40 && got[2] == 0x40)
                    << "outside pixel " << px << ", " << py << ": " << int(got[0]) << " "
                    << int(got[1]) << " " << int(got[2]);
            } else if (margin >= 1.0) {
                ++inside;
                // s across from the left edge, t up from the bottom edge.
                const double s = (px - corner0.x) / (corner1.x - corner0.x);
                const double t = (corner1.y - py) / (corner1.y - corner0.y);
                EXPECT_LE(std::abs(got[0] - 255.0 * s), 8.0)
                    << "red at " << px << ", " << py << ": " << int(got[0]);
                EXPECT_LE(std::abs(got[1] - 255.0 * t), 8.0)
                    << "green at " << px << ", " << py << ": " << int(got[1]);
                EXPECT_GE(got[2], 248) << "blue at " << px << ", " << py;
            }
        }
    }
    EXPECT_EQ(inside, 23 * 11);

    ImageDestroy(frame);
    Brush2DDestroy(brush);
    Path2DDestroy(path);
    Toolkit2DClose();
    DriverDestroyCamera(&made);
    DriverEngineShutDown();
}

}  // namespace
