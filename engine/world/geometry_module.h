// The geometry module's registry and the checks its functions make first, shared by its
// records (geometry.cpp) and its chunk (geometry_chunk.cpp). Nothing outside the
// geometry module includes this.
#pragma once

#include "engine/core/errors.h"
#include "engine/core/plugins.h"
#include "engine/world/world_modules.h"

PluginRegistry* GeometryGetRegistry();

// The module is open (else ErrorModuleNotOpen) and no argument is null (else
// ErrorInvalidArgument).
template <typename... Pointers>
bool GeometryCanCall(const Pointers*... pointers) {
    if (worldModuleGeometry.openCount <= 0) {
        ErrorRaiseCommon(ErrorModuleNotOpen);
        return false;
    }
    if ((... || !pointers)) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return false;
    }
    return true;
}
