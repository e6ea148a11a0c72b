// IkChainNode: one IK chain's set-up and its solve in the chain's plane.
#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "zebanimation/hash_name.h"
#include "zebanimation/ik_module.h"
#include "zebanimation/skeleton_source.h"
#include "zebanimation/skinned_character.h"
#include "zebanimation/submodules/ik/solveik2d/gmath.h"
#include "zebanimation/submodules/ik/solveik2d/ik_chain2d.h"
#include "zebanimation/submodules/ik/solveik2d/ik_solver2d.h"
#include "zeblibs/3d/matrix3x4.h"
#include "zeblibs/3d/quaternion.h"
#include "zeblibs/3d/transform.h"

namespace {

constexpr double kHalfTurn = std::numbers::pi;
constexpr int32_t kTwoBoneNodeCount = 3;

bool IsZero(const Vector3& v) {
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

bool IsFinite(const Vector3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

Quaternion AxisAngle(const Vector3& axis, double angle) {
    return QuaternionFromAxisAngle(axis, float(angle));
}

// v turned by angle (right-handed) about the unit axis.
Vector3 Turned(const Vector3& axis, double angle, const Vector3& v) {
    return Matrix3x4::RotateVector(Matrix3x4::FromQuaternion(AxisAngle(axis, angle)), v);
}

Transform* WorldOf(const AnimNode* bone) {
    return static_cast<Transform*>(bone->GetThirdValue());
}

// The signed angle from one 2D direction to another: acos of the clamped dot product of
// the unit vectors (a zero vector stays zero), negative when the turn is clockwise.
double SignedAngle(double fromX, double fromY, double toX, double toY) {
    auto unit = [](double& x, double& y) {
        const double length = std::hypot(x, y);
        if (length != 0.0) {
            x /= length;
            y /= length;
        }
    };
    unit(fromX, fromY);
    unit(toX, toY);
    const double angle = std::acos(std::clamp(fromX * toX + fromY * toY, -1.0, 1.0));
    return fromX * toY - toX * fromY < 0.0 ? -angle : angle;
}

}  // namespace

AnimObject* CreateIkChainNode() {
    return new (std::nothrow) IkChainNode();
}

IkChainNode::IkChainNode() = default;
IkChainNode::~IkChainNode() = default;

AnimController* IkChainNode::GetPartner() const {
    return GetController() != nullptr ? GetController()->GetPartner() : nullptr;
}

void IkChainNode::ForgetSkeleton() {
    nodeCount_ = 0;
    solver_.reset();
    chain_.reset();
    bones_.clear();
    positions_.clear();
    lengths_.clear();
    angles_.clear();
    angleChanges_.clear();
    planar_.clear();
    totalLength_ = 0.0f;
    firstUse_ = true;
    invalid_ = false;  // a new skeleton may have the bones this one lacked
}

bool IkChainNode::Setup(AnimController& skeleton) {
    SkeletonSource* source = GetController()->GetSource();
    uint32_t hash = GetNameHash();
    const auto* def = source != nullptr
                          ? static_cast<const IkChainDef*>(source->Query(QueryIkChain, &hash))
                          : nullptr;
    if (def == nullptr) {
        return false;
    }
    return BuildChain(skeleton, HashName(def->startBone), HashName(def->endBone), def->values.get(),
                      def->valueCount);
}

bool IkChainNode::BuildChain(AnimController& skeleton, uint32_t startHash, uint32_t endHash,
                             const double* weights, int32_t weightCount) {
    AnimNode* start = skeleton.FindNode(startHash);
    AnimNode* end = skeleton.FindNode(endHash);
    if (start == nullptr || end == nullptr) {
        return false;
    }
    // The start bone must be the end bone or one of its ancestors.
    int32_t count = 1;
    for (const AnimNode* bone = end; bone != start; ++count) {
        bone = bone->GetParent();
        if (bone == nullptr || uint32_t(count) > skeleton.GetNodeCount()) {
            return false;
        }
    }
    if (count < 2) {
        return false;
    }
    nodeCount_ = count;
    bones_.assign(size_t(count), nullptr);
    AnimNode* bone = end;
    for (int32_t i = count - 1; i >= 0; --i, bone = bone->GetParent()) {
        bones_[size_t(i)] = bone;
    }
    chain_ = std::make_unique<IkChain2D>();
    for (int32_t j = 0; j + 1 < count; ++j) {
        chain_->AddJoint(0.0, 0.0);
        if (weights != nullptr && weightCount > j) {
            chain_->GetJoint(j).SetWeight(weights[j]);
        }
    }
    if (count == kTwoBoneNodeCount) {
        solver_ = std::make_unique<TwoBoneIkSolver2D>();
    } else {
        solver_ = std::make_unique<JacobianIkSolver2D>();
    }
    solver_->SetTolerance(IkSolver2D::kDefaultTolerance);
    solver_->SetChain(chain_.get());
    positions_.assign(size_t(count), Vector3(0.0f, 0.0f, 0.0f));
    lengths_.assign(size_t(count - 1), 0.0f);
    angles_.assign(size_t(count - 1), 0.0f);
    angleChanges_.assign(size_t(count - 1), 0.0f);
    planar_.clear();
    planar_.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        planar_.emplace_back(2);
    }
    return true;
}

void IkChainNode::SolveStep() {
    AnimController* skeleton = GetPartner();
    const auto* value = static_cast<const IkTargetValue*>(GetValue());
    if (skeleton == nullptr || value == nullptr || invalid_) {
        return;
    }
    // Nothing to do at weight 0; the chain is set up at its first real use.
    const double w = value->weight;
    if (w == 0.0) {
        return;
    }
    if (chain_ == nullptr && !Setup(*skeleton)) {
        invalid_ = true;
        return;
    }
    const AnimTrack* values = skeleton->GetAnyTrack();
    if (values == nullptr) {
        return;
    }
    // World positions, and the chain's length once.
    const int32_t n = nodeCount_;
    for (int32_t i = n - 1; i >= 0; --i) {
        const Transform* world = WorldOf(bones_[size_t(i)]);
        if (world == nullptr) {
            return;
        }
        positions_[size_t(i)] = world->position;
    }
    if (firstUse_) {
        totalLength_ = 0.0f;
        for (int32_t i = 0; i + 1 < n; ++i) {
            totalLength_ += (positions_[size_t(i) + 1] - positions_[size_t(i)]).Length();
        }
        firstUse_ = false;
    }
    // The target, pulled onto the sphere of the chain's length around the start.
    Vector3 p = value->point;
    if (value->absolute == 0) {
        p += positions_[size_t(n) - 1];
    }
    if (g_lastIkTarget != nullptr) {
        *g_lastIkTarget = p;
    }
    const Vector3 start = positions_[0];
    if (!IsFinite(p)) {
        return;
    }
    if ((p - start).Length() > totalLength_) {
        p = start + (p - start).Unit() * totalLength_;
    }
    target_ = p;
    // Twist, within (−2π, π].
    double twist = std::fmod(double(value->angle), kIkFullTurn);
    if (twist > kHalfTurn) {
        twist -= kIkFullTurn;
    }
    // The chain's plane, and the tilt about A that brings the target into it. A
    // straight or two-node chain has no plane, a target at the start no direction.
    const Vector3 normal =
        Vector3::Cross(positions_[size_t(n) - 1] - start, positions_[1] - start).Unit();
    const Vector3 t = p - start;
    if (IsZero(normal) || IsZero(t) || !std::isfinite(twist)) {
        return;
    }
    planeNormal_ = normal;
    const Vector3 tIn = t - normal * Vector3::Dot(t, normal);
    const Vector3 tiltAxis = Vector3::Cross(t, tIn).Unit();
    double tilt = std::acos(std::clamp(double(Vector3::Dot(t.Unit(), tIn.Unit())), -1.0, 1.0));
    if (IsZero(tiltAxis)) {
        tilt = 0.0;  // no axis, no tilt
    }
    const Vector3 bendAxis = Turned(tiltAxis, -tilt, normal);
    // The target turned into the plane.
    targetInPlane_ = start + Turned(tiltAxis, tilt, t);
    // Planar coordinates from the start, bone lengths and angles.
    const Vector3 x = (positions_[size_t(n) - 1] - start).Unit();
    const Vector3 y = Vector3::Cross(normal, x);
    for (int32_t i = 0; i < n; ++i) {
        const Vector3 v = positions_[size_t(i)] - start;
        planar_[size_t(i)][0] = Vector3::Dot(v, x);
        planar_[size_t(i)][1] = Vector3::Dot(v, y);
    }
    const Vector3 targetOffset = targetInPlane_ - start;
    const double targetX = Vector3::Dot(targetOffset, x);
    const double targetY = Vector3::Dot(targetOffset, y);
    double previousX = 1.0;
    double previousY = 0.0;
    for (int32_t j = 0; j + 1 < n; ++j) {
        const double dx = double(planar_[size_t(j) + 1][0]) - planar_[size_t(j)][0];
        const double dy = double(planar_[size_t(j) + 1][1]) - planar_[size_t(j)][1];
        lengths_[size_t(j)] = float(std::hypot(dx, dy));
        angles_[size_t(j)] = float(SignedAngle(previousX, previousY, dx, dy));
        previousX = dx;
        previousY = dy;
    }
    // The planar solve.
    chain_->SetBase(planar_[0][0], planar_[0][1]);
    for (int32_t j = 0; j + 1 < n; ++j) {
        chain_->GetJoint(j).SetAngle(angles_[size_t(j)]);
        chain_->GetJoint(j).SetLength(lengths_[size_t(j)]);
    }
    solver_->SetTarget(targetX, targetY);
    solver_->Solve();
    for (int32_t j = 0; j + 1 < n; ++j) {
        // The same turn taken the short way: a partial weight must not swing the bone
        // through the long arc when the new angle came out a whole turn away.
        const double change =
            std::remainder(chain_->GetJoint(j).GetAngle() - angles_[size_t(j)], kIkFullTurn);
        if (!std::isfinite(change)) {
            return;
        }
        angleChanges_[size_t(j)] = float(change);
    }
    // Back into the bones.
    WriteBack(*skeleton, w, tiltAxis, tilt, bendAxis, twist, t.Unit());
}

void IkChainNode::WriteBack(AnimController& skeleton, double w, const Vector3& tiltAxis,
                            double tilt, const Vector3& bendAxis, double twist,
                            const Vector3& towardTarget) {
    const AnimTrack& values = *skeleton.GetAnyTrack();
    Transform* first = WorldOf(bones_[0]);
    first->rotation = Quaternion::Multiply(AxisAngle(tiltAxis, -tilt * w), first->rotation);
    first->rotation = Quaternion::Multiply(AxisAngle(towardTarget, twist * w), first->rotation);
    const Vector3 bend = Turned(towardTarget, twist * w, bendAxis);
    for (int32_t j = 0; j + 1 < nodeCount_; ++j) {
        AnimNode* bone = bones_[size_t(j)];
        Transform* world = WorldOf(bone);
        world->rotation = Quaternion::Normalize(
            Quaternion::Multiply(AxisAngle(bend, w * angleChanges_[size_t(j)]), world->rotation));
        // The local value follows the world transform (a bone without parent keeps its
        // own: nothing places it but the root motion).
        const AnimNode* parent = bone->GetParent();
        if (parent != nullptr && parent->GetThirdValue() != nullptr) {
            values.CopyValue(bone->GetValue(), world);
            values.Relative(bone->GetValue(), parent->GetThirdValue());
        }
        AnimNode* next = bones_[size_t(j) + 1];
        values.CopyValue(next->GetThirdValue(), next->GetValue());
        values.Compose(next->GetThirdValue(), world);
    }
    RefreshSubtree(bones_[0], values);
}

void IkChainNode::RefreshSubtree(AnimNode* node, const AnimTrack& values) {
    node->UpdateMatrix();
    for (uint32_t i = 0; i < node->GetChildCount(); ++i) {
        AnimNode* child = node->GetChild(i);
        if (child->GetValue() != nullptr && child->GetThirdValue() != nullptr) {
            values.CopyValue(child->GetThirdValue(), child->GetValue());
            values.Compose(child->GetThirdValue(), node->GetThirdValue());
        }
        RefreshSubtree(child, values);
    }
}
