// One village frame as the rasterizer receives it, replayed through our fast path and through
// Mesa's llvmpipe side by side, each with the same number of drawing threads (--threads N).
//
// Recording: the program runs in this process over the build tree's Resources/ (headless,
// the fixed 33,333 us clock, bench/data/walk.script as input) and an observer on the devices
// copies what they hand the rasterizer: every clear of the back buffer (rectangle, raw colour,
// z) and every draw (its resolved state, its decoded mip chain with key bits, its
// screen-space vertices and indices, its scissor). Two frames: the start view (frame 0,
// nothing moving yet) and the walk (frame 100, the character on its way to the first click).
// Draws into other targets (textures drawn into) are counted and left out. The program draws
// on its own thread alone meanwhile (KORVEL_THREADS=1), so that the observer sees the draws
// in their order on that thread.
//
// Replay, each frame timed in wall time to its end (the process pinned to as many cores as
// threads: scripts/run-bench.sh pins it to one, taskset -c 0-3 to four), both sides from the
// same recording:
// - Ours: the fast back end into a buffer of the recorded format, every draw as recorded and
//   every clear as the driver makes it. At one thread (--threads 1, the default) RasterDraw
//   draws in this thread and RasterClear clears; at N from 2, the draws and clears go to a
//   tile queue of N threads (RasterTilesDraw, RasterTilesClear: platform/raster/raster_tiles.h)
//   and the frame ends at its RasterTilesFlush, as the device's does.
// - llvmpipe's (LP_NUM_THREADS=N, set before its context is made; 0 at one thread, where it
//   draws in the calling thread as ours does; --gl-threads K sets it alone: with 1 it draws in
//   one thread beside the caller, which bins the next draws meanwhile): a framebuffer object
//   of the same colour and z formats, one vertex buffer for the frame, and each draw
//   translated as a port of the program to GL
//   would draw it (bench/platform/raster_gl.h): a program per draw state with the state
//   compiled in (the texture-stage operations, vertex fog, the alpha test as a discard, flat
//   or Gouraud colour with the first-vertex convention, perspective or affine texture
//   coordinates), made before the timing; the colour key tested (a nearest sample of a key
//   map, discard) only where the draw's texture has a keyed texel, which no texture of
//   these frames has; the samplers' address modes and filters (levels chosen by GL); z test
//   and z write per draw, blending, the scissor and the clears. Its viewport reaches past
//   the frame, so that GL clips nothing in x or y and draws the pixels ours draws (llvmpipe
//   dropped a perspective floor triangle on the frame's edge otherwise). glFinish ends its
//   frame. No read-back is timed.
// The two sides take turns: each of the rounds (400; --rounds N) replays the frame twice through
// ours, then twice through llvmpipe's, so that both meet the same moments of a shared machine
// (timing all of one side and then all of the other let a quiet or busy spell favour one of
// them: the ratio wandered 0.45-0.61 from run to run). Every replay is timed, and each is of
// one of two kinds:
// - warm: a side's second replay of the round, right after its own first. In a program the
//   frames of its one renderer follow one another, so this is the like-for-like comparison.
// - cold: a side's first replay of the round, right after the other side's two (the first
//   round's ours after llvmpipe's warming up), which have filled the caches with their own
//   data; a case no program meets, kept to show what each side owes to warm caches.
// For each kind: each side's fastest replay over the rounds, the ratio of the two, and the
// median of the rounds' own ratios (ours over llvmpipe's of the same round).
//
// The two pictures are compared once outside the timing: the share of pixels whose largest
// channel difference exceeds 2 and 24 (of 255), and the mean channel difference. The
// reference back end's picture is compared with the fast path's the same way. At N threads,
// the frame replayed once through the queue is compared byte for byte (colour and z) with the
// frame replayed once by RasterDraw alone: a byte that differs is said and the status is 1.
//
// Output: one benchmark per frame (counters: for each kind, each side's fastest replay, their
// ratio and the median of the rounds' ratios), then a table of the same per frame and kind,
// and the pictures' differences. With KORVEL_FRAME_PICTURES=folder the pictures (fast,
// reference, llvmpipe) are written there as PPM files.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/platform/raster_command_line.h"
#include "bench/support/benchmark_start.h"
#include "platform/base/environment.h"
#include "platform/base/pixel.h"
#include "platform/directx/raster_observer.h"
#include "platform/raster/raster_fast.h"
#include "platform/raster/raster_reference.h"
#include "platform/raster/raster_setup.h"
#include "platform/raster/raster_tiles.h"
#include "tools/soak/cycle_script.h"
#include "tools/soak/program_in_process.h"

#if KORVEL_HAVE_EGL
#include "bench/platform/raster_gl.h"
#endif

using namespace platform;

namespace {

constexpr uint64_t kStartFrame = 0;
constexpr uint64_t kWalkFrame = 100;

// ---- The recording ------------------------------------------------------------------------

struct RecordedTexture {
    std::vector<std::vector<uint32_t>> argb;
    std::vector<std::vector<uint8_t>> keyed;
    std::vector<std::vector<uint32_t>> argbKeyed;  // empty levels where the cache had none
    RasterTexture texture{};
};

struct RecordedStep {
    bool clear = false;
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // clear rectangle or draw scissor
    bool clearColour = false;
    bool clearDepth = false;
    uint32_t rawColour = 0;
    RasterState state{};
    int texture = -1;  // index into the frame's textures; -1: none bound
    RasterPrimitive primitive = RasterPrimitive::TriangleList;
    std::vector<RasterVertex> vertices;
    bool indexed = false;
    std::vector<uint16_t> indices;
};

struct RecordedFrame {
    const uint8_t* memory = nullptr;  // the recorded target's colour memory (while recording)
    int width = 0;
    int height = 0;
    int colourBytes = 4;
    PixelLayout layout{};
    int depthBytes = 0;
    uint32_t depthMax = 0;
    std::vector<RecordedStep> steps;
    std::vector<std::unique_ptr<RecordedTexture>> textures;
    uint32_t otherTargets = 0;  // draws and clears into other targets, left out
    uint64_t triangles = 0;
};

class Recorder final : public RasterObserver {
  public:
    void Start() {
        targets_.clear();
        recording_ = true;
    }
    // Ends the frame: the target with the most pixels is the back buffer.
    void Stop(RecordedFrame* out) {
        recording_ = false;
        RecordedFrame* best = nullptr;
        uint32_t others = 0;
        for (auto& [memory, target] : targets_) {
            others += static_cast<uint32_t>(target.frame.steps.size());
            if (best == nullptr ||
                target.frame.width * target.frame.height > best->width * best->height) {
                best = &target.frame;
            }
        }
        if (best != nullptr) {
            others -= static_cast<uint32_t>(best->steps.size());
            *out = std::move(*best);
            out->otherTargets = others;
        }
        targets_.clear();
    }

    void Draw(const RasterState& state, const RasterTarget& target, RasterPrimitive primitive,
              const RasterVertex* vertices, uint32_t vertexCount, const uint16_t* indices,
              uint32_t indexCount) override {
        RecordedFrame* frame = FrameOf(target);
        if (frame == nullptr) {
            return;
        }
        RecordedStep step;
        step.left = target.clipLeft;
        step.top = target.clipTop;
        step.right = target.clipRight;
        step.bottom = target.clipBottom;
        step.state = state;
        step.state.texture = nullptr;
        if (state.texture != nullptr) {
            step.texture = TextureIndex(frame, *state.texture);
        }
        step.primitive = primitive;
        if (vertices != nullptr) {
            step.vertices.assign(vertices, vertices + vertexCount);
        }
        step.indexed = indices != nullptr;
        if (indices != nullptr) {
            step.indices.assign(indices, indices + indexCount);
        }
        const uint32_t n = step.indexed ? indexCount : vertexCount;
        switch (primitive) {
            case RasterPrimitive::TriangleList:
                frame->triangles += n / 3;
                break;
            case RasterPrimitive::TriangleStrip:
            case RasterPrimitive::TriangleFan:
                frame->triangles += n >= 3 ? n - 2 : 0;
                break;
            default:
                break;
        }
        frame->steps.push_back(std::move(step));
    }

    void Clear(const RasterTarget& target, int32_t left, int32_t top, int32_t right, int32_t bottom,
               bool colour, uint32_t rawColour, bool depth) override {
        RecordedFrame* frame = FrameOf(target);
        if (frame == nullptr) {
            return;
        }
        RecordedStep step;
        step.clear = true;
        step.left = left;
        step.top = top;
        step.right = right;
        step.bottom = bottom;
        step.clearColour = colour;
        step.clearDepth = depth;
        step.rawColour = rawColour;
        frame->steps.push_back(std::move(step));
    }

  private:
    // The frame of the target drawn into (its format taken from the first step), null when
    // nothing is recorded.
    RecordedFrame* FrameOf(const RasterTarget& target) {
        if (!recording_) {
            return nullptr;
        }
        PerTarget& t = targets_[target.colour];
        RecordedFrame* frame = &t.frame;
        if (frame->memory == nullptr) {
            frame->memory = target.colour;
            frame->colourBytes = target.colourBytes;
            frame->layout = target.layout;
            frame->depthBytes = target.depth != nullptr ? target.depthBytes : 0;
            frame->depthMax = target.depthMax;
        }
        frame->width = std::max(frame->width, static_cast<int>(target.clipRight));
        frame->height = std::max(frame->height, static_cast<int>(target.clipBottom));
        current_ = &t;
        return frame;
    }

    int TextureIndex(RecordedFrame* frame, const RasterTexture& texture) {
        std::map<const RasterTexture*, int>& seen = current_->seen;
        auto found = seen.find(&texture);
        if (found != seen.end()) {
            return found->second;
        }
        auto copy = std::make_unique<RecordedTexture>();
        copy->texture.levelCount = texture.levelCount;
        for (uint32_t i = 0; i < texture.levelCount; ++i) {
            const RasterTextureLevel& level = texture.levels[i];
            const size_t n = size_t{level.width} * level.height;
            copy->argb.emplace_back(level.argb, level.argb + n);
            copy->keyed.emplace_back(level.keyed, level.keyed + n);
            copy->argbKeyed.emplace_back();
            if (level.argbKeyed != nullptr) {
                copy->argbKeyed.back().assign(level.argbKeyed, level.argbKeyed + n);
            }
        }
        for (uint32_t i = 0; i < texture.levelCount; ++i) {
            copy->texture.levels[i] = {
                texture.levels[i].width, texture.levels[i].height, copy->argb[i].data(),
                copy->keyed[i].data(),
                copy->argbKeyed[i].empty() ? nullptr : copy->argbKeyed[i].data()};
        }
        const int index = static_cast<int>(frame->textures.size());
        frame->textures.push_back(std::move(copy));
        seen[&texture] = index;
        return index;
    }

    struct PerTarget {
        RecordedFrame frame;
        std::map<const RasterTexture*, int> seen;
    };
    std::map<const uint8_t*, PerTarget> targets_;
    PerTarget* current_ = nullptr;
    bool recording_ = false;
};

RecordedFrame g_frames[2];
const char* const kFrameNames[2] = {"start_view", "walk"};

// ---- Our replay ---------------------------------------------------------------------------

struct Buffers {
    std::vector<uint8_t> colour;
    std::vector<uint8_t> depth;
    RasterTarget target{};
};

void MakeBuffers(const RecordedFrame& frame, Buffers* b) {
    b->colour.assign(size_t{1} * frame.width * frame.height * frame.colourBytes, 0);
    b->depth.assign(size_t{1} * frame.width * frame.height * std::max(frame.depthBytes, 1), 0);
    RasterTarget& t = b->target;
    t.colour = b->colour.data();
    t.colourPitch = frame.width * frame.colourBytes;
    t.colourBytes = frame.colourBytes;
    t.layout = frame.layout;
    t.depth = frame.depthBytes != 0 ? b->depth.data() : nullptr;
    t.depthPitch = frame.width * frame.depthBytes;
    t.depthBytes = frame.depthBytes;
    t.depthMax = frame.depthMax;
}

// The frame through ours: at once, or through the tile queue and its flush.
void ReplayOurs(const RasterBackend& backend, const RecordedFrame& frame, Buffers* b,
                RasterTiles* tiles = nullptr) {
    for (const RecordedStep& s : frame.steps) {
        if (s.clear && tiles != nullptr) {
            RasterTilesClear(tiles, b->target, s.left, s.top, s.right, s.bottom, s.clearColour,
                             s.rawColour, s.clearDepth);
            continue;
        }
        if (s.clear) {
            // As the driver clears (the viewport's Clear): a pixel-by-pixel loop here cost
            // the replay 0.1-0.2 ms that the program does not spend.
            RasterClear(b->target, s.left, s.top, s.right, s.bottom, s.clearColour, s.rawColour,
                        s.clearDepth);
            continue;
        }
        RasterTarget target = b->target;
        target.clipLeft = s.left;
        target.clipTop = s.top;
        target.clipRight = s.right;
        target.clipBottom = s.bottom;
        RasterState state = s.state;
        state.texture = s.texture >= 0 ? &frame.textures[s.texture]->texture : nullptr;
        const uint32_t vertexCount = static_cast<uint32_t>(s.vertices.size());
        const uint16_t* indices = s.indexed ? s.indices.data() : nullptr;
        const uint32_t indexCount = static_cast<uint32_t>(s.indices.size());
        if (tiles != nullptr) {
            RasterTilesDraw(tiles, backend, state, target, s.primitive, s.vertices.data(),
                            vertexCount, indices, indexCount);
        } else {
            RasterDraw(backend, state, target, s.primitive, s.vertices.data(), vertexCount, indices,
                       indexCount);
        }
    }
    if (tiles != nullptr) {
        RasterTilesFlush(tiles);
    }
}

// The bytes of the frame replayed once into new buffers, colour then z: through the queue
// when given, else by RasterDraw alone.
std::vector<uint8_t> BytesOfOneReplay(const RecordedFrame& frame, RasterTiles* tiles) {
    Buffers b;
    MakeBuffers(frame, &b);
    ReplayOurs(RasterFastBackend(), frame, &b, tiles);
    std::vector<uint8_t> out = b.colour;
    if (b.target.depth != nullptr) {
        out.insert(out.end(), b.depth.begin(), b.depth.end());
    }
    return out;
}

// The picture as ARGB, row 0 at the top.
std::vector<uint32_t> PictureOf(const RecordedFrame& frame, const Buffers& b) {
    std::vector<uint32_t> out(size_t{1} * frame.width * frame.height);
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            uint32_t raw = 0;
            std::memcpy(&raw,
                        &b.colour[size_t{1} * y * b.target.colourPitch + x * frame.colourBytes],
                        static_cast<size_t>(frame.colourBytes));
            out[size_t{1} * y * frame.width + x] = UnpackArgb(raw, frame.layout) | 0xFF000000u;
        }
    }
    return out;
}

struct Difference {
    double over2;   // share of pixels whose largest channel difference is above 2 (of 255)
    double over24;  // the same above 24
    double mean;    // mean channel difference
};

Difference Compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    uint64_t over2 = 0, over24 = 0, sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int largest = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            int d = std::abs(static_cast<int>((a[i] >> shift) & 0xFF) -
                             static_cast<int>((b[i] >> shift) & 0xFF));
            sum += static_cast<uint64_t>(d);
            largest = std::max(largest, d);
        }
        over2 += largest > 2;
        over24 += largest > 24;
    }
    const double n = static_cast<double>(std::max<size_t>(a.size(), 1));
    return {static_cast<double>(over2) / n, static_cast<double>(over24) / n,
            static_cast<double>(sum) / (3.0 * n)};
}

// Writes a picture as a binary PPM (for looking at the difference).
void WritePicture(const std::string& path, const RecordedFrame& frame,
                  const std::vector<uint32_t>& picture) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << frame.width << " " << frame.height << "\n255\n";
    for (uint32_t argb : picture) {
        const char rgb[3] = {static_cast<char>(argb >> 16), static_cast<char>(argb >> 8),
                             static_cast<char>(argb)};
        out.write(rgb, 3);
    }
}

// Wall time: with threads, a frame's time is the calling thread's wait too, which its own
// CPU time leaves out.
double WallMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double Fastest(double kept, double ms) {
    return kept > 0.0 ? std::min(kept, ms) : ms;
}

double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// The replays of one kind over the rounds: warm (right after the same side's replay) or cold
// (right after the other side's). Each side's fastest (0: not run) and the rounds' own ratios.
struct ReplayFigures {
    double fastMs = 0.0;
    double glMs = 0.0;
    std::vector<double> ratios;

    void Add(double fast, double gl) {
        fastMs = Fastest(fastMs, fast);
        if (gl > 0.0) {
            glMs = Fastest(glMs, gl);
            ratios.push_back(fast / gl);
        }
    }
};

enum ReplayKind { Warm, Cold };
const char* const kKindNames[2] = {"warm", "cold"};

// Per frame: the figures of each kind, and the pictures.
ReplayFigures g_figures[2][2];
std::vector<uint32_t> g_fastPicture[2];
std::vector<uint32_t> g_glPicture[2];
std::string g_glWhy = "built without the EGL and GL headers";

// Rounds per frame (--rounds N): 400 take about 10 s a frame. With 100, each side's fastest
// replay on a busy machine left the ratio of the two wandering 0.45-0.55 from run to run;
// with 400, 0.47-0.52. At most a million (some three hours a frame).
uint64_t g_rounds = 400;
constexpr uint64_t kMostRounds = 1000000;

// Ours: --threads N (1: RasterDraw in this thread; more: the tile queue); llvmpipe's
// LP_NUM_THREADS (bench/platform/raster_command_line.h).
BenchThreads g_threads;
RasterTiles* g_tiles = nullptr;

// ---- llvmpipe's replay --------------------------------------------------------------------

#if KORVEL_HAVE_EGL

Gl g_gl;
bool g_haveGl = false;

// Everything a frame's replay needs, made before the timing.
struct GlFrame {
    GLuint framebuffer = 0;
    GLuint renderbuffers[2] = {0, 0};
    GLuint vao = 0, vbo = 0, ibo = 0;
    std::unique_ptr<GlPrograms> programs;
    std::vector<GLuint> stepPrograms;                        // per step (0 for a clear)
    std::vector<GLuint> colourTextures, keyTextures;         // key maps only of textures with keys
    std::map<uint32_t, std::pair<GLuint, GLuint>> samplers;  // colour, key
    std::vector<GLint> firstVertex;
    std::vector<size_t> firstIndex;
};

// Whether a recorded texture has a keyed texel on some level.
bool HasKeyedTexel(const RecordedTexture& t) {
    for (const std::vector<uint8_t>& level : t.keyed) {
        for (uint8_t k : level) {
            if (k != 0) {
                return true;
            }
        }
    }
    return false;
}

// Whether a step samples its texture (one is bound and an operation reads it).
bool SamplesTexture(const RecordedStep& s) {
    return s.texture >= 0 && (s.state.colourOp != RasterTexOp::SelectDiffuse ||
                              s.state.alphaOp != RasterTexOp::SelectDiffuse);
}

GLint WrapOf(RasterAddress a) {
    switch (a) {
        case RasterAddress::Wrap:
            return GL_REPEAT;
        case RasterAddress::Mirror:
            return GL_MIRRORED_REPEAT;
        case RasterAddress::Clamp:
            return GL_CLAMP_TO_EDGE;
        default:
            return GL_CLAMP_TO_BORDER;
    }
}

GLenum BlendOf(RasterBlend b) {
    switch (b) {
        case RasterBlend::Zero:
            return GL_ZERO;
        case RasterBlend::One:
            return GL_ONE;
        case RasterBlend::SrcColour:
            return GL_SRC_COLOR;
        case RasterBlend::InvSrcColour:
            return GL_ONE_MINUS_SRC_COLOR;
        case RasterBlend::SrcAlpha:
            return GL_SRC_ALPHA;
        case RasterBlend::InvSrcAlpha:
            return GL_ONE_MINUS_SRC_ALPHA;
        case RasterBlend::DestAlpha:
            return GL_DST_ALPHA;
        case RasterBlend::InvDestAlpha:
            return GL_ONE_MINUS_DST_ALPHA;
        case RasterBlend::DestColour:
            return GL_DST_COLOR;
        case RasterBlend::InvDestColour:
            return GL_ONE_MINUS_DST_COLOR;
        default:
            return GL_SRC_ALPHA_SATURATE;
    }
}

// The sampler pair for a state's addressing and filters.
std::pair<GLuint, GLuint> SamplersFor(GlFrame* g, const RasterState& s) {
    const uint32_t key =
        static_cast<uint32_t>(s.address) | static_cast<uint32_t>(s.magFilter) << 4 |
        static_cast<uint32_t>(s.minFilter) << 8 | static_cast<uint32_t>(s.mipFilter) << 12;
    auto found = g->samplers.find(key);
    if (found != g->samplers.end() && s.address != RasterAddress::Border) {
        return found->second;
    }
    GLuint pair[2] = {0, 0};
    g_gl.glGenSamplers(2, pair);
    const bool linearMin = s.minFilter == RasterFilter::Linear;
    GLint min = linearMin ? GL_LINEAR : GL_NEAREST;
    if (s.mipFilter == RasterMipFilter::Point) {
        min = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    } else if (s.mipFilter == RasterMipFilter::Linear) {
        min = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    }
    g_gl.glSamplerParameteri(pair[0], GL_TEXTURE_MIN_FILTER, min);
    g_gl.glSamplerParameteri(pair[0], GL_TEXTURE_MAG_FILTER,
                             s.magFilter == RasterFilter::Linear ? GL_LINEAR : GL_NEAREST);
    g_gl.glSamplerParameteri(
        pair[1], GL_TEXTURE_MIN_FILTER,
        s.mipFilter == RasterMipFilter::None ? GL_NEAREST : GL_NEAREST_MIPMAP_NEAREST);
    g_gl.glSamplerParameteri(pair[1], GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    const float border[4] = {((s.borderColour >> 16) & 0xFF) / 255.0f,
                             ((s.borderColour >> 8) & 0xFF) / 255.0f,
                             (s.borderColour & 0xFF) / 255.0f, (s.borderColour >> 24) / 255.0f};
    const float none[4] = {0, 0, 0, 0};
    for (int k = 0; k < 2; ++k) {
        g_gl.glSamplerParameteri(pair[k], GL_TEXTURE_WRAP_S, WrapOf(s.address));
        g_gl.glSamplerParameteri(pair[k], GL_TEXTURE_WRAP_T, WrapOf(s.address));
        g_gl.glSamplerParameterfv(pair[k], GL_TEXTURE_BORDER_COLOR, k == 0 ? border : none);
    }
    g->samplers[key] = {pair[0], pair[1]};
    return {pair[0], pair[1]};
}

bool PrepareGl(const RecordedFrame& frame, GlFrame* g) {
    g_gl.glGenFramebuffers(1, &g->framebuffer);
    g_gl.glBindFramebuffer(GL_FRAMEBUFFER, g->framebuffer);
    g_gl.glGenRenderbuffers(2, g->renderbuffers);
    g_gl.glBindRenderbuffer(GL_RENDERBUFFER, g->renderbuffers[0]);
    g_gl.glRenderbufferStorage(GL_RENDERBUFFER, frame.colourBytes == 2 ? GL_RGB565 : GL_RGBA8,
                               frame.width, frame.height);
    g_gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                   g->renderbuffers[0]);
    if (frame.depthBytes != 0) {
        g_gl.glBindRenderbuffer(GL_RENDERBUFFER, g->renderbuffers[1]);
        g_gl.glRenderbufferStorage(
            GL_RENDERBUFFER,
            frame.depthBytes == 2
                ? GL_DEPTH_COMPONENT16
                : (frame.depthBytes == 3 ? GL_DEPTH_COMPONENT24 : GL_DEPTH_COMPONENT32F),
            frame.width, frame.height);
        g_gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                       g->renderbuffers[1]);
    }
    if (g_gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        g_glWhy = "the framebuffer object is incomplete";
        return false;
    }
    SetGlViewport(g_gl, frame.width, frame.height);
    // Each draw's program, with its state compiled in (made here, before the timing, as a
    // port would make them at load time).
    std::vector<bool> keyed;
    for (const auto& t : frame.textures) {
        keyed.push_back(HasKeyedTexel(*t));
    }
    g->programs = std::make_unique<GlPrograms>(g_gl, frame.width, frame.height);
    for (const RecordedStep& s : frame.steps) {
        GLuint program = 0;
        if (!s.clear) {
            const bool textured = SamplesTexture(s);
            program = g->programs->For(GlShaderKeyFor(
                s.state, textured, textured && keyed[static_cast<size_t>(s.texture)]));
            if (program == 0) {
                g_glWhy = "a replay program does not link";
                return false;
            }
        }
        g->stepPrograms.push_back(program);
    }

    // Vertices and indices of the whole frame in one buffer each.
    std::vector<GlVertex> vertices;
    std::vector<uint16_t> indices;
    for (const RecordedStep& s : frame.steps) {
        g->firstVertex.push_back(static_cast<GLint>(vertices.size()));
        g->firstIndex.push_back(indices.size());
        for (const RasterVertex& v : s.vertices) {
            vertices.push_back(GlVertexFrom(
                v, s.state.perspective && v.reciprocalW > 0.0f ? 1.0f / v.reciprocalW : 1.0f));
        }
        indices.insert(indices.end(), s.indices.begin(), s.indices.end());
    }
    g_gl.glGenVertexArrays(1, &g->vao);
    g_gl.glBindVertexArray(g->vao);
    g_gl.glGenBuffers(1, &g->vbo);
    g_gl.glBindBuffer(GL_ARRAY_BUFFER, g->vbo);
    g_gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(GlVertex)),
                      vertices.data(), GL_STATIC_DRAW);
    g_gl.glGenBuffers(1, &g->ibo);
    g_gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g->ibo);
    g_gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                      static_cast<GLsizeiptr>(std::max<size_t>(indices.size(), 1) * 2),
                      indices.empty() ? nullptr : indices.data(), GL_STATIC_DRAW);
    SetGlVertexLayout(g_gl);

    // Each decoded mip chain as RGBA8 and its key bits as R8.
    g_gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (const auto& t : frame.textures) {
        GLuint names[2] = {0, 0};
        const int maps = HasKeyedTexel(*t) ? 2 : 1;
        g_gl.glGenTextures(maps, names);
        for (int k = 0; k < maps; ++k) {
            g_gl.glBindTexture(GL_TEXTURE_2D, names[k]);
            for (uint32_t i = 0; i < t->texture.levelCount; ++i) {
                const RasterTextureLevel& level = t->texture.levels[i];
                const GLsizei w = static_cast<GLsizei>(level.width);
                const GLsizei h = static_cast<GLsizei>(level.height);
                if (k == 0) {
                    g_gl.glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), GL_RGBA8, w, h, 0,
                                      GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, level.argb);
                } else {
                    std::vector<uint8_t> key(level.keyed,
                                             level.keyed + size_t{level.width} * level.height);
                    for (uint8_t& b : key) {
                        b = b != 0 ? 255 : 0;
                    }
                    g_gl.glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), GL_R8, w, h, 0, GL_RED,
                                      GL_UNSIGNED_BYTE, key.data());
                }
            }
            g_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL,
                                 static_cast<GLint>(t->texture.levelCount) - 1);
        }
        g->colourTextures.push_back(names[0]);
        g->keyTextures.push_back(names[1]);
    }
    for (const RecordedStep& s : frame.steps) {
        if (!s.clear) {
            SamplersFor(g, s.state);
        }
    }
    g_gl.glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    g_gl.glEnable(GL_SCISSOR_TEST);
    g_gl.glEnable(GL_DEPTH_CLAMP);  // ours clamps z to [0, 1] instead of clipping
    return g_gl.glGetError() == GL_NO_ERROR;
}

GLenum ModeOf(RasterPrimitive p) {
    switch (p) {
        case RasterPrimitive::LineList:
            return GL_LINES;
        case RasterPrimitive::LineStrip:
            return GL_LINE_STRIP;
        case RasterPrimitive::TriangleList:
            return GL_TRIANGLES;
        case RasterPrimitive::TriangleStrip:
            return GL_TRIANGLE_STRIP;
        default:
            return GL_TRIANGLE_FAN;
    }
}

void ReplayGl(const RecordedFrame& frame, GlFrame* g) {
    GLuint program = 0;
    for (size_t k = 0; k < frame.steps.size(); ++k) {
        const RecordedStep& s = frame.steps[k];
        // GL's rows count from the bottom.
        g_gl.glScissor(s.left, frame.height - s.bottom, s.right - s.left, s.bottom - s.top);
        if (s.clear) {
            const uint32_t argb = UnpackArgb(s.rawColour, frame.layout);
            g_gl.glClearColor(((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f,
                              (argb & 0xFF) / 255.0f, (argb >> 24) / 255.0f);
            g_gl.glDepthMask(GL_TRUE);
            g_gl.glClearDepth(1.0);
            g_gl.glClear((s.clearColour ? GL_COLOR_BUFFER_BIT : 0u) |
                         (s.clearDepth ? GL_DEPTH_BUFFER_BIT : 0u));
            continue;
        }
        const RasterState& st = s.state;
        const bool hasDepth = frame.depthBytes != 0;
        if (hasDepth && (st.zTest || st.zWrite)) {
            g_gl.glEnable(GL_DEPTH_TEST);  // also what lets GL write z
            g_gl.glDepthFunc(st.zTest ? GL_LEQUAL : GL_ALWAYS);
            g_gl.glDepthMask(st.zWrite ? GL_TRUE : GL_FALSE);
        } else {
            g_gl.glDisable(GL_DEPTH_TEST);
        }
        if (st.alphaBlend) {
            g_gl.glEnable(GL_BLEND);
            g_gl.glBlendFunc(BlendOf(st.srcBlend), BlendOf(st.destBlend));
        } else {
            g_gl.glDisable(GL_BLEND);
        }
        if (g->stepPrograms[k] != program) {
            program = g->stepPrograms[k];
            g_gl.glUseProgram(program);
        }
        // The recorded state holds no texture pointer; the step's index stands for it.
        if (SamplesTexture(s)) {
            const size_t t = static_cast<size_t>(s.texture);
            auto [colourSampler, keySampler] = SamplersFor(g, st);
            g_gl.glActiveTexture(GL_TEXTURE0);
            g_gl.glBindTexture(GL_TEXTURE_2D, g->colourTextures[t]);
            g_gl.glBindSampler(0, colourSampler);
            if (st.colourKey && g->keyTextures[t] != 0) {
                g_gl.glActiveTexture(GL_TEXTURE1);
                g_gl.glBindTexture(GL_TEXTURE_2D, g->keyTextures[t]);
                g_gl.glBindSampler(1, keySampler);
            }
        }
        const GLenum mode = ModeOf(s.primitive);
        if (s.indexed) {
            g_gl.glDrawElementsBaseVertex(
                mode, static_cast<GLsizei>(s.indices.size()), GL_UNSIGNED_SHORT,
                reinterpret_cast<const void*>(g->firstIndex[k] * sizeof(uint16_t)),
                g->firstVertex[k]);
        } else {
            g_gl.glDrawArrays(mode, g->firstVertex[k], static_cast<GLsizei>(s.vertices.size()));
        }
    }
    g_gl.glFinish();
}

std::vector<uint32_t> GlPicture(const RecordedFrame& frame) {
    std::vector<uint32_t> rows(size_t{1} * frame.width * frame.height);
    g_gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    g_gl.glScissor(0, 0, frame.width, frame.height);
    g_gl.glReadPixels(0, 0, frame.width, frame.height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                      rows.data());
    std::vector<uint32_t> out(rows.size());
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            out[size_t{1} * y * frame.width + x] =
                rows[size_t{1} * (frame.height - 1 - y) * frame.width + x] | 0xFF000000u;
        }
    }
    return out;
}

void ReleaseGl(GlFrame* g) {
    g_gl.glDeleteBuffers(1, &g->vbo);
    g_gl.glDeleteBuffers(1, &g->ibo);
    g_gl.glDeleteVertexArrays(1, &g->vao);
    g->programs.reset();
    g_gl.glDeleteTextures(static_cast<GLsizei>(g->colourTextures.size()), g->colourTextures.data());
    for (GLuint key : g->keyTextures) {
        if (key != 0) {
            g_gl.glDeleteTextures(1, &key);
        }
    }
    for (auto& [key, pair] : g->samplers) {
        GLuint names[2] = {pair.first, pair.second};
        g_gl.glDeleteSamplers(2, names);
    }
    g_gl.glDeleteRenderbuffers(2, g->renderbuffers);
    g_gl.glDeleteFramebuffers(1, &g->framebuffer);
}

#endif  // KORVEL_HAVE_EGL

// ---- The rounds ----------------------------------------------------------------------------

void BM_Frame(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const RecordedFrame& frame = g_frames[which];
    Buffers buffers;
    MakeBuffers(frame, &buffers);
    auto fastOnce = [&] {
        const double start = WallMs();
        ReplayOurs(RasterFastBackend(), frame, &buffers, g_tiles);
        const double ms = WallMs() - start;
        benchmark::DoNotOptimize(buffers.colour.data());
        return ms;
    };
    fastOnce();  // the buffers' pages are touched before the timing, as GL's are below
#if KORVEL_HAVE_EGL
    GlFrame g;
    const bool gl = g_haveGl && PrepareGl(frame, &g);
    if (gl) {
        ReplayGl(frame, &g);  // the first frames compile the shader variants
        ReplayGl(frame, &g);
    }
    auto glOnce = [&] {
        const double start = WallMs();
        ReplayGl(frame, &g);
        return WallMs() - start;
    };
#else
    const bool gl = false;
    auto glOnce = [] { return 0.0; };
#endif
    // Each round: ours twice, then llvmpipe's twice, in that order in every round, so that
    // each side's first replay follows the other side's (the first round's ours follows
    // llvmpipe's warming up) and its second follows its own. Ours alone: once a round, warm.
    ReplayFigures figures[2];
    for (auto _ : state) {
        if (!gl) {
            figures[Warm].Add(fastOnce(), 0.0);
            continue;
        }
        const double fastCold = fastOnce();
        const double fastWarm = fastOnce();
        const double glCold = glOnce();
        const double glWarm = glOnce();
        figures[Cold].Add(fastCold, glCold);
        figures[Warm].Add(fastWarm, glWarm);
    }
    g_fastPicture[which] = PictureOf(frame, buffers);
    state.counters["draws"] = static_cast<double>(frame.steps.size());
    state.counters["triangles"] = static_cast<double>(frame.triangles);
    for (int kind : {Warm, Cold}) {
        ReplayFigures& kept = g_figures[which][kind];
        const ReplayFigures& f = figures[kind];
        kept.fastMs = Fastest(kept.fastMs, f.fastMs);
        const std::string name = kKindNames[kind];
        if (f.fastMs > 0.0) {
            state.counters["fast_ms_min_" + name] = f.fastMs;
        }
        if (gl) {
            kept.glMs = Fastest(kept.glMs, f.glMs);
            kept.ratios.insert(kept.ratios.end(), f.ratios.begin(), f.ratios.end());
            state.counters["gl_ms_min_" + name] = f.glMs;
            state.counters["fast/gl_" + name] = f.fastMs / f.glMs;
            state.counters["fast/gl_median_" + name] = Median(f.ratios);
        }
    }
#if KORVEL_HAVE_EGL
    if (gl) {
        g_glPicture[which] = GlPicture(frame);
        ReleaseGl(&g);
    }
#endif
}

// Records the two frames; false when the program does not run.
bool Record() {
    std::ifstream file(std::string(KORVEL_SOURCE_DIR) + "/bench/data/walk.script");
    std::stringstream script;
    script << file.rdbuf();
    static Recorder recorder;
    PlatformSetRasterObserver(&recorder);
    ProgramRun run;
    run.folder = KORVEL_BINARY_DIR;
    run.frameLimit = kWalkFrame + 1;
    // The walk's events that the run reaches: the session has none left over to report, and
    // standard error stays for failures.
    run.script = EventsBefore(script.str(), run.frameLimit);
    recorder.Start();
    run.afterFrame = [](uint64_t frame) {
        if (frame == kStartFrame) {
            recorder.Stop(&g_frames[0]);
        } else if (frame == kWalkFrame) {
            recorder.Stop(&g_frames[1]);
        }
        if (frame + 1 == kWalkFrame) {
            recorder.Start();
        }
        return frame < kWalkFrame;
    };
    static_assert(kStartFrame == 0, "the start view is recorded from the first frame");
    // The program draws on its own thread alone while it is recorded, so that the observer is
    // called from that thread, in the order of the draws; the variable is put back after.
    const char* const threads = EnvironmentGet(kDrawingThreadsVariable);
    const std::string kept = threads != nullptr ? threads : "";
    setenv(kDrawingThreadsVariable, "1", 1);
    ProgramResult result = RunProgramInProcess(
        run, [](const std::string& failure) { BenchmarkPrintf("program: %s\n", failure.c_str()); });
    if (threads != nullptr) {
        setenv(kDrawingThreadsVariable, kept.c_str(), 1);
    } else {
        unsetenv(kDrawingThreadsVariable);
    }
    PlatformSetRasterObserver(nullptr);
    return result.ran && !g_frames[0].steps.empty() && !g_frames[1].steps.empty();
}

}  // namespace

int main(int argc, char** argv) {
    // Google Benchmark's options, then --rounds N, --gl 0 for our side alone (profiling), and
    // --threads N with --gl-threads K.
    std::string gl = "1";
    std::vector<ProgramOption> own = {
        OptionCount("--rounds", "N", "rounds of replays per frame", 1, kMostRounds, "rounds",
                    &g_rounds),
        OptionChoice("--gl", "1: replay through llvmpipe too; 0: ours alone", {"0", "1"}, &gl)};
    for (ProgramOption& option : BenchThreadsOptions(&g_threads)) {
        own.push_back(std::move(option));
    }
    BenchmarkStart(&argc, argv, std::move(own));
    const bool withGl = gl == "1";
    const int threads = static_cast<int>(g_threads.ours);
    const int glThreads = BenchGlThreads(g_threads);
    if (!std::filesystem::exists(std::string(KORVEL_BINARY_DIR) +
                                 "/Resources/Scenes/village.bsp")) {
        BenchmarkPrintf("bench_village_frame: no Resources/ in %s (build the resources target)\n",
                        KORVEL_BINARY_DIR);
        return BenchmarkFinish();
    }
    benchmark::RegisterBenchmark("BM_Frame", BM_Frame)
        ->ArgName("walk")
        ->Arg(0)
        ->Arg(1)
        ->Iterations(static_cast<benchmark::IterationCount>(g_rounds))
        ->Unit(benchmark::kMillisecond);
    if (!Record()) {
        BenchmarkPrintf("bench_village_frame: the frames were not recorded\n");
        return BenchmarkFinish(1);
    }
#if KORVEL_HAVE_EGL
    g_glWhy = withGl ? "" : "--gl 0";
    g_haveGl = withGl && StartGl(&g_gl, &g_glWhy, glThreads);
#else
    static_cast<void>(withGl);
#endif
    for (int k = 0; k < 2; ++k) {
        const RecordedFrame& f = g_frames[k];
        BenchmarkPrintf(
            "%s: %d x %d, %d-byte colour, %d-byte z, %zu steps, %llu triangles, %zu "
            "textures, %u left out (other targets)\n",
            kFrameNames[k], f.width, f.height, f.colourBytes, f.depthBytes, f.steps.size(),
            static_cast<unsigned long long>(f.triangles), f.textures.size(), f.otherTargets);
    }
    if (threads > 1 && (g_tiles = RasterTilesCreate(threads)) == nullptr) {
        BenchmarkPrintf("bench_village_frame: the tile queue of %d threads does not start\n",
                        threads);
        return BenchmarkFinish(1);
    }
    BenchmarkPrintf("threads: ours %d (%s), llvmpipe LP_NUM_THREADS=%d%s\n", threads,
                    threads == 1 ? "RasterDraw in this thread" : "the tile queue", glThreads,
                    glThreads == 0 ? " (in the calling thread)" : "");
    BenchmarkRun();
    BenchmarkPrintf(
        "\nEach round replays the frame twice through ours, then twice through llvmpipe's.\n"
        "warm: each side's second replay, right after its own (as a renderer's frames follow "
        "one another\n  in a program: the fair comparison); cold: its first, right after the "
        "other side's.\nfast ms, gl ms: each side's fastest replay of that kind over the rounds, "
        "wall time\n  to the frame's end (our flush, glFinish); fast/gl: the ratio of those "
        "minima; median: the\n  median of the rounds' own ratios of that kind. Pictures: the "
        "share of pixels whose largest\n  channel differs by > 2 and by > 24 of 255, and the "
        "mean channel difference; N threads/1:\n  ours at N threads byte for byte against ours "
        "at one.\n");
    BenchmarkPrintf("%-12s %-5s %9s %9s %8s %8s\n", "frame", "", "fast ms", "gl ms", "fast/gl",
                    "median");
    int status = 0;
    for (int k = 0; k < 2; ++k) {
        const RecordedFrame& f = g_frames[k];
        if (g_fastPicture[k].empty()) {
            continue;  // left out by --benchmark_filter
        }
        Buffers reference;
        MakeBuffers(f, &reference);
        ReplayOurs(RasterReferenceBackend(), f, &reference);
        const std::vector<uint32_t> referencePicture = PictureOf(f, reference);
        std::string pictures;
        char text[160];
        if (!g_fastPicture[k].empty()) {
            Difference d = Compare(g_fastPicture[k], referencePicture);
            std::snprintf(text, sizeof(text), "fast/reference %.3f %% %.3f %% %.2f",
                          100.0 * d.over2, 100.0 * d.over24, d.mean);
            pictures += text;
        }
        if (!g_fastPicture[k].empty() && !g_glPicture[k].empty()) {
            Difference d = Compare(g_fastPicture[k], g_glPicture[k]);
            std::snprintf(text, sizeof(text), "; fast/gl %.3f %% %.3f %% %.2f", 100.0 * d.over2,
                          100.0 * d.over24, d.mean);
            pictures += text;
        }
        if (g_tiles != nullptr) {
            const std::vector<uint8_t> queued = BytesOfOneReplay(f, g_tiles);
            const std::vector<uint8_t> alone = BytesOfOneReplay(f, nullptr);
            size_t differ = 0;
            for (size_t i = 0; i < alone.size(); ++i) {
                differ += queued[i] != alone[i];
            }
            std::snprintf(text, sizeof(text), "; %d threads/1 %s", threads,
                          differ == 0 ? "identical" : "DIFFER");
            pictures += text;
            if (differ != 0) {
                BenchmarkPrintf(
                    "%s: at %d threads %zu of the frame's %zu colour and z bytes "
                    "differ from one thread's\n",
                    kFrameNames[k], threads, differ, alone.size());
                status = 1;
            }
        }
        if (const char* folder = EnvironmentGet("KORVEL_FRAME_PICTURES")) {
            const std::string stem = std::string(folder) + "/" + kFrameNames[k];
            WritePicture(stem + "_fast.ppm", f, g_fastPicture[k]);
            WritePicture(stem + "_reference.ppm", f, referencePicture);
            if (!g_glPicture[k].empty()) {
                WritePicture(stem + "_gl.ppm", f, g_glPicture[k]);
            }
        }
        for (int kind : {Warm, Cold}) {
            const ReplayFigures& r = g_figures[k][kind];
            if (r.glMs > 0.0) {
                BenchmarkPrintf("%-12s %-5s %9.3f %9.3f %8.3f %8.3f\n", kFrameNames[k],
                                kKindNames[kind], r.fastMs, r.glMs, r.fastMs / r.glMs,
                                Median(r.ratios));
            } else if (r.fastMs > 0.0) {
                BenchmarkPrintf("%-12s %-5s %9.3f %9s %8s %8s (llvmpipe: %s)\n", kFrameNames[k],
                                kKindNames[kind], r.fastMs, "-", "-", "-",
                                g_glWhy.empty() ? "not run" : g_glWhy.c_str());
            }
        }
        BenchmarkPrintf("%-12s pictures: %s\n", "", pictures.c_str());
    }
#if KORVEL_HAVE_EGL
    if (g_haveGl) {
        StopGl(&g_gl);
    }
#endif
    RasterTilesDestroy(g_tiles);
    return BenchmarkFinish(status);
}
