// Exact geometric predicates on float coordinates.
//
// OrientationSign(a, b, c) is the sign of the determinant
//     | bx − ax   by − ay |
//     | cx − ax   cy − ay |
// : +1 when a, b, c turn counter-clockwise (c lies left of the directed line a → b),
// −1 when they turn clockwise, 0 when they are collinear.
//
// InCircleSign(a, b, c, d), for a, b, c in counter-clockwise order, is +1 when d lies
// inside the circle through them, −1 outside, 0 on it; the sign flips when a, b, c turn
// clockwise. It is the sign of the lifted determinant
//     | ax − dx   ay − dy   (ax − dx)² + (ay − dy)² |
//     | bx − dx   by − dy   (bx − dx)² + (by − dy)² |
//     | cx − dx   cy − dy   (cx − dx)² + (cy − dy)² |.
//
// Both give the exact sign for any finite float coordinates: a double-precision
// evaluation answers when its error bound proves the sign, and an exact integer
// evaluation answers the rest (near-degenerate and degenerate inputs): in 128-bit
// arithmetic when the coordinates are small integers of one common power-of-two scale
// (grids), in long integers otherwise. A coordinate that
// is not finite has no sign: the result is then 0.
#pragma once

int OrientationSign(float ax, float ay, float bx, float by, float cx, float cy);
int InCircleSign(float ax, float ay, float bx, float by, float cx, float cy, float dx, float dy);

// The same for any point type with float members x and y (TriVector2, Vector2).
template <typename Point>
int OrientationSign(const Point& a, const Point& b, const Point& c) {
    return OrientationSign(a.x, a.y, b.x, b.y, c.x, c.y);
}
template <typename Point>
int InCircleSign(const Point& a, const Point& b, const Point& c, const Point& d) {
    return InCircleSign(a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y);
}
