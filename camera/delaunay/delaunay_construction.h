// DelaunayTriangulate: the construction behind Delaunay2D.
//
// Returns the Delaunay triangles of points[0 … count−1]: counterclockwise, each starting
// at its lowest input index, adjacent[i] the index in the result of the triangle across
// edge i, or −1 on the convex hull. Points with a non-finite coordinate and repeats of an
// earlier point are vertices of no triangle (the first copy is the vertex). The result is
// empty when fewer than three distinct finite points remain or all of them are collinear.
// The construction draws no random numbers from the program's generator.
//
// Bowyer-Watson insertion in Hilbert-curve order. The outside of the hull is covered by
// "ghost" triangles that join each hull edge to one vertex at infinity, so points outside
// the current hull are inserted like the others. A point conflicts with a triangle when it
// lies strictly inside its circumcircle, and with a ghost when it lies strictly outside
// its hull edge or strictly between its two ends; the conflicting triangles form a region
// that is star-shaped from the point, and it is replaced by the fan of the point and the
// region's boundary. Every test is an exact sign, so no choice depends on rounding.
#pragma once

#include <climits>
#include <vector>

#include "camera/delaunay/delaunay2d.h"
#include "camera/delaunay/tri_vector2.h"

// Larger sets could not be numbered in the records' ints: they give no triangle.
constexpr int kMaxPoints = INT_MAX / 3;

std::vector<DelaunayTriangle> DelaunayTriangulate(const TriVector2* points, int count);
