// Paths filled on the Direct3D driver, headless: one frame with a counter-clockwise
// rectangle filled through the toolkit's brush, read back from the frame buffer and
// compared with the pixels that the toolkit's mapping and the camera's projection put
// it on. Two mappings: the default one under a camera view window, and a viewport that
// makes toolkit units device pixels.
#include <gtest/gtest.h>

#include <algorithm>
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
PixelPoint WindowToPixels(double px, double py) {
    const double a = 2.0 * kWindowX;
    const double b = 2.0 * kWindowY;
    const double m = a < b ? a : b;
    return {m * px * kWidth / a, (1.0 - m * py / b) * kHeight};
}

// A viewport of the whole device in pixels: toolkit units are pixels, y up from the
// bottom edge.
PixelPoint ViewportToPixels(double px, double py) {
    return {px, kHeight - py};
}

struct FillCase {
    const char* name;
    bool viewport;  // map through Toolkit2DSetViewport(0, 0, W, H), else the view window
    float x, y, w, h;
    PixelPoint topLeft, bottomRight;  // the rectangle's screen corners, worked out by hand
    int32_t inside;                   // pixel centres a pixel or more inside them
};

TEST(PathFillOnTheDriver, ARectangleShowsTheBrushColoursWhereTheMappingPutsIt) {
    const FillCase cases[] = {
        // From toolkit (0.25, 0.25), 0.5 wide and 0.25 high: pixels 12..36 across and
        // 24..36 down; centres 13..35 by 25..35 are a pixel inside.
        {"view window", false, 0.25f, 0.25f, 0.5f, 0.25f, {12, 24}, {36, 36}, 23 * 11},
        // Pixels 10..30 across and 48 - 20 = 28 .. 48 - 8 = 40 down; centres 11..29 by
        // 29..39 are a pixel inside.
        {"viewport", true, 10, 8, 20, 12, {10, 28}, {30, 40}, 19 * 11},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(DriverEngineStart());
        DriverTestCamera made = DriverMakeCamera(kWidth, kHeight);
        ASSERT_NE(made.camera, nullptr);
        const Vec2 window{kWindowX, kWindowY};
        ASSERT_NE(CameraSetViewWindow(made.camera, &window), nullptr);
        Toolkit2DOpen(made.camera);
        ASSERT_TRUE(Toolkit2DIsMapped());

        // The brush shades red by s and green by t (an affine field, which the
        // rasterizer's linear shading over the two triangles reproduces), blue full.
        Path2D* path = Path2DCreate();
        ASSERT_NE(path, nullptr);
        Path2DRect(path, c.x, c.y, c.w, c.h);
        Brush2D* brush = Brush2DCreate();
        ASSERT_NE(brush, nullptr);
        const RGBA bottomLeft{0, 0, 255, 255}, bottomRight{255, 0, 255, 255};
        const RGBA topRight{255, 255, 255, 255}, topLeft{0, 255, 255, 255};
        Brush2DSetColors(brush, &bottomLeft, &bottomRight, &topRight, &topLeft);

        const uint8_t grey[4] = {0x40, 0x40, 0x40, 255};
        ASSERT_NE(CameraClear(made.camera, grey, CameraClearImage | CameraClearZ), nullptr);
        ASSERT_EQ(CameraBeginRender(made.camera), made.camera);
        if (c.viewport) {
            ASSERT_EQ(Toolkit2DPushMatrix(), 1);
            ASSERT_EQ(Toolkit2DSetViewport(0, 0, kWidth, kHeight), 1);
        }
        Path2DFill(path, brush);
        if (c.viewport) {
            ASSERT_EQ(Toolkit2DPopMatrix(), 1);
        }
        ASSERT_EQ(CameraEndRender(made.camera), made.camera);

        Image* frame = ImageCreate(kWidth, kHeight, 32);
        ASSERT_NE(ImageAllocatePixels(frame), nullptr);
        ASSERT_EQ(ImageSetFromRaster(frame, made.frameBuffer), frame);
        const auto at = [&](int32_t px, int32_t py) {
            return frame->pixels + static_cast<ptrdiff_t>(py) * frame->stride + 4 * px;
        };

        // The hand-worked corners agree with the mapping's formula.
        const auto toPixels = c.viewport ? ViewportToPixels : WindowToPixels;
        const PixelPoint corner0 = toPixels(c.x, c.y + c.h);  // top-left on the screen
        const PixelPoint corner1 = toPixels(c.x + c.w, c.y);  // bottom-right on the screen
        ASSERT_DOUBLE_EQ(corner0.x, c.topLeft.x);
        ASSERT_DOUBLE_EQ(corner0.y, c.topLeft.y);
        ASSERT_DOUBLE_EQ(corner1.x, c.bottomRight.x);
        ASSERT_DOUBLE_EQ(corner1.y, c.bottomRight.y);

        // Pixels whose centres (integer coordinates) lie a pixel or more inside the
        // rectangle's screen outline show the brush; those a pixel or more outside show
        // the clear colour; the rim in between is the rasterizer's to decide, but a pixel
        // there is either the clear colour or the brush's shading at that point.
        int32_t inside = 0;
        int32_t covered = 0;
        for (int32_t py = 0; py < kHeight; ++py) {
            for (int32_t px = 0; px < kWidth; ++px) {
                const double left = px - corner0.x, right = corner1.x - px;
                const double top = py - corner0.y, bottom = corner1.y - py;
                const double margin = std::fmin(std::fmin(left, right), std::fmin(top, bottom));
                const uint8_t* got = at(px, py);
                const bool isGrey = got[0] == 0x40 && got[1] == 0x40 && got[2] == 0x40;
                // s across from the left edge, t up from the bottom edge.
                const double s = std::clamp((px - corner0.x) / (corner1.x - corner0.x), 0.0, 1.0);
                const double t = std::clamp((corner1.y - py) / (corner1.y - corner0.y), 0.0, 1.0);
                const bool isBrush = std::abs(got[0] - 255.0 * s) <= 8.0 &&
                                     std::abs(got[1] - 255.0 * t) <= 8.0 && got[2] >= 248;
                covered += isGrey ? 0 : 1;
                if (margin <= -1.0) {
                    EXPECT_TRUE(isGrey) << "outside pixel " << px << ", " << py << ": "
                                        << int(got[0]) << " " << int(got[1]) << " " << int(got[2]);
                } else if (margin >= 1.0) {
                    ++inside;
                    EXPECT_TRUE(isBrush)
                        << "inside pixel " << px << ", " << py << ": " << int(got[0]) << " "
                        << int(got[1]) << " " << int(got[2]) << " for s " << s << ", t " << t;
                } else {
                    EXPECT_TRUE(isGrey || isBrush)
                        << "rim pixel " << px << ", " << py << ": " << int(got[0]) << " "
                        << int(got[1]) << " " << int(got[2]);
                }
            }
        }
        EXPECT_EQ(inside, c.inside);
        // The rim rounds either way, but the covered pixels make up the rectangle's area
        // to within half its outline.
        const double width = corner1.x - corner0.x, height = corner1.y - corner0.y;
        EXPECT_NEAR(covered, width * height, width + height);

        ImageDestroy(frame);
        Brush2DDestroy(brush);
        Path2DDestroy(path);
        Toolkit2DClose();
        DriverDestroyCamera(&made);
        DriverEngineShutDown();
    }
}

}  // namespace
