// bench_animation: the planar IK solvers (ik_solver_bench.cpp) and the animation
// player's update (player_bench.cpp).
#include <benchmark/benchmark.h>

#include "bench/support/benchmark_start.h"

KORVEL_BENCHMARK_MAIN()
