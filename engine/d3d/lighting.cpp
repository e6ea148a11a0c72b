// Lighting by light type.
#include "engine/d3d/lighting.h"

#include <bit>

#include "engine/core/frames.h"
#include "engine/d3d/immediate3d.h"
#include "engine/world/lights.h"
#include "engine/world/materials.h"

namespace {

// Brings a surface coefficient times a light colour onto the 0-255 scale of the camera-space
// vertex colours.
constexpr float kByteScale = 255.0f;

// The driver's float tests: the 32-bit pattern read as a signed integer.
bool PatternPositive(float value) {
    // Both zeros fail: 0.0 has the pattern 0, and -0.0 has only the sign bit set, which reads as
    // the smallest integer. Negative numbers fail in the same way.
    return std::bit_cast<int32_t>(value) > 0;
}
bool PatternLess(float a, float b) {
    // Agrees with the float order unless both values are negative, where it reverses: -1.0 would
    // count as less than -2.0. The callers here pass squared lengths, so neither side has a sign.
    return std::bit_cast<int32_t>(a) < std::bit_cast<int32_t>(b);
}

// Steps by the context's own stride, not by the struct's size, because a textured vertex carries 8
// more bytes. The index is widened first so that the product is not formed in 32 bits.
const InstancedVertex& SourceVertex(const InstancedData* context, uint32_t i) {
    return *reinterpret_cast<const InstancedVertex*>(context->vertices +
                                                     size_t{i} * context->vertexStride);
}

Vec3 Position(const InstancedVertex& v) {
    return {v.x, v.y, v.z};
}
Vec3 Normal(const InstancedVertex& v) {
    return {v.normalX, v.normalY, v.normalZ};
}
float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 Minus(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// Adds c * amount(vertex) * factor to r, g and b of every vertex for which amount gives
// a factor (returns true). One product serves the three channels when they are equal.
template <typename Amount>
void AddToVertices(void* context, const Light* light, float factor, Amount amount) {
    // Source vertex i and camera vertex i are the same vertex: amount reads its object-space
    // position and normal, and the sum goes into its camera-space colour.
    auto* data = static_cast<InstancedData*>(context);
    Immediate3DVertex* out = driverGlobals.immediate3D.currentCamera;
    if (data == nullptr || out == nullptr)
        return;
    // Taken out of the loop because it is the same for the whole object. A red of 0.5 with a
    // factor of 255 gives 127.5, which each vertex then scales by its own k.
    const float red = light->colour[0] * factor;
    const float green = light->colour[1] * factor;
    const float blue = light->colour[2] * factor;
    const bool equal = (light->object.header.privateFlags & LightPrivateEqualRgb) != 0;
    for (uint32_t i = 0; i < data->vertexCount; ++i) {
        float k = 0.0f;
        // A vertex that is refused keeps the colour it has. The sums are not limited here and may
        // pass 255 when several lights add up; DriverFinishLighting clamps them.
        if (!amount(SourceVertex(data, i), &k))
            continue;
        if (equal) {
            const float added = red * k;
            out[i].r += added;
            out[i].g += added;
            out[i].b += added;
        } else {
            out[i].r += red * k;
            out[i].g += green * k;
            out[i].b += blue * k;
        }
    }
}

// The light frame's world matrix, or null for a light without a frame.
const Matrix* LightMatrix(const Light* light) {
    Frame* frame = LightGetFrame(light);
    return frame != nullptr ? FrameGetWorldMatrix(frame) : nullptr;
}

// A direction of the light's frame in the object's space, made unit when it was moved.
Vec3 DirectionInObject(const Vec3& direction, const Matrix* inverse) {
    // Without an inverse the object is already in world space, and the direction is used just as
    // the frame holds it.
    if (inverse == nullptr)
        return direction;
    Vec3 moved{};
    Vec3TransformVectors(&moved, &direction, 1, inverse);
    // The inverse may carry the instance's scale. The cone test multiplies the axis by a distance
    // and the directional light uses a bare dot product, so a length other than 1 would change the
    // result.
    Vec3NormalizeFast(&moved, &moved);
    return moved;
}

// What the positional lights share: the light's position and reach in object space.
struct PositionalLight {
    Vec3 position;
    float radius;
    float squaredRadius;
    float inverseRadius;
};

PositionalLight PlacePositional(const Matrix& frame, const Light* light, const Matrix* inverse,
                                float scale) {
    // These are the world-space values; scale is applied only together with an inverse. For a
    // radius of 10 and a scale of 0.5 the object-space radius is 5, its square 25 and its inverse
    // 0.2.
    PositionalLight placed{frame.pos, light->radius, 0.0f, 0.0f};
    if (inverse != nullptr) {
        placed.radius = light->radius * scale;
        Vec3TransformPoints(&placed.position, &frame.pos, 1, inverse);
    }
    placed.squaredRadius = placed.radius * placed.radius;
    placed.inverseRadius = 1.0f / placed.radius;
    return placed;
}

// The point light's amount for vertex v: the vertex faces the light and lies within its
// radius. d and its squared length are handed back for the cone tests.
bool PointAmount(const PositionalLight& light, const InstancedVertex& v, Vec3* d,
                 float* squaredDistance, float* amount) {
    *d = Minus(light.position, Position(v));
    // The dot product with the unnormalised d is |d| times the cosine. A vertex at the light's own
    // position has k = 0 and leaves here, before the inverse square root.
    const float k = Dot(Normal(v), *d);
    if (!PatternPositive(k))
        return false;
    *squaredDistance = Dot(*d, *d);
    // At the radius the amount would be 0 and beyond it negative, so such vertices are refused
    // instead of darkened. With a unit normal straight at the light, R = 10 and |d| = 5, k is 5
    // and the amount is (0.2 - 0.1) * 5 = 0.5.
    if (!PatternLess(*squaredDistance, light.squaredRadius))
        return false;
    *amount = (FastInvSqrt(*squaredDistance) - light.inverseRadius) * k;
    return true;
}

// The cone test of the spots: e = d + s A with s = |d|; inside when |e|^2 < (s tan)^2.
// Hands back |e|^2 and (s tan)^2 for the soft spot's fall-off.
bool InsideCone(const Vec3& d, float squaredDistance, const Vec3& axis, float coneTangent,
                float* squaredChord, float* squaredEdge) {
    // d points from the vertex to the light and the axis the way the light shines, so on the axis
    // d and s * axis cancel and e is 0. With s = 10 and a tangent of 0.5 the edge is 5: a chord of
    // 3 passes as 9 < 25. The axis must be a unit vector.
    const float s = FastSqrt(squaredDistance);
    const Vec3 e{d.x + s * axis.x, d.y + s * axis.y, d.z + s * axis.z};
    *squaredChord = Dot(e, e);
    const float edge = s * coneTangent;
    *squaredEdge = edge * edge;
    return PatternLess(*squaredChord, *squaredEdge);
}

template <bool Soft>
void Spot(void* context, Light* light, const Matrix* inverse, float scale,
          const SurfaceProperties* surface) {
    const Matrix* frame = LightMatrix(light);
    if (frame == nullptr)
        return;
    const PositionalLight placed = PlacePositional(*frame, light, inverse, scale);
    const Vec3 axis = DirectionInObject(frame->at, inverse);
    const float coneTangent = light->coneTangent;
    AddToVertices(
        context, light, surface->diffuse * kByteScale,
        [&](const InstancedVertex& v, float* amount) {
            Vec3 d{};
            float squaredDistance = 0.0f;
            // Must run before the cone test, which needs the d and squared distance written here.
            // It also sets the amount that the soft spot scales below.
            if (!PointAmount(placed, v, &d, &squaredDistance, amount))
                return false;
            float squaredChord = 0.0f, squaredEdge = 0.0f;
            if (!InsideCone(d, squaredDistance, axis, coneTangent, &squaredChord, &squaredEdge)) {
                return false;
            }
            // Having passed the strict test, squaredEdge is greater than squaredChord and so above
            // 0, which makes the division valid. The factor falls from 1 on the axis towards 0 at
            // the edge; 9 against 25 gives 0.64.
            if constexpr (Soft)
                *amount *= 1.0f - squaredChord / squaredEdge;
            return true;
        });
}

struct LightFunctionByType {
    uint32_t type;
    PipelineLightFunction function;
};

constexpr LightFunctionByType kLightFunctions[] = {
    {LightTypeAmbient, DriverLightAmbient},   {LightTypeDirectional, DriverLightDirectional},
    {LightTypePoint, DriverLightPoint},       {LightTypeSpot, DriverLightSpot},
    {LightTypeSoftSpot, DriverLightSoftSpot},
};

}  // namespace

void DriverApplyLight(void* context, Light* light, const Matrix* inverse, float scale,
                      const SurfaceProperties* surface) {
    const Immediate3DTransformLevel* level = driverGlobals.immediate3D.currentLevel;
    // A non-zero clipAnd means that all the level's vertices lie outside one common plane, so
    // nothing of the object will be drawn and lighting it would be wasted.
    if (context == nullptr || light == nullptr || level == nullptr || level->clipAnd != 0)
        return;
    // Set before the light's function runs, so the clamp in stage 5 takes place even if this light
    // reaches no vertex. OpenRun clears the flag at the start of the next run.
    static_cast<InstancedData*>(context)->litFlags |= 1;
    // The world library refuses unknown types; this only keeps a null function uncalled.
    if (light->lightingFunction != nullptr)
        light->lightingFunction(context, light, inverse, scale, surface);
}

int32_t DriverSelectLightFunction(Light* light) {
    const uint32_t type = LightGetType(light);
    // A type that matches no entry leaves the function pointer as it was.
    for (const LightFunctionByType& entry : kLightFunctions) {
        if (entry.type == type)
            light->lightingFunction = entry.function;
    }
    return static_cast<int32_t>(type);
}

void DriverLightAmbient(void* context, Light* light, const Matrix*, float,
                        const SurfaceProperties* surface) {
    // Needs no frame, since neither position nor direction matters: every vertex gets the same
    // amount, and normals are not read.
    AddToVertices(context, light, surface->ambient * kByteScale,
                  [](const InstancedVertex&, float* amount) {
                      *amount = 1.0f;
                      return true;
                  });
}

void DriverLightDirectional(void* context, Light* light, const Matrix* inverse, float,
                            const SurfaceProperties* surface) {
    const Matrix* frame = LightMatrix(light);
    if (frame == nullptr)
        return;
    const Vec3 at = DirectionInObject(frame->at, inverse);
    // The at row points the way the light travels; it is negated so that a normal facing the light
    // gives a positive dot product.
    const Vec3 towardsLight{-at.x, -at.y, -at.z};
    AddToVertices(context, light, surface->diffuse * kByteScale,
                  [&](const InstancedVertex& v, float* amount) {
                      *amount = Dot(Normal(v), towardsLight);
                      // Vertices turned away or edge-on get nothing. With a colour of 1, a diffuse
                      // of 0.8 and a dot product of 0.5 a channel gains 0.8 * 255 * 0.5 = 102.
                      return PatternPositive(*amount);
                  });
}

void DriverLightPoint(void* context, Light* light, const Matrix* inverse, float scale,
                      const SurfaceProperties* surface) {
    const Matrix* frame = LightMatrix(light);
    if (frame == nullptr)
        return;
    // Done once per object, so the loop below works on source positions without transforming any
    // of them.
    const PositionalLight placed = PlacePositional(*frame, light, inverse, scale);
    AddToVertices(context, light, surface->diffuse * kByteScale,
                  [&](const InstancedVertex& v, float* amount) {
                      Vec3 d{};
                      float squaredDistance = 0.0f;
                      return PointAmount(placed, v, &d, &squaredDistance, amount);
                  });
}

void DriverLightSpot(void* context, Light* light, const Matrix* inverse, float scale,
                     const SurfaceProperties* surface) {
    Spot<false>(context, light, inverse, scale, surface);
}

void DriverLightSoftSpot(void* context, Light* light, const Matrix* inverse, float scale,
                         const SurfaceProperties* surface) {
    Spot<true>(context, light, inverse, scale, surface);
}
