// Image decoding throughput (MB/s of decoded pixels): the engine's PNG reader beside
// libpng's simplified API on the same file, and the BMP reader on the same picture.
// Prints each reader's ratio to libpng at the end.
#include <benchmark/benchmark.h>
#include <png.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/support/benchmark_start.h"
#include "engine/core/images.h"
#include "tests/support/d3d/engine_fixture.h"

namespace {

// Measures how fast decoded RGBA bytes come out of three readers fed with one synthetic picture.
// The first call to PictureFiles writes that picture as a PNG and a BMP into a temporary folder,
// and later calls return the same paths. Each benchmark credits an iteration with kOutputBytes, so
// the rates compare directly although the files differ in size. main gathers the rates by
// benchmark name, prints the engine's against libpng's, and removes the folder.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr double kOutputBytes = 4.0 * kWidth * kHeight;

struct Files {
    std::string folder;
    std::string png;
    std::string bmp;
};

// A photo-like picture (gradients and mild noise) written as an 8-bit RGB PNG with
// libpng's defaults and as a 24-bit BMP.
const Files& PictureFiles() {
    // The static runs this lambda once. It starts and shuts down the engine itself, so it has to
    // finish before a StartedEngine exists. The engine benchmarks ensure this by evaluating
    // PictureFiles() as an argument, ahead of the body of BM_EngineReader.
    static Files files = [] {
        Files made;
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/korvel-bench-images-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        made.folder = pattern;
        made.png = made.folder + "/picture.png";
        made.bmp = made.folder + "/picture.bmp";
        std::vector<uint8_t> rgb(3 * kWidth * kHeight);
        uint32_t noise = 12345;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                noise = noise * 1103515245u + 12345u;
                // The remainder is 0 to 8, so n runs from -4 to 4. One n shifts all three channels
                // of a pixel, and the clamps keep the sums within a byte.
                const int n = static_cast<int>((noise >> 16) % 9) - 4;
                uint8_t* p = &rgb[3 * (y * kWidth + x)];
                p[0] = static_cast<uint8_t>(std::clamp(x * 255 / kWidth + n, 0, 255));
                p[1] = static_cast<uint8_t>(std::clamp(y * 255 / kHeight + n, 0, 255));
                // The blue ramp wraps where x + y reaches 1024: 1023 / 4 gives 255 and 1024 / 4
                // gives 256, which becomes 0. That puts a hard diagonal edge in the picture.
                p[2] = static_cast<uint8_t>(std::clamp(((x + y) / 4) % 256 + n, 0, 255));
            }
        }
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = kWidth;
        image.height = kHeight;
        image.format = PNG_FORMAT_RGB;
        if (png_image_write_to_file(&image, made.png.c_str(), 0, rgb.data(), 0, nullptr) == 0)
            std::abort();
        if (!EngineStartOnRecordingDevice())
            std::abort();
        Image* picture = ImageCreate(kWidth, kHeight, 32);
        ImageAllocatePixels(picture);
        // Widens the packed 3-byte pixels to 4 bytes with opaque alpha. Pixel 10 moves from offset
        // 30 to offset 40.
        for (int i = 0; i < kWidth * kHeight; ++i) {
            for (int c = 0; c < 3; ++c)
                picture->pixels[4 * i + c] = rgb[3 * i + c];
            picture->pixels[4 * i + 3] = 255;
        }
        if (ImageWriteBmp(picture, made.bmp.c_str()) == nullptr)
            std::abort();
        ImageDestroy(picture);
        EngineShutDown();
        return made;
    }();
    return files;
}

// Ties the engine's lifetime to a scope, so that leaving BM_EngineReader early still shuts it
// down.
struct StartedEngine {
    StartedEngine() {
        if (!EngineStartOnRecordingDevice())
            std::abort();
    }
    ~StartedEngine() { EngineShutDown(); }
};

void BM_LibpngSimplified(benchmark::State& state) {
    const Files& files = PictureFiles();
    std::vector<uint8_t> out(static_cast<size_t>(kOutputBytes));
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (png_image_begin_read_from_file(&image, files.png.c_str()) == 0)
            state.SkipWithError("libpng could not read the file");
        // Set between the two calls because the begin call fills in the file's own format. Asking
        // for RGBA makes libpng expand the RGB file to the 4 bytes per pixel that out is sized
        // for.
        image.format = PNG_FORMAT_RGBA;
        png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kOutputBytes));
}

template <Image* (*Reader)(const char*)>
void BM_EngineReader(benchmark::State& state, const std::string* path) {
    StartedEngine engine;
    for (auto _ : state) {
        Image* image = Reader(path->c_str());
        if (image == nullptr) {
            state.SkipWithError("the engine could not read the file");
            break;
        }
        benchmark::DoNotOptimize(image->pixels);
        // Releasing the image belongs to the timed work, and it keeps memory level over the
        // iterations.
        ImageDestroy(image);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kOutputBytes));
}

void BM_EnginePng(benchmark::State& state) {
    BM_EngineReader<ImageReadPng>(state, &PictureFiles().png);
}
void BM_EngineBmp(benchmark::State& state) {
    BM_EngineReader<ImageReadBmp>(state, &PictureFiles().bmp);
}

BENCHMARK(BM_LibpngSimplified)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnginePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineBmp)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    BenchmarkStart(&argc, argv);
    // Each run's throughput in MB/s, for the ratios printed at the end.
    std::map<std::string, double> throughput;
    BenchmarkRun([&throughput](const std::vector<benchmark::BenchmarkReporter::Run>& runs) {
        for (const benchmark::BenchmarkReporter::Run& run : runs) {
            const auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end())
                throughput[run.benchmark_name()] = found->second.value / 1e6;
        }
    });
    // A benchmark that was filtered out has no entry, and operator[] then yields 0. The test below
    // skips its line, which also avoids a division by zero.
    const double libpng = throughput["BM_LibpngSimplified"];
    for (const char* name : {"BM_EnginePng", "BM_EngineBmp"}) {
        const double ours = throughput[name];
        if (libpng > 0 && ours > 0) {
            BenchmarkPrintf(
                "%-16s %8.1f MB/s of RGBA output, %.2f x libpng simplified API (%.1f MB/s)\n", name,
                ours, ours / libpng, libpng);
        }
    }
    // With an error code, remove_all reports a failed deletion there and does not throw, so a
    // leftover folder leaves the exit path unchanged.
    std::error_code ignored;
    std::filesystem::remove_all(PictureFiles().folder, ignored);
    return BenchmarkFinish();
}
