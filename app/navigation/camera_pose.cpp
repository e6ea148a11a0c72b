/*
 * Treats a pose as six independent numbers, which is what lets an interpolator form weighted sums
 * of poses. The compound operators do the arithmetic, and + and * apply them to a copy of the left
 * operand. Moving a pose to or from a scene object looks up the installed CameraSceneAccess on
 * each call, so a pose keeps no pointer to it.
 */
#include "app/navigation/camera_pose.h"

#include "app/datafiles/error_code.h"
#include "app/navigation/camera_scene_access.h"

void CameraPose::SetZero() {
    position_ = Vector3(0.0f, 0.0f, 0.0f);
    angleZ_ = angleY_ = angleX_ = 0.0f;
}

void CameraPose::SetAngles(float x, float y, float z) {
    angleX_ = x;
    angleY_ = y;
    angleZ_ = z;
}

uint32_t CameraPose::ApplyTo(SceneObject* object) const {
    CameraSceneAccess* access = InstalledCameraSceneAccess();
    if (access == nullptr)
        return kStatusFailed;
    // Only the position's status is the result: a failed rotation still lets the
    // position through.
    access->SetRotation(object, angleX_, angleY_, angleZ_);
    return access->SetPosition(object, position_);
}

void CameraPose::ReadFrom(SceneObject* object) {
    CameraSceneAccess* access = InstalledCameraSceneAccess();
    if (access == nullptr)
        return;
    // The angles are read in the order in which ApplyTo passes them, so a pose read from one
    // object can be applied to another.
    access->GetRotation(object, angleX_, angleY_, angleZ_);
    access->GetPosition(object, position_);
}

CameraPose& CameraPose::operator+=(const CameraPose& other) {
    position_ += other.position_;
    angleZ_ += other.angleZ_;
    angleY_ += other.angleY_;
    angleX_ += other.angleX_;
    return *this;
}

CameraPose& CameraPose::operator-=(const CameraPose& other) {
    position_ -= other.position_;
    angleZ_ -= other.angleZ_;
    angleY_ -= other.angleY_;
    angleX_ -= other.angleX_;
    return *this;
}

CameraPose CameraPose::operator+(const CameraPose& other) const {
    CameraPose sum(*this);
    return sum += other;
}

CameraPose& CameraPose::operator*=(float s) {
    position_ *= s;
    angleZ_ *= s;
    angleY_ *= s;
    angleX_ *= s;
    return *this;
}

// The divisor must not be 0, which would turn the components into infinities or NaN.
CameraPose& CameraPose::operator/=(float s) {
    position_ = Vector3(position_.x / s, position_.y / s, position_.z / s);
    angleZ_ /= s;
    angleY_ /= s;
    angleX_ /= s;
    return *this;
}

CameraPose CameraPose::operator*(float s) const {
    CameraPose product(*this);
    return product *= s;
}
