/*
 * Turns both an engine mesh header and the build list it came from into the same form, sorted
 * wound triangles, so that a test can compare the two with ==. Both decoders drop triangles with a
 * repeated index and pass the rest through MakeWoundTriangle.
 */
#include "tests/support/world/mesh_decode.h"

#include <algorithm>

WoundTriangle MakeWoundTriangle(uint16_t a, uint16_t b, uint16_t c, const Material* material) {
    std::array<uint16_t, 3> v{a, b, c};
    // Rotation keeps the winding, where sorting would lose it: (7, 9, 4) goes through (9, 4, 7) to
    // (4, 7, 9). The strict comparison ends the loop when the smallest value occurs twice.
    while (v[0] > v[1] || v[0] > v[2])
        std::rotate(v.begin(), v.begin() + 1, v.end());
    return WoundTriangle{v, material};
}

namespace {
bool Distinct(uint16_t a, uint16_t b, uint16_t c) {
    return a != b && b != c && c != a;
}
}  // namespace

std::vector<WoundTriangle> DecodeMeshHeader(const MeshHeader* header) {
    std::vector<WoundTriangle> triangles;
    const bool strips = (header->flags & MeshHeaderStrips) != 0;
    for (uint32_t m = 0; m < header->meshCount; ++m) {
        const Mesh& mesh = MeshHeaderGetMeshes(header)[m];
        const uint16_t* x = mesh.indices;
        // A strip of 5 indices gives 3 triangles. The test for 3 keeps the unsigned subtraction
        // from wrapping on shorter strips.
        const uint32_t count =
            strips ? (mesh.indexCount >= 3 ? mesh.indexCount - 2 : 0) : mesh.indexCount / 3;
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t a, b, c;
            if (!strips) {
                a = x[3 * i], b = x[3 * i + 1], c = x[3 * i + 2];
            } else if (i % 2 == 0) {
                a = x[i], b = x[i + 1], c = x[i + 2];
            } else {
                // Strip 0 1 2 3 gives (0, 1, 2), then (2, 1, 3).
                a = x[i + 1], b = x[i], c = x[i + 2];
            }
            // Dropped triangles still advance i, so the odd and even turns after them stay right.
            if (Distinct(a, b, c))
                triangles.push_back(MakeWoundTriangle(a, b, c, mesh.material));
        }
    }
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

std::vector<WoundTriangle> BuildListTriangles(const MeshBuildList* list) {
    std::vector<WoundTriangle> triangles;
    for (int32_t i = 0; i < list->count; ++i) {
        const MeshBuildEntry& e = list->entries[i];
        if (Distinct(e.vertex0, e.vertex1, e.vertex2))
            triangles.push_back(MakeWoundTriangle(e.vertex0, e.vertex1, e.vertex2, e.material));
    }
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

std::vector<uint16_t> MeshIndices(const MeshHeader* header, uint32_t mesh) {
    const Mesh& m = MeshHeaderGetMeshes(header)[mesh];
    return std::vector<uint16_t>(m.indices, m.indices + m.indexCount);
}
