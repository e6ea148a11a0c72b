// The main of the benchmarks that need a started engine: it brings the engine up on the
// recording device around the run.
#include <benchmark/benchmark.h>

#include "bench/support/benchmark_start.h"
#include "tests/support/d3d/engine_fixture.h"

int main(int argc, char** argv) {
    BenchmarkStart(&argc, argv);
    if (!EngineStartOnRecordingDevice())
        return BenchmarkFinish(1);
    BenchmarkRun();
    EngineShutDown();
    return BenchmarkFinish();
}
