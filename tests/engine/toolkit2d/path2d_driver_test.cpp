// Paths filled and stroked on the Direct3D driver, headless: one frame with a
// counter-clockwise rectangle drawn through the toolkit's brush, read back from the frame
// buffer and compared with the pixels that the toolkit's mapping and the camera's
// projection put it on. Two mappings: the default one under a camera view window, and a
// viewport that makes toolkit units device pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/toolkit2d/brush2d.h"
#include "engine/toolkit2d/path2d.h"
#include "tests/engine/toolkit2d/toolkit2d_driver_fixture.h"

namespace {

constexpr int32_t kWidth = kDriverFrameWidth;
constexpr int32_t kHeight = kDriverFrameHeight;

// A viewport of the whole device in pixels: toolkit units are pixels, y up from the
// bottom edge.
PixelPoint ViewportToPixels(double px, double py) {
    return {px, kHeight - py};
}

// The toolkit on the driver with a path.
class PathOnTheDriver : public ToolkitOnTheDriver {
  protected:
    void SetUp() override {
        ToolkitOnTheDriver::SetUp();
        path_ = Path2DCreate();
        ASSERT_NE(path_, nullptr);
    }
    void TearDown() override {
        Path2DDestroy(path_);
        ToolkitOnTheDriver::TearDown();
    }

    Path2D* path_ = nullptr;
};

struct FillCase {
    const char* name;
    bool viewport;  // map through Toolkit2DSetViewport(0, 0, W, H), else the view window
    float x, y, w, h;
    PixelPoint topLeft, bottomRight;  // the rectangle's screen corners, worked out by hand
    int32_t inside;                   // pixel centres a pixel or more inside them
};

TEST_F(PathOnTheDriver, AFilledRectangleShowsTheBrushColoursWhereTheMappingPutsIt) {
    const FillCase cases[] = {
        // From toolkit (0.25, 0.25), 0.5 wide and 0.25 high: pixels 12..36 across and
        // 24..36 down; centres 13..35 by 25..35 are a pixel inside.
        {"view window", false, 0.25f, 0.25f, 0.5f, 0.25f, {12, 24}, {36, 36}, 23 * 11},
        // Pixels 10..30 across and 48 - 20 = 28 .. 48 - 8 = 40 down; centres 11..29 by
        // 29..39 are a pixel inside.
        {"viewport", true, 10, 8, 20, 12, {10, 28}, {30, 40}, 19 * 11},
    };
    // The brush shades red by s and green by t (an affine field, which the rasterizer's
    // linear shading over the two triangles reproduces), blue full.
    const RGBA bottomLeft{0, 0, 255, 255}, bottomRight{255, 0, 255, 255};
    const RGBA topRight{255, 255, 255, 255}, topLeft{0, 255, 255, 255};
    Brush2DSetColors(brush_, &bottomLeft, &bottomRight, &topRight, &topLeft);
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Path2DEmpty(path_), path_);
        Path2DRect(path_, c.x, c.y, c.w, c.h);
        DrawFrame(c.viewport, [&] { Path2DFill(path_, brush_); });
        ASSERT_NE(frame_, nullptr);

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
                const uint8_t* got = At(px, py);
                const bool isGrey = IsGrey(px, py);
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
    }
}

TEST_F(PathOnTheDriver, AStrokedRectangleIsABandOfTheBrushWidthAroundItsOutline) {
    // Through a pixel viewport the outline runs over pixels 10..30 across and 28..40 down;
    // a band 4 wide with miter corners covers the frame from 8..32 by 26..42 less
    // 12..28 by 30..38.
    Path2DRect(path_, 10, 8, 20, 12);
    const RGBA orange{255, 128, 0, 255};
    Brush2DSetColors(brush_, &orange, &orange, &orange, &orange);
    ASSERT_NE(Brush2DSetWidth(brush_, 4.0f), nullptr);
    DrawFrame(true, [&] { Path2DStroke(path_, brush_); });
    ASSERT_NE(frame_, nullptr);
    // How far a pixel centre lies inside a rectangle (negative outside).
    const auto depthIn = [](double px, double py, double x0, double y0, double x1, double y1) {
        return std::fmin(std::fmin(px - x0, x1 - px), std::fmin(py - y0, y1 - py));
    };
    int32_t inside = 0;
    for (int32_t py = 0; py < kHeight; ++py) {
        for (int32_t px = 0; px < kWidth; ++px) {
            const double margin =
                std::fmin(depthIn(px, py, 8, 26, 32, 42), -depthIn(px, py, 12, 30, 28, 38));
            const uint8_t* got = At(px, py);
            const bool isOrange = got[0] == 255 && got[1] == 128 && got[2] == 0;
            EXPECT_TRUE(isOrange || IsGrey(px, py)) << "pixel " << px << ", " << py;
            if (margin >= 1.0) {
                ++inside;
                EXPECT_TRUE(isOrange) << "band pixel " << px << ", " << py;
            } else if (margin <= -1.0) {
                EXPECT_TRUE(IsGrey(px, py)) << "pixel off the band " << px << ", " << py;
            }
        }
    }
    // Centres 9..31 by 27..41, less 12..28 by 30..38.
    EXPECT_EQ(inside, 23 * 15 - 17 * 9);
}

}  // namespace
