// What the software rasterizer draws with: the state record (every render state and texture
// stage 0 state the device accepts, resolved once per draw), the target memory with its
// scissor, and the decoded texture it samples. The front end (raster_setup.h) and every back
// end read these and nothing else.
#pragma once

#include <cstdint>

#include "platform/base/pixel.h"

namespace platform {

// A texture as the rasterizer samples it: one ARGB8888 copy per mip level, with a key bit
// per texel (1: the raw texel lies inside the texture's colour key). Owned by the texture
// cache (texture_cache.h), valid for one draw.
constexpr uint32_t kRasterMaxLevels = 16;

struct RasterTextureLevel {
    uint32_t width;
    uint32_t height;
    const uint32_t* argb;  // width * height texels, row by row
    const uint8_t* keyed;  // width * height key bits, one byte each
    // For an opaque texture (every alpha 255) with a colour key: the texels with alpha 0
    // where keyed and 255 elsewhere, so that one fetch gives colour and key. Null otherwise.
    const uint32_t* argbKeyed;
};

struct RasterTexture {
    uint32_t levelCount;
    RasterTextureLevel levels[kRasterMaxLevels];
};

// Texture operation of stage 0 for colour or alpha: argument 1 is always the texture,
// argument 2 the diffuse colour.
enum class RasterTexOp : uint8_t { SelectTexture, SelectDiffuse, Modulate };
enum class RasterAddress : uint8_t { Wrap, Mirror, Clamp, Border };
enum class RasterFilter : uint8_t { Point, Linear };
enum class RasterMipFilter : uint8_t { None, Point, Linear };
enum class RasterAlphaFunc : uint8_t { Always, Greater, NotEqual };

// Blend factors, with the device's values 1-11. Source alpha saturated is
// min(As, 1 - Ad) for colour channels and 1 for alpha.
enum class RasterBlend : uint8_t {
    Zero = 1,
    One = 2,
    SrcColour = 3,
    InvSrcColour = 4,
    SrcAlpha = 5,
    InvSrcAlpha = 6,
    DestAlpha = 7,
    InvDestAlpha = 8,
    DestColour = 9,
    InvDestColour = 10,
    SrcAlphaSat = 11,
};
constexpr uint8_t kRasterBlendCount = 11;

struct RasterState {
    bool zTest;   // off when the target has no z buffer
    bool zWrite;  // off when the target has no z buffer
    bool gouraud;
    bool perspective;  // u and v interpolate as u/w, v/w and 1/w
    bool alphaBlend;
    RasterBlend srcBlend;
    RasterBlend destBlend;
    bool alphaTest;
    RasterAlphaFunc alphaFunc;
    uint8_t alphaRef;
    bool colourKey;
    bool fog;
    uint32_t fogColour;  // ARGB; its alpha is not used
    RasterTexOp colourOp;
    RasterTexOp alphaOp;
    RasterAddress address;
    uint32_t borderColour;  // ARGB
    RasterFilter magFilter;
    RasterFilter minFilter;
    RasterMipFilter mipFilter;
    // The bound texture; null when none is bound, and then the texture argument is opaque
    // white.
    const RasterTexture* texture;
};

// True when the texture must be sampled: one is bound and an operation reads it.
inline bool RasterSamplesTexture(const RasterState& state) {
    return state.texture != nullptr && (state.colourOp != RasterTexOp::SelectDiffuse ||
                                        state.alphaOp != RasterTexOp::SelectDiffuse);
}

// The memory drawn into. Pixels outside the scissor (the viewport cut to the target; right
// and bottom exclusive) are never touched.
struct RasterTarget {
    uint8_t* colour;
    int32_t colourPitch;
    int colourBytes;  // 2 or 4
    PixelLayout layout;
    uint8_t* depth;  // null: no z buffer
    int32_t depthPitch;
    int depthBytes;     // 2, 3 or 4
    uint32_t depthMax;  // the largest depth value (65535 for a 16-bit buffer)
    int32_t clipLeft;
    int32_t clipTop;
    int32_t clipRight;
    int32_t clipBottom;
};

}  // namespace platform
