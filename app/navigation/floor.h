// The walkable floor: a mesh of triangles in world coordinates (z up) whose faces know
// their neighbours across each edge, and a graph of landmarks joined by segments over
// which paths are planned.
//
// Building: AddVertex, AddFace (linked to the faces that share its edges), AddLandmark
// (placed on the face under it), AddSegment; or Load, which appends the records of a
// ".FLR" file. Indices are positions in insertion order, from 0; −1 means "none".
//
// Edge i of a face joins vertex[i] to vertex[(i + 1) mod 3]; neighbourFace[i] is the face
// across it and neighbourEdge[i] the same edge's index in that face, both −1 on the
// border. A face's plane normal is (B − A) × (C − A), not normalised: its z is positive
// for a face wound counter-clockwise seen from above, negative for one wound clockwise,
// and 0 for a vertical face, which contains every horizontal point.
//
// Queries: FindFaceUnder (the lowest-numbered face whose horizontal triangle holds the
// point, edges and corners included), ProjectOnFace (the height on a face's plane),
// IntersectSegment (the nearest face that a 3D segment meets; the lower face on a tie).
// The in-triangle test uses exact orientation signs, so a point on an edge shared by two
// faces is inside both and never falls between them.
//
// Status results are kStatusOk or kStatusEFail; a failed call changes nothing.
//
// Walking (z plays no part; only x and y count):
// - WalkStraight(from, to, path) appends from, every edge crossing of the segment (each
//   point carrying the face entered there) and to; it succeeds when it reaches a face
//   holding to. The faces come from exact orientation tests of their corners against the
//   directed line from → to, a corner on the line counting as left of it: the walk thus
//   follows the line moved an infinitesimal step to its right, never steps back, starts
//   in the face the line runs into at from (from may lie on an edge or a corner), and
//   crossing points lie on the edge crossed. It fails (false) at from's face −1, when it
//   leaves the floor (the last point appended is the crossing with face −1), and after
//   more crossings than the floor has faces (links that do not match the geometry).
// - WalkWithClearance(from, to, path, c) also asks for six probes on the floor (c behind
//   from, c ahead of to, c to either side of both) and for the two side lines, c to the
//   left and right of the segment, to be walkable.
// - FindNearestLandmark(p, c): the nearest landmark that a walk from p reaches with
//   clearance c, else the nearest one a straight walk reaches; the lower index on equal
//   distances; −1 without landmarks, from off the floor, or when no walk reaches any.
// - LandmarkGraph::FindRoute(from, to, route): the shortest route over the links (labels
//   summed in double; bestCost of each reached node holds its label as a float; route.cost
//   is the float of the route's link lengths summed in walking order). from = to appends
//   to with cost 0; an unreachable goal leaves route untouched and still answers
//   kStatusOk; an index out of range answers kStatusEFail.
// - LandmarkGraph::FindRouteBetween(starts, goals, route): the same over several ends,
//   each start's cost counted before its first link and each goal's after its last: the
//   route of the least total, whose cost is that total. It is the one search: FindRoute
//   asks it for one start and one goal, both of cost 0.
// - FindPathWithClearance(from, to, path, c): with c ≠ 0 the goal first moves away from
//   the floor's border (steps of c / 10, at most 11, while probes c around it lie off the
//   floor and do not cancel out; to is updated). When the walk with clearance from → to
//   succeeds, its points are the path. Otherwise the route runs over the landmark graph
//   from a landmark that from reaches to one that reaches to (FindNearestLandmark's
//   choice, or another reached with the clearance among the six nearest, whichever gives
//   the shortest whole way), and from → landmarks → goal is appended as straight walks.
//   kStatusGoalNotProjectable (nothing done) when to's face is −1 or vertical;
//   kStatusEFail, path untouched, when no landmark is reached from either end, no route
//   joins them, or a walk along the route fails. Every segment of a path found lies
//   on the floor.
// - SmoothPath(path, step, c) first shortens the path's end by walks with clearance to
//   the last point from ever earlier points, then pulls it straight from the start in
//   steps along the path (skipped for a step ≤ 0); each phase looks on past two failed
//   walks in a row. A walk replaces a part of the path only when it is shorter, and the
//   pieces of cut segments left on either side walk as well: smoothing never lengthens a
//   path, and a path on the floor stays on it.
//
// FindFaceUnder looks its candidates up in a uniform grid over the faces, built when
// first needed after faces were added; every candidate is tested and the lowest index
// wins, so the answer is the one of a scan over all faces. SetFaceIndexEnabled(false)
// makes it scan (for tests and benchmarks).
//
// The ".FLR" file, read with the TextTokenizer: four sections in this order, each a
// count line "key" : n then n records; record i starts with i : and gives each field as
// key : value.
//     "Num vertices" : n     i : x : real  y : real  z : real
//     "Num faces" : n        i : A : int  B : int  C : int       (vertex indices)
//     "Num landmarks" : n    i : x : real  y : real  name : string (read, not kept)
//     "Num segments" : n     i : A : int  B : int                (landmark indices)
// Keys with a blank, and values with a sign or a decimal point, must be quoted. A
// negative count means none. The first mismatch, unreadable value, index outside what
// is loaded so far, or coordinate that is not a finite float stops the load with
// kStatusEFail; the records before it stay. An empty landmark name is allowed. Nothing
// after the last segment is read.
#pragma once

#include <cstdint>
#include <vector>

#include "app/navigation/face_grid.h"
#include "app/navigation/floor_records.h"
#include "zeblibs/3d/vector2.h"
#include "zeblibs/3d/vector3.h"

class Path;
class PathWalker;
class SceneObjectList;
class TextTokenizer;

// What FindPathWithClearance answers when the goal cannot be lifted onto its face.
inline constexpr uint32_t kStatusGoalNotProjectable = 1;

// A horizontal position and the face that holds it (−1 for none).
struct FloorPoint {
    float x;
    float y;
    int face;
};

// a x + b y + c z + d = 0.
struct Plane {
    float a, b, c, d;
};

struct Segment3 {
    Vector3 start;
    Vector3 end;
};

struct Segment2 {
    Vector2 start;
    Vector2 end;
};

struct FloorVertex {
    float x, y, z;
    std::vector<int> faces;  // the faces using this vertex, in the order they were added
};

struct FloorFace {
    int vertex[3];
    int neighbourFace[3];
    int neighbourEdge[3];
    Plane plane;
};

struct LandmarkLink {
    float length;  // horizontal distance to the other end
    int node;      // the other end
};

struct LandmarkNode {
    FloorPoint position;
    std::vector<LandmarkLink> links;
    float bestCost;  // the route search's label, set by the search before use
};

// A landmark where a route may start or end, and the cost of getting there (or on from
// there).
struct LandmarkEnd {
    int node;
    double cost;
};

// Landmark indices in walking order and the route's length.
struct LandmarkRoute {
    std::vector<int> nodes;
    float cost = 0.0f;
};

class LandmarkGraph {
  public:
    virtual ~LandmarkGraph() = default;

    // Appends a node without links; kStatusOk.
    uint32_t AddNode(const FloorPoint& position);
    // Links i and j both ways with their horizontal distance. Duplicates are kept; i = j
    // gives the node two links of length 0. kStatusEFail for an index out of range.
    uint32_t AddLink(int i, int j);
    // The shortest route from `from` to `to` (see the manual above).
    uint32_t FindRoute(int from, int to, LandmarkRoute& out);
    // The cheapest route from any of the starts to any of the goals, each end's cost
    // counted (see the manual above).
    uint32_t FindRouteBetween(const std::vector<LandmarkEnd>& starts,
                              const std::vector<LandmarkEnd>& goals, LandmarkRoute& out);

    int GetNodeCount() const { return static_cast<int>(nodes_.size()); }
    const std::vector<LandmarkNode>& Nodes() const { return nodes_; }
    std::vector<LandmarkNode>& Nodes() { return nodes_; }

  private:
    std::vector<LandmarkNode> nodes_;
};

// A marker shown on the floor; nothing adds any yet.
struct FloorMarker {
    bool visible = false;
    void SetActive(bool active) { visible = active; }
};

class Floor {
  public:
    Floor() = default;
    virtual ~Floor() = default;

    // Appends the contents of a ".FLR" file (see above).
    uint32_t Load(const char* path);

    uint32_t AddVertex(float x, float y, float z);
    // kStatusEFail, adding nothing, when an index is not a vertex.
    uint32_t AddFace(int a, int b, int c);
    // The first edge k of the face joining first and second in either direction; −1 when
    // none (or no such face).
    int FindEdge(int face, int first, int second) const;
    uint32_t AddLandmark(const Vector2& p);
    uint32_t AddSegment(int a, int b);

    int GetVertexCount() const { return static_cast<int>(vertices_.size()); }
    int GetFaceCount() const { return static_cast<int>(faces_.size()); }
    int GetLandmarkCount() const { return landmarks_.GetNodeCount(); }
    // The outputs are written only for an index in range; otherwise kStatusEFail.
    uint32_t GetVertex(int i, float& x, float& y, float& z) const;
    uint32_t GetFace(int i, int& a, int& b, int& c) const;
    uint32_t GetLandmark(int i, float& x, float& y, int& face) const;

    // out = (p.x, p.y, the first face holding p or −1); true when a face holds it.
    bool FindFaceUnder(const Vector2& p, FloorPoint& out) const;
    // (p.x, p.y, height of p's face plane there); kStatusEFail, out untouched, for face
    // −1 or a vertical face.
    uint32_t ProjectOnFace(const FloorPoint& p, Vector3& out) const;
    // Where the segment meets the face, at t in [0, 1] along it, inside the face seen
    // from above.
    bool IntersectFace(int face, const Segment3& s, float& t, Vector3& hit) const;
    // The nearest hit over all faces (smallest t, then lowest face); out is written only
    // when there is one.
    bool IntersectSegment(const Segment3& s, FloorPoint& out) const;

    // Walking and path finding (see the manual above).
    bool WalkStraight(const FloorPoint& from, const FloorPoint& to, Path& path) const;
    // The edge through which the directed line leaves the face (exact sides, a corner on
    // the line counting as left) and the crossing there, on the edge; false when the line
    // misses the face, or when its exit is excludedEdge.
    bool FindExitEdge(int face, const Segment2& line, int& edge, Vector2& point,
                      int excludedEdge) const;
    bool WalkWithClearance(const FloorPoint& from, const FloorPoint& to, Path& path,
                           float clearance) const;
    // Only x and y of the point count.
    int FindNearestLandmark(const Vector3& point, float clearance) const;
    uint32_t FindPathWithClearance(const FloorPoint& from, FloorPoint& to, Path& path,
                                   float clearance);
    // FindPathWithClearance with clearance 0: the goal does not move.
    uint32_t FindPath(const FloorPoint& from, const FloorPoint& to, Path& path);
    uint32_t SmoothPath(Path& path, float step, float clearance) const;

    // The face index of FindFaceUnder, on by default; off, every query scans all faces.
    void SetFaceIndexEnabled(bool enabled) { faceIndexEnabled_ = enabled; }

    void SetMarkersVisible(bool visible);
    // Kept for the owner; no floor operation reads them.
    void SetObjectList(SceneObjectList* list) { objectList_ = list; }
    SceneObjectList* GetObjectList() const { return objectList_; }
    void SetOrigin(const Vector3& origin) { origin_ = origin; }
    const Vector3& GetOrigin() const { return origin_; }

    // Read access for the walkers and the path finder.
    const std::vector<FloorVertex>& Vertices() const { return vertices_; }
    const std::vector<FloorFace>& Faces() const { return faces_; }
    const LandmarkGraph& Landmarks() const { return landmarks_; }
    LandmarkGraph& Landmarks() { return landmarks_; }

  private:
    static uint32_t ExpectKey(TextTokenizer& tokenizer, const char* key);

    // A face seen from above: its corners, the sign its in-face test takes (plane.c) and
    // its exact winding (+1 counter-clockwise, −1 clockwise, 0 for collinear corners).
    struct FaceShape {
        Vector2 corner[3];
        float nz;
        int winding;
    };
    using WalkPoints = std::vector<FloorPoint>;

    bool IsVertex(int i) const { return FloorIndexIsLoaded(i, GetVertexCount()); }
    bool IsFace(int i) const { return FloorIndexIsLoaded(i, GetFaceCount()); }
    // Rebuilt on first use after faces were added.
    const std::vector<FaceShape>& Shapes() const;
    const Vector2& Corner(int face, int k) const { return Shapes()[face].corner[k]; }
    // Whether the face holds p seen from above, edges and corners included.
    bool FaceHolds(int face, const Vector2& p) const;
    int FindFaceUnderByScan(const Vector2& p) const;

    // The walks behind WalkStraight and WalkWithClearance: points are appended to out
    // unless it is null (walks that only answer).
    bool Walk(const FloorPoint& from, const FloorPoint& to, WalkPoints* out) const;
    bool WalkClear(const FloorPoint& from, const FloorPoint& to, WalkPoints* out,
                   float clearance) const;
    // The clearance part of WalkWithClearance, once the straight walk has succeeded.
    bool ClearAround(const FloorPoint& from, const FloorPoint& to, float clearance) const;
    // The landmarks that a walk from the point (or, towards, to the point) reaches, with
    // their distances: the nearest one reached with the clearance and the others so
    // reached among the nearest few; else the nearest one reached without it; none when
    // no walk reaches any.
    std::vector<LandmarkEnd> ReachableLandmarks(const FloorPoint& point, float clearance,
                                                bool towards, int few) const;
    int ExitEdgeOf(int face, const Vector2& from, const Vector2& to) const;
    int WalkStartFace(int face, const Vector2& from, const Vector2& to, int& crossings) const;
    int FaceCrossedAround(int face, const Vector2& from, const Vector2& to) const;
    bool Located(const PathWalker& walker, FloorPoint& out) const;
    void MoveGoalFromBorder(Vector3 goal, FloorPoint& to, float clearance) const;

    std::vector<FloorVertex> vertices_;
    std::vector<FloorFace> faces_;
    LandmarkGraph landmarks_;
    SceneObjectList* objectList_ = nullptr;
    std::vector<FloorMarker> markers_;
    Vector3 origin_{0.0f, 0.0f, 0.0f};

    bool faceIndexEnabled_ = true;
    // Derived from the faces; cleared when a face is added, rebuilt when next needed.
    mutable std::vector<FaceShape> shapes_;
    mutable FaceGrid faceGrid_;
};

// (normal.x, normal.y, normal.z, −normal · point).
Plane MakePlane(const Vector3& normal, const Vector3& point);
// Where s meets the plane: t = (−d − n · start) / (n · (end − start)) within [0, 1] and
// hit = start (1 − t) + end t. False for a zero normal and for a segment parallel to
// the plane or lying in it.
bool IntersectSegmentPlane(const Segment3& s, const Plane& plane, float& t, Vector3& hit);
// Whether p lies in the triangle a, b, c seen from above, edges and corners included;
// nz is the sign of the triangle's normal z (its winding). Every point is inside when nz
// is 0.
bool PointInTriangle2D(const Vector2& p, const Vector2& a, const Vector2& b, const Vector2& c,
                       float nz);
// Where s1 and s2 cross, with cross(u, v) = u.x v.y − u.y v.x, d1 and d2 their directions,
// w = s2.start − s1.start and den = cross(d2, d1): false, writing nothing, for den = 0;
// else t1 = cross(d2, w) / den (along s1) and t2 = cross(d1, w) / den (along s2) are
// written, and when both lie in [0, 1] point = s2.start (1 − t2) + s2.end t2 and the
// result is true.
bool IntersectSegments2D(const Segment2& s1, const Segment2& s2, Vector2& point, float& t1,
                         float& t2);
