// The vertex transform stage.
#include "engine/d3d/transform_stage.h"

#include <cmath>

#include "engine/core/cameras.h"
#include "engine/core/pipelines.h"
#include "engine/d3d/immediate3d.h"

namespace {

// Moves a run of vertices into camera space, gives them clip codes and projects the visible ones
// to the screen with a fog value. The stage takes its matrix and source vertices from the context,
// and its buffers, projection scales and current level from driverGlobals, which must be set up
// before it runs. DriverComputeClipCode decides whether a vertex is projected, and DriverFogIndex
// picks its fog entry. The combined codes are stored in the level before the optional texture
// coordinate function is called.
constexpr uint32_t kLastFogIndex = 255;

}  // namespace

void DriverInstallTransformStage(Pipeline* pipeline) {
    pipeline->stage1 = DriverTransformVertices;
}

uint8_t DriverComputeClipCode(float x, float y, float z, uint32_t projection, float nearClip,
                              float farClip) {
    // Comparisons with NaN are false, so without this test such a point could pass as visible.
    if (std::isnan(x) || std::isnan(y) || std::isnan(z))
        return ClipCodeAll;
    const bool parallel = projection == CameraProjectionParallel;
    // In perspective the view spans 0 to z in x and y, in parallel 0 to 1. At z = 4 a perspective
    // x of 4 is inside and 5 sets ClipCodeRight.
    const float right = parallel ? 1.0f : z;
    uint8_t code = 0;
    // The sign bit: -0.0 lies left of (and above) the view.
    if (std::signbit(x))
        code |= ClipCodeLeft;
    if (x > right)
        code |= ClipCodeRight;
    if (std::signbit(y))
        code |= ClipCodeTop;
    if (y > right)
        code |= ClipCodeBottom;
    if (z < nearClip)
        code |= ClipCodeNear;
    if (z > farClip)
        code |= ClipCodeFar;
    return code;
}

uint32_t DriverFogIndex(float z) {
    const DriverFogState& fog = driverGlobals.fog;
    if (z <= fog.start)
        return 0;
    if (z >= fog.cachedFar)
        return kLastFogIndex;
    // Rounded down, as the rendering FPU mode does; kept inside the table whatever the
    // scale (a fog start past the far clip, a NaN distance).
    const float index = std::floor((z - fog.start) * fog.linearScale);
    // The negated test also catches NaN. With start 10 and scale 5, z = 20.5 gives 52.5, floored
    // to 52.
    if (!(index >= 0.0f))
        return 0;
    if (index >= static_cast<float>(kLastFogIndex))
        return kLastFogIndex;
    return static_cast<uint32_t>(index);
}

void DriverTransformVertices(void* context) {
    auto* data = static_cast<InstancedData*>(context);
    Immediate3DState& s = driverGlobals.immediate3D;
    Immediate3DTransformLevel* level = s.currentLevel;
    if (data == nullptr || level == nullptr || s.currentCamera == nullptr ||
        s.currentScreen == nullptr || data->matrix == nullptr) {
        return;
    }
    const Camera* camera = driverGlobals.currentCamera;
    const uint32_t projection =
        camera != nullptr ? camera->projection : CameraProjectionPerspective;
    const bool parallel = projection == CameraProjectionParallel;
    const Matrix& m = *data->matrix;
    const uint32_t* fogSpecular = driverGlobals.fog.specular;
    uint32_t clipOr = 0;
    // The AND starts from the full code, so a run of zero vertices counts as wholly outside.
    uint32_t clipAnd = ClipCodeAll;
    for (uint32_t i = 0; i < data->vertexCount; ++i) {
        const auto* source =
            reinterpret_cast<const float*>(data->vertices + size_t{i} * data->vertexStride);
        const float px = source[0], py = source[1], pz = source[2];
        Immediate3DVertex& out = s.currentCamera[i];
        out.x = px * m.right.x + py * m.up.x + pz * m.at.x + m.pos.x;
        out.y = px * m.right.y + py * m.up.y + pz * m.at.y + m.pos.y;
        out.z = px * m.right.z + py * m.up.z + pz * m.at.z + m.pos.z;
        const uint8_t code =
            DriverComputeClipCode(out.x, out.y, out.z, projection, s.nearClip, s.farClip);
        out.clipCode = code;
        clipOr |= code;
        clipAnd &= code;
        // The screen vertex of a clipped point is left unwritten, which also keeps the division by
        // z away from points before the near plane.
        if (code != 0)
            continue;
        Immediate2DVertex& screen = s.currentScreen[i];
        if (parallel) {
            screen.reciprocalW = 1.0f;
            screen.z = s.zScale * out.z + s.zShift;
            screen.x = s.width * out.x + s.xOffset;
            screen.y = s.height * out.y + s.yOffset;
        } else {
            const float q = 1.0f / out.z;
            screen.reciprocalW = q;
            // Screen depth is linear in 1 / z here, but linear in z in the parallel case.
            screen.z = s.zScale * q + s.zShift;
            screen.x = s.width * out.x * q + s.xOffset;
            screen.y = s.height * out.y * q + s.yOffset;
        }
        screen.specular = fogSpecular[DriverFogIndex(out.z)];
    }
    level->clipOr = clipOr;
    level->clipAnd = clipAnd;
    // A run wholly outside one plane draws nothing, so its texture coordinates are not computed.
    if (clipAnd == 0 && level->texCoordFunction != nullptr)
        level->texCoordFunction(data);
}
