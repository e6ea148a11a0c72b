// InfluenceZone: a region of space that weighs any 3D point in 0..1 — a box, a sphere,
// an ellipsoid, or a compound of zones.
//
// A new zone is an empty Compound. SetSphere(centre, radius, falloff), SetBox(transform,
// size, falloff) and SetEllipsoid(transform, semiAxes, falloff) first Clear the zone
// (every child deleted, kind Compound) and then make it that kind; the box keeps half of
// `size`. Box and ellipsoid keep the inverse of their transform (zone → world), made
// with the engine's MatrixInvert, and GetWeight maps points into zone space with the
// engine's Vec3TransformPoints and measures them with Vec3Length: both need a started
// engine, and Vec3Length's table square root is good to about 12 bits.
//
// GetWeight(point):
// - Sphere: 1 − d / radius for d = |point − centre| below the radius, else 0.
// - Box: q = the point in zone space divided by the half sizes; 1 − the largest of 0,
//   |q.x|, |q.y|, |q.z|, that largest capped at 1 (so 0 on and outside the faces).
// - Ellipsoid: q = the point in zone space divided by the semi-axes; 1 − |q|, at least 0.
// - The three simple kinds then apply their falloff: Step gives 1 for a weight above 0
//   and 0 otherwise, Linear keeps it, Inverted gives 1 − weight (1 outside the zone).
// - Compound: the mean of its children's weights that are above 0 (0 when none is),
//   with no falloff of its own.
// A zero half size, a zero radius or a singular transform is not refused: the divisions
// give infinities or NaN (a singular transform's "inverse" is the engine's unscaled
// adjugate), so such a zone weighs 0, 1 or NaN depending on kind and falloff. The weight
// is a float and is never converted to an integer.
//
// Children are owned: AddChild appends a deep copy of a zone (the kind is left as it
// is; only a Compound looks at its children). Copies and assignments are deep, and
// assigning a zone from itself or from one of its own descendants is safe.
#pragma once

#include <memory>
#include <vector>

#include "app/navigation/engine_conversions.h"
#include "engine/core/math.h"
#include "zeblibs/3d/vector3.h"

enum class ZoneKind { Box = 0, Sphere = 1, Ellipsoid = 2, Compound = 3 };

enum class ZoneFalloff { Step = 0, Linear = 1, Inverted = 2 };

class InfluenceZone {
  public:
    InfluenceZone();
    InfluenceZone(const InfluenceZone& other);
    InfluenceZone& operator=(const InfluenceZone& other);
    virtual ~InfluenceZone();

    void Clear();
    void SetSphere(const Vector3& centre, const float& radius, ZoneFalloff falloff);
    void SetEllipsoid(const Matrix4x4& transform, const Vector3& semiAxes, ZoneFalloff falloff);
    void SetBox(const Matrix4x4& transform, const Vector3& size, ZoneFalloff falloff);
    void AddChild(const InfluenceZone& child);

    float GetWeight(const Vector3& point) const;

    ZoneKind Kind() const { return kind_; }
    ZoneFalloff Falloff() const { return falloff_; }
    int ChildCount() const { return static_cast<int>(children_.size()); }
    const InfluenceZone& Child(int i) const { return *children_[i]; }

  private:
    void SetInverseTransform(const Matrix4x4& transform);
    float ShapeWeight(const Vector3& point) const;
    // `point` in zone space, each component divided by the matching half size.
    Vec3 ScaledZonePoint(const Vector3& point) const;

    ZoneKind kind_ = ZoneKind::Compound;
    Vector3 centre_{0.0f, 0.0f, 0.0f};
    float radius_ = 0.0f;
    Vector3 halfSize_{0.0f, 0.0f, 0.0f};
    Matrix inverseTransform_{};  // world → zone space
    ZoneFalloff falloff_ = ZoneFalloff::Step;
    std::vector<std::unique_ptr<InfluenceZone>> children_;
};
