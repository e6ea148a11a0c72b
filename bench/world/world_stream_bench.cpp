// Reading a 10 MB world from memory (1,600 leaves under a balanced tree, every vertex
// array, list meshes of three materials): as the test-side builder writes it (every
// leaf's meshes built while reading) and as the library writes it back (meshes read from
// their mesh extensions), beside memcpy of the same bytes. Each prints bytes per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/support/benchmark_start.h"
#include "engine/core/memory_functions.h"
#include "engine/world/world_stream.h"
#include "tests/support/world/world_chunks.h"
#include "tests/support/world/world_fixture.h"
#include "tests/support/world/world_streams.h"

namespace {

constexpr int kLeaves = 1600;
// Patch stores vertex indices as uint8_t, so this must not exceed 256. Its loops also assume rows
// of 20 vertices, here 10 rows.
constexpr int kVertices = 200;
constexpr int kTriangles = 256;
constexpr int kMaterials = 3;

// A leaf of a grid-like patch at x0: kVertices vertices, kTriangles triangles.
TestLeaf Patch(float x0, uint32_t* seed) {
    TestLeaf leaf;
    for (int v = 0; v < kVertices; ++v) {
        const float x = x0 + static_cast<float>(v % 20), y = static_cast<float>(v / 20);
        leaf.vertices.push_back({x, y, 1.0f + static_cast<float>(v % 3)});
        leaf.normals.push_back({{0, 0, 127, 0}});
        leaf.colours.push_back({{200, 180, 160, 255}});
        leaf.texCoords.push_back({x / 20.0f, y / 10.0f});
    }
    // The material index cycles through 0, 1 and 2, so each leaf uses all kMaterials materials and
    // needs a mesh for each.
    for (int t = 0; t < kTriangles; ++t) {
        *seed = *seed * 214013u + 2531011u;
        // Taking the remainder by 179 keeps a at 178 or less, so a + 20, the vertex one row up, is
        // at most 198 and stays inside the leaf. Starting from seed 1, the first step gives
        // 2745024, whose upper bits are 41: the triangle is 41, 42, 61.
        const int a = static_cast<int>((*seed >> 16) % (kVertices - 21));
        leaf.triangles.push_back({{static_cast<uint8_t>(t % kMaterials), static_cast<uint8_t>(a),
                                   static_cast<uint8_t>(a + 1), static_cast<uint8_t>(a + 20)}});
    }
    // The exact bounds of the vertices above: 20 columns, 10 rows, and z cycling through 1, 2 and
    // 3. They must follow any change to the vertex formula.
    leaf.boxMin = {x0, 0, 1};
    leaf.boxMax = {x0 + 19, 9, 3};
    return leaf;
}

// Halves the range of leaves until one is left, so the depth grows with the logarithm of count.
// The count must be at least 1, as 0 would never reach the leaf case.
TestSector Tree(int first, int count, uint32_t* seed) {
    if (count == 1)
        return TestLeafSector(Patch(100.0f + 20.0f * static_cast<float>(first), seed));
    const int half = count / 2;
    // Leaves start 20 apart and are 19 wide, so the plane falls in the gap between two of them.
    // For first 0 and count 2 it is 119.5, between 119 and 120.
    const float split = 100.0f + 20.0f * static_cast<float>(first + half) - 0.5f;
    return TestPlane(0, split, Tree(first, half, seed), Tree(first + half, count - half, seed));
}

std::vector<uint8_t> builderBytes;
std::vector<uint8_t> writtenBytes;

// Null means either no world chunk or a failed read. Otherwise the caller must destroy the world.
World* Read(std::vector<uint8_t>& bytes) {
    MemoryReader reader(bytes);
    return reader.FindChunk(ChunkTypeWorld) ? WorldStreamRead(reader.stream()) : nullptr;
}

void ReadWorld(benchmark::State& state, std::vector<uint8_t>* bytes) {
    for (auto _ : state) {
        World* world = Read(*bytes);
        if (world == nullptr) {
            state.SkipWithError("read failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        // Destroying the world is inside the timed loop, so the reported rate covers reading and
        // freeing together.
        WorldDestroy(world);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes->size()));
    state.counters["MB"] = static_cast<double>(bytes->size()) / 1e6;
}

void BM_ReadBuildingMeshes(benchmark::State& state) {
    ReadWorld(state, &builderBytes);
}
void BM_ReadWithMeshExtensions(benchmark::State& state) {
    ReadWorld(state, &writtenBytes);
}
void BM_MemcpySameBytes(benchmark::State& state) {
    std::vector<uint8_t> copy(writtenBytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), writtenBytes.data(), writtenBytes.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(writtenBytes.size()));
}

BENCHMARK(BM_ReadBuildingMeshes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWithMeshExtensions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    BenchmarkStart(&argc, argv);
    if (!WorldEngineStart()) {
        BenchmarkPrintf("the engine did not start\n");
        return BenchmarkFinish(1);
    }
    TestWorld layout;
    layout.flags |= WorldFormatTexCoords | WorldFormatPreLitColours | WorldFormatNormals;
    layout.materialCount = kMaterials;
    uint32_t seed = 1;
    layout.root = Tree(0, kLeaves, &seed);
    // Both byte arrays must be filled before BenchmarkRun, since the benchmarks only read them.
    builderBytes = WorldChunkBytes(layout);
    World* world = Read(builderBytes);
    if (world == nullptr) {
        BenchmarkPrintf("the benchmark world does not read\n");
        return BenchmarkFinish(1);
    }
    writtenBytes = WriteToMemory(
        [world](Stream* stream) { return WorldStreamWrite(world, stream) != nullptr; });
    WorldDestroy(world);
    BenchmarkPrintf("world: %.1f MB as built, %.1f MB with mesh extensions\n",
                    static_cast<double>(builderBytes.size()) / 1e6,
                    static_cast<double>(writtenBytes.size()) / 1e6);
    BenchmarkRun();
    EngineShutDown();
    return BenchmarkFinish();
}
