// CameraPose: a camera position and three Euler angles in degrees; CameraSample: a pose
// placed at a horizontal position, with a weight.
//
// A new pose is all zero (SetZero). SetAngles(x, y, z) keeps the three angles as given;
// ApplyTo hands them on unchanged as SceneFrame-style rotation angles (x about Y, then y
// about X, then z about Z), then sets the position, and returns the status of setting
// the position. ReadFrom reads the frame's rotation and position back into the pose.
// Both go through the installed CameraSceneAccess (camera_scene_access.h); without one,
// ApplyTo returns kStatusFailed and ReadFrom leaves the pose as it is.
//
// Arithmetic is component-wise on all six values: +=, -=, + and *, *=, /= with a float.
// Angles are blended as plain numbers, without wrap-around, so a blend of 350 and 10
// degrees is 180, not 0.
#pragma once

#include <cstdint>

#include "zeblibs/3d/vector3.h"

class SceneObject;

class CameraPose {
  public:
    CameraPose() { SetZero(); }
    CameraPose(const CameraPose&) = default;
    CameraPose& operator=(const CameraPose&) = default;
    virtual ~CameraPose() = default;

    void SetZero();
    void SetPosition(const Vector3& position) { position_ = position; }
    void SetAngles(float x, float y, float z);

    const Vector3& Position() const { return position_; }
    float AngleX() const { return angleX_; }
    float AngleY() const { return angleY_; }
    float AngleZ() const { return angleZ_; }

    uint32_t ApplyTo(SceneObject* object) const;
    void ReadFrom(SceneObject* object);

    CameraPose& operator+=(const CameraPose& other);
    CameraPose& operator-=(const CameraPose& other);
    CameraPose operator+(const CameraPose& other) const;
    CameraPose& operator*=(float s);
    CameraPose& operator/=(float s);
    CameraPose operator*(float s) const;

  private:
    Vector3 position_;
    // Kept in the order z, y, x.
    float angleZ_;
    float angleY_;
    float angleX_;
};

class CameraSample {
  public:
    CameraSample(const Vector3& samplePosition, const CameraPose& samplePose, float sampleWeight)
        : pose(samplePose), position(samplePosition), weight(sampleWeight) {}
    CameraSample(const CameraSample&) = default;
    CameraSample& operator=(const CameraSample&) = default;
    virtual ~CameraSample() = default;

    CameraPose pose;
    Vector3 position;  // only x and y place the sample
    float weight;
};
