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

#include "zeblibs/3d/vector2.h"
#include "zeblibs/3d/vector3.h"

class SceneObjectList;
class TextTokenizer;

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

class LandmarkGraph {
  public:
    virtual ~LandmarkGraph() = default;

    // Appends a node without links; kStatusOk.
    uint32_t AddNode(const FloorPoint& position);
    // Links i and j both ways with their horizontal distance. Duplicates are kept; i = j
    // gives the node two links of length 0. kStatusEFail for an index out of range.
    uint32_t AddLink(int i, int j);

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

    bool IsVertex(int i) const { return i >= 0 && i < GetVertexCount(); }
    bool IsFace(int i) const { return i >= 0 && i < GetFaceCount(); }

    std::vector<FloorVertex> vertices_;
    std::vector<FloorFace> faces_;
    LandmarkGraph landmarks_;
    SceneObjectList* objectList_ = nullptr;
    std::vector<FloorMarker> markers_;
    Vector3 origin_{0.0f, 0.0f, 0.0f};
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
