// The per-frame skinning path of the program's character: lock with 63, write new
// positions into morph target 0, recompute and store its sphere, unlock (which rebuilds
// the MeshHeader). On a character-sized geometry (5,000 vertices, 8,000 triangles, three
// materials) and on a 2,000-triangle fan, where every triangle shares the hub vertex and
// the list build's vertex-disjoint reordering makes one triangle per pass. The parts of
// the path are timed on their own as well.
//
// The mesh module keeps the builds' working memory (a few hundred KB here) from one
// frame to the next, so a frame allocates only its new header. Were that memory freed
// and taken again every frame, glibc would give the top of its heap back to the system
// once 128 KB lie free there (its default trim threshold) and fault it in again at the
// next frame, several times the frame's own work. The frame and unlock paths run twice,
// with glibc's defaults (/0) and with the trim threshold raised to 32 MB (/1), to show
// that the frame no longer depends on it.
#include <benchmark/benchmark.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/support/benchmark_start.h"
#include "engine/world/geometry.h"
#include "engine/world/meshes.h"
#include "tests/support/world/world_fixture.h"

namespace {

// The flags the program gives a model with normals and texture coordinates.
constexpr uint32_t kModelFlags = 32 | 64 | 16 | 4;

struct Model {
    Geometry* geometry;
    std::vector<Vec3> rest;  // the positions the frames move from
    Material* materials[3];
};

void SetVertex(Model* model, int32_t index, Vec3 position) {
    model->rest[static_cast<size_t>(index)] = position;
    MorphTargetGetVertices(GeometryGetMorphTarget(model->geometry, 0))[index] = position;
}

// A grid of 100 x 40 quads (4,141 vertices) bent into a half cylinder, each third of
// its rows one material, and 859 vertices that no triangle uses (a character's hidden
// parts): 5,000 vertices, 8,000 triangles.
Model Character() {
    constexpr int kColumns = 100, kRows = 40, kVertices = 5000;
    Model model{GeometryCreate(kVertices, 2 * kColumns * kRows, kModelFlags), {}, {}};
    model.rest.resize(kVertices);
    GeometryLock(model.geometry, GeometryLockAll);
    for (Material*& material : model.materials)
        material = MaterialCreate();
    const auto at = [](int x, int y) { return static_cast<uint16_t>(y * (kColumns + 1) + x); };
    for (int y = 0; y <= kRows; ++y) {
        for (int x = 0; x <= kColumns; ++x) {
            const float angle = static_cast<float>(x) * 0.0314f;
            SetVertex(&model, at(x, y),
                      Vec3{std::cos(angle), static_cast<float>(y) * 0.05f, std::sin(angle)});
        }
    }
    for (int i = (kColumns + 1) * (kRows + 1); i < kVertices; ++i)
        SetVertex(&model, i, Vec3{0.0f, static_cast<float>(i % 7), 0.5f});
    GeometryTriangle* triangle = GeometryGetTriangles(model.geometry);
    for (int y = 0; y < kRows; ++y) {
        Material* material = model.materials[3 * y / kRows];
        for (int x = 0; x < kColumns; ++x) {
            const std::array<uint16_t, 3> quad[2] = {{at(x, y), at(x + 1, y), at(x + 1, y + 1)},
                                                     {at(x, y), at(x + 1, y + 1), at(x, y + 1)}};
            for (const auto& v : quad) {
                GeometrySetTriangleVertices(model.geometry, triangle, v[0], v[1], v[2]);
                GeometrySetTriangleMaterial(model.geometry, triangle++, material);
            }
        }
    }
    GeometryUnlock(model.geometry);
    return model;
}

// 2,000 triangles (0, i + 1, i + 2) around the hub vertex 0, one material.
Model Fan() {
    constexpr int kTriangles = 2000;
    Model model{GeometryCreate(kTriangles + 2, kTriangles, kModelFlags), {}, {}};
    model.rest.resize(kTriangles + 2);
    GeometryLock(model.geometry, GeometryLockAll);
    model.materials[0] = MaterialCreate();
    SetVertex(&model, 0, Vec3{0.0f, 0.0f, 0.0f});
    for (int i = 1; i < kTriangles + 2; ++i) {
        const float angle = static_cast<float>(i) * 0.00314f;
        SetVertex(&model, i, Vec3{std::cos(angle), 0.0f, std::sin(angle)});
    }
    GeometryTriangle* triangles = GeometryGetTriangles(model.geometry);
    for (int t = 0; t < kTriangles; ++t) {
        GeometrySetTriangleVertices(model.geometry, &triangles[t], 0, static_cast<uint16_t>(t + 1),
                                    static_cast<uint16_t>(t + 2));
        GeometrySetTriangleMaterial(model.geometry, &triangles[t], model.materials[0]);
    }
    GeometryUnlock(model.geometry);
    return model;
}

void Release(Model* model) {
    GeometryDestroy(model->geometry);
    for (Material* material : model->materials) {
        if (material != nullptr)
            MaterialDestroy(material);
    }
}

// What skinning writes: every position moved a little, differently each frame.
void Skin(Model* model, int frame) {
    Vec3* vertices = MorphTargetGetVertices(GeometryGetMorphTarget(model->geometry, 0));
    const float sway = 0.001f * static_cast<float>(frame % 100);
    for (size_t i = 0; i < model->rest.size(); ++i) {
        const Vec3& p = model->rest[i];
        vertices[i] = Vec3{p.x + sway * p.y, p.y, p.z - sway * p.x};
    }
}

enum class Part { Frame, Positions, Sphere, Unlock };

// glibc's trim threshold, raised for the run when asked (and put back after it).
class TrimThreshold {
  public:
    explicit TrimThreshold(bool raise) : raised_(raise) {
#if defined(__GLIBC__)
        if (raised_)
            mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
    }
    ~TrimThreshold() {
#if defined(__GLIBC__)
        if (raised_)
            mallopt(M_TRIM_THRESHOLD, 128 << 10);
#endif
    }
    TrimThreshold(const TrimThreshold&) = delete;
    TrimThreshold& operator=(const TrimThreshold&) = delete;

  private:
    bool raised_;
};

void Run(benchmark::State& state, Model (*make)(), Part part) {
    const TrimThreshold trim(state.range(0) != 0);
    Model model = make();
    MorphTarget* target = GeometryGetMorphTarget(model.geometry, 0);
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        Sphere sphere{};
        switch (part) {
            case Part::Frame:
                GeometryLock(model.geometry, GeometryLockAll);
                Skin(&model, frame);
                MorphTargetComputeBoundingSphere(target, &sphere);
                MorphTargetSetBoundingSphere(target, &sphere);
                if (GeometryUnlock(model.geometry) == nullptr)
                    state.SkipWithError("unlock failed");
                break;
            case Part::Positions:
                Skin(&model, frame);
                break;
            case Part::Sphere:
                MorphTargetComputeBoundingSphere(target, &sphere);
                MorphTargetSetBoundingSphere(target, &sphere);
                break;
            case Part::Unlock:
                GeometryLock(model.geometry, GeometryLockTriangles);
                if (GeometryUnlock(model.geometry) == nullptr)
                    state.SkipWithError("unlock failed");
                break;
        }
        benchmark::DoNotOptimize(sphere);
    }
    state.counters["vertices"] = GeometryGetVertexCount(model.geometry);
    state.counters["triangles"] = GeometryGetTriangleCount(model.geometry);
    Release(&model);
}

#define KORVEL_PATH(Name, Make, Which)   \
    void Name(benchmark::State& state) { \
        Run(state, Make, Part::Which);   \
    }                                    \
    BENCHMARK(Name)->Unit(benchmark::kMicrosecond)

KORVEL_PATH(BM_CharacterFrame, Character, Frame)->Arg(0)->Arg(1);
KORVEL_PATH(BM_CharacterPositions, Character, Positions)->Arg(0);
KORVEL_PATH(BM_CharacterSphere, Character, Sphere)->Arg(0);
KORVEL_PATH(BM_CharacterUnlock, Character, Unlock)->Arg(0)->Arg(1);
KORVEL_PATH(BM_FanFrame, Fan, Frame)->Arg(0)->Arg(1);
KORVEL_PATH(BM_FanUnlock, Fan, Unlock)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
    BenchmarkStart(&argc, argv);
    if (!WorldEngineStart())
        return BenchmarkFinish(1);
    BenchmarkRun();
    EngineShutDown();
    return BenchmarkFinish();
}
