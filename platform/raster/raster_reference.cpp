// The reference back end: plain per-pixel code.
//
// For each covered pixel, in this order:
// 1. z: the z plane clamped to [0, 1], as the depth value floor(z * max + 0.5); with the z
//    test on, the pixel goes on only when that value is <= the stored one (LESSEQUAL).
// 2. Diffuse colour and alpha from their planes (0-255).
// 3. The texture sample (opaque white when no texture is bound); with the colour key on, a
//    pixel whose nearest texel is keyed is discarded.
// 4. Stage 0: colour and alpha each select the texture, select the diffuse value, or
//    modulate (texture * diffuse / 255).
// 5. Fog: colour = f * colour + (1 - f) * fog colour, f = the fog plane / 255.
// 6. Alpha test on the truncated alpha against the reference value.
// 7. Blending with the destination read back to 8 bits per channel (alpha 255 for a target
//    without alpha): source * source factor + destination * destination factor, clamped.
// 8. Channels truncated to integers and packed into the target (narrower channels take the
//    high bits); z written when z write is on.
// A discarded pixel (key, alpha test, z test) writes neither colour nor z.
#include "platform/raster/raster_reference.h"

#include <cmath>
#include <cstddef>

namespace platform {
namespace {

float Clamp(float value, float high) {
    // NaN becomes 0.
    return value > 0.0f ? (value < high ? value : high) : 0.0f;
}

struct Colour {
    float a;
    float r;
    float g;
    float b;
};

Colour FromArgb(uint32_t argb) {
    return {static_cast<float>(argb >> 24), static_cast<float>((argb >> 16) & 0xFF),
            static_cast<float>((argb >> 8) & 0xFF), static_cast<float>(argb & 0xFF)};
}

// floor() of a texel position, kept inside a range where the address arithmetic is exact.
int64_t TexelFloor(float position) {
    constexpr float kLimit = 1073741824.0f;  // 2^30
    if (!(position > -kLimit)) {
        return position < 0.0f ? -static_cast<int64_t>(kLimit) : 0;  // also NaN
    }
    if (position > kLimit) {
        return static_cast<int64_t>(kLimit);
    }
    return static_cast<int64_t>(std::floor(position));
}

// A texel coordinate through the address mode; -1 means the border colour.
int64_t Address(RasterAddress mode, int64_t t, int64_t size) {
    switch (mode) {
        case RasterAddress::Wrap:
            return ((t % size) + size) % size;
        case RasterAddress::Mirror: {
            int64_t m = ((t % (2 * size)) + 2 * size) % (2 * size);
            return m < size ? m : 2 * size - 1 - m;
        }
        case RasterAddress::Clamp:
            return t < 0 ? 0 : (t >= size ? size - 1 : t);
        case RasterAddress::Border:
        default:
            return (t < 0 || t >= size) ? -1 : t;
    }
}

Colour Fetch(const RasterState& state, const RasterTextureLevel& level, int64_t x, int64_t y) {
    int64_t ax = Address(state.address, x, level.width);
    int64_t ay = Address(state.address, y, level.height);
    if (ax < 0 || ay < 0) {
        return FromArgb(state.borderColour);
    }
    return FromArgb(level.argb[ay * level.width + ax]);
}

bool FetchKey(const RasterState& state, const RasterTextureLevel& level, float u, float v) {
    int64_t ax =
        Address(state.address, TexelFloor(u * static_cast<float>(level.width)), level.width);
    int64_t ay =
        Address(state.address, TexelFloor(v * static_cast<float>(level.height)), level.height);
    if (ax < 0 || ay < 0) {
        return false;  // the border colour is never keyed
    }
    return level.keyed[ay * level.width + ax] != 0;
}

Colour Mix(const Colour& x, const Colour& y, float f) {
    return {x.a + (y.a - x.a) * f, x.r + (y.r - x.r) * f, x.g + (y.g - x.g) * f,
            x.b + (y.b - x.b) * f};
}

// Point: the texel at floor(u * W), floor(v * H). Linear: the four texels around
// (u * W - 0.5, v * H - 0.5), weighted by the fractional position.
Colour Filter(const RasterState& state, const RasterTextureLevel& level, RasterFilter filter,
              float u, float v) {
    float s = u * static_cast<float>(level.width);
    float t = v * static_cast<float>(level.height);
    if (filter == RasterFilter::Point) {
        return Fetch(state, level, TexelFloor(s), TexelFloor(t));
    }
    s -= 0.5f;
    t -= 0.5f;
    int64_t x0 = TexelFloor(s);
    int64_t y0 = TexelFloor(t);
    float fx = Clamp(s - static_cast<float>(x0), 1.0f);
    float fy = Clamp(t - static_cast<float>(y0), 1.0f);
    Colour c00 = Fetch(state, level, x0, y0);
    Colour c10 = Fetch(state, level, x0 + 1, y0);
    Colour c01 = Fetch(state, level, x0, y0 + 1);
    Colour c11 = Fetch(state, level, x0 + 1, y0 + 1);
    // Along x, then along y: equal texels give back exactly their value.
    return Mix(Mix(c00, c10, fx), Mix(c01, c11, fx), fy);
}

float Combine(RasterTexOp op, float texture, float diffuse) {
    switch (op) {
        case RasterTexOp::SelectTexture:
            return texture;
        case RasterTexOp::SelectDiffuse:
            return diffuse;
        case RasterTexOp::Modulate:
        default:
            return texture * diffuse / 255.0f;
    }
}

// One blend factor for a channel: c is the channel's own source or destination value where
// the factor is a colour.
float Factor(RasterBlend factor, float srcChannel, float srcAlpha, float dstChannel,
             float dstAlpha) {
    switch (factor) {
        case RasterBlend::Zero:
            return 0.0f;
        case RasterBlend::One:
            return 1.0f;
        case RasterBlend::SrcColour:
            return srcChannel / 255.0f;
        case RasterBlend::InvSrcColour:
            return 1.0f - srcChannel / 255.0f;
        case RasterBlend::SrcAlpha:
            return srcAlpha / 255.0f;
        case RasterBlend::InvSrcAlpha:
            return 1.0f - srcAlpha / 255.0f;
        case RasterBlend::DestAlpha:
            return dstAlpha / 255.0f;
        case RasterBlend::InvDestAlpha:
            return 1.0f - dstAlpha / 255.0f;
        case RasterBlend::DestColour:
            return dstChannel / 255.0f;
        case RasterBlend::InvDestColour:
            return 1.0f - dstChannel / 255.0f;
        case RasterBlend::SrcAlphaSat:  // min(As, 1 - Ad); 1 for alpha (BlendChannel)
        default:
            return std::fmin(srcAlpha / 255.0f, 1.0f - dstAlpha / 255.0f);
    }
}

float BlendChannel(const RasterState& state, float src, float srcAlpha, float dst, float dstAlpha,
                   bool alphaChannel) {
    float fs = Factor(state.srcBlend, src, srcAlpha, dst, dstAlpha);
    float fd = Factor(state.destBlend, src, srcAlpha, dst, dstAlpha);
    if (alphaChannel) {
        if (state.srcBlend == RasterBlend::SrcAlphaSat) {
            fs = 1.0f;
        }
        if (state.destBlend == RasterBlend::SrcAlphaSat) {
            fd = 1.0f;
        }
    }
    return Clamp(src * fs + dst * fd, 255.0f);
}

uint32_t DepthValue(const RasterTarget& target, float z) {
    double scaled = std::floor(static_cast<double>(Clamp(z, 1.0f)) * target.depthMax + 0.5);
    return static_cast<uint32_t>(scaled);
}

// Shades one covered pixel. dx and dy: the pixel's offset from the plane origin.
void ShadePixel(const RasterState& state, const RasterTarget& target, int32_t x, int32_t y,
                const RasterPlane* planes, float dx, float dy) {
    uint8_t* depthAddress = nullptr;
    uint32_t depth = 0;
    if (state.zTest || state.zWrite) {
        depthAddress = target.depth + static_cast<ptrdiff_t>(y) * target.depthPitch +
                       static_cast<ptrdiff_t>(x) * target.depthBytes;
        depth = DepthValue(target, RasterPlaneAt(planes[kAttrZ], dx, dy));
        if (state.zTest && depth > ReadRawPixel(depthAddress, target.depthBytes)) {
            return;
        }
    }

    Colour diffuse{Clamp(RasterPlaneAt(planes[kAttrA], dx, dy), 255.0f),
                   Clamp(RasterPlaneAt(planes[kAttrR], dx, dy), 255.0f),
                   Clamp(RasterPlaneAt(planes[kAttrG], dx, dy), 255.0f),
                   Clamp(RasterPlaneAt(planes[kAttrB], dx, dy), 255.0f)};
    Colour texel{255.0f, 255.0f, 255.0f, 255.0f};
    if (RasterSamplesTexture(state)) {
        const RasterPlane& pu = planes[kAttrU];
        const RasterPlane& pv = planes[kAttrV];
        float u = RasterPlaneAt(pu, dx, dy);
        float v = RasterPlaneAt(pv, dx, dy);
        float dudx = pu.dx, dvdx = pv.dx, dudy = pu.dy, dvdy = pv.dy;
        if (state.perspective) {
            const RasterPlane& pq = planes[kAttrQ];
            float q = RasterPlaneAt(pq, dx, dy);
            u /= q;
            v /= q;
            // d(U/Q) = (dU - u dQ) / Q
            dudx = (pu.dx - u * pq.dx) / q;
            dvdx = (pv.dx - v * pq.dx) / q;
            dudy = (pu.dy - u * pq.dy) / q;
            dvdy = (pv.dy - v * pq.dy) / q;
        }
        RasterTexel sample =
            RasterReferenceSample(state, *state.texture, u, v, dudx, dvdx, dudy, dvdy);
        if (state.colourKey && sample.keyed) {
            return;
        }
        texel = {sample.a, sample.r, sample.g, sample.b};
    }

    Colour out{
        Combine(state.alphaOp, texel.a, diffuse.a), Combine(state.colourOp, texel.r, diffuse.r),
        Combine(state.colourOp, texel.g, diffuse.g), Combine(state.colourOp, texel.b, diffuse.b)};
    if (state.fog) {
        float f = Clamp(RasterPlaneAt(planes[kAttrFog], dx, dy), 255.0f) / 255.0f;
        Colour fog = FromArgb(state.fogColour);
        out.r = f * out.r + (1.0f - f) * fog.r;
        out.g = f * out.g + (1.0f - f) * fog.g;
        out.b = f * out.b + (1.0f - f) * fog.b;
    }
    out = {Clamp(out.a, 255.0f), Clamp(out.r, 255.0f), Clamp(out.g, 255.0f), Clamp(out.b, 255.0f)};

    if (state.alphaTest) {
        uint32_t alpha = static_cast<uint32_t>(out.a);
        bool pass = state.alphaFunc == RasterAlphaFunc::Greater    ? alpha > state.alphaRef
                    : state.alphaFunc == RasterAlphaFunc::NotEqual ? alpha != state.alphaRef
                                                                   : true;
        if (!pass) {
            return;
        }
    }

    uint8_t* colourAddress = target.colour + static_cast<ptrdiff_t>(y) * target.colourPitch +
                             static_cast<ptrdiff_t>(x) * target.colourBytes;
    if (state.alphaBlend) {
        Colour dst =
            FromArgb(UnpackArgb(ReadRawPixel(colourAddress, target.colourBytes), target.layout));
        Colour src = out;
        out.r = BlendChannel(state, src.r, src.a, dst.r, dst.a, false);
        out.g = BlendChannel(state, src.g, src.a, dst.g, dst.a, false);
        out.b = BlendChannel(state, src.b, src.a, dst.b, dst.a, false);
        out.a = BlendChannel(state, src.a, src.a, dst.a, dst.a, true);
    }
    uint32_t argb = static_cast<uint32_t>(out.a) << 24 | static_cast<uint32_t>(out.r) << 16 |
                    static_cast<uint32_t>(out.g) << 8 | static_cast<uint32_t>(out.b);
    WriteRawPixel(colourAddress, target.colourBytes, PackArgb(argb, target.layout));
    if (state.zWrite) {
        WriteRawPixel(depthAddress, target.depthBytes, depth);
    }
}

void DrawTriangle(const RasterState& state, const RasterTarget& target, const RasterTriangle& t) {
    for (int32_t y = t.minY; y < t.maxY; ++y) {
        for (int32_t x = t.minX; x < t.maxX; ++x) {
            bool inside = true;
            for (const RasterEdge& e : t.edges) {
                inside = inside && e.c + e.stepX * x + e.stepY * y >= 0;
            }
            if (inside) {
                ShadePixel(state, target, x, y, t.planes, RasterPlaneOffset(x, t.originX16),
                           RasterPlaneOffset(y, t.originY16));
            }
        }
    }
}

void DrawLine(const RasterState& state, const RasterTarget& target, const RasterLine& line) {
    for (int32_t m = line.first; m <= line.last; ++m) {
        int32_t n = RasterLineMinor(line, m);
        int32_t x = line.xMajor ? m : n;
        int32_t y = line.xMajor ? n : m;
        if (x < target.clipLeft || x >= target.clipRight || y < target.clipTop ||
            y >= target.clipBottom) {
            continue;
        }
        ShadePixel(state, target, x, y, line.planes, RasterPlaneOffset(m, line.origin16), 0.0f);
    }
}

void DrawTriangles(const RasterState& state, const RasterTarget& target,
                   const RasterTriangle* triangles, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        DrawTriangle(state, target, triangles[i]);
    }
}

const RasterBackend kReference = {"reference", DrawTriangles, DrawLine};

}  // namespace

const RasterBackend& RasterReferenceBackend() {
    return kReference;
}

// Level of detail: lambda = log2 of the larger of the pixel's footprints along x and y, in
// texels of level 0. lambda <= 0 magnifies from level 0; otherwise the minification filter
// works on level 0 (no mip filter), on level round(lambda) (point), or blends levels
// floor(lambda) and floor(lambda) + 1 (linear); levels clamp to the chain. The key bit comes
// from the texel that point sampling of the nearest level would take.
RasterTexel RasterReferenceSample(const RasterState& state, const RasterTexture& texture, float u,
                                  float v, float dudx, float dvdx, float dudy, float dvdy) {
    const RasterTextureLevel& base = texture.levels[0];
    float w = static_cast<float>(base.width);
    float h = static_cast<float>(base.height);
    float footprintX = std::sqrt((dudx * w) * (dudx * w) + (dvdx * h) * (dvdx * h));
    float footprintY = std::sqrt((dudy * w) * (dudy * w) + (dvdy * h) * (dvdy * h));
    float rho = std::fmax(footprintX, footprintY);
    float lambda = rho > 0.0f ? std::log2(rho) : -1.0f;
    if (!std::isfinite(lambda)) {
        lambda = rho > 0.0f ? 1000.0f : -1.0f;  // an infinite footprint takes the last level
    }
    int last = static_cast<int>(texture.levelCount) - 1;
    Colour colour;
    int keyLevel = 0;
    if (lambda <= 0.0f) {
        colour = Filter(state, base, state.magFilter, u, v);
    } else if (state.mipFilter == RasterMipFilter::None || last == 0) {
        colour = Filter(state, base, state.minFilter, u, v);
    } else if (state.mipFilter == RasterMipFilter::Point) {
        float nearest = std::floor(lambda + 0.5f);
        keyLevel = nearest >= static_cast<float>(last) ? last : static_cast<int>(nearest);
        colour = Filter(state, texture.levels[keyLevel], state.minFilter, u, v);
    } else {
        float lower = std::floor(lambda);
        if (lower >= static_cast<float>(last)) {
            keyLevel = last;
            colour = Filter(state, texture.levels[last], state.minFilter, u, v);
        } else {
            int l0 = static_cast<int>(lower);
            float f = lambda - lower;
            colour = Mix(Filter(state, texture.levels[l0], state.minFilter, u, v),
                         Filter(state, texture.levels[l0 + 1], state.minFilter, u, v), f);
            keyLevel = f < 0.5f ? l0 : l0 + 1;
        }
    }
    return {colour.a, colour.r, colour.g, colour.b,
            FetchKey(state, texture.levels[keyLevel], u, v)};
}

}  // namespace platform
