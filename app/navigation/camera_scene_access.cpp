/*
 * Holds the single installed scene access, null until one is set, without owning it.
 */
#include "app/navigation/camera_scene_access.h"

namespace {
CameraSceneAccess* installedAccess = nullptr;
}  // namespace

void InstallCameraSceneAccess(CameraSceneAccess* access) {
    installedAccess = access;
}

CameraSceneAccess* InstalledCameraSceneAccess() {
    return installedAccess;
}
