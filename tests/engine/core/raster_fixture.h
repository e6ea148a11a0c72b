// Rasters on the recording device: a started engine and direct access to the driver's
// surface memory, so that what the engine did to the pixels is checked
// without going through the engine's own locks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/core/device.h"
#include "engine/core/errors.h"
#include "engine/core/rasters.h"
#include "engine/d3d/driver_state.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/d3d/recording_device.h"

class RasterTest : public StartedEngineTest {
  protected:
    // On counting memory, so that tests can see the driver's blocks go back.
    void SetUp() override { ASSERT_TRUE(EngineStartOnRecordingDevice(0, CountingMemoryInstall())); }
    static RecordingSurfaceLevel Level(const Raster* raster, int32_t level = 0) {
        return RecordingDeviceSurfaceLevel(raster, level);
    }
    // Level-0 pixels in root-surface coordinates.
    static uint32_t SurfacePixel(const Raster* raster, int32_t x, int32_t y) {
        return RecordingDeviceSurfacePixel(raster, x, y);
    }
    static void SetSurfacePixel(const Raster* raster, int32_t x, int32_t y, uint32_t value) {
        RecordingDeviceSetSurfacePixel(raster, x, y, value);
    }
    // An entry of a palettised raster's palette, as the driver keeps it.
    static PALETTEENTRY DevicePaletteEntry(const Raster* raster, int32_t index) {
        PALETTEENTRY entry{};
        EXPECT_EQ(RecordingDeviceRasterExt(raster)->palette->GetEntries(
                      0, static_cast<DWORD>(index), 1, &entry),
                  DD_OK);
        return entry;
    }
    // A 16-bit picture whose every pixel tells where it came from (0 is the colour key).
    static uint32_t PatternPixel(int32_t x, int32_t y) {
        return static_cast<uint32_t>(0x100 * (y + 1) + x + 1);
    }
    static void FillPattern(const Raster* raster) {
        for (int32_t y = 0; y < raster->height; ++y) {
            for (int32_t x = 0; x < raster->width; ++x)
                SetSurfacePixel(raster, x, y, PatternPixel(x, y));
        }
    }
    static void Fill(const Raster* raster, uint32_t value) {
        for (int32_t y = 0; y < raster->height; ++y) {
            for (int32_t x = 0; x < raster->width; ++x)
                SetSurfacePixel(raster, x, y, value);
        }
    }
    // The standard functions called since the last RecordingDeviceClearCalls, in order.
    static std::vector<uint32_t> StandardCalls() {
        std::vector<uint32_t> ids;
        for (const RecordedCall& call : RecordingDeviceCallsOf(RecordedCallKind::StandardFunction))
            ids.push_back(call.id);
        return ids;
    }
    // The last call of one standard function.
    static RecordedCall LastCallOf(uint32_t id) {
        RecordedCall last{};
        for (const RecordedCall& call :
             RecordingDeviceCallsOf(RecordedCallKind::StandardFunction)) {
            if (call.id == id)
                last = call;
        }
        EXPECT_EQ(last.id, id) << "standard function never called";
        return last;
    }
    static bool NothingPending() {
        ErrorRecord error;
        ErrorGet(&error);
        return error.code == ErrorNone;
    }
};
