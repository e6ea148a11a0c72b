/*
 * Weighs 3D points against a single shape or a tree of zones. A setter empties the zone and stores
 * one shape; GetWeight then either averages over the children, each asked through the same method,
 * or takes ShapeWeight's plain weight and applies the falloff. Boxes and ellipsoids share one
 * inverse matrix and one set of half sizes, so ScaledZonePoint serves both.
 */
#include "app/navigation/influence_zone.h"

#include <cmath>

InfluenceZone::InfluenceZone() = default;

InfluenceZone::InfluenceZone(const InfluenceZone& other) : InfluenceZone() {
    *this = other;
}

InfluenceZone& InfluenceZone::operator=(const InfluenceZone& other) {
    // The children are copied before the old ones go, so that a zone assigned from
    // itself or from one of its own descendants copies a source that is still alive.
    std::vector<std::unique_ptr<InfluenceZone>> copies;
    copies.reserve(other.children_.size());
    // Each child goes through the copy constructor, which comes back to this operator, so the
    // whole subtree is copied.
    for (const auto& child : other.children_)
        copies.push_back(std::make_unique<InfluenceZone>(*child));
    kind_ = other.kind_;
    centre_ = other.centre_;
    radius_ = other.radius_;
    falloff_ = other.falloff_;
    inverseTransform_ = other.inverseTransform_;
    halfSize_ = other.halfSize_;
    // This destroys the old children, and other may be one of them, so it comes after the last
    // read of other.
    children_ = std::move(copies);
    return *this;
}

InfluenceZone::~InfluenceZone() = default;

// The shape's fields and the falloff keep their old values, which a Compound's weight never reads.
void InfluenceZone::Clear() {
    children_.clear();
    kind_ = ZoneKind::Compound;
}

void InfluenceZone::SetSphere(const Vector3& centre, const float& radius, ZoneFalloff falloff) {
    const Vector3 newCentre = centre;  // the arguments may live in a child cleared below
    const float newRadius = radius;
    Clear();
    centre_ = newCentre;
    radius_ = newRadius;
    falloff_ = falloff;
    kind_ = ZoneKind::Sphere;
}

void InfluenceZone::SetEllipsoid(const Matrix4x4& transform, const Vector3& semiAxes,
                                 ZoneFalloff falloff) {
    const Vector3 newHalfSize = semiAxes;
    SetInverseTransform(transform);
    Clear();
    halfSize_ = newHalfSize;
    falloff_ = falloff;
    kind_ = ZoneKind::Ellipsoid;
}

void InfluenceZone::SetBox(const Matrix4x4& transform, const Vector3& size, ZoneFalloff falloff) {
    const Vector3 newHalfSize(size.x * 0.5f, size.y * 0.5f, size.z * 0.5f);
    SetInverseTransform(transform);
    Clear();
    halfSize_ = newHalfSize;
    falloff_ = falloff;
    kind_ = ZoneKind::Box;
}

void InfluenceZone::AddChild(const InfluenceZone& child) {
    // The copy is complete before the vector grows, so a zone added to itself gains a child
    // holding its earlier children, and no cycle.
    children_.push_back(std::make_unique<InfluenceZone>(child));
}

void InfluenceZone::SetInverseTransform(const Matrix4x4& transform) {
    // A flags word of 0 makes MatrixInvert take the general inverse: nothing is known
    // about the given rows.
    Matrix forward{};
    MatrixToEngine(transform, forward);
    MatrixInvert(&inverseTransform_, &forward);
}

Vec3 InfluenceZone::ScaledZonePoint(const Vector3& point) const {
    const Vec3 world = Vector3ToEngine(point);
    Vec3 local;
    Vec3TransformPoints(&local, &world, 1, &inverseTransform_);
    // Inside a box each component lies within −1..1; inside an ellipsoid the vector's length is at
    // most 1. A half size of 2 turns a local x of 1 into 0.5.
    return {local.x / halfSize_.x, local.y / halfSize_.y, local.z / halfSize_.z};
}

float InfluenceZone::ShapeWeight(const Vector3& point) const {
    switch (kind_) {
        case ZoneKind::Sphere: {
            const float distance = (point - centre_).Length();
            // At radius 4 a distance of 1 weighs 0.75. The comparison comes first, so a zero
            // radius gives 0 without reaching the division.
            return distance >= radius_ ? 0.0f : 1.0f - distance / radius_;
        }
        case ZoneKind::Box: {
            const Vec3 q = ScaledZonePoint(point);
            float largest = 0.0f;
            for (float component : {std::fabs(q.x), std::fabs(q.y), std::fabs(q.z)}) {
                if (component > largest)
                    largest = component;
            }
            if (largest > 1.0f)
                largest = 1.0f;
            return 1.0f - largest;
        }
        case ZoneKind::Ellipsoid: {
            const Vec3 q = ScaledZonePoint(point);
            const float weight = 1.0f - Vec3Length(&q);
            return weight < 0.0f ? 0.0f : weight;
        }
        case ZoneKind::Compound:
            break;
    }
    return 0.0f;
}

float InfluenceZone::GetWeight(const Vector3& point) const {
    if (kind_ == ZoneKind::Compound) {
        float sum = 0.0f;
        int count = 0;
        for (const auto& child : children_) {
            const float weight = child->GetWeight(point);
            // Children that weigh 0 stay out of the count: 0.8, 0.4 and 0 average to 0.6, not 0.4.
            if (weight > 0.0f) {
                sum += weight;
                ++count;
            }
        }
        return count == 0 ? 0.0f : sum / static_cast<float>(count);
    }
    const float weight = ShapeWeight(point);
    switch (falloff_) {
        case ZoneFalloff::Step:
            return weight > 0.0f ? 1.0f : 0.0f;
        case ZoneFalloff::Linear:
            return weight;
        case ZoneFalloff::Inverted:
            return 1.0f - weight;
    }
    return weight;
}
