// The Direct3D device, viewport, material and texture interfaces: creation and its checks,
// texture formats, viewports, scenes, draw-call checks, material handles, the background
// clear, render and texture-stage state checks, references and teardown, flip chains,
// failure injection, the draw log and the raster observer.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "platform/directx/raster_observer.h"
#include "tests/platform/support/d3d_test_support.h"

using namespace platform_test;

namespace {

// Side in pixels of the square target and z buffer. Many tests index Target() as row * kSize +
// column, and Cover() only spans the target while this stays well below 20 (see there).
constexpr DWORD kSize = 16;

// Every test starts with an open device on a 16x16 X8R8G8B8 target that is wholly 0. A test that
// needs another kind of target calls CloseDevice() first and then builds its own.
class DeviceTest : public D3DTest {
  protected:
    // A fatal failure inside OpenDevice only returns from OpenDevice, so the macro is what stops
    // SetUp here. The clear to 0 matters to the tests that read any non-zero pixel as drawn.
    void SetUp() override {
        D3DTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenDevice(kSize, kSize, FormatX888()));
        ClearTo(0);
    }

    // One oversized triangle that covers the whole target at depth 0.5. Its long edge runs along x
    // + y = 39, and the far corner of a 16x16 target has x + y = 32, so no pixel is missed. On a
    // larger target it fills only the top left corner.
    std::vector<D3DTLVERTEX> Cover(uint32_t colour = 0xFFFFFFFFu) {
        return {Vertex(-1, -1, 0.5f, colour), Vertex(40, -1, 0.5f, colour),
                Vertex(-1, 40, 0.5f, colour)};
    }

    // Checks with EXPECT because the function returns a value, and gtest's ASSERT macros compile
    // only in functions that return void.
    D3DMATERIALHANDLE HandleFor(IDirect3DMaterial3* material, IDirect3DDevice3* device) {
        D3DMATERIALHANDLE handle = 0;
        EXPECT_EQ(material->GetHandle(device, &handle), D3D_OK);
        return handle;
    }

    // Alpha defaults to 0, so that a clear with this colour leaves the top byte of an X8R8G8B8
    // pixel at 0 and tests can compare against plain values such as 0x00FF00.
    void SetColour(IDirect3DMaterial3* material, float r, float g, float b, float a = 0.0f) {
        D3DMATERIAL m{};
        m.dwSize = sizeof(m);
        m.diffuse = {r, g, b, a};
        m.dwRampSize = 1;
        ASSERT_EQ(material->SetMaterial(&m), D3D_OK);
    }
};

// Runs one CreateDevice call per row: three device classes on 16 bits, one on 32 bits, then a
// refusal for each kind of bad argument, each with its own error code.
TEST_F(DeviceTest, DevicesAreMadeOnSixteenAndThirtyTwoBitTargetsOfEveryClass) {
    IDirectDrawSurface4* plain = MakeSurface(8, 8, FormatX888());
    IDirectDrawSurface4* rgb24 =
        MakeSurface(8, 8, PixelFormatRgb(24, 0xFF0000, 0xFF00, 0xFF, 0), DDSCAPS_3DDEVICE);
    // The surfaces made with DDSCAPS_3DDEVICE differ only in pixel format, while the plain one
    // lacks the capability. Each refusal therefore has a single cause.
    IDirectDrawSurface4* rgb565 = MakeSurface(8, 8, Format565(), DDSCAPS_3DDEVICE);
    IDirectDrawSurface4* argb = MakeSurface(8, 8, Format8888(), DDSCAPS_3DDEVICE);
    const GUID unknown{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    struct Case {
        const char* what;
        const CLSID* deviceClass;
        IDirectDrawSurface4* surface;
        HRESULT expected;
    };
    const Case cases[] = {
        {"HAL on 565", &IID_IDirect3DHALDevice, rgb565, D3D_OK},
        {"RGB on 565", &IID_IDirect3DRGBDevice, rgb565, D3D_OK},
        {"reference on 565", &IID_IDirect3DRefDevice, rgb565, D3D_OK},
        {"RGB on A8R8G8B8", &IID_IDirect3DRGBDevice, argb, D3D_OK},
        {"not a 3D surface", &IID_IDirect3DRGBDevice, plain, DDERR_INVALIDCAPS},
        {"24-bit target", &IID_IDirect3DRGBDevice, rgb24, DDERR_INVALIDPIXELFORMAT},
        {"unknown class", &unknown, rgb565, D3DERR_INVALID_DEVICE},
        {"no target", &IID_IDirect3DRGBDevice, nullptr, DDERR_INVALIDPARAMS},
    };
    for (const Case& c : cases) {
        // Starts as a non-null dummy so that the check below proves a failed call writes null to
        // the output, rather than leaving it alone.
        IDirect3DDevice3* device = reinterpret_cast<IDirect3DDevice3*>(1);
        EXPECT_EQ(d3d_->CreateDevice(*c.deviceClass, c.surface, &device, nullptr), c.expected)
            << c.what;
        EXPECT_EQ(device != nullptr, c.expected == D3D_OK) << c.what;
        if (device != nullptr) {
            IDirectDrawSurface4* target = nullptr;
            ASSERT_EQ(device->GetRenderTarget(&target), D3D_OK);
            EXPECT_EQ(target, c.surface);
            // GetRenderTarget hands out a reference of its own, which has to be given back or the
            // surface would outlive the test.
            target->Release();
            device->Release();
        }
    }
    IDirect3DDevice3* device = nullptr;
    // Any non-null outer object has to be refused; the Direct3D interface is just a pointer at
    // hand. The other arguments are valid, so aggregation is the only reason to fail.
    EXPECT_EQ(d3d_->CreateDevice(IID_IDirect3DRGBDevice, rgb565, &device,
                                 reinterpret_cast<IUnknown*>(d3d_)),
              CLASS_E_NOAGGREGATION);
    for (IDirectDrawSurface4* s : {plain, rgb24, rgb565, argb}) {
        s->Release();
    }
}

TEST_F(DeviceTest, TextureFormatsAreTheDisplaysInOrder) {
    std::vector<DDPIXELFORMAT> formats;
    // A lambda without captures converts to the plain function pointer the enumeration takes, so
    // the vector has to travel through the context pointer. The format is copied because the
    // pointer is only given for the duration of the callback.
    auto collect = [](DDPIXELFORMAT* format, LPVOID context) -> HRESULT {
        static_cast<std::vector<DDPIXELFORMAT>*>(context)->push_back(*format);
        return D3DENUMRET_OK;
    };
    ASSERT_EQ(device_->EnumTextureFormats(collect, &formats), D3D_OK);
    const std::vector<DDPIXELFORMAT>& expected =
        DisplayGetConfig().drivers[0].devices[0].textureFormats;
    ASSERT_EQ(formats.size(), expected.size());
    // Pins the number as well as the match with the configuration, so a format added to or dropped
    // from the display configuration shows up here.
    ASSERT_EQ(formats.size(), 7u);
    for (size_t i = 0; i < formats.size(); ++i) {
        // Compares whole structures byte by byte, so fields that a format does not use must match
        // too, and so must the order.
        EXPECT_EQ(std::memcmp(&formats[i], &expected[i], sizeof(DDPIXELFORMAT)), 0) << i;
    }
    int calls = 0;
    auto cancel = [](DDPIXELFORMAT*, LPVOID context) -> HRESULT {
        ++*static_cast<int*>(context);
        return D3DENUMRET_CANCEL;
    };
    ASSERT_EQ(device_->EnumTextureFormats(cancel, &calls), D3D_OK);
    // Cancelling stops after the first of the seven formats, and the enumeration still reports
    // D3D_OK.
    EXPECT_EQ(calls, 1);
}

// Takes a second viewport through its whole life on the device: refused before it is added, unable
// to draw before its data is set, drawing once it is, and refused again after removal.
TEST_F(DeviceTest, ViewportsMustBeAddedSetAndCurrentBeforeDrawing) {
    IDirect3DViewport3* other = nullptr;
    ASSERT_EQ(d3d_->CreateViewport(&other, nullptr), D3D_OK);
    EXPECT_EQ(device_->SetCurrentViewport(other), DDERR_INVALIDPARAMS);  // not added
    EXPECT_EQ(device_->AddViewport(viewport_), DDERR_INVALIDPARAMS);     // already added
    ASSERT_EQ(device_->AddViewport(other), D3D_OK);
    ASSERT_EQ(device_->SetCurrentViewport(other), D3D_OK);
    // The viewport is current by now but has no rectangle yet, which is a different error from
    // having no current viewport. Draw() must open the scene itself, since a draw outside a scene
    // is refused.
    EXPECT_EQ(Draw(D3DPT_TRIANGLELIST, Cover()), D3DERR_VIEWPORTDATANOTSET);
    // The fields after the size are x, y, width and height, so this one is 0 wide and 5 high. One
    // empty side is enough for a refusal.
    D3DVIEWPORT2 empty{sizeof(D3DVIEWPORT2), 0, 0, 0, 5, -1, 1, 2, 2, 0, 1};
    EXPECT_EQ(other->SetViewport2(&empty), DDERR_INVALIDPARAMS);
    // Covers columns 2 to 5 and rows 3 to 7. The offset from the origin lets the pixel checks at
    // the end tell position from size.
    D3DVIEWPORT2 vp{sizeof(D3DVIEWPORT2), 2, 3, 4, 5, -1, 1, 2, 2, 0, 1};
    ASSERT_EQ(other->SetViewport2(&vp), D3D_OK);
    D3DVIEWPORT2 back{};
    ASSERT_EQ(other->GetViewport2(&back), D3D_OK);
    EXPECT_EQ(back.dwX, 2u);
    EXPECT_EQ(back.dwHeight, 5u);
    EXPECT_EQ(Draw(D3DPT_TRIANGLELIST, Cover()), D3D_OK);
    IDirect3DViewport3* current = nullptr;
    ASSERT_EQ(device_->GetCurrentViewport(&current), D3D_OK);
    EXPECT_EQ(current, other);
    // GetCurrentViewport added a reference to the one the test already holds.
    current->Release();
    ASSERT_EQ(device_->DeleteViewport(other), D3D_OK);
    // Deleting the current viewport leaves the device with none; it does not fall back to
    // viewport_, which is still added.
    EXPECT_EQ(Draw(D3DPT_TRIANGLELIST, Cover()), D3DERR_INVALIDCURRENTVIEWPORT);
    EXPECT_EQ(device_->DeleteViewport(other), DDERR_INVALIDPARAMS);
    other->Release();
    // Only the viewport's rectangle was drawn.
    std::vector<uint32_t> pixels = Target();
    int drawn = 0;
    for (uint32_t p : pixels) {
        drawn += p != 0 ? 1 : 0;
    }
    // The triangle covers the full target, so 20 pixels means it was cut to the 4x5 rectangle and
    // that the refused draws left nothing behind.
    EXPECT_EQ(drawn, 4 * 5);
    // Index 50 is column 2 of row 3, the top left corner of the rectangle.
    EXPECT_NE(pixels[3 * kSize + 2], 0u);
}

// Calls the device directly instead of through the Draw() helper, because the missing scene is the
// point. It also checks that scenes neither nest nor end twice.
TEST_F(DeviceTest, DrawsNeedAScene) {
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, Cover().data(), 3, 0),
              D3DERR_SCENE_NOT_IN_SCENE);
    WORD indices[3] = {0, 1, 2};
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, Cover().data(), 3,
                                            indices, 3, 0),
              D3DERR_SCENE_NOT_IN_SCENE);
    EXPECT_EQ(device_->EndScene(), D3DERR_SCENE_NOT_IN_SCENE);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(device_->BeginScene(), D3DERR_SCENE_IN_SCENE);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    // The target was cleared to 0 in SetUp, so any other value would mean a refused draw still
    // reached the rasterizer.
    for (uint32_t p : Target()) {
        ASSERT_EQ(p, 0u);
    }
}

// Everything runs inside one open scene, so that no refusal can come from a missing scene.
TEST_F(DeviceTest, DrawCallsCheckTheirArguments) {
    std::vector<D3DTLVERTEX> v = Cover();
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    struct Case {
        const char* what;
        D3DPRIMITIVETYPE type;
        DWORD format;
        void* vertices;
        DWORD count;
        HRESULT expected;
    };
    // The last two rows differ only in the count: a null vertex pointer is an error for 3 vertices
    // but fine for 0, so an empty draw must succeed before the pointer is judged. The rows point
    // into v, which therefore has to outlive the table unchanged.
    const Case cases[] = {
        {"point list", D3DPT_POINTLIST, D3DFVF_TLVERTEX, v.data(), 3, D3DERR_INVALIDPRIMITIVETYPE},
        {"type 7", 7, D3DFVF_TLVERTEX, v.data(), 3, D3DERR_INVALIDPRIMITIVETYPE},
        {"other vertex format", D3DPT_TRIANGLELIST, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, v.data(), 3,
         D3DERR_INVALIDVERTEXTYPE},
        {"no vertices", D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, nullptr, 3, DDERR_INVALIDPARAMS},
        {"nothing to draw", D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, nullptr, 0, D3D_OK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device_->DrawPrimitive(c.type, c.format, c.vertices, c.count, 0), c.expected)
            << c.what;
    }
    // The vertices are valid and the index count is 3, so the null index pointer alone causes the
    // error.
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v.data(), 3,
                                            nullptr, 3, 0),
              DDERR_INVALIDPARAMS);
    // An indexed draw with no indices draws nothing (it does not fall back to the vertices).
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v.data(), 3,
                                            nullptr, 0, 0),
              D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    for (uint32_t p : Target()) {
        ASSERT_EQ(p, 0u);
    }
}

// Follows handles from creation to the death of their material: non-zero, different per material,
// and the same each time the same material asks on the same device.
TEST_F(DeviceTest, MaterialHandlesAreIndicesIntoEachDevicesTable) {
    IDirect3DMaterial3* second = nullptr;
    ASSERT_EQ(d3d_->CreateMaterial(&second, nullptr), D3D_OK);
    D3DMATERIALHANDLE a = HandleFor(background_, device_);
    D3DMATERIALHANDLE b = HandleFor(second, device_);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(HandleFor(background_, device_), a);
    // Both handles are at least 1, so the sum lies beyond either of them and names no entry.
    EXPECT_EQ(viewport_->SetBackground(a + b + 5), D3DERR_MATERIAL_NOTFOUND);

    SetColour(second, 0.0f, 1.0f, 0.0f);
    ASSERT_EQ(viewport_->SetBackground(b), D3D_OK);
    D3DRECT all{0, 0, kSize, kSize};
    // The background is looked up through its handle at clear time, so the green set on the
    // material above reaches the target.
    ASSERT_EQ(viewport_->Clear(1, &all, D3DCLEAR_TARGET), D3D_OK);
    EXPECT_EQ(Target()[0], 0x00FF00u);
    D3DMATERIAL read{};
    ASSERT_EQ(second->GetMaterial(&read), D3D_OK);
    EXPECT_EQ(read.diffuse.g, 1.0f);

    // Once the material is gone its handle finds nothing: the background turns black and the
    // handle cannot be set again; the slot is not given to another material.
    second->Release();
    ASSERT_EQ(viewport_->Clear(1, &all, D3DCLEAR_TARGET), D3D_OK);
    EXPECT_EQ(Target()[0], 0u);
    EXPECT_EQ(viewport_->SetBackground(b), D3DERR_MATERIAL_NOTFOUND);
    IDirect3DMaterial3* third = nullptr;
    ASSERT_EQ(d3d_->CreateMaterial(&third, nullptr), D3D_OK);
    // The new material must not get the old number, or a viewport still set to b would silently
    // take on its colour.
    EXPECT_NE(HandleFor(third, device_), b);
    third->Release();
}

TEST_F(DeviceTest, ClearFillsTheViewportWithTheBackgroundAndTheZBufferWithItsMaximum) {
    // Every byte value survives the trip through a 0-1 material colour.
    for (uint32_t v = 0; v < 256; ++v) {
        // Runs each of the three channels through all 256 values in a different order, so swapped
        // channels would show as well as bad rounding. For v = 1 the colour is 0x01FE54.
        uint32_t argb = v << 16 | (255 - v) << 8 | (v ^ 0x55);
        ClearTo(argb, D3DCLEAR_TARGET);
        ASSERT_EQ(Target()[7], argb) << v;
    }
    D3DVIEWPORT2 vp{sizeof(D3DVIEWPORT2), 4, 5, 6, 7, -1, 1, 2, 2, 0, 1};
    ClearTo(0);
    // 0x1234 differs from the cleared value 0xFFFF, so untouched depth can be told from cleared
    // depth. Both surfaces are filled before the viewport is narrowed, since a clear reaches only
    // the viewport.
    WritePixels(z_, std::vector<uint32_t>(kSize * kSize, 0x1234));
    ASSERT_EQ(viewport_->SetViewport2(&vp), D3D_OK);
    SetColour(background_, 1.0f, 0.5f, 0.25f);
    // The viewport spans columns 4 to 9 and rows 5 to 11, and the right and bottom edges of a
    // rectangle are exclusive. The first rectangle meets it only at (4, 5). The second runs past
    // the target and is cut down to (9, 10) and (9, 11), so three pixels change in all.
    D3DRECT rects[2] = {{0, 0, 5, 6}, {9, 10, 100, 100}};
    ASSERT_EQ(viewport_->Clear(2, rects, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER), D3D_OK);
    std::vector<uint32_t> pixels = Target();
    std::vector<uint32_t> depth = Depth();
    for (int y = 0; y < static_cast<int>(kSize); ++y) {
        for (int x = 0; x < static_cast<int>(kSize); ++x) {
            bool inViewport = x >= 4 && x < 10 && y >= 5 && y < 12;
            bool inRect = (x < 5 && y < 6) || (x >= 9 && y >= 10);
            bool cleared = inViewport && inRect;
            // Colour parts round to the nearest byte: 0.5 * 255 = 127.5 gives 0x80 and 0.25 * 255
            // = 63.75 gives 0x40.
            ASSERT_EQ(pixels[y * kSize + x], cleared ? 0xFF8040u : 0u) << x << "," << y;
            ASSERT_EQ(depth[y * kSize + x], cleared ? 0xFFFFu : 0x1234u) << x << "," << y;
        }
    }
    // Each part on its own, and nothing at all.
    vp.dwX = vp.dwY = 0;
    vp.dwWidth = vp.dwHeight = kSize;
    ASSERT_EQ(viewport_->SetViewport2(&vp), D3D_OK);
    D3DRECT all{0, 0, kSize, kSize};
    ClearTo(0);
    WritePixels(z_, std::vector<uint32_t>(kSize * kSize, 0x1234));
    // No flags is a valid request that does nothing, unlike the unknown flag and the rectangle
    // count of 0 further down, which are errors.
    ASSERT_EQ(viewport_->Clear(1, &all, 0), D3D_OK);
    ASSERT_EQ(viewport_->Clear(1, &all, D3DCLEAR_TARGET), D3D_OK);
    // Still the written value, so neither the empty clear nor the colour clear touched the depth.
    EXPECT_EQ(Depth()[0], 0x1234u);
    ASSERT_EQ(viewport_->Clear(1, &all, D3DCLEAR_ZBUFFER), D3D_OK);
    EXPECT_EQ(Depth()[0], 0xFFFFu);
    EXPECT_EQ(viewport_->Clear(0, &all, D3DCLEAR_TARGET), DDERR_INVALIDPARAMS);
    EXPECT_EQ(viewport_->Clear(1, &all, 0x100), DDERR_INVALIDPARAMS);
    // Inside a scene too.
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(viewport_->Clear(1, &all, D3DCLEAR_TARGET), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
}

TEST_F(DeviceTest, ClearTruncatesIntoSixteenBitsAndIgnoresAMissingZBuffer) {
    // SetUp has already opened a 32-bit device, which has to go before the helper opens another in
    // the same members.
    CloseDevice();
    ASSERT_NO_FATAL_FAILURE(OpenDevice(kSize, kSize, Format565(), false));
    ClearTo(0xFFC8641Eu);  // (200, 100, 30): 5, 6 and 5 high bits
    // Every pixel of every row, the rows being filled as copies of the first.
    const std::vector<uint32_t> pixels = Target();
    ASSERT_EQ(pixels.size(), kSize * kSize);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The low bits are dropped: 25 << 11 | 25 << 5 | 3 = 0xCB23. Scaling to the nearest step
        // would give 24 for red and 4 for blue instead, so this tells the two methods apart.
        ASSERT_EQ(pixels[i], (200u >> 3) << 11 | (100u >> 2) << 5 | (30u >> 3)) << i;
    }
    // A viewport that was never added to a device has neither a target to clear nor a material
    // table to look a handle up in, so both calls fail with the same error.
    IDirect3DViewport3* detached = nullptr;
    ASSERT_EQ(d3d_->CreateViewport(&detached, nullptr), D3D_OK);
    D3DRECT all{0, 0, kSize, kSize};
    EXPECT_EQ(detached->Clear(1, &all, D3DCLEAR_TARGET), D3DERR_VIEWPORTHASNODEVICE);
    EXPECT_EQ(detached->SetBackground(1), D3DERR_VIEWPORTHASNODEVICE);
    detached->Release();
}

// Tries values on both sides of what is supported. An accepted value must read back exactly, and a
// refused one must leave the old value in place.
TEST_F(DeviceTest, OnlyStatesTheRasterizerHonoursAreAccepted) {
    struct Case {
        D3DRENDERSTATETYPE state;
        DWORD value;
        bool accepted;
    };
    // Many rows come in pairs around a limit, such as 11 and 12 for the source blend or 255 and
    // 256 for the alpha reference. Perspective takes 7 and must read it back as 7, while the z
    // enable refuses 2. The last two rows are state numbers that do not exist, one small and one
    // very large.
    const Case cases[] = {
        {D3DRENDERSTATE_ZENABLE, 1, true},
        {D3DRENDERSTATE_ZENABLE, 2, false},
        {D3DRENDERSTATE_ZWRITEENABLE, 0, true},
        {D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL, true},
        {D3DRENDERSTATE_ZFUNC, D3DCMP_LESS, false},
        {D3DRENDERSTATE_SHADEMODE, D3DSHADE_FLAT, true},
        {D3DRENDERSTATE_SHADEMODE, 3, false},
        {D3DRENDERSTATE_TEXTUREPERSPECTIVE, 7, true},
        {D3DRENDERSTATE_SRCBLEND, 11, true},
        {D3DRENDERSTATE_SRCBLEND, 12, false},
        {D3DRENDERSTATE_DESTBLEND, 0, false},
        {D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATER, true},
        {D3DRENDERSTATE_ALPHAFUNC, D3DCMP_NOTEQUAL, true},
        {D3DRENDERSTATE_ALPHAFUNC, D3DCMP_LESS, false},
        {D3DRENDERSTATE_ALPHAREF, 255, true},
        {D3DRENDERSTATE_ALPHAREF, 256, false},
        {D3DRENDERSTATE_FOGCOLOR, 0x123456, true},
        {D3DRENDERSTATE_COLORKEYENABLE, 1, true},
        {D3DRENDERSTATE_SPECULARENABLE, 0, true},
        {D3DRENDERSTATE_SPECULARENABLE, 1, false},
        {D3DRENDERSTATE_DITHERENABLE, 1, false},
        {D3DRENDERSTATE_WRAP0, 0, true},
        {D3DRENDERSTATE_WRAP0, 1, false},
        {D3DRENDERSTATE_STIPPLEENABLE, 0, true},
        {D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID, true},
        {D3DRENDERSTATE_FILLMODE, 2, false},
        {D3DRENDERSTATE_CULLMODE, D3DCULL_NONE, true},
        {D3DRENDERSTATE_CULLMODE, 2, false},
        {D3DRENDERSTATE_ANTIALIAS, D3DANTIALIAS_NONE, true},
        {D3DRENDERSTATE_FOGTABLEMODE, D3DFOG_NONE, true},
        {D3DRENDERSTATE_FOGTABLEMODE, 1, false},
        {99, 0, false},
        {100000, 0, false},
    };
    for (const Case& c : cases) {
        // The result of the read is ignored on purpose: for an unknown state number both reads may
        // leave the marker value, and the comparison below still holds. It is read anew per row
        // because earlier rows change the states.
        DWORD before = 0xDEADBEEF;
        device_->GetRenderState(c.state, &before);
        EXPECT_EQ(device_->SetRenderState(c.state, c.value),
                  c.accepted ? D3D_OK : DDERR_INVALIDPARAMS)
            << c.state << " = " << c.value;
        DWORD after = 0xDEADBEEF;
        device_->GetRenderState(c.state, &after);
        EXPECT_EQ(after, c.accepted ? c.value : before) << c.state;
    }
    struct StageCase {
        DWORD stage;
        D3DTEXTURESTAGESTATETYPE state;
        DWORD value;
        bool accepted;
    };
    // The last row repeats the operation of the first on stage 1, where it is refused: only stage
    // 0 can be set up.
    const StageCase stages[] = {
        {0, D3DTSS_COLOROP, D3DTOP_MODULATE, true},
        {0, D3DTSS_COLOROP, 1, false},
        {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2, true},
        {0, D3DTSS_COLORARG1, D3DTA_TEXTURE, true},
        {0, D3DTSS_COLORARG1, D3DTA_DIFFUSE, false},
        {0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE, true},
        {0, D3DTSS_ALPHAARG2, D3DTA_TEXTURE, false},
        {0, D3DTSS_ADDRESS, D3DTADDRESS_BORDER, true},
        {0, D3DTSS_ADDRESS, 5, false},
        {0, D3DTSS_BORDERCOLOR, 0xFF00FF00u, true},
        {0, D3DTSS_MAGFILTER, D3DTFG_LINEAR, true},
        {0, D3DTSS_MAGFILTER, 3, false},
        {0, D3DTSS_MINFILTER, D3DTFN_POINT, true},
        {0, D3DTSS_MIPFILTER, D3DTFP_LINEAR, true},
        {0, D3DTSS_MIPFILTER, 4, false},
        {0, 40, 0, false},
        {1, D3DTSS_COLOROP, D3DTOP_MODULATE, false},
    };
    for (const StageCase& c : stages) {
        EXPECT_EQ(device_->SetTextureStageState(c.stage, c.state, c.value),
                  c.accepted ? D3D_OK : DDERR_INVALIDPARAMS)
            << c.stage << ":" << c.state << " = " << c.value;
        if (c.accepted) {
            DWORD value = 0;
            ASSERT_EQ(device_->GetTextureStageState(c.stage, c.state, &value), D3D_OK);
            EXPECT_EQ(value, c.value);
        }
    }
    // The fog mode may be set only to none, in line with the fog table mode above.
    EXPECT_EQ(device_->SetLightState(D3DLIGHTSTATE_FOGMODE, D3DFOG_NONE), D3D_OK);
    EXPECT_EQ(device_->SetLightState(D3DLIGHTSTATE_FOGMODE, 1), DDERR_INVALIDPARAMS);
    EXPECT_EQ(device_->SetLightState(1, 0), DDERR_INVALIDPARAMS);
}

// Follows the reference the device takes on a bound texture by counting live surfaces while the
// caller lets go of its own references.
TEST_F(DeviceTest, BoundTexturesAreHeldByTheDevice) {
    IDirect3DTexture2* texture = nullptr;
    IDirectDrawSurface4* surface = MakeTexture(2, 2, Format8888(), 1, &texture);
    ASSERT_NE(surface, nullptr);
    WritePixels(surface, std::vector<uint32_t>(4, 0xFF336699u));
    IDirect3DTexture2* none = nullptr;
    // The render target is not a texture, so asking it for the texture interface has to fail.
    EXPECT_EQ(target_->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&none)),
              E_NOINTERFACE);
    ASSERT_EQ(device_->SetTexture(0, texture), D3D_OK);
    // Counted after binding and before the caller's two releases. An unchanged count afterwards
    // means that the device alone keeps the surface alive.
    uint32_t surfaces = PlatformLiveObjectCount(PlatformObjectKind::Surface);
    texture->Release();
    surface->Release();
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Surface), surfaces);
    // Selects the texture colour alone, so the pixel shows the texel 0x336699 and proves that the
    // contents are still usable.
    SetStage(D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, Cover()), D3D_OK);
    EXPECT_EQ(Target()[5], 0x336699u);
    IDirect3DTexture2* bound = nullptr;
    ASSERT_EQ(device_->GetTexture(0, &bound), D3D_OK);
    EXPECT_EQ(bound, texture);
    bound->Release();
    ASSERT_EQ(device_->SetTexture(0, nullptr), D3D_OK);
    // Unbinding drops the last reference, so exactly one surface goes away.
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Surface), surfaces - 1);
}

// Ends the DirectDraw object while the device, viewport, material and a bound texture are still
// held, then uses and releases each of them in its dead state.
TEST_F(DeviceTest, ReleasingDirectDrawEndsEveryDirect3DObject) {
    IDirect3DTexture2* texture = nullptr;
    IDirectDrawSurface4* surface = MakeTexture(2, 2, Format8888(), 1, &texture);
    ASSERT_EQ(device_->SetTexture(0, texture), D3D_OK);
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Direct3DDevice), 1u);
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Direct3DViewport), 1u);
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Direct3DMaterial), 1u);
    d3d_->Release();
    // Cleared so that CloseDevice() below does not release the interface a second time.
    d3d_ = nullptr;
    CloseDirectDraw();
    // Live objects are at 0 although the test still holds interfaces; those are counted apart, as
    // zombies, until their last release.
    EXPECT_EQ(PlatformLiveObjectCount(), 0u);
    // What the caller still holds answers as dead and releases harmlessly.
    EXPECT_EQ(device_->BeginScene(), DDERR_INVALIDOBJECT);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, Cover().data(), 3, 0),
              DDERR_INVALIDOBJECT);
    D3DRECT all{0, 0, kSize, kSize};
    EXPECT_EQ(viewport_->Clear(1, &all, D3DCLEAR_TARGET), DDERR_INVALIDOBJECT);
    // The null argument would be an error of its own, but a dead object has to answer as dead
    // before it looks at its arguments.
    EXPECT_EQ(background_->SetMaterial(nullptr), DDERR_INVALIDOBJECT);
    texture->Release();
    surface->Release();
    CloseDevice();
    // The releases above and CloseDevice() gave back the last outside references, so nothing dead
    // is left waiting.
    EXPECT_EQ(PlatformZombieObjectCount(), 0u);
}

// Peels the references off one owner at a time: the caller first, then the device, then the
// target.
TEST_F(DeviceTest, ReleasingTheDeviceReleasesItsViewportsAndSurfaces) {
    // The device keeps its own reference from AddViewport. Each member is set to null after its
    // release so that teardown does not release it again.
    viewport_->Release();
    viewport_ = nullptr;
    z_->Release();
    z_ = nullptr;
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Direct3DViewport), 1u);  // held
    uint32_t surfaces = PlatformLiveObjectCount(PlatformObjectKind::Surface);
    EXPECT_EQ(surfaces, 2u);  // target and z buffer
    device_->Release();
    device_ = nullptr;
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Direct3DViewport), 0u);
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Surface), 2u);  // the target holds z
    // The target held the last reference to the attached z buffer, so this one release ends both
    // surfaces.
    target_->Release();
    target_ = nullptr;
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Surface), 0u);
}

// The same draw fails while the lock is held and succeeds after it, so the lock is the only cause
// of the busy error.
TEST_F(DeviceTest, ALockedTargetCannotBeDrawnOrCleared) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    ASSERT_EQ(target_->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    EXPECT_EQ(Draw(D3DPT_TRIANGLELIST, Cover()), DDERR_SURFACEBUSY);
    D3DRECT all{0, 0, kSize, kSize};
    EXPECT_EQ(viewport_->Clear(1, &all, D3DCLEAR_TARGET), DDERR_SURFACEBUSY);
    ASSERT_EQ(target_->Unlock(nullptr), DD_OK);
    EXPECT_EQ(Draw(D3DPT_TRIANGLELIST, Cover()), D3D_OK);
}

TEST_F(DeviceTest, TheDeviceKeepsTheZBufferItWasMadeWith) {
    // Detaching drops the target's reference and the release below drops the caller's, which
    // leaves the device as the only holder.
    ASSERT_EQ(target_->DeleteAttachedSurface(0, z_), DD_OK);
    z_->Release();
    z_ = nullptr;
    ClearTo(0);
    auto quad = [](float z, uint32_t colour) {
        return std::vector<D3DTLVERTEX>{Vertex(0, 0, z, colour), Vertex(40, 0, z, colour),
                                        Vertex(0, 40, z, colour)};
    };
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, quad(0.2f, 0xFFFF0000u)), D3D_OK);
    // Green at depth 0.6 lies behind red at 0.2 and fails the depth test, so the pixel stays red.
    // Without a working z buffer the later green would win.
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, quad(0.6f, 0xFF00FF00u)), D3D_OK);
    EXPECT_EQ(Target()[5], 0xFF0000u);
}

// Builds the device by hand because its target must be a back buffer. It uses the fixture's
// members so that teardown releases them.
TEST_F(DeviceTest, ADeviceOnAFlipChainDrawsIntoTheCurrentBackBuffer) {
    CloseDevice();
    IDirectDrawSurface4* front = MakeFlipChain(640, 480, 16);
    ASSERT_NE(front, nullptr);
    DDSCAPS2 caps{DDSCAPS_BACKBUFFER, 0, 0, 0};
    IDirectDrawSurface4* back = nullptr;
    ASSERT_EQ(front->GetAttachedSurface(&caps, &back), DD_OK);
    ASSERT_EQ(dd_->QueryInterface(IID_IDirect3D3, reinterpret_cast<void**>(&d3d_)), S_OK);
    ASSERT_EQ(d3d_->CreateDevice(IID_IDirect3DHALDevice, back, &device_, nullptr), D3D_OK);
    ASSERT_EQ(d3d_->CreateViewport(&viewport_, nullptr), D3D_OK);
    ASSERT_EQ(device_->AddViewport(viewport_), D3D_OK);
    D3DVIEWPORT2 vp{sizeof(D3DVIEWPORT2), 0, 0, 640, 480, -1, 0.75f, 2, 1.5f, 0, 1};
    ASSERT_EQ(viewport_->SetViewport2(&vp), D3D_OK);
    ASSERT_EQ(device_->SetCurrentViewport(viewport_), D3D_OK);
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, Cover(0xFFFF0000u)), D3D_OK);
    // The flip exchanges the memory behind the two surfaces, so the red picture moves to the front
    // while the interface named back now stands for the other buffer.
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, Cover(0xFF00FF00u)), D3D_OK);
    // Red in 5-6-5 is 31 << 11 = 0xF800 and green is 63 << 5 = 0x07E0. Had the device kept drawing
    // into the memory it started with, the front would be green.
    EXPECT_EQ(ReadPixels(front)[5], 0xF800u);
    EXPECT_EQ(ReadPixels(back)[5], 0x07E0u);
    back->Release();
    front->Release();
}

TEST_F(DeviceTest, InjectedFailuresAndTheDrawLog) {
    // Pairs a call's identifier with a lambda that makes the call. The lambdas capture the output
    // variables by reference, so the loop can check them after each failure.
    struct Case {
        PlatformCall call;
        std::function<HRESULT()> make;
    };
    const HRESULT code = DDERR_OUTOFMEMORY;
    IDirect3DDevice3* device = nullptr;
    IDirect3DViewport3* viewport = nullptr;
    IDirect3DMaterial3* material = nullptr;
    D3DRECT all{0, 0, kSize, kSize};
    D3DMATERIALHANDLE handle = 0;
    std::vector<D3DTLVERTEX> v = Cover();
    const Case cases[] = {
        {PlatformCall::D3DCreateDevice,
         [&] { return d3d_->CreateDevice(IID_IDirect3DRGBDevice, target_, &device, nullptr); }},
        {PlatformCall::D3DCreateViewport, [&] { return d3d_->CreateViewport(&viewport, nullptr); }},
        {PlatformCall::D3DCreateMaterial, [&] { return d3d_->CreateMaterial(&material, nullptr); }},
        {PlatformCall::DeviceBeginScene, [&] { return device_->BeginScene(); }},
        {PlatformCall::DeviceSetRenderState,
         [&] { return device_->SetRenderState(D3DRENDERSTATE_ZENABLE, 1); }},
        {PlatformCall::DeviceSetTexture, [&] { return device_->SetTexture(0, nullptr); }},
        {PlatformCall::ViewportSetViewport2,
         [&] {
             D3DVIEWPORT2 vp{sizeof(D3DVIEWPORT2), 0, 0, kSize, kSize, -1, 1, 2, 2, 0, 1};
             return viewport_->SetViewport2(&vp);
         }},
        {PlatformCall::ViewportClear, [&] { return viewport_->Clear(1, &all, D3DCLEAR_TARGET); }},
        {PlatformCall::MaterialGetHandle, [&] { return background_->GetHandle(device_, &handle); }},
    };
    for (const Case& c : cases) {
        // Resets the counters on each pass, so that failing call number 1 means the very next one
        // and the count below is exactly 1.
        InstrumentReset();
        InstrumentFailCall(c.call, 1, code);
        EXPECT_EQ(c.make(), code) << PlatformCallName(c.call);
        EXPECT_EQ(InstrumentCallCount(c.call), 1u);
        // All three outputs are still null after each pass, so a creation that was made to fail
        // hands out no object.
        EXPECT_EQ(device, nullptr);
        EXPECT_EQ(viewport, nullptr);
        EXPECT_EQ(material, nullptr);
    }
    InstrumentReset();
    DrawLogEnable(true);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    // The counter was just reset, so the first of the two identical draws below succeeds and the
    // second fails with the injected code.
    InstrumentFailCall(PlatformCall::DeviceDrawPrimitive, 2, code);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, D3DFVF_TLVERTEX, v.data(), 3, 5), D3D_OK);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, D3DFVF_TLVERTEX, v.data(), 3, 5), code);
    WORD indices[2] = {0, 1};
    EXPECT_EQ(
        device_->DrawIndexedPrimitive(D3DPT_LINELIST, D3DFVF_TLVERTEX, v.data(), 3, indices, 2, 5),
        D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    ASSERT_EQ(viewport_->Clear(1, &all, D3DCLEAR_ZBUFFER), D3D_OK);
    const std::vector<DrawLogEntry>& log = DrawLog();
    // Two plain draws, one indexed draw and one clear. The failed draw is logged with its error,
    // while BeginScene and EndScene leave no entry.
    ASSERT_EQ(log.size(), 4u);
    uintptr_t target = reinterpret_cast<uintptr_t>(target_);
    EXPECT_EQ(log[0].call, PlatformCall::DeviceDrawPrimitive);
    EXPECT_EQ(log[0].target, target);
    EXPECT_EQ(log[0].value, D3DPT_TRIANGLEFAN);
    EXPECT_EQ(log[0].count, 3u);
    EXPECT_EQ(log[0].flags, 5u);
    EXPECT_EQ(log[0].result, D3D_OK);
    EXPECT_EQ(log[1].result, code);
    EXPECT_EQ(log[2].call, PlatformCall::DeviceDrawIndexedPrimitive);
    // For an indexed draw the count is the number of indices, 2 here, not the 3 vertices passed
    // with them.
    EXPECT_EQ(log[2].count, 2u);
    EXPECT_EQ(log[3].call, PlatformCall::ViewportClear);
    EXPECT_EQ(log[3].target, target);
    // A clear logs its flags in the field where a draw logs its primitive type.
    EXPECT_EQ(log[3].value, D3DCLEAR_ZBUFFER);
    // The log is a global switch, so it is turned off again to keep later tests out of it.
    DrawLogEnable(false);
}

}  // namespace

namespace {

// Keeps what it is shown.
struct SeenSteps final : RasterObserver {
    // Edges are in target pixels with right and bottom exclusive: a clear of the full 16x16 target
    // reads 0, 0, 16, 16.
    struct Clear {
        int32_t left, top, right, bottom;
        bool colour;
        uint32_t raw;
        bool depth;
    };
    std::vector<Clear> clears;
    // Grows in step with states and primitives, so one index describes the same draw in all three.
    std::vector<std::vector<platform::RasterVertex>> draws;
    std::vector<platform::RasterState> states;
    std::vector<platform::RasterPrimitive> primitives;

    void Draw(const platform::RasterState& state, const platform::RasterTarget&,
              platform::RasterPrimitive primitive, const platform::RasterVertex* vertices,
              uint32_t vertexCount, const uint16_t*, uint32_t) override {
        // Copies the vertices, because the pointer belongs to the caller and is not kept beyond
        // the call. The target and the indices are not recorded.
        draws.emplace_back(vertices, vertices + vertexCount);
        states.push_back(state);
        primitives.push_back(primitive);
    }
    void Clear(const platform::RasterTarget&, int32_t left, int32_t top, int32_t right,
               int32_t bottom, bool colour, uint32_t rawColour, bool depth) override {
        clears.push_back({left, top, right, bottom, colour, rawColour, depth});
    }
};

// The observer sees each clear (cut to the viewport, with the raw colour) and each draw as
// the rasterizer gets it, and the picture is what it is without one.
TEST_F(DeviceTest, ARasterObserverSeesClearsAndDrawsAndChangesNothing) {
    SeenSteps seen;
    // The observer is global and points at a local variable, so it has to be unset before this
    // test returns.
    PlatformSetRasterObserver(&seen);
    ClearTo(0xFF102030u, D3DCLEAR_TARGET);
    // Stays set for the second, unobserved draw too, so both pictures come from the same states.
    SetState(D3DRENDERSTATE_FOGENABLE, 1);
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, Cover(0xFF00FF00u)), D3D_OK);
    const std::vector<uint32_t> observed = Target();
    PlatformSetRasterObserver(nullptr);
    ClearTo(0xFF102030u, D3DCLEAR_TARGET);
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, Cover(0xFF00FF00u)), D3D_OK);
    EXPECT_EQ(Target(), observed);

    // Only one clear: the one in SetUp came before the observer was set and the repeat came after
    // it was removed.
    ASSERT_EQ(seen.clears.size(), 1u);
    EXPECT_EQ(seen.clears[0].left, 0);
    EXPECT_EQ(seen.clears[0].top, 0);
    EXPECT_EQ(seen.clears[0].right, static_cast<int32_t>(kSize));
    EXPECT_EQ(seen.clears[0].bottom, static_cast<int32_t>(kSize));
    EXPECT_TRUE(seen.clears[0].colour);
    EXPECT_FALSE(seen.clears[0].depth);
    // The top byte is masked off because X8R8G8B8 does not use it as colour.
    EXPECT_EQ(seen.clears[0].raw & 0x00FFFFFFu, 0x102030u);
    ASSERT_EQ(seen.draws.size(), 1u);
    ASSERT_EQ(seen.draws[0].size(), 3u);
    // Vertex 1 of Cover() arrives at its original x of 40, beyond the 16-pixel target, so the
    // observer sees vertices before any cutting to the viewport.
    EXPECT_EQ(seen.draws[0][1].x, 40.0f);
    EXPECT_EQ(seen.draws[0][1].diffuse, 0xFF00FF00u);
    EXPECT_TRUE(seen.states[0].fog);
    EXPECT_EQ(seen.primitives[0], platform::RasterPrimitive::TriangleList);
}

}  // namespace
