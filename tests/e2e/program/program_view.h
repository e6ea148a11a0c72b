// What the program tests read of a running program, and where the test's own geometry
// says things should be: the character's place and heading, its skin (model space) and
// the vertices of one bone, the glass, the camera, and the start camera's analytic
// projection of an application point onto the 801 x 601 frame.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/math.h"
#include "zeblibs/3d/vector3.h"

Vector3 CharacterPosition();
Vector3 GlassPosition();
int32_t CharacterState();
// The character frame's rotation rows (right, up, at).
Matrix CharacterMatrix();
Matrix CameraMatrix();
Vector3 CameraPosition();
// The camera's view window: half-width and half-height at distance 1.
Vec2 CameraViewWindow();

class Object3D;
class SceneGeometry;

// A geometry's vertex positions as it holds them now (model space); empty for null.
std::vector<Vec3> GeometryPositions(SceneGeometry* geometry);
// The skin as the geometry holds it now (model space).
std::vector<Vec3> SkinPositions();
Vector3 SkinCentroid();
// The file vertices with an influence on the named bone, of an object or of the character.
std::vector<int32_t> BoneVertices(Object3D& object, const char* boneName);
std::vector<int32_t> BoneVertices(const char* boneName);
// The distance from point to the nearest of the given skin vertices.
double NearestDistance(const std::vector<int32_t>& vertices, const Vector3& point);

// The pixel (column, row) of an application point seen by the start camera moved back
// by `back` units along its heading (the Down arrow): tests/e2e/view/start_view.h's
// projection, for Vector3 points.
struct Pixel {
    double column;
    double row;
};
Pixel ProjectFromStartCamera(const Vector3& point, double back);
// The inverse on the ground: the point at z = 0 seen at the pixel by the start camera
// (not moved back).
Vector3 GroundUnderStartCameraPixel(double column, double row);

class SceneBoundedObject;
class SceneModel;

// The alpha byte shared by every material of the model's geometry; -1 when it has no
// material or its materials differ.
int ModelAlpha(SceneModel* model);
// What a drop's pick finds along the line through a client pixel now: the nearest
// object of the world on it, or null.
SceneBoundedObject* PickAtPixel(double column, double row);
