// CameraInterpolator: camera poses placed at horizontal positions, blended for any query
// point over the Delaunay triangulation of those positions.
//
// Filling: AddSample appends a sample (a weight of 0 or NaN is ignored); AddZone appends
// a copy of a zone. Rebuild() then triangulates the samples' (x, y) — vertex i is sample
// i — or, with fewer than 3 samples, leaves no triangulation. Samples added later play
// no part in the triangles until the next Rebuild.
//
// Evaluate(point, out) blends by (point.x, point.y) only; sample weights and zones play
// no part:
// - no sample: false, out unchanged; one sample: its pose;
// - two samples a and b: the blend at the nearest point of the segment a → b, so a query
//   beyond an end gets that end's pose;
// - three or more: false without a triangulation or when it has no triangle (all
//   samples collinear or at one position). Otherwise the first triangle, in index order,
//   that Delaunay2D::ContainsPoint accepts blends its three poses by the point's
//   barycentric weights. A point of the hull that the tolerant test misses in every
//   triangle (rounding near an inner edge) is placed by exact orientation signs instead.
//   A point outside every triangle gets the blend at the nearest point of the nearest
//   hull edge (the first such edge on ties). A sample at the same (x, y) as an earlier
//   one is a vertex of no triangle and is never blended.
// Barycentric weights come from signed areas computed in double, which stay exact
// enough for thin triangles.
//
// Contains(point): true when some zone gives the point a weight other than 0.
//
// DebugDraw(list), through the installed CameraSceneAccess (nothing without one): clears
// the list, then draws at z = 0 one segment between the two samples when there are two
// and no triangulation, or one segment per triangulation edge; nothing more with fewer
// than two samples or with three or more and no triangulation.
//
// Copies and assignments copy the samples and zones and, when the source has a
// triangulation, build their own from the same samples: two interpolators never share
// one, and a copy evaluates like its source.
#pragma once

#include <memory>
#include <vector>

#include "app/navigation/camera_pose.h"
#include "app/navigation/influence_zone.h"
#include "camera/delaunay/delaunay2d.h"
#include "zeblibs/3d/vector3.h"

class SceneLineList;

class CameraInterpolator {
  public:
    CameraInterpolator();
    CameraInterpolator(const CameraInterpolator& other);
    CameraInterpolator& operator=(const CameraInterpolator& other);
    CameraInterpolator(CameraInterpolator&& other) noexcept;
    CameraInterpolator& operator=(CameraInterpolator&& other) noexcept;
    virtual ~CameraInterpolator();

    void AddSample(const Vector3& position, const CameraPose& pose, float weight);
    void AddSample(const CameraSample& sample);
    void AddZone(const InfluenceZone& zone);

    bool Contains(const Vector3& point) const;
    void Rebuild();
    bool Evaluate(const Vector3& point, CameraPose& out) const;
    void DebugDraw(SceneLineList* list) const;

    int SampleCount() const { return static_cast<int>(samples_.size()); }
    const CameraSample& Sample(int i) const { return samples_[i]; }
    int ZoneCount() const { return static_cast<int>(zones_.size()); }
    const InfluenceZone& Zone(int i) const { return zones_[i]; }
    // Null until Rebuild makes one.
    const Delaunay2D* Triangulation() const { return triangulation_.get(); }

  private:
    // Triangulates the first `count` samples (count ≥ 3).
    void Triangulate(int count);
    bool BlendInTriangles(const Vector3& point, CameraPose& out) const;
    void BlendAlongHull(const Vector3& point, CameraPose& out) const;

    std::vector<CameraSample> samples_;
    std::vector<InfluenceZone> zones_;
    std::unique_ptr<Delaunay2D> triangulation_;
    int triangulatedCount_ = 0;  // the leading samples that the triangulation holds
};
