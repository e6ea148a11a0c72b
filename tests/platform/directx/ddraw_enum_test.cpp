// Enumeration of display drivers, devices, z formats and modes under three displays.
#include <string>

#include "tests/platform/support/ddraw_test_support.h"

using namespace platform_test;

namespace {

// Walks DirectDraw's enumeration calls under several display configurations and checks what they
// report. The callbacks receive a vector through their context pointer and append a copy of what
// they are shown, and Enumerate runs them driver by driver into parallel vectors that share one
// index. A test that needs another display sets its configuration before calling Enumerate. The
// last two tests leave Enumerate aside and work on the fixture's own DirectDraw object, checking
// the primary surface, video memory, cooperative levels and mode changes.
struct DriverSeen {
    bool nullGuid;
    GUID guid;
    std::string description;
    std::string name;
};

// Returning TRUE keeps the enumeration going. The strings are copied into std::string members, so
// the record does not depend on the caller's buffers after the call.
BOOL CollectDriver(GUID* guid, LPSTR description, LPSTR name, LPVOID context) {
    auto* seen = static_cast<std::vector<DriverSeen>*>(context);
    // A null GUID stands for the primary display. It is kept as a flag beside a zeroed GUID,
    // because the copy alone could not be told from a real GUID of zeros.
    seen->push_back({guid == nullptr, guid != nullptr ? *guid : GUID{}, description, name});
    return TRUE;
}

struct DeviceSeen {
    GUID guid;
    std::string name;
    D3DDEVICEDESC hardware;
    D3DDEVICEDESC software;
};

// Both descriptions are dereferenced unconditionally, so the enumerator has to pass one of each
// kind even for a software device. Such a device shows itself by a hardware colour model of 0.
HRESULT CollectDevice(GUID* guid, LPSTR, LPSTR name, D3DDEVICEDESC* hardware,
                      D3DDEVICEDESC* software, LPVOID context) {
    static_cast<std::vector<DeviceSeen>*>(context)->push_back({*guid, name, *hardware, *software});
    return D3DENUMRET_OK;
}

// Formats are appended in the order reported, which the tests rely on when they index them.
HRESULT CollectFormat(DDPIXELFORMAT* format, LPVOID context) {
    static_cast<std::vector<DDPIXELFORMAT>*>(context)->push_back(*format);
    return D3DENUMRET_OK;
}

HRESULT CollectMode(DDSURFACEDESC2* mode, LPVOID context) {
    static_cast<std::vector<DDSURFACEDESC2>*>(context)->push_back(*mode);
    return DDENUMRET_OK;
}

// What the driver's open does, in short: every display driver, its devices, the z formats of
// each device and the modes.
struct Enumeration {
    // Entry i of the other vectors belongs to drivers[i], so each pass of the loop in Enumerate
    // has to add one entry to every one of them, even an empty one.
    std::vector<DriverSeen> drivers;
    std::vector<std::vector<DeviceSeen>> devices;
    std::vector<std::vector<DDPIXELFORMAT>> zFormats;  // of the first device of each driver
    std::vector<std::vector<DDSURFACEDESC2>> modes;
    std::vector<DWORD> videoMemory;
};

// Checks here use EXPECT rather than ASSERT, since a fatal assertion can only return from a void
// function and this one returns its result.
Enumeration Enumerate() {
    Enumeration e;
    EXPECT_EQ(DirectDrawEnumerateA(CollectDriver, &e.drivers), DD_OK);
    for (DriverSeen& driver : e.drivers) {
        IDirectDraw* first = nullptr;
        IDirectDraw4* dd = nullptr;
        IDirect3D3* d3d = nullptr;
        // The primary display is opened with a null pointer, not with the zeroed GUID stored in
        // its record.
        EXPECT_EQ(DirectDrawCreate(driver.nullGuid ? nullptr : &driver.guid, &first, nullptr),
                  DD_OK);
        EXPECT_EQ(first->QueryInterface(IID_IDirectDraw4, reinterpret_cast<void**>(&dd)), S_OK);
        // QueryInterface took its own reference for dd, so the older interface can go at once.
        first->Release();
        DDCAPS caps{};
        caps.dwSize = sizeof(caps);
        // Copied after dwSize is set, so both structures carry the size that GetCaps expects.
        DDCAPS emulation = caps;
        EXPECT_EQ(dd->GetCaps(&caps, &emulation), DD_OK);
        DDSCAPS2 memoryCaps{
            DDSCAPS_PRIMARYSURFACE | DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM,
            0, 0, 0};
        DWORD total = 0, free = 0;
        EXPECT_EQ(dd->GetAvailableVidMem(&memoryCaps, &total, &free), DD_OK);
        e.videoMemory.push_back(total);
        EXPECT_EQ(dd->QueryInterface(IID_IDirect3D3, reinterpret_cast<void**>(&d3d)), S_OK);
        // The empty entry is added first: it gives the callback a vector to fill and keeps the
        // index in step when no device is reported. The address of back() is used only during the
        // call, before the outer vector grows again.
        e.devices.emplace_back();
        EXPECT_EQ(d3d->EnumDevices(CollectDevice, &e.devices.back()), D3D_OK);
        e.zFormats.emplace_back();
        // Without a device there is no GUID to ask about, and the z format entry stays empty.
        if (!e.devices.back().empty()) {
            EXPECT_EQ(d3d->EnumZBufferFormats(e.devices.back()[0].guid, CollectFormat,
                                              &e.zFormats.back()),
                      D3D_OK);
        }
        d3d->Release();
        e.modes.emplace_back();
        // No flags and no filter description, so the full list of modes is reported.
        EXPECT_EQ(dd->EnumDisplayModes(0, nullptr, &e.modes.back(), CollectMode), DD_OK);
        dd->Release();
    }
    return e;
}

class EnumerationTest : public DirectDrawTest {};

// Runs without a DisplaySetConfig call, so it pins down the display that the fixture provides by
// itself.
TEST_F(EnumerationTest, DefaultDisplayIsOneSoftwareDevice) {
    Enumeration e = Enumerate();
    ASSERT_EQ(e.drivers.size(), 1u);
    EXPECT_TRUE(e.drivers[0].nullGuid);  // the primary display
    ASSERT_EQ(e.devices[0].size(), 1u);
    const DeviceSeen& device = e.devices[0][0];
    EXPECT_EQ(device.guid, IID_IDirect3DRGBDevice);
    EXPECT_EQ(device.hardware.dcmColorModel, 0u);
    const D3DDEVICEDESC& sw = device.software;
    EXPECT_EQ(sw.dcmColorModel, D3DCOLOR_RGB);
    const D3DPRIMCAPS& tri = sw.dpcTriCaps;
    EXPECT_NE(tri.dwTextureCaps & D3DPTEXTURECAPS_PERSPECTIVE, 0u);
    EXPECT_NE(tri.dwTextureCaps & D3DPTEXTURECAPS_POW2, 0u);
    EXPECT_EQ(tri.dwTextureCaps & D3DPTEXTURECAPS_SQUAREONLY, 0u);
    // Comparing the masked value with 0 proves both bits absent at once.
    EXPECT_EQ(tri.dwRasterCaps & (D3DPRASTERCAPS_ZBUFFERLESSHSR | D3DPRASTERCAPS_DITHER), 0u);
    EXPECT_EQ(tri.dwZCmpCaps, D3DPCMPCAPS_LESSEQUAL);
    EXPECT_EQ(tri.dwAlphaCmpCaps, D3DPCMPCAPS_GREATER | D3DPCMPCAPS_NOTEQUAL);
    // Factor n has bit n - 1, so factors 1 to 11 fill bits 0 to 10: (1 << 11) - 1 = 0x7FF.
    EXPECT_EQ(tri.dwSrcBlendCaps, 0x7FFu);  // factors 1-11
    EXPECT_EQ(tri.dwDestBlendCaps, 0x7FFu);
    EXPECT_EQ(tri.dwTextureAddressCaps, 0xFu);  // modes 1-4
    EXPECT_EQ(tri.dwTextureFilterCaps, 0x3Fu);  // all six
    EXPECT_EQ(sw.dwDeviceRenderBitDepth, DDBD_16 | DDBD_32);
    EXPECT_EQ(sw.dwMinTextureWidth, 1u);
    EXPECT_EQ(sw.dwMaxTextureWidth, 2048u);
    EXPECT_NE(sw.dwDevCaps & D3DDEVCAPS_TEXTURESYSTEMMEMORY, 0u);
    EXPECT_EQ(sw.dwDevCaps & D3DDEVCAPS_TEXTURENONLOCALVIDMEM, 0u);
    ASSERT_EQ(e.zFormats[0].size(), 1u);
    EXPECT_EQ(e.zFormats[0][0].dwFlags, DDPF_ZBUFFER);
    EXPECT_EQ(e.zFormats[0][0].dwRGBBitCount, 16u);
    // Full-screen modes: three sizes at 16 (565) and 32 bits.
    ASSERT_EQ(e.modes[0].size(), 6u);
    int sixteen = 0;
    for (const DDSURFACEDESC2& mode : e.modes[0]) {
        if (mode.ddpfPixelFormat.dwRGBBitCount == 16) {
            ++sixteen;
            EXPECT_EQ(mode.ddpfPixelFormat.dwRBitMask, 0xF800u);
        }
        // Rows are reported without padding: a 640-pixel mode at 16 bits has a pitch of 640 * 16 /
        // 8 = 1280 bytes.
        EXPECT_EQ(mode.lPitch,
                  static_cast<LONG>(mode.dwWidth * mode.ddpfPixelFormat.dwRGBBitCount / 8));
    }
    EXPECT_EQ(sixteen, 3);
    // Room for three 1024 x 768 surfaces at 4 bytes per pixel, 9,437,184 bytes.
    EXPECT_GE(e.videoMemory[0], 3u * 1024 * 768 * 4);
    // Texture formats: DXT only when the configuration offers it.
    EXPECT_EQ(DisplayDefaultConfig().drivers[0].devices[0].textureFormats.size(), 7u);
    // The argument adds five formats to the seven of the plain configuration.
    EXPECT_EQ(DisplayDefaultConfig(true).drivers[0].devices[0].textureFormats.size(), 12u);
}

TEST_F(EnumerationTest, SecondAdapterWithHardwareDeviceAndSeveralZFormats) {
    DisplayConfig config = DisplayDefaultConfig();
    // Starts as a copy of the default driver, so whatever is not overwritten below, the modes
    // included, matches the first adapter.
    DisplayDriverConfig second = config.drivers[0];
    // A driver that is not primary is enumerated with its own GUID instead of null.
    second.primary = false;
    second.guid = GUID{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    second.description = "Second adapter";
    second.name = "";
    second.videoMemory = 2u << 20;
    DisplayDeviceConfig hal = second.devices[0];
    hal.guid = IID_IDirect3DHALDevice;
    hal.name = "HAL";
    hal.hardware = DisplayDefaultDeviceDescription();
    hal.zFormats = {PixelFormatZ(16), PixelFormatZ(24), PixelFormatZ(32)};
    // Replaces the copied software device, which makes the HAL device number 0, the one whose z
    // formats Enumerate collects.
    second.devices = {hal};
    config.drivers.push_back(second);
    DisplaySetConfig(config);

    Enumeration e = Enumerate();
    ASSERT_EQ(e.drivers.size(), 2u);
    EXPECT_TRUE(e.drivers[0].nullGuid);
    EXPECT_FALSE(e.drivers[1].nullGuid);
    EXPECT_EQ(e.drivers[1].guid, second.guid);
    EXPECT_EQ(e.drivers[1].description, "Second adapter");
    EXPECT_EQ(e.drivers[1].name, "");
    ASSERT_EQ(e.devices[1].size(), 1u);
    EXPECT_EQ(e.devices[1][0].guid, IID_IDirect3DHALDevice);
    EXPECT_EQ(e.devices[1][0].hardware.dcmColorModel, D3DCOLOR_RGB);
    ASSERT_EQ(e.zFormats[1].size(), 3u);
    // Index 1 is the 24-bit format, so the configured order 16, 24, 32 survives enumeration.
    EXPECT_EQ(e.zFormats[1][1].dwRGBBitCount, 24u);
    // The configured size comes back as the total: 2 << 20 = 2,097,152 bytes.
    EXPECT_EQ(e.videoMemory[1], 2u << 20);
    // An unknown adapter GUID is refused.
    GUID unknown{1, 1, 1, {1}};
    IDirectDraw* dd = nullptr;
    EXPECT_EQ(DirectDrawCreate(&unknown, &dd, nullptr), DDERR_INVALIDDIRECTDRAWGUID);
    EXPECT_EQ(dd, nullptr);
}

TEST_F(EnumerationTest, DisplayWithoutDevicesAndOnlyOneMode) {
    DisplayConfig config = DisplayDefaultConfig();
    config.drivers[0].devices.clear();
    // Keeps only the first mode, the one 640 pixels wide.
    config.drivers[0].modes.resize(1);
    config.desktopFormat = Format565();
    DisplaySetConfig(config);
    Enumeration e = Enumerate();
    ASSERT_EQ(e.drivers.size(), 1u);
    EXPECT_TRUE(e.devices[0].empty());
    ASSERT_EQ(e.modes[0].size(), 1u);
    EXPECT_EQ(e.modes[0][0].dwWidth, 640u);
    // The desktop (mode 0 as the driver reads it) follows the configured format and the
    // window's client size.
    OpenDirectDraw();
    DDSURFACEDESC2 d{};
    // Only the capabilities are given; size and format of a primary surface come from the display.
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface4* primary = nullptr;
    ASSERT_EQ(TryCreate(d, &primary), DD_OK);
    DDSURFACEDESC2 read{};
    read.dwSize = sizeof(read);
    ASSERT_EQ(primary->GetSurfaceDesc(&read), DD_OK);
    // The desktop is 800 wide although the only enumerated mode is 640, so the two sizes are
    // independent.
    EXPECT_EQ(read.dwWidth, 800u);
    EXPECT_EQ(read.dwHeight, 600u);
    EXPECT_EQ(read.ddpfPixelFormat.dwRGBBitCount, 16u);
    primary->Release();
}

TEST_F(EnumerationTest, DesktopIsTheWindowClientAreaInX8R8G8B8) {
    OpenDirectDraw();
    DDSURFACEDESC2 d{};
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface4* primary = nullptr;
    ASSERT_EQ(TryCreate(d, &primary), DD_OK);
    IDirectDrawSurface4* second = nullptr;
    // Only one primary surface may exist at a time; the refusal leaves the first one usable.
    EXPECT_EQ(TryCreate(d, &second), DDERR_PRIMARYSURFACEALREADYEXISTS);
    DDSURFACEDESC2 read{};
    ASSERT_EQ(primary->GetSurfaceDesc(&read), DD_OK);
    // The structure was passed in zeroed, so this size was written by GetSurfaceDesc itself.
    EXPECT_EQ(read.dwSize, sizeof(DDSURFACEDESC2));
    EXPECT_EQ(read.dwWidth, 800u);
    EXPECT_EQ(read.dwHeight, 600u);
    EXPECT_EQ(read.ddpfPixelFormat.dwFlags, DDPF_RGB);
    EXPECT_EQ(read.ddpfPixelFormat.dwRGBBitCount, 32u);
    EXPECT_EQ(read.ddpfPixelFormat.dwRBitMask, 0xFF0000u);
    // The top 8 of the 32 bits are unused and not declared as alpha.
    EXPECT_EQ(read.ddpfPixelFormat.dwRGBAlphaBitMask, 0u);
    EXPECT_NE(read.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE, 0u);
    primary->Release();
    // Released, it can be made again (the driver makes it twice: modes, then start).
    ASSERT_EQ(TryCreate(d, &primary), DD_OK);
    primary->Release();
    // Video memory through both interfaces.
    IDirectDraw2* dd2 = nullptr;
    ASSERT_EQ(dd_->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&dd2)), S_OK);
    DDSCAPS caps{DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY};
    DWORD total = 0, free = 0;
    EXPECT_EQ(dd2->GetAvailableVidMem(&caps, &total, &free), DD_OK);
    // 256 << 20 is 268,435,456 bytes.
    EXPECT_EQ(total, 256u << 20);
    EXPECT_GT(free, 0u);
    dd2->Release();
    EXPECT_EQ(dd_->RestoreAllSurfaces(), DD_OK);
}

TEST_F(EnumerationTest, CooperativeLevelsAndDisplayModes) {
    IDirectDraw* first = nullptr;
    ASSERT_EQ(DirectDrawCreate(nullptr, &first, nullptr), DD_OK);
    // The object is made by hand instead of through OpenDirectDraw, so that no cooperative level
    // has been set when the first checks run. Storing it in dd_ lets TryCreate use it.
    ASSERT_EQ(first->QueryInterface(IID_IDirectDraw4, reinterpret_cast<void**>(&dd_)), S_OK);
    first->Release();
    DDSURFACEDESC2 d{};
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface4* surface = nullptr;
    EXPECT_EQ(TryCreate(d, &surface), DDERR_NOCOOPERATIVELEVELSET);
    // Changing the mode needs exclusive mode, which is only granted further down.
    EXPECT_EQ(dd_->SetDisplayMode(640, 480, 16, 0, 0), DDERR_NOEXCLUSIVEMODE);
    EXPECT_EQ(dd_->SetCooperativeLevel(nullptr, 0x813), DDERR_INVALIDPARAMS);  // needs a window
    // Exclusive alone is refused even with a window; it has to be combined with full screen.
    EXPECT_EQ(dd_->SetCooperativeLevel(window_, DDSCL_EXCLUSIVE), DDERR_INVALIDPARAMS);
    ASSERT_EQ(dd_->SetCooperativeLevel(window_, 0x813), DD_OK);
    // Exclusive mode is held by now, so the refusal is about the depth: modes exist at 16 and 32
    // bits, not at 24.
    EXPECT_EQ(dd_->SetDisplayMode(640, 480, 24, 0, 0), DDERR_INVALIDMODE);
    ASSERT_EQ(dd_->SetDisplayMode(1024, 768, 16, 0, 0), DD_OK);
    DDSURFACEDESC2 mode{};
    ASSERT_EQ(dd_->GetDisplayMode(&mode), DD_OK);
    EXPECT_EQ(mode.dwWidth, 1024u);
    EXPECT_EQ(mode.ddpfPixelFormat.dwRBitMask, 0xF800u);
    EXPECT_EQ(dd_->RestoreDisplayMode(), DD_OK);
    ASSERT_EQ(dd_->GetDisplayMode(&mode), DD_OK);
    // Restoring brings back the desktop width of 800 in place of the 1024 set above.
    EXPECT_EQ(mode.dwWidth, 800u);
    EXPECT_EQ(dd_->SetCooperativeLevel(window_, 0x808), DD_OK);
}

}  // namespace
