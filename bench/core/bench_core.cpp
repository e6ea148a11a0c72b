// Free-list allocation against malloc/free on the same pattern, and bulk stream reads
// from memory and from a file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/benchmark_start.h"
#include "engine/core/memory.h"
#include "engine/core/streams.h"
#include "tests/support/d3d/engine_fixture.h"

namespace {

// The pattern: allocate a batch, free every other entry, allocate again, free all.
constexpr int kBatch = 1024;

// Ties the engine's lifetime to a scope. Each benchmark declares it first, so it is destroyed
// after the other locals; a failed start aborts because nothing after it could be measured.
struct StartedEngine {
    StartedEngine() {
        if (!EngineStartOnRecordingDevice())
            std::abort();
    }
    ~StartedEngine() { EngineShutDown(); }
};

// The argument is the first value given to FreeListCreate, 64 or 136, and matches the malloc size
// in BM_Malloc so the two runs compare directly.
void BM_FreeList(benchmark::State& state) {
    StartedEngine engine;
    FreeList* list = FreeListCreate(static_cast<int32_t>(state.range(0)), 64, 0);
    std::vector<void*> entries(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            entries[i] = FreeListAlloc(list);
        // Freeing the even entries leaves 512 live ones in between, so the next 512 allocations
        // run on a list with scattered holes.
        for (int i = 0; i < kBatch; i += 2)
            FreeListFree(list, entries[i]);
        for (int i = 0; i < kBatch; i += 2)
            entries[i] = FreeListAlloc(list);
        for (int i = 0; i < kBatch; ++i)
            FreeListFree(list, entries[i]);
        benchmark::DoNotOptimize(entries.data());
    }
    // One iteration makes 1024 + 512 allocations and 512 + 1024 frees, 3072 operations in all,
    // which is kBatch * 3.
    state.SetItemsProcessed(state.iterations() * kBatch * 3);
    // The list goes while the engine is still up; the engine's destructor runs only at the closing
    // brace.
    FreeListDestroy(list);
}

void BM_Malloc(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<void*> entries(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            entries[i] = std::malloc(size);
        for (int i = 0; i < kBatch; i += 2)
            std::free(entries[i]);
        for (int i = 0; i < kBatch; i += 2)
            entries[i] = std::malloc(size);
        for (int i = 0; i < kBatch; ++i)
            std::free(entries[i]);
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetItemsProcessed(state.iterations() * kBatch * 3);
}

BENCHMARK(BM_FreeList)->Arg(64)->Arg(136);
BENCHMARK(BM_Malloc)->Arg(64)->Arg(136);

// 16,777,216 bytes, a multiple of each chunk size used below, so whole chunks end exactly at the
// end of the data.
constexpr uint32_t kDataSize = 16u << 20;

void ReadAll(benchmark::State& state, Stream* stream, std::vector<uint8_t>& chunk) {
    const uint32_t length = static_cast<uint32_t>(chunk.size());
    uint32_t total = 0;
    // Only the running total ends this loop, so the stream must be freshly opened and hold at
    // least kDataSize bytes.
    while (total < kDataSize)
        total += StreamRead(stream, chunk.data(), length);
    benchmark::DoNotOptimize(chunk.data());
    (void)state;
}

void BM_StreamReadMemory(benchmark::State& state) {
    StartedEngine engine;
    std::vector<uint8_t> data(kDataSize, 0x5A);
    std::vector<uint8_t> chunk(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        StreamMemoryDescriptor descriptor{data.data(), kDataSize};
        // Reading uses the stream up, so each iteration opens a new one; opening and closing are
        // part of the measured time.
        Stream* stream = StreamOpen(StreamKindMemory, StreamAccessRead, &descriptor);
        ReadAll(state, stream, chunk);
        StreamClose(stream, nullptr);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
}

void BM_StreamReadFile(benchmark::State& state) {
    StartedEngine engine;
    // mkstemp replaces the X's in place, so this must be a writable array; it then holds the name
    // used for opening and removing.
    char path[] = "/tmp/korvel_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        std::abort();
    std::vector<uint8_t> data(kDataSize, 0x5A);
    // A short write aborts too, since ReadAll counts on the full size.
    if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        std::abort();
    close(fd);
    std::vector<uint8_t> chunk(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        Stream* stream = StreamOpen(StreamKindFileName, StreamAccessRead, path);
        ReadAll(state, stream, chunk);
        StreamClose(stream, nullptr);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
    std::remove(path);
}

// The argument is the bytes per read: 64 takes 262,144 reads per pass, 65536 only 256, which shows
// the cost of each call.
BENCHMARK(BM_StreamReadMemory)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_StreamReadFile)->Arg(64)->Arg(4096)->Arg(65536);

}  // namespace

KORVEL_BENCHMARK_MAIN()
