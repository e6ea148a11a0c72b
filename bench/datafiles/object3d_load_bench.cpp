// Load time of a ".3DO" file holding a 20,000-vertex skinned object in text form, of a
// small one in text and in binary form (a binary file's node sizes are u16, so a binary
// object stays under 64 kB), and the time to unify the large object's render vertices.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/datafiles/object3d.h"
#include "bench/support/benchmark_start.h"

namespace {

// Times loading a skinned object from disk in text and binary form, and building render vertices
// for one made in memory. BuildSkinnedGrid generates the object at a chosen size, and the first
// call to SavedPath saves the three files that the load benchmarks share. LoadObject does the
// timing for those, with the Saved value picking the file. main deletes the folder once the runs
// are over.
constexpr int kGridSide = 142;      // 142 × 142 = 20,164 vertices
constexpr int kSmallGridSide = 14;  // 196 vertices, about 59 kB in binary form

// A skinned grid: vertices with normals, a texture coordinate per vertex, two faces per
// cell with normals, coordinate indices and texture ids, 18 bones, two influences per
// vertex.
void BuildSkinnedGrid(Object3D& o, int side) {
    for (int b = 0; b < 18; ++b) {
        BoneRecord bone;
        bone.name = "Bone_" + std::to_string(b);
        bone.id = b;
        // Links the bones into a single chain: bone 0 gets father -1, bone 1 hangs from bone 0,
        // and so on to bone 17.
        bone.father = b - 1;
        bone.position = {0, 0, 10.5f};
        bone.rotation = {0, 0, 0, 1};
        bone.scale = {1, 1, 1};
        o.AddBone(bone);
    }
    o.AddTexture({0, "mirel_skin"});
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const Object3DVector p{x * 1.25f, y * 0.75f, std::sin(x * 0.1f) * 10.0f};
            const Object3DVector n{0, 0.6f, 0.8f};
            o.AddVertex(&p);
            o.AddNormal(&n);
            o.AddTexCoord({x / float(side), 1 - y / float(side)});
            // The two weights add up to 1. The bones depend on the row and wrap around: row 16
            // uses bones 16 and 17, row 17 uses 17 and 0.
            o.AddInfluenceGroup({{y % 18, 0.75f}, {(y + 1) % 18, 0.25f}});
        }
    }
    for (int y = 0; y + 1 < side; ++y) {
        for (int x = 0; x + 1 < side; ++x) {
            const int v = y * side + x;
            // v is the cell's corner with the lowest index, and both triangles share the diagonal
            // from v + 1 to v + side. With side 142 the first cell gives (0, 1, 142) and (1, 143,
            // 142). The loops stop one short of the side so that these indices stay in the grid.
            const Object3DTriangle faces[2] = {{v, v + 1, v + side},
                                               {v + 1, v + side + 1, v + side}};
            const Object3DVector n{0, 0, 1};
            for (const Object3DTriangle& f : faces) {
                o.AddFace(&f);
                o.AddFaceNormal(&n);
                // The vertex triple serves as texture coordinate indices too, because the loop
                // above adds one coordinate per vertex in the same order. Changing that order in
                // one place would break the match.
                o.AddFaceTexIndices(&f);
                o.AddFaceTextureId(0);
            }
        }
    }
}

enum class Saved { LargeText, SmallText, SmallBinary };

std::string SavedPath(Saved which) {
    // The first call writes all three files, whichever one was asked for. The process id in the
    // name keeps runs going on at the same time out of each other's folder.
    static const std::filesystem::path folder = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() /
                                  ("korvel-bench-3do-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        Object3D large;
        BuildSkinnedGrid(large, kGridSide);
        large.Save((p / "grid_text.3DO").c_str(), false);
        Object3D small;
        BuildSkinnedGrid(small, kSmallGridSide);
        small.Save((p / "small_text.3DO").c_str(), false);
        small.Save((p / "small_binary.3DO").c_str(), true);
        return p;
    }();
    switch (which) {
        case Saved::LargeText:
            return (folder / "grid_text.3DO").string();
        case Saved::SmallText:
            return (folder / "small_text.3DO").string();
        case Saved::SmallBinary:
            break;
    }
    return (folder / "small_binary.3DO").string();
}

void LoadObject(benchmark::State& state, Saved which) {
    // Resolved before the loop so that generating and saving the files stays out of the timing.
    const std::string path = SavedPath(which);
    int vertices = 0;
    for (auto _ : state) {
        // A new object per iteration means each load starts from an empty one. Its construction
        // and destruction are part of the measured time.
        Object3D o;
        if (o.Load(path.c_str()) != 0) {
            state.SkipWithError("load failed");
            break;
        }
        vertices = o.GetVertexCount();
        benchmark::DoNotOptimize(vertices);
    }
    state.counters["vertices"] = vertices;
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

void BM_LoadText(benchmark::State& state) {
    LoadObject(state, Saved::LargeText);
}
void BM_LoadSmallText(benchmark::State& state) {
    LoadObject(state, Saved::SmallText);
}
void BM_LoadSmallBinary(benchmark::State& state) {
    LoadObject(state, Saved::SmallBinary);
}

void BM_BuildRenderVertices(benchmark::State& state) {
    for (auto _ : state) {
        // Building the grid is kept off the clock. It is rebuilt for each iteration so that the
        // timed call gets freshly added data and not the result of an earlier call.
        state.PauseTiming();
        Object3D o;
        BuildSkinnedGrid(o, kGridSide);
        state.ResumeTiming();
        o.BuildRenderVertices();
        benchmark::DoNotOptimize(o.GetVertexCount());
    }
}

}  // namespace

BENCHMARK(BM_LoadText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSmallText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadSmallBinary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildRenderVertices)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    BenchmarkStart(&argc, argv);
    BenchmarkRun();
    std::error_code ignored;
    // The three files share one folder, so the parent of any of their paths will do. If no load
    // benchmark ran, this call creates the files first and they are then removed.
    std::filesystem::remove_all(std::filesystem::path(SavedPath(Saved::LargeText)).parent_path(),
                                ignored);
    return BenchmarkFinish();
}
