// The palette quantiser against libimagequant on the same 512 x 512 image (time and
// mean squared error of each, and their ratios), and the resampler's speed in source
// pixels per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/support/benchmark_start.h"
#include "engine/core/images.h"
#include "engine/core/palette_quantizer.h"
#include "tests/support/d3d/engine_fixture.h"

#ifdef KORVEL_HAVE_LIBIMAGEQUANT
#include <libimagequant.h>
#endif
#ifdef KORVEL_BENCH_OPENMP
#include <omp.h>
#endif

namespace {

// Compares two palette quantisers on one generated picture, then times the resampler over several
// size pairs. MakePicture supplies the pixels, Measure times a quantiser passed as a callable, and
// each quantiser returns an Outcome whose error comes from the shared MeanSquaredError. The
// comparison is printed directly by CompareQuantisers, while resampling runs as registered
// benchmarks. Both create engine images, so main starts the engine before either and shuts it down
// after both.
constexpr int32_t kSide = 512;
constexpr int32_t kColours = 256;
constexpr int kRuns = 7;
#ifdef KORVEL_HAVE_LIBIMAGEQUANT
// libimagequant's speed setting (1 slowest and best ... 10 fastest); 4 is its default.
constexpr int kLiqSpeed = 4;
#endif

// A picture with smooth gradients, hard edges and grain, so that it has many colours.
std::vector<uint8_t> MakePicture() {
    std::vector<uint8_t> rgba(static_cast<size_t>(kSide) * kSide * 4);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < kSide; ++y) {
        for (int32_t x = 0; x < kSide; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so the grain runs from -8 to 7. The same grain is
            // added to red, green and blue.
            const int grain = static_cast<int>(seed >> 28) - 8;
            const double dx = x - 300.0, dy = y - 200.0;
            // A disc of radius 120 around (300, 200). Inside it blue falls from 220 at the centre
            // to just over 100 at the rim, and outside it follows y, which makes the rim a hard
            // edge.
            const bool disc = dx * dx + dy * dy < 120.0 * 120.0;
            double r = 128 + 100 * std::sin(x / 37.0) * std::cos(y / 53.0);
            double g = x * 255.0 / (kSide - 1);
            double b = disc ? 220 - std::sqrt(dx * dx + dy * dy) : y * 0.4;
            // Compresses the green ramp from 0..255 to 60..187.5 below row 400, which adds a
            // horizontal edge across most of the width.
            if (y > 400)
                g = 0.5 * g + 60;
            uint8_t* p = &rgba[(static_cast<size_t>(y) * kSide + x) * 4];
            p[0] = static_cast<uint8_t>(std::clamp(r + grain, 0.0, 255.0));
            p[1] = static_cast<uint8_t>(std::clamp(g + grain, 0.0, 255.0));
            p[2] = static_cast<uint8_t>(std::clamp(b + grain, 0.0, 255.0));
            p[3] = 255;
        }
    }
    return rgba;
}

// Mean over every channel of every pixel of the squared difference, in 0..255 units.
double MeanSquaredError(const std::vector<uint8_t>& rgba, const std::vector<uint8_t>& indices,
                        const uint8_t* palette) {
    double sum = 0.0;
    for (size_t i = 0; i < indices.size(); ++i) {
        for (int c = 0; c < 4; ++c) {
            // An index selects four consecutive palette bytes in the pixel's own channel order, so
            // index 3 reads bytes 12 to 15. The palette must therefore be flat RGBA. A pixel that
            // is off by 2 in one channel adds 4 to the sum.
            const double d = static_cast<double>(rgba[4 * i + c]) - palette[4 * indices[i] + c];
            sum += d * d;
        }
    }
    return sum / (static_cast<double>(indices.size()) * 4);
}

// The quantisers leave milliseconds at 0, and Measure fills it in once its runs are complete.
struct Outcome {
    double milliseconds;  // median of kRuns
    double meanSquaredError;
    int colours;
    bool ok;
};

template <typename Quantise>
Outcome Measure(Quantise quantise) {
    std::vector<double> times;
    Outcome outcome{};
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        outcome = quantise();
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        // A failed run ends the measurement at once. Its outcome goes back with ok false, and no
        // median is taken from an incomplete set of times.
        if (!outcome.ok)
            return outcome;
    }
    std::sort(times.begin(), times.end());
    // With 7 sorted times this is element 3, the middle one. kRuns should stay odd for that to
    // hold. The error and colour count are those of the last run.
    outcome.milliseconds = times[kRuns / 2];
    return outcome;
}

// Palette, then indices, from our quantiser: create, add, make the palette, map, destroy.
Outcome QuantiseOurs(const std::vector<uint8_t>& rgba, Image* image) {
    // Sized for 256 entries of 4 bytes and zero-filled, so entries past the number made stay zero.
    std::vector<uint8_t> palette(4 * kColours);
    std::vector<uint8_t> indices(static_cast<size_t>(kSide) * kSide);
    PaletteQuantizer q;
    if (PaletteQuantizerCreate(&q) == 0)
        return Outcome{0, 0, 0, false};
    const bool added = PaletteQuantizerAddImage(&q, image) == 1;
    // The order matters: the palette is built from the colours added so far, and mapping then
    // needs that palette. The quantiser is destroyed only after mapping.
    const int32_t made = PaletteQuantizerMakePalette(palette.data(), kColours, &q);
    PaletteQuantizerMapImage(indices.data(), kSide, 8, &q, image);
    PaletteQuantizerDestroy(&q);
    return Outcome{0, MeanSquaredError(rgba, indices, palette.data()), made, added && made > 0};
}

#ifdef KORVEL_HAVE_LIBIMAGEQUANT
Outcome QuantiseLibimagequant(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> indices(static_cast<size_t>(kSide) * kSide);
    liq_attr* attr = liq_attr_create();
    // Speed and colour limit are read from attr during quantisation, so they are set before it.
    liq_set_speed(attr, kLiqSpeed);
    liq_set_max_colors(attr, kColours);
    // libimagequant keeps a pointer to these pixels and does not copy them, so rgba has to outlive
    // image. The last argument, 0, selects the default gamma.
    liq_image* image = liq_image_create_rgba(attr, rgba.data(), kSide, kSide, 0);
    liq_result* result = nullptr;
    Outcome outcome{0, 0, 0, false};
    if (image != nullptr && liq_image_quantize(image, attr, &result) == LIQ_OK) {
        // Without dithering each pixel takes a close palette colour, as the printed heading
        // promises. Dithering would raise the squared error by design and distort the comparison.
        liq_set_dithering_level(result, 0.0f);
        if (liq_write_remapped_image(result, image, indices.data(), indices.size()) == LIQ_OK) {
            const liq_palette* palette = liq_get_palette(result);
            // The palette belongs to result, so the error must be computed before
            // liq_result_destroy. Copying the entries also gives them the flat RGBA layout that
            // MeanSquaredError reads.
            std::vector<uint8_t> entries(4 * 256, 0);
            for (unsigned i = 0; i < palette->count; ++i) {
                entries[4 * i + 0] = palette->entries[i].r;
                entries[4 * i + 1] = palette->entries[i].g;
                entries[4 * i + 2] = palette->entries[i].b;
                entries[4 * i + 3] = palette->entries[i].a;
            }
            outcome = Outcome{0, MeanSquaredError(rgba, indices, entries.data()),
                              static_cast<int>(palette->count), true};
        }
        // Only a successful quantisation yields a result, so it is released inside this branch.
        // image and attr are released on both paths.
        liq_result_destroy(result);
    }
    if (image != nullptr)
        liq_image_destroy(image);
    liq_attr_destroy(attr);
    return outcome;
}
#endif

void PrintOutcome(const char* name, const Outcome& o) {
    BenchmarkPrintf("  %-16s %9.2f ms   MSE %8.3f   %3d colours\n", name, o.milliseconds,
                    o.meanSquaredError, o.colours);
}

void CompareQuantisers() {
    const std::vector<uint8_t> rgba = MakePicture();
    Image* image = ImageCreate(kSide, kSide, 32);
    if (image == nullptr || ImageAllocatePixels(image) == nullptr)
        std::abort();
    std::memcpy(image->pixels, rgba.data(), rgba.size());
    BenchmarkPrintf("Palette quantisers, %d x %d image, %d colours, no dithering (median of %d)\n",
                    kSide, kSide, kColours, kRuns);
    const Outcome ours = Measure([&] { return QuantiseOurs(rgba, image); });
    if (!ours.ok)
        BenchmarkPrintf("  our quantiser failed\n");
    PrintOutcome("ours", ours);
#ifdef KORVEL_HAVE_LIBIMAGEQUANT
#ifdef KORVEL_BENCH_OPENMP
    // Applies to parallel regions started from this thread afterwards, so it has to come before
    // Measure. The label is printed with the results because the setting changes what the time
    // means.
    omp_set_num_threads(1);
    const char* threads = "one thread";
#else
    const char* threads = "threads as OpenMP chooses";
#endif
    const Outcome liq = Measure([&] { return QuantiseLibimagequant(rgba); });
    if (!liq.ok)
        BenchmarkPrintf("  libimagequant failed\n");
    BenchmarkPrintf("  (libimagequant %d, speed %d, %s)\n", liq_version(), kLiqSpeed, threads);
    PrintOutcome("libimagequant", liq);
    // Ratios need both sides to have succeeded. Below 1 favours ours: 10 ms against 20 ms prints
    // as 0.50.
    if (ours.ok && liq.ok) {
        BenchmarkPrintf("  ours / libimagequant: time %.2f, MSE %.2f\n",
                        ours.milliseconds / liq.milliseconds,
                        ours.meanSquaredError / liq.meanSquaredError);
    }
#else
    BenchmarkPrintf(
        "  libimagequant: not compared (built without libimagequant.h; install "
        "libimagequant-dev and rebuild)\n");
#endif
    BenchmarkPrintf("\n");
    ImageDestroy(image);
}

// Resampling: items are source pixels.
void BM_Resample(benchmark::State& state) {
    // The four arguments are source width and height, then destination width and height. {512,
    // 512, 300, 200} therefore shrinks the axes by different factors.
    const auto sw = static_cast<int32_t>(state.range(0)), sh = static_cast<int32_t>(state.range(1));
    const auto dw = static_cast<int32_t>(state.range(2)), dh = static_cast<int32_t>(state.range(3));
    Image* source = ImageCreate(sw, sh, 32);
    Image* destination = ImageCreate(dw, dh, 32);
    if (ImageAllocatePixels(source) == nullptr || ImageAllocatePixels(destination) == nullptr)
        std::abort();
    for (int64_t i = 0; i < static_cast<int64_t>(sw) * sh * 4; ++i)
        source->pixels[i] = static_cast<uint8_t>(i * 7 + i / 2048);
    for (auto _ : state) {
        if (ImageResample(destination, source) == nullptr)
            std::abort();
        benchmark::DoNotOptimize(destination->pixels);
    }
    // Counts source pixels whatever the destination size. Enlarging 256 x 256 to 1024 x 1024 is
    // credited with 65,536 items per iteration, although 1,048,576 pixels are produced.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sw) * sh);
    ImageDestroy(destination);
    ImageDestroy(source);
}

BENCHMARK(BM_Resample)
    ->Args({512, 512, 512, 512})
    ->Args({512, 512, 256, 256})
    ->Args({512, 512, 300, 200})
    ->Args({1024, 1024, 64, 64})
    ->Args({256, 256, 1024, 1024})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    BenchmarkStart(&argc, argv);
    if (!EngineStartOnRecordingDevice())
        return BenchmarkFinish(1);
    CompareQuantisers();
    BenchmarkRun();
    EngineShutDown();
    return BenchmarkFinish();
}
