// Path finding on 1,000 clicks per floor, each walking on from where the last one ended
// (as the tests click): the query FindPathWithClearance(25), SmoothPath(50, 25) on the
// query's paths, and the whole click, with the face index on and off (every fourth click
// without it). Each benchmark reports the 50th, 90th and 99th percentiles of one click's
// time (p50_us, p90_us, p99_us). Floors: the village floor when
// Resources/Floors/Village.FLR is built, and generated town floors of about 1,000 (the
// village's size), 2,000 and 10,000 faces.
//
// With Detour (librecast-dev) the same clicks run through a Detour navigation mesh made
// of the same triangles: nearest polygons, A* over the triangles and the string-pulled
// path, without clearance (Detour bakes the agent's radius into the mesh, which this one
// has not). length_ratio is our smoothed length over Detour's.
//
// Quality (on the village and the town of about 1,000 faces): 1,000 clicks between
// independent floor points, timed (query_p50_us, query_p99_us, click_p50_us,
// click_p99_us: the fastest of three runs of each), checked against the floor's outline
// (off_floor: paths with a segment off the floor; failed: clicks that found no path) and
// measured against the shortest way inside the floor between the same ends, computed here
// over the floor's corners: ratio_p50, ratio_p95, ratio_max for the whole click,
// query_ratio_p50 and query_ratio_max for the query's path.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/navigation/floor.h"
#include "app/navigation/path.h"
#include "bench/support/benchmark_start.h"
#include "tests/app/navigation/support/floor_outline.h"
#include "tests/app/navigation/support/generated_floors.h"

#ifdef KORVEL_HAVE_DETOUR
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#endif

namespace {

constexpr int kClicks = 1000;
constexpr float kClearance = 25.0f;
constexpr float kStep = 50.0f;

double LengthOf(const Path& path) {
    double length = 0.0;
    const Path::Point* previous = nullptr;
    for (const Path::Point& p : path.Points()) {
        if (previous != nullptr) {
            length += std::hypot(double(p.point.x) - previous->point.x,
                                 double(p.point.y) - previous->point.y);
        }
        previous = &p;
    }
    return length;
}

#ifdef KORVEL_HAVE_DETOUR
// A one-tile Detour mesh of the floor's triangles. Detour's y is up: floor (x, y, z) is
// Detour (x, z, y). Detour's portals want the corners in the other turning sense from ours
// (checked by the lengths: the other way round, its straight paths come out about twice
// as long as ours): counter-clockwise faces are turned round, clockwise ones kept.
class DetourFloor {
  public:
    ~DetourFloor() {
        dtFreeNavMeshQuery(query_);
        dtFreeNavMesh(mesh_);
    }

    bool Build(const Floor& floor) {
        const auto& vertices = floor.Vertices();
        const auto& faces = floor.Faces();
        if (vertices.empty() || faces.empty() || vertices.size() > 0xfffe ||
            faces.size() > 0xfffe) {
            return false;
        }
        float bmin[3] = {vertices[0].x, vertices[0].z, vertices[0].y};
        float bmax[3] = {bmin[0], bmin[1], bmin[2]};
        for (const FloorVertex& v : vertices) {
            const float p[3] = {v.x, v.z, v.y};
            for (int k = 0; k < 3; ++k) {
                bmin[k] = std::min(bmin[k], p[k]);
                bmax[k] = std::max(bmax[k], p[k]);
            }
        }
        bmax[1] += 1.0f;
        std::vector<unsigned short> verts;
        for (const FloorVertex& v : vertices) {
            const float p[3] = {v.x, v.z, v.y};
            for (int k = 0; k < 3; ++k) {
                const float q = std::round((p[k] - bmin[k]) / kCell);
                if (q < 0 || q > 0xfffe) {
                    return false;
                }
                verts.push_back(static_cast<unsigned short>(q));
            }
        }
        std::vector<unsigned short> polys;
        for (const FloorFace& f : faces) {
            const bool turn = f.plane.c > 0;
            // Corners in Detour's order and the neighbour across each of its edges.
            const int order[3] = {0, turn ? 2 : 1, turn ? 1 : 2};
            const int edges[3] = {turn ? 2 : 0, 1, turn ? 0 : 2};
            for (int k : order) {
                polys.push_back(static_cast<unsigned short>(f.vertex[k]));
            }
            for (int e : edges) {
                const int n = f.neighbourFace[e];
                polys.push_back(n < 0 ? 0xffff : static_cast<unsigned short>(n));
            }
        }
        std::vector<unsigned short> flags(faces.size(), 1);
        std::vector<unsigned char> areas(faces.size(), 0);
        dtNavMeshCreateParams params = {};
        params.verts = verts.data();
        params.vertCount = static_cast<int>(vertices.size());
        params.polys = polys.data();
        params.polyFlags = flags.data();
        params.polyAreas = areas.data();
        params.polyCount = static_cast<int>(faces.size());
        params.nvp = 3;
        std::copy(bmin, bmin + 3, params.bmin);
        std::copy(bmax, bmax + 3, params.bmax);
        params.walkableHeight = 180.0f;
        params.walkableRadius = 0.0f;
        params.walkableClimb = 10.0f;
        params.cs = kCell;
        params.ch = kCell;
        params.buildBvTree = true;
        unsigned char* data = nullptr;
        int size = 0;
        if (!dtCreateNavMeshData(&params, &data, &size)) {
            return false;
        }
        mesh_ = dtAllocNavMesh();
        query_ = dtAllocNavMeshQuery();
        if (dtStatusFailed(mesh_->init(data, size, DT_TILE_FREE_DATA))) {
            dtFree(data);
            return false;
        }
        return !dtStatusFailed(query_->init(mesh_, 4096));
    }

    // The straight path's length, or −1 when Detour finds none.
    double Click(const FloorPoint& from, const FloorPoint& to) {
        const float start[3] = {from.x, 0.0f, from.y};
        const float end[3] = {to.x, 0.0f, to.y};
        const float extents[3] = {2.0f, 4.0f, 2.0f};
        dtPolyRef startRef = 0, endRef = 0;
        float startOn[3], endOn[3];
        query_->findNearestPoly(start, extents, &filter_, &startRef, startOn);
        query_->findNearestPoly(end, extents, &filter_, &endRef, endOn);
        if (startRef == 0 || endRef == 0) {
            return -1.0;
        }
        int count = 0;
        if (dtStatusFailed(query_->findPath(startRef, endRef, startOn, endOn, &filter_, corridor_,
                                            &count, kMaxPolys)) ||
            count == 0) {
            return -1.0;
        }
        int points = 0;
        query_->findStraightPath(startOn, endOn, corridor_, count, straight_, nullptr, nullptr,
                                 &points, kMaxPolys);
        double length = 0.0;
        for (int i = 1; i < points; ++i) {
            length += std::hypot(double(straight_[3 * i]) - straight_[3 * i - 3],
                                 double(straight_[3 * i + 2]) - straight_[3 * i - 1]);
        }
        return length;
    }

  private:
    static constexpr float kCell = 1.0f;  // the floors' corners are whole units
    static constexpr int kMaxPolys = 4096;
    dtNavMesh* mesh_ = nullptr;
    dtNavMeshQuery* query_ = nullptr;
    dtQueryFilter filter_;
    dtPolyRef corridor_[kMaxPolys];
    float straight_[3 * kMaxPolys];
};
#endif

struct BenchFloor {
    std::string name;
    Floor floor;
    std::vector<std::pair<FloorPoint, FloorPoint>> clicks;  // from, to
    std::vector<Path> found;                                // the query's paths
#ifdef KORVEL_HAVE_DETOUR
    DetourFloor detour;
    bool hasDetour = false;
#endif
};

std::vector<std::unique_ptr<BenchFloor>> g_floors;

// 1,000 clicks from the program's generator, every fourth on a multiple of 50; each
// starts where the last one's goal ended.
void PrepareClicks(BenchFloor& f, uint32_t seed) {
    const std::vector<FloorPoint> goals = RandomClicks(f.floor, kClicks, seed);
    FloorPoint at = goals.back();
    for (const FloorPoint& goal : goals) {
        FloorPoint to = goal;
        Path path;
        const bool ok = f.floor.FindPathWithClearance(at, to, path, kClearance) == 0;
        f.clicks.push_back({at, goal});
        f.found.push_back(path);
        if (ok) {
            at = to;
        }
    }
#ifdef KORVEL_HAVE_DETOUR
    f.hasDetour = f.detour.Build(f.floor);
#endif
}

double Microseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Percentiles of one click's time, and clicks per second (items).
void ReportPercentiles(benchmark::State& state, std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples.empty() ? 0.0
                               : samples[std::min(samples.size() - 1, size_t(q * samples.size()))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p90_us"] = at(0.90);
    state.counters["p99_us"] = at(0.99);
    state.SetItemsProcessed(int64_t(samples.size()));
}

// Without the index every fourth click is timed: the scans take long.
size_t StrideFor(bool index) {
    return index ? 1 : 4;
}

void BM_Query(benchmark::State& state, BenchFloor* f, bool index) {
    f->floor.SetFaceIndexEnabled(index);
    std::vector<double> samples;
    Path path;
    for (auto _ : state) {
        for (size_t i = 0; i < f->clicks.size(); i += StrideFor(index)) {
            const auto& [from, to] = f->clicks[i];
            path.Clear();
            FloorPoint goal = to;
            const auto t0 = std::chrono::steady_clock::now();
            f->floor.FindPathWithClearance(from, goal, path, kClearance);
            samples.push_back(Microseconds(std::chrono::steady_clock::now() - t0));
            benchmark::DoNotOptimize(path);
        }
    }
    f->floor.SetFaceIndexEnabled(true);
    ReportPercentiles(state, samples);
}

void BM_Smooth(benchmark::State& state, BenchFloor* f, bool index) {
    f->floor.SetFaceIndexEnabled(index);
    std::vector<double> samples;
    for (auto _ : state) {
        for (size_t i = 0; i < f->found.size(); i += StrideFor(index)) {
            Path path = f->found[i];
            const auto t0 = std::chrono::steady_clock::now();
            f->floor.SmoothPath(path, kStep, kClearance);
            samples.push_back(Microseconds(std::chrono::steady_clock::now() - t0));
            benchmark::DoNotOptimize(path);
        }
    }
    f->floor.SetFaceIndexEnabled(true);
    ReportPercentiles(state, samples);
}

void BM_Click(benchmark::State& state, BenchFloor* f, bool index) {
    f->floor.SetFaceIndexEnabled(index);
    std::vector<double> samples;
    Path path;
    double smoothed = 0.0;
    size_t timed = 0;
    for (auto _ : state) {
        smoothed = 0.0;
        timed = 0;
        for (size_t i = 0; i < f->clicks.size(); i += StrideFor(index), ++timed) {
            const auto& [from, to] = f->clicks[i];
            path.Clear();
            FloorPoint goal = to;
            const auto t0 = std::chrono::steady_clock::now();
            if (f->floor.FindPathWithClearance(from, goal, path, kClearance) == 0) {
                f->floor.SmoothPath(path, kStep, kClearance);
            }
            samples.push_back(Microseconds(std::chrono::steady_clock::now() - t0));
            smoothed += LengthOf(path);
        }
    }
    f->floor.SetFaceIndexEnabled(true);
    ReportPercentiles(state, samples);
    state.counters["mean_length"] = smoothed / double(timed);
}

std::vector<FloorPoint> PointsOf(const Path& path) {
    std::vector<FloorPoint> out;
    for (const Path::Point& p : path.Points()) {
        out.push_back(p.point);
    }
    return out;
}

// 1,000 pairs of independent floor points (a new user's clicks, the start anywhere, also
// right against a wall). Each pair is timed three times, query and whole click, and the
// fastest of the three kept; then the click's path is checked and measured.
void BM_Quality(benchmark::State& state, BenchFloor* f, uint32_t seed) {
    const FloorOutline outline(f->floor);
    const std::vector<FloorPoint> points = RandomClicks(f->floor, 2 * kClicks, seed);
    std::vector<double> queryTimes, clickTimes, ratios, queryRatios;
    int failed = 0, offFloor = 0;
    for (auto _ : state) {
        queryTimes.clear();
        clickTimes.clear();
        ratios.clear();
        queryRatios.clear();
        failed = offFloor = 0;
        for (int i = 0; i < kClicks; ++i) {
            const FloorPoint from = points[2 * i];
            FloorPoint goal = points[2 * i + 1];
            double queryTime = 1e300, clickTime = 1e300;
            uint32_t status = 0;
            Path found, path;
            for (int repeat = 0; repeat < 3; ++repeat) {
                goal = points[2 * i + 1];
                found.Clear();
                const auto t0 = std::chrono::steady_clock::now();
                status = f->floor.FindPathWithClearance(from, goal, found, kClearance);
                const auto t1 = std::chrono::steady_clock::now();
                path = found;
                const auto t2 = std::chrono::steady_clock::now();
                if (status == 0) {
                    f->floor.SmoothPath(path, kStep, kClearance);
                }
                const auto t3 = std::chrono::steady_clock::now();
                queryTime = std::min(queryTime, Microseconds(t1 - t0));
                clickTime = std::min(clickTime, Microseconds((t1 - t0) + (t3 - t2)));
            }
            queryTimes.push_back(queryTime);
            clickTimes.push_back(clickTime);
            if (status != 0 || path.IsEmpty()) {
                ++failed;
                continue;
            }
            offFloor += !outline.PathOnFloor(PointsOf(path));
            const double shortest = outline.ShortestLength(from, goal);
            if (shortest > 1e-3) {
                ratios.push_back(LengthOf(path) / shortest);
                queryRatios.push_back(LengthOf(found) / shortest);
            }
        }
    }
    const auto at = [](std::vector<double>& v, double q) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, size_t(q * double(v.size())))];
    };
    state.counters["query_p50_us"] = at(queryTimes, 0.50);
    state.counters["query_p99_us"] = at(queryTimes, 0.99);
    state.counters["click_p50_us"] = at(clickTimes, 0.50);
    state.counters["click_p99_us"] = at(clickTimes, 0.99);
    state.counters["failed"] = failed;
    state.counters["off_floor"] = offFloor;
    state.counters["ratio_p50"] = at(ratios, 0.50);
    state.counters["ratio_p95"] = at(ratios, 0.95);
    state.counters["ratio_max"] = ratios.empty() ? 0.0 : ratios.back();
    state.counters["query_ratio_p50"] = at(queryRatios, 0.50);
    state.counters["query_ratio_max"] = queryRatios.empty() ? 0.0 : queryRatios.back();
}

#ifdef KORVEL_HAVE_DETOUR
void BM_Detour(benchmark::State& state, BenchFloor* f) {
    std::vector<double> samples;
    double total = 0.0, ours = 0.0;
    int found = 0;
    Path path;
    for (auto _ : state) {
        total = ours = 0.0;
        found = 0;
        for (const auto& [from, to] : f->clicks) {
            const auto t0 = std::chrono::steady_clock::now();
            const double length = f->detour.Click(from, to);
            samples.push_back(Microseconds(std::chrono::steady_clock::now() - t0));
            if (length >= 0) {
                ++found;
                total += length;
                path.Clear();
                FloorPoint goal = to;
                if (f->floor.FindPathWithClearance(from, goal, path, kClearance) == 0) {
                    f->floor.SmoothPath(path, kStep, kClearance);
                }
                ours += LengthOf(path);
            }
        }
    }
    ReportPercentiles(state, samples);
    state.counters["found"] = found;
    state.counters["length_ratio"] = total > 0 ? ours / total : 0.0;
}
#endif

void AddFloor(std::unique_ptr<BenchFloor> f, uint32_t seed) {
    PrepareClicks(*f, seed);
    BenchmarkPrintf("%s: %d faces, %d landmarks\n", f->name.c_str(), f->floor.GetFaceCount(),
                    f->floor.GetLandmarkCount());
    g_floors.push_back(std::move(f));
}

}  // namespace

int main(int argc, char** argv) {
    BenchmarkStart(&argc, argv);
    const std::string village = std::string(KORVEL_BINARY_DIR) + "/Resources/Floors/Village.FLR";
    if (std::filesystem::exists(village)) {
        auto f = std::make_unique<BenchFloor>();
        f->name = "village";
        if (f->floor.Load(village.c_str()) == 0) {
            AddFloor(std::move(f), 53);
        }
    } else {
        BenchmarkPrintf("%s is not built: no village figures\n", village.c_str());
    }
    // town1k stands in for the village's size (980 faces) while the village is not built.
    for (int target : {1000, 2000, 10000}) {
        // The smallest town of at least `target` faces.
        for (int blocks = 2;; ++blocks) {
            auto f = std::make_unique<BenchFloor>();
            TownFloor town;
            BuildTownFloor(town, blocks, 1234);
            if (town.floor.GetFaceCount() >= target) {
                f->name = "town" + std::to_string(target / 1000) + "k";
                f->floor = town.floor;
                AddFloor(std::move(f), 47);
                break;
            }
        }
    }
#ifndef KORVEL_HAVE_DETOUR
    BenchmarkPrintf("Detour (librecast-dev) not found: no comparison\n");
#endif

    for (const auto& f : g_floors) {
        BenchFloor* floor = f.get();
        for (bool index : {true, false}) {
            const std::string suffix = "/" + floor->name + (index ? "/index" : "/scan");
            const int iterations = index ? 5 : 1;
            benchmark::RegisterBenchmark(("Query" + suffix).c_str(), BM_Query, floor, index)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations);
            benchmark::RegisterBenchmark(("Smooth" + suffix).c_str(), BM_Smooth, floor, index)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations);
            benchmark::RegisterBenchmark(("Click" + suffix).c_str(), BM_Click, floor, index)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations);
        }
        if (floor->name == "village" || floor->name == "town1k") {
            benchmark::RegisterBenchmark(("Quality/" + floor->name).c_str(), BM_Quality, floor, 64)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
#ifdef KORVEL_HAVE_DETOUR
        if (floor->hasDetour) {
            benchmark::RegisterBenchmark(("Detour/" + floor->name).c_str(), BM_Detour, floor)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        } else {
            BenchmarkPrintf("%s: Detour could not build its mesh\n", floor->name.c_str());
        }
#endif
    }
    BenchmarkRun();
    return BenchmarkFinish();
}
