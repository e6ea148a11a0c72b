// The rasterizer's speed, side by side: the same load drawn by our fast path, our reference
// path and, when EGL and OpenGL are there, Mesa's llvmpipe, at one thread or at the same
// thread count on both sides (--threads).
//
// The load: 800 x 600, 2,000 triangles from a fixed seed in one triangle list, textured
// about one texel per pixel, Gouraud colour, vertex fog, on-screen triangle area five times
// the target's, cleared every frame and drawn with one call. Base variant: X8R8G8B8 target,
// 16-bit z with LESSEQUAL, a 256 x 256 R5G6B5 texture with a colour key, bilinear filtering.
// Variants: point filtering; an R5G6B5 target; alpha blending with the alpha test (GREATER
// 0); trilinear filtering over a full mip chain.
//
// The GL side draws the same vertices into a framebuffer object of the same colour format
// with a 16-bit depth buffer, from an RGBA8 copy of the decoded texture and an R8 map of its
// key bits (the texture has keyed texels, so the key is tested: a nearest sample, discard),
// with the shaders of raster_gl.h: the variant's state compiled in (stage 0, fog and, for the
// blended variant only, the alpha test), noperspective colour and fog, the half-pixel offset
// that puts our pixel centres on GL's, and clip coordinates from an orthographic matrix with
// w = 1 / rhw so that u and v interpolate as ours do.
//
// Threads (--threads N, bench/platform/raster_command_line.h): at 1 ours draws with RasterDraw
// in this thread and llvmpipe in the calling thread (LP_NUM_THREADS=0); at N from 2 ours
// queues the clear and the draw on a tile queue of N threads (platform/raster/raster_tiles.h)
// and flushes it, and llvmpipe runs with LP_NUM_THREADS=N (--gl-threads K sets llvmpipe's
// alone). The process is pinned to N cores; where it may use fewer (taskset), it says how many
// and ends with status 1 ("could not pin the process to 4 cores: it may use 2 (cores 2-3)").
//
// Each frame is timed from the clear to completion (the flush on our side with threads,
// glFinish on the GL side), no read-back; the figure is the median of many frames (their
// minimum with --statistic min). Pixels passing the z test (and not discarded) are counted
// once per variant outside the timing: ours by drawing the load with additive blending of 1,
// GL's with an occlusion query. With threads, the frame's colour and z bytes are compared
// with one drawn by RasterDraw alone: any byte that differs is said and the status is 1.
//
// Options: --frames N (fast path and GL; default 40), --reference-frames N (default 5),
// --threads N and --gl-threads K (above), --cpu K (the first core to pin to, N cores from it;
// default the one the program starts on at one thread, the first N it may use at more),
// --variant K (only
// the K-th variant, from 0), --reference 0 and --gl 0 (leave a column out), --clock cpu (the
// thread's CPU time instead of wall time), --statistic min (the fastest frame, not the median),
// --isa sse2 or --isa avx2 (that instruction set's fast path instead of the best one); --help
// lists them with their ranges. A line with anything else is refused before any work
// (raster_command_line.h).
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bench/platform/raster_command_line.h"
#include "platform/base/pixel.h"
#include "platform/base/standard_streams.h"
#include "platform/raster/raster_fast.h"
#include "platform/raster/raster_reference.h"
#include "platform/raster/raster_setup.h"
#include "platform/raster/raster_tiles.h"
#include "tools/options/program_options.h"

#if KORVEL_HAVE_EGL
#include "bench/platform/raster_gl.h"
#endif

using namespace platform;

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kTriangles = 2000;
constexpr double kDepthComplexity = 5.0;
constexpr int kTextureSize = 256;
constexpr uint16_t kKeyColour = 0xF81F;  // magenta in R5G6B5

// ---- The load -----------------------------------------------------------------------------

std::vector<RasterVertex> MakeLoad() {
    std::mt19937 random(17);
    auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    struct Shape {
        double radius;  // relative
        double angle[3];
    };
    std::vector<Shape> shapes(kTriangles);
    double unitArea = 0.0;
    const double kPi = std::numbers::pi;
    for (Shape& s : shapes) {
        s.radius = uniform(0.6, 1.4);
        double start = uniform(0.0, 2.0 * kPi);
        s.angle[0] = start;
        s.angle[1] = start + 2.0 * kPi / 3.0 + uniform(-0.4, 0.4);
        s.angle[2] = start + 4.0 * kPi / 3.0 + uniform(-0.4, 0.4);
        double x[3], y[3];
        for (int k = 0; k < 3; ++k) {
            x[k] = s.radius * std::cos(s.angle[k]);
            y[k] = s.radius * std::sin(s.angle[k]);
        }
        unitArea += 0.5 * std::fabs((x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]));
    }
    // Scale so that the on-screen area is the depth complexity times the target's.
    const double scale = std::sqrt(kDepthComplexity * kWidth * kHeight / unitArea);
    std::vector<RasterVertex> vertices;
    vertices.reserve(kTriangles * 3);
    for (const Shape& s : shapes) {
        double r = s.radius * scale;
        double cx = uniform(r, kWidth - r);  // wholly on screen
        double cy = uniform(r, kHeight - r);
        double depth = uniform(0.05, 0.95);
        double w = uniform(1.0, 4.0);
        double u0 = uniform(0.0, 1.0), v0 = uniform(0.0, 1.0), turn = uniform(0.0, 2.0 * kPi);
        for (int k = 0; k < 3; ++k) {
            RasterVertex v{};
            double dx = r * std::cos(s.angle[k]);
            double dy = r * std::sin(s.angle[k]);
            v.x = static_cast<float>(cx + dx);
            v.y = static_cast<float>(cy + dy);
            v.z = static_cast<float>(depth + uniform(-0.02, 0.02));
            v.reciprocalW = static_cast<float>(1.0 / (w * uniform(0.85, 1.15)));
            // One texel per pixel, turned.
            v.u =
                static_cast<float>(u0 + (std::cos(turn) * dx - std::sin(turn) * dy) / kTextureSize);
            v.v =
                static_cast<float>(v0 + (std::sin(turn) * dx + std::cos(turn) * dy) / kTextureSize);
            auto channel = [&](int low) { return static_cast<uint32_t>(uniform(low, 255.99)); };
            v.diffuse = channel(32) << 24 | channel(96) << 16 | channel(96) << 8 | channel(96);
            v.specular = channel(64) << 24;  // the fog factor
            vertices.push_back(v);
        }
    }
    return vertices;
}

// ---- The texture --------------------------------------------------------------------------

const PixelLayout kLayout565 = MakePixelLayout(16, 0xF800, 0x07E0, 0x001F, 0);

uint16_t Pack565(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// Raw R5G6B5 levels: a pattern with keyed blobs, then box-filtered levels down to 1 x 1 (a
// texel is keyed when at least two of its four sources are).
std::vector<std::vector<uint16_t>> MakeRawLevels(bool chain) {
    std::mt19937 random(23);
    std::vector<std::vector<uint16_t>> levels;
    std::vector<uint16_t> base(kTextureSize * kTextureSize);
    for (int y = 0; y < kTextureSize; ++y) {
        for (int x = 0; x < kTextureSize; ++x) {
            int cx = x % 32 - 16, cy = y % 32 - 16;
            bool keyed = ((x / 32 + y / 32) % 3 == 0) && cx * cx + cy * cy < 60;
            uint32_t noise = random() & 31;
            uint16_t texel = Pack565((x * 7 + noise) & 255, (y * 5 + (x ^ y)) & 255,
                                     (128 + x - y + noise) & 255);
            if (texel == kKeyColour) {
                texel ^= 0x0020;
            }
            base[y * kTextureSize + x] = keyed ? kKeyColour : texel;
        }
    }
    levels.push_back(base);
    for (int size = kTextureSize / 2; chain && size >= 1; size /= 2) {
        const std::vector<uint16_t>& up = levels.back();
        std::vector<uint16_t> level(static_cast<size_t>(size) * size);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                uint32_t sum[3] = {0, 0, 0};
                int keyed = 0;
                for (int k = 0; k < 4; ++k) {
                    uint16_t t = up[(2 * y + k / 2) * size * 2 + 2 * x + k % 2];
                    keyed += t == kKeyColour;
                    uint32_t argb = UnpackArgb(t, kLayout565);
                    sum[0] += (argb >> 16) & 0xFF;
                    sum[1] += (argb >> 8) & 0xFF;
                    sum[2] += argb & 0xFF;
                }
                uint16_t texel = Pack565(sum[0] / 4, sum[1] / 4, sum[2] / 4);
                if (texel == kKeyColour) {
                    texel ^= 0x0020;
                }
                level[y * size + x] = keyed >= 2 ? kKeyColour : texel;
            }
        }
        levels.push_back(level);
    }
    return levels;
}

// The decoded copies the rasterizer samples, as the texture cache makes them: ARGB8888, a key
// byte per texel and, the texture being opaque, the copy with the key in alpha.
struct DecodedTexture {
    std::vector<std::vector<uint32_t>> argb;
    std::vector<std::vector<uint8_t>> keyed;
    std::vector<std::vector<uint32_t>> argbKeyed;
    RasterTexture texture{};
};

void Decode(const std::vector<std::vector<uint16_t>>& raw, DecodedTexture* out) {
    out->argb.clear();
    out->keyed.clear();
    out->argbKeyed.clear();
    for (const std::vector<uint16_t>& level : raw) {
        std::vector<uint32_t> argb(level.size());
        std::vector<uint8_t> keyed(level.size());
        std::vector<uint32_t> argbKeyed(level.size());
        for (size_t i = 0; i < level.size(); ++i) {
            argb[i] = UnpackArgb(level[i], kLayout565);
            keyed[i] = level[i] == kKeyColour;
            argbKeyed[i] = keyed[i] ? argb[i] & 0x00FFFFFFu : argb[i];
        }
        out->argb.push_back(std::move(argb));
        out->keyed.push_back(std::move(keyed));
        out->argbKeyed.push_back(std::move(argbKeyed));
    }
    out->texture.levelCount = static_cast<uint32_t>(raw.size());
    uint32_t size = kTextureSize;
    for (size_t i = 0; i < raw.size(); ++i, size /= 2) {
        out->texture.levels[i] = {size, size, out->argb[i].data(), out->keyed[i].data(),
                                  out->argbKeyed[i].data()};
    }
}

// ---- Variants -----------------------------------------------------------------------------

struct Variant {
    const char* name;
    bool target16;
    RasterFilter filter;
    bool blend;
    bool mips;
};

const Variant kVariants[] = {
    {"base (X8R8G8B8, bilinear)", false, RasterFilter::Linear, false, false},
    {"point filtering", false, RasterFilter::Point, false, false},
    {"R5G6B5 target", true, RasterFilter::Linear, false, false},
    {"alpha blend + alpha test", false, RasterFilter::Linear, true, false},
    {"trilinear, full mip chain", false, RasterFilter::Linear, false, true},
};

constexpr uint32_t kClearColour = 0xFF203040;
constexpr uint32_t kFogColour = 0xFF8090A0;

RasterState StateFor(const Variant& v, const RasterTexture* texture) {
    RasterState s{};
    s.zTest = s.zWrite = true;
    s.gouraud = true;
    s.perspective = true;
    s.alphaBlend = v.blend;
    s.srcBlend = RasterBlend::SrcAlpha;
    s.destBlend = RasterBlend::InvSrcAlpha;
    s.alphaTest = v.blend;
    s.alphaFunc = RasterAlphaFunc::Greater;
    s.alphaRef = 0;
    s.colourKey = true;
    s.fog = true;
    s.fogColour = kFogColour;
    s.colourOp = s.alphaOp = RasterTexOp::Modulate;
    s.address = RasterAddress::Wrap;
    s.magFilter = s.minFilter = v.filter;
    s.mipFilter = v.mips ? RasterMipFilter::Linear : RasterMipFilter::None;
    s.texture = texture;
    return s;
}

struct Buffers {
    std::vector<uint8_t> colour;
    std::vector<uint16_t> depth;
    RasterTarget target{};
};

void MakeBuffers(bool target16, Buffers* b) {
    int bytes = target16 ? 2 : 4;
    b->colour.assign(static_cast<size_t>(kWidth) * kHeight * bytes, 0);
    b->depth.assign(static_cast<size_t>(kWidth) * kHeight, 0);
    RasterTarget& t = b->target;
    t.colour = b->colour.data();
    t.colourPitch = kWidth * bytes;
    t.colourBytes = bytes;
    t.layout = target16 ? kLayout565 : MakePixelLayout(32, 0xFF0000, 0xFF00, 0xFF, 0);
    t.depth = reinterpret_cast<uint8_t*>(b->depth.data());
    t.depthPitch = kWidth * 2;
    t.depthBytes = 2;
    t.depthMax = 65535;
    t.clipLeft = t.clipTop = 0;
    t.clipRight = kWidth;
    t.clipBottom = kHeight;
}

void Clear(Buffers* b) {
    uint32_t raw = PackArgb(kClearColour, b->target.layout);
    if (b->target.colourBytes == 4) {
        std::fill_n(reinterpret_cast<uint32_t*>(b->colour.data()), kWidth * kHeight, raw);
    } else {
        std::fill_n(reinterpret_cast<uint16_t*>(b->colour.data()), kWidth * kHeight,
                    static_cast<uint16_t>(raw));
    }
    std::fill(b->depth.begin(), b->depth.end(), uint16_t{0xFFFF});
}

// Wall time by default; --clock cpu takes the thread's CPU time instead, which leaves out
// time the core spent on other processes (both sides run in this thread).
bool g_cpuClock = false;

double NowMs() {
    if (g_cpuClock) {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
    }
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// --statistic min reports the fastest frame instead of the median, for comparing builds on a
// busy machine.
bool g_minimum = false;

// The frames' median, or their minimum with --statistic min.
double FrameStatistic(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    if (g_minimum) {
        return values.front();
    }
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// One frame: the clear and the draw, at once or through the tile queue and its flush.
void DrawFrame(const RasterBackend& backend, const RasterState& state, Buffers* b,
               const std::vector<RasterVertex>& load, RasterTiles* tiles) {
    if (tiles == nullptr) {
        Clear(b);
        RasterDraw(backend, state, b->target, RasterPrimitive::TriangleList, load.data(),
                   static_cast<uint32_t>(load.size()), nullptr, 0);
        return;
    }
    RasterTilesClear(tiles, b->target, 0, 0, kWidth, kHeight, true,
                     PackArgb(kClearColour, b->target.layout), true);
    RasterTilesDraw(tiles, backend, state, b->target, RasterPrimitive::TriangleList, load.data(),
                    static_cast<uint32_t>(load.size()), nullptr, 0);
    RasterTilesFlush(tiles);
}

// Milliseconds per frame (FrameStatistic).
double TimeOurs(const RasterBackend& backend, const RasterState& state, Buffers* b,
                const std::vector<RasterVertex>& load, int frames, RasterTiles* tiles) {
    std::vector<double> times;
    for (int f = 0; f < frames + 1; ++f) {
        double start = NowMs();
        DrawFrame(backend, state, b, load, tiles);
        double ms = NowMs() - start;
        if (f > 0) {  // the first frame warms the caches
            times.push_back(ms);
        }
    }
    return FrameStatistic(times);
}

// Pixels that pass the z test and are not discarded: the same draw with every pixel adding
// 1 to blue (colour from the diffuse blue of 1, fog off, additive blending) into a 32-bit
// target, so that the blue channels sum to the count.
uint64_t CountOurs(const RasterBackend& backend, RasterState state,
                   std::vector<RasterVertex> load) {
    for (RasterVertex& v : load) {
        v.diffuse = (v.diffuse & 0xFF000000u) | 1;  // alpha kept for the alpha test
    }
    state.colourOp = RasterTexOp::SelectDiffuse;
    state.fog = false;
    state.alphaBlend = true;
    state.srcBlend = state.destBlend = RasterBlend::One;
    Buffers b;
    MakeBuffers(false, &b);
    std::fill(b.colour.begin(), b.colour.end(), uint8_t{0});
    std::fill(b.depth.begin(), b.depth.end(), uint16_t{0xFFFF});
    RasterDraw(backend, state, b.target, RasterPrimitive::TriangleList, load.data(),
               static_cast<uint32_t>(load.size()), nullptr, 0);
    uint64_t count = 0;
    for (size_t i = 0; i < b.colour.size(); i += 4) {
        count += b.colour[i];
    }
    return count;
}

// ---- The GL side --------------------------------------------------------------------------

#if KORVEL_HAVE_EGL

struct GlResult {
    double ms;
    uint64_t passed;
};

bool RunGl(Gl& gl, const Variant& variant, const std::vector<RasterVertex>& load,
           const DecodedTexture& texture, int frames, GlResult* result) {
    GLuint framebuffer = 0, renderbuffers[2] = {0, 0};
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glGenRenderbuffers(2, renderbuffers);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, variant.target16 ? GL_RGB565 : GL_RGBA8, kWidth,
                             kHeight);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                 renderbuffers[0]);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, kWidth, kHeight);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                 renderbuffers[1]);
    if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("  GL: the framebuffer object is incomplete\n");
        return false;
    }
    SetGlViewport(gl, kWidth, kHeight);

    // The program with the variant's state compiled in.
    GlPrograms programs(gl, kWidth, kHeight);
    const RasterState state = StateFor(variant, &texture.texture);
    const GLuint program = programs.For(GlShaderKeyFor(state, true, true));
    if (program == 0) {
        std::printf("  GL: the program does not link\n");
        return false;
    }
    gl.glUseProgram(program);

    std::vector<GlVertex> vertices;
    for (const RasterVertex& v : load) {
        vertices.push_back(GlVertexFrom(v, 1.0f / v.reciprocalW));
    }
    GLuint vao = 0, vbo = 0;
    gl.glGenVertexArrays(1, &vao);
    gl.glBindVertexArray(vao);
    gl.glGenBuffers(1, &vbo);
    gl.glBindBuffer(GL_ARRAY_BUFFER, vbo);
    gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(GlVertex)),
                    vertices.data(), GL_STATIC_DRAW);
    SetGlVertexLayout(gl);

    // The decoded texture as RGBA8 (unit 0, the variant's filters) and its key bits as R8
    // (unit 1, nearest), levels as the variant samples them.
    GLuint maps[2] = {0, 0};
    gl.glGenTextures(2, maps);
    const GLint levels = variant.mips ? static_cast<GLint>(texture.texture.levelCount) : 1;
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int k = 0; k < 2; ++k) {
        gl.glBindTexture(GL_TEXTURE_2D, maps[k]);
        for (GLint i = 0; i < levels; ++i) {
            const RasterTextureLevel& level = texture.texture.levels[i];
            const GLsizei w = static_cast<GLsizei>(level.width);
            const GLsizei h = static_cast<GLsizei>(level.height);
            if (k == 0) {
                gl.glTexImage2D(GL_TEXTURE_2D, i, GL_RGBA8, w, h, 0, GL_BGRA,
                                GL_UNSIGNED_INT_8_8_8_8_REV, level.argb);
            } else {
                std::vector<uint8_t> key(level.keyed,
                                         level.keyed + size_t{level.width} * level.height);
                for (uint8_t& b : key) {
                    b = b != 0 ? 255 : 0;
                }
                gl.glTexImage2D(GL_TEXTURE_2D, i, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE,
                                key.data());
            }
        }
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    }
    GLuint samplers[2] = {0, 0};
    gl.glGenSamplers(2, samplers);
    const GLint filter = variant.filter == RasterFilter::Linear ? GL_LINEAR : GL_NEAREST;
    const GLint minFilter = variant.mips ? GL_LINEAR_MIPMAP_LINEAR : filter;
    gl.glSamplerParameteri(samplers[0], GL_TEXTURE_MIN_FILTER, minFilter);
    gl.glSamplerParameteri(samplers[0], GL_TEXTURE_MAG_FILTER, filter);
    gl.glSamplerParameteri(samplers[1], GL_TEXTURE_MIN_FILTER,
                           variant.mips ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
    gl.glSamplerParameteri(samplers[1], GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    for (GLuint s : samplers) {
        gl.glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_REPEAT);
        gl.glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_REPEAT);
    }
    for (GLuint unit = 0; unit < 2; ++unit) {
        gl.glActiveTexture(GL_TEXTURE0 + unit);
        gl.glBindTexture(GL_TEXTURE_2D, maps[unit]);
        gl.glBindSampler(unit, samplers[unit]);
    }

    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LEQUAL);
    gl.glDepthMask(GL_TRUE);
    if (variant.blend) {
        gl.glEnable(GL_BLEND);
        gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        gl.glDisable(GL_BLEND);
    }
    gl.glClearColor(((kClearColour >> 16) & 0xFF) / 255.0f, ((kClearColour >> 8) & 0xFF) / 255.0f,
                    (kClearColour & 0xFF) / 255.0f, 1.0f);
    gl.glClearDepth(1.0);
    const GLsizei count = static_cast<GLsizei>(vertices.size());

    std::vector<double> times;
    for (int frame = 0; frame < frames + 2; ++frame) {
        double start = NowMs();
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl.glDrawArrays(GL_TRIANGLES, 0, count);
        gl.glFinish();
        double ms = NowMs() - start;
        if (frame >= 2) {  // the first frames compile the shader variants
            times.push_back(ms);
        }
    }
    result->ms = FrameStatistic(times);

    GLuint query = 0;
    gl.glGenQueries(1, &query);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.glBeginQuery(GL_SAMPLES_PASSED, query);
    gl.glDrawArrays(GL_TRIANGLES, 0, count);
    gl.glEndQuery(GL_SAMPLES_PASSED);
    GLuint64 passed = 0;
    gl.glGetQueryObjectui64v(query, GL_QUERY_RESULT, &passed);
    result->passed = passed;
    bool ok = gl.glGetError() == GL_NO_ERROR;

    gl.glDeleteQueries(1, &query);
    gl.glDeleteSamplers(2, samplers);
    gl.glDeleteTextures(2, maps);
    gl.glDeleteBuffers(1, &vbo);
    gl.glDeleteVertexArrays(1, &vao);
    gl.glDeleteRenderbuffers(2, renderbuffers);
    gl.glDeleteFramebuffers(1, &framebuffer);
    if (!ok) {
        std::printf("  GL: an error was raised\n");
    }
    return ok;
}

#endif  // KORVEL_HAVE_EGL

// The cores the process may use (its affinity) in increasing order; false, errno set, when
// they cannot be read.
bool MayUseCores(std::vector<int>* cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return false;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            cores->push_back(cpu);
        }
    }
    return true;
}

// Pins the process to `count` cores (BenchPinCores): from `first` when it is given (not -1),
// else the one it runs on for one core, the first `count` it may use for more. The first core,
// or -1 with the line that says why in *why: how many cores it may use, or the system's reason.
int PinToCores(int first, int count, int highestCore, std::string* why) {
    std::vector<int> may;
    if (!MayUseCores(&may)) {
        *why = std::string("could not read the cores the process may use (") +
               std::strerror(errno) + ")";
        return -1;
    }
    const std::vector<int> cores =
        BenchPinCores(may, first, count, std::max(sched_getcpu(), 0), highestCore, why);
    if (cores.empty()) {
        return -1;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core : cores) {
        CPU_SET(core, &set);
    }
    if (sched_setaffinity(0, sizeof(set), &set) != 0) {
        // Built from a std::string: a literal + std::string raises GCC 12's -Wrestrict at -O3.
        *why = std::string("could not pin the process to core");
        *why += cores.size() == 1 ? " " : "s ";
        *why += BenchCoreList(cores) + " (" + std::strerror(errno) + ")";
        return -1;
    }
    return cores.front();
}

// The cores the process is pinned to, as "3", "0-3" or "0-3,6" (BenchCoreList).
std::string PinnedCores() {
    std::vector<int> cores;
    return MayUseCores(&cores) ? BenchCoreList(cores) : "?";
}

// Whether a frame drawn through the queue left the bytes RasterDraw alone leaves: said, and
// false, when a colour or z byte differs.
bool SameAsOneThread(const RasterBackend& backend, const RasterState& state, const Buffers& drawn,
                     const std::vector<RasterVertex>& load, const char* variant, int threads) {
    Buffers alone;
    MakeBuffers(drawn.target.colourBytes == 2, &alone);
    DrawFrame(backend, state, &alone, load, nullptr);
    size_t colour = 0, depth = 0;
    for (size_t i = 0; i < alone.colour.size(); ++i) {
        colour += alone.colour[i] != drawn.colour[i];
    }
    for (size_t i = 0; i < alone.depth.size(); ++i) {
        depth += alone.depth[i] != drawn.depth[i];
    }
    if (colour + depth == 0) {
        return true;
    }
    std::printf(
        "%s: the frame at %d threads differs from one thread's: %zu colour bytes and %zu "
        "z values of %zu and %zu\n",
        variant, threads, colour, depth, alone.colour.size(), alone.depth.size());
    return false;
}

// The core numbers the command line may name: those this machine has.
uint64_t HighestCore() {
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    return static_cast<uint64_t>(std::clamp<long>(configured, 1, CPU_SETSIZE) - 1);
}

}  // namespace

int main(int argc, char** argv) {
    StandardStreamsHold();
    RasterBenchOptions options;
    const ProgramCommandLine line =
        RasterBenchCommandLine(&options, HighestCore(), std::size(kVariants));
    ProgramOptionsParseOrExit(line, argc, argv);
    const uint64_t frames = options.frames, referenceFrames = options.referenceFrames;
    const std::string& isa = options.isa;
    const bool withReference = options.referenceColumn == "1";
    const bool withGl = options.glColumn == "1";
    g_cpuClock = options.clock == "cpu";
    g_minimum = options.statistic == "min";
    const int threads = static_cast<int>(options.threads.ours);
    const int glThreads = BenchGlThreads(options.threads);
    std::string pinning;
    const int cpu = PinToCores(options.coreGiven ? static_cast<int>(options.core) : -1, threads,
                               static_cast<int>(HighestCore()), &pinning);
    if (cpu < 0) {
        std::printf("%s\n", pinning.c_str());
        return ProgramOutputFinish(line.program, 1);
    }
    // The queue's workers start here, after the pinning, so that they inherit it.
    RasterTiles* tiles = threads > 1 ? RasterTilesCreate(threads) : nullptr;
    if (threads > 1 && tiles == nullptr) {
        std::printf("the tile queue of %d threads does not start\n", threads);
        return ProgramOutputFinish(line.program, 1);
    }

    const std::vector<RasterVertex> load = MakeLoad();
    DecodedTexture single, chain;
    Decode(MakeRawLevels(false), &single);
    Decode(MakeRawLevels(true), &chain);
    const RasterBackend* chosen = &RasterFastBackend();
    if (!isa.empty()) {
        chosen = RasterFastBackendFor(isa == "sse2" ? RasterFastIsa::Sse2 : RasterFastIsa::Avx2);
        if (chosen == nullptr) {
            std::printf("this processor does not run the %s fast path\n", isa.c_str());
            return ProgramOutputFinish(line.program, 1);
        }
    }
    const RasterBackend& fast = *chosen;
    const RasterBackend& reference = RasterReferenceBackend();

    // Depth complexity as drawn: covered pixels over target pixels (no z test).
    {
        RasterState s = StateFor(kVariants[0], &single.texture);
        s.zTest = s.zWrite = false;
        s.colourKey = false;
        uint64_t covered = CountOurs(fast, s, load);
        std::printf("load: %d x %d, %d triangles, depth complexity %.2f, one draw per frame\n",
                    kWidth, kHeight, kTriangles, static_cast<double>(covered) / (kWidth * kHeight));
    }
    std::printf(
        "pinned to core%s %s; fast path: %s, %d thread%s%s; frames: %llu (reference %llu), "
        "%s of %s\n",
        threads == 1 ? "" : "s", PinnedCores().c_str(), fast.name, threads, threads == 1 ? "" : "s",
        threads == 1 ? "" : " (the tile queue)", static_cast<unsigned long long>(frames),
        static_cast<unsigned long long>(referenceFrames), g_minimum ? "minimum" : "median",
        g_cpuClock ? "thread CPU time" : "wall time");

#if KORVEL_HAVE_EGL
    Gl gl;
    std::string why;
    bool haveGl = withGl && StartGl(&gl, &why, glThreads);
    why = withGl ? why : "--gl 0";
    if (haveGl) {
        std::printf("llvmpipe: %s, LP_NUM_THREADS=%d\n", gl.renderer.c_str(), glThreads);
    } else {
        std::printf("llvmpipe column skipped: %s\n", why.c_str());
    }
#else
    std::printf("llvmpipe column skipped: built without the EGL and GL headers\n");
#endif

    int status = 0;
    std::printf("\n%-28s %9s %9s %9s %8s | %8s %8s %8s  (Mpixel/s passing z)\n", "variant",
                "fast ms", "ref ms", "gl ms", "fast/gl", "fast", "ref", "gl");
    for (const Variant& v : kVariants) {
        if (options.onlyGiven && &v != &kVariants[options.only]) {
            continue;
        }
        const DecodedTexture& texture = v.mips ? chain : single;
        RasterState state = StateFor(v, &texture.texture);
        Buffers buffers;
        MakeBuffers(v.target16, &buffers);
        if (!RasterFastIsSpecialised(state, buffers.target)) {
            std::printf("(%s: the fast path draws this with its generic kernel)\n", v.name);
        }
        double fastMs = TimeOurs(fast, state, &buffers, load, static_cast<int>(frames), tiles);
        if (tiles != nullptr && !SameAsOneThread(fast, state, buffers, load, v.name, threads)) {
            status = 1;
        }
        // The reference path stays single-threaded: it is the contract the others meet.
        double refMs = withReference ? TimeOurs(reference, state, &buffers, load,
                                                static_cast<int>(referenceFrames), nullptr)
                                     : 0.0;
        uint64_t passed = CountOurs(fast, state, load);
        double glMs = 0.0;
        uint64_t glPassed = 0;
        bool glRan = false;
#if KORVEL_HAVE_EGL
        if (haveGl) {
            GlResult r{};
            glRan = RunGl(gl, v, load, texture, static_cast<int>(frames), &r);
            glMs = r.ms;
            glPassed = r.passed;
        }
#endif
        auto rate = [](uint64_t pixels, double ms) {
            return ms > 0.0 ? static_cast<double>(pixels) / (ms * 1000.0) : 0.0;
        };
        if (glRan) {
            std::printf(
                "%-28s %9.2f %9.2f %9.2f %8.3f | %8.1f %8.1f %8.1f  (pixels %llu, gl %llu)\n",
                v.name, fastMs, refMs, glMs, fastMs / glMs, rate(passed, fastMs),
                rate(passed, refMs), rate(glPassed, glMs), static_cast<unsigned long long>(passed),
                static_cast<unsigned long long>(glPassed));
        } else {
            std::printf("%-28s %9.2f %9.2f %9s %8s | %8.1f %8.1f %8s  (pixels %llu)\n", v.name,
                        fastMs, refMs, "-", "-", rate(passed, fastMs), rate(passed, refMs), "-",
                        static_cast<unsigned long long>(passed));
        }
    }
#if KORVEL_HAVE_EGL
    StopGl(&gl);
#endif
    RasterTilesDestroy(tiles);
    if (tiles != nullptr && status == 0) {
        std::printf("every frame at %d threads: the same bytes as at one\n", threads);
    }
    return ProgramOutputFinish(line.program, status);
}
