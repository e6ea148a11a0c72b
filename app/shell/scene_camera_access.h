// SceneCameraAccess: the camera zones' road into the scene (CameraSceneAccess) over
// SceneFrame and SceneLineList. The program installs one at start-up, so that
// CameraPose::ApplyTo and ReadFrom move and read a scene object's frame and
// CameraInterpolator::DebugDraw draws into a line list.
//
//   SceneCameraAccess access;
//   InstallCameraSceneAccess(&access);   // ... and InstallCameraSceneAccess(nullptr) before it
//   goes pose.ApplyTo(camera);                // the camera's frame takes the pose
//
// Rotations are the frame's default-axes angles (a about Y, then b about X, then c about
// Z, in degrees). A null object, or one without a frame, takes nothing (kStatusFailed)
// and gives nothing back (the arguments keep their values); a null line list is left
// alone.
#pragma once

#include "app/navigation/camera_scene_access.h"

class SceneCameraAccess : public CameraSceneAccess {
  public:
    uint32_t SetRotation(SceneObject* object, float a, float b, float c) override;
    uint32_t SetPosition(SceneObject* object, const Vector3& position) override;
    void GetRotation(SceneObject* object, float& a, float& b, float& c) override;
    void GetPosition(SceneObject* object, Vector3& position) override;
    void ClearLines(SceneLineList* list) override;
    void AddSegment(SceneLineList* list, const Vector3& a, const Vector3& b) override;
};
