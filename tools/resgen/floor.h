// The village's navigation floor, "Resources/Floors/Village.FLR": built from the grid
// that the world's ground uses (grid.h), so that every floor face is a ground triangle,
// and written as the text that the program's floor reader takes.
//
// Vertices are the floor-grid points that at least one face uses, row-major (y outer,
// x inner); faces are the open cells, row-major, cut into the two triangles of
// CellTriangles (counter-clockwise seen from above, sharing vertex indices); landmarks
// and segments are the layout's tables.
//
// The text: a first comment line naming the generator, then four sections, each a
// quoted count key and one record a line:
//     "Num vertices" : n      i : x : "real" y : "real" z : "real"
//     "Num faces" : n         i : A : int B : int C : int
//     "Num landmarks" : n     i : x : "real" y : "real" name : "name"
//     "Num segments" : n      i : A : int B : int
// Reals are quoted in "%.9g" form (a sign or a point outside quotes would not read),
// integers unquoted, record numbers in "%i" form.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "tools/resgen/layout.h"

namespace resgen {

struct FloorMesh {
    struct Point {
        double x, y;
    };
    std::vector<Point> vertices;
    std::vector<std::array<int, 3>> faces;
};

// The floor's vertices and faces (z = 0 everywhere).
FloorMesh BuildFloorMesh();

// The whole ".FLR" text of the mesh with the landmarks and segments. False, with a message
// naming the record or value and *text as it was, when the floor reader would refuse what
// it wrote: a face's vertex or a segment's landmark that is not among those written
// (app/navigation/floor_records.h), a landmark name with a character its quotes do not keep,
// or a real that would not read back (the reader reads each as a double and refuses one
// whose float is not a finite number: NaN, an infinity, a value beyond the float's range
// once written in nine digits).
bool FloorText(const FloorMesh& mesh, std::span<const LandmarkSpec> landmarks,
               std::span<const SegmentSpec> segments, std::string* text, std::string* error);

// Builds the floor and its text with the layout's landmarks and segments. False, with a
// message, when a count differs from the layout's (kFloorVertexCount, kFloorFaceCount,
// kFloorLandmarkCount, kFloorSegmentCount), a landmark name is not the layout's letters,
// digits and '_', or FloorText refuses.
bool BuildFloorFile(std::string* text, std::string* error);

}  // namespace resgen
