// The geometry module's registry and the checks its functions make first, shared by its
// records (geometry.cpp) and its chunk (geometry_chunk.cpp). Nothing outside the
// geometry module includes this.
#pragma once

#include <cstdint>

#include "engine/core/errors.h"
#include "engine/core/plugins.h"
#include "engine/world/world_modules.h"

PluginRegistry* GeometryGetRegistry();

// The rules a geometry's fields keep, each checked in this one place by the setter or
// creator that makes the field, by the chunk's reader and by its writer, so that what the
// engine makes it writes and what it writes it reads back.
//
// Counts: none negative (ErrorInvalidParameter "negative parameter passed"), at most
// GeometryMaxVertices vertices (WorldErrorTooManyVertices).
bool GeometryCountsAreValid(int64_t vertexCount, int64_t triangleCount);
// A triangle's vertex indices, each below the vertex count (ErrorInvalidParameter
// "Invalid vertex index"): a triangle of a geometry without vertices has none that fits.
bool GeometryVertexIndicesFit(uint32_t vertex0, uint32_t vertex1, uint32_t vertex2,
                              int64_t vertexCount);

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
