// The rasterizer's front end (see raster_setup.h for the conventions it fixes).
#include "platform/raster/raster_setup.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/raster/raster_setup_sink.h"

namespace platform {
namespace {

// Turns vertices into what back ends draw from: integer edge functions or major-axis ranges for
// coverage, and float planes for attributes. RasterSetUp validates the indices, then takes each
// primitive through fetching, the usability test, snapping and set-up, and passes the result to a
// sink. Triangles collect in a batch before they reach the sink, while lines go one by one.
// RasterDraw runs the same path with a sink that forwards to a back end. Coverage is decided in
// 64-bit integers on snapped positions, and planes are solved in double and narrowed last.
int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
    int64_t q = a / b;
    // Division truncates towards zero, so an inexact negative quotient is one too high: -17 / 16
    // gives -1, and the floor is -2. Positions left of or above the origin need this.
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

int64_t CeilDiv(int64_t a, int64_t b) {  // b > 0
    return -FloorDiv(-a, b);
}

// One vertex as the set-up uses it.
struct SetupVertex {
    // Positions are in 1/16 pixel, as RasterSnap returns them.
    int64_t x16;
    int64_t y16;
    double attr[kAttrCount];
};

RasterVertex Fetch(const RasterVertex* vertices, uint32_t index) {
    // The caller's array need not be aligned for floats.
    RasterVertex v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(vertices) + size_t{index} * sizeof(v),
                sizeof(v));
    return v;
}

bool Usable(const RasterVertex& v, bool textured, bool perspective) {
    // This test must come before the range test, because a NaN compares false with the guard band
    // and would pass it.
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
        return false;
    }
    // 2^24 pixels are 2^28 snapped units, so differences reach at most 2^29 and their products
    // 2^58.
    if (std::fabs(v.x) > kRasterGuardBand || std::fabs(v.y) > kRasterGuardBand) {
        return false;
    }
    // Texture values count only when the draw samples a texture, so junk in unused fields does not
    // drop a primitive.
    if (textured && (!std::isfinite(v.u) || !std::isfinite(v.v))) {
        return false;
    }
    return !(textured && perspective && !std::isfinite(v.reciprocalW));
}

// Attribute values of a vertex; colours from colourSource (the flat-shading vertex when flat).
SetupVertex Prepare(const RasterVertex& v, const RasterVertex& colourSource, bool textured,
                    bool perspective) {
    SetupVertex s;
    s.x16 = RasterSnap(v.x);
    s.y16 = RasterSnap(v.y);
    s.attr[kAttrZ] = v.z;
    s.attr[kAttrR] = (colourSource.diffuse >> 16) & 0xFF;
    s.attr[kAttrG] = (colourSource.diffuse >> 8) & 0xFF;
    s.attr[kAttrB] = colourSource.diffuse & 0xFF;
    s.attr[kAttrA] = colourSource.diffuse >> 24;
    // Fog comes from the vertex itself, not from colourSource, so it still varies across a
    // flat-shaded primitive.
    s.attr[kAttrFog] = v.specular >> 24;
    if (!textured) {
        // Constants give flat, finite planes whatever the unused texture fields hold.
        s.attr[kAttrU] = s.attr[kAttrV] = 0.0;
        s.attr[kAttrQ] = 1.0;
    } else if (perspective) {
        // u/w and v/w are linear across the screen where u and v are not; the pixel code divides
        // by Q to get u and v back.
        s.attr[kAttrU] = static_cast<double>(v.u) * v.reciprocalW;
        s.attr[kAttrV] = static_cast<double>(v.v) * v.reciprocalW;
        s.attr[kAttrQ] = v.reciprocalW;
    } else {
        s.attr[kAttrU] = v.u;
        s.attr[kAttrV] = v.v;
        s.attr[kAttrQ] = 1.0;
    }
    return s;
}

bool StorePlane(RasterPlane* plane, double a0, double dx, double dy) {
    plane->a0 = static_cast<float>(a0);
    plane->dx = static_cast<float>(dx);
    plane->dy = static_cast<float>(dy);
    // Tested after narrowing, since a value that is finite in double can still be too large for
    // float.
    return std::isfinite(plane->a0) && std::isfinite(plane->dx) && std::isfinite(plane->dy);
}

// Culled means there is nothing to cover; Skipped means a plane came out non-finite.
enum class SetupResult { Drawn, Culled, Skipped };

SetupResult SetupTriangle(SetupVertex v0, SetupVertex v1, SetupVertex v2,
                          const RasterTarget& target, RasterTriangle* t) {
    // Twice the signed area, exact in integers, so zero means that the snapped corners lie on one
    // line, even if the unsnapped ones did not.
    int64_t area2 = (v1.x16 - v0.x16) * (v2.y16 - v0.y16) - (v1.y16 - v0.y16) * (v2.x16 - v0.x16);
    if (area2 == 0) {
        return SetupResult::Culled;
    }
    // Both windings are drawn. Swapping two corners makes the area positive, which the edge signs
    // below rely on; v0 stays put as the plane origin.
    if (area2 < 0) {
        std::swap(v1, v2);
    }
    const SetupVertex* v[3] = {&v0, &v1, &v2};
    for (int k = 0; k < 3; ++k) {
        const SetupVertex& a = *v[k];
        const SetupVertex& b = *v[(k + 1) % 3];
        int64_t dx = b.x16 - a.x16;
        int64_t dy = b.y16 - a.y16;
        // E(p) = dx * (p.y - a.y) - dy * (p.x - a.x) is positive inside. A centre on a top
        // edge (dy = 0, dx > 0) or a left edge (dy < 0) counts as inside; elsewhere E must
        // be at least 1.
        bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        // One pixel is 16 snapped units, hence the factor 16 in both steps.
        t->edges[k].stepX = -16 * dy;
        t->edges[k].stepY = 16 * dx;
        // Because E is an integer, E >= 1 is the same as E - 1 >= 0. For a bottom edge from (64,
        // 64) to (0, 64), c is 4095 and stepY is -1024: row 3 gives 1023 and is covered, row 4
        // lies on the edge, gives -1 and is not.
        t->edges[k].c = dy * a.x16 - dx * a.y16 - (topLeft ? 0 : 1);
    }
    int64_t minX16 = std::min({v0.x16, v1.x16, v2.x16});
    int64_t maxX16 = std::max({v0.x16, v1.x16, v2.x16});
    int64_t minY16 = std::min({v0.y16, v1.y16, v2.y16});
    int64_t maxY16 = std::max({v0.y16, v1.y16, v2.y16});
    // Bounds of 5 to 40 give ceil(5 / 16) = 1 and floor(40 / 16) + 1 = 3, so pixels 1 and 2 are
    // visited.
    int64_t minX = std::max<int64_t>(CeilDiv(minX16, 16), target.clipLeft);
    int64_t maxX = std::min<int64_t>(FloorDiv(maxX16, 16) + 1, target.clipRight);
    int64_t minY = std::max<int64_t>(CeilDiv(minY16, 16), target.clipTop);
    int64_t maxY = std::min<int64_t>(FloorDiv(maxY16, 16) + 1, target.clipBottom);
    // Also catches a triangle that falls between centres: bounds of 1 to 15 give minX = maxX = 1.
    if (minX >= maxX || minY >= maxY) {
        return SetupResult::Culled;
    }
    t->minX = static_cast<int32_t>(minX);
    t->maxX = static_cast<int32_t>(maxX);
    t->minY = static_cast<int32_t>(minY);
    t->maxY = static_cast<int32_t>(maxY);
    t->originX16 = v0.x16;
    t->originY16 = v0.y16;

    double x1 = static_cast<double>(v1.x16 - v0.x16) / 16.0;
    double y1 = static_cast<double>(v1.y16 - v0.y16) / 16.0;
    double x2 = static_cast<double>(v2.x16 - v0.x16) / 16.0;
    double y2 = static_cast<double>(v2.y16 - v0.y16) / 16.0;
    double det = x1 * y2 - x2 * y1;
    for (int a = 0; a < kAttrCount; ++a) {
        double d1 = v1.attr[a] - v0.attr[a];
        double d2 = v2.attr[a] - v0.attr[a];
        // Solves d1 = dx * x1 + dy * y1 and d2 = dx * x2 + dy * y2 for the slopes. With corners at
        // offsets (4, 0) and (0, 4), det is 16; d1 = 8 and d2 = 0 then give dx = 2 and dy = 0.
        if (!StorePlane(&t->planes[a], v0.attr[a], (d1 * y2 - d2 * y1) / det,
                        (d2 * x1 - d1 * x2) / det)) {
            return SetupResult::Skipped;
        }
    }
    return SetupResult::Drawn;
}

SetupResult SetupLine(const SetupVertex& v0, const SetupVertex& v1, const RasterTarget& target,
                      RasterLine* l) {
    int64_t dx = v1.x16 - v0.x16;
    int64_t dy = v1.y16 - v0.y16;
    if (dx == 0 && dy == 0) {
        return SetupResult::Culled;
    }
    l->xMajor = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
    l->x0 = v0.x16;
    l->y0 = v0.y16;
    l->x1 = v1.x16;
    l->y1 = v1.y16;
    int64_t m0 = l->xMajor ? v0.x16 : v0.y16;
    int64_t m1 = l->xMajor ? v1.x16 : v1.y16;
    // Centres in [m0, m1) along the direction of the line.
    int64_t first = 0, last = 0;
    // The start is included and the end left out in either direction: 0 to 64 visits pixels 0 to
    // 3, and 64 to 0 visits 1 to 4.
    if (m1 > m0) {
        first = CeilDiv(m0, 16);
        last = CeilDiv(m1, 16) - 1;
    } else {
        first = FloorDiv(m1, 16) + 1;
        last = FloorDiv(m0, 16);
    }
    // Only the major axis is clipped here; the back end has to test the minor coordinate of each
    // pixel.
    int64_t clipLow = l->xMajor ? target.clipLeft : target.clipTop;
    int64_t clipHigh = (l->xMajor ? target.clipRight : target.clipBottom) - 1;
    first = std::max(first, clipLow);
    last = std::min(last, clipHigh);
    if (first > last) {
        return SetupResult::Culled;
    }
    l->first = static_cast<int32_t>(first);
    l->last = static_cast<int32_t>(last);
    l->origin16 = m0;
    // Never zero, because the longer axis is the major one and a line of no length has already
    // returned. It is negative for a line running backwards, which keeps dx the change per +1
    // pixel.
    double length = static_cast<double>(m1 - m0) / 16.0;
    for (int a = 0; a < kAttrCount; ++a) {
        if (!StorePlane(&l->planes[a], v0.attr[a], (v1.attr[a] - v0.attr[a]) / length, 0.0)) {
            return SetupResult::Skipped;
        }
    }
    return SetupResult::Drawn;
}

}  // namespace

int64_t RasterSnap(float value) {
    // value * 16 is exact in double; round half to even by hand so that the result does not
    // depend on the floating-point rounding mode.
    double scaled = static_cast<double>(value) * 16.0;
    double low = std::floor(scaled);
    double fraction = scaled - low;
    // The value must be finite and in range for this cast, so Usable has to run before Prepare.
    // Ties go to the even neighbour: 0.5 has low 0 and stays 0, 1.5 has low 1 and becomes 2, -0.5
    // has low -1 and becomes 0.
    int64_t result = static_cast<int64_t>(low);
    // Without a branch: whether the fraction passes a half is as good as random, and the
    // branch held 3 % of the set-up's time in a village frame.
    return result + static_cast<int64_t>((fraction > 0.5) | ((fraction == 0.5) & (result & 1)));
}

int32_t RasterLineMinor(const RasterLine& line, int32_t major) {
    int64_t m0 = line.xMajor ? line.x0 : line.y0;
    int64_t m1 = line.xMajor ? line.x1 : line.y1;
    int64_t n0 = line.xMajor ? line.y0 : line.x0;
    int64_t n1 = line.xMajor ? line.y1 : line.x1;
    int64_t dm = m1 - m0;
    int64_t dn = n1 - n0;
    // n(M) * dm, with M the centre's major coordinate in 1/16 pixel.
    int64_t scaled = n0 * dm + (int64_t{major} * 16 - m0) * dn;
    // FloorDiv needs a positive divisor; negating both terms keeps the ratio.
    if (dm < 0) {
        scaled = -scaled;
        dm = -dm;
    }
    // This is floor(n / 16 + 1/2) without a rounded division. With dm = 16, n = 8 gives 256 / 256
    // = 1, and n = -8 gives 0 / 256 = 0, so halves go up on both sides of zero.
    return static_cast<int32_t>(FloorDiv(scaled + 8 * dm, 16 * dm));
}

bool RasterSetUp(const RasterState& state, const RasterTarget& target, RasterPrimitive primitive,
                 const RasterVertex* vertices, uint32_t vertexCount, const uint16_t* indices,
                 uint32_t indexCount, const RasterSink& sink, RasterDrawStats* stats) {
    RasterDrawStats local{};
    RasterDrawStats& counts = stats != nullptr ? *stats : local;
    // Cleared before the checks, so a draw that fails reports zeros.
    counts = RasterDrawStats{};
    uint32_t n = indices != nullptr ? indexCount : vertexCount;
    if (indices != nullptr) {
        // The whole array is checked first, leftover indices included, so that a bad index fails
        // the draw before the sink has received anything.
        for (uint32_t i = 0; i < indexCount; ++i) {
            if (indices[i] >= vertexCount) {
                return false;
            }
        }
    }
    if (n > 0 && vertices == nullptr) {
        return false;
    }
    auto element = [&](uint32_t k) -> uint32_t { return indices != nullptr ? indices[k] : k; };
    const bool textured = RasterSamplesTexture(state);
    const bool perspective = textured && state.perspective;

    bool lines = primitive == RasterPrimitive::LineList || primitive == RasterPrimitive::LineStrip;
    uint32_t count = 0;
    switch (primitive) {
        case RasterPrimitive::LineList:
            count = n / 2;
            break;
        case RasterPrimitive::LineStrip:
            count = n >= 2 ? n - 1 : 0;
            break;
        case RasterPrimitive::TriangleList:
            count = n / 3;
            break;
        default:
            // The guard keeps the unsigned subtraction from wrapping when there are fewer than
            // three vertices.
            count = n >= 3 ? n - 2 : 0;
            break;
    }
    // Set-up triangles wait here for the sink, a batch at a time.
    constexpr uint32_t kBatch = kRasterSetUpBatch;
    RasterTriangle batch[kBatch];
    uint32_t batched = 0;
    for (uint32_t p = 0; p < count; ++p) {
        ++counts.primitives;
        uint32_t corner[3] = {0, 0, 0};
        uint32_t flat = 0;  // which corner gives the colour under flat shading
        switch (primitive) {
            case RasterPrimitive::LineList:
                corner[0] = 2 * p, corner[1] = 2 * p + 1;
                break;
            case RasterPrimitive::LineStrip:
                corner[0] = p, corner[1] = p + 1;
                break;
            case RasterPrimitive::TriangleList:
                corner[0] = 3 * p, corner[1] = 3 * p + 1, corner[2] = 3 * p + 2;
                break;
            case RasterPrimitive::TriangleStrip:
                // Every second strip triangle has the opposite winding; the order is left alone
                // because SetupTriangle accepts either.
                corner[0] = p, corner[1] = p + 1, corner[2] = p + 2;
                break;
            default:  // fan: (v0, v[k+1], v[k+2]) takes its flat colour from v[k+1]
                corner[0] = 0, corner[1] = p + 1, corner[2] = p + 2;
                flat = 1;
                break;
        }
        int corners = lines ? 2 : 3;
        RasterVertex v[3];
        bool usable = true;
        for (int k = 0; k < corners; ++k) {
            v[k] = Fetch(vertices, element(corner[k]));
            usable = usable && Usable(v[k], textured, perspective);
        }
        if (!usable) {
            ++counts.skipped;
            continue;
        }
        SetupVertex s[3];
        for (int k = 0; k < corners; ++k) {
            s[k] = Prepare(v[k], state.gouraud ? v[k] : v[flat], textured, perspective);
        }
        SetupResult result;
        if (lines) {
            RasterLine line;
            result = SetupLine(s[0], s[1], target, &line);
            if (result == SetupResult::Drawn) {
                sink.line(sink.context, line);
            }
        } else {
            // Set up directly in the next free slot. The slot is kept only when the result is
            // Drawn; otherwise the next triangle overwrites it.
            result = SetupTriangle(s[0], s[1], s[2], target, &batch[batched]);
            if (result == SetupResult::Drawn && ++batched == kBatch) {
                sink.triangles(sink.context, batch, batched);
                batched = 0;
            }
        }
        if (result == SetupResult::Skipped) {
            ++counts.skipped;
        } else if (result == SetupResult::Culled) {
            ++counts.culled;
        }
    }
    // Hands over the last, partly filled batch.
    if (batched > 0) {
        sink.triangles(sink.context, batch, batched);
    }
    return true;
}

bool RasterDraw(const RasterBackend& backend, const RasterState& state, const RasterTarget& target,
                RasterPrimitive primitive, const RasterVertex* vertices, uint32_t vertexCount,
                const uint16_t* indices, uint32_t indexCount, RasterDrawStats* stats) {
    // Lives on the stack, which is enough because RasterSetUp makes its sink calls before it
    // returns.
    struct Direct {
        const RasterBackend* backend;
        const RasterState* state;
        const RasterTarget* target;
    } direct{&backend, &state, &target};
    const RasterSink sink = {&direct,
                             [](void* context, const RasterTriangle* triangles, uint32_t count) {
                                 const auto* d = static_cast<const Direct*>(context);
                                 d->backend->drawTriangles(*d->state, *d->target, triangles, count);
                             },
                             [](void* context, const RasterLine& line) {
                                 const auto* d = static_cast<const Direct*>(context);
                                 d->backend->drawLine(*d->state, *d->target, line);
                             }};
    return RasterSetUp(state, target, primitive, vertices, vertexCount, indices, indexCount, sink,
                       stats);
}

}  // namespace platform
