// Clipping against the view volume and the back-face tests.
#include "engine/d3d/clipping.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/core/cameras.h"
#include "engine/d3d/driver.h"
#include "engine/d3d/immediate3d.h"

namespace {

// Works because the ring size is a power of two: slot 15 + 1 wraps to 0. Equal start and end mean
// an empty ring, so at most 15 entries can be told apart from none.
constexpr uint32_t kRingMask = ClipRingSize - 1;
constexpr uint32_t kMaxIndexedVertices = 65536;  // indices are 16-bit
constexpr uint32_t kLastFogIndex = 255;

Immediate3DState& State() {
    return driverGlobals.immediate3D;
}

uint8_t CodeOf(int32_t index) {
    return State().currentCamera[index].clipCode;
}

// Top/bottom and left/right outcodes of a made point: the sign bit (-0.0 included) for
// top and left, strict comparisons for bottom and right.
uint8_t TopBottomCode(const Immediate3DVertex& v, bool parallel) {
    if (std::signbit(v.y))
        return ClipCodeTop;
    // In perspective the far edge of the volume widens with depth, so the limit is z itself; in
    // parallel it is the constant 1.
    return v.y > (parallel ? 1.0f : v.z) ? ClipCodeBottom : 0;
}

uint8_t LeftRightCode(const Immediate3DVertex& v, bool parallel) {
    if (std::signbit(v.x))
        return ClipCodeLeft;
    return v.x > (parallel ? 1.0f : v.z) ? ClipCodeRight : 0;
}

// Where along the edge from o (t = 0) to i (t = 1) the plane lies.
float PlaneParameter(uint8_t planeBit, bool parallel, const Immediate3DVertex& o,
                     const Immediate3DVertex& i) {
    const Immediate3DState& s = State();
    // Each case divides the outside end's distance to the plane by the change in that distance
    // along the edge. In perspective the bottom plane is y = z, so the distance is y - z: from y
    // 3, z 2 to y 1, z 2 it goes from 1 to -1, and t is 0.5.
    switch (planeBit) {
        case ClipCodeNear:
            return (s.nearClip - o.z) / (i.z - o.z);
        case ClipCodeFar:
            return (s.farClip - o.z) / (i.z - o.z);
        case ClipCodeTop:
            return o.y / (o.y - i.y);
        case ClipCodeBottom:
            return parallel ? (1.0f - o.y) / (i.y - o.y)
                            : (o.y - o.z) / ((o.y - o.z) - (i.y - i.z));
        case ClipCodeLeft:
            return o.x / (o.x - i.x);
        default:  // right
            return parallel ? (1.0f - o.x) / (i.x - o.x)
                            : (o.x - o.z) / ((o.x - o.z) - (i.x - i.z));
    }
}

// The intersection of one plane under one projection.
template <uint8_t PlaneBit, bool Parallel>
uint8_t Intersect(int32_t made, int32_t outside, int32_t inside) {
    Immediate3DState& s = State();
    const Immediate3DVertex& o = s.currentCamera[outside];
    const Immediate3DVertex& i = s.currentCamera[inside];
    // The plane and projection are template arguments, so each table entry is a function for one
    // case.
    float t = PlaneParameter(PlaneBit, Parallel, o, i);
    if (std::isnan(t))
        t = 0.0f;  // both ends on the plane's zero (-0.0 against +0.0)
    Immediate3DVertex& n = s.currentCamera[made];
    const auto lerp = [t](float a, float b) { return a + (b - a) * t; };
    n.x = lerp(o.x, i.x);
    n.y = lerp(o.y, i.y);
    n.z = lerp(o.z, i.z);
    n.u = lerp(o.u, i.u);
    n.v = lerp(o.v, i.v);
    uint8_t code = 0;
    switch (PlaneBit) {
        case ClipCodeNear:
        case ClipCodeFar:
            // The coordinate is set to the plane exactly, because the interpolated value may miss
            // it by a rounding error. The new point can still lie beyond the side planes, so those
            // codes are worked out afresh for the later groups.
            n.z = PlaneBit == ClipCodeNear ? s.nearClip : s.farClip;
            code = PlaneBit | TopBottomCode(n, Parallel) | LeftRightCode(n, Parallel);
            break;
        case ClipCodeTop:
        case ClipCodeBottom:
            n.y = PlaneBit == ClipCodeTop ? 0.0f : (Parallel ? 1.0f : n.z);
            // Left and right are still to be clipped and are tested anew. The near and far bits
            // come from the outside end; that group is finished, so they cause no further cut.
            code =
                static_cast<uint8_t>((o.clipCode & 0xF0) + PlaneBit + LeftRightCode(n, Parallel));
            break;
        default:
            n.x = PlaneBit == ClipCodeLeft ? 0.0f : (Parallel ? 1.0f : n.z);
            // Everything but the left and right bits is inherited from the outside end. If that
            // end was made on the top plane (4), a left cut gives 4 + 1 = 5, which
            // ProjectMadeVertices does not take for a point on the top edge.
            code = static_cast<uint8_t>((o.clipCode & 0xFC) + PlaneBit);
            break;
    }
    n.clipCode = code;
    // Of the screen values only the colour is made here. The rest waits for ProjectMadeVertices,
    // so vertices cut away by a later plane are not projected for nothing.
    s.currentScreen[made].colour =
        ClipInterpolateColour(s.currentScreen[outside].colour, s.currentScreen[inside].colour, t);
    return code;
}

// Ordered by the bit number of each clip code, which ClipIntersection uses as the index.
template <bool Parallel>
constexpr ClipIntersectFunction kIntersections[] = {
    Intersect<ClipCodeLeft, Parallel>, Intersect<ClipCodeRight, Parallel>,
    Intersect<ClipCodeTop, Parallel>,  Intersect<ClipCodeBottom, Parallel>,
    Intersect<ClipCodeNear, Parallel>, Intersect<ClipCodeFar, Parallel>,
};

// A new vertex of the current level, or -1 when the room reserved before the clip (or
// the reach of 16-bit indices) is used up.
int32_t MakeVertex() {
    Immediate3DState& s = State();
    Immediate3DTransformLevel* level = s.currentLevel;
    // The comparison keeps the unsigned subtraction from wrapping. With capacity 1000 and first
    // vertex 990 there is room for 10, so a used count of 10 already gives -1.
    const uint32_t room = s.capacity > level->firstVertex
                              ? std::min(s.capacity - level->firstVertex, kMaxIndexedVertices)
                              : 0;
    if (level->usedCount >= room)
        return -1;
    return static_cast<int32_t>(level->usedCount++);
}

// The fog index of a made vertex: strict tests against the fog start and end; a product
// that is no number (0 x infinity when the fog distance equals the far clip) takes 0.
uint32_t MadeFogIndex(float z) {
    const DriverFogState& fog = driverGlobals.fog;
    if (z < fog.start)
        return 0;
    if (z > fog.cachedFar)
        return kLastFogIndex;
    const float index = (z - fog.start) * fog.linearScale;
    // Written as a negated test so that a NaN, for which every comparison is false, also takes 0.
    if (!(index >= 0.0f))
        return 0;
    if (index >= static_cast<float>(kLastFogIndex))
        return kLastFogIndex;
    return static_cast<uint32_t>(index);
}

// Screen values of the made vertices in the ring, straight onto their edge or depth.
void ProjectMadeVertices(const int32_t* ring, uint32_t start, uint32_t end, bool parallel) {
    Immediate3DState& s = State();
    for (uint32_t k = start; k != end; k = (k + 1) & kRingMask) {
        const Immediate3DVertex& c = s.currentCamera[ring[k]];
        const uint32_t code = c.clipCode & ClipCodeAll;
        // A zero code marks one of the caller's vertices, which keeps its screen values. One with
        // a plane bit set has been cut away by that plane's pass, while a made vertex carries at
        // least the bit of its own plane.
        if (code == 0)
            continue;
        Immediate2DVertex& out = s.currentScreen[ring[k]];
        const float rhw = parallel ? 1.0f : 1.0f / c.z;
        out.reciprocalW = rhw;
        out.specular = driverGlobals.fog.specular[MadeFogIndex(c.z)];
        const float scale = parallel ? 1.0f : rhw;
        // The exact edge is used instead of the product, whose rounding could land beside it. Left
        // and right are clipped last, so a bit found here means the vertex was made on that edge.
        if ((code & 3) == ClipCodeRight)
            out.x = s.xOffset + s.width;
        else if ((code & 3) == ClipCodeLeft)
            out.x = s.xOffset;
        else
            out.x = s.xOffset + s.width * c.x * scale;
        // The match includes the left and right bits, so a side-plane vertex with an inherited top
        // or bottom bit falls through to the ordinary projection.
        if ((code & 15) == ClipCodeBottom)
            out.y = s.yOffset + s.height;
        else if ((code & 15) == ClipCodeTop)
            out.y = s.yOffset;
        else
            out.y = s.yOffset + s.height * c.y * scale;
        // Exact depth is likewise given only when near or far is the sole bit; a mixed code has
        // its depth computed.
        if (code == ClipCodeFar)
            out.z = s.zBufferFar;
        else if (code == ClipCodeNear)
            out.z = s.zBufferNear;
        else
            out.z = parallel ? s.zScale * c.z + s.zShift : s.zScale * rhw + s.zShift;
        out.u = c.u;
        out.v = c.v;
    }
}

uint8_t RingOr(const int32_t* ring, uint32_t start, uint32_t end) {
    uint8_t codes = 0;
    for (uint32_t k = start; k != end; k = (k + 1) & kRingMask)
        codes |= CodeOf(ring[k]);
    return codes;
}

using PlanePass = uint32_t (*)(int32_t* ring, uint32_t* start, uint32_t* end, uint8_t planeBit,
                               ClipIntersectFunction intersect);

// The plane groups in clipping order; false when fewer than `least` vertices are left.
bool ClipAgainstPlanes(int32_t* ring, uint32_t* start, uint32_t* end, bool parallel, PlanePass pass,
                       uint32_t least) {
    struct Group {
        uint8_t planes[2];
    };
    constexpr Group kGroups[] = {
        {{ClipCodeNear, ClipCodeFar}},
        {{ClipCodeTop, ClipCodeBottom}},
        {{ClipCodeLeft, ClipCodeRight}},
    };
    const uint32_t projection = parallel ? CameraProjectionParallel : CameraProjectionPerspective;
    // The codes are gathered again after each group because cuts against near and far make
    // vertices that may lie outside the side planes, even where no original vertex did.
    uint8_t codes = RingOr(ring, *start, *end);
    for (const Group& group : kGroups) {
        if ((codes & (group.planes[0] | group.planes[1])) == 0)
            continue;
        for (const uint8_t plane : group.planes) {
            // A pass that runs out of room returns 0, which is below the minimum, so it drops the
            // primitive just as a complete cut does.
            if ((codes & plane) != 0 &&
                pass(ring, start, end, plane, ClipIntersection(plane, projection)) < least) {
                return false;
            }
        }
        codes = RingOr(ring, *start, *end);
    }
    return true;
}

void ClipTriangleWith(int32_t i0, int32_t i1, int32_t i2, bool parallel) {
    Immediate3DState& s = State();
    int32_t ring[ClipRingSize] = {i0, i1, i2};
    uint32_t start = 0;
    uint32_t end = 3;
    if (!ClipAgainstPlanes(ring, &start, &end, parallel, ClipPolygonAgainstPlane, 3))
        return;
    ProjectMadeVertices(ring, start, end, parallel);
    if (Immediate3DGouraudFlag == 0) {
        // Rotate i0 to the front; failing that, the first made vertex takes its colour.
        const uint32_t count = (end - start) & kRingMask;
        // Indices from vertexCount upwards are made vertices. Only those may be recoloured, since
        // the caller's vertices can belong to other triangles.
        const auto original = static_cast<int32_t>(s.currentLevel->vertexCount);
        // Example with vertexCount 10 and i0 = 4 cut off: the ring 7, 10, 11, 5 turns once to 10,
        // 11, 5, 7, and vertex 10 takes the colour of 4. Turning keeps the cyclic order, so the
        // winding does not change.
        for (uint32_t turn = 0; turn < count && ring[start] != i0; ++turn) {
            if (ring[start] >= original) {
                s.currentScreen[ring[start]].colour = s.currentScreen[i0].colour;
                break;
            }
            ring[end] = ring[start];
            start = (start + 1) & kRingMask;
            end = (end + 1) & kRingMask;
        }
    }
    // A convex polygon of n vertices gives n - 2 triangles around the first: five give (0,1,2),
    // (0,2,3) and (0,3,4).
    for (uint32_t k = (start + 1) & kRingMask; ((k + 1) & kRingMask) != end;
         k = (k + 1) & kRingMask) {
        s.appendTriangle(ring[start], ring[k], ring[(k + 1) & kRingMask]);
    }
}

void ClipLineWith(int32_t i0, int32_t i1, bool parallel) {
    Immediate3DState& s = State();
    int32_t ring[ClipRingSize] = {i0, i1};
    uint32_t start = 0;
    uint32_t end = 2;
    if (!ClipAgainstPlanes(ring, &start, &end, parallel, ClipSegmentAgainstPlane, 2))
        return;
    ProjectMadeVertices(ring, start, end, parallel);
    const int32_t a = ring[start];
    const int32_t b = ring[(start + 1) & kRingMask];
    // The ends may arrive in either order, as each segment pass reverses them. That matters only
    // for flat shading, where the first index appended has to carry i0's colour.
    if (Immediate3DGouraudFlag != 0 || a == i0) {
        s.appendLine(a, b);
    } else if (b == i0) {
        s.appendLine(b, a);
    } else if (a == i1) {
        // i0 was cut away and b replaces it. b goes first with i0's colour, which leaves the
        // caller's vertex i1 untouched.
        s.currentScreen[b].colour = s.currentScreen[i0].colour;
        s.appendLine(b, a);
    } else {
        // Both ends are made vertices, so either may be recoloured.
        s.currentScreen[a].colour = s.currentScreen[i0].colour;
        s.appendLine(a, b);
    }
}

// The cross product's z of (p0 - p1) and (p2 - p1).
float ScreenWinding(float x0, float y0, float x1, float y1, float x2, float y2) {
    return (x0 - x1) * (y2 - y1) - (y0 - y1) * (x2 - x1);
}

}  // namespace

ClipIntersectFunction ClipIntersection(uint8_t planeBit, uint32_t projection) {
    // The bit number is the table index. A zero code gives 32 and is refused by the range test, as
    // are the two unused high bits.
    const size_t plane = static_cast<size_t>(std::countr_zero(static_cast<uint32_t>(planeBit)));
    if (plane >= 6)
        return nullptr;
    return projection == CameraProjectionParallel ? kIntersections<true>[plane]
                                                  : kIntersections<false>[plane];
}

uint32_t ClipInterpolateColour(uint32_t outside, uint32_t inside, float t) {
    // Values of t outside 0..1 are clamped, and a NaN fails both tests and leaves n at 0, the
    // outside colour.
    const float scaled = 255.0f * t;
    int32_t n = 0;
    if (scaled >= 255.0f)
        n = 255;
    else if (scaled > 0.0f)
        n = static_cast<int32_t>(scaled);
    uint32_t colour = 0;
    // Example for one channel, outside 200, inside 100, t 0.5: n is 127, -12700 >> 8 is -50, and
    // the result is 150. Since n stays below 256, the result lies between both ends and cannot
    // spill into the next channel.
    for (int shift = 0; shift < 32; shift += 8) {
        const auto o = static_cast<int32_t>((outside >> shift) & 0xFF);
        const auto i = static_cast<int32_t>((inside >> shift) & 0xFF);
        // An arithmetic shift: the floor of a negative difference.
        const int32_t channel = o + (((i - o) * n) >> 8);
        colour |= static_cast<uint32_t>(channel) << shift;
    }
    return colour;
}

// Walks the polygon's edges and appends the output behind the input in the same ring; the old end
// then becomes the new start. The polygon keeps its cyclic order but begins with its former last
// vertex, if that one is inside.
uint32_t ClipPolygonAgainstPlane(int32_t* ring, uint32_t* start, uint32_t* end, uint8_t planeBit,
                                 ClipIntersectFunction intersect) {
    const uint32_t first = *start;
    const uint32_t last = *end;
    const uint32_t count = (last - first) & kRingMask;
    uint32_t written = 0;
    // Whether the next output slot still holds an input not read yet (after step j).
    const auto put = [&](int32_t index, uint32_t j) {
        // Output may reuse slots only up to the input already read. With 9 inputs, step 0 can
        // write 8 entries, the last one into the slot just read; a ninth would overwrite input 1,
        // so the pass fails.
        if (count + written > ClipRingSize + j)
            return false;
        ring[(last + written++) & kRingMask] = index;
        return true;
    };
    // Starting from the last vertex makes the closing edge the first one handled.
    int32_t previous = ring[(last - 1) & kRingMask];
    for (uint32_t j = 0; j < count; ++j) {
        const int32_t current = ring[(first + j) & kRingMask];
        const bool previousInside = (CodeOf(previous) & planeBit) == 0;
        const bool currentInside = (CodeOf(current) & planeBit) == 0;
        if (previousInside && !put(previous, j))
            return 0;
        if (previousInside != currentInside) {
            const int32_t made = MakeVertex();
            if (made < 0 || !put(made, j))
                return 0;
            // The outside end is passed first whichever way the edge is walked. Two triangles that
            // share an edge walk it in opposite directions, yet compute the same point and leave
            // no crack.
            intersect(made, previousInside ? current : previous,
                      previousInside ? previous : current);
        }
        previous = current;
    }
    *start = last;
    *end = (last + written) & kRingMask;
    return (*end - *start) & kRingMask;
}

uint32_t ClipSegmentAgainstPlane(int32_t* ring, uint32_t* start, uint32_t* end, uint8_t planeBit,
                                 ClipIntersectFunction intersect) {
    const int32_t a = ring[*start];
    const int32_t b = ring[(*start + 1) & kRingMask];
    const bool aInside = (CodeOf(a) & planeBit) == 0;
    const bool bInside = (CodeOf(b) & planeBit) == 0;
    uint32_t out = *end;
    // Writes b, then a made vertex if the line crosses the plane, then a. Two of these are written
    // when any end is inside, and none when both are outside.
    if (bInside)
        ring[out++ & kRingMask] = b;
    if (aInside != bInside) {
        const int32_t made = MakeVertex();
        if (made < 0)
            return 0;
        ring[out++ & kRingMask] = made;
        intersect(made, aInside ? b : a, aInside ? a : b);
    }
    if (aInside)
        ring[out++ & kRingMask] = a;
    // out is not masked until after this subtraction, so the count is right even when the slots
    // wrap around.
    const uint32_t left = out - *end;
    *start = *end;
    *end = out & kRingMask;
    return left;
}

void ClipTriangle(int32_t i0, int32_t i1, int32_t i2) {
    ClipTriangleWith(i0, i1, i2, false);
}

void ClipTriangleParallel(int32_t i0, int32_t i1, int32_t i2) {
    ClipTriangleWith(i0, i1, i2, true);
}

void ClipLine(int32_t i0, int32_t i1) {
    ClipLineWith(i0, i1, false);
}

void ClipLineParallel(int32_t i0, int32_t i1) {
    ClipLineWith(i0, i1, true);
}

int32_t ClipTestBackFaceCamera(int32_t i0, int32_t i1, int32_t i2) {
    const Immediate3DVertex* v = State().currentCamera;
    const Immediate3DVertex& v0 = v[i0];
    const Immediate3DVertex& v1 = v[i1];
    const Immediate3DVertex& v2 = v[i2];
    const float ax = v0.x - v1.x, ay = v0.y - v1.y, az = v0.z - v1.z;
    const float bx = v2.x - v1.x, by = v2.y - v1.y, bz = v2.z - v1.z;
    // The triple product of v0 with the triangle's normal tells on which side of its plane the
    // eye, at the origin, lies. For (1,0,1), (0,0,1), (0,1,1) it is 1, and the triangle is kept.
    const float side =
        v0.x * (ay * bz - az * by) + v0.y * (az * bx - ax * bz) + v0.z * (ax * by - ay * bx);
    // Read as an integer, a float is above zero only when its sign bit is clear and it is not
    // +0.0. A triangle seen exactly edge-on is therefore dropped.
    return std::bit_cast<int32_t>(side) > 0 ? 0 : 1;
}

int32_t ClipTestBackFaceScreen(int32_t i0, int32_t i1, int32_t i2) {
    const Immediate2DVertex* v = State().currentScreen;
    // Works on projected positions, so all three vertices need valid screen values. A triangle
    // with no area on screen is dropped.
    const float w = ScreenWinding(v[i0].x, v[i0].y, v[i1].x, v[i1].y, v[i2].x, v[i2].y);
    return std::bit_cast<int32_t>(w) > 0 ? 0 : 1;
}

int32_t ClipTestBackFaceParallel(int32_t i0, int32_t i1, int32_t i2) {
    const Immediate3DVertex* v = State().currentCamera;
    // Without a perspective division, camera x and y already give the winding, so no screen values
    // are needed.
    const float w = ScreenWinding(v[i0].x, v[i0].y, v[i1].x, v[i1].y, v[i2].x, v[i2].y);
    // Only the sign bit counts here: unlike in the other two tests, a result of +0.0 keeps the
    // triangle.
    return std::signbit(w) ? 1 : 0;
}
