// Load time of a ".3DO" file holding a 20,000-vertex skinned object, in text and in
// binary form, and the time to unify its render vertices.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/datafiles/object3d.h"

namespace {

constexpr int kGridSide = 142;  // 142 × 142 = 20,164 vertices

// A skinned grid: vertices with normals, a texture coordinate per vertex, two faces per
// cell with normals, coordinate indices and texture ids, 18 bones, two influences per
// vertex.
void BuildSkinnedGrid(Object3D& o) {
    for (int b = 0; b < 18; ++b) {
        BoneRecord bone;
        bone.name = "Bone_" + std::to_string(b);
        bone.id = b;
        bone.father = b - 1;
        bone.position = {0, 0, 10.5f};
        bone.rotation = {0, 0, 0, 1};
        bone.scale = {1, 1, 1};
        o.AddBone(bone);
    }
    o.AddTexture({0, "mirel_skin"});
    for (int y = 0; y < kGridSide; ++y) {
        for (int x = 0; x < kGridSide; ++x) {
            const Object3DVector p{x * 1.25f, y * 0.75f, std::sin(x * 0.1f) * 10.0f};
            const Object3DVector n{0, 0.6f, 0.8f};
            o.AddVertex(&p);
            o.AddNormal(&n);
            o.AddTexCoord({x / float(kGridSide), 1 - y / float(kGridSide)});
            o.AddInfluenceGroup({{y % 18, 0.75f}, {(y + 1) % 18, 0.25f}});
        }
    }
    for (int y = 0; y + 1 < kGridSide; ++y) {
        for (int x = 0; x + 1 < kGridSide; ++x) {
            const int v = y * kGridSide + x;
            const Object3DTriangle faces[2] = {{v, v + 1, v + kGridSide},
                                               {v + 1, v + kGridSide + 1, v + kGridSide}};
            const Object3DVector n{0, 0, 1};
            for (const Object3DTriangle& f : faces) {
                o.AddFace(&f);
                o.AddFaceNormal(&n);
                o.AddFaceTexIndices(&f);
                o.AddFaceTextureId(0);
            }
        }
    }
}

std::string SavedPath(bool binary) {
    static const std::filesystem::path folder = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() /
                                  ("korvel-bench-3do-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        Object3D o;
        BuildSkinnedGrid(o);
        o.Save((p / "grid_text.3DO").c_str(), false);
        o.Save((p / "grid_binary.3DO").c_str(), true);
        return p;
    }();
    return (folder / (binary ? "grid_binary.3DO" : "grid_text.3DO")).string();
}

void LoadObject(benchmark::State& state, bool binary) {
    const std::string path = SavedPath(binary);
    int vertices = 0;
    for (auto _ : state) {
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
    LoadObject(state, false);
}
void BM_LoadBinary(benchmark::State& state) {
    LoadObject(state, true);
}

void BM_BuildRenderVertices(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Object3D o;
        BuildSkinnedGrid(o);
        state.ResumeTiming();
        o.BuildRenderVertices();
        benchmark::DoNotOptimize(o.GetVertexCount());
    }
}

}  // namespace

BENCHMARK(BM_LoadText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildRenderVertices)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(SavedPath(false)).parent_path(), ignored);
    return 0;
}
