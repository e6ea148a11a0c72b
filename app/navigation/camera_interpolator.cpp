/*
 * Blends stored camera poses by where a query point lies in the horizontal plane. Samples are
 * gathered first, Rebuild triangulates their x and y, and Evaluate then chooses by sample count
 * between a plain copy, a blend along one segment, and a triangle blend with the hull edges as
 * fallback. Vertex numbers of the triangulation are used directly as indices into samples_, so new
 * samples go behind the ones it covers. Each triangulation has a single owner: copying builds a
 * fresh one, moving hands it over.
 */
#include "app/navigation/camera_interpolator.h"

#include <climits>
#include <cmath>
#include <utility>

#include "app/navigation/camera_scene_access.h"
#include "app/navigation/segment_geometry.h"
#include "camera/delaunay/exact_predicates.h"

namespace {

// Twice the signed area of (a, b, c), positive when they turn counterclockwise. The
// float coordinates' differences and products are exact or nearly so in double, where
// the float Gram determinant of a thin triangle can cancel to 0.
double TwiceSignedArea(const TriVector2& a, const TriVector2& b, const TriVector2& c) {
    // For (0,0), (4,0), (0,3) this is 4 × 3 - 0 × 0 = 12, twice the area of 6; swapping the last
    // two corners gives -12.
    return (double{b.x} - a.x) * (double{c.y} - a.y) - (double{b.y} - a.y) * (double{c.x} - a.x);
}

// The barycentric weights of p in (a, b, c); false when the area does not divide.
bool BarycentricWeights(const TriVector2& a, const TriVector2& b, const TriVector2& c,
                        const TriVector2& p, float weights[3]) {
    const double area = TwiceSignedArea(a, b, c);
    // Besides zero area this turns away corners with infinite or NaN coordinates, whose area is
    // not finite.
    if (area == 0.0 || !std::isfinite(area))
        return false;
    // Each weight is the area left when p replaces that corner, divided by the whole. With corners
    // (0,0), (4,0), (0,3) and p at (1,1) the doubled areas are 5, 3 and 4 out of 12, so the
    // weights are 5/12, 1/4 and 1/3. The sign of the area cancels, so either turning direction
    // works.
    weights[0] = static_cast<float>(TwiceSignedArea(p, b, c) / area);
    weights[1] = static_cast<float>(TwiceSignedArea(a, p, c) / area);
    weights[2] = static_cast<float>(TwiceSignedArea(a, b, p) / area);
    return true;
}

// Closed-triangle test by exact signs, for a counterclockwise triangle.
bool ExactlyContains(const TriVector2& a, const TriVector2& b, const TriVector2& c,
                     const TriVector2& p) {
    // A sign of 0 counts as inside, so a point on an edge shared by two triangles belongs to both
    // and no gap opens between them.
    return OrientationSign(a, b, p) >= 0 && OrientationSign(b, c, p) >= 0 &&
           OrientationSign(c, a, p) >= 0;
}

Vector2 Horizontal(const Vector3& v) {
    return {v.x, v.y};
}

}  // namespace

CameraInterpolator::CameraInterpolator() = default;

CameraInterpolator::CameraInterpolator(const CameraInterpolator& other)
    : samples_(other.samples_), zones_(other.zones_) {
    // The source's triangulated count is used, not the number of samples: if 5 were triangulated
    // and 2 added later, the copy also triangulates 5 and so evaluates alike.
    if (other.triangulation_ != nullptr)
        Triangulate(other.triangulatedCount_);
}

CameraInterpolator& CameraInterpolator::operator=(const CameraInterpolator& other) {
    if (this != &other) {
        // The copy is finished before anything here changes, so an allocation that throws leaves
        // this object as it was.
        CameraInterpolator copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The source ends as an empty interpolator, its count set to 0 to match its null triangulation.
CameraInterpolator::CameraInterpolator(CameraInterpolator&& other) noexcept
    : samples_(std::move(other.samples_)),
      zones_(std::move(other.zones_)),
      triangulation_(std::move(other.triangulation_)),
      triangulatedCount_(std::exchange(other.triangulatedCount_, 0)) {
    other.samples_.clear();
    other.zones_.clear();
}

CameraInterpolator& CameraInterpolator::operator=(CameraInterpolator&& other) noexcept {
    // Without this test a self-move would end in the clear calls below and lose the object's own
    // samples and zones.
    if (this != &other) {
        samples_ = std::move(other.samples_);
        zones_ = std::move(other.zones_);
        triangulation_ = std::move(other.triangulation_);
        triangulatedCount_ = std::exchange(other.triangulatedCount_, 0);
        other.samples_.clear();
        other.zones_.clear();
    }
    return *this;
}

CameraInterpolator::~CameraInterpolator() = default;

void CameraInterpolator::AddSample(const Vector3& position, const CameraPose& pose, float weight) {
    AddSample(CameraSample(position, pose, weight));
}

void CameraInterpolator::AddSample(const CameraSample& sample) {
    // NaN needs its own test because it compares unequal to 0. Negative weights are kept.
    if (sample.weight == 0.0f || std::isnan(sample.weight))
        return;
    samples_.push_back(sample);
}

void CameraInterpolator::AddZone(const InfluenceZone& zone) {
    zones_.push_back(zone);
}

bool CameraInterpolator::Contains(const Vector3& point) const {
    for (const InfluenceZone& zone : zones_) {
        if (zone.GetWeight(point) != 0.0f)
            return true;
    }
    return false;
}

void CameraInterpolator::Rebuild() {
    // The old triangulation goes first, so the early return below leaves none behind.
    triangulation_.reset();
    triangulatedCount_ = 0;
    // The triangulation numbers its vertices with int.
    if (samples_.size() < 3 || samples_.size() > static_cast<size_t>(INT_MAX))
        return;
    Triangulate(static_cast<int>(samples_.size()));
}

void CameraInterpolator::Triangulate(int count) {
    auto* points = new TriVector2[static_cast<size_t>(count)];
    for (int i = 0; i < count; ++i)
        points[i] = TriVector2(samples_[i].position.x, samples_[i].position.y);
    triangulation_ = std::make_unique<Delaunay2D>(count, points);  // takes the array
    triangulatedCount_ = count;
}

bool CameraInterpolator::Evaluate(const Vector3& point, CameraPose& out) const {
    if (samples_.empty())
        return false;
    // This stands before the finiteness check because a lone pose does not depend on the point:
    // even a NaN query receives it.
    if (samples_.size() == 1) {
        out = samples_[0].pose;
        return true;
    }
    // A query with no place in the plane has no blend either.
    if (!std::isfinite(point.x) || !std::isfinite(point.y))
        return false;
    if (samples_.size() == 2) {
        float t = 0.0f;
        const Segment2 segment{Horizontal(samples_[0].position), Horizontal(samples_[1].position)};
        SquaredDistanceToSegment(Horizontal(point), segment, t);
        // t is the nearest point's place along the segment. For samples at (0,0) and (10,0) and a
        // query at (3,5), t is 0.3 and the poses count 0.7 and 0.3.
        out = samples_[0].pose * (1.0f - t) + samples_[1].pose * t;
        return true;
    }
    if (triangulation_ == nullptr || triangulation_->GetTriangleQuantity() == 0)
        return false;
    if (!BlendInTriangles(point, out))
        BlendAlongHull(point, out);
    return true;
}

bool CameraInterpolator::BlendInTriangles(const Vector3& point, CameraPose& out) const {
    const Delaunay2D& mesh = *triangulation_;
    const TriVector2 p(point.x, point.y);
    // First the tolerant test in triangle order; only when it accepts no triangle, the
    // exact one, which finds every point of the hull.
    for (const bool exact : {false, true}) {
        for (int i = 0; i < mesh.GetTriangleQuantity(); ++i) {
            const DelaunayTriangle& triangle = mesh.GetTriangle(i);
            const TriVector2& a = mesh.GetVertex(triangle.vertex[0]);
            const TriVector2& b = mesh.GetVertex(triangle.vertex[1]);
            const TriVector2& c = mesh.GetVertex(triangle.vertex[2]);
            const bool inside =
                exact ? ExactlyContains(a, b, c, p) : Delaunay2D::ContainsPoint(a, b, c, p);
            float weights[3];
            // An accepted triangle whose area does not divide is passed over, and the search goes
            // on with the next.
            if (!inside || !BarycentricWeights(a, b, c, p, weights))
                continue;
            // The weights add up to 1 apart from rounding, so three equal poses blend to that same
            // pose.
            out = (samples_[triangle.vertex[0]].pose * weights[0] +
                   samples_[triangle.vertex[1]].pose * weights[1]) +
                  samples_[triangle.vertex[2]].pose * weights[2];
            return true;
        }
    }
    return false;
}

// Needs at least one extra triangle, since nearestStart would otherwise stay -1 and be used as an
// index. Evaluate calls it only when the mesh has a triangle, and therefore a hull.
void CameraInterpolator::BlendAlongHull(const Vector3& point, CameraPose& out) const {
    const Delaunay2D& mesh = *triangulation_;
    const Vector2 p = Horizontal(point);
    int nearestStart = -1;
    int nearestEnd = -1;
    float nearestT = 0.0f;
    float nearestDistance = 0.0f;
    for (int i = 0; i < mesh.GetExtraTriangleQuantity(); ++i) {
        // An extra triangle holds its hull edge in the two slots after its −1 slot.
        const DelaunayTriangle& extra = mesh.GetExtraTriangle(i);
        // The loop stops at slot 2 at the latest. For slots 5, -1, 2 outside is 1, so start is
        // slot 2, sample 2, and end wraps round to slot 0, sample 5.
        int outside = 0;
        while (outside < 2 && extra.vertex[outside] != -1)
            ++outside;
        const int start = extra.vertex[(outside + 1) % 3];
        const int end = extra.vertex[(outside + 2) % 3];
        const Segment2 edge{Horizontal(samples_[start].position),
                            Horizontal(samples_[end].position)};
        float t = 0.0f;
        const float distance = SquaredDistanceToSegment(p, edge, t);
        // The negative start index lets the first edge in, so no artificial large distance is
        // needed to begin with.
        if (nearestStart < 0 || distance < nearestDistance) {
            nearestStart = start;
            nearestEnd = end;
            nearestT = t;
            nearestDistance = distance;
        }
    }
    out = samples_[nearestStart].pose * (1.0f - nearestT) + samples_[nearestEnd].pose * nearestT;
}

void CameraInterpolator::DebugDraw(SceneLineList* list) const {
    CameraSceneAccess* access = InstalledCameraSceneAccess();
    if (access == nullptr)
        return;
    // Clearing comes before any test of the samples, so lines from an earlier call vanish even
    // when there is nothing new to draw.
    access->ClearLines(list);
    const auto flat = [this](int sample) {
        return Vector3(samples_[sample].position.x, samples_[sample].position.y, 0.0f);
    };
    if (triangulation_ != nullptr) {
        for (int i = 0; i < triangulation_->GetEdgeQuantity(); ++i) {
            const DelaunayEdge& edge = triangulation_->GetEdge(i);
            access->AddSegment(list, flat(edge.vertex[0]), flat(edge.vertex[1]));
        }
    } else if (samples_.size() == 2) {
        access->AddSegment(list, flat(0), flat(1));
    }
}
