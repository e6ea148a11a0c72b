// What the rasterizer's tests draw: the target formats, images with a scissor and padded
// rows, seeded random textures, states (half of them the kind the program draws) and
// vertices. Shared by the fast back end's tests against the reference and the tiled queue's
// against RasterDraw.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "platform/raster/raster_setup.h"

namespace raster_test {

using namespace platform;

struct TargetFormat {
    const char* name;
    int bytes;
    uint32_t red, green, blue, alpha;
};

inline const TargetFormat kFormats[] = {
    {"X8R8G8B8", 4, 0x00FF0000, 0x0000FF00, 0x000000FF, 0},
    {"A8R8G8B8", 4, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
    {"R5G6B5", 2, 0xF800, 0x07E0, 0x001F, 0},
    {"X1R5G5B5", 2, 0x7C00, 0x03E0, 0x001F, 0},
    {"A4R4G4B4", 2, 0x0F00, 0x00F0, 0x000F, 0xF000},
    // Not addressed by the fast kernels: drawn by the reference back end.
    {"A1R5G5B5", 2, 0x7C00, 0x03E0, 0x001F, 0x8000},
};

// An image pair (colour and z, 16-bit unless told) with its RasterTarget.
struct Image {
    std::vector<uint8_t> colour;
    std::vector<uint8_t> depth;
    RasterTarget target{};
};

inline Image MakeImage(const TargetFormat& f, int width, int height, bool withDepth, int clip[4],
                       int depthBytes = 2) {
    Image image;
    // Rows padded, so that a write past the end of a row would show.
    int32_t pitch = width * f.bytes + 8;
    image.colour.assign(static_cast<size_t>(pitch) * height, 0);
    image.target.colour = image.colour.data();
    image.target.colourPitch = pitch;
    image.target.colourBytes = f.bytes;
    image.target.layout = MakePixelLayout(f.bytes * 8, f.red, f.green, f.blue, f.alpha);
    if (withDepth) {
        int32_t depthPitch = width * depthBytes + 6;
        image.depth.assign(static_cast<size_t>(depthPitch) * height, 0);
        image.target.depth = image.depth.data();
        image.target.depthPitch = depthPitch;
        image.target.depthBytes = depthBytes;
        image.target.depthMax = depthBytes == 4 ? 0xFFFFFFFFu : (1u << (8 * depthBytes)) - 1;
    }
    image.target.clipLeft = clip[0];
    image.target.clipTop = clip[1];
    image.target.clipRight = clip[2];
    image.target.clipBottom = clip[3];
    return image;
}

// Texture levels kept alive for a RasterTexture.
struct TextureData {
    std::vector<std::vector<uint32_t>> argb;
    std::vector<std::vector<uint8_t>> keyed;
    std::vector<std::vector<uint32_t>> argbKeyed;  // opaque textures only
    RasterTexture texture{};
};

using Random = std::mt19937;

inline int Uniform(Random& r, int low, int high) {  // inclusive
    return std::uniform_int_distribution<int>(low, high)(r);
}
inline float UniformF(Random& r, float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(r);
}
inline bool Chance(Random& r, double p) {
    return std::bernoulli_distribution(p)(r);
}

// opaque: every alpha 255, with the copy that carries the key in alpha (as the texture cache
// makes for opaque keyed textures).
inline void MakeTexture(Random& r, bool pow2, bool mips, bool opaque, TextureData* data) {
    static const int kPow2[] = {1, 2, 4, 8, 16, 32, 64};
    int w = pow2 ? kPow2[Uniform(r, 2, 6)] : Uniform(r, 1, 40);
    int h = pow2 ? kPow2[Uniform(r, 2, 6)] : Uniform(r, 1, 40);
    data->argb.clear();
    data->keyed.clear();
    data->argbKeyed.clear();
    // Texel values from a few smooth ramps plus noise, with runs of equal texels, so that
    // filtering sees both gradients and edges.
    int levels = 0;
    while (levels < static_cast<int>(kRasterMaxLevels)) {
        std::vector<uint32_t> argb(static_cast<size_t>(w) * h);
        std::vector<uint8_t> keyed(argb.size());
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint32_t texel = Chance(r, 0.7)
                                     ? static_cast<uint32_t>(r())
                                     : (0xFF000000u | ((x * 255 / w) << 16) | ((y * 255 / h) << 8) |
                                        static_cast<uint32_t>(levels * 40));
                argb[static_cast<size_t>(y) * w + x] = opaque ? texel | 0xFF000000u : texel;
                keyed[static_cast<size_t>(y) * w + x] = Chance(r, 0.2) ? 1 : 0;
            }
        }
        std::vector<uint32_t> argbKeyed;
        if (opaque) {
            for (size_t i = 0; i < argb.size(); ++i) {
                argbKeyed.push_back(keyed[i] != 0 ? argb[i] & 0x00FFFFFFu : argb[i]);
            }
        }
        data->argb.push_back(std::move(argb));
        data->keyed.push_back(std::move(keyed));
        data->argbKeyed.push_back(std::move(argbKeyed));
        data->texture.levels[levels] = {static_cast<uint32_t>(w), static_cast<uint32_t>(h), nullptr,
                                        nullptr, nullptr};
        ++levels;
        if (!mips || (w == 1 && h == 1)) {
            break;
        }
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    // The vectors moved into place: take the pointers again.
    for (int i = 0; i < levels; ++i) {
        data->texture.levels[i].argb = data->argb[i].data();
        data->texture.levels[i].keyed = data->keyed[i].data();
        data->texture.levels[i].argbKeyed = opaque ? data->argbKeyed[i].data() : nullptr;
    }
    data->texture.levelCount = static_cast<uint32_t>(levels);
}

// A random state; about half of them the kind the program draws (z on, Gouraud, wrapped
// power-of-two texture, modulate, fog), which the specialised loops take.
inline RasterState MakeState(Random& r, const TextureData* texture, bool programLike,
                             bool hasDepth) {
    RasterState s{};
    auto factor = [&] { return static_cast<RasterBlend>(Uniform(r, 1, kRasterBlendCount)); };
    auto op = [&] { return static_cast<RasterTexOp>(Uniform(r, 0, 2)); };
    auto filter = [&] { return Chance(r, 0.5) ? RasterFilter::Linear : RasterFilter::Point; };
    if (programLike) {
        s.zTest = s.zWrite = hasDepth;
        s.gouraud = true;
        s.perspective = true;
        bool blended = Chance(r, 0.4);
        s.alphaBlend = blended;
        s.srcBlend = RasterBlend::SrcAlpha;
        s.destBlend = RasterBlend::InvSrcAlpha;
        s.alphaTest = blended;
        s.alphaFunc = RasterAlphaFunc::Greater;
        s.alphaRef = 0;
        s.colourKey = Chance(r, 0.5);
        s.fog = Chance(r, 0.7);
        s.colourOp = RasterTexOp::Modulate;
        // A texture without alpha takes the diffuse alpha, as the driver sets it.
        s.alphaOp = Chance(r, 0.5) ? RasterTexOp::Modulate : RasterTexOp::SelectDiffuse;
        s.address = RasterAddress::Wrap;
        s.magFilter = s.minFilter = filter();
        s.mipFilter = Chance(r, 0.3) ? RasterMipFilter::Linear : RasterMipFilter::None;
    } else {
        s.zTest = hasDepth && Chance(r, 0.7);
        s.zWrite = hasDepth && Chance(r, 0.7);
        s.gouraud = Chance(r, 0.7);
        s.perspective = Chance(r, 0.6);
        s.alphaBlend = Chance(r, 0.4);
        s.srcBlend = factor();
        s.destBlend = factor();
        s.alphaTest = Chance(r, 0.3);
        s.alphaFunc = static_cast<RasterAlphaFunc>(Uniform(r, 0, 2));
        s.alphaRef = static_cast<uint8_t>(Uniform(r, 0, 255));
        s.colourKey = Chance(r, 0.4);
        s.fog = Chance(r, 0.5);
        s.colourOp = op();
        s.alphaOp = op();
        s.address = static_cast<RasterAddress>(Uniform(r, 0, 3));
        s.magFilter = filter();
        s.minFilter = filter();
        s.mipFilter = static_cast<RasterMipFilter>(Uniform(r, 0, 2));
    }
    s.fogColour = static_cast<uint32_t>(r());
    s.borderColour = static_cast<uint32_t>(r());
    s.texture = texture != nullptr ? &texture->texture : nullptr;
    return s;
}

inline RasterVertex RandomVertex(Random& r, int width, int height, bool far) {
    RasterVertex v{};
    float reach = far ? 3000.0f : 12.0f;
    v.x = UniformF(r, -reach, static_cast<float>(width) + reach);
    v.y = UniformF(r, -reach, static_cast<float>(height) + reach);
    v.z = UniformF(r, -0.1f, 1.1f);
    v.reciprocalW = UniformF(r, 0.2f, 2.0f);
    v.diffuse = static_cast<uint32_t>(r());
    v.specular = static_cast<uint32_t>(r());
    v.u = UniformF(r, -2.0f, 3.0f);
    v.v = UniformF(r, -2.0f, 3.0f);
    return v;
}

// A vertex near another, for small and thin triangles.
inline RasterVertex Near(Random& r, const RasterVertex& a, float reach) {
    RasterVertex v = a;
    v.x += UniformF(r, -reach, reach);
    v.y += UniformF(r, -reach, reach);
    v.z = UniformF(r, 0.0f, 1.0f);
    v.reciprocalW = UniformF(r, 0.2f, 2.0f);
    v.diffuse = static_cast<uint32_t>(r());
    v.specular = static_cast<uint32_t>(r());
    v.u += UniformF(r, -0.3f, 0.3f);
    v.v += UniformF(r, -0.3f, 0.3f);
    return v;
}

}  // namespace raster_test
