#include "app/navigation/floor.h"

#include <algorithm>
#include <cmath>

#include "app/datafiles/error_code.h"
#include "camera/delaunay/exact_predicates.h"
#include "camera/delaunay/vector_functions.h"

// ---------------------------------------------------------------------------------------
// Landmark graph

uint32_t LandmarkGraph::AddNode(const FloorPoint& position) {
    nodes_.push_back({position, {}, 0.0f});
    return kStatusOk;
}

uint32_t LandmarkGraph::AddLink(int i, int j) {
    if (!FloorIndexIsLoaded(i, GetNodeCount()) || !FloorIndexIsLoaded(j, GetNodeCount())) {
        return kStatusEFail;
    }
    const FloorPoint& a = nodes_[i].position;
    const FloorPoint& b = nodes_[j].position;
    const float length = Vector2Length(Vector2Difference({b.x, b.y}, {a.x, a.y}));
    nodes_[i].links.push_back({length, j});
    nodes_[j].links.push_back({length, i});
    return kStatusOk;
}

// ---------------------------------------------------------------------------------------
// Building

namespace {

// The first face of `first` that `second` lists too, other than `skip`; −1 when none.
// Vertices list their faces in ascending order (faces are added in index order), so this
// is the lowest face in both lists: the shorter list is walked and each entry looked up in
// the longer one by bisection. A vertex shared by many faces (a fan) then costs no more
// than a logarithm per edge.
int FirstSharedFace(const std::vector<int>& first, const std::vector<int>& second, int skip) {
    const bool firstShorter = first.size() <= second.size();
    const std::vector<int>& shorter = firstShorter ? first : second;
    const std::vector<int>& longer = firstShorter ? second : first;
    for (int f : shorter) {
        if (f != skip && std::binary_search(longer.begin(), longer.end(), f)) {
            return f;
        }
    }
    return -1;
}

}  // namespace

uint32_t Floor::AddVertex(float x, float y, float z) {
    vertices_.push_back({x, y, z, {}});
    return kStatusOk;
}

uint32_t Floor::AddFace(int a, int b, int c) {
    if (!IsVertex(a) || !IsVertex(b) || !IsVertex(c)) {
        return kStatusEFail;
    }
    const int n = GetFaceCount();
    const auto position = [this](int i) {
        return Vector3(vertices_[i].x, vertices_[i].y, vertices_[i].z);
    };
    const Vector3 first = position(a);
    const Vector3 normal =
        Vector3Cross(Vector3Difference(position(b), first), Vector3Difference(position(c), first));
    FloorFace face = {{a, b, c}, {-1, -1, -1}, {-1, -1, -1}, MakePlane(normal, first)};

    for (int i = 0; i < 3; ++i) {
        const int start = face.vertex[i];
        const int end = face.vertex[(i + 1) % 3];
        // The neighbour is the first face, in the start vertex's order, that the end
        // vertex uses too. The new face itself is passed over: a face with a repeated
        // vertex already lists itself under that vertex.
        const int neighbour = FirstSharedFace(vertices_[start].faces, vertices_[end].faces, n);
        // A repeated vertex (an edge from a vertex to itself) finds a face that has no
        // such edge: no link, rather than writing at index −1 of that face.
        const int edge = neighbour >= 0 ? FindEdge(neighbour, start, end) : -1;
        if (edge >= 0) {
            faces_[neighbour].neighbourFace[edge] = n;
            faces_[neighbour].neighbourEdge[edge] = i;
            face.neighbourFace[i] = neighbour;
            face.neighbourEdge[i] = edge;
        }
        vertices_[start].faces.push_back(n);
    }
    faces_.push_back(face);
    shapes_.clear();
    faceGrid_.Invalidate();
    return kStatusOk;
}

int Floor::FindEdge(int face, int first, int second) const {
    if (!IsFace(face)) {
        return -1;
    }
    const int* v = faces_[face].vertex;
    for (int k = 0; k < 3; ++k) {
        const int s = v[k];
        const int e = v[(k + 1) % 3];
        if ((s == first && e == second) || (s == second && e == first)) {
            return k;
        }
    }
    return -1;
}

uint32_t Floor::AddLandmark(const Vector2& p) {
    FloorPoint point;
    FindFaceUnder(p, point);
    return landmarks_.AddNode(point);
}

uint32_t Floor::AddSegment(int a, int b) {
    return landmarks_.AddLink(a, b);
}

// ---------------------------------------------------------------------------------------
// Reading back

uint32_t Floor::GetVertex(int i, float& x, float& y, float& z) const {
    if (!IsVertex(i)) {
        return kStatusEFail;
    }
    x = vertices_[i].x;
    y = vertices_[i].y;
    z = vertices_[i].z;
    return kStatusOk;
}

uint32_t Floor::GetFace(int i, int& a, int& b, int& c) const {
    if (!IsFace(i)) {
        return kStatusEFail;
    }
    a = faces_[i].vertex[0];
    b = faces_[i].vertex[1];
    c = faces_[i].vertex[2];
    return kStatusOk;
}

uint32_t Floor::GetLandmark(int i, float& x, float& y, int& face) const {
    if (i < 0 || i >= GetLandmarkCount()) {
        return kStatusEFail;
    }
    const FloorPoint& p = landmarks_.Nodes()[i].position;
    x = p.x;
    y = p.y;
    face = p.face;
    return kStatusOk;
}

// ---------------------------------------------------------------------------------------
// Queries

namespace {

Vector2 Horizontal(const FloorVertex& v) {
    return {v.x, v.y};
}

}  // namespace

const std::vector<Floor::FaceShape>& Floor::Shapes() const {
    if (shapes_.size() != faces_.size()) {
        shapes_.clear();
        shapes_.reserve(faces_.size());
        for (const FloorFace& f : faces_) {
            FaceShape shape;
            for (int k = 0; k < 3; ++k) {
                shape.corner[k] = Horizontal(vertices_[f.vertex[k]]);
            }
            shape.nz = f.plane.c;
            shape.winding = OrientationSign(shape.corner[0], shape.corner[1], shape.corner[2]);
            shapes_.push_back(shape);
        }
    }
    return shapes_;
}

bool Floor::FaceHolds(int face, const Vector2& p) const {
    const FaceShape& shape = Shapes()[face];
    return PointInTriangle2D(p, shape.corner[0], shape.corner[1], shape.corner[2], shape.nz);
}

int Floor::FindFaceUnderByScan(const Vector2& p) const {
    for (int i = 0; i < GetFaceCount(); ++i) {
        if (FaceHolds(i, p)) {
            return i;
        }
    }
    return -1;
}

bool Floor::FindFaceUnder(const Vector2& p, FloorPoint& out) const {
    out = {p.x, p.y, -1};
    // A coordinate that is not finite has no cell; the scan gives its answer.
    if (!faceIndexEnabled_ || !std::isfinite(p.x) || !std::isfinite(p.y)) {
        out.face = FindFaceUnderByScan(p);
        return out.face >= 0;
    }
    if (!faceGrid_.IsBuilt()) {
        std::vector<FaceBox> boxes(faces_.size());
        std::vector<bool> everywhere(faces_.size());
        for (int i = 0; i < GetFaceCount(); ++i) {
            const FaceShape& shape = Shapes()[i];
            const Vector2 &a = shape.corner[0], &b = shape.corner[1], &c = shape.corner[2];
            boxes[i] = {std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}),
                        std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y})};
            // A vertical face holds every point (PointInTriangle2D with nz = 0).
            everywhere[i] = !(shape.nz > 0.0f) && !(shape.nz < 0.0f);
        }
        faceGrid_.Build(boxes, everywhere);
    }
    // Both candidate lists ascend: walk them together so the lowest holding face wins.
    const FaceGrid::Candidates candidates = faceGrid_.Lookup(p);
    auto cell = candidates.cell.begin();
    auto everywhere = candidates.everywhere.begin();
    while (cell != candidates.cell.end() || everywhere != candidates.everywhere.end()) {
        int face;
        if (everywhere == candidates.everywhere.end() ||
            (cell != candidates.cell.end() && *cell < *everywhere)) {
            face = *cell++;
        } else {
            face = *everywhere++;
        }
        if (FaceHolds(face, p)) {
            out.face = face;
            return true;
        }
    }
    return false;
}

uint32_t Floor::ProjectOnFace(const FloorPoint& p, Vector3& out) const {
    if (!IsFace(p.face)) {
        return kStatusEFail;
    }
    const Plane& plane = faces_[p.face].plane;
    if (plane.c == 0.0f) {
        return kStatusEFail;
    }
    out = Vector3(p.x, p.y, (-plane.d - plane.a * p.x - plane.b * p.y) / plane.c);
    return kStatusOk;
}

bool Floor::IntersectFace(int face, const Segment3& s, float& t, Vector3& hit) const {
    if (!IsFace(face)) {
        return false;
    }
    float along = 0.0f;
    Vector3 point;
    if (!IntersectSegmentPlane(s, faces_[face].plane, along, point) ||
        !FaceHolds(face, {point.x, point.y})) {
        return false;
    }
    t = along;
    hit = point;
    return true;
}

bool Floor::IntersectSegment(const Segment3& s, FloorPoint& out) const {
    float best = 2.0f;
    bool found = false;
    for (int i = 0; i < GetFaceCount(); ++i) {
        float t = 0.0f;
        Vector3 hit;
        if (IntersectFace(i, s, t, hit) && t < best) {
            best = t;
            out = {hit.x, hit.y, i};
            found = true;
        }
    }
    return found;
}

void Floor::SetMarkersVisible(bool visible) {
    for (FloorMarker& marker : markers_) {
        marker.SetActive(visible);
    }
}
