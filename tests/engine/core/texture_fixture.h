// Texture tests: an engine on the recording device (its device capabilities adjusted by
// the test before it starts), a scratch folder on the image search path with the BMP and PNG
// readers, and image files written by the test itself.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/errors.h"
#include "engine/core/images.h"
#include "engine/core/rasters.h"
#include "engine/core/streams.h"
#include "engine/core/textures.h"
#include "platform/directx/d3dtypes.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/d3d/recording_device.h"
#include "tests/support/file_bytes.h"
#include "tests/support/little_endian_bytes.h"
#include "tests/support/palettised_bmp.h"
#include "tests/support/rgba_pixels.h"
#include "tests/support/temp_files.h"
#include "tests/support/texture_dictionaries.h"

class TextureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        device = RecordingDeviceInstall();
        folder = scratch.Root().string();
        ASSERT_FALSE(folder.empty());
    }
    void TearDown() override { EngineShutDown(); }
    // Starts the engine on the device as the test configured it, with the image search
    // path on the scratch folder and the BMP and PNG readers registered.
    void Start() {
        ASSERT_TRUE(EngineStartOnInstalledRecordingDevice(0, CountingMemoryInstall()));
        if (adjustCaps)
            adjustCaps(RecordingDeviceCaps());
        ASSERT_NE(ImageSetPath((folder + "/").c_str()), nullptr);
        ASSERT_EQ(ImageRegisterFileFormat("bmp", ImageReadBmp, ImageWriteBmp), 1);
        ASSERT_EQ(ImageRegisterFileFormat("png", ImageReadPng, nullptr), 1);
    }
    static ErrorRecord TakeError() {
        ErrorRecord error;
        ErrorGet(&error);
        return error;
    }
    std::string Path(const std::string& name) const { return folder + "/" + name; }

    // A 32-bit PNG of the pixels.
    void WritePng(const std::string& name, int32_t width, int32_t height,
                  const PixelFunction& pixel) const {
        std::vector<uint8_t> rgba;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const Rgba p = pixel(x, y);
                rgba.insert(rgba.end(), p.begin(), p.end());
            }
        }
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(width);
        image.height = static_cast<png_uint_32>(height);
        image.format = PNG_FORMAT_RGBA;
        ASSERT_NE(png_image_write_to_file(&image, Path(name).c_str(), 0, rgba.data(), 0, nullptr),
                  0);
    }
    // A 24-bit BMP (alpha dropped) through the engine's writer.
    void WriteBmp(const std::string& name, int32_t width, int32_t height,
                  const PixelFunction& pixel) const {
        WriteBmpOfPixels(Path(name), width, height, pixel);
    }
    // A 4- or 8-bit BMP of palette indices (palette entries opaque).
    void WritePalettisedBmp(const std::string& name, int32_t width, int32_t height, int32_t bits,
                            const std::vector<Rgba>& palette,
                            const std::function<uint8_t(int32_t, int32_t)>& index) const {
        WriteFileBytes(Path(name), PalettisedBmpBytes(width, height, bits, palette, index));
    }

    // The levels a raster has, counted as the device answers read locks.
    static int32_t LevelCount(Raster* raster) {
        if ((RasterGetFormat(raster) & RasterFormatMipmap) == 0)
            return 1;
        int32_t levels = 0;
        while (RasterLock(raster, static_cast<uint8_t>(levels), RasterLockRead) != nullptr) {
            RasterUnlock(raster);
            ++levels;
        }
        return levels;
    }
    // What a 565 raster keeps of an opaque colour.
    static Rgba As565(Rgba c) {
        return Rgba{static_cast<uint8_t>(c[0] & 0xF8), static_cast<uint8_t>(c[1] & 0xFC),
                    static_cast<uint8_t>(c[2] & 0xF8), 255};
    }

    RecordingDeviceState* device = nullptr;
    // Run on the driver's device description once the engine started.
    std::function<void(D3DDEVICEDESC*)> adjustCaps;
    TempFolder scratch{"korvel-textures"};
    std::string folder;
};
