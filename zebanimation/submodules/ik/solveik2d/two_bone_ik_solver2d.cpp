// The analytic two-bone solver: the law of cosines in the triangle base, elbow, target.
#include <algorithm>
#include <cmath>

#include "platform/base/debug_assert.h"
#include "zebanimation/submodules/ik/solveik2d/ik_solver2d.h"

namespace {

// The angle between sides p and q of a triangle whose third side is r; 0 when p or q is
// 0. The cosine is clamped so that impossible triangles give 0 or pi, never NaN.
double AngleBetweenSides(double p, double q, double r) {
    if (p == 0.0 || q == 0.0) {
        return 0.0;
    }
    return std::acos(std::clamp((p * p + q * q - r * r) / (2.0 * p * q), -1.0, 1.0));
}

}  // namespace

void TwoBoneIkSolver2D::SetTarget(double x, double y) {
    targetX_ = x;
    targetY_ = y;
}

void TwoBoneIkSolver2D::Solve() {
    KORVEL_ASSERT(chain_ != nullptr && chain_->GetJointCount() == 2);
    if (chain_ == nullptr || chain_->GetJointCount() < 2) {
        return;
    }
    IkJoint2D& shoulder = chain_->GetJoint(0);
    IkJoint2D& elbow = chain_->GetJoint(1);
    const IkPoint2D base = chain_->GetBase();
    const double dx = targetX_ - base.x;
    const double dy = targetY_ - base.y;
    const double distance = std::sqrt(dx * dx + dy * dy);
    if (distance == 0.0) {
        return;  // a target on the base has no direction: keep the pose
    }
    double direction = std::acos(std::clamp(dx / distance, -1.0, 1.0));
    if (targetY_ < base.y) {
        direction = -direction;
    }

    const double upper = shoulder.GetLength();
    const double lower = elbow.GetLength();
    double shoulderOffset = 0.0;  // between the target direction and the upper bone
    double elbowInterior = 0.0;   // between the two bones
    if (upper + lower >= distance) {
        // The shortest reach is compared in whole units.
        const double shortestReach = std::trunc(std::fabs(upper - lower));
        if (shortestReach <= distance) {
            shoulderOffset = AngleBetweenSides(upper, distance, lower);
            elbowInterior = AngleBetweenSides(upper, lower, distance);
        } else {
            // Too near: fold the arm so that the longer bone points at the target.
            shoulderOffset = lower >= upper ? kNearPi : 0.0;
        }
    } else {
        elbowInterior = kNearPi;  // out of reach: straight at the target
    }

    if (elbow.GetAngle() <= 0.0) {
        elbow.SetAngle(-kElbowHalfTurn + elbowInterior);
        shoulder.SetAngle(-chain_->GetBaseAngle() + direction + shoulderOffset);
    } else {
        elbow.SetAngle(kElbowHalfTurn - elbowInterior);
        shoulder.SetAngle(-chain_->GetBaseAngle() + direction - shoulderOffset);
    }
}
