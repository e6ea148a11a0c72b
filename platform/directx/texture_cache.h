// Decoded copies of texture surfaces for the rasterizer: one ARGB8888 copy per mip level with
// a key bit per texel, rebuilt when the level's memory, the root's memory or colour key, or
// the palette changed since it was decoded. A surface owns its cache; it goes with the
// surface's memory.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/raster/raster_state.h"

namespace platform {

class Surface;

class TextureCache {
  public:
    // The decoded levels of a texture (root) surface, rebuilt where stale; null when the
    // surface has no memory or a format that cannot be sampled. Where the copies' memory
    // cannot be had, std::bad_alloc, noted for the program (out_of_memory.h).
    static const RasterTexture* Refresh(Surface* root);

  private:
    static const RasterTexture* RefreshLevels(Surface* root);

    struct Level {
        std::vector<uint32_t> argb;
        std::vector<uint8_t> keyed;
        std::vector<uint32_t> argbKeyed;  // empty unless opaque and keyed
        // What the copy was decoded from.
        uint64_t levelVersion = 0;
        uint64_t rootVersion = 0;
        const void* palette = nullptr;
        uint64_t paletteVersion = 0;
        bool hasKey = false;
        uint32_t keyLow = 0;
        uint32_t keyHigh = 0;
        bool decoded = false;
        // The raw texels the decoding was made from, kept once a level is decoded a second
        // time (a texture written again and again): a rewrite with the same content then
        // keeps the decoding.
        std::vector<uint8_t> raw;
        uint32_t decodes = 0;
        int bitsPerPixel = 0;
        PixelLayout layout{};
    };
    std::vector<Level> levels_;
    RasterTexture view_{};
};

}  // namespace platform
