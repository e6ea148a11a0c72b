// The triangles a device draws from a MeshHeader, for checking builds against their
// input whatever order and strip shape the build chose.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/world/meshes.h"

// One triangle with its winding, rotated so that its smallest index comes first (the
// same triangle with the same winding always reads the same).
struct WoundTriangle {
    std::array<uint16_t, 3> v;
    const Material* material;
    bool operator<(const WoundTriangle& other) const {
        return v != other.v ? v < other.v : material < other.material;
    }
    bool operator==(const WoundTriangle& other) const {
        return v == other.v && material == other.material;
    }
};

WoundTriangle MakeWoundTriangle(uint16_t a, uint16_t b, uint16_t c, const Material* material);

// The triangles of every mesh read by the device's rule (lists by threes; strips with
// the first two of every odd triangle swapped), triangles without three distinct
// indices left out, sorted.
std::vector<WoundTriangle> DecodeMeshHeader(const MeshHeader* header);
// The triangles of a build list, those without three distinct indices left out, sorted.
std::vector<WoundTriangle> BuildListTriangles(const MeshBuildList* list);
// The indices of one mesh.
std::vector<uint16_t> MeshIndices(const MeshHeader* header, uint32_t mesh);
