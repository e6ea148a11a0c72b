// PointsOf: a path's points in order, as a vector the navigation tests compare and measure;
// LengthOf: the length of such a polyline, summed in double.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "app/navigation/path.h"

inline std::vector<FloorPoint> PointsOf(const Path& path) {
    std::vector<FloorPoint> out;
    for (const Path::Point& p : path.Points()) {
        out.push_back(p.point);
    }
    return out;
}

inline double LengthOf(const std::vector<FloorPoint>& points) {
    double length = 0.0;
    for (size_t i = 1; i < points.size(); ++i) {
        length += std::hypot(double(points[i].x) - points[i - 1].x,
                             double(points[i].y) - points[i - 1].y);
    }
    return length;
}
