// Checking written sample resources with the program's own readers: the ".3DO" models
// through the data-file reader and the floor through the navigation floor's reader (no
// engine needed), the textures through the engine's image readers and TextureRead (the
// engine started, with the BMP and PNG readers registered). A failure names the file,
// relative to the checked root. Each check stands alone; CheckResources runs them all.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tools/resgen/vec.h"

namespace resgen {

class CheckReport {
  public:
    void Fail(const std::string& file, const std::string& message) {
        failures_.push_back(file + ": " + message);
    }
    bool Passed() const { return failures_.empty(); }
    const std::vector<std::string>& Failures() const { return failures_; }

  private:
    std::vector<std::string> failures_;
};

// Every check of the resources under root: CheckModels, CheckFloor, CheckAnimations and
// CheckWithEngine (the world, the floor on its ground, the textures, the scene).
void CheckResources(const std::string& root, CheckReport* report);

// Each model loads; the skinned ones unify (at most 65535 vertices, no invalid face);
// every file vertex has 1-2 influences summing to 1 +- 1e-4 that name existing bones;
// fathers precede their children; bone names are distinct; the glass's faces use
// texture ids 0 and 1 only.
void CheckModels(const std::string& root, CheckReport* report);

// Each texture file is found with its extension along the image path (vil_wood as the
// only ".bmp") and reads at its size, opaque; every texture record of the models names
// a texture that TextureRead loads. Sets the engine's image search path.
void CheckTextures(const std::string& root, CheckReport* report);

// The navigation floor, loaded by Floor::Load: 604 / 980 / 34 / 44 records; every face
// counter-clockwise (plane c > 0); neighbour links symmetric, and an edge without a
// neighbour exactly where the floor ends (the outline of the walkable rectangle and of
// its holes); no face over a house, the well, a crate or a trunk; the landmarks where
// the layout puts them, on faces, kLandmarkMargin from holes and edges; the landmark
// graph connected and WalkWithClearance(25) along every segment; the start, glass,
// walk-goal and drop points on faces more than 25 from every hole, the walk goal not
// reachable from the start in a straight line; paths (FindPathWithClearance, then
// SmoothPath(50, 25)) from the start to the glass and to the walk goal, and from every
// point of a 200-unit grid at least 60 from holes and edges to the start, found with no
// point off the floor, no segment within 20 of a hole, and the goals not moved.
void CheckFloor(const std::string& root, CheckReport* report);

// A triangle of the world's ground, in application coordinates.
using GroundTriangle = std::array<Vec, 3>;
// Every face of the floor file has a ground triangle with the same three corners (in any
// order, within 0.01): the floor agrees with the ground that the world draws. The world
// check, which reads the world with the engine, hands over its ground triangles.
void CheckFloorOnGround(const std::string& root, const std::vector<GroundTriangle>& ground,
                        CheckReport* report);

}  // namespace resgen
