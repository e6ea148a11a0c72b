// The scene cameras' frame-rate overlay. On the recording device with the fixed
// clock (16,667 microseconds a frame): what one render draws after the object list, in
// order, with the toolkit's matrix stack around it; the figure; the oval; a balanced
// stack. On the Direct3D driver over the headless platform: the class-wide overlay
// objects belong to the last camera made and go with it, leaving nothing behind, and a
// camera without them renders without the figure.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/scene_camera.h"
#include "app/shell/scene_drawables.h"
#include "app/shell/scene_frame.h"
#include "app/shell/scene_world.h"
#include "engine/core/device.h"
#include "engine/core/engine.h"
#include "engine/core/images.h"
#include "engine/core/rasters.h"
#include "engine/toolkit2d/toolkit2d.h"
#include "engine/world/world_library.h"
#include "platform/base/instrument.h"
#include "platform/directx/testing.h"
#include "platform/win32/win32_testing.h"
#include "tests/platform/support/platform_test_support.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/driver_fixture.h"
#include "tests/support/world/world_fixture.h"

namespace {

constexpr uint64_t kFrameMicroseconds = 16667;

// The overlay's steps as the wrapped device entries see them, from the object list on.
std::vector<std::string> notes;
bool noting = false;

RenderStateSetFunction deviceSetRenderState = nullptr;
Immediate2DIndexedPrimitiveFunction deviceDraw2DIndexed = nullptr;
Immediate3DIndexedPrimitiveFunction deviceDraw3DIndexed = nullptr;
StandardFunction deviceStandard[StandardFunctionCount] = {};

bool IsIdentity(const Matrix* m) {
    return m != nullptr && m->right.x == 1.0f && m->right.y == 0.0f && m->right.z == 0.0f &&
           m->up.x == 0.0f && m->up.y == 1.0f && m->up.z == 0.0f && m->at.x == 0.0f &&
           m->at.y == 0.0f && m->at.z == 1.0f && m->pos.x == 0.0f && m->pos.y == 0.0f &&
           m->pos.z == 0.0f;
}

// The toolkit's stack as seen at a depth state: its depth and whether the top is identity.
std::string StackNote() {
    const Toolkit2DState* toolkit = Toolkit2DGetState();
    return " at depth " + std::to_string(toolkit->depth) +
           (IsIdentity(toolkit->matrixStack[toolkit->depth]) ? " identity" : " moved");
}

int32_t NotingSetRenderState(uint32_t state, uintptr_t value) {
    if (noting && (state == RenderStateZTest || state == RenderStateZWrite)) {
        notes.push_back(std::string(state == RenderStateZTest ? "z test " : "z write ") +
                        std::to_string(value) + StackNote());
    }
    return deviceSetRenderState(state, value);
}

int32_t NotingDraw2DIndexed(uint32_t type, Immediate2DVertex* vertices, int32_t count,
                            uint16_t* indices, int32_t indexCount) {
    if (noting)
        notes.push_back("print");
    return deviceDraw2DIndexed(type, vertices, count, indices, indexCount);
}

int32_t NotingDraw3DIndexed(uint32_t type, uint16_t* indices, int32_t count) {
    if (noting)
        notes.push_back("fill");
    return deviceDraw3DIndexed(type, indices, count);
}

std::string ColourText(const uint8_t* rgba) {
    return std::to_string(rgba[0]) + " " + std::to_string(rgba[1]) + " " + std::to_string(rgba[2]) +
           " " + std::to_string(rgba[3]);
}

// The glyphs reach the character set's raster as an 8-bit image: entry 1 of its palette
// is the foreground, entry 0 the background.
int32_t NotingSetImage(void* raster, void* image, int32_t param) {
    if (noting) {
        const auto* picture = static_cast<const Image*>(image);
        notes.push_back("colours " + ColourText(picture->palette + 4) + " on " +
                        ColourText(picture->palette));
    }
    return deviceStandard[StandardFunctionRasterSetImage](raster, image, param);
}

int32_t NotingRasterRender(void* raster, void* point, int32_t param) {
    if (noting) {
        const auto* at = static_cast<const RasterPoint*>(point);
        notes.push_back(std::string(raster == RasterGetCurrentContext() ? "self-copy" : "copy") +
                        " at " + std::to_string(at->x) + ", " + std::to_string(at->y));
    }
    return deviceStandard[StandardFunctionRasterRender](raster, point, param);
}

int32_t NotingEndRender(void* camera, void* in, int32_t param) {
    if (noting)
        notes.push_back("end");
    noting = false;
    return deviceStandard[StandardFunctionCameraEndRender](camera, in, param);
}

// The object of the list: notes start with it.
class ListMark : public SceneColoredObject {
  public:
    uint32_t Render() override {
        notes.clear();
        noting = true;
        notes.push_back("list");
        return kStatusOk;
    }
};

class SceneCameraOverlay : public ::testing::Test {
  protected:
    void TearDown() override {
        if (wrapped_)
            Unwrap();
        noting = false;
        if (mark_ != nullptr)
            list_.Remove(mark_.get());
        mark_.reset();
        // Newest first: each camera's frame buffer sits on the raster context stack above
        // the older ones'.
        for (auto camera = cameras_.rbegin(); camera != cameras_.rend(); ++camera)
            DeleteCamera(*camera);
        world_.reset();
        if (onDriver_)
            DriverEngineShutDown();
        else
            EngineShutDown();
        TimerUseRealClock();
    }
    // The engine on counting memory with every record its own block, the world library
    // attached, and an empty world.
    void StartOnRecordingDevice() {
        PlatformTestReset();  // headless, for the frames of the fixed clock
        WorldStartSteps steps;
        steps.memory = CountingMemoryInstall();
        steps.initFlags = EngineInitPlainAllocation;
        ASSERT_TRUE(WorldEngineStart(steps));
        MakeWorld();
    }
    void StartOnDriver() {
        onDriver_ = true;
        DriverEngineOptions options;
        options.memory = CountingMemoryInstall();
        options.initFlags = EngineInitPlainAllocation;
        options.afterInit = WorldLibraryAttach;
        ASSERT_TRUE(DriverEngineStart(options));
        MakeWorld();
    }
    void MakeWorld() {
        world_ = std::make_unique<SceneWorld>(
            BBox{{200.0f, 200.0f, 200.0f}, {-200.0f, -200.0f, -200.0f}});
        ASSERT_TRUE(world_->IsValid());
    }
    // A 64 x 32 camera in the world.
    SceneCamera* MakeCamera() {
        cameras_.push_back(std::make_unique<SceneCamera>(64, 32, 0, nullptr));
        SceneCamera* camera = cameras_.back().get();
        EXPECT_NE(camera->GetEngineCamera(), nullptr);
        EXPECT_EQ(camera->AddToWorld(world_.get()), 0u);
        return camera;
    }
    // Deletes the camera, then the full-size rasters it leaves to their holder.
    static void DeleteCamera(std::unique_ptr<SceneCamera>& camera) {
        if (camera == nullptr)
            return;
        Raster* colour = camera->GetColourRaster();
        Raster* depth = camera->GetDepthRaster();
        camera.reset();
        for (Raster* raster : {colour, depth}) {
            if (raster != nullptr)
                RasterDestroy(raster);
        }
    }
    void DeleteCamera(SceneCamera* camera) {
        for (std::unique_ptr<SceneCamera>& made : cameras_) {
            if (made.get() == camera)
                DeleteCamera(made);
        }
    }
    static int64_t LiveBlocks() { return CountingMemoryGet()->live; }

    // The recording device's entries wrapped, to note the overlay's steps.
    void Wrap() {
        EngineInstance* engine = EngineGetInstance();
        std::memcpy(deviceStandard, engine->standardFunctions, sizeof(deviceStandard));
        deviceSetRenderState = engine->deviceTable.setRenderState;
        deviceDraw2DIndexed = engine->deviceTable.immediate2DIndexedPrimitive;
        deviceDraw3DIndexed = engine->deviceTable.immediate3DIndexedPrimitive;
        engine->deviceTable.setRenderState = NotingSetRenderState;
        engine->deviceTable.immediate2DIndexedPrimitive = NotingDraw2DIndexed;
        engine->deviceTable.immediate3DIndexedPrimitive = NotingDraw3DIndexed;
        engine->standardFunctions[StandardFunctionRasterSetImage] = NotingSetImage;
        engine->standardFunctions[StandardFunctionRasterRender] = NotingRasterRender;
        engine->standardFunctions[StandardFunctionCameraEndRender] = NotingEndRender;
        wrapped_ = true;
    }
    void Unwrap() {
        EngineInstance* engine = EngineGetInstance();
        std::memcpy(engine->standardFunctions, deviceStandard, sizeof(deviceStandard));
        engine->deviceTable.setRenderState = deviceSetRenderState;
        engine->deviceTable.immediate2DIndexedPrimitive = deviceDraw2DIndexed;
        engine->deviceTable.immediate3DIndexedPrimitive = deviceDraw3DIndexed;
        wrapped_ = false;
    }
    // One frame of the fixed clock, then a render with the list.
    void NextFrame(SceneCamera* camera) {
        platform_test::PumpToFrame();
        Render(camera);
    }
    void Render(SceneCamera* camera) {
        RecordingDeviceClearCalls();
        ASSERT_EQ(camera->Render(RecordingDeviceWindow(), &list_), 0u);
    }
    // The text of the one print of the last render, read back from its quads: each
    // character's top-left vertex at (x + 8i + 0.5, y + 0.5) and its glyph from the
    // texture coordinates of that corner (columns 8 texels wide, rows 14 high, of 128).
    static std::string PrintedText(int32_t x, int32_t y) {
        const std::vector<RecordedCall> prints = RecordingDeviceCallsOf(RecordedCallKind::Draw2D);
        EXPECT_EQ(prints.size(), 1u);
        if (prints.size() != 1)
            return "";
        const std::vector<Immediate2DVertex>& vertices = prints[0].vertices2D;
        EXPECT_EQ(vertices.size() % 4, 0u);
        std::string text;
        for (size_t i = 0; i + 3 < vertices.size(); i += 4) {
            const Immediate2DVertex& corner = vertices[i];
            EXPECT_EQ(corner.x, static_cast<float>(x) + 8.0f * static_cast<float>(i / 4) + 0.5f);
            EXPECT_EQ(corner.y, static_cast<float>(y) + 0.5f);
            const int32_t column = static_cast<int32_t>(std::lround(corner.u * 128.0f / 8.0f));
            const int32_t row = static_cast<int32_t>(std::lround(corner.v * 128.0f / 14.0f));
            text.push_back(static_cast<char>(' ' + row * 16 + column));
        }
        return text;
    }

    // On the driver: renders a frame and tells whether the figure's yellow shows in the
    // top-left corner. Row 13 of every glyph is background, so pixel (2, 15) is yellow
    // under the figure and the clear colour (black) without it.
    static bool RenderShowsFigure(SceneCamera* camera) {
        EXPECT_EQ(camera->Render(*DriverTestWindowHandle(), nullptr), 0u);
        Image* frame = ImageCreate(64, 32, 32);
        EXPECT_NE(ImageAllocatePixels(frame), nullptr);
        EXPECT_EQ(ImageSetFromRaster(frame, CameraGetFrameBuffer(camera->GetEngineCamera())),
                  frame);
        const uint8_t* pixel = frame->pixels + static_cast<ptrdiff_t>(15) * frame->stride + 4 * 2;
        const bool yellow = pixel[0] >= 248 && pixel[1] >= 248 && pixel[2] == 0;
        const bool cleared = pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0;
        EXPECT_TRUE(yellow || cleared)
            << int(pixel[0]) << " " << int(pixel[1]) << " " << int(pixel[2]);
        ImageDestroy(frame);
        return yellow;
    }

    std::unique_ptr<SceneWorld> world_;
    std::vector<std::unique_ptr<SceneCamera>> cameras_;
    SceneObjectList list_;
    std::unique_ptr<ListMark> mark_;  // made on a started engine

  private:
    bool onDriver_ = false;
    bool wrapped_ = false;
};

TEST_F(SceneCameraOverlay, CallsInOrder) {
    ASSERT_NO_FATAL_FAILURE(StartOnRecordingDevice());
    TimerUseFixedClock(kFrameMicroseconds);
    SceneCamera* camera = MakeCamera();
    mark_ = std::make_unique<ListMark>();
    list_.Add(mark_.get());
    Wrap();
    // The stack's base is moved, so that the overlay's identity shows.
    ASSERT_EQ(Toolkit2DTranslate(5.0f, 7.0f), 1);
    const Matrix base = *Toolkit2DGetState()->matrixStack[0];
    ASSERT_EQ(Toolkit2DGetState()->depth, 0);

    ASSERT_NO_FATAL_FAILURE(NextFrame(camera));
    ASSERT_NO_FATAL_FAILURE(NextFrame(camera));
    const std::vector<std::string> expected = {
        "list",
        // The push and identity come first, the pop last.
        "z test 0 at depth 1 identity",
        "z write 0 at depth 1 identity",
        "colours 0 0 255 255 on 255 255 0 255",
        // The print switches the depth states off around its quads and puts them back.
        "z test 0 at depth 1 identity",
        "z write 0 at depth 1 identity",
        "print",
        "z test 0 at depth 1 identity",
        "z write 0 at depth 1 identity",
        "fill",
        "self-copy at 100, 100",
        "z test 1 at depth 1 identity",
        "z write 1 at depth 1 identity",
        "end",
    };
    EXPECT_EQ(notes, expected);
    EXPECT_EQ(Toolkit2DGetState()->depth, 0);
    EXPECT_EQ(std::memcmp(Toolkit2DGetState()->matrixStack[0], &base, sizeof(Matrix)), 0);

    // 1 / 0.016667 s, at (1, 1), in the character set's raster.
    EXPECT_EQ(PrintedText(1, 1), "60.00");
    const RecordedCall print = RecordingDeviceCallsOf(RecordedCallKind::Draw2D)[0];
    EXPECT_EQ(print.value, PrimitiveTypeTriList);

    // The oval (-1, -1, 1, 1): centre (-0.5, -0.5), radius 0.5, flattened; one strip in
    // the zig-zag order that starts at its closing node (-0.5, -1) and its first node, at
    // the layer depth 1, opaque white, without texture.
    const std::vector<RecordedCall> fills = RecordingDeviceCallsOf(RecordedCallKind::Draw3D);
    ASSERT_EQ(fills.size(), 1u);
    const std::vector<Immediate3DInputVertex>& oval = fills[0].vertices3D;
    ASSERT_GE(oval.size(), 13u);
    EXPECT_EQ(fills[0].value, PrimitiveTypeTriStrip);
    EXPECT_EQ(fills[0].renderStates[RenderStateTextureRaster], 0u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(oval[i].x, -0.5f);
        EXPECT_EQ(oval[i].y, -1.0f);
    }
    float minX = 0.0f, minY = 0.0f, maxX = -1.0f, maxY = -1.0f;
    for (const Immediate3DInputVertex& vertex : oval) {
        EXPECT_NEAR(std::hypot(vertex.x + 0.5f, vertex.y + 0.5f), 0.5f, 0.01f);
        EXPECT_EQ(vertex.z, 1.0f);
        EXPECT_EQ(vertex.red & vertex.green & vertex.blue & vertex.alpha, 255);
        minX = std::min(minX, vertex.x);
        minY = std::min(minY, vertex.y);
        maxX = std::max(maxX, vertex.x);
        maxY = std::max(maxY, vertex.y);
    }
    EXPECT_EQ(minX, -1.0f);
    EXPECT_EQ(minY, -1.0f);
    EXPECT_EQ(maxX, 0.0f);
    EXPECT_EQ(maxY, 0.0f);

    // Two frames in the same microsecond.
    ASSERT_NO_FATAL_FAILURE(Render(camera));
    EXPECT_EQ(PrintedText(1, 1), "inf");

    // A hundred renders leave the stack as they found it, every one showing 60 frames
    // a second.
    for (int i = 0; i < 100; ++i) {
        ASSERT_NO_FATAL_FAILURE(NextFrame(camera));
        ASSERT_EQ(PrintedText(1, 1), "60.00") << "render " << i;
    }
    EXPECT_EQ(Toolkit2DGetState()->depth, 0);
    EXPECT_EQ(std::memcmp(Toolkit2DGetState()->matrixStack[0], &base, sizeof(Matrix)), 0);
}

TEST_F(SceneCameraOverlay, TwoCameras) {
    ASSERT_NO_FATAL_FAILURE(StartOnDriver());
    // What lasts beyond a camera (what the driver keeps once it has drawn) is made by a
    // first one.
    SceneCamera* first = MakeCamera();
    EXPECT_TRUE(RenderShowsFigure(first));
    DeleteCamera(first);
    const int64_t blocks = LiveBlocks();
    const uint32_t objects = PlatformLiveObjectCount();

    // Made and deleted in turn: each takes the toolkit and its character set with it.
    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn);
        SceneCamera* camera = MakeCamera();
        EXPECT_EQ(Toolkit2DGetState()->camera, camera->GetEngineCamera());
        EXPECT_TRUE(RenderShowsFigure(camera));
        DeleteCamera(camera);
        EXPECT_EQ(Toolkit2DGetState()->camera, nullptr);  // closed
        EXPECT_EQ(LiveBlocks(), blocks);
        EXPECT_EQ(PlatformLiveObjectCount(), objects);
    }

    // Both alive: the newer one owns the overlay, the older one draws without it.
    SceneCamera* older = MakeCamera();
    SceneCamera* newer = MakeCamera();
    EXPECT_EQ(Toolkit2DGetState()->camera, newer->GetEngineCamera());
    EXPECT_FALSE(RenderShowsFigure(older));
    EXPECT_TRUE(RenderShowsFigure(newer));
    // Deleting the newer one closes the toolkit; the older one goes on rendering.
    DeleteCamera(newer);
    EXPECT_EQ(Toolkit2DGetState()->camera, nullptr);
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_FALSE(RenderShowsFigure(older));
    DeleteCamera(older);
    EXPECT_EQ(LiveBlocks(), blocks);
    EXPECT_EQ(PlatformLiveObjectCount(), objects);
}

}  // namespace
