/*
 * Supplies the do-nothing blended solve and plain tolerance setter that solvers inherit unless
 * they override them.
 */
#include "zebanimation/submodules/ik/solveik2d/ik_solver2d.h"

void IkSolver2D::SolveBlended(double) {}

void IkSolver2D::SetTolerance(double tolerance) {
    tolerance_ = tolerance;
}
