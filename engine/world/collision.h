// Intersection queries: which leaf sectors, model instances and triangles a point, a
// line segment, a sphere, a box or a model instance (its world bounding sphere) meets.
//
//   Intersection query{};
//   query.type = IntersectionTypeLine;
//   query.line = Line{start, end};
//   WorldForAllTriangleIntersections(world, &query, OnTriangle, &results);
//
// Every query calls back until the callback returns null, which ends the whole query at
// once (the query still answers normally). The world queries walk the world's BSP tree
// with fixed stacks on the call stack; the triangle queries walk each leaf's collision
// tree; the instance queries walk the ties of each leaf's collision instances (instances
// without the collision flag are never met) and report each instance once per query,
// through the engine's intersection query stamp. A callback must therefore not start
// another instance or triangle query while one runs; it may remove ties.
//
// What each callback's parameter means:
// - instances met by a line: the line parameter of the point nearest the instance's
//   centre (any value when the line starts inside the sphere);
// - instances met by a point, sphere or instance: the distance of the centres divided
//   by the sum of the radii; by a box: 0;
// - triangles met by a line: the line parameter of the hit, in [0, 1];
// - triangles met by a sphere: the centre's signed distance from the triangle's plane
//   (positive on its front) divided by the radius (0 for a radius of 0); by a box: 0.
//
// Failures: a type the query does not answer records WorldErrorIntersectionType and
// answers null; a sphere or box reaching below 0 on an axis (the walks compare plain
// coordinates, which are non-negative in a world) records WorldErrorNegativeCoordinate
// and calls nothing; so does a sphere of negative radius, with ErrorInvalidParameter
// ("Negative Sphere radius"). Nothing here checks the modules or its arguments.
//
// The three triangle tests are pure functions used by the queries and by
// ModelInstanceForAllTriangleIntersections (the triangles of one instance's geometry,
// in its model space).
#pragma once

#include <cstdint>

#include "engine/core/math.h"

struct ModelInstance;
struct World;
struct WorldSector;

enum IntersectionType : int32_t {
    IntersectionTypeLine = 1,
    IntersectionTypePoint = 2,
    IntersectionTypeSphere = 3,
    IntersectionTypeBox = 4,
    IntersectionTypeModelInstance = 5,  // the instance's world bounding sphere
};

struct Intersection {
    union {
        Line line;
        Vec3 point;
        Sphere sphere;
        BBox box;
        ModelInstance* instance;
    };
    int32_t type;  // IntersectionType
};

// A triangle met by a triangle query, valid only during the callback: its unit normal
// ((B - A) x (C - A) made unit), a copy of A, its index in its leaf's (or geometry's)
// triangle array, and its three vertex positions in order.
struct TriangleHit {
    Vec3 normal;
    Vec3 vertex0;
    int32_t index;
    const Vec3* vertices[3];
};

using SectorIntersectionCallback = WorldSector* (*)(Intersection* intersection, WorldSector* sector,
                                                    void* data);
// sector: the leaf in which the instance was met.
using ModelInstanceIntersectionCallback = ModelInstance* (*)(Intersection* intersection,
                                                             WorldSector* sector,
                                                             ModelInstance* instance,
                                                             float parameter, void* data);
using WorldTriangleIntersectionCallback = TriangleHit* (*)(Intersection* intersection,
                                                           WorldSector* sector, TriangleHit* hit,
                                                           float parameter, void* data);
using ModelTriangleIntersectionCallback = TriangleHit* (*)(Intersection* intersection,
                                                           TriangleHit* hit, float parameter,
                                                           void* data);

// The leaves met: point (the leaves whose side of every plane holds it), line (in the
// order of the line), sphere (every leaf: the sphere does not narrow the walk, so a
// radius of 0 meets them all), model instance (the leaves it is tied to). The world, or
// null for another type.
World* WorldForAllSectorIntersections(World* world, Intersection* intersection,
                                      SectorIntersectionCallback callback, void* data);
// The collision instances met: point, line, sphere, box, model instance (the leaves the
// query instance is tied to are searched, the query instance left out). The world, or
// null for another type.
World* WorldForAllModelInstanceIntersections(World* world, Intersection* intersection,
                                             ModelInstanceIntersectionCallback callback,
                                             void* data);
// The leaf triangles met, through each leaf's collision tree (a leaf without one has
// none): line, sphere, box, model instance. The world, or null for another type.
World* WorldForAllTriangleIntersections(World* world, Intersection* intersection,
                                        WorldTriangleIntersectionCallback callback, void* data);

// The triangles of the instance's geometry met by a line, a sphere or a model instance's
// world sphere, in triangle order, in the instance's model space (the query is brought
// there through the inverse of its frame's world matrix; the parameters are those of the
// world-space query). The vertices are those of the morph target the instance shows, or
// blended per triangle between two targets. An instance without a frame or a geometry is
// refused (ErrorInvalidArgument); a point or a box records WorldErrorIntersectionType.
// The instance, or null.
ModelInstance* ModelInstanceForAllTriangleIntersections(ModelInstance* instance,
                                                        Intersection* intersection,
                                                        ModelTriangleIntersectionCallback callback,
                                                        void* data);

// The walk the line queries use: leaf(first, leaf, segment, data) for every leaf the
// segment S..E reaches, in the order of the segment, with the part of the segment that
// lies on the leaf's side of each plane on the way (a part always starts where the
// segment entered). Null from leaf ends the walk. The world.
using WorldLineLeafFunction = void* (*)(void* first, WorldSector* leaf, const Line* segment,
                                        void* data);
World* WorldLineWalk(World* world, const Line* line, WorldLineLeafFunction leaf, void* first,
                     void* data);

// Triangle tests. A, B, C are the vertices in their stored order, n = (B - A) x (C - A).
// A line from start along the unit direction for length: hits only a triangle whose n
// points against the direction. 1 with *parameter := the hit's fraction of the length
// in [0, 1], else 0. A direction of length 0 never hits.
int32_t IntersectLineTriangleOneSided(const Vec3* start, const Vec3* direction, float length,
                                      const Vec3* a, const Vec3* b, const Vec3* c,
                                      float* parameter);
// 1 when the sphere meets the triangle, with *distance := the centre's signed distance
// from its plane (positive on the side of *normal). *normal receives the unit normal as
// soon as the triangle passes the box test and is not degenerate.
int32_t IntersectSphereTriangle(const Sphere* sphere, const Vec3* a, const Vec3* b, const Vec3* c,
                                Vec3* normal, float* distance);
// 1 when the box meets the triangle. unitCube maps the box onto [-0.5, 0.5]^3
// (BBoxUnitCubeMatrix).
int32_t IntersectBoxTriangle(const BBox* box, const Vec3* a, const Vec3* b, const Vec3* c,
                             const Matrix* unitCube);
// The matrix that maps the box onto the cube [-0.5, 0.5]^3: translation by -(min + max) / 2,
// then a scale by 1 / (max - min) per axis. An axis on which the box is flat (or
// inverted) keeps a finite scale: its extent counts as a sliver of 2^-20 of its
// coordinates' size (at least 2^-20), so the test sees a thin slab, never an infinity.
Matrix* BBoxUnitCubeMatrix(Matrix* out, const BBox* box);

// The parts of the box test, in cube space.
// Bits of the twelve edge planes |x| + |y| = 1 etc. that the point lies beyond.
uint32_t CubeEdgeOutcodes(const Vec3* p);
// Bits of the eight corner planes |x| + |y| + |z| = 1.5 that the point lies beyond.
uint32_t CubeCornerOutcodes(const Vec3* p);
// The face bits of p + alpha (q - p), masked.
uint32_t CubeSegmentPointOutcodes(const Vec3* p, const Vec3* q, float alpha, uint32_t mask);
// 0 when the segment p..q meets the cube through one of the faces in code, else 1.
int32_t CubeSegmentTest(const Vec3* p, const Vec3* q, uint32_t code);
// 0 when p (in the triangle's plane) lies inside the triangle, else 1.
int32_t CubePointInTriangle(const Vec3* p, const Vec3* a, const Vec3* b, const Vec3* c);
