// The IUnknown methods of every DirectDraw and Direct3D interface, one implementation for
// all of them: reference counts, the interface's own id, a foreign id, a null out.
#include <vector>

#include "tests/platform/support/d3d_test_support.h"

using namespace platform_test;

namespace {

class ComUnknownTest : public D3DTest {};

template <typename Interface>
void ExpectUnknown(const char* name, Interface* object, REFIID own, REFIID foreign) {
    // Puts the interface's name into every failure reported below, including those raised inside
    // ExpectUnknownMethods, which is shared by all the interfaces.
    SCOPED_TRACE(name);
    // A fatal assertion returns from this helper only, so after a null object the test still goes
    // on to the next interface.
    ASSERT_NE(object, nullptr);
    ExpectUnknownMethods(object, own, foreign);
}

TEST_F(ComUnknownTest, EveryInterfaceCountsItsReferencesAndAnswersItsOwnId) {
    OpenDevice(8, 8, Format565());
    IDirectDraw* dd1 = nullptr;
    IDirectDraw2* dd2 = nullptr;
    // Each successful QueryInterface or Create call here hands the test a reference of its own,
    // which the block at the end gives back.
    ASSERT_EQ(dd_->QueryInterface(IID_IDirectDraw, reinterpret_cast<void**>(&dd1)), S_OK);
    ASSERT_EQ(dd_->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&dd2)), S_OK);
    IDirectDrawClipper* clipper = nullptr;
    ASSERT_EQ(dd_->CreateClipper(0, &clipper, nullptr), DD_OK);
    std::vector<PALETTEENTRY> entries(256, PALETTEENTRY{});
    IDirectDrawPalette* palette = nullptr;
    ASSERT_EQ(
        dd_->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries.data(), &palette, nullptr),
        DD_OK);
    IDirect3DTexture2* texture = nullptr;
    IDirectDrawSurface4* surface = MakeTexture(2, 2, Format8888(), 1, &texture);

    // The DirectDraw object answers for its four interfaces, so its foreign id is a device's.
    ExpectUnknown("IDirectDraw", dd1, IID_IDirectDraw, IID_IDirect3DDevice3);
    ExpectUnknown("IDirectDraw2", dd2, IID_IDirectDraw2, IID_IDirect3DDevice3);
    ExpectUnknown("IDirectDraw4", dd_, IID_IDirectDraw4, IID_IDirect3DDevice3);
    ExpectUnknown("IDirect3D3", d3d_, IID_IDirect3D3, IID_IDirect3DDevice3);
    ExpectUnknown("IDirectDrawSurface4", target_, IID_IDirectDrawSurface4, IID_IDirect3DTexture2);
    ExpectUnknown("IDirect3DTexture2", texture, IID_IDirect3DTexture2, IID_IDirectDraw4);
    ExpectUnknown("IDirectDrawPalette", palette, IID_IDirectDrawPalette, IID_IDirectDrawClipper);
    ExpectUnknown("IDirectDrawClipper", clipper, IID_IDirectDrawClipper, IID_IDirectDrawPalette);
    ExpectUnknown("IDirect3DDevice3", device_, IID_IDirect3DDevice3, IID_IDirect3DViewport3);
    ExpectUnknown("IDirect3DViewport3", viewport_, IID_IDirect3DViewport3, IID_IDirect3DDevice3);
    ExpectUnknown("IDirect3DMaterial3", background_, IID_IDirect3DMaterial3,
                  IID_IDirect3DViewport3);

    // A texture's two interfaces share one count.
    const ULONG surfaceCount = surface->AddRef();
    // If the count was n, the surface's AddRef gave n + 1 and this one must give n + 2. The two
    // releases then return n + 1 and n, so the count is back where it began before the final
    // releases.
    EXPECT_EQ(texture->AddRef(), surfaceCount + 1);
    EXPECT_EQ(texture->Release(), surfaceCount);
    EXPECT_EQ(surface->Release(), surfaceCount - 1);

    // Only what this test obtained is released here. dd_, d3d_, target_, device_, viewport_ and
    // background_ are the fixture's members and are left to it.
    texture->Release();
    surface->Release();
    palette->Release();
    clipper->Release();
    dd2->Release();
    dd1->Release();
}

}  // namespace
