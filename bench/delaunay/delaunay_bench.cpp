// Delaunay2D against CGAL's Delaunay_triangulation_2 (exact predicates, inexact
// constructions; range insertion) on the same points in one run: uniform random points
// from 1k to 1M, a 100k integer grid and 100k clustered points. After the runs a table
// gives both times and the ratio ours / CGAL.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/support/benchmark_start.h"
#include "camera/delaunay/delaunay2d.h"
#include "camera/delaunay/tri_vector2.h"

#ifdef KORVEL_HAVE_CGAL
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#endif

namespace {

// Times two Delaunay triangulators on identical point sets and prints their medians side by side.
// main generates the inputs first, registers an "ours/" benchmark and, where CGAL is available, a
// "cgal/" one for each case, and then runs them. A callback stores each median under its
// benchmark's name, and the closing table pairs the two by case name. The inputs must stay alive
// and unmoved until the run ends, because the registered lambdas hold pointers to them.
constexpr int kRepetitions = 5;

enum class Layout { kUniform, kGrid, kClustered };

// The name becomes part of the benchmark's name and is also the key for the final table, so it
// must be unique among the cases.
struct Case {
    const char* name;
    Layout layout;
    int count;
};

constexpr Case kCases[] = {
    {"uniform/1k", Layout::kUniform, 1000},     {"uniform/10k", Layout::kUniform, 10000},
    {"uniform/100k", Layout::kUniform, 100000}, {"uniform/1M", Layout::kUniform, 1000000},
    {"grid/100k", Layout::kGrid, 100000},       {"clustered/100k", Layout::kClustered, 100000},
};

std::vector<TriVector2> MakePoints(Layout layout, int count) {
    // The fixed seed gives the same points in each run of the program. Since every call starts
    // again from it, the 1k uniform set is the beginning of the 10k one.
    std::mt19937 random(20240611u);
    std::vector<TriVector2> points;
    points.reserve(count);
    switch (layout) {
        case Layout::kUniform: {
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            for (int i = 0; i < count; ++i) {
                const float x = unit(random);
                points.push_back({x, unit(random)});
            }
            break;
        }
        case Layout::kGrid: {  // a square of integer points, in shuffled order
            int side = 1;
            // Finds the largest square that fits the count. For 100,000 it stops at 316, since 317
            // * 317 is 100,489, so the grid case really has 99,856 points.
            while ((side + 1) * (side + 1) <= count) {
                ++side;
            }
            for (int i = 0; i < side * side; ++i) {
                // Walks the square row by row: with side 316, i = 317 becomes the point (1, 1).
                points.push_back({static_cast<float>(i % side), static_cast<float>(i / side)});
            }
            // Removes the row order, so that insertion order does not follow the grid. The corners
            // of each grid cell lie on a common circle, which makes this the case full of ties for
            // the in-circle test.
            std::shuffle(points.begin(), points.end(), random);
            break;
        }
        case Layout::kClustered: {  // 100 tight normal clusters, uniformly placed
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            std::normal_distribution<float> spread(0.0f, 0.002f);
            std::vector<TriVector2> centres;
            for (int i = 0; i < 100; ++i) {
                const float x = unit(random);
                centres.push_back({x, unit(random)});
            }
            for (int i = 0; i < count; ++i) {
                // Deals the points out to the centres in turn: point 0 and point 100 both go to
                // centre 0. With 100,000 points each cluster gets 1,000.
                const TriVector2& c = centres[i % centres.size()];
                const float x = c.x + spread(random);
                points.push_back({x, c.y + spread(random)});
            }
            break;
        }
    }
    return points;
}

void RunOurs(benchmark::State& state, const std::vector<TriVector2>& points) {
    // The copy is timed too: the triangulation owns its array, as CGAL's owns its points.
    for (auto _ : state) {
        // Each iteration needs its own array, because the triangulation takes over the one it is
        // given. There is no delete[] here for the same reason.
        TriVector2* copy = new TriVector2[points.size()];
        std::copy(points.begin(), points.end(), copy);
        Delaunay2D triangulation(static_cast<int>(points.size()), copy);
        benchmark::DoNotOptimize(triangulation.GetTriangleQuantity());
    }
    // Reports throughput in points per second, which makes cases of different size comparable.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points.size()));
}

#ifdef KORVEL_HAVE_CGAL
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using CgalTriangulation = CGAL::Delaunay_triangulation_2<Kernel>;

void RunCgal(benchmark::State& state, const std::vector<TriVector2>& points) {
    // Converted once, outside the timed loop. The kernel stores doubles, which hold each float
    // exactly, so both sides triangulate the same coordinates.
    std::vector<Kernel::Point_2> cgalPoints;
    cgalPoints.reserve(points.size());
    for (const TriVector2& p : points) {
        cgalPoints.emplace_back(p.x, p.y);
    }
    for (auto _ : state) {
        CgalTriangulation triangulation;
        // Inserting the whole range lets CGAL order the points spatially first, which is much
        // faster than adding them one at a time in arbitrary order.
        triangulation.insert(cgalPoints.begin(), cgalPoints.end());
        benchmark::DoNotOptimize(triangulation.number_of_faces());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points.size()));
}
#endif

}  // namespace

int main(int argc, char** argv) {
    BenchmarkStart(&argc, argv);
    std::vector<std::vector<TriVector2>> inputs;
    inputs.reserve(std::size(kCases));
    for (const Case& c : kCases) {
        inputs.push_back(MakePoints(c.layout, c.count));
    }
    for (size_t i = 0; i < std::size(kCases); ++i) {
        // Taken only after all the sets are in place, so no later push_back can move the element
        // this points to. The lambdas copy the pointer and not the points.
        const std::vector<TriVector2>* points = &inputs[i];
        benchmark::RegisterBenchmark((std::string("ours/") + kCases[i].name).c_str(),
                                     [points](benchmark::State& s) { RunOurs(s, *points); })
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true);
#ifdef KORVEL_HAVE_CGAL
        benchmark::RegisterBenchmark((std::string("cgal/") + kCases[i].name).c_str(),
                                     [points](benchmark::State& s) { RunCgal(s, *points); })
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true);
#endif
    }
    // Each benchmark's median real time per iteration over its repetitions, in milliseconds
    // (the machine may be shared: the median resists stray load).
    std::map<std::string, double> milliseconds;
    BenchmarkRun([&milliseconds](const std::vector<benchmark::BenchmarkReporter::Run>& runs) {
        for (const benchmark::BenchmarkReporter::Run& run : runs) {
            // With repetitions the library also reports aggregates such as the mean and standard
            // deviation. Only the median is kept.
            if (run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate &&
                run.aggregate_name == "median") {
                // function_name leaves out the suffixes for repetitions and aggregate, so the key
                // is plain "ours/uniform/1k", as the table looks it up. The value is in
                // milliseconds because the benchmarks are registered with that unit.
                milliseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    });

#ifdef KORVEL_HAVE_CGAL
    BenchmarkPrintf("\n%-16s %12s %12s %8s\n", "points", "ours ms", "CGAL ms", "ratio");
    for (const Case& c : kCases) {
        const auto ours = milliseconds.find(std::string("ours/") + c.name);
        const auto cgal = milliseconds.find(std::string("cgal/") + c.name);
        // A command-line filter can leave out either side, and a ratio needs both. Below 1 means
        // ours was faster: 50 ms against 100 ms prints 0.50.
        if (ours != milliseconds.end() && cgal != milliseconds.end()) {
            BenchmarkPrintf("%-16s %12.2f %12.2f %8.2f\n", c.name, ours->second, cgal->second,
                            ours->second / cgal->second);
        }
    }
#else
    BenchmarkPrintf("\nCGAL was not found when this program was built: nothing was compared.\n");
#endif
    return BenchmarkFinish();
}
