#include "tests/e2e/program/program_view.h"

#include <cmath>
#include <limits>
#include <string>

#include "app/datafiles/object3d.h"
#include "app/shell/program.h"
#include "app/shell/scene_frame.h"
#include "app/shell/scene_geometry.h"
#include "app/shell/scene_model.h"
#include "engine/core/frames.h"
#include "zebanimation/character_controller.h"

namespace {

Vector3 FramePosition(SceneObject* object) {
    Vector3 position(0.0f, 0.0f, 0.0f);
    if (object != nullptr && object->GetFrame() != nullptr)
        object->GetFrame()->GetPosition(position);
    return position;
}

Matrix EngineMatrix(SceneFrame* frame) {
    Matrix m{};
    if (frame != nullptr && frame->GetEngineFrame() != nullptr)
        m = *FrameGetMatrix(frame->GetEngineFrame());
    return m;
}

}  // namespace

Vector3 CharacterPosition() {
    return FramePosition(g_characterModel);
}

Vector3 GlassPosition() {
    return FramePosition(g_glassModel);
}

int32_t CharacterState() {
    return g_characterController != nullptr ? g_characterController->GetState() : -1;
}

Matrix CharacterMatrix() {
    return EngineMatrix(g_characterModel != nullptr ? g_characterModel->GetFrame() : nullptr);
}

Matrix CameraMatrix() {
    return EngineMatrix(g_cameraFrame);
}

Vector3 CameraPosition() {
    Vector3 position(0.0f, 0.0f, 0.0f);
    if (g_cameraFrame != nullptr)
        g_cameraFrame->GetPosition(position);
    return position;
}

std::vector<Vec3> SkinPositions() {
    std::vector<Vec3> skin;
    if (g_characterGeometry == nullptr)
        return skin;
    Vec3* positions = nullptr;
    const int32_t count = g_characterGeometry->GetVertexCount();
    if (count > 0 && g_characterGeometry->GetVertexPositions(&positions) == 0 &&
        positions != nullptr)
        skin.assign(positions, positions + count);
    return skin;
}

Vector3 SkinCentroid() {
    const std::vector<Vec3> skin = SkinPositions();
    double x = 0.0, y = 0.0, z = 0.0;
    for (const Vec3& p : skin) {
        x += p.x;
        y += p.y;
        z += p.z;
    }
    const double n = skin.empty() ? 1.0 : static_cast<double>(skin.size());
    return Vector3(static_cast<float>(x / n), static_cast<float>(y / n),
                   static_cast<float>(z / n));
}

std::vector<int32_t> BoneVertices(const char* boneName) {
    std::vector<int32_t> vertices;
    Object3D& object = g_characterObject;
    int32_t boneId = -1;
    for (int32_t i = 0; i < object.GetBoneCount(); ++i) {
        if (object.GetBone(i)->name == boneName)
            boneId = object.GetBone(i)->id;
    }
    if (boneId < 0)
        return vertices;
    for (int32_t v = 0; v < object.GetInfluenceGroupCount(); ++v) {
        for (const SkinInfluence& influence : object.GetInfluenceGroup(v)) {
            if (influence.bone == boneId && influence.weight > 0.0f) {
                vertices.push_back(v);
                break;
            }
        }
    }
    return vertices;
}

double NearestDistance(const std::vector<int32_t>& vertices, const Vector3& point) {
    const std::vector<Vec3> skin = SkinPositions();
    double best = std::numeric_limits<double>::infinity();
    for (int32_t v : vertices) {
        if (v < 0 || static_cast<size_t>(v) >= skin.size())
            continue;
        const double dx = skin[v].x - point.x, dy = skin[v].y - point.y, dz = skin[v].z - point.z;
        best = std::min(best, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    return best;
}

namespace {

// The start camera: at (-50, -200, 158), pitch -10 about X then yaw -20 about Z. Its
// frame's rows: right = M(1,0,0), up = M(0,1,0) (the view direction), at = M(0,0,1)
// (the image's up), M = Rz(yaw) Rx(pitch).
struct StartCameraAxes {
    double right[3];
    double forward[3];
    double imageUp[3];
};
StartCameraAxes StartCamera() {
    const double kPi = 3.14159265358979323846;
    const double pitch = -10.0 * kPi / 180.0, yaw = -20.0 * kPi / 180.0;
    const double cp = std::cos(pitch), sp = std::sin(pitch), cy = std::cos(yaw), sy = std::sin(yaw);
    return StartCameraAxes{{cy, sy, 0.0}, {-sy * cp, cy * cp, sp}, {sy * sp, -cy * sp, cp}};
}

}  // namespace

Vector3 GroundUnderStartCameraPixel(double column, double row) {
    // column = 801 (0.5 - u / (1.4 w)), row = 601 (0.5 - v / w) with u along -right and
    // v along the image's up: the ray's direction per unit of w, followed down to z = 0.
    const StartCameraAxes axes = StartCamera();
    const double uPerW = 1.4 * (0.5 - column / 801.0);
    const double vPerW = 0.5 - row / 601.0;
    double direction[3];
    for (int i = 0; i < 3; ++i)
        direction[i] = -uPerW * axes.right[i] + vPerW * axes.imageUp[i] + axes.forward[i];
    const double position[3] = {-50.0, -200.0, 158.0};
    const double w = -position[2] / direction[2];
    return Vector3(static_cast<float>(position[0] + w * direction[0]),
                   static_cast<float>(position[1] + w * direction[1]), 0.0f);
}

Pixel ProjectFromStartCamera(const Vector3& point, double back) {
    const StartCameraAxes axes = StartCamera();
    const double* right = axes.right;
    const double* forward = axes.forward;
    const double* imageUp = axes.imageUp;
    const double sy = right[1], cy = right[0];
    // The Down arrow moves the camera back along its heading (the yaw alone).
    const double position[3] = {-50.0 - back * -sy, -200.0 - back * cy, 158.0};
    const double d[3] = {point.x - position[0], point.y - position[1], point.z - position[2]};
    const auto dot = [&d](const double* row) { return d[0] * row[0] + d[1] * row[1] + d[2] * row[2]; };
    const double u = -dot(right), v = dot(imageUp), w = dot(forward);
    return Pixel{801.0 * (0.5 - u / (1.4 * w)), 601.0 * (0.5 - v / w)};
}
