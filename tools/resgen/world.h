// The village world as a triangle soup in application coordinates: the ground grid,
// houses, barns, the well, crates and trees, each face with its material, texture
// coordinates and pre-lit vertex colours. bsp.h splits the soup into sectors.
//
// Every face is wound so that (P1 - P0) x (P2 - P0) points out of its solid, and the
// builder checks each face as it makes it: the normal points away from the centre of
// the face's convex shape, or up for the ground and roofs, down for soffits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/resgen/vec.h"

namespace resgen {

struct WorldVertex {
    Vec position;                   // application coordinates
    double u, v;                    // v = 0 at the image's top row
    std::array<uint8_t, 4> colour;  // pre-lit r, g, b, a
};

struct WorldTriangle {
    std::array<WorldVertex, 3> corners;
    uint8_t material;  // WorldMaterial
};

// The light direction that the pre-lit colours are computed for: normalize(-0.35,
// -0.55, 0.76).
Vec PrelightDirection();
// The pre-lit grey of a face with unit normal n at a vertex whose ambient occlusion is
// ao: round(255 x min(1, (0.45 + 0.55 x max(0, n.L)) x ao)).
uint8_t PrelitGrey(Vec normal, double ao);

// Builds the whole village. False with a message naming the face when a face fails its
// winding check.
bool BuildWorldSoup(std::vector<WorldTriangle>* soup, std::string* error);

}  // namespace resgen
