// The toolkit on the Direct3D driver, headless: a started engine with a 64 x 48 camera
// under a view window of the frame buffer's aspect, the toolkit open on it and a brush
// (opaque white); DrawFrame clears to grey, draws and reads the frame buffer back.
// WindowToPixels says where a toolkit point lands, worked out from the mapping rather
// than asked of the code.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "engine/core/cameras.h"
#include "engine/core/images.h"
#include "engine/toolkit2d/brush2d.h"
#include "engine/toolkit2d/toolkit2d.h"
#include "tests/support/d3d/driver_fixture.h"

inline constexpr int32_t kDriverFrameWidth = 64;
inline constexpr int32_t kDriverFrameHeight = 48;
// A view window of the frame buffer's aspect: A = 1, B = 0.75, so m = 0.75.
inline constexpr float kDriverWindowX = 0.5f;
inline constexpr float kDriverWindowY = 0.375f;

// With an identity stack, the default view scale and offset and layer depth L, the
// toolkit puts p at camera (-m L p.x + L A / 2, m L p.y - L B / 2, L). The camera sits at
// the origin looking down +z, its +x to the left of the screen and +y up: screen
// x = (0.5 - X / (2 wx Z)) W, screen y = (0.5 - Y / (2 wy Z)) H. So x = m p.x W / A and
// y = (1 - m p.y / B) H: toolkit (0, 0) is the bottom-left corner.
struct PixelPoint {
    double x, y;
};
inline PixelPoint WindowToPixels(double px, double py) {
    const double a = 2.0 * kDriverWindowX;
    const double b = 2.0 * kDriverWindowY;
    const double m = a < b ? a : b;
    return {m * px * kDriverFrameWidth / a, (1.0 - m * py / b) * kDriverFrameHeight};
}

class ToolkitOnTheDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(DriverEngineStart());
        made_ = DriverMakeCamera(kDriverFrameWidth, kDriverFrameHeight);
        ASSERT_NE(made_.camera, nullptr);
        const Vec2 window{kDriverWindowX, kDriverWindowY};
        ASSERT_NE(CameraSetViewWindow(made_.camera, &window), nullptr);
        Toolkit2DOpen(made_.camera);
        ASSERT_TRUE(Toolkit2DIsMapped());
        brush_ = Brush2DCreate();
        ASSERT_NE(brush_, nullptr);
    }
    void TearDown() override {
        ImageDestroy(frame_);
        Brush2DDestroy(brush_);
        Toolkit2DClose();
        DriverDestroyCamera(&made_);
        DriverEngineShutDown();
    }
    // Clears to grey, draws (through a viewport of the whole device in pixels when asked)
    // and reads the frame buffer back into frame_.
    template <typename Draw>
    void DrawFrame(bool viewport, Draw draw) {
        const uint8_t grey[4] = {0x40, 0x40, 0x40, 255};
        ASSERT_NE(CameraClear(made_.camera, grey, CameraClearImage | CameraClearZ), nullptr);
        ASSERT_EQ(CameraBeginRender(made_.camera), made_.camera);
        if (viewport) {
            ASSERT_EQ(Toolkit2DPushMatrix(), 1);
            ASSERT_EQ(Toolkit2DSetViewport(0, 0, kDriverFrameWidth, kDriverFrameHeight), 1);
        }
        draw();
        if (viewport) {
            ASSERT_EQ(Toolkit2DPopMatrix(), 1);
        }
        ASSERT_EQ(CameraEndRender(made_.camera), made_.camera);
        if (frame_ == nullptr) {
            frame_ = ImageCreate(kDriverFrameWidth, kDriverFrameHeight, 32);
            ASSERT_NE(ImageAllocatePixels(frame_), nullptr);
        }
        ASSERT_EQ(ImageSetFromRaster(frame_, made_.frameBuffer), frame_);
    }
    const uint8_t* At(int32_t px, int32_t py) const {
        return frame_->pixels + static_cast<ptrdiff_t>(py) * frame_->stride + 4 * px;
    }
    bool IsGrey(int32_t px, int32_t py) const {
        const uint8_t* got = At(px, py);
        return got[0] == 0x40 && got[1] == 0x40 && got[2] == 0x40;
    }

    DriverTestCamera made_{};
    Brush2D* brush_ = nullptr;
    Image* frame_ = nullptr;
};
