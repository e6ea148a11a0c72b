// The planar IK solvers on the chains the character uses: a two-bone arm (analytic) and
// a four-joint spine-to-hand chain (Jacobian, at most 20 iterations). As each frame does,
// every solve starts again from the same bent pose, toward a target moving on a circle
// within reach. One benchmark iteration is one solve.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "zebanimation/submodules/ik/solveik2d/ik_solver2d.h"

namespace {

// Points on a circle of radius `radius` around `center`, `count` of them.
std::vector<IkPoint2D> CircleTargets(IkPoint2D center, double radius, int count) {
    std::vector<IkPoint2D> targets;
    for (int i = 0; i < count; ++i) {
        const double angle = 2 * std::numbers::pi * i / count;
        targets.push_back(
            {center.x + radius * std::cos(angle), center.y + radius * std::sin(angle)});
    }
    return targets;
}

void SolveRound(benchmark::State& state, IkSolver2D& solver, IkChain2D& chain,
                const std::vector<double>& pose, const std::vector<IkPoint2D>& targets) {
    solver.SetChain(&chain);
    size_t next = 0;
    for (auto _ : state) {
        for (size_t j = 0; j < pose.size(); ++j) {
            chain.GetJoint(static_cast<int>(j)).SetAngle(pose[j]);
        }
        const IkPoint2D target = targets[next];
        next = (next + 1) % targets.size();
        solver.SetTarget(target.x, target.y);
        solver.Solve();
        benchmark::DoNotOptimize(chain.GetJoint(0).GetAngle());
    }
}

void BM_IkTwoBoneSolve(benchmark::State& state) {
    IkChain2D chain;
    chain.SetBase(0, 0);
    chain.AddJoint(30, 0);
    chain.AddJoint(28, 0);
    TwoBoneIkSolver2D solver;
    SolveRound(state, solver, chain, {0.4, -0.8}, CircleTargets({25, 10}, 20, 64));
}
BENCHMARK(BM_IkTwoBoneSolve);

void BM_IkJacobianSolve(benchmark::State& state) {
    IkChain2D chain;
    chain.SetBase(0, 0);
    for (double length : {15.0, 15.0, 30.0, 28.0}) {
        chain.AddJoint(length, 0);
    }
    JacobianIkSolver2D solver;
    SolveRound(state, solver, chain, {0.1, 0.1, 0.4, -0.8}, CircleTargets({40, 20}, 25, 64));
}
BENCHMARK(BM_IkJacobianSolve);

}  // namespace
