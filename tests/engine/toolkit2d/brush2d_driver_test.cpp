// A brush fill on the Direct3D driver, headless: a rectangle filled through the toolkit's
// immediate-3D strips lands in the frame buffer where the viewport mapping puts it.
#include <gtest/gtest.h>

#include <cstddef>

#include "engine/core/images.h"
#include "engine/toolkit2d/brush2d.h"
#include "engine/toolkit2d/path2d.h"
#include "engine/toolkit2d/toolkit2d.h"
#include "tests/support/d3d/driver_fixture.h"

namespace {

TEST(BrushOnTheDriver, AFilledRectangleLandsInTheFrame) {
    constexpr int32_t kWidth = 64;
    constexpr int32_t kHeight = 32;
    ASSERT_TRUE(DriverEngineStart());
    DriverTestCamera made = DriverMakeCamera(kWidth, kHeight);
    ASSERT_NE(made.camera, nullptr);
    Toolkit2DOpen(made.camera);
    ASSERT_TRUE(Toolkit2DIsMapped());
    Brush2D* brush = Brush2DCreate();
    Path2D* path = Path2DCreate();
    ASSERT_NE(brush, nullptr);
    ASSERT_NE(path, nullptr);
    const RGBA orange{255, 128, 0, 255};
    Brush2DSetColors(brush, &orange, &orange, &orange, &orange);
    // Toolkit units are device pixels, y upwards from the bottom edge: the rectangle
    // covers pixel columns 10-29 and, counted from the top, rows 32 - 20 = 12 to 23.
    Path2DRect(path, 10, 8, 20, 12);

    const uint8_t grey[4] = {0x40, 0x40, 0x40, 255};
    ASSERT_NE(CameraClear(made.camera, grey, CameraClearImage | CameraClearZ), nullptr);
    ASSERT_EQ(CameraBeginRender(made.camera), made.camera);
    ASSERT_EQ(Toolkit2DPushMatrix(), 1);
    ASSERT_EQ(Toolkit2DSetViewport(0, 0, kWidth, kHeight), 1);
    Path2DFill(path, brush);
    ASSERT_EQ(Toolkit2DPopMatrix(), 1);
    ASSERT_EQ(CameraEndRender(made.camera), made.camera);

    Image* frame = ImageCreate(kWidth, kHeight, 32);
    ASSERT_NE(ImageAllocatePixels(frame), nullptr);
    ASSERT_EQ(ImageSetFromRaster(frame, made.frameBuffer), frame);
    int32_t covered = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint8_t* p = frame->pixels + static_cast<ptrdiff_t>(y) * frame->stride + 4 * x;
            const bool isOrange = p[0] == 255 && p[1] == 128 && p[2] == 0;
            const bool isGrey = p[0] == 0x40 && p[1] == 0x40 && p[2] == 0x40;
            EXPECT_TRUE(isOrange || isGrey) << "pixel " << x << ", " << y;
            covered += isOrange ? 1 : 0;
            // The pixels whose centres lie clearly inside or outside; the edges may round
            // either way through the 3D transform.
            const bool inside = x > 10 && x < 29 && y > 12 && y < 23;
            const bool outside = x < 9 || x > 30 || y < 11 || y > 24;
            if (inside) {
                EXPECT_TRUE(isOrange) << "pixel " << x << ", " << y;
            }
            if (outside) {
                EXPECT_TRUE(isGrey) << "pixel " << x << ", " << y;
            }
        }
    }
    EXPECT_NEAR(covered, 20 * 12, 20 + 12);
    ImageDestroy(frame);
    Path2DDestroy(path);
    Brush2DDestroy(brush);
    Toolkit2DClose();
    DriverDestroyCamera(&made);
    DriverEngineShutDown();
}

}  // namespace
