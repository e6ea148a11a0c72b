// The iterative solver: Jacobian pseudo-inverse steps with limits on the aim and on
// each joint's turn.
#include <algorithm>
#include <cmath>

#include "platform/base/debug_assert.h"
#include "zebanimation/submodules/ik/solveik2d/ik_solver2d.h"

namespace {

double Length(IkPoint2D v) {
    return std::sqrt(v.x * v.x + v.y * v.y);
}

IkPoint2D Difference(IkPoint2D a, IkPoint2D b) {
    return {a.x - b.x, a.y - b.y};
}

// The signed angle that turns `from` onto `to` (negative clockwise); 0 when either is
// the zero vector, which has no direction.
double SignedAngle(IkPoint2D from, IkPoint2D to) {
    const double fromLength = Length(from);
    const double toLength = Length(to);
    if (fromLength == 0.0 || toLength == 0.0) {
        return 0.0;
    }
    const double fromScale = 1.0 / fromLength;
    const double toScale = 1.0 / toLength;
    const double cosine =
        from.x * fromScale * (to.x * toScale) + from.y * fromScale * (to.y * toScale);
    // Rounding can push the cosine of parallel vectors just past 1, where acos would return NaN.
    const double angle = std::acos(std::clamp(cosine, -1.0, 1.0));
    // The sign of the cross product gives the side: from (1, 0) to (0, -1) it is -1, so the angle
    // is -pi / 2. Opposite vectors whose cross product is exactly 0 give +pi.
    return from.x * to.y - to.x * from.y < 0.0 ? -angle : angle;
}

bool AllFinite(const GVector<double>& vector) {
    for (int i = 0; i < vector.size; ++i) {
        if (!std::isfinite(vector[i])) {
            return false;
        }
    }
    return true;
}

// The n x 2 pseudo-inverse of a 2 x n Jacobian: its inverse for n = 2, else
// J^T (J J^T)^-1, undamped. False when the matrix to invert is singular.
bool PseudoInverse(const GMatrix& jacobian, GMatrix& pseudoInverse) {
    // A square Jacobian is inverted directly. For other joint counts the matrix to invert is J
    // J^T, which is 2 x 2 whatever n is. On false, `pseudoInverse` may hold a half-done
    // elimination and must not be read.
    if (jacobian.columns == 2) {
        return !pseudoInverse.Invert(jacobian).singular;
    }
    GMatrix transpose(jacobian.columns, 2);
    transpose.Transpose(jacobian);
    GMatrix product(2, 2);
    product.Multiply(jacobian, transpose);
    GMatrix inverse(2, 2);
    if (inverse.Invert(product).singular) {
        return false;
    }
    pseudoInverse.Multiply(transpose, inverse);
    return true;
}

}  // namespace

JacobianIkSolver2D::JacobianIkSolver2D() = default;
JacobianIkSolver2D::~JacobianIkSolver2D() = default;

void JacobianIkSolver2D::SetTarget(double x, double y) {
    targetX_ = x;
    targetY_ = y;
}

void JacobianIkSolver2D::SetRestPose(const IkChain2D* pose) {
    if (pose == nullptr || pose->GetJointCount() == 0) {
        restPose_.reset();
        return;
    }
    const int count = pose->GetJointCount();
    // A GVector cannot change size after construction, so a different joint count needs a new one.
    if (!restPose_ || restPose_->size != count) {
        restPose_ = std::make_unique<GVector<double>>(count);
    }
    for (int j = 0; j < count; ++j) {
        (*restPose_)[j] = pose->GetJoint(j).GetAngle();
    }
}

IkPoint2D JacobianIkSolver2D::LimitStep(IkPoint2D base, IkPoint2D endEffector, IkPoint2D target) {
    const IkPoint2D reach = Difference(endEffector, base);
    const IkPoint2D aim = Difference(target, base);
    const double turn = SignedAngle(reach, aim);
    if (std::fabs(turn) <= kMaxAimTurn) {
        return target;
    }
    const double limitedTurn = turn < 0.0 ? -kMaxAimTurn : kMaxAimTurn;
    // Both turns have the same sign, so the fraction is positive. With the base at (0, 0), the end
    // effector at (10, 0) and the target at (0, 20), the turn is pi / 2, the fraction 0.25 and the
    // radius 12.5, which aims near (11.55, 4.78).
    const double fraction = std::min(limitedTurn / turn, 1.0);
    const double reachLength = Length(reach);
    const double radius = reachLength + (Length(aim) - reachLength) * fraction;
    const double direction = SignedAngle({1.0, 0.0}, reach) + limitedTurn;
    return {base.x + radius * std::cos(direction), base.y + radius * std::sin(direction)};
}

// Reads positions_ as they stand, so the caller must refresh them after a joint has moved.
void JacobianIkSolver2D::BuildJacobian(GMatrix& jacobian) const {
    const IkPoint2D end = positions_[jointCount_];
    for (int j = 0; j < jointCount_; ++j) {
        // How the end effector moves as joint j turns: its offset from the joint, turned
        // a quarter turn.
        const double weight = chain_->GetJoint(j).GetWeight();
        jacobian.Set(0, j, weight * -(end.y - positions_[j].y));
        jacobian.Set(1, j, weight * (end.x - positions_[j].x));
    }
}

void JacobianIkSolver2D::StepToward(const GMatrix& jacobian, const GVector<double>& error) {
    GVector<double> step(jointCount_);
    GMatrix pseudoInverse(jointCount_, 2);
    bool stepped = false;
    if (PseudoInverse(jacobian, pseudoInverse)) {
        step.Multiply(pseudoInverse, error);
        // A very small pivot passes the singular test yet can still overflow the step; such a step
        // is discarded and fully overwritten below.
        stepped = AllFinite(step);
    }
    if (!stepped) {
        // No usable pseudo-inverse: the transpose still turns each joint the right way.
        GMatrix transpose(jointCount_, 2);
        transpose.Transpose(jacobian);
        step.Multiply(transpose, error);
    }
    for (int j = 0; j < jointCount_; ++j) {
        IkJoint2D& joint = chain_->GetJoint(j);
        // The weight is already in the Jacobian's columns, and applying it again here turns the
        // step into real joint angles: weighted columns times the step equal unweighted columns
        // times the weighted step. Each joint is clamped on its own, so a clamped step no longer
        // matches the error to first order.
        joint.AddAngle(std::clamp(joint.GetWeight() * step[j], -kMaxJointStep, kMaxJointStep));
    }
}

void JacobianIkSolver2D::ApplyRestPose() {
    // The last iteration may have moved the joints after positions_ was filled, so they are
    // recomputed before the Jacobian is built.
    chain_->GetJointPositions(positions_);
    GMatrix jacobian(2, jointCount_);
    BuildJacobian(jacobian);
    GMatrix pseudoInverse(jointCount_, 2);
    if (!PseudoInverse(jacobian, pseudoInverse)) {
        return;  // no null space to project onto
    }
    GMatrix rangeProjector(jointCount_, jointCount_);
    rangeProjector.Multiply(pseudoInverse, jacobian);
    GMatrix identity(jointCount_, jointCount_);
    identity.SetIdentity();
    GMatrix nullProjector(jointCount_, jointCount_);
    // Subtracting pseudo-inverse x J from the identity removes the part of the rest angles that
    // this Jacobian turns into motion. With two joints and an invertible Jacobian that product is
    // the identity, so nothing but rounding remains.
    nullProjector.Subtract(identity, rangeProjector);
    GVector<double> change(jointCount_);
    change.Multiply(nullProjector, *restPose_);
    // Checked before a joint is touched, so the angles change together or not at all.
    if (!AllFinite(change)) {
        return;
    }
    for (int j = 0; j < jointCount_; ++j) {
        chain_->GetJoint(j).AddAngle(change[j]);
    }
}

void JacobianIkSolver2D::Solve() {
    KORVEL_ASSERT(chain_ != nullptr);
    if (chain_ == nullptr) {
        return;
    }
    jointCount_ = chain_->GetJointCount();
    if (jointCount_ == 0) {
        return;
    }
    positions_.resize(jointCount_ + 1);

    // A target beyond reach is pulled onto the reach circle.
    const IkPoint2D base = chain_->GetBase();
    IkPoint2D target{targetX_, targetY_};
    const IkPoint2D offset = Difference(target, base);
    const double distance = Length(offset);
    const double totalLength = chain_->GetTotalLength();
    if (distance > totalLength) {
        const double scale = totalLength / distance;
        target = {base.x + offset.x * scale, base.y + offset.y * scale};
    }

    for (int iteration = 0; iteration < maxIterations_; ++iteration) {
        chain_->GetJointPositions(positions_);
        const IkPoint2D end = positions_[jointCount_];
        const IkPoint2D miss = Difference(target, end);
        // Both axes must be strictly inside the tolerance, so a tolerance of 0 never ends the loop
        // early.
        if (-tolerance_ < miss.x && miss.x < tolerance_ && -tolerance_ < miss.y &&
            miss.y < tolerance_) {
            break;
        }
        const IkPoint2D aim = LimitStep(base, end, target);
        GVector<double> error(2);
        error[0] = aim.x - end.x;
        error[1] = aim.y - end.y;
        GMatrix jacobian(2, jointCount_);
        BuildJacobian(jacobian);
        StepToward(jacobian, error);
    }

    // A rest pose with another joint count is skipped but kept. A matching one is applied even
    // when the loop stopped at its first check.
    if (restPose_ && restPose_->size == jointCount_) {
        ApplyRestPose();
    }
}

void JacobianIkSolver2D::SolveBlended(double t) {
    if (chain_ == nullptr || chain_->GetJointCount() == 0) {
        Solve();
        return;
    }
    const int count = chain_->GetJointCount();
    GVector<double> before(count);
    for (int j = 0; j < count; ++j) {
        before[j] = chain_->GetJoint(j).GetAngle();
    }
    Solve();
    for (int j = 0; j < count; ++j) {
        IkJoint2D& joint = chain_->GetJoint(j);
        // Blends angles, not positions: 0.2 before and 0.6 after give 0.3 at t = 0.25. t is not
        // clamped: 0 restores the old angles, 1 keeps the solved ones, and larger values overshoot
        // them.
        joint.SetAngle(before[j] * (1.0 - t) + joint.GetAngle() * t);
    }
}
