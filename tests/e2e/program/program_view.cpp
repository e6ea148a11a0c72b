#include "tests/e2e/program/program_view.h"

#include <cmath>
#include <limits>
#include <string>

#include "app/datafiles/error_code.h"
#include "app/datafiles/object3d.h"
#include "app/shell/program.h"
#include "app/shell/scene_camera.h"
#include "app/shell/scene_frame.h"
#include "app/shell/scene_geometry.h"
#include "app/shell/scene_model.h"
#include "app/shell/scene_world.h"
#include "engine/core/cameras.h"
#include "engine/core/frames.h"
#include "engine/world/geometry.h"
#include "tests/e2e/view/start_view.h"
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

Vec2 CameraViewWindow() {
    return *CameraGetViewWindow(g_camera->GetEngineCamera());
}

Vector3 CameraPosition() {
    Vector3 position(0.0f, 0.0f, 0.0f);
    if (g_cameraFrame != nullptr)
        g_cameraFrame->GetPosition(position);
    return position;
}

std::vector<Vec3> GeometryPositions(SceneGeometry* geometry) {
    std::vector<Vec3> positions;
    if (geometry == nullptr)
        return positions;
    Vec3* data = nullptr;
    const int32_t count = geometry->GetVertexCount();
    if (count > 0 && geometry->GetVertexPositions(&data) == 0 && data != nullptr)
        positions.assign(data, data + count);
    return positions;
}

std::vector<Vec3> SkinPositions() {
    return GeometryPositions(g_characterGeometry);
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
    return Vector3(static_cast<float>(x / n), static_cast<float>(y / n), static_cast<float>(z / n));
}

std::vector<int32_t> BoneVertices(Object3D& object, const char* boneName) {
    std::vector<int32_t> vertices;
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

std::vector<int32_t> BoneVertices(const char* boneName) {
    return BoneVertices(g_characterObject, boneName);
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

resgen::Vec ToVec(const Vector3& v) {
    return resgen::Vec{v.x, v.y, v.z};
}

}  // namespace

Vector3 GroundUnderStartCameraPixel(double column, double row) {
    const resgen::Vec p = e2e::FloorUnderPixel(e2e::StartView(), column, row);
    return Vector3(static_cast<float>(p.x), static_cast<float>(p.y), 0.0f);
}

Pixel ProjectFromStartCamera(const Vector3& point, double back) {
    const e2e::Pixel p = e2e::Project(e2e::StartViewMovedBack(back), ToVec(point));
    return Pixel{p.column, p.row};
}

int ModelAlpha(SceneModel* model) {
    Geometry* geometry = model != nullptr && model->GetGeometry() != nullptr
                             ? model->GetGeometry()->GetEngineGeometry()
                             : nullptr;
    const int32_t count = geometry != nullptr ? GeometryGetMaterialCount(geometry) : 0;
    int alpha = -1;
    for (int32_t i = 0; i < count; ++i) {
        const Material* material = GeometryGetMaterial(geometry, i);
        if (material == nullptr || (alpha >= 0 && material->colour.alpha != alpha))
            return -1;
        alpha = material->colour.alpha;
    }
    return alpha;
}

SceneBoundedObject* PickAtPixel(double column, double row) {
    Line line{};
    const Vec2 pixel{static_cast<float>(column), static_cast<float>(row)};
    if (g_camera == nullptr || g_world == nullptr ||
        g_camera->GetPickLine(pixel, &line, true) != kStatusOk)
        return nullptr;
    return g_world->FindNearest(line);
}
