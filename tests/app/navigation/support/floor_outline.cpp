/*
 * Turns a floor's faces into an oriented border and a table of sight lines between its turning
 * corners, then answers questions about points, segments and shortest ways from them. The
 * constructor builds everything and the queries only read it. Side tests go through
 * ExactOrientation and have no rounding, while lengths and angles are ordinary doubles. Leaves
 * expects its first point to be on the floor, so PathOnFloor and ShortestLength ask Holds first.
 * The constructor itself uses Leaves for the sight lines, so the border, the faces around each
 * vertex and the border corners must be ready before that step.
 */
#include "tests/app/navigation/support/floor_outline.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>

namespace {

// The exact sign of a sum of doubles: each term is added to an expansion of
// non-overlapping components in increasing magnitude (two-sum, exact without fused
// operations), whose largest non-zero component carries the sign.
int SignOfSum(const double* terms, int count) {
    // Each term adds at most one component, so this holds sums of up to 16 terms.
    double expansion[16];
    int size = 0;
    for (int t = 0; t < count; ++t) {
        double q = terms[t];
        int kept = 0;
        for (int i = 0; i < size; ++i) {
            const double sum = q + expansion[i];
            const double bigPart = sum - q;
            // The part of the addition that rounding lost. With q = 1 and a component of 2^-60,
            // sum is 1, bigPart is 0 and error is 2^-60.
            const double error = (q - (sum - bigPart)) + (expansion[i] - bigPart);
            if (error != 0.0) {
                // Writing in place works because kept is at most i, and component i has already
                // been read.
                expansion[kept++] = error;
            }
            q = sum;
        }
        if (q != 0.0) {
            expansion[kept++] = q;
        }
        size = kept;
    }
    // Zero components are not stored, so an empty expansion means that the sum is exactly zero.
    return size == 0 ? 0 : (expansion[size - 1] > 0.0 ? 1 : -1);
}

// Strict at both ends and for either order of a and b; when a equals b nothing lies between.
bool Between(float a, float v, float b) {
    return (a < v && v < b) || (b < v && v < a);
}

}  // namespace

int ExactOrientation(float ax, float ay, float bx, float by, float cx, float cy) {
    // (bx − ax)(cy − ay) − (by − ay)(cx − ax), expanded: a product of two floats is exact
    // in double.
    const double terms[6] = {double(bx) * cy,  -double(bx) * ay, -double(ax) * cy,
                             -double(by) * cx, double(by) * ax,  double(ay) * cx};
    // The two ax·ay products cancel, which leaves six terms. For (0, 0), (1, 0), (0, 1) just bx·cy
    // = 1 remains, so the result is 1: counter-clockwise.
    return SignOfSum(terms, 6);
}

FloorOutline::FloorOutline(const Floor& floor) {
    for (const FloorVertex& v : floor.Vertices()) {
        corners_.push_back({v.x, v.y});
    }
    facesAround_.resize(corners_.size());
    std::map<std::pair<int, int>, std::pair<int, Edge>> uses;  // by sorted ends
    for (const FloorFace& f : floor.Faces()) {
        // Stored even when the face has no area, so that indices here match the order of the
        // floor's faces.
        faces_.push_back({f.vertex[0], f.vertex[1], f.vertex[2]});
        const int face = static_cast<int>(faces_.size()) - 1;
        const int winding = FaceWinding(face);
        if (winding == 0) {
            // A flat face must not count as a use of its edges, or a real border edge beside it
            // would look shared and drop out of the border.
            continue;  // no area
        }
        for (int k = 0; k < 3; ++k) {
            const int a = f.vertex[k], b = f.vertex[(k + 1) % 3];
            facesAround_[a].push_back(face);
            // Sorting the ends gives both neighbours of an edge the same key, whichever way each
            // runs along it.
            auto& use = uses[{std::min(a, b), std::max(a, b)}];
            ++use.first;
            // Clockwise faces have their edges reversed, so the floor is on the left whatever the
            // face's own winding. Leaves relies on this.
            use.second = winding > 0 ? Edge{a, b} : Edge{b, a};
        }
    }
    std::vector<bool> onBorder(corners_.size(), false);
    for (const auto& [ends, use] : uses) {
        if (use.first == 1) {
            border_.push_back(use.second);
            onBorder[use.second.a] = onBorder[use.second.b] = true;
        }
    }
    // Corners where the faces around span more than half a turn: the only places where a
    // shortest way turns.
    for (int v = 0; v < static_cast<int>(corners_.size()); ++v) {
        if (!onBorder[v]) {
            continue;
        }
        double angle = 0.0;
        for (int face : facesAround_[v]) {
            const auto& c = faces_[face];
            const int k = c[0] == v ? 0 : c[1] == v ? 1 : 2;
            const Corner o = At(v), n = At(c[(k + 1) % 3]), p = At(c[(k + 2) % 3]);
            const double ux = double(n.x) - o.x, uy = double(n.y) - o.y;
            const double wx = double(p.x) - o.x, wy = double(p.y) - o.y;
            // The absolute value makes the angle independent of winding. Three right angles around
            // the inner corner of an L add up to 3π/2, so that corner turns.
            angle += std::fabs(std::atan2(ux * wy - uy * wx, ux * wx + uy * wy));
        }
        // The margin keeps out corners on a straight border, whose angles add up to π give or take
        // rounding.
        if (angle > std::numbers::pi + 1e-6) {
            turning_.push_back(v);
        }
    }
    borderCorners_.clear();
    for (int v = 0; v < static_cast<int>(corners_.size()); ++v) {
        if (onBorder[v]) {
            borderCorners_.push_back(v);
        }
    }
    const size_t n = turning_.size();
    // -1 marks pairs not in sight of each other, and the diagonal keeps it too.
    turningDistance_.assign(n, std::vector<double>(n, -1.0));
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            const Corner a = At(turning_[i]), b = At(turning_[j]);
            if (!Leaves(a.x, a.y, b.x, b.y)) {
                turningDistance_[i][j] = turningDistance_[j][i] =
                    std::hypot(double(b.x) - a.x, double(b.y) - a.y);
            }
        }
    }
}

int FloorOutline::FaceWinding(int face) const {
    const Corner a = At(faces_[face][0]), b = At(faces_[face][1]), c = At(faces_[face][2]);
    return ExactOrientation(a.x, a.y, b.x, b.y, c.x, c.y);
}

bool FloorOutline::Holds(float x, float y) const {
    for (int face = 0; face < static_cast<int>(faces_.size()); ++face) {
        const int winding = FaceWinding(face);
        if (winding == 0) {
            continue;
        }
        bool inside = true;
        for (int k = 0; k < 3 && inside; ++k) {
            const Corner s = At(faces_[face][k]), e = At(faces_[face][(k + 1) % 3]);
            // Multiplying by the winding makes the inner side positive for both windings; 0 is on
            // the edge line and still passes.
            inside = ExactOrientation(s.x, s.y, e.x, e.y, x, y) * winding >= 0;
        }
        if (inside) {
            return true;
        }
    }
    return false;
}

// Faces without area are not in facesAround_, so each winding here is 1 or -1 and each corner
// angle is below half a turn. That is why two side tests are enough to bound it.
bool FloorOutline::RayEntersFaces(int vertex, float x, float y) const {
    const Corner o = At(vertex);
    for (int face : facesAround_[vertex]) {
        const auto& c = faces_[face];
        const int k = c[0] == vertex ? 0 : c[1] == vertex ? 1 : 2;
        Corner first = At(c[(k + 1) % 3]), last = At(c[(k + 2) % 3]);
        if (FaceWinding(face) < 0) {
            std::swap(first, last);
        }
        // The face's angle at the corner runs counter-clockwise from first to last.
        if (ExactOrientation(o.x, o.y, first.x, first.y, x, y) >= 0 &&
            ExactOrientation(o.x, o.y, x, y, last.x, last.y) >= 0) {
            return true;
        }
    }
    return false;
}

bool FloorOutline::Leaves(float px, float py, float qx, float qy) const {
    if (px == qx && py == qy) {
        return false;
    }
    // Edges and corners outside the segment's bounding box cannot touch it. Mere contact with the
    // box is not skipped.
    const float x0 = std::min(px, qx), x1 = std::max(px, qx);
    const float y0 = std::min(py, qy), y1 = std::max(py, qy);
    // Whether v lies strictly inside the edge a → b, given the three are collinear.
    const auto insideEdge = [](Corner a, Corner b, float vx, float vy) {
        return a.x != b.x ? Between(a.x, vx, b.x) : Between(a.y, vy, b.y);
    };
    for (const Edge& e : border_) {
        const Corner a = At(e.a), b = At(e.b);
        if (std::max(a.x, b.x) < x0 || std::min(a.x, b.x) > x1 || std::max(a.y, b.y) < y0 ||
            std::min(a.y, b.y) > y1) {
            continue;
        }
        const int sp = ExactOrientation(a.x, a.y, b.x, b.y, px, py);
        const int sq = ExactOrientation(a.x, a.y, b.x, b.y, qx, qy);
        // Both products must be negative: p and q strictly on opposite sides of the edge, and its
        // ends strictly on opposite sides of the segment. Contact at an end is left to the tests
        // below.
        if (sp * sq < 0 && ExactOrientation(px, py, qx, qy, a.x, a.y) *
                                   ExactOrientation(px, py, qx, qy, b.x, b.y) <
                               0) {
            return true;  // crosses the edge
        }
        // From a point inside the edge to its outside, or back.
        if ((sp == 0 && sq < 0 && insideEdge(a, b, px, py)) ||
            (sq == 0 && sp < 0 && insideEdge(a, b, qx, qy))) {
            // A negative side is to the right of the edge, off the floor. Running along the edge
            // or into the left side does not count here.
            return true;
        }
    }
    // Corners need their own pass, because the strict edge tests do not see a segment that goes
    // exactly through the end of an edge.
    for (int v : borderCorners_) {
        const Corner c = At(v);
        if (c.x < x0 || c.x > x1 || c.y < y0 || c.y > y1 ||
            ExactOrientation(px, py, qx, qy, c.x, c.y) != 0) {
            continue;
        }
        // The corner lies on the segment: both ways from it must run into a face.
        const bool atP = c.x == px && c.y == py;
        const bool atQ = c.x == qx && c.y == qy;
        if ((!atQ && !RayEntersFaces(v, qx, qy)) || (!atP && !RayEntersFaces(v, px, py))) {
            return true;
        }
    }
    return false;
}

bool FloorOutline::PathOnFloor(const std::vector<FloorPoint>& points, int* bad) const {
    const auto fail = [bad](int i) {
        if (bad != nullptr) {
            *bad = i;
        }
        return false;
    };
    if (points.empty()) {
        return true;
    }
    // Holding the first point is enough: if a segment does not leave the floor, its end is on it,
    // and the next segment starts from there.
    if (!Holds(points[0].x, points[0].y)) {
        return fail(-1);
    }
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        if (Leaves(points[i].x, points[i].y, points[i + 1].x, points[i + 1].y)) {
            return fail(static_cast<int>(i));
        }
    }
    return true;
}

double FloorOutline::ShortestLength(const FloorPoint& from, const FloorPoint& to) const {
    if (!Holds(from.x, from.y) || !Holds(to.x, to.y)) {
        return -1.0;
    }
    if (!Leaves(from.x, from.y, to.x, to.y)) {
        return std::hypot(double(to.x) - from.x, double(to.y) - from.y);
    }
    // Dijkstra over the turning corners, from the start's visible ones.
    const size_t n = turning_.size();
    // -1 means not reached yet, so a label is usable from 0 up.
    std::vector<double> label(n, -1.0);
    std::vector<bool> done(n, false);
    for (size_t i = 0; i < n; ++i) {
        const Corner c = At(turning_[i]);
        if (!Leaves(from.x, from.y, c.x, c.y)) {
            label[i] = std::hypot(double(c.x) - from.x, double(c.y) - from.y);
        }
    }
    double best = -1.0;
    for (;;) {
        int next = -1;
        for (size_t i = 0; i < n; ++i) {
            if (!done[i] && label[i] >= 0.0 && (next < 0 || label[i] < label[next])) {
                next = static_cast<int>(i);
            }
        }
        // Distances are not negative, so once the smallest open label is no less than best, no
        // remaining corner can shorten the way.
        if (next < 0 || (best >= 0.0 && label[next] >= best)) {
            break;
        }
        done[next] = true;
        const Corner c = At(turning_[next]);
        // A corner that sees the target offers a complete way, but the search goes on, since a
        // corner with a larger label may still give a smaller total.
        if (!Leaves(c.x, c.y, to.x, to.y)) {
            const double total = label[next] + std::hypot(double(to.x) - c.x, double(to.y) - c.y);
            if (best < 0.0 || total < best) {
                best = total;
            }
        }
        for (size_t j = 0; j < n; ++j) {
            const double d = turningDistance_[next][j];
            if (!done[j] && d >= 0.0 && (label[j] < 0.0 || label[next] + d < label[j])) {
                label[j] = label[next] + d;
            }
        }
    }
    // Still -1 if no corner that was reached sees the target, as when the two points are on
    // separate pieces of floor.
    return best;
}
