// The triangles of one model instance's geometry met by a line or a sphere, tested in
// the instance's model space against the vertices of the morph target it shows.
#include "engine/core/engine.h"
#include "engine/world/collision.h"
#include "engine/world/geometry.h"
#include "engine/world/model_instances.h"

namespace {

// Where a triangle's vertices come from: one target's array, or two blended per
// triangle by the same rule as the instance's model sphere.
struct TargetVertices {
    const Vec3* start;
    const Vec3* end;  // null unless blending
    float factor;
};

bool TargetInRange(int32_t target, int32_t count) {
    return target >= 0 && target < count;
}

// False when the geometry has no vertex array to test.
bool ChooseVertices(const ModelInstance* instance, TargetVertices* out) {
    const Geometry* geometry = instance->geometry;
    const int32_t count = geometry->morphTargetCount;
    const MorphInterpolator& blend = instance->interpolator;
    const int32_t s = blend.startTarget;
    const int32_t e = blend.endTarget;
    const bool inRange = TargetInRange(s, count) && TargetInRange(e, count);
    const int32_t first = inRange ? s : 0;
    if (count <= 0 || geometry->morphTargets[first].vertices == nullptr)
        return false;
    out->start = geometry->morphTargets[first].vertices;
    out->end = inRange && s != e ? geometry->morphTargets[e].vertices : nullptr;
    out->factor = blend.time * blend.reciprocalDuration;
    return true;
}

// The triangle's three positions: pointers into the target, or into blended (which
// holds them for this triangle alone).
void TrianglePositions(const TargetVertices& source, const GeometryTriangle& triangle,
                       Vec3 blended[3], const Vec3* out[3]) {
    const uint16_t indices[3] = {triangle.vertex0, triangle.vertex1, triangle.vertex2};
    for (int i = 0; i < 3; ++i) {
        const Vec3& p = source.start[indices[i]];
        if (source.end == nullptr) {
            out[i] = &p;
            continue;
        }
        const Vec3& q = source.end[indices[i]];
        blended[i] = Vec3Add(p, Vec3Scale(Vec3Sub(q, p), source.factor));
        out[i] = &blended[i];
    }
}

// Calls test(a, b, c, &hit, &parameter) for each triangle in order; a hit goes to the
// callback, whose null ends the query.
template <typename Test>
void ForAllTriangles(ModelInstance* instance, Intersection* intersection,
                     ModelTriangleIntersectionCallback callback, void* data, Test&& test) {
    TargetVertices source{};
    if (!ChooseVertices(instance, &source))
        return;
    const Geometry* geometry = instance->geometry;
    for (int32_t k = 0; k < geometry->triangleCount; ++k) {
        Vec3 blended[3];
        const Vec3* p[3];
        TrianglePositions(source, geometry->triangles[k], blended, p);
        TriangleHit hit{};
        float parameter = 0.0f;
        if (!test(p[0], p[1], p[2], &hit, &parameter))
            continue;
        hit.vertex0 = *p[0];
        hit.index = k;
        hit.vertices[0] = p[0];
        hit.vertices[1] = p[1];
        hit.vertices[2] = p[2];
        if (callback(intersection, &hit, parameter, data) == nullptr)
            return;
    }
}

Matrix InverseWorldMatrix(ModelInstance* instance) {
    Matrix inverse{};  // MatrixInvert reads the flags and update counter it overwrites
    MatrixInvert(&inverse, FrameGetWorldMatrix(ModelInstanceGetFrame(instance)));
    return inverse;
}

ModelInstance* IntersectLineTriangles(ModelInstance* instance, const Line& line,
                                      ModelTriangleIntersectionCallback callback,
                                      Intersection* intersection, void* data) {
    const Matrix inverse = InverseWorldMatrix(instance);
    Vec3 ends[2] = {line.start, line.end};
    Vec3TransformPoints(ends, ends, 2, &inverse);
    Vec3 direction;
    const Vec3 along = Vec3Sub(ends[1], ends[0]);
    // A line of length 0 records the vector module's zero-length error; its direction
    // is 0, which meets no triangle.
    const float length = Vec3Normalize(&direction, &along);
    ForAllTriangles(
        instance, intersection, callback, data,
        [&](const Vec3* a, const Vec3* b, const Vec3* c, TriangleHit* hit, float* parameter) {
            const Vec3 n = Vec3Cross(Vec3Sub(*b, *a), Vec3Sub(*c, *a));
            const float n2 = Vec3Dot(n, n);
            if (!(n2 > 0.0f) || IntersectLineTriangleOneSided(&ends[0], &direction, length, a, b, c,
                                                              parameter) == 0) {
                return false;
            }
            hit->normal = Vec3Scale(n, FastInvSqrt(n2));
            return true;
        });
    return instance;
}

ModelInstance* IntersectSphereTriangles(ModelInstance* instance, const Sphere& sphere,
                                        ModelTriangleIntersectionCallback callback,
                                        Intersection* intersection, void* data) {
    const Matrix inverse = InverseWorldMatrix(instance);
    Sphere local;
    Vec3TransformPoints(&local.centre, &sphere.centre, 1, &inverse);
    const float q = Vec3Dot(inverse.at, inverse.at);
    local.radius = FastSqrt(q) * sphere.radius;
    // From model-space distances back to world units, over the world radius; a sphere
    // of radius 0 meets only triangles through its centre, at distance 0.
    const float toParameter = sphere.radius != 0.0f ? FastInvSqrt(q) / sphere.radius : 0.0f;
    ForAllTriangles(
        instance, intersection, callback, data,
        [&](const Vec3* a, const Vec3* b, const Vec3* c, TriangleHit* hit, float* parameter) {
            float distance = 0.0f;
            if (IntersectSphereTriangle(&local, a, b, c, &hit->normal, &distance) == 0) {
                return false;
            }
            *parameter = distance * toParameter;
            return true;
        });
    return instance;
}

}  // namespace

ModelInstance* ModelInstanceForAllTriangleIntersections(ModelInstance* instance,
                                                        Intersection* intersection,
                                                        ModelTriangleIntersectionCallback callback,
                                                        void* data) {
    if (ModelInstanceGetFrame(instance) == nullptr || instance->geometry == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return nullptr;
    }
    switch (intersection->type) {
        case IntersectionTypeLine:
            return IntersectLineTriangles(instance, intersection->line, callback, intersection,
                                          data);
        case IntersectionTypeSphere:
            return IntersectSphereTriangles(instance, intersection->sphere, callback, intersection,
                                            data);
        case IntersectionTypeModelInstance:
            return IntersectSphereTriangles(
                instance, *ModelInstanceGetWorldBoundingSphere(intersection->instance), callback,
                intersection, data);
        default:
            ErrorRaise(ErrorPluginWorld, ErrorMakeCode(WorldErrorIntersectionType));
            return nullptr;
    }
}
