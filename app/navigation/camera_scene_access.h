// CameraSceneAccess: the road from the camera zones to the scene objects they move and
// draw on. The navigation code builds before the scene classes, so it names them only
// as incomplete types and calls them through this interface, which the application
// shell implements and installs at start-up.
//
// Calls, each on a scene object's frame or on a line list:
// - SetRotation(object, a, b, c): the frame's rotation from three angles in degrees
//   (a about Y, then b about X, then c about Z); returns the scene status.
// - SetPosition(object, position): the frame's local position; returns the scene status.
// - GetRotation(object, a, b, c), GetPosition(object, position): read them back into the
//   arguments (the same angle order as SetRotation).
// - ClearLines(list): empties a line list; AddSegment(list, a, b) appends one segment.
//
// InstallCameraSceneAccess(access) makes `access` the one in use (null removes it);
// the caller keeps ownership and uninstalls it before destroying it. Without one,
// CameraPose::ApplyTo fails, CameraPose::ReadFrom reads nothing and
// CameraInterpolator::DebugDraw draws nothing.
#pragma once

#include <cstdint>

#include "zeblibs/3d/vector3.h"

class SceneObject;
class SceneLineList;

class CameraSceneAccess {
  public:
    virtual ~CameraSceneAccess() = default;

    virtual uint32_t SetRotation(SceneObject* object, float a, float b, float c) = 0;
    virtual uint32_t SetPosition(SceneObject* object, const Vector3& position) = 0;
    virtual void GetRotation(SceneObject* object, float& a, float& b, float& c) = 0;
    virtual void GetPosition(SceneObject* object, Vector3& position) = 0;
    virtual void ClearLines(SceneLineList* list) = 0;
    virtual void AddSegment(SceneLineList* list, const Vector3& a, const Vector3& b) = 0;
};

void InstallCameraSceneAccess(CameraSceneAccess* access);
CameraSceneAccess* InstalledCameraSceneAccess();
