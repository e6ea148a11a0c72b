// The device's drawing threads: a fast device at two threads or more queues its draws and
// clears from its first, and every look at the pixels finds them there (a lock, a blit, the
// memory handed out, a present, a texture sampled by another device, another device's draws
// into the same target, the device's release); at one thread, of the reference class, or on a
// target of fewer than 128 rows, it draws at once with no worker; a device that draws nothing
// starts none; and no worker outlives the device. Where memory runs short the queues land and
// their threads end, and the devices draw at once from then on. The queued work is left
// pending before each look (checked), so that the look's own flush is what puts the pixels
// there.

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/out_of_memory.h"
#include "platform/directx/d3d_objects.h"
#include "platform/win32/platform_state.h"
#include "tests/platform/support/d3d_test_support.h"
#include "tests/platform/support/png_files.h"
#include "tests/support/process_threads.h"
#include "tests/support/temp_files.h"

using namespace platform_test;

namespace {

constexpr DWORD kSize = 128;  // the fewest rows a target that queues has
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFF0000FFu;
constexpr uint32_t kRawRed = 0x00FF0000u;  // X8R8G8B8
constexpr uint32_t kRawGreen = 0x0000FF00u;

platform::Device* DeviceOf(IDirect3DDevice3* device) {
    return static_cast<platform::Device*>(device);
}

// A triangle over the whole target (and past it).
std::vector<D3DTLVERTEX> Cover(uint32_t colour, float u = 0.5f, float v = 0.5f) {
    constexpr float kFar = 3.0f * kSize;
    return {Vertex(-1, -1, 0.5f, colour, u, v), Vertex(kFar, -1, 0.5f, colour, u, v),
            Vertex(-1, kFar, 0.5f, colour, u, v)};
}

// A triangle over the top-left corner: pixel (1, 1) inside, (14, 14) outside.
std::vector<D3DTLVERTEX> Corner(uint32_t colour) {
    return {Vertex(0, 0, 0.5f, colour), Vertex(8, 0, 0.5f, colour), Vertex(0, 8, 0.5f, colour)};
}

// A second device with its own viewport over a target of kSize x kSize.
struct OtherDevice {
    IDirect3DDevice3* device = nullptr;
    IDirect3DViewport3* viewport = nullptr;

    void Open(IDirect3D3* d3d, IDirectDrawSurface4* target) {
        ASSERT_EQ(d3d->CreateDevice(IID_IDirect3DHALDevice, target, &device, nullptr), D3D_OK);
        ASSERT_EQ(d3d->CreateViewport(&viewport, nullptr), D3D_OK);
        ASSERT_EQ(device->AddViewport(viewport), D3D_OK);
        D3DVIEWPORT2 vp{
            sizeof(D3DVIEWPORT2), 0, 0, kSize, kSize, -1.0f, 1.0f, 2.0f, 2.0f, 0.0f, 1.0f};
        ASSERT_EQ(viewport->SetViewport2(&vp), D3D_OK);
        ASSERT_EQ(device->SetCurrentViewport(viewport), D3D_OK);
    }
    void Draw(const std::vector<D3DTLVERTEX>& vertices) {
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX,
                                        const_cast<D3DTLVERTEX*>(vertices.data()),
                                        static_cast<DWORD>(vertices.size()), 0),
                  D3D_OK);
        ASSERT_EQ(device->EndScene(), D3D_OK);
    }
    void Close() {
        if (viewport != nullptr) {
            viewport->Release();
        }
        if (device != nullptr) {
            device->Release();
        }
        viewport = nullptr;
        device = nullptr;
    }
};

class DeviceThreadsTest : public D3DTest {
  protected:
    void SetUp() override {
        D3DTest::SetUp();
        // ThreadSanitizer starts a thread of its own with the process's first other thread:
        // it is there before the count.
        std::thread([] {}).join();
        threadsAtStart_ = ProcessThreadCount();
    }

    // A fast device on an X8R8G8B8 target with its z buffer, to draw with four threads.
    void OpenQueuingDevice() {
        ASSERT_NO_FATAL_FAILURE(
            OpenDevice(kSize, kSize, FormatX888(), true, IID_IDirect3DHALDevice));
    }

    // A clear to black and a draw of the colour over the whole target, left in the queue.
    void QueueFrame(uint32_t colour = kRed) {
        ClearTo(0xFF000000u);
        ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, Cover(colour)), D3D_OK);
        ASSERT_TRUE(DeviceOf(device_)->HasQueuedWork());
        ASSERT_EQ(DeviceOf(device_)->DrawingThreads(), 4);
    }

    ScopedEnvironment threads_{"KORVEL_THREADS", "4"};
    int threadsAtStart_ = 0;
};

// Each way of looking at the target's pixels finds the queued clear and draw there (each row
// draws another colour than the one in memory).
TEST_F(DeviceThreadsTest, EveryLookAtTheTargetFindsTheQueuedDraws) {
    ASSERT_NO_FATAL_FAILURE(OpenQueuingDevice());
    IDirectDrawSurface4* copy = MakeSurface(kSize, kSize, FormatX888());
    ASSERT_NE(copy, nullptr);
    struct Row {
        const char* look;
        uint32_t colour;                  // drawn
        std::function<uint32_t()> pixel;  // the raw value of pixel (5, 5) as the look sees it
    };
    const Row rows[] = {
        {"Lock", kRed,
         [&] {
             DDSURFACEDESC2 d{};
             d.dwSize = sizeof(d);
             EXPECT_EQ(target_->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
             const uint32_t value = reinterpret_cast<const uint32_t*>(
                 static_cast<uint8_t*>(d.lpSurface) + 5 * d.lPitch)[5];
             EXPECT_EQ(target_->Unlock(nullptr), DD_OK);
             return value;
         }},
        {"Blt from the target", kGreen,
         [&] {
             EXPECT_EQ(copy->Blt(nullptr, target_, nullptr, DDBLT_WAIT, nullptr), DD_OK);
             return ReadPixels(copy)[5 * kSize + 5];
         }},
        {"the memory handed to the rasterizer", kBlue,
         [&] {
             SurfaceMemory memory{};
             EXPECT_TRUE(SurfaceGetMemory(target_, &memory));
             return reinterpret_cast<const uint32_t*>(memory.pixels + 5 * memory.pitch)[5];
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.look);
        ASSERT_NO_FATAL_FAILURE(QueueFrame(row.colour));
        EXPECT_EQ(row.pixel() & 0x00FFFFFFu, row.colour & 0x00FFFFFFu);
        EXPECT_FALSE(DeviceOf(device_)->HasQueuedWork());
    }
    copy->Release();
}

// Two devices draw into one target: the second device's draw, issued first, lands first, even
// though the flush that draws both queues takes the first device's queue first.
TEST_F(DeviceThreadsTest, TwoDevicesDrawingIntoOneTargetKeepTheirOrder) {
    ASSERT_NO_FATAL_FAILURE(OpenQueuingDevice());
    OtherDevice later;
    ASSERT_NO_FATAL_FAILURE(later.Open(d3d_, target_));
    ClearTo(0xFF000000u);
    ASSERT_NO_FATAL_FAILURE(later.Draw(Cover(kGreen)));  // the whole target green
    ASSERT_EQ(DeviceOf(later.device)->DrawingThreads(), 4);
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, Corner(kRed)), D3D_OK);  // then a red corner over it
    const std::vector<uint32_t> pixels = Target();
    EXPECT_EQ(pixels[1 * kSize + 1] & 0x00FFFFFFu, kRawRed);
    EXPECT_EQ(pixels[14 * kSize + 14] & 0x00FFFFFFu, kRawGreen);
    later.Close();
}

// A texture drawn into by one device and then sampled by another: the sampling device sees the
// drawn texels, not the texture's memory from before the draw.
TEST_F(DeviceThreadsTest, ATextureDrawnIntoIsSampledWithItsDraws) {
    ASSERT_NO_FATAL_FAILURE(OpenQueuingDevice());
    DDSURFACEDESC2 d{};
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = kSize;
    d.dwHeight = kSize;
    d.ddpfPixelFormat = FormatX888();
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY;
    IDirectDrawSurface4* texture = nullptr;
    ASSERT_EQ(TryCreate(d, &texture), DD_OK);
    IDirect3DTexture2* textureInterface = nullptr;
    ASSERT_EQ(
        texture->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&textureInterface)),
        S_OK);
    OtherDevice drawing;
    ASSERT_NO_FATAL_FAILURE(drawing.Open(d3d_, texture));
    ASSERT_EQ(device_->SetTexture(0, textureInterface), D3D_OK);
    SetStage(D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    for (const uint32_t colour : {kRed, kGreen}) {  // the second time the copy is decoded again
        SCOPED_TRACE(colour);
        ClearTo(0xFF000000u);
        ASSERT_NO_FATAL_FAILURE(drawing.Draw(Cover(colour)));
        ASSERT_TRUE(DeviceOf(drawing.device)->HasQueuedWork());
        ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, Cover(0xFFFFFFFFu)), D3D_OK);
        EXPECT_EQ(Target()[5 * kSize + 5] & 0x00FFFFFFu, colour & 0x00FFFFFFu);
    }
    ASSERT_EQ(device_->SetTexture(0, nullptr), D3D_OK);
    drawing.Close();
    textureInterface->Release();
    texture->Release();
}

// A flip shows the back buffer's queued draws: the capture of the presented frame is red, and
// the session line gives the device's count.
TEST_F(DeviceThreadsTest, AFlipPresentsTheQueuedDraws) {
    TempFolder folder("korvel-threads");
    IDirectDrawSurface4* front = MakeFlipChain(640, 480, 16);
    ASSERT_NE(front, nullptr);
    DDSCAPS2 caps{DDSCAPS_BACKBUFFER, 0, 0, 0};
    IDirectDrawSurface4* back = nullptr;
    ASSERT_EQ(front->GetAttachedSurface(&caps, &back), DD_OK);
    ASSERT_EQ(dd_->QueryInterface(IID_IDirect3D3, reinterpret_cast<void**>(&d3d_)), S_OK);
    OtherDevice device;
    ASSERT_NO_FATAL_FAILURE(device.Open(d3d_, back));
    std::string error;
    const std::string path = folder.Path("flip.png");
    ASSERT_TRUE(PlatformSetScript("at 0 capture " + path + "\n", &error)) << error;
    PumpToFrame();
    ASSERT_NO_FATAL_FAILURE(device.Draw(Cover(kRed)));
    ASSERT_TRUE(DeviceOf(device.device)->HasQueuedWork());
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    const Png png = ReadPng(path);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.rgb[(5 * png.width + 5) * 3 + 0], 255);
    EXPECT_EQ(png.rgb[(5 * png.width + 5) * 3 + 1], 0);
    EXPECT_EQ(png.rgb[(5 * png.width + 5) * 3 + 2], 0);
    EXPECT_EQ(PlatformSessionSummary().rfind("korvel: 1 frame, 4 threads, ", 0), 0u)
        << PlatformSessionSummary();
    device.Close();
    back->Release();
    front->Release();
}

// The device's release draws what it queued, and its workers end with it; so does the end of
// the DirectDraw object that owns a device with work queued.
TEST_F(DeviceThreadsTest, NoWorkerOutlivesTheDeviceAndItsQueueLands) {
    ASSERT_NO_FATAL_FAILURE(OpenQueuingDevice());
    ASSERT_NO_FATAL_FAILURE(QueueFrame());
    viewport_->Release();
    viewport_ = nullptr;
    device_->Release();
    device_ = nullptr;
    EXPECT_EQ(ProcessThreadCount(), threadsAtStart_);
    EXPECT_EQ(Target()[5 * kSize + 5] & 0x00FFFFFFu, kRawRed);
    CloseDevice();

    ASSERT_NO_FATAL_FAILURE(OpenQueuingDevice());
    ASSERT_NO_FATAL_FAILURE(QueueFrame());
    d3d_->Release();  // the DirectDraw object's last references: every child dies with it,
    d3d_ = nullptr;   // the queue landing before any memory goes
    CloseDirectDraw();
    EXPECT_EQ(ProcessThreadCount(), threadsAtStart_);
}

// One thread, the reference class at any count, or a target of fewer than 128 rows (the
// engine's 100 x 100 device of start-up among them): each draw lands at once, no queue and no
// worker.
TEST_F(DeviceThreadsTest, OneThreadTheReferenceClassOrAShortTargetDrawsAtOnce) {
    struct Row {
        const char* threads;
        REFCLSID deviceClass;
        DWORD height;
        const char* name;
    };
    const Row rows[] = {{"1", IID_IDirect3DHALDevice, kSize, "HAL, 1 thread"},
                        {"1", IID_IDirect3DRGBDevice, kSize, "RGB, 1 thread"},
                        {"4", IID_IDirect3DRefDevice, kSize, "reference, KORVEL_THREADS 4"},
                        {"4", IID_IDirect3DHALDevice, kSize - 1, "HAL, 127 rows"},
                        {"8", IID_IDirect3DRGBDevice, 100, "RGB, 100 rows"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScopedEnvironment threads("KORVEL_THREADS", row.threads);
        ASSERT_NO_FATAL_FAILURE(OpenDevice(kSize, row.height, FormatX888(), true, row.deviceClass));
        ClearTo(0xFF000000u);
        ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, Cover(kRed)), D3D_OK);
        EXPECT_FALSE(DeviceOf(device_)->HasQueuedWork());
        EXPECT_EQ(DeviceOf(device_)->DrawingThreads(), 1);
        EXPECT_EQ(ProcessThreadCount(), threadsAtStart_);
        SurfaceMemory memory{};
        ASSERT_TRUE(SurfaceGetMemory(target_, &memory));
        EXPECT_EQ(
            reinterpret_cast<const uint32_t*>(memory.pixels + 5 * memory.pitch)[5] & 0x00FFFFFFu,
            kRawRed);
        CloseDevice();
    }
}

// A device starts its workers with its first clear or draw: one that only lists its texture
// formats (as the engine's device of start-up would) starts none.
TEST_F(DeviceThreadsTest, TheWorkersStartWithTheFirstClearOrDraw) {
    for (const bool clearFirst : {true, false}) {
        SCOPED_TRACE(clearFirst ? "a clear first" : "a draw first");
        ASSERT_NO_FATAL_FAILURE(OpenQueuingDevice());
        int formats = 0;
        ASSERT_EQ(device_->EnumTextureFormats(
                      [](DDPIXELFORMAT*, void* count) {
                          ++*static_cast<int*>(count);
                          return static_cast<HRESULT>(D3DENUMRET_OK);
                      },
                      &formats),
                  D3D_OK);
        EXPECT_GT(formats, 0);
        EXPECT_EQ(ProcessThreadCount(), threadsAtStart_);
        EXPECT_EQ(DeviceOf(device_)->DrawingThreads(), 1);
        if (clearFirst) {
            ClearTo(0xFF000000u);
        } else {
            ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, Cover(kRed)), D3D_OK);
        }
        EXPECT_TRUE(DeviceOf(device_)->HasQueuedWork());
        EXPECT_EQ(DeviceOf(device_)->DrawingThreads(), 4);
        EXPECT_EQ(ProcessThreadCount(), threadsAtStart_ + 3);
        CloseDevice();
        EXPECT_EQ(ProcessThreadCount(), threadsAtStart_);
    }
}

// Where memory runs short, operator new's handler (and the engine's allocator, through the same
// relief) first has the drawing threads give theirs back: every queue lands, its workers end,
// and the devices draw at once from then on, one made later too; the session's count becomes 1,
// and one line says so once the program's step has ended. With nothing more to give back, the
// handler fails as operator new does.
TEST_F(DeviceThreadsTest, MemoryThatRunsShortEndsTheWorkersAndTheQueuesLand) {
    ASSERT_NO_FATAL_FAILURE(OpenQueuingDevice());
    ASSERT_NO_FATAL_FAILURE(QueueFrame(kRed));
    IDirectDrawSurface4* second = MakeSurface(kSize, kSize, FormatX888(), DDSCAPS_3DDEVICE);
    ASSERT_NE(second, nullptr);
    OtherDevice other;
    ASSERT_NO_FATAL_FAILURE(other.Open(d3d_, second));
    ASSERT_NO_FATAL_FAILURE(other.Draw(Cover(kGreen)));
    ASSERT_TRUE(DeviceOf(other.device)->HasQueuedWork());
    ASSERT_EQ(ProcessThreadCount(), threadsAtStart_ + 6);

    const std::new_handler handler = std::get_new_handler();
    ASSERT_NE(handler, nullptr);
    testing::internal::CaptureStderr();
    handler();  // memory given back: it returns, and operator new tries again
    const std::string atOnce = testing::internal::GetCapturedStderr();
    EXPECT_EQ(atOnce, "");  // said at the step's end
    EXPECT_EQ(ProcessThreadCount(), threadsAtStart_);
    for (IDirect3DDevice3* device : {device_, other.device}) {
        EXPECT_FALSE(DeviceOf(device)->HasQueuedWork());
        EXPECT_EQ(DeviceOf(device)->DrawingThreads(), 1);
    }
    EXPECT_EQ(Target()[5 * kSize + 5] & 0x00FFFFFFu, kRawRed);
    EXPECT_EQ(ReadPixels(second)[5 * kSize + 5] & 0x00FFFFFFu, kRawGreen);
    EXPECT_THROW(handler(), std::bad_alloc);
    EXPECT_FALSE(OutOfMemoryRelieve());
    testing::internal::CaptureStderr();
    OutOfMemorySayDeferred();
    OutOfMemorySayDeferred();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvel: drawing on 1 thread of 4: memory ran short (Cannot allocate memory)\n");
    EXPECT_EQ(platform::RawState().drawingThreads, 1);

    // Drawn at once from then on, by this device and by one made later.
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, Cover(kGreen)), D3D_OK);
    EXPECT_FALSE(DeviceOf(device_)->HasQueuedWork());
    other.Close();
    ASSERT_NO_FATAL_FAILURE(other.Open(d3d_, second));
    ASSERT_NO_FATAL_FAILURE(other.Draw(Cover(kRed)));
    EXPECT_FALSE(DeviceOf(other.device)->HasQueuedWork());
    EXPECT_EQ(ProcessThreadCount(), threadsAtStart_);
    other.Close();
    second->Release();
}

}  // namespace
