// Text: Font2DShowString of 10,000 bitmap characters (time per character and draw
// calls), from a font whose printable ASCII lies in one image and from one whose glyphs
// alternate between four images (a new raster at nearly every character, the worst
// case of the batching), and Font2DGetStringWidth of the same text. The recording test
// device stands in for the driver, with its draw copies off and its call log emptied
// every iteration.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "bench/toolkit2d/open_toolkit.h"
#include "engine/core/rasters.h"
#include "engine/toolkit2d/brush2d.h"
#include "engine/toolkit2d/font2d.h"
#include "tests/support/d3d/recording_device.h"

namespace {

constexpr int kCharacters = 10000;
constexpr int kFirstPrintable = 32;
constexpr int kLastPrintable = 126;

// A bitmap font of 16 x 32-pixel cells, 16 to a row, in 256 x 256 images; glyph c lies in
// image c % images.
struct BenchFont {
    std::unique_ptr<Font2D> font = std::make_unique<Font2D>();
    Raster* rasters[4] = {};
    int images;

    explicit BenchFont(int imageCount) : images(imageCount) {
        for (int i = 0; i < images; ++i) {
            rasters[i] = RasterCreate(256, 256, 0, RasterTypeTexture);
            if (rasters[i] == nullptr)
                std::abort();
        }
        font->type = Font2DTypeBitmap;
        font->glyphHeight = 32.0f;
        font->baselineRatio = 0.25f;
        for (int c = kFirstPrintable; c <= kLastPrintable; ++c) {
            const int cell = c - kFirstPrintable;
            Glyph2D& glyph = font->glyphs[c];
            glyph.width = 0.5f;
            glyph.raster = rasters[c % images];
            glyph.uLeft = static_cast<float>(cell % 16) / 16.0f;
            glyph.uRight = glyph.uLeft + 1.0f / 16.0f;
            glyph.vTop = static_cast<float>(cell / 16) / 8.0f;
            glyph.vBottom = glyph.vTop + 1.0f / 8.0f;
            font->textureLetters[c] = static_cast<uint8_t>('a' + c % images);
        }
    }
    ~BenchFont() {
        for (Raster* raster : rasters) {
            if (raster != nullptr)
                RasterDestroy(raster);
        }
    }
};

std::string RandomText() {
    std::mt19937 random(kCharacters);
    std::uniform_int_distribution<int> code(kFirstPrintable, kLastPrintable);
    std::string text;
    for (int i = 0; i < kCharacters; ++i)
        text.push_back(static_cast<char>(code(random)));
    return text;
}

void BM_ShowString(benchmark::State& state) {
    OpenToolkit toolkit;
    BenchFont bench(static_cast<int>(state.range(0)));
    Brush2D* brush = Brush2DCreate();
    if (brush == nullptr)
        std::abort();
    const std::string text = RandomText();
    // One drawing before the timing counts the calls and grows the device's call log to
    // its full size, so that the timed drawings do not pay for its growth.
    Vec2 start{0.0f, 0.5f};
    Font2DShowString(bench.font.get(), text.c_str(), 0.01f, &start, brush);
    const size_t drawCalls = RecordingDeviceCallsOf(RecordedCallKind::Draw3D).size();
    RecordingDeviceClearCalls();
    for (auto _ : state) {
        Vec2 position{0.0f, 0.5f};
        Font2DShowString(bench.font.get(), text.c_str(), 0.01f, &position, brush);
        benchmark::DoNotOptimize(position);
        RecordingDeviceClearCalls();
    }
    state.counters["draw_calls"] = static_cast<double>(drawCalls);
    state.counters["per_char"] = benchmark::Counter(
        kCharacters, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    Brush2DDestroy(brush);
}
BENCHMARK(BM_ShowString)->ArgName("images")->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_GetStringWidth(benchmark::State& state) {
    OpenToolkit toolkit;
    BenchFont bench(1);
    const std::string text = RandomText();
    for (auto _ : state)
        benchmark::DoNotOptimize(Font2DGetStringWidth(bench.font.get(), text.c_str(), 0.01f));
    state.counters["per_char"] = benchmark::Counter(
        kCharacters, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GetStringWidth)->Unit(benchmark::kMicrosecond);

}  // namespace
