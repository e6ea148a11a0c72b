#include "camera/delaunay/delaunay_construction.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "camera/delaunay/exact_predicates.h"
#include "camera/delaunay/hilbert_order.h"
#include "platform/base/debug_assert.h"

namespace {

struct MeshVertex {
    float x;
    float y;
    int index;  // in the input array: the lowest index among the point's copies
    int fan;    // during one insertion: the new triangle whose boundary edge starts here
};

// Triangles are DelaunayTriangle records: vertex ids (insertion order) counterclockwise,
// adjacent[i] the triangle across edge i (vertex[i] → vertex[i+1]). A ghost keeps the
// vertex at infinity in slot 2; its edge 0 is a hull edge with the outside on its left.
using MeshTriangle = DelaunayTriangle;

// Per triangle, during one insertion.
enum : uint8_t { kUntested = 0, kInCavity = 1, kStays = 2 };

// An edge of the region being replaced, counterclockwise around it, and the triangle on
// its outer side.
struct BoundaryEdge {
    int from;
    int to;
    int outside;
};

int Next(int slot) {
    return slot == 2 ? 0 : slot + 1;
}

bool SamePoint(const MeshVertex& a, const MeshVertex& b) {
    return a.x == b.x && a.y == b.y;
}

// For p on the line through a and b: whether it lies strictly between them.
bool StrictlyBetween(const MeshVertex& a, const MeshVertex& b, const MeshVertex& p) {
    if (a.x != b.x) {
        return (a.x < p.x && p.x < b.x) || (b.x < p.x && p.x < a.x);
    }
    return (a.y < p.y && p.y < b.y) || (b.y < p.y && p.y < a.y);
}

class IncrementalDelaunay {
  public:
    // `vertices`: the finite points in insertion order.
    explicit IncrementalDelaunay(std::vector<MeshVertex> vertices);
    std::vector<DelaunayTriangle> Build();

  private:
    bool IsGhost(int t) const { return triangles_[t].vertex[2] == infinite_; }
    void StartWith(int a, int b, int c);
    bool InConflict(int t, const MeshVertex& p) const;
    int Locate(const MeshVertex& p);
    int LocateByScan(const MeshVertex& p) const;
    void Insert(int v);
    void MoveGhostsToEnd(int realCount);
    void Relabel(int t, int from, int to);

    std::vector<MeshVertex> vertex_;  // by vertex id (insertion order)
    int infinite_;                    // the id of the vertex at infinity
    std::vector<MeshTriangle> triangles_;
    std::vector<uint8_t> state_;  // kUntested outside an insertion
    std::vector<int> cavity_;
    std::vector<BoundaryEdge> boundary_;
    std::vector<int> created_;  // the new triangle of each boundary edge
    int fanAtInfinity_ = 0;     // MeshVertex::fan of the vertex at infinity
    int last_ = 0;  // a real triangle at the last inserted point: the next walk starts there
    uint32_t walkState_ = 1;
};

IncrementalDelaunay::IncrementalDelaunay(std::vector<MeshVertex> vertices)
    : vertex_(std::move(vertices)), infinite_(static_cast<int>(vertex_.size())) {}

std::vector<DelaunayTriangle> IncrementalDelaunay::Build() {
    const int count = static_cast<int>(vertex_.size());
    // The first triangle: the first point, the next one apart from it and the next one off
    // their line. Points skipped on the way are inserted afterwards like any other.
    int second = 1;
    while (second < count && SamePoint(vertex_[second], vertex_[0])) {
        ++second;
    }
    int third = second + 1;
    while (third < count && OrientationSign(vertex_[0], vertex_[second], vertex_[third]) == 0) {
        ++third;
    }
    if (third >= count) {
        return {};  // fewer than three distinct points, or all collinear
    }

    const size_t capacity = 2 * vertex_.size();  // 2n − 2 at the end, ghosts included
    triangles_.reserve(capacity);
    state_.reserve(capacity);
    StartWith(0, second, third);
    for (int v = 1; v < count; ++v) {
        if (v != second && v != third) {
            Insert(v);
        }
    }

    // The result in place: real triangles first, then vertex ids become input indices,
    // each triangle starts at its lowest one, and neighbours that are ghosts become −1.
    int ghosts = 0;
    for (size_t t = 0; t < triangles_.size(); ++t) {
        ghosts += IsGhost(static_cast<int>(t));
    }
    const int realCount = static_cast<int>(triangles_.size()) - ghosts;
    MoveGhostsToEnd(realCount);
    triangles_.resize(realCount);
    for (MeshTriangle& tri : triangles_) {
        const MeshTriangle mesh = tri;
        int lowest = 0;
        for (int slot = 1; slot < 3; ++slot) {
            if (vertex_[mesh.vertex[slot]].index < vertex_[mesh.vertex[lowest]].index) {
                lowest = slot;
            }
        }
        for (int slot = 0; slot < 3; ++slot) {
            const int from = (slot + lowest) % 3;
            tri.vertex[slot] = vertex_[mesh.vertex[from]].index;
            tri.adjacent[slot] = mesh.adjacent[from] < realCount ? mesh.adjacent[from] : -1;
        }
    }
    return std::move(triangles_);
}

// One real triangle and the three ghosts of its edges.
void IncrementalDelaunay::StartWith(int a, int b, int c) {
    if (OrientationSign(vertex_[a], vertex_[b], vertex_[c]) < 0) {
        std::swap(b, c);
    }
    const MeshTriangle first = {{a, b, c}, {1, 2, 3}};
    triangles_.push_back(first);
    for (int edge = 0; edge < 3; ++edge) {
        // The ghost of edge a→b is (b, a, ∞): its first edge faces the real triangle, its
        // second the ghost of the edge before, its third the ghost of the edge after.
        triangles_.push_back({{first.vertex[Next(edge)], first.vertex[edge], infinite_},
                              {0, 1 + (edge + 2) % 3, 1 + (edge + 1) % 3}});
    }
    state_.assign(triangles_.size(), kUntested);
    last_ = 0;
}

bool IncrementalDelaunay::InConflict(int t, const MeshVertex& p) const {
    const MeshTriangle& tri = triangles_[t];
    const MeshVertex& a = vertex_[tri.vertex[0]];
    const MeshVertex& b = vertex_[tri.vertex[1]];
    if (tri.vertex[2] == infinite_) {
        const int side = OrientationSign(a, b, p);
        return side > 0 || (side == 0 && StrictlyBetween(a, b, p));
    }
    return InCircleSign(a, b, vertex_[tri.vertex[2]], p) > 0;
}

// A triangle where p's insertion starts: a real triangle whose closure holds p, or a ghost
// whose hull edge has p strictly outside. The walk crosses an edge with p strictly beyond
// it, trying the edges from a pseudo-random one so that it cannot cycle; a walk longer
// than the mesh falls back to a scan.
int IncrementalDelaunay::Locate(const MeshVertex& p) {
    int t = last_;
    int previous = -1;
    for (size_t steps = 0; steps <= triangles_.size(); ++steps) {
        const MeshTriangle& tri = triangles_[t];
        walkState_ = walkState_ * 1103515245u + 12345u;
        const int first = static_cast<int>((walkState_ >> 16) % 3);
        int next = -1;
        for (int k = 0; k < 3; ++k) {
            const int edge = (first + k) % 3;
            if (tri.adjacent[edge] != previous &&
                OrientationSign(vertex_[tri.vertex[edge]], vertex_[tri.vertex[Next(edge)]], p) <
                    0) {
                next = tri.adjacent[edge];
                break;
            }
        }
        if (next < 0 || IsGhost(next)) {
            return next < 0 ? t : next;
        }
        previous = t;
        t = next;
    }
    return LocateByScan(p);
}

int IncrementalDelaunay::LocateByScan(const MeshVertex& p) const {
    int outside = -1;
    for (size_t t = 0; t < triangles_.size(); ++t) {
        const MeshTriangle& tri = triangles_[t];
        const MeshVertex& a = vertex_[tri.vertex[0]];
        const MeshVertex& b = vertex_[tri.vertex[1]];
        if (tri.vertex[2] == infinite_) {
            if (outside < 0 && OrientationSign(a, b, p) > 0) {
                outside = static_cast<int>(t);
            }
        } else {
            const MeshVertex& c = vertex_[tri.vertex[2]];
            if (OrientationSign(a, b, p) >= 0 && OrientationSign(b, c, p) >= 0 &&
                OrientationSign(c, a, p) >= 0) {
                return static_cast<int>(t);
            }
        }
    }
    return outside;
}

void IncrementalDelaunay::Insert(int v) {
    const MeshVertex p = vertex_[v];
    const int seed = Locate(p);
    if (!IsGhost(seed)) {
        for (int w : triangles_[seed].vertex) {
            if (SamePoint(vertex_[w], p)) {  // a repeat: the vertex keeps the lowest index
                vertex_[w].index = std::min(vertex_[w].index, p.index);
                return;
            }
        }
    }

    // The region of triangles in conflict with p, grown from the seed, and its boundary.
    cavity_.clear();
    boundary_.clear();
    state_[seed] = kInCavity;
    cavity_.push_back(seed);
    for (size_t i = 0; i < cavity_.size(); ++i) {
        const MeshTriangle& tri = triangles_[cavity_[i]];
        for (int edge = 0; edge < 3; ++edge) {
            const int u = tri.adjacent[edge];
            if (state_[u] == kInCavity) {
                continue;
            }
            if (state_[u] == kUntested) {
                if (InConflict(u, p)) {
                    state_[u] = kInCavity;
                    cavity_.push_back(u);
                    continue;
                }
                state_[u] = kStays;
            }
            boundary_.push_back({tri.vertex[edge], tri.vertex[Next(edge)], u});
        }
    }
    // A region of k triangles, a topological disc, has k + 2 boundary edges.
    KORVEL_ASSERT(boundary_.size() == cavity_.size() + 2);

    // The fan of p over the boundary, in the region's slots first. The vertex at infinity
    // is rotated into slot 2; after a rotation r, the edges (from → to, to → p, p → from)
    // of (from, to, p) sit in slots (3 − r, 4 − r, 5 − r) mod 3.
    created_.clear();
    for (size_t i = 0; i < boundary_.size(); ++i) {
        const BoundaryEdge& edge = boundary_[i];
        int t;
        if (i < cavity_.size()) {
            t = cavity_[i];
            state_[t] = kUntested;
        } else {
            t = static_cast<int>(triangles_.size());
            triangles_.emplace_back();
            state_.push_back(kUntested);
        }
        state_[edge.outside] = kUntested;
        created_.push_back(t);
        const int rotation = edge.from == infinite_ ? 1 : (edge.to == infinite_ ? 2 : 0);
        const int corners[3] = {edge.from, edge.to, v};
        MeshTriangle& tri = triangles_[t];
        for (int slot = 0; slot < 3; ++slot) {
            tri.vertex[slot] = corners[(slot + rotation) % 3];
        }
        tri.adjacent[(3 - rotation) % 3] = edge.outside;
        MeshTriangle& outside = triangles_[edge.outside];
        const int back = outside.vertex[0] == edge.to ? 0 : (outside.vertex[1] == edge.to ? 1 : 2);
        outside.adjacent[back] = t;
        (edge.from == infinite_ ? fanAtInfinity_ : vertex_[edge.from].fan) = t;
        if (rotation == 0) {
            KORVEL_ASSERT(OrientationSign(vertex_[edge.from], vertex_[edge.to], p) > 0);
            last_ = t;
        }
    }
    // Each new triangle meets the next one around p: its edge to → p is the edge p → to of
    // the triangle whose boundary edge starts at `to`.
    for (size_t i = 0; i < boundary_.size(); ++i) {
        const BoundaryEdge& edge = boundary_[i];
        const int t = created_[i];
        const int rotation = edge.from == infinite_ ? 1 : (edge.to == infinite_ ? 2 : 0);
        const int next = edge.to == infinite_ ? fanAtInfinity_ : vertex_[edge.to].fan;
        triangles_[t].adjacent[(4 - rotation) % 3] = next;
        MeshTriangle& nextTriangle = triangles_[next];
        const int pSlot = nextTriangle.vertex[0] == v ? 0 : (nextTriangle.vertex[1] == v ? 1 : 2);
        nextTriangle.adjacent[pSlot] = t;
    }
}

// Swaps ghosts below `realCount` with real triangles above it, fixing every reference.
void IncrementalDelaunay::MoveGhostsToEnd(int realCount) {
    int real = static_cast<int>(triangles_.size()) - 1;
    for (int ghost = 0; ghost < realCount; ++ghost) {
        if (!IsGhost(ghost)) {
            continue;
        }
        while (IsGhost(real)) {
            --real;
        }
        std::swap(triangles_[ghost], triangles_[real]);
        // The two moved triangles and their neighbours, each relabelled once.
        int touched[8] = {ghost, real};
        int touchedCount = 2;
        for (int moved : {ghost, real}) {
            for (int u : triangles_[moved].adjacent) {
                if (std::find(touched, touched + touchedCount, u) == touched + touchedCount) {
                    touched[touchedCount++] = u;
                }
            }
        }
        for (int i = 0; i < touchedCount; ++i) {
            Relabel(touched[i], ghost, real);
        }
        --real;
    }
}

// In t's adjacency, a and b trade places.
void IncrementalDelaunay::Relabel(int t, int a, int b) {
    for (int& u : triangles_[t].adjacent) {
        u = u == a ? b : (u == b ? a : u);
    }
}

}  // namespace

std::vector<DelaunayTriangle> DelaunayTriangulate(const TriVector2* points, int count) {
    // The records number up to 3n edges in ints.
    if (count > kMaxPoints) {
        return {};
    }
    std::vector<MeshVertex> vertices;
    vertices.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (int i = 0; i < count; ++i) {
        if (std::isfinite(points[i].x) && std::isfinite(points[i].y)) {
            vertices.push_back({points[i].x, points[i].y, i, 0});
        }
    }
    HilbertOrder(vertices.data(), vertices.data() + vertices.size());
    return IncrementalDelaunay(std::move(vertices)).Build();
}
