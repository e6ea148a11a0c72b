// Floors made for the navigation tests and benchmarks, all from the program's random
// generator (KorvelSrand / KorvelRand), so a seed always gives the same floor.
//
// - RectilinearGridFloor: the cells of a grid with arbitrary (sorted) x and y lines, two
//   counter-clockwise faces a cell sharing their corners, cells listed as holes left out;
//   vertices are the grid points that some face uses, row-major. Lines through many
//   vertices and along many edges, as on the village floor.
// - JitteredGridFloor: an n × n grid of unit cells with every inner vertex moved by up to
//   `jitter` in x and y, random holes, windings mixed: lines in general position.
// - StarPolygonFloor: a star-shaped polygon around the origin, fanned from it: every face
//   shares the centre vertex, and the polygon is concave.
// - TownFloor: a town of blocks × blocks blocks 600 apart, each with a house (a hole)
//   whose walls lie 100 to 200 inside the block on multiples of 50, some blocks left
//   open; the streets between are at least 200 wide. Landmarks stand on the street
//   crossings (multiples of 600) and segments join neighbouring crossings along the
//   streets. Built as a RectilinearGridFloor.
// - RandomClick: a point of the floor's box drawn from the generator, snapped to a
//   multiple of `snap` when snap > 0 (on the town floor, a grid line or vertex); tried
//   until it lies on a face.
// - RandomClicks: `count` clicks after KorvelSrand(seed), every fourth one snapped to a
//   multiple of 50 (grid lines and corners of the town and village floors): the clicks of
//   the path finding tests and benchmark.
// - FloorBox: the horizontal bounding box of the floor's vertices.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "app/navigation/floor.h"

// An axis-aligned rectangle of the floor's plane; Contains leaves its edges out.
struct FloorRect {
    float x0, y0, x1, y1;
    bool Contains(float x, float y) const { return x > x0 && x < x1 && y > y0 && y < y1; }
};

struct TownFloor {
    Floor floor;
    FloorRect walkable;            // the floor's outline
    std::vector<FloorRect> holes;  // the houses
};

// Cells whose centre lies inside a hole are left out.
void BuildRectilinearGridFloor(Floor& floor, const std::vector<float>& xLines,
                               const std::vector<float>& yLines,
                               const std::vector<FloorRect>& holes);
void BuildJitteredGridFloor(Floor& floor, int n, float jitter, float holeShare, uint32_t seed);
void BuildStarPolygonFloor(Floor& floor, int corners, float minRadius, float maxRadius,
                           uint32_t seed);
void BuildTownFloor(TownFloor& town, int blocks, uint32_t seed);

// A uniform float in [min, max] from two draws of the generator.
float RandomIn(float min, float max);
FloorPoint RandomClick(const Floor& floor, const FloorRect& box, float snap);
std::vector<FloorPoint> RandomClicks(const Floor& floor, int count, uint32_t seed);
FloorRect FloorBox(const Floor& floor);
