// Display subsystems and video modes per display description.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/d3d/subsystems.h"
#include "tests/support/d3d/driver_fixture.h"

namespace {

// Opens the engine on described displays and checks which display subsystems and video modes it
// then reports. A test edits a DisplayConfig, opens with it, then reads the result through the
// Engine calls, the Driver calls beneath them, or driverGlobals directly. The description is read
// when the engine opens, so a test that changes it shuts down and opens again. Tests that expect a
// failing open go through reset, binding, init and open by hand, and pair the successful init with
// EngineTerm. TearDown shuts down whatever the last open left behind.
class DriverSubSystemsTest : public ::testing::Test {
  protected:
    void TearDown() override { DriverEngineShutDown(); }

    // Reads the modes in index order, so a position in the vector is the mode number that
    // EngineSetVideoMode takes. A failed query fails the test but still adds a zeroed entry, which
    // keeps the size equal to the reported count.
    static std::vector<VideoModeInfo> Modes() {
        std::vector<VideoModeInfo> modes;
        const int32_t count = EngineGetNumVideoModes();
        for (int32_t i = 0; i < count; ++i) {
            VideoModeInfo mode{};
            EXPECT_NE(EngineGetVideoModeInfo(&mode, i), nullptr);
            modes.push_back(mode);
        }
        return modes;
    }
    static std::string Name(int32_t index) {
        SubSystemInfo info{};
        return EngineGetSubSystemInfo(&info, index) != nullptr ? std::string(info.name) : "";
    }
    // All four values must match exactly. Flags 0 finds only a windowed entry, never the
    // full-screen mode of the same size.
    static bool Listed(const std::vector<VideoModeInfo>& modes, uint32_t width, uint32_t height,
                       uint32_t depth, uint32_t flags) {
        for (const VideoModeInfo& mode : modes) {
            if (mode.width == width && mode.height == height && mode.depth == depth &&
                mode.flags == flags) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(DriverSubSystemsTest, DefaultDisplayHasOneSoftwareSubsystemWithDesktopFirst) {
    ASSERT_TRUE(DriverEngineOpen());
    EXPECT_EQ(EngineGetNumSubSystems(), 1);
    EXPECT_EQ(EngineGetCurrentSubSystem(), 0);
    EXPECT_EQ(Name(0), "Korvel software display (display) S/W");
    const std::vector<VideoModeInfo> modes = Modes();
    // One desktop entry plus six full-screen modes. The assertion stops the test here on an empty
    // list, because modes[0] is read next.
    ASSERT_EQ(modes.size(), 7u);
    // The desktop at the window's client size, windowed, then every display mode.
    EXPECT_EQ(modes[0].width, 800u);
    EXPECT_EQ(modes[0].height, 600u);
    EXPECT_EQ(modes[0].depth, 32u);
    EXPECT_EQ(modes[0].flags, 0u);
    for (uint32_t depth : {16u, 32u}) {
        EXPECT_TRUE(Listed(modes, 640, 480, depth, VideoModeFullScreen));
        EXPECT_TRUE(Listed(modes, 1024, 768, depth, VideoModeFullScreen));
    }
    EXPECT_EQ(EngineGetCurrentVideoMode(), 0);
}

TEST_F(DriverSubSystemsTest, HardwareDescribedDeviceGivesSoftwareThenHardwareWithHardwareCurrent) {
    const DisplayConfig display = DriverHardwareDisplay();
    ASSERT_TRUE(DriverEngineOpen({&display}));
    EXPECT_EQ(EngineGetNumSubSystems(), 2);
    EXPECT_EQ(Name(0), "Korvel software display (display) S/W");
    EXPECT_EQ(Name(1), "Korvel software display (display) H/W");
    // With both kinds present, opening selects the hardware entry at index 1, not the first in the
    // list.
    EXPECT_EQ(EngineGetCurrentSubSystem(), 1);
    EXPECT_EQ(driverGlobals.subSystems[0].hardware, 0u);
    EXPECT_EQ(driverGlobals.subSystems[1].hardware, 1u);
    // Choosing the software one rebuilds its modes with mode 0 current.
    EXPECT_EQ(EngineSetVideoMode(2), 1);
    EXPECT_EQ(EngineSetSubSystem(0), 1);
    EXPECT_EQ(EngineGetCurrentSubSystem(), 0);
    // Mode 2 was selected before the switch, so a 0 here shows that the choice was reset and not
    // merely left alone.
    EXPECT_EQ(EngineGetCurrentVideoMode(), 0);
    EXPECT_EQ(Modes().size(), 7u);
}

TEST_F(DriverSubSystemsTest, NamesWithoutDriverNameAndCutTo79Characters) {
    DisplayConfig display = DriverHardwareDisplay();
    display.drivers[0].name = "";
    ASSERT_TRUE(DriverEngineOpen({&display}));
    // The bracketed part of the name comes from the driver name and disappears together with its
    // brackets and the space before them.
    EXPECT_EQ(Name(0), "Korvel software display S/W");
    EXPECT_EQ(Name(1), "Korvel software display H/W");
    DriverEngineShutDown();

    display.drivers[0].description = std::string(100, 'd');
    ASSERT_TRUE(DriverEngineOpen({&display}));
    // The 100-character description alone fills the name, so the cut at 79 also drops the S/W
    // ending.
    EXPECT_EQ(Name(0), std::string(79, 'd'));
}

TEST_F(DriverSubSystemsTest, ZBufferFormatIsTheSmallestOfAtLeast16Bits) {
    struct Case {
        std::vector<DWORD> offered;
        DWORD chosen;
    };
    // 15 is below the limit, so 24 wins over it; 8 gives way to 32 but is taken when nothing else
    // is offered; 16 wins from the middle of its list, so the order of the formats does not
    // matter.
    const Case cases[] = {{{15, 24}, 24}, {{8, 32}, 32}, {{8}, 8}, {{32, 16, 24}, 16}};
    for (const Case& c : cases) {
        DisplayConfig display = DisplayDefaultConfig();
        display.drivers[0].devices[0].zFormats.clear();
        for (DWORD bits : c.offered)
            display.drivers[0].devices[0].zFormats.push_back(PixelFormatZ(bits));
        ASSERT_TRUE(DriverEngineOpen({&display}));
        EXPECT_EQ(driverGlobals.subSystems[0].zBufferFormat.dwRGBBitCount, c.chosen);
        EXPECT_EQ(driverGlobals.subSystems[0].zBufferLess, 0u);
        // TearDown runs once after the whole loop, so each case has to close its own engine before
        // the next one opens.
        DriverEngineShutDown();
    }
}

TEST_F(DriverSubSystemsTest, DeviceWithoutZFormatsIsNotFoundUnlessItNeedsNoZBuffer) {
    DisplayConfig display = DisplayDefaultConfig();
    display.drivers[0].devices[0].zFormats.clear();
    DriverPlatformReset(&display);
    EngineSetDeviceBinding(DriverGetDeviceBinding());
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    // Init succeeds and only open fails, which is why the steps are written out here.
    EXPECT_EQ(EngineOpen(DriverTestWindowHandle()), 0);
    EngineTerm();

    // This capability means the device removes hidden surfaces without a z-buffer, so the same
    // empty format list no longer rules it out.
    display.drivers[0].devices[0].software.dpcTriCaps.dwRasterCaps |= D3DPRASTERCAPS_ZBUFFERLESSHSR;
    ASSERT_TRUE(DriverEngineOpen({&display}));
    EXPECT_EQ(driverGlobals.subSystems[0].zBufferLess, 1u);
}

TEST_F(DriverSubSystemsTest, FullScreenModesMustFitThreeBuffersInVideoMemory) {
    DisplayConfig display = DisplayDefaultConfig();
    // 2,097,152 bytes, chosen to lie between the needs of the two 640 x 480 depths.
    display.drivers[0].videoMemory = 2u << 20;
    ASSERT_TRUE(DriverEngineOpen({&display}));
    std::vector<VideoModeInfo> modes = Modes();
    // 640 x 480 x 16 needs 1,843,200 bytes, x 32 3,686,400.
    EXPECT_TRUE(Listed(modes, 640, 480, 16, VideoModeFullScreen));
    EXPECT_FALSE(Listed(modes, 640, 480, 32, VideoModeFullScreen));
    EXPECT_TRUE(Listed(modes, 800, 600, 32, 0)) << "the windowed desktop needs no check";
    DriverEngineShutDown();

    // A failing memory query counts as 16 MB: 1024 x 768 x 32 (9,437,184 bytes) fits.
    DriverPlatformReset(&display);
    InstrumentFailCall(PlatformCall::DDrawGetAvailableVidMem, 1, E_FAIL);
    EngineSetDeviceBinding(DriverGetDeviceBinding());
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    ASSERT_EQ(EngineOpen(DriverTestWindowHandle()), 1);
    // The description still says 2 MB. The 16,777,216 bytes recorded here can only come from the
    // fallback.
    EXPECT_EQ(driverGlobals.subSystems[0].videoMemory, 0x1000000u);
    modes = Modes();
    EXPECT_TRUE(Listed(modes, 1024, 768, 32, VideoModeFullScreen));
}

TEST_F(DriverSubSystemsTest, PalettisedModesAndModesTheDeviceCannotRenderAreNotListed) {
    DisplayConfig display = DisplayDefaultConfig();
    display.drivers[0].modes.push_back({640, 480, PixelFormatPalette(8)});
    display.drivers[0].modes.push_back({640, 480, PixelFormatRgb(24, 0xFF0000, 0xFF00, 0xFF, 0)});
    // The device now claims 8-bit rendering, so the 8-bit mode can only be left out for being
    // palettised. The 24-bit mode is the one left out because the device cannot render it.
    display.drivers[0].devices[0].software.dwDeviceRenderBitDepth |= DDBD_8;
    ASSERT_TRUE(DriverEngineOpen({&display}));
    const std::vector<VideoModeInfo> modes = Modes();
    EXPECT_EQ(modes.size(), 7u);
    EXPECT_FALSE(Listed(modes, 640, 480, 8, VideoModeFullScreen));
    EXPECT_FALSE(Listed(modes, 640, 480, 24, VideoModeFullScreen));
}

TEST_F(DriverSubSystemsTest, DesktopIsListedForThePrimaryDriverOnly) {
    DisplayConfig display = DisplayDefaultConfig();
    display.drivers[0].primary = false;
    display.drivers[0].guid = GUID{0x1234, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    ASSERT_TRUE(DriverEngineOpen({&display}));
    const std::vector<VideoModeInfo> modes = Modes();
    // The usual seven entries less the windowed desktop.
    EXPECT_EQ(modes.size(), 6u);
    EXPECT_FALSE(Listed(modes, 800, 600, 32, 0));
    EXPECT_NE(driverGlobals.subSystems[0].driverGuid, nullptr);
    EXPECT_EQ(driverGlobals.subSystems[0].guid.Data1, 0x1234u);
}

TEST_F(DriverSubSystemsTest, OpenFailsWithoutSubsystemsOrWhenEnumerationFails) {
    DisplayConfig display = DisplayDefaultConfig();
    // A monochrome device is not accepted as a subsystem, which leaves open with nothing to use.
    display.drivers[0].devices[0].software.dcmColorModel = D3DCOLOR_MONO;
    DriverPlatformReset(&display);
    EngineSetDeviceBinding(DriverGetDeviceBinding());
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    EXPECT_EQ(EngineOpen(DriverTestWindowHandle()), 0);
    EngineTerm();

    DriverPlatformReset();
    // The description is back to the default here, so the failing enumeration alone makes open
    // return 0.
    InstrumentFailCall(PlatformCall::DirectDrawEnumerateA, 1, E_FAIL);
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    EXPECT_EQ(EngineOpen(DriverTestWindowHandle()), 0);
    EngineTerm();
    EXPECT_EQ(DriverOpen(nullptr), 0);
}

TEST_F(DriverSubSystemsTest, TheReferenceRasterizerIsRecordedEvenAfterAnotherDevice) {
    DisplayConfig display = DisplayDefaultConfig();
    DisplayDeviceConfig reference = display.drivers[0].devices[0];
    reference.guid = IID_IDirect3DRefDevice;
    reference.name = "Reference Rasterizer";
    reference.software.dwMaxTextureWidth = 512;
    reference.software.dcmColorModel = D3DCOLOR_MONO;  // recorded whatever it describes
    // Loses to the 16 bits already held from the first device. If the comparison started afresh
    // for this device, 24 would be recorded.
    reference.zFormats = {PixelFormatZ(24)};
    display.drivers[0].devices.push_back(reference);
    ASSERT_TRUE(DriverEngineOpen({&display}));
    // 512 was given to the reference device only, so its description has replaced the first
    // device's.
    EXPECT_EQ(driverGlobals.subSystems[0].description.dwMaxTextureWidth, 512u);
    // The z comparison goes on from the first device's 16-bit format.
    EXPECT_EQ(driverGlobals.subSystems[0].zBufferFormat.dwRGBBitCount, 16u);
}

TEST_F(DriverSubSystemsTest, RequestsAnswerAsTheDeviceContractSays) {
    ASSERT_TRUE(DriverEngineOpen());
    VideoModeInfo mode{};
    EXPECT_EQ(DriverGetVideoModeInfo(&mode, -1), 0);
    // Valid indices run from 0 to 6, so 7 is the first one past the end.
    EXPECT_EQ(DriverGetVideoModeInfo(&mode, 7), 0);
    EXPECT_EQ(DriverSetVideoMode(7), 0);
    EXPECT_EQ(EngineGetCurrentVideoMode(), 0);
    EXPECT_EQ(EngineGetMaxTextureSize(), 2048);
    EXPECT_EQ(EngineSetVideoMode(3), 1);
    EXPECT_EQ(EngineGetCurrentVideoMode(), 3);
    EXPECT_EQ(EngineSetVideoMode(0), 1);
    ASSERT_EQ(EngineStart(), 1);
    // After start: no mode or subsystem change; bad indices report their texts.
    EXPECT_EQ(EngineSetVideoMode(1), 0);
    EXPECT_EQ(EngineGetCurrentVideoMode(), 0);
    DriverTakeError();
    // Index 0 is valid; the call is refused because the engine has started.
    EXPECT_EQ(DriverSetSubSystem(0), 0);
    SubSystemInfo info{};
    EXPECT_EQ(EngineGetSubSystemInfo(&info, 1), nullptr);
    ErrorRecord error = DriverTakeError();
    EXPECT_EQ(error.pluginId, ErrorPluginCore);
    EXPECT_EQ(error.code, CoreErrorDeviceFailed);
    EXPECT_EQ(DriverSetSubSystem(3), 0);
    error = DriverTakeError();
    EXPECT_EQ(error.code, CoreErrorDeviceFailed);
    // The set and get calls report texts that differ only in the capital S, and the comparison is
    // exact.
    EXPECT_EQ(DriverLastErrorText(), "Invalid Subsystem number");
    EXPECT_EQ(DriverGetSubSystemInfo(&info, -1), 0);
    EXPECT_EQ(DriverLastErrorText(), "Invalid subsystem number");
}

}  // namespace
