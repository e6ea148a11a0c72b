// The overlay's text work per frame: the frame-rate figure recoloured and printed with
// the debug character set (goal: at most 50 µs, about 1 % of a 4 ms frame), and long
// lines in nanoseconds per character. The recording device records in front
// of the driver: it keeps no copies of the draws, and its call log is emptied every
// iteration.
// Recolouring ends in the device's image-to-raster conversion; the runs with argument 1
// replace that conversion by one that does nothing, leaving the character set's own share.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/support/benchmark_start.h"
#include "engine/core/cameras.h"
#include "engine/core/engine.h"
#include "engine/core/frames.h"
#include "engine/core/rasters.h"
#include "engine/toolkit2d/charset.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/d3d/recording_device.h"

namespace {

constexpr RGBA kBlue{0, 0, 255, 255};
constexpr RGBA kYellow{255, 255, 0, 255};

int32_t SkipConversion(void*, void*, int32_t) {
    return 1;
}

// A started engine, a camera rendering into an 800 x 600 frame buffer and the glyphs.
struct RenderingCamera {
    Frame* frame = nullptr;
    Camera* camera = nullptr;
    Raster* frameBuffer = nullptr;
    Raster* charset = nullptr;

    explicit RenderingCamera(bool skipConversion) {
        if (!EngineStartOnRecordingDevice())
            std::abort();
        RecordingDeviceGet()->copyDraws = false;
        if (skipConversion)
            EngineGetInstance()->standardFunctions[StandardFunctionRasterSetImage] = SkipConversion;
        frame = FrameCreate();
        camera = CameraCreate();
        frameBuffer = RasterCreate(800, 600, 0, RasterTypeCamera);
        charset = CharsetCreate(&kBlue, &kYellow);
        if (frame == nullptr || camera == nullptr || frameBuffer == nullptr || charset == nullptr)
            std::abort();
        CameraSetFrame(camera, frame);
        CameraSetFrameBuffer(camera, frameBuffer);
        if (CameraBeginRender(camera) != camera)
            std::abort();
    }
    ~RenderingCamera() {
        CameraEndRender(camera);
        CharsetDestroy(charset);
        CameraDestroy(camera);
        RasterDestroy(frameBuffer);
        FrameDestroy(frame);
        EngineShutDown();
    }
};

// What the camera's overlay does every frame: colours, then the figure at (1, 1).
void BM_OverlayFrameRate(benchmark::State& state) {
    RenderingCamera rendering(state.range(0) != 0);
    for (auto _ : state) {
        CharsetSetColors(rendering.charset, &kBlue, &kYellow);
        CharsetPrint(rendering.charset, "60.00", 1, 1);
        RecordingDeviceClearCalls();
    }
}
BENCHMARK(BM_OverlayFrameRate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SetColors(benchmark::State& state) {
    RenderingCamera rendering(state.range(0) != 0);
    for (auto _ : state) {
        CharsetSetColors(rendering.charset, &kBlue, &kYellow);
        RecordingDeviceClearCalls();
    }
}
BENCHMARK(BM_SetColors)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PrintFrameRate(benchmark::State& state) {
    RenderingCamera rendering(false);
    for (auto _ : state) {
        CharsetPrint(rendering.charset, "60.00", 1, 1);
        RecordingDeviceClearCalls();
    }
}
BENCHMARK(BM_PrintFrameRate)->Unit(benchmark::kMicrosecond);

// A line of 100 characters (all of them on screen at 800 pixels wide).
void BM_PrintLine(benchmark::State& state) {
    RenderingCamera rendering(false);
    std::string line;
    for (int i = 0; i < 100; ++i)
        line += static_cast<char>(' ' + i % 91);
    for (auto _ : state) {
        CharsetPrint(rendering.charset, line.c_str(), 0, 20);
        RecordingDeviceClearCalls();
    }
    state.counters["per_char"] = benchmark::Counter(
        static_cast<double>(line.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PrintLine)->Unit(benchmark::kMicrosecond);

}  // namespace

KORVEL_BENCHMARK_MAIN()
