// PointsOf: a path's points in order, as a vector the navigation tests compare and measure.
#pragma once

#include <vector>

#include "app/navigation/path.h"

inline std::vector<FloorPoint> PointsOf(const Path& path) {
    std::vector<FloorPoint> out;
    for (const PathPoint& p : path.Points()) {
        out.push_back(p.point);
    }
    return out;
}
