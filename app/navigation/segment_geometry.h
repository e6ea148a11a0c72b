// Distances between 2D points and segments.
//
// SquaredDistanceToSegment(p, s, t): the squared distance from p to the nearest point of
// s, which is s.start + t (s.end − s.start) with t in 0..1 (t = 0 for a segment of length
// 0). Meant for comparisons: the square root is never taken.
// SegmentDirection(s): s.end − s.start.
#pragma once

#include "app/navigation/floor.h"
#include "zeblibs/3d/vector2.h"

float SquaredDistanceToSegment(const Vector2& p, const Segment2& s, float& t);
Vector2 SegmentDirection(const Segment2& s);
