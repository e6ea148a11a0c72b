// Clipping against the view volume and the back-face tests of the immediate-3D module.
//
// The module hands a triangle or line to a clipper only when its vertices are neither all
// inside the view volume nor all outside one same plane. The clipper cuts it against the
// planes its vertices violate, in the order near, far, top, bottom, left, right (only
// the planes of the group some vertex violates; the OR of the codes is taken again
// between the groups), using a ring of 16 level-relative indices. Each vertex it makes
// takes the current level's next used index and is written into both arrays; its clip
// code records the plane it lies on, so that the final pass puts it exactly on that
// screen edge or depth (a side-plane vertex may also carry its neighbour's top or bottom
// bit without lying on that edge: it is then projected normally). What remains goes
// out as a fan of triangles or one line through the module's append slots; with flat
// shading the first vertex of what is appended carries i0's colour.
//
// Perspective volume: 0 <= x <= z, 0 <= y <= z, near <= z <= far (camera space);
// parallel: 0 <= x <= 1, 0 <= y <= 1, near <= z <= far. A clip that would make more
// vertices than the room reserved before it (or than 16-bit indices reach) draws nothing.
#pragma once

#include <cstdint>

constexpr uint32_t ClipRingSize = 16;

// The clippers (installed by Immediate3DSelectClipper).
void ClipTriangle(int32_t i0, int32_t i1, int32_t i2);
void ClipTriangleParallel(int32_t i0, int32_t i1, int32_t i2);
void ClipLine(int32_t i0, int32_t i1);
void ClipLineParallel(int32_t i0, int32_t i1);

// A plane's intersection: makes vertex made (camera and screen) on the edge from the
// outside vertex to the inside one and returns its clip code.
using ClipIntersectFunction = uint8_t (*)(int32_t made, int32_t outside, int32_t inside);

// One plane pass over the ring [start, end): the vertices left ((end - start) mod 16),
// or 0 when the pass cannot make a vertex it needs.
uint32_t ClipPolygonAgainstPlane(int32_t* ring, uint32_t* start, uint32_t* end, uint8_t planeBit,
                                 ClipIntersectFunction intersect);
// The same for the two ends ring[start], ring[start + 1] of a line (0, 1 or 2 left; the
// pass reverses their order).
uint32_t ClipSegmentAgainstPlane(int32_t* ring, uint32_t* start, uint32_t* end, uint8_t planeBit,
                                 ClipIntersectFunction intersect);

// The intersection of each plane (by clip-code bit) for a projection (1 perspective,
// 2 parallel).
ClipIntersectFunction ClipIntersection(uint8_t planeBit, uint32_t projection);

// The colour n/256 of the way from an outside to an inside colour, per channel:
// o + floor((i - o) * n / 256), n = the integer part of 255 * t.
uint32_t ClipInterpolateColour(uint32_t outside, uint32_t inside, float t);

// Back-face tests: 1 drops the triangle, 0 keeps it.
int32_t ClipTestBackFaceCamera(int32_t i0, int32_t i1, int32_t i2);
int32_t ClipTestBackFaceScreen(int32_t i0, int32_t i1, int32_t i2);
int32_t ClipTestBackFaceParallel(int32_t i0, int32_t i1, int32_t i2);
