// Table square roots beside the library's, point transforms and matrix products.
// Each benchmark reports time_per_op: the time of one square root, one point or one
// product (in seconds with an SI prefix, "4.2n" meaning 4.2 ns).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/core/math.h"

namespace {

constexpr int kInputs = 4096;
constexpr int kPoints = 10000;

std::vector<float> Inputs() {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> exponent(-20.0f, 20.0f);
    std::vector<float> values(kInputs);
    for (float& v : values)
        v = std::exp2(exponent(random));
    return values;
}

void PerOperation(benchmark::State& state, int operationsPerIteration) {
    state.counters["time_per_op"] = benchmark::Counter(
        static_cast<double>(operationsPerIteration),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <float (*Function)(float)>
void Roots(benchmark::State& state) {
    const std::vector<float> values = Inputs();
    for (auto _ : state) {
        float sum = 0.0f;
        for (float v : values)
            sum += Function(v);
        benchmark::DoNotOptimize(sum);
    }
    PerOperation(state, kInputs);
}

float StdSqrt(float v) {
    return std::sqrt(v);
}
float StdInvSqrt(float v) {
    return 1.0f / std::sqrt(v);
}

BENCHMARK(Roots<FastSqrt>)->Name("FastSqrt");
BENCHMARK(Roots<StdSqrt>)->Name("std::sqrt");
BENCHMARK(Roots<FastInvSqrt>)->Name("FastInvSqrt");
BENCHMARK(Roots<StdInvSqrt>)->Name("1/std::sqrt");

Matrix SampleMatrix() {
    Matrix m{};
    m.right = {0.8f, 0.6f, 0.0f};
    m.up = {-0.6f, 0.8f, 0.0f};
    m.at = {0.0f, 0.0f, 1.0f};
    m.pos = {10.0f, -3.0f, 2.0f};
    m.flags = MatrixFlagOrthonormal;
    return m;
}

void TransformPoints(benchmark::State& state) {
    std::vector<Vec3> in(kPoints), out(kPoints);
    for (int i = 0; i < kPoints; ++i)
        in[i] = {float(i), float(i % 17), float(i % 5)};
    const Matrix m = SampleMatrix();
    for (auto _ : state) {
        Vec3TransformPoints(out.data(), in.data(), kPoints, &m);
        benchmark::ClobberMemory();
    }
    PerOperation(state, kPoints);
}
BENCHMARK(TransformPoints)->Name("Vec3TransformPoints/10000");

void Multiply(benchmark::State& state) {
    Matrix a = SampleMatrix();
    const Matrix b = SampleMatrix();
    for (auto _ : state) {
        // out = a: a chain of dependent products, as a frame hierarchy makes.
        MatrixMultiply(&a, &a, &b);
        benchmark::DoNotOptimize(a);
    }
    PerOperation(state, 1);
}
BENCHMARK(Multiply)->Name("MatrixMultiply");

}  // namespace
