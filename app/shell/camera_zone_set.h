// CameraZoneSet: the camera zones the program builds at start-up: pose interpolators
// kept by copy, a current zone index (-1) and two zero poses. The frame loop does not
// consult them: the camera is placed by the keyboard and the mouse alone.
//
//   CameraZoneSet zones;
//   zones.Add(interpolator);   // a copy, with its own triangulation
#pragma once

#include <vector>

#include "app/navigation/camera_interpolator.h"
#include "app/navigation/camera_pose.h"

class CameraZoneSet {
  public:
    CameraZoneSet() = default;
    CameraZoneSet(const CameraZoneSet&) = delete;
    CameraZoneSet& operator=(const CameraZoneSet&) = delete;
    virtual ~CameraZoneSet() = default;

    void Add(const CameraInterpolator& zone) { zones_.push_back(zone); }

    const std::vector<CameraInterpolator>& GetZones() const { return zones_; }
    int GetCurrent() const { return current_; }

  private:
    std::vector<CameraInterpolator> zones_;
    int current_ = -1;     // no zone yet
    CameraPose poses_[2];  // zero poses, held with the zones
};
