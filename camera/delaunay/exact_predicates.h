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
// evaluation answers the rest (near-degenerate and degenerate inputs): in 64-bit (the
// orientation) or 128-bit (the in-circle test) arithmetic when the coordinates are small
// integers of one common power-of-two scale (grids); for the orientation, in 128-bit
// arithmetic when their exponents lie at most 37 apart; in long integers otherwise. A
// coordinate that is not finite has no sign: the result is then 0.
#pragma once

#include <cmath>

namespace exact_predicates_internal {
// Half an ulp of 1 in double, 2^−53, and the error-bound factor of the double evaluation
// of the orientation (Shewchuk's bound): when |det| exceeds it × the permanent, the rounded
// determinant has the exact one's sign.
inline constexpr double kEpsilon = 1.0 / 9007199254740992.0;
inline constexpr double kOrientationBound = (3.0 + 16.0 * kEpsilon) * kEpsilon;
// The exact evaluation, for the inputs the filter leaves undecided.
int ExactOrientationSign(float ax, float ay, float bx, float by, float cx, float cy);
}  // namespace exact_predicates_internal

// The filter is inline: the walks over the floor call it for every face they cross.
inline int OrientationSign(float ax, float ay, float bx, float by, float cx, float cy) {
    // Float inputs keep every product here far from double overflow and underflow, which
    // the bound assumes.
    const double left = (double{ax} - cx) * (double{by} - cy);
    const double right = (double{ay} - cy) * (double{bx} - cx);
    const double det = left - right;
    const double bound =
        exact_predicates_internal::kOrientationBound * (std::fabs(left) + std::fabs(right));
    if (det > bound) {
        return 1;
    }
    if (-det > bound) {
        return -1;
    }
    return exact_predicates_internal::ExactOrientationSign(ax, ay, bx, by, cx, cy);
}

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
