// Font tests: a started engine on the recording device with the toolkit open, the
// BMP reader registered, a scratch folder as the font folder, and files written by the
// tests themselves (texts, and BMPs through the engine's BMP writer). Memory comes from
// the counting memory functions and free-list entries are allocated one by one, so that
// a font left behind shows as live blocks; rasters left behind show as device surfaces.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/toolkit2d/font2d.h"
#include "tests/engine/toolkit2d/toolkit2d_fixture.h"
#include "tests/support/rgba_pixels.h"
#include "tests/support/temp_files.h"

// The raster of the texture of the font's dictionary named name, or null.
Raster* TextureRaster(const Font2D* font, const char* name);

// What the engine holds at one moment: live memory blocks and device surfaces.
struct EngineUsage {
    int64_t liveBlocks;
    size_t surfaces;
    bool operator==(const EngineUsage&) const = default;
};

class FontTest : public ToolkitEngineTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string Path(const std::string& name) const { return folder + "/" + name; }
    void WriteText(const std::string& name, const std::string& text) const;
    // A 24-bit BMP of the pixels (alpha dropped), through the engine's writer.
    void WriteBmp(const std::string& name, int32_t width, int32_t height,
                  const PixelFunction& pixel) const;
    EngineUsage Usage() const;
    // Reads the font and destroys it again: whether there was one. The engine must hold
    // what it held before.
    bool ReadsAndLeavesNothing(const std::string& name);

    TempFolder scratch{"korvel-fonts"};
    std::string folder;  // without its final separator
};
