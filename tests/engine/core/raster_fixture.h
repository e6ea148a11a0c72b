// Rasters on the recording test device: a started engine and direct access to the
// device's surface memory, so that what the engine did to the pixels is checked
// without going through the engine's own locks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/core/device.h"
#include "engine/core/errors.h"
#include "engine/core/rasters.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_device.h"

class RasterTest : public StartedEngineTest {
  protected:
    static TestSurfaceLevel& Level(const Raster* raster, int32_t level = 0) {
        return TestDeviceRasterSurface(raster)->levels.at(static_cast<size_t>(level));
    }
    // Level-0 pixels in root-surface coordinates.
    static uint32_t SurfacePixel(const Raster* raster, int32_t x, int32_t y) {
        const TestSurface* surface = TestDeviceRasterSurface(raster);
        const TestSurfaceLevel& level = surface->levels[0];
        const int32_t bytes = surface->format.bitCount / 8;
        const uint8_t* p = level.memory.data() + static_cast<size_t>(y) * level.pitch +
                           static_cast<size_t>(x) * bytes;
        uint32_t value = 0;
        for (int32_t b = 0; b < bytes; ++b)
            value |= static_cast<uint32_t>(p[b]) << (8 * b);
        return value;
    }
    static void SetSurfacePixel(const Raster* raster, int32_t x, int32_t y, uint32_t value) {
        TestSurface* surface = TestDeviceRasterSurface(raster);
        TestSurfaceLevel& level = surface->levels[0];
        const int32_t bytes = surface->format.bitCount / 8;
        uint8_t* p = level.memory.data() + static_cast<size_t>(y) * level.pitch +
                     static_cast<size_t>(x) * bytes;
        for (int32_t b = 0; b < bytes; ++b)
            p[b] = static_cast<uint8_t>(value >> (8 * b));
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
    // The standard functions called since the last TestDeviceClearCalls, in order.
    static std::vector<uint32_t> StandardCalls() {
        std::vector<uint32_t> ids;
        for (const DeviceCall& call : TestDeviceCallsOf(DeviceCallKind::StandardFunction))
            ids.push_back(call.id);
        return ids;
    }
    // The last call of one standard function.
    static DeviceCall LastCallOf(uint32_t id) {
        DeviceCall last{};
        for (const DeviceCall& call : TestDeviceCallsOf(DeviceCallKind::StandardFunction)) {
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
