/*
 * Stores the joints of a planar chain and derives positions from their angles. One private walk
 * does the forward kinematics, turning and moving joint by joint and handing each position to a
 * callback; the single-position, bulk and nearest-joint queries differ in what their callback
 * keeps. Positions are not cached, so a changed angle shows in the next query.
 */
#include "zebanimation/submodules/ik/solveik2d/ik_chain2d.h"

#include <algorithm>
#include <cmath>

#include "platform/base/debug_assert.h"

// Growing the vector may move the joints, so references from GetJoint must not be kept across this
// call.
void IkChain2D::AddJoint(double length, double angle) {
    joints_.emplace_back(length, angle);
}

IkJoint2D& IkChain2D::GetJoint(int index) {
    KORVEL_ASSERT(index >= 0 && index < GetJointCount());
    return joints_[index];
}

const IkJoint2D& IkChain2D::GetJoint(int index) const {
    KORVEL_ASSERT(index >= 0 && index < GetJointCount());
    return joints_[index];
}

template <typename Visitor>
void IkChain2D::WalkPositions(int jointCount, Visitor&& visit) const {
    IkPoint2D position = base_;
    double direction = baseAngle_;
    visit(0, position);
    for (int k = 0; k < jointCount; ++k) {
        const IkJoint2D& joint = joints_[k];
        // Angles add up along the chain: 0.3 then -0.6 from a base angle of 0 give bone directions
        // 0.3 and -0.3.
        direction += joint.GetAngle();
        position.x += joint.GetLength() * std::cos(direction);
        position.y += joint.GetLength() * std::sin(direction);
        visit(k + 1, position);
    }
}

IkPoint2D IkChain2D::GetJointPosition(int index) const {
    KORVEL_ASSERT(index >= 0 && index <= GetJointCount());
    IkPoint2D result = base_;
    WalkPositions(std::clamp(index, 0, GetJointCount()),
                  [&](int, IkPoint2D position) { result = position; });
    return result;
}

IkPoint2D IkChain2D::GetEndEffector() const {
    return GetJointPosition(GetJointCount());
}

void IkChain2D::GetJointPositions(std::span<IkPoint2D> positions) const {
    KORVEL_ASSERT(positions.size() > joints_.size());
    WalkPositions(GetJointCount(),
                  [&](int index, IkPoint2D position) { positions[index] = position; });
}

double IkChain2D::GetTotalLength() const {
    double total = 0.0;
    for (const IkJoint2D& joint : joints_) {
        total += joint.GetLength();
    }
    return total;
}

int IkChain2D::FindNearestJoint(IkPoint2D point) const {
    int nearest = -1;
    double nearestDistance = kPickRadius;
    WalkPositions(GetJointCount(), [&](int index, IkPoint2D position) {
        const double distance = std::hypot(position.x - point.x, position.y - point.y);
        // The strict comparison starts from kPickRadius, so a distance of exactly 10 leaves -1.
        if (distance < nearestDistance) {
            nearest = index;
            nearestDistance = distance;
        }
    });
    return nearest;
}
