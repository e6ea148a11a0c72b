// The fast back end's traversal and pixel kernel, written once over vector types and
// compiled once per instruction set: raster_fast_sse2.cpp (4 lanes) and raster_fast_avx2.cpp
// (8 lanes, built with -mavx2). Each includes its lane header (raster_fast_lanes4.h or
// raster_fast_lanes8.h: the vector types and the primitives that differ per instruction set)
// and then this file with KORVEL_FAST_NS naming the lane header's namespace.
//
// Every value is computed with the reference path's float expressions in the same order
// (raster_reference.cpp), so colours mostly agree bit for bit; coverage always does. The one
// departure: the level of detail is chosen once per run of kLodRun (16) pixels of a row, at
// the run's middle pixel (LodAt, SampleLod; raster_fast.h states the tolerances: 96.5 % of
// the pixels of draws that choose levels within 2 steps, measured 96.6 %; 62 % on long rows
// of a steeply receding wall, measured 66.9-68.3 %, where runs of 32 keep 52 %).
//
// Layout:
// - KernelConfig: which features a kernel instantiation has fixed (on or off) and which it
//   reads from the state at run time (Dyn). The generic kernel has everything Dyn.
// - ShadeChunk: one chunk of kLanes pixels of a row: early z, texture, stage 0, fog, alpha
//   test, blend, pack, z write.
// - DrawTriangle: rows cut into exact spans by the edge functions, spans cut into chunks.
#if !defined(KORVEL_FAST_NS)
#error "include a lane header and define KORVEL_FAST_NS before including raster_fast_kernel.h"
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/raster/raster_fast.h"
#include "platform/raster/raster_reference.h"

namespace platform::KORVEL_FAST_NS {
namespace {

// ---- Vector helpers common to both lane widths ---------------------------------------------

inline VF SplatF(float v) {
    return VF{} + v;
}
inline VI SplatI(int32_t v) {
    return VI{} + v;
}
inline VI LaneIndex() {
    VI r;
    for (int i = 0; i < kLanes; ++i) {
        r[i] = i;
    }
    return r;
}
inline VF ToFloat(VI v) {
    return __builtin_convertvector(v, VF);
}
inline VI Truncate(VF v) {
    return __builtin_convertvector(v, VI);
}
constexpr int kAllLanes = (1 << kLanes) - 1;

// 1 / v to about 1 part in 2^22: the estimate and one Newton step (cheaper than a division).
inline VF Reciprocal(VF v) {
    VF r = ReciprocalEstimate(v);
    return r * (2.0f - v * r);
}

// The reference's Clamp: [0, high], NaN to 0.
inline VF Clamp(VF v, float high) {
    return Min(Max(v, VF{}), SplatF(high));
}

inline VF Mix(VF x, VF y, VF f) {
    return x + (y - x) * f;
}

// The reference's TexelFloor: floor within +-2^30, NaN to 0.
inline VI TexelFloor(VF position) {
    const VF limit = SplatF(1073741824.0f);
    VF t = position > -limit ? position : (position < 0.0f ? -limit : VF{});
    t = t > limit ? limit : t;
    VI i = Truncate(t);
    return i + (ToFloat(i) > t);  // true is -1
}

// log2 of a mantissa m in [1, 2), to about 2e-5: a polynomial of degree 5 in t = m - 1 (a
// least-squares fit at Chebyshev points, exact at 1), evaluated in Estrin's order, which
// waits on three products in a row where Horner's waits on five. Level of detail needs no
// more: an error of 1e-5 moves a mix of two levels by 0.003 steps. Inline, where a call to
// the library's log2f costs more than the rest of the choice. T: float or VF (the same
// operations in each lane).
template <typename T>
inline T Log2OfMantissa(T m) {
    const T t = m - 1.0f;  // [0, 1)
    const T t2 = t * t;
    const T low = 1.4418799f - 0.708865218f * t;
    const T middle = 0.41524556f - 0.193516524f * t;
    const T high = 0.0452682925f * t2;
    return t * (low + t2 * (middle + high));
}

// ---- Configuration ------------------------------------------------------------------------

enum class Opt : uint8_t { Off, On, Dyn };
enum class TargetKind : uint8_t { Argb32, Packed16 };
// Texture sampling: none, one level with one filter (point or bilinear), or the full level of
// detail selection.
enum class TexKind : uint8_t { None, Point, Linear, Lod };
enum class AddrKind : uint8_t { WrapPow2, Any };
enum class BlendKind : uint8_t { Off, SrcAlpha, Dyn };

struct KernelConfig {
    TargetKind target;
    Opt zTest;
    Opt zWrite;
    Opt gouraud;
    TexKind tex;
    AddrKind addr;
    Opt key;
    Opt alphaTest;
    BlendKind blend;
    Opt fog;
    Opt modulate;  // colour and alpha operations both modulate (alpha: where it is seen)
};

constexpr bool Enabled(Opt o, bool dynamic) {
    return o == Opt::On || (o == Opt::Dyn && dynamic);
}

// ---- Per-triangle context -----------------------------------------------------------------

struct Level {
    const uint32_t* texels;
    const uint8_t* keyed;
    bool keyInAlpha;  // texels carry the key as alpha 0 (the texture itself is opaque)
    int32_t width;
    int32_t height;
    int32_t widthShift;  // log2(width) when both sizes are powers of two
    bool pow2;
    bool wholeWords;  // width * height is a multiple of 4
    float fw;
    float fh;
    float fw256;  // fw * 256 and fh * 256: texel positions in 1/256
    float fh256;
};

// What a draw's state and target mean for the kernels, resolved once per draw.
struct DrawState {
    bool zTest, zWrite, gouraud, perspective, key, alphaTest, blend, fog, modulate;
    bool alphaDiffuse;  // with modulate: alpha is the diffuse alpha, not the product
    RasterAlphaFunc alphaFunc;
    int32_t alphaRef;
    RasterTexOp colourOp, alphaOp;
    RasterAddress address;
    uint32_t border;
    RasterFilter magFilter, minFilter;
    RasterMipFilter mipFilter;
    RasterBlend srcBlend, destBlend;
    float fogR, fogG, fogB;
    double depthMax;
    PixelLayout layout;
    bool targetAlpha;
    int32_t levelCount;
    const Level* levels;
};

// A triangle or line being drawn: the draw's state and the primitive's planes.
struct Context : DrawState {
    const RasterPlane* planes;
    VF a0Z;             // z's a0 in every lane (the other planes start from rowStart)
    VF dx[kAttrCount];  // the planes' dx in every lane
    // Of the current row, for the attributes used: dy * (the row's offset), and a0 plus that for
    // the attributes other than z. Kept as scalars (broadcast where used), so that a row's
    // set-up is a few scalar products.
    float a0Scalar[kAttrCount];
    float row[kAttrCount];
    float rowStart[kAttrCount];
    float flat[4];    // clamped A, R, G, B of a flat triangle
    VF fogColour[3];  // R, G, B in every lane
    VF depthScale;    // depthMax in every lane
    // The level of detail's terms (LodAt), along x ([0]) and y ([1]): the u plane's slope
    // times level 0's width W, the v plane's times its height H, the q plane's times W and H.
    float lodU[2], lodV[2], lodQW[2], lodQH[2];
};

// Which targets and z buffers the kernels address directly.
bool TargetSupported(const RasterState& state, const RasterTarget& target, TargetKind* kind) {
    if ((state.zTest || state.zWrite) && (target.depth == nullptr || target.depthBytes != 2)) {
        return false;
    }
    const PixelLayout& l = target.layout;
    if (target.colourBytes == 4) {
        *kind = TargetKind::Argb32;
        return l.red.mask == 0x00FF0000u && l.green.mask == 0x0000FF00u &&
               l.blue.mask == 0x000000FFu && (l.alpha.mask == 0 || l.alpha.mask == 0xFF000000u);
    }
    if (target.colourBytes == 2) {
        *kind = TargetKind::Packed16;
        // Channels of 4 to 8 bits expand back to 8 bits with one shift pair.
        auto fits = [](const ChannelMask& c) { return c.bits >= 4 && c.bits <= 8; };
        return fits(l.red) && fits(l.green) && fits(l.blue) && (l.alpha.bits == 0 || fits(l.alpha));
    }
    return false;
}

// Whether a pixel's alpha can change anything: blending or the alpha test reads it, or the
// target stores it. When none does, the alpha operation is of no account (the driver picks
// one per texture format, and a texture without alpha would otherwise keep the village's
// draws out of the modulating kernels).
bool AlphaSeen(const RasterState& state, const RasterTarget& target) {
    return state.alphaBlend || (state.alphaTest && state.alphaFunc != RasterAlphaFunc::Always) ||
           target.layout.alpha.bits != 0;
}

// Colour modulates, and alpha modulates, takes the diffuse alpha (the driver's choice for
// vertex alpha over a texture without alpha; DrawState::alphaDiffuse) or is never seen.
bool Modulates(const RasterState& state, const RasterTarget& target) {
    return state.colourOp == RasterTexOp::Modulate &&
           (state.alphaOp != RasterTexOp::SelectTexture || !AlphaSeen(state, target));
}

// levels: room for the texture's levels, which must outlive the draw state.
void MakeDrawState(const RasterState& state, const RasterTarget& target, Level* levels,
                   DrawState* c) {
    c->zTest = state.zTest;
    c->zWrite = state.zWrite;
    c->gouraud = state.gouraud;
    const bool textured = RasterSamplesTexture(state);
    c->perspective = textured && state.perspective;
    c->key = textured && state.colourKey;
    c->alphaTest = state.alphaTest && state.alphaFunc != RasterAlphaFunc::Always;
    c->blend = state.alphaBlend;
    c->fog = state.fog;
    c->modulate = Modulates(state, target);
    c->alphaDiffuse = state.alphaOp == RasterTexOp::SelectDiffuse;
    c->alphaFunc = state.alphaFunc;
    c->alphaRef = state.alphaRef;
    c->colourOp = state.colourOp;
    c->alphaOp = state.alphaOp;
    c->address = state.address;
    c->border = state.borderColour;
    c->magFilter = state.magFilter;
    c->minFilter = state.minFilter;
    c->mipFilter = state.mipFilter;
    c->srcBlend = state.srcBlend;
    c->destBlend = state.destBlend;
    c->fogR = static_cast<float>((state.fogColour >> 16) & 0xFF);
    c->fogG = static_cast<float>((state.fogColour >> 8) & 0xFF);
    c->fogB = static_cast<float>(state.fogColour & 0xFF);
    c->depthMax = target.depthMax;
    c->layout = target.layout;
    c->targetAlpha = target.layout.alpha.bits != 0;
    c->levelCount = 0;
    c->levels = levels;
    if (textured) {
        c->levelCount = static_cast<int32_t>(state.texture->levelCount);
        // With the key on and an opaque texture, one fetch gives colour and key (the border
        // colour is never keyed, so not with the border mode).
        bool keyInAlpha = c->key && state.address != RasterAddress::Border;
        for (int32_t i = 0; i < c->levelCount; ++i) {
            keyInAlpha = keyInAlpha && state.texture->levels[i].argbKeyed != nullptr;
        }
        for (int32_t i = 0; i < c->levelCount; ++i) {
            const RasterTextureLevel& src = state.texture->levels[i];
            Level& l = levels[i];
            l.texels = keyInAlpha ? src.argbKeyed : src.argb;
            l.keyed = src.keyed;
            l.keyInAlpha = keyInAlpha;
            l.width = static_cast<int32_t>(src.width);
            l.height = static_cast<int32_t>(src.height);
            l.pow2 = (src.width & (src.width - 1)) == 0 && (src.height & (src.height - 1)) == 0;
            l.widthShift = l.pow2 ? __builtin_ctz(src.width) : 0;
            l.wholeWords = (uint64_t{src.width} * src.height) % 4 == 0;
            l.fw = static_cast<float>(src.width);
            l.fh = static_cast<float>(src.height);
            l.fw256 = l.fw * 256.0f;
            l.fh256 = l.fh * 256.0f;
        }
    }
}

void MakeContext(const DrawState& draw, const RasterPlane* planes, Context* c) {
    static_cast<DrawState&>(*c) = draw;
    c->planes = planes;
    c->a0Z = SplatF(planes[kAttrZ].a0);
    for (int a = 0; a < kAttrCount; ++a) {
        c->a0Scalar[a] = planes[a].a0;
        c->dx[a] = SplatF(planes[a].dx);
    }
    auto clamp = [](float v) { return v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f; };
    c->flat[0] = clamp(planes[kAttrA].a0);
    c->flat[1] = clamp(planes[kAttrR].a0);
    c->flat[2] = clamp(planes[kAttrG].a0);
    c->flat[3] = clamp(planes[kAttrB].a0);
    c->depthScale = SplatF(static_cast<float>(draw.depthMax));
    c->fogColour[0] = SplatF(draw.fogR);
    c->fogColour[1] = SplatF(draw.fogG);
    c->fogColour[2] = SplatF(draw.fogB);
    if (draw.levelCount > 0) {
        const float w = draw.levels[0].fw;
        const float h = draw.levels[0].fh;
        const RasterPlane& u = planes[kAttrU];
        const RasterPlane& v = planes[kAttrV];
        const RasterPlane& q = planes[kAttrQ];
        c->lodU[0] = u.dx * w;
        c->lodU[1] = u.dy * w;
        c->lodV[0] = v.dx * h;
        c->lodV[1] = v.dy * h;
        c->lodQW[0] = q.dx * w;
        c->lodQW[1] = q.dy * w;
        c->lodQH[0] = q.dx * h;
        c->lodQH[1] = q.dy * h;
    }
}

// Planes evaluated as the reference does: z as (a0 + dx * x) + dy * y; the others fused where
// the instruction set has it.
__attribute__((always_inline)) inline VF PlaneAt(const Context& c, int k, VF fx) {
    return k == kAttrZ ? (c.a0Z + c.dx[k] * fx) + Broadcast(c.row[k])
                       : MulAdd(c.dx[k], fx, Broadcast(c.rowStart[k]));
}

// ---- Texture sampling ---------------------------------------------------------------------

struct Colour {
    VF a, r, g, b;
};

inline Colour Unpack(VI argb) {
    VU u = reinterpret_cast<VU>(argb);
    return {ToFloat(reinterpret_cast<VI>(u >> 24)), ToFloat(reinterpret_cast<VI>((u >> 16) & 0xFF)),
            ToFloat(reinterpret_cast<VI>((u >> 8) & 0xFF)),
            ToFloat(reinterpret_cast<VI>(u & 0xFF))};
}

inline Colour Mix(const Colour& x, const Colour& y, VF f) {
    return {Mix(x.a, y.a, f), Mix(x.r, y.r, f), Mix(x.g, y.g, f), Mix(x.b, y.b, f)};
}

inline Colour Select(VI m, const Colour& x, const Colour& y) {
    return {m ? x.a : y.a, m ? x.r : y.r, m ? x.g : y.g, m ? x.b : y.b};
}

// A texel coordinate through the address mode; -1 for the border.
template <AddrKind A>
__attribute__((always_inline)) inline VI Address(const Context& c, VI t, int32_t size, bool pow2) {
    if (A == AddrKind::WrapPow2) {
        return t & (size - 1);
    }
    switch (c.address) {
        case RasterAddress::Wrap:
            if (pow2) {
                return t & (size - 1);
            }
            for (int i = 0; i < kLanes; ++i) {
                t[i] = ((t[i] % size) + size) % size;
            }
            return t;
        case RasterAddress::Mirror:
            if (pow2) {
                VI m = t & (2 * size - 1);
                return m < size ? m : (2 * size - 1) - m;
            }
            for (int i = 0; i < kLanes; ++i) {
                int32_t m = ((t[i] % (2 * size)) + 2 * size) % (2 * size);
                t[i] = m < size ? m : 2 * size - 1 - m;
            }
            return t;
        case RasterAddress::Clamp: {
            VI top = SplatI(size - 1);
            t = t < 0 ? VI{} : t;
            return t > top ? top : t;
        }
        case RasterAddress::Border:
        default:
            return ((t < 0) | (t >= size)) ? SplatI(-1) : t;
    }
}

// Texels at addressed coordinates; the border colour where either is -1.
template <AddrKind A>
__attribute__((always_inline)) inline VI Fetch(const Context& c, const Level& l, VI x, VI y) {
    if (A == AddrKind::WrapPow2) {
        return Gather(l.texels, (y << l.widthShift) | x);
    }
    VI outside = (x < 0) | (y < 0);
    VI index = outside ? VI{} : y * l.width + x;
    VI texel = Gather(l.texels, index);
    return outside ? SplatI(static_cast<int32_t>(c.border)) : texel;
}

template <AddrKind A>
__attribute__((always_inline)) inline VI FetchKey(const Level& l, VI x, VI y) {
    if (A == AddrKind::WrapPow2) {
        return GatherBytes(l.keyed, (y << l.widthShift) | x, l.wholeWords) != 0;
    }
    VI outside = (x < 0) | (y < 0);  // the border colour is never keyed
    VI keyed = GatherBytes(l.keyed, outside ? VI{} : y * l.width + x, l.wholeWords) != 0;
    return outside ? VI{} : keyed;
}

// Two channels of each lane in the 16-bit halves of a word: alpha and green (ag), red and
// blue (rb), in units of kBilinearUnit.
struct Pairs {
    VU rb, ag;
};

// The four texels weighted along x, then along y, by weights in 1/256 (0-255), two channels
// at a time in the 16-bit halves of each lane. Against the reference's float weights this is
// within about one step.
inline Pairs BilinearSums(VI t00, VI t10, VI t01, VI t11, VI wx, VI wy) {
    const VU low = reinterpret_cast<VU>(SplatI(0x00FF00FF));
    auto rb = [&](VI t) { return reinterpret_cast<VU>(t) & low; };
    auto ag = [&](VI t) { return (reinterpret_cast<VU>(t) >> 8) & low; };
    return {BilinearPairs(rb(t00), rb(t10), rb(t01), rb(t11), wx, wy),
            BilinearPairs(ag(t00), ag(t10), ag(t01), ag(t11), wx, wy)};
}

inline Colour FromPairs(const Pairs& p) {
    auto channel = [&](VU v) { return ToFloat(reinterpret_cast<VI>(v)) * kBilinearUnit; };
    return {channel(p.ag >> 16), channel(p.rb >> 16), channel(p.ag & 0xFFFF),
            channel(p.rb & 0xFFFF)};
}

// The bilinear corners of a wrapped power-of-two texture as horizontal pairs: one 64-bit
// fetch gives a texel and its right neighbour, unless some lane's left texel is the last of
// its row (the neighbour then wraps to the row's start); false then, and nothing is fetched.
__attribute__((always_inline)) inline bool FetchPairs(const Level& l, VI x, VI y0, VI y1, VI* t00,
                                                      VI* t10, VI* t01, VI* t11) {
    if (!kFetchesTexelPairs || MaskBits(x == l.width - 1) != 0) {
        return false;
    }
    FetchTexelPairs(l.texels, (y0 << l.widthShift) | x, t00, t10);
    FetchTexelPairs(l.texels, (y1 << l.widthShift) | x, t01, t11);
    return true;
}

// One level with the bilinear filter, as channel pairs. keyed (when not null) receives the
// key of the corner nearest to the sample point (the texel point sampling takes). The alpha
// of a level that carries the key in alpha is left as it comes (FromLevelPairs sets it).
// scaled: u and v come multiplied by fw256 and fh256 (wrapped power-of-two sizes only).
template <AddrKind A>
__attribute__((always_inline)) inline Pairs SampleLevelPairs(const Context& c, const Level& l, VF u,
                                                             VF v, VI* keyed, bool scaled = false) {
    VF s = u * l.fw;
    VF t = v * l.fh;
    auto floor = [](VF v) { return A == AddrKind::WrapPow2 ? FloorWrapped(v) : TexelFloor(v); };
    // Texel positions u * W - 0.5 split into a whole texel and a weight in 1/256.
    VI x0, y0, wx, wy;
    if (A == AddrKind::WrapPow2) {
        // In fixed point with 8 fractional bits (wrapping makes far positions harmless). The
        // sizes are powers of two, so u * (w * 256) is (u * w) * 256 exactly.
        VI sx = RoundToInt(scaled ? u : u * l.fw256) - 128;
        VI sy = RoundToInt(scaled ? v : v * l.fh256) - 128;
        x0 = sx >> 8;
        y0 = sy >> 8;
        wx = sx & 255;
        wy = sy & 255;
    } else {
        s -= 0.5f;
        t -= 0.5f;
        x0 = floor(s);
        y0 = floor(t);
        wx = Truncate(Min(Clamp(s - ToFloat(x0), 1.0f) * 256.0f + 0.5f, SplatF(255.0f)));
        wy = Truncate(Min(Clamp(t - ToFloat(y0), 1.0f) * 256.0f + 0.5f, SplatF(255.0f)));
    }
    VI ax0 = Address<A>(c, x0, l.width, l.pow2);
    VI ax1 = Address<A>(c, x0 + 1, l.width, l.pow2);
    VI ay0 = Address<A>(c, y0, l.height, l.pow2);
    VI ay1 = Address<A>(c, y0 + 1, l.height, l.pow2);
    VI t00, t10, t01, t11;
    if (A == AddrKind::WrapPow2 && !FetchPairs(l, ax0, ay0, ay1, &t00, &t10, &t01, &t11)) {
        t00 = Fetch<A>(c, l, ax0, ay0);
        t10 = Fetch<A>(c, l, ax1, ay0);
        t01 = Fetch<A>(c, l, ax0, ay1);
        t11 = Fetch<A>(c, l, ax1, ay1);
    } else if (A != AddrKind::WrapPow2) {
        t00 = Fetch<A>(c, l, ax0, ay0);
        t10 = Fetch<A>(c, l, ax1, ay0);
        t01 = Fetch<A>(c, l, ax0, ay1);
        t11 = Fetch<A>(c, l, ax1, ay1);
    }
    if (keyed != nullptr) {
        if (l.keyInAlpha) {
            VI right = wx >= 128;
            VI nearest = wy >= 128 ? (right ? t11 : t01) : (right ? t10 : t00);
            *keyed = (reinterpret_cast<VU>(nearest) >> 24) == 0;
        } else {
            *keyed = FetchKey<A>(l, wx >= 128 ? ax1 : ax0, wy >= 128 ? ay1 : ay0);
        }
    }
    return BilinearSums(t00, t10, t01, t11, wx, wy);
}

// Channel pairs of a level as colours; a level that carries the key in alpha is opaque.
inline Colour FromLevelPairs(const Level& l, const Pairs& p) {
    Colour colour = FromPairs(p);
    if (l.keyInAlpha) {
        colour.a = SplatF(255.0f);
    }
    return colour;
}

// One level with one filter. keyed (when not null) receives the key of the texel that point
// sampling takes, which for the bilinear filter is the corner nearest to the sample point.
// scaled: u and v come multiplied by the level's size (point) or 256 times it (bilinear);
// only with wrapped power-of-two sizes.
template <AddrKind A>
__attribute__((always_inline)) inline Colour SampleLevel(const Context& c, const Level& l,
                                                         RasterFilter filter, VF u, VF v, VI* keyed,
                                                         bool scaled = false) {
    if (filter == RasterFilter::Point) {
        auto floor = [](VF v) { return A == AddrKind::WrapPow2 ? FloorWrapped(v) : TexelFloor(v); };
        VI x = Address<A>(c, floor(scaled ? u : u * l.fw), l.width, l.pow2);
        VI y = Address<A>(c, floor(scaled ? v : v * l.fh), l.height, l.pow2);
        VI texel = Fetch<A>(c, l, x, y);
        if (l.keyInAlpha) {
            if (keyed != nullptr) {
                *keyed = (reinterpret_cast<VU>(texel) >> 24) == 0;
            }
            texel |= static_cast<int32_t>(0xFF000000u);
        } else if (keyed != nullptr) {
            *keyed = FetchKey<A>(l, x, y);
        }
        return Unpack(texel);
    }
    return FromLevelPairs(l, SampleLevelPairs<A>(c, l, u, v, keyed, scaled));
}

// The level of detail of a run of pixels: the levels sampled, their mix and the filter.
struct LodChoice {
    RasterFilter filter;
    int32_t level0;
    int32_t level1;
    int32_t keyLevel;  // the level whose key counts
    float fraction;    // of level1 (0: level0 alone)
    int32_t weight;    // the fraction in 1/256 (0-255)
};

// The levels of detail of kLanes runs, lane by lane (LodsAt).
struct LodLanes {
    int32_t filter[kLanes];
    int32_t level0[kLanes];
    int32_t level1[kLanes];
    int32_t keyLevel[kLanes];
    float fraction[kLanes];
    int32_t weight[kLanes];

    LodChoice At(int lane) const {
        return {static_cast<RasterFilter>(filter[lane]),
                level0[lane],
                level1[lane],
                keyLevel[lane],
                fraction[lane],
                weight[lane]};
    }
};

// The reference's choice (RasterReferenceSample) for footprints whose larger squares, in
// texels of level 0, are rho2, one per lane. lambda is log2 of the footprint, half the log2 of
// rho2 (no square roots): rho2 = 2^e * m with m in [1, 2) gives lambda = (e + log2 m) / 2, so
// that the levels come from e alone and only a linear mix needs log2 m. Every lane computes
// every case and keeps its own (a lane's value never depends on another's).
inline void ChooseLods(const Context& c, VF rho2, LodLanes* out) {
    const VI last = SplatI(c.levelCount - 1);
    VI level0{}, level1{}, keyLevel{}, weight{};
    VF fraction{};
    if (c.mipFilter != RasterMipFilter::None && c.levelCount > 1) {
        const VU bits = reinterpret_cast<VU>(rho2);
        const VI e = reinterpret_cast<VI>(bits >> 23) - 127;  // >= 0 where it is kept
        if (c.mipFilter == RasterMipFilter::Point) {
            // round(lambda) = floor((e + log2 m + 1) / 2) = (e + 1) / 2.
            const VI nearest = (e + 1) >> 1;
            level0 = keyLevel = last < nearest ? last : nearest;
        } else {
            const VI lower = e >> 1;
            const VF m = reinterpret_cast<VF>((bits & 0x007FFFFFu) | 0x3F800000u);
            const VF mix = 0.5f * (ToFloat(e - 2 * lower) + Log2OfMantissa(m));
            const VF limit = SplatF(0.99999994f);
            const VF f = limit < mix ? limit : mix;
            const VI w = Truncate(f * 256.0f + 0.5f);
            const VI top = lower >= last;  // the last level alone
            level0 = top ? last : lower;
            level1 = top ? VI{} : lower + 1;
            fraction = top ? VF{} : f;
            keyLevel = top ? last : (f < 0.5f ? lower : lower + 1);
            weight = top ? VI{} : (w > 255 ? SplatI(255) : w);
        }
        // An infinite footprint takes the last level.
        const VI infinite = ~(rho2 < INFINITY);
        level0 = infinite ? last : level0;
        keyLevel = infinite ? last : keyLevel;
        level1 = infinite ? VI{} : level1;
        fraction = infinite ? VF{} : fraction;
        weight = infinite ? VI{} : weight;
    }
    // lambda <= 0, or no footprint at all (NaN included): level 0 with the magnification
    // filter. Otherwise the minification filter (level 0 alone without mip levels).
    const VI magnified = ~(rho2 > 1.0f);
    const VI filter = magnified ? SplatI(static_cast<int32_t>(c.magFilter))
                                : SplatI(static_cast<int32_t>(c.minFilter));
    level0 = magnified ? VI{} : level0;
    level1 = magnified ? VI{} : level1;
    keyLevel = magnified ? VI{} : keyLevel;
    fraction = magnified ? VF{} : fraction;
    weight = magnified ? VI{} : weight;
    std::memcpy(out->filter, &filter, sizeof(filter));
    std::memcpy(out->level0, &level0, sizeof(level0));
    std::memcpy(out->level1, &level1, sizeof(level1));
    std::memcpy(out->keyLevel, &keyLevel, sizeof(keyLevel));
    std::memcpy(out->fraction, &fraction, sizeof(fraction));
    std::memcpy(out->weight, &weight, sizeof(weight));
}

// The levels of detail at kLanes pixels of the current row, whose plane x offsets are fx: the
// reference's footprint from the u, v and q planes, in the reference's operations lane by
// lane.
inline void LodsAt(const Context& c, VF fx, LodLanes* out) {
    // The footprint along x is w * ((dU - u dQ) * W, (dV - v dQ) * H) with the planes' dx
    // (along y their dy), u and v divided by q and w = 1 / q: its square is the larger square
    // of the terms times w^2.
    if (!c.perspective) {
        const float squareX = c.lodU[0] * c.lodU[0] + c.lodV[0] * c.lodV[0];
        const float squareY = c.lodU[1] * c.lodU[1] + c.lodV[1] * c.lodV[1];
        ChooseLods(c, Broadcast(std::max(squareX, squareY)), out);
        return;
    }
    const RasterPlane* p = c.planes;
    const VF w = 1.0f / (Broadcast(c.rowStart[kAttrQ]) + Broadcast(p[kAttrQ].dx) * fx);
    const VF u = (Broadcast(c.rowStart[kAttrU]) + Broadcast(p[kAttrU].dx) * fx) * w;
    const VF v = (Broadcast(c.rowStart[kAttrV]) + Broadcast(p[kAttrV].dx) * fx) * w;
    const VF ax = c.lodU[0] - u * c.lodQW[0];
    const VF bx = c.lodV[0] - v * c.lodQH[0];
    const VF ay = c.lodU[1] - u * c.lodQW[1];
    const VF by = c.lodV[1] - v * c.lodQH[1];
    const VF squareX = ax * ax + bx * bx;
    const VF squareY = ay * ay + by * by;
    ChooseLods(c, (squareX < squareY ? squareY : squareX) * (w * w), out);
}

// The level of detail at one pixel, whose plane x offset is fx on the current row.
inline LodChoice LodAt(const Context& c, float fx) {
    LodLanes lanes;
    LodsAt(c, Broadcast(fx), &lanes);
    return lanes.At(0);
}

// Sampling with a level of detail chosen for a run of pixels (LodAt), where the reference
// (RasterReferenceSample) chooses it per pixel: every lane samples the run's levels, so a
// pixel differs from the reference's only where the run straddles a level boundary or a
// fraction's step; a trilinear pixel costs two level samples and no per-lane choice.
template <AddrKind A>
__attribute__((always_inline)) inline Colour SampleLod(const Context& c, const LodChoice& lod, VF u,
                                                       VF v, VI* keyed) {
    const int32_t level0 = lod.level0;
    const int32_t level1 = lod.level1;
    const int32_t keyLevel = lod.keyLevel;
    const float fraction = lod.fraction;
    if (kMixesPairs && lod.filter == RasterFilter::Linear && fraction != 0.0f) {
        // Both levels mixed as channel pairs, by the fraction in 1/256, and turned into
        // colours once.
        VI key0{}, key1{};
        const Pairs first = SampleLevelPairs<A>(
            c, c.levels[level0], u, v, keyed != nullptr && keyLevel == level0 ? &key0 : nullptr);
        const Pairs second = SampleLevelPairs<A>(
            c, c.levels[level1], u, v, keyed != nullptr && keyLevel == level1 ? &key1 : nullptr);
        if (keyed != nullptr) {
            *keyed = keyLevel == level0 ? key0 : key1;
        }
        // Every level carries the key in alpha or none does.
        return FromLevelPairs(c.levels[level0], {MixPairs(first.rb, second.rb, lod.weight),
                                                 MixPairs(first.ag, second.ag, lod.weight)});
    }
    VI key0{};
    Colour first = SampleLevel<A>(c, c.levels[level0], lod.filter, u, v,
                                  keyed != nullptr && keyLevel == level0 ? &key0 : nullptr);
    if (fraction == 0.0f) {
        // Mixing by 0 gives the first level exactly.
        if (keyed != nullptr) {
            *keyed = key0;
        }
        return first;
    }
    VI key1{};
    Colour second = SampleLevel<A>(c, c.levels[level1], lod.filter, u, v,
                                   keyed != nullptr && keyLevel == level1 ? &key1 : nullptr);
    if (keyed != nullptr) {
        *keyed = keyLevel == level0 ? key0 : key1;
    }
    return Mix(first, second, SplatF(fraction));
}

// ---- Blending and target formats ----------------------------------------------------------

// One blend factor as the reference's Factor.
inline VF Factor(RasterBlend factor, VF src, VF srcAlpha, VF dst, VF dstAlpha) {
    const float k = 255.0f;
    switch (factor) {
        case RasterBlend::Zero:
            return VF{};
        case RasterBlend::One:
            return SplatF(1.0f);
        case RasterBlend::SrcColour:
            return src / k;
        case RasterBlend::InvSrcColour:
            return 1.0f - src / k;
        case RasterBlend::SrcAlpha:
            return srcAlpha / k;
        case RasterBlend::InvSrcAlpha:
            return 1.0f - srcAlpha / k;
        case RasterBlend::DestAlpha:
            return dstAlpha / k;
        case RasterBlend::InvDestAlpha:
            return 1.0f - dstAlpha / k;
        case RasterBlend::DestColour:
            return dst / k;
        case RasterBlend::InvDestColour:
            return 1.0f - dst / k;
        case RasterBlend::SrcAlphaSat:
        default: {
            VF x = srcAlpha / k;
            VF y = 1.0f - dstAlpha / k;
            return x < y ? x : y;  // fmin; neither is NaN here
        }
    }
}

inline VF BlendChannel(const Context& c, VF src, VF srcAlpha, VF dst, VF dstAlpha, bool alpha) {
    VF fs = (alpha && c.srcBlend == RasterBlend::SrcAlphaSat)
                ? SplatF(1.0f)
                : Factor(c.srcBlend, src, srcAlpha, dst, dstAlpha);
    VF fd = (alpha && c.destBlend == RasterBlend::SrcAlphaSat)
                ? SplatF(1.0f)
                : Factor(c.destBlend, src, srcAlpha, dst, dstAlpha);
    return Clamp(src * fs + dst * fd, 255.0f);
}

template <TargetKind T>
VI LoadColour(const uint8_t* p) {
    if (T == TargetKind::Argb32) {
        VI v;
        std::memcpy(&v, p, sizeof(v));
        return v;
    }
    VU16 v;
    std::memcpy(&v, p, sizeof(v));
    return __builtin_convertvector(v, VI);
}

template <TargetKind T>
void StoreColour(uint8_t* p, VI v) {
    if (T == TargetKind::Argb32) {
        std::memcpy(p, &v, sizeof(v));
        return;
    }
    VU16 n = __builtin_convertvector(v, VU16);
    std::memcpy(p, &n, sizeof(n));
}

inline VI Expand(VI raw, const ChannelMask& m) {
    VI v = (raw >> m.shift) & ((1 << m.bits) - 1);
    return (v << (8 - m.bits)) | (v >> (2 * m.bits - 8));
}

// Raw target pixels to 8-bit channels (alpha 255 without an alpha channel).
template <TargetKind T>
Colour UnpackTarget(const Context& c, VI raw) {
    if (T == TargetKind::Argb32) {
        Colour d = Unpack(raw);
        if (!c.targetAlpha) {
            d.a = SplatF(255.0f);
        }
        return d;
    }
    const PixelLayout& l = c.layout;
    return {c.targetAlpha ? ToFloat(Expand(raw, l.alpha)) : SplatF(255.0f),
            ToFloat(Expand(raw, l.red)), ToFloat(Expand(raw, l.green)),
            ToFloat(Expand(raw, l.blue))};
}

inline VI PackChannel(VI value8, const ChannelMask& m) {
    return (value8 >> (8 - m.bits)) << m.shift;
}

template <TargetKind T>
VI PackTarget(const Context& c, const Colour& out) {
    VI a = Truncate(out.a);
    VI r = Truncate(out.r);
    VI g = Truncate(out.g);
    VI b = Truncate(out.b);
    if (T == TargetKind::Argb32) {
        VI rgb = (r << 16) | (g << 8) | b;
        return c.targetAlpha ? rgb | (a << 24) : rgb;
    }
    const PixelLayout& l = c.layout;
    VI raw = PackChannel(r, l.red) | PackChannel(g, l.green) | PackChannel(b, l.blue);
    return c.targetAlpha ? raw | PackChannel(a, l.alpha) : raw;
}

// ---- The pixel kernel ---------------------------------------------------------------------

// Divisions by 255 become products with this (a little above 1/255, so that exact quotients
// such as 255 * d / 255 stay exact); the results may differ from the reference's quotients in
// the last bit, which moves a truncated channel by one step at most.
constexpr float kInverse255 = 1.0f / 255.0f;

// The stage 0 operation; diffuse is on a 0-255 scale, or already divided by 255 (scaled)
// where the kernel always modulates.
inline VF Combine(RasterTexOp op, VF texture, VF diffuse, bool scaled) {
    switch (op) {
        case RasterTexOp::SelectTexture:
            return texture;
        case RasterTexOp::SelectDiffuse:
            return diffuse;
        case RasterTexOp::Modulate:
        default:
            return scaled ? texture * diffuse : texture * diffuse * kInverse255;
    }
}

// Alpha matters only to an alpha test, blending or a target with alpha.
template <KernelConfig C>
__attribute__((always_inline)) inline bool AlphaNeeded(const Context& c) {
    return c.targetAlpha || Enabled(C.alphaTest, c.alphaTest) ||
           (C.blend != BlendKind::Off && c.blend);
}

// Whether a kernel reads an attribute (z aside). Fixed features fold to constants.
template <KernelConfig C>
__attribute__((always_inline)) inline bool Uses(const Context& c, int attribute) {
    switch (attribute) {
        case kAttrA:
            return Enabled(C.gouraud, c.gouraud) && AlphaNeeded<C>(c);
        case kAttrR:
        case kAttrG:
        case kAttrB:
            return Enabled(C.gouraud, c.gouraud);
        case kAttrU:
        case kAttrV:
        case kAttrQ:
            return C.tex != TexKind::None;  // chosen only for states that sample a texture
        case kAttrFog:
            return Enabled(C.fog, c.fog);
        default:
            return true;  // z
    }
}

// Whether kernel C takes the u and v planes multiplied by level 0's size (point) or 256 times
// it (bilinear), which saves the products at every pixel. The sizes are powers of two, so the
// scaled planes, and their products with 1 / q, are the unscaled ones times the factor
// exactly.
template <KernelConfig C>
constexpr bool kScalesTexturePlanes =
    (C.tex == TexKind::Point || C.tex == TexKind::Linear) && C.addr == AddrKind::WrapPow2;

// Lane masks: all lanes, and the first or last n.
inline VI AllLanes() {
    return SplatI(-1);
}
inline VI FirstLanes(int n) {
    return LaneIndex() < n;
}
inline VI LastLanes(int n) {
    return LaneIndex() >= kLanes - n;
}

// A chunk between the stages of shading: kLanes pixels of a row starting at colour and depth
// (raw target memory, or a copy of it for a partial chunk), whose plane x offsets are fx.
struct Chunk {
    uint8_t* colour;
    uint8_t* depth;
    VF fx;
    VI pass;     // the lanes still drawn
    VF depth01;  // z clamped to [0, 1]
    VI stored;
    const LodChoice* lod;  // with TexKind::Lod: the level of detail of the chunk's pixels
};

// The z stage: false when no lane passes (nothing else is done for the chunk). live: the
// lanes covered.
template <KernelConfig C>
__attribute__((always_inline)) inline bool ChunkDepth(const Context& c, uint8_t* colour,
                                                      uint8_t* depth, VF fx, VI live,
                                                      Chunk* chunk) {
    const bool zTest = Enabled(C.zTest, c.zTest);
    const bool zWrite = Enabled(C.zWrite, c.zWrite);
    chunk->colour = colour;
    chunk->depth = depth;
    chunk->fx = fx;
    chunk->pass = live;
    chunk->depth01 = VF{};
    chunk->stored = VI{};
    chunk->lod = nullptr;
    if (zTest || zWrite) {
        // From its plane at each pixel; compared as rounded as the reference rounds it.
        chunk->depth01 = Clamp(PlaneAt(c, kAttrZ, fx), 1.0f);
        chunk->stored = LoadDepth(depth);
        if (zTest) {
            chunk->pass &= DepthPasses(chunk->depth01, chunk->stored, c.depthScale, c.depthMax);
            return MaskBits(chunk->pass) != 0;
        }
    }
    return true;
}

// The texture stage: the texel colour of the chunk's lanes; keyed lanes leave the chunk's
// pass mask.
template <KernelConfig C>
__attribute__((always_inline)) inline Colour ChunkTexture(const Context& c, Chunk* chunk) {
    Colour texel{SplatF(255.0f), SplatF(255.0f), SplatF(255.0f), SplatF(255.0f)};
    if (C.tex != TexKind::None) {  // chosen only for states that sample a texture
        const VF fx = chunk->fx;
        const bool key = Enabled(C.key, c.key);
        VF u = PlaneAt(c, kAttrU, fx);
        VF v = PlaneAt(c, kAttrV, fx);
        VF w = SplatF(1.0f);  // 1 / q
        if (c.perspective) {
            w = Reciprocal(PlaneAt(c, kAttrQ, fx));
            u *= w;
            v *= w;
        }
        VI keyed{};
        if (C.tex == TexKind::Lod) {
            texel = SampleLod<C.addr>(c, *chunk->lod, u, v, key ? &keyed : nullptr);
        } else {
            RasterFilter filter =
                C.tex == TexKind::Point ? RasterFilter::Point : RasterFilter::Linear;
            texel = SampleLevel<C.addr>(c, c.levels[0], filter, u, v, key ? &keyed : nullptr,
                                        kScalesTexturePlanes<C>);
        }
        if (key) {
            chunk->pass &= ~keyed;
        }
    }
    return texel;
}

// The last stage: stage 0, fog, alpha test, blend, pack, colour and z stores.
template <KernelConfig C>
__attribute__((always_inline)) inline void ChunkFinish(const Context& c, const Chunk& chunk,
                                                       const Colour& texel) {
    const bool zWrite = Enabled(C.zWrite, c.zWrite);
    const bool alphaNeeded = AlphaNeeded<C>(c);
    const VF fx = chunk.fx;
    VI pass = chunk.pass;
    if (MaskBits(pass) == 0) {
        return;
    }
    // Inside the triangle the diffuse planes stay within the vertex colours (up to rounding,
    // which truncation absorbs), so they need no clamp; nor does what the stage, fog and
    // truncation make of them below 256.
    Colour diffuse;
    if (Enabled(C.gouraud, c.gouraud)) {
        diffuse = {alphaNeeded ? PlaneAt(c, kAttrA, fx) : VF{}, PlaneAt(c, kAttrR, fx),
                   PlaneAt(c, kAttrG, fx), PlaneAt(c, kAttrB, fx)};
    } else {
        diffuse = {SplatF(c.flat[0]), SplatF(c.flat[1]), SplatF(c.flat[2]), SplatF(c.flat[3])};
    }

    const bool modulate = Enabled(C.modulate, c.modulate);
    const RasterTexOp alphaOp = !modulate        ? c.alphaOp
                                : c.alphaDiffuse ? RasterTexOp::SelectDiffuse
                                                 : RasterTexOp::Modulate;
    const RasterTexOp colourOp = modulate ? RasterTexOp::Modulate : c.colourOp;
    const bool scaled = C.modulate == Opt::On;  // see DrawTriangleWith
    Colour out{alphaNeeded ? Combine(alphaOp, texel.a, diffuse.a, scaled) : VF{},
               Combine(colourOp, texel.r, diffuse.r, scaled),
               Combine(colourOp, texel.g, diffuse.g, scaled),
               Combine(colourOp, texel.b, diffuse.b, scaled)};
    if (Enabled(C.fog, c.fog)) {
        // f * colour + (1 - f) * fog colour, as fog + f * (colour - fog).
        VF f = PlaneAt(c, kAttrFog, fx) * kInverse255;
        out.r = MulAdd(f, out.r - c.fogColour[0], c.fogColour[0]);
        out.g = MulAdd(f, out.g - c.fogColour[1], c.fogColour[1]);
        out.b = MulAdd(f, out.b - c.fogColour[2], c.fogColour[2]);
    }

    if (Enabled(C.alphaTest, c.alphaTest)) {
        VI alpha = Truncate(out.a);
        pass &= c.alphaFunc == RasterAlphaFunc::Greater ? alpha > c.alphaRef : alpha != c.alphaRef;
        if (MaskBits(pass) == 0) {
            return;
        }
    }

    // Without blending, 32-bit pixels are stored through the mask of the lanes drawn where the
    // instruction set has such a store (kStoresMasked): the old colour is not read (reading,
    // blending and storing measured 4 % slower on a village frame with AVX2). Otherwise
    // it is always read, even when every lane is drawn: the store needs its cache line anyway,
    // and a branch on the lanes drawn (which depend on the texture's key) costs more than the
    // load.
    const bool blend = C.blend != BlendKind::Off && c.blend;
    const bool masked =
        kStoresMasked && C.target == TargetKind::Argb32 && C.blend == BlendKind::Off;
    const VI old = masked ? VI{} : LoadColour<C.target>(chunk.colour);
    if (blend) {
        Colour dst = UnpackTarget<C.target>(c, old);
        Colour src = {Clamp(out.a, 255.0f), Clamp(out.r, 255.0f), Clamp(out.g, 255.0f),
                      Clamp(out.b, 255.0f)};
        if (C.blend == BlendKind::SrcAlpha) {
            // Source alpha and its inverse (factors 5 and 6) for every channel.
            VF fs = src.a * kInverse255;
            VF fd = 1.0f - fs;
            out.r = Clamp(src.r * fs + dst.r * fd, 255.0f);
            out.g = Clamp(src.g * fs + dst.g * fd, 255.0f);
            out.b = Clamp(src.b * fs + dst.b * fd, 255.0f);
            out.a = Clamp(src.a * fs + dst.a * fd, 255.0f);
        } else {
            out.r = BlendChannel(c, src.r, src.a, dst.r, dst.a, false);
            out.g = BlendChannel(c, src.g, src.a, dst.g, dst.a, false);
            out.b = BlendChannel(c, src.b, src.a, dst.b, dst.a, false);
            out.a = BlendChannel(c, src.a, src.a, dst.a, dst.a, true);
        }
    }
    VI packed = PackTarget<C.target>(c, out);
    if (masked) {
        StoreMasked(chunk.colour, packed, pass);
    } else {
        StoreColour<C.target>(chunk.colour, pass ? packed : old);
    }
    if (zWrite) {
        const VI depthValue = DepthValues(chunk.depth01, c.depthScale, c.depthMax);
        StoreDepth(chunk.depth, pass ? depthValue : chunk.stored);
    }
}

// The stages after the z test for a chunk that passed it.
template <KernelConfig C>
__attribute__((always_inline)) inline void ChunkShade(const Context& c, Chunk* chunk) {
    Colour texel = ChunkTexture<C>(c, chunk);
    ChunkFinish<C>(c, *chunk, texel);
}

// Shades one chunk: kLanes pixels of a row starting at colour and depth (raw target memory,
// or a copy of it for a partial chunk), whose plane x offsets are fx. live: the lanes covered.
// lod: the level of detail of the covered lanes (with TexKind::Lod).
template <KernelConfig C>
__attribute__((always_inline)) inline void ShadeChunk(const Context& c, uint8_t* colour,
                                                      uint8_t* depth, VF fx, VI live,
                                                      const LodChoice* lod) {
    Chunk chunk;
    if (ChunkDepth<C>(c, colour, depth, fx, live, &chunk)) {
        chunk.lod = lod;
        ChunkShade<C>(c, &chunk);
    }
}

// ---- Traversal ----------------------------------------------------------------------------

// The pixels of a row that share one level of detail (a multiple of kLanes): the choice
// costs about as much as shading a chunk. Across 16 pixels lambda barely moves; across 32 it
// moves enough on a receding wall for the runs to show as blocks (raster_fast.h).
constexpr int32_t kLodRun = 16;

// Plane x offsets of kLanes pixels from x on: exactly RasterPlaneOffset of each.
inline VF OffsetsFrom(int32_t x, int64_t origin16) {
    VD lane = __builtin_convertvector(LaneIndex(), VD);
    VD sixteenths = static_cast<double>(int64_t{x} * 16 - origin16) + lane * 16.0;
    return __builtin_convertvector(sixteenths * 0.0625, VF);
}

// Shades `count` (< kLanes) pixels through a copy, so that nothing beyond them is read or
// written.
template <KernelConfig C>
void ShadePartial(const Context& c, uint8_t* colour, int colourBytes, uint8_t* depth, VF fx,
                  int count, VI live, const LodChoice* lod) {
    alignas(32) uint8_t colourCopy[kLanes * 4] = {};
    alignas(32) uint8_t depthCopy[kLanes * 2] = {};
    std::memcpy(colourCopy, colour, static_cast<size_t>(count) * colourBytes);
    if (depth != nullptr) {
        std::memcpy(depthCopy, depth, static_cast<size_t>(count) * 2);
    }
    ShadeChunk<C>(c, colourCopy, depthCopy, fx, live, lod);
    std::memcpy(colour, colourCopy, static_cast<size_t>(count) * colourBytes);
    if (depth != nullptr) {
        std::memcpy(depth, depthCopy, static_cast<size_t>(count) * 2);
    }
}

inline int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The triangle's edges as bounds on each row: E(x, y) = e(y) + stepX * x >= 0 gives, for
// stepX > 0, a first covered x, ceil(-e / stepX); for stepX < 0 a last covered x,
// floor(e / -stepX); for stepX = 0 a range of rows. A bound moves from row to row by an
// integer quotient and a remainder kept in [0, divisor), so it stays exact without a division
// per row (and without a branch: the carry comes from the remainder's sign).
struct SpanBound {
    int64_t x;
    int64_t rest;
    int64_t quotient;
    int64_t carry;
    int64_t divisor;
};

inline void StepBound(SpanBound& b) {
    b.x += b.quotient;
    b.rest -= b.carry;
    const int64_t borrow = b.rest >> 63;  // -1 when negative
    b.x -= borrow;
    b.rest += borrow & b.divisor;
}

struct Spans {
    SpanBound left[3];
    SpanBound right[3];
    int lefts = 0;
    int rights = 0;
    int32_t firstRow;  // rows [firstRow, endRow) can be covered
    int32_t endRow;
};

// The bounds at row firstRow, from the triangle's edges; rows outside [minY, maxY) and outside
// what horizontal edges allow are cut off.
Spans MakeSpans(const RasterTriangle& t) {
    Spans s{};
    int64_t first = t.minY;
    int64_t end = t.maxY;
    for (const RasterEdge& edge : t.edges) {
        if (edge.stepX == 0) {
            // c + stepY * y >= 0 (stepY is not 0 for a real edge).
            if (edge.stepY > 0) {
                first = std::max(first, -FloorDiv(edge.c, edge.stepY));
            } else if (edge.stepY < 0) {
                end = std::min(end, FloorDiv(edge.c, -edge.stepY) + 1);
            } else if (edge.c < 0) {
                end = first;
            }
        }
    }
    s.firstRow = static_cast<int32_t>(first);
    s.endRow = static_cast<int32_t>(std::max(first, end));
    for (const RasterEdge& edge : t.edges) {
        if (edge.stepX == 0) {
            continue;
        }
        const int64_t e = edge.c + edge.stepY * first;
        const int64_t d = edge.stepX > 0 ? edge.stepX : -edge.stepX;
        const int64_t floor = FloorDiv(e, d);
        const int64_t remainder = e - floor * d;  // e mod d
        SpanBound b{};
        b.divisor = d;
        if (edge.stepX > 0) {
            // x = ceil(-e / d) = -floor(e / d), remainder x * d + e; -e falls by stepY a row.
            b.x = -floor;
            b.rest = remainder;
            b.quotient = FloorDiv(-edge.stepY, d);
            b.carry = -edge.stepY - b.quotient * d;
            s.left[s.lefts++] = b;
        } else {
            // x = floor(e / d); e grows by stepY a row. The remainder is kept as d - 1 - (e mod
            // d), so that it carries the same way as a left bound's.
            b.x = floor;
            b.rest = d - 1 - remainder;
            b.quotient = FloorDiv(edge.stepY, d);
            b.carry = edge.stepY - b.quotient * d;
            s.right[s.rights++] = b;
        }
    }
    return s;
}

// The context of a primitive drawn by kernel C. A kernel that always modulates takes the
// diffuse planes divided by 255 once per primitive rather than each product at every pixel
// (the alpha plane as it is where alpha is the diffuse alpha); rowScale receives the factor
// of each plane's dy.
template <KernelConfig C>
void MakeKernelContext(const DrawState& draw, const RasterPlane* planes, Context* c,
                       float rowScale[kAttrCount]) {
    MakeContext(draw, planes, c);
    for (int k = 0; k < kAttrCount; ++k) {
        const bool product =
            (k == kAttrA && !draw.alphaDiffuse) || k == kAttrR || k == kAttrG || k == kAttrB;
        rowScale[k] = C.modulate == Opt::On && product ? kInverse255 : 1.0f;
        c->a0Scalar[k] *= rowScale[k];
        c->dx[k] *= rowScale[k];
    }
    if (C.modulate == Opt::On) {
        for (int i = draw.alphaDiffuse ? 1 : 0; i < 4; ++i) {
            c->flat[i] *= kInverse255;
        }
    }
    if (kScalesTexturePlanes<C>) {
        const Level& l = draw.levels[0];
        const float scaleU = C.tex == TexKind::Point ? l.fw : l.fw256;
        const float scaleV = C.tex == TexKind::Point ? l.fh : l.fh256;
        for (const auto& [k, scale] : {std::pair{kAttrU, scaleU}, std::pair{kAttrV, scaleV}}) {
            rowScale[k] = scale;
            c->a0Scalar[k] *= scale;
            c->dx[k] *= scale;
        }
    }
}

// Whether kernel C reads or writes the z buffer for this draw.
template <KernelConfig C>
bool UsesDepth(const DrawState& draw) {
    return Enabled(C.zTest, draw.zTest) || Enabled(C.zWrite, draw.zWrite);
}

template <KernelConfig C>
constexpr int kColourBytes = C.target == TargetKind::Argb32 ? 4 : 2;

template <KernelConfig C>
void DrawTriangleWith(const DrawState& draw, const RasterTarget& target, const RasterTriangle& t) {
    Context c;
    float rowScale[kAttrCount];
    MakeKernelContext<C>(draw, t.planes, &c, rowScale);
    const bool usesDepth = UsesDepth<C>(draw);
    const int colourBytes = kColourBytes<C>;
    Spans spans = MakeSpans(t);
    // Plane x offsets are exact in float, and step exactly by whole pixels, while they stay
    // below 2^19 pixels; beyond, each chunk's offsets come from doubles.
    const int64_t reach = std::max(std::abs(int64_t{t.minX - kLanes} * 16 - t.originX16),
                                   std::abs(int64_t{t.maxX + kLanes} * 16 - t.originX16));
    const bool exactFloat = reach < (int64_t{1} << 23);
    const VF laneOffsets = ToFloat(LaneIndex());
    for (int32_t y = spans.firstRow; y < spans.endRow; ++y) {
        int64_t left = t.minX;
        int64_t right = t.maxX;
        for (int i = 0; i < spans.lefts; ++i) {
            left = std::max(left, spans.left[i].x);
            StepBound(spans.left[i]);
        }
        for (int i = 0; i < spans.rights; ++i) {
            right = std::min(right, spans.right[i].x + 1);
            StepBound(spans.right[i]);
        }
        if (left >= right) {
            continue;
        }
        const float fy = RasterPlaneOffset(y, t.originY16);
#pragma GCC unroll 16
        for (int k = 0; k < kAttrCount; ++k) {
            if (Uses<C>(c, k)) {
                c.row[k] = t.planes[k].dy * fy * rowScale[k];
                c.rowStart[k] = c.a0Scalar[k] + c.row[k];
            }
        }
        uint8_t* colourRow = target.colour + static_cast<ptrdiff_t>(y) * target.colourPitch;
        uint8_t* depthRow =
            usesDepth ? target.depth + static_cast<ptrdiff_t>(y) * target.depthPitch : nullptr;
        if (y + 1 < spans.endRow) {
            // The next row's span starts near this one's: its first lines start loading now,
            // and the whole of its z (every chunk's test waits on it: 8.6 % of the trilinear
            // kernel's time in a village frame). Its colour lines, or z two rows ahead,
            // measured no better.
            __builtin_prefetch(colourRow + target.colourPitch + left * colourBytes, 1);
            if (usesDepth) {
                const uint8_t* next = depthRow + target.depthPitch;
                for (int64_t px = left & ~int64_t{31}; px < right; px += 32) {
                    __builtin_prefetch(next + px * 2, 1);
                }
            }
        }
        auto colourAt = [&](int32_t x) {
            return colourRow + static_cast<ptrdiff_t>(x) * colourBytes;
        };
        auto depthAt = [&](int32_t x) {
            return usesDepth ? depthRow + static_cast<ptrdiff_t>(x) * 2 : nullptr;
        };
        auto offsets = [&](int32_t x) {
            return exactFloat
                       ? SplatF(static_cast<float>(int64_t{x} * 16 - t.originX16) * 0.0625f) +
                             laneOffsets
                       : OffsetsFrom(x, t.originX16);
        };
        int32_t x = static_cast<int32_t>(left);
        const int32_t end = static_cast<int32_t>(right);
        const int32_t spanStart = x;
        // The level of detail of the run of kLodRun pixels (from the span's start) that pixel
        // px falls in, taken at the run's middle pixel. The choices are made for kLanes runs at
        // a time (LodsAt), from the first run shaded on: made one at a time in scalars they
        // were 7.6 % of a village frame's instructions, and the frame measured 1.5-2 % faster
        // this way (though with 1 % more instructions: the spans hold 3 runs on average).
        LodChoice lod{};
        int32_t lodEnd = x;
        LodLanes runs;
        int32_t runsStart = x;  // the first pixel of the runs that `runs` holds, and their end
        int32_t runsEnd = x;
        // fxAt: the plane x offset of px.
        auto lodFor = [&](int32_t px, float fxAt) -> const LodChoice* {
            if (C.tex != TexKind::Lod) {
                return nullptr;
            }
            if (px >= lodEnd) {
                const int32_t start = spanStart + (px - spanStart) / kLodRun * kLodRun;
                lodEnd = std::min(start + kLodRun, end);
                if (!exactFloat) {
                    const int32_t middle = start + (lodEnd - 1 - start) / 2;
                    lod = LodAt(c, RasterPlaneOffset(middle, t.originX16));
                } else {
                    if (start >= runsEnd) {
                        // Offsets from px's are exact here, for every run inside the span.
                        const VI starts = start + LaneIndex() * kLodRun;
                        const VI ends = starts + kLodRun;
                        const VI middles =
                            starts + (((ends < end ? ends : SplatI(end)) - 1 - starts) >> 1);
                        LodsAt(c, Broadcast(fxAt) + ToFloat(middles - px), &runs);
                        runsStart = start;
                        runsEnd = start + kLanes * kLodRun;
                    }
                    lod = runs.At((start - runsStart) / kLodRun);
                }
            }
            return &lod;
        };
        VF fx = offsets(x);
        for (; x < end; x += kLanes) {
            VI live = AllLanes();
            if (x + kLanes > end) {
                if (x + kLanes > target.clipRight) {
                    break;
                }
                // The last chunk reaches past the span but not past the scissor; its lanes
                // beyond the span are left as they are.
                live = FirstLanes(end - x);
            }
            Chunk chunk;
            if (ChunkDepth<C>(c, colourAt(x), depthAt(x), fx, live, &chunk)) {
                chunk.lod = lodFor(x, fx[0]);
                ChunkShade<C>(c, &chunk);
            }
            fx = exactFloat ? fx + static_cast<float>(kLanes) : offsets(x + kLanes);
        }
        if (x >= end) {
            continue;
        }
        // At the scissor's right edge.
        const int count = end - x;
        if (end - kLanes >= target.clipLeft) {
            // A chunk that ends with the span; lanes before x are already drawn.
            const int32_t start = end - kLanes;
            ShadeChunk<C>(c, colourAt(start), depthAt(start), offsets(start), LastLanes(count),
                          lodFor(x, fx[0]));
        } else {
            ShadePartial<C>(c, colourAt(x), colourBytes, depthAt(x), fx, count, FirstLanes(count),
                            lodFor(x, fx[0]));
        }
    }
}

// A line: one pixel at a time through the same kernel (lane 0 only).
template <KernelConfig C>
void DrawLineWith(const DrawState& draw, const RasterTarget& target, const RasterLine& line) {
    Context c;
    float rowScale[kAttrCount];
    MakeKernelContext<C>(draw, line.planes, &c, rowScale);
    const bool usesDepth = UsesDepth<C>(draw);
    const int colourBytes = kColourBytes<C>;
    for (int a = 0; a < kAttrCount; ++a) {
        c.row[a] = line.planes[a].dy * 0.0f;
        c.rowStart[a] = c.a0Scalar[a] + c.row[a];
    }
    for (int32_t m = line.first; m <= line.last; ++m) {
        int32_t n = RasterLineMinor(line, m);
        int32_t x = line.xMajor ? m : n;
        int32_t y = line.xMajor ? n : m;
        if (x < target.clipLeft || x >= target.clipRight || y < target.clipTop ||
            y >= target.clipBottom) {
            continue;
        }
        uint8_t* colour = target.colour + static_cast<ptrdiff_t>(y) * target.colourPitch +
                          static_cast<ptrdiff_t>(x) * colourBytes;
        uint8_t* depth = usesDepth ? target.depth + static_cast<ptrdiff_t>(y) * target.depthPitch +
                                         static_cast<ptrdiff_t>(x) * 2
                                   : nullptr;
        const float fx = RasterPlaneOffset(m, line.origin16);
        LodChoice lod{};
        if (C.tex == TexKind::Lod) {
            lod = LodAt(c, fx);
        }
        ShadePartial<C>(c, colour, colourBytes, depth, SplatF(fx), 1, FirstLanes(1), &lod);
    }
}

// ---- Kernel selection ---------------------------------------------------------------------

// The state combinations with loops of their own: what the program draws (z test and write,
// Gouraud, wrapped power-of-two textures, with or without key and fog, opaque or
// alpha-blended with the alpha test), on both target kinds.
constexpr std::array<KernelConfig, 48> MakeSpecialised() {
    std::array<KernelConfig, 48> list{};
    size_t n = 0;
    for (TargetKind target : {TargetKind::Argb32, TargetKind::Packed16}) {
        for (TexKind tex : {TexKind::Point, TexKind::Linear, TexKind::Lod}) {
            for (Opt key : {Opt::Off, Opt::On}) {
                for (bool blended : {false, true}) {
                    for (Opt fog : {Opt::Off, Opt::On}) {
                        list[n++] = {target,
                                     Opt::On,
                                     Opt::On,
                                     Opt::On,
                                     tex,
                                     AddrKind::WrapPow2,
                                     key,
                                     blended ? Opt::On : Opt::Off,
                                     blended ? BlendKind::SrcAlpha : BlendKind::Off,
                                     fog,
                                     Opt::On};
                    }
                }
            }
        }
    }
    return list;
}
constexpr auto kSpecialised = MakeSpecialised();

// Generic kernels, one per target kind and texture kind, reading every other feature from
// the state.
constexpr KernelConfig Generic(TargetKind target, TexKind tex) {
    return {target,   Opt::Dyn, Opt::Dyn,       Opt::Dyn, tex,     AddrKind::Any,
            Opt::Dyn, Opt::Dyn, BlendKind::Dyn, Opt::Dyn, Opt::Dyn};
}
constexpr std::array<KernelConfig, 8> kGeneric = {
    Generic(TargetKind::Argb32, TexKind::None),     Generic(TargetKind::Argb32, TexKind::Point),
    Generic(TargetKind::Argb32, TexKind::Linear),   Generic(TargetKind::Argb32, TexKind::Lod),
    Generic(TargetKind::Packed16, TexKind::None),   Generic(TargetKind::Packed16, TexKind::Point),
    Generic(TargetKind::Packed16, TexKind::Linear), Generic(TargetKind::Packed16, TexKind::Lod)};

struct Kernel {
    KernelConfig config;
    void (*triangle)(const DrawState&, const RasterTarget&, const RasterTriangle&);
    void (*line)(const DrawState&, const RasterTarget&, const RasterLine&);
};

template <const auto& List, size_t... I>
constexpr auto MakeKernels(std::index_sequence<I...>) {
    return std::array<Kernel, sizeof...(I)>{
        Kernel{List[I], DrawTriangleWith<List[I]>, DrawLineWith<List[I]>}...};
}
constexpr auto kSpecialisedKernels =
    MakeKernels<kSpecialised>(std::make_index_sequence<kSpecialised.size()>());
constexpr auto kGenericKernels = MakeKernels<kGeneric>(std::make_index_sequence<kGeneric.size()>());

// What a state asks for, in the terms of KernelConfig (every field fixed).
bool Describe(const RasterState& state, const RasterTarget& target, KernelConfig* out) {
    TargetKind kind;
    if (!TargetSupported(state, target, &kind)) {
        return false;
    }
    const bool textured = RasterSamplesTexture(state);
    TexKind tex = TexKind::None;
    bool wrapPow2 = false;
    if (textured) {
        const RasterTexture& texture = *state.texture;
        bool oneLevel = state.mipFilter == RasterMipFilter::None || texture.levelCount == 1;
        if (oneLevel && state.magFilter == state.minFilter) {
            tex = state.magFilter == RasterFilter::Point ? TexKind::Point : TexKind::Linear;
        } else {
            tex = TexKind::Lod;
        }
        wrapPow2 = state.address == RasterAddress::Wrap;
        for (uint32_t i = 0; i < texture.levelCount; ++i) {
            uint32_t w = texture.levels[i].width;
            uint32_t h = texture.levels[i].height;
            wrapPow2 = wrapPow2 && (w & (w - 1)) == 0 && (h & (h - 1)) == 0;
        }
    }
    auto on = [](bool b) { return b ? Opt::On : Opt::Off; };
    bool alphaTest = state.alphaTest && state.alphaFunc != RasterAlphaFunc::Always;
    BlendKind blend =
        !state.alphaBlend ? BlendKind::Off
        : (state.srcBlend == RasterBlend::SrcAlpha && state.destBlend == RasterBlend::InvSrcAlpha)
            ? BlendKind::SrcAlpha
            : BlendKind::Dyn;
    *out = {kind,
            on(state.zTest),
            on(state.zWrite),
            on(state.gouraud),
            tex,
            wrapPow2 ? AddrKind::WrapPow2 : AddrKind::Any,
            on(textured && state.colourKey),
            on(alphaTest),
            blend,
            on(state.fog),
            on(Modulates(state, target))};
    return true;
}

bool Matches(Opt fixed, Opt wanted) {
    return fixed == Opt::Dyn || fixed == wanted;
}

bool Matches(const KernelConfig& k, const KernelConfig& s) {
    return k.target == s.target && Matches(k.zTest, s.zTest) && Matches(k.zWrite, s.zWrite) &&
           Matches(k.gouraud, s.gouraud) && k.tex == s.tex &&
           (k.addr == AddrKind::Any || k.addr == s.addr) && Matches(k.key, s.key) &&
           Matches(k.alphaTest, s.alphaTest) && (k.blend == BlendKind::Dyn || k.blend == s.blend) &&
           Matches(k.fog, s.fog) && Matches(k.modulate, s.modulate);
}

const Kernel* Search(const KernelConfig& wanted, bool* specialised) {
    for (const Kernel& k : kSpecialisedKernels) {
        if (Matches(k.config, wanted)) {
            *specialised = true;
            return &k;
        }
    }
    *specialised = false;
    for (const Kernel& k : kGenericKernels) {
        if (Matches(k.config, wanted)) {
            return &k;
        }
    }
    return nullptr;
}

// The kernel for a state; null for the reference back end. Draws come as runs of triangles
// with one state, so the last answer is kept.
const Kernel* Choose(const RasterState& state, const RasterTarget& target, bool* specialised) {
    struct Memo {
        bool valid;
        KernelConfig wanted;
        const Kernel* kernel;
        bool specialised;
    };
    static thread_local Memo memo{};
    KernelConfig wanted;
    if (!Describe(state, target, &wanted)) {
        return nullptr;
    }
    if (!memo.valid || std::memcmp(&memo.wanted, &wanted, sizeof(wanted)) != 0) {
        memo.wanted = wanted;
        memo.kernel = Search(wanted, &memo.specialised);
        memo.valid = true;
    }
    *specialised = memo.specialised;
    return memo.kernel;
}

// Triangles are drawn as they come: on processors with large second-level caches, holding
// them back to draw tile by tile (so that a tile's colour and z stay in cache) measured slower
// than the extra passes it saves. The kernel and the draw state are made once a batch: once a
// triangle they were 2.3 % of a village frame's instructions.
void DrawTriangles(const RasterState& state, const RasterTarget& target,
                   const RasterTriangle* triangles, uint32_t count) {
    bool specialised = false;
    const Kernel* k = Choose(state, target, &specialised);
    if (k == nullptr) {
        RasterReferenceBackend().drawTriangles(state, target, triangles, count);
        return;
    }
    Level levels[kRasterMaxLevels];
    DrawState draw;
    MakeDrawState(state, target, levels, &draw);
    for (uint32_t i = 0; i < count; ++i) {
        k->triangle(draw, target, triangles[i]);
    }
}

void DrawLine(const RasterState& state, const RasterTarget& target, const RasterLine& line) {
    bool specialised = false;
    const Kernel* k = Choose(state, target, &specialised);
    if (k == nullptr) {
        RasterReferenceBackend().drawLine(state, target, line);
        return;
    }
    Level levels[kRasterMaxLevels];
    DrawState draw;
    MakeDrawState(state, target, levels, &draw);
    k->line(draw, target, line);
}

}  // namespace

const RasterBackend& Backend() {
    static const RasterBackend backend = {kIsaName, DrawTriangles, DrawLine};
    return backend;
}

bool IsSpecialised(const RasterState& state, const RasterTarget& target) {
    bool specialised = false;
    return Choose(state, target, &specialised) != nullptr && specialised;
}

}  // namespace platform::KORVEL_FAST_NS
