/*
 * Generates floors and click points whose shape depends only on the arguments and the seed. The
 * seeded builders and RandomClicks each restart the shared generator, while RandomIn and
 * RandomClick go on from wherever it stands, so adding, dropping or reordering a draw changes
 * everything drawn after it. The builders append vertices and then faces to the floor they are
 * given. The town builder turns its houses into grid lines and holes and leaves the meshing to the
 * rectilinear builder.
 */
#include "tests/app/navigation/support/generated_floors.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "camera/delaunay/tri_math.h"
#include "platform/base/random.h"

float RandomIn(float min, float max) {
    // 30 bits from two draws.
    const double unit = (double(KorvelRand()) * 32768.0 + KorvelRand()) / (32768.0 * 32768.0 - 1);
    // The arithmetic stays in double until the final cast, so a float range loses none of the 30
    // bits early.
    return static_cast<float>(min + (double(max) - min) * unit);
}

void BuildRectilinearGridFloor(Floor& floor, const std::vector<float>& xLines,
                               const std::vector<float>& yLines,
                               const std::vector<FloorRect>& holes) {
    const int columns = static_cast<int>(xLines.size()) - 1;
    const int rows = static_cast<int>(yLines.size()) - 1;
    // One test at the centre decides for the whole cell, so a hole that cuts a cell without
    // covering its centre leaves that cell in.
    const auto open = [&](int cx, int cy) {
        const float x = 0.5f * (xLines[cx] + xLines[cx + 1]);
        const float y = 0.5f * (yLines[cy] + yLines[cy + 1]);
        return std::none_of(holes.begin(), holes.end(),
                            [&](const FloorRect& h) { return h.Contains(x, y); });
    };
    // Grid points used by an open cell get their indices row by row.
    std::vector<int> index((columns + 1) * (rows + 1), -1);
    const auto id = [&](int gx, int gy) -> int& { return index[gy * (columns + 1) + gx]; };
    for (int cy = 0; cy < rows; ++cy) {
        for (int cx = 0; cx < columns; ++cx) {
            if (open(cx, cy)) {
                // Zero only marks the point as needed; the next pass replaces it with the real
                // index.
                id(cx, cy) = id(cx + 1, cy) = id(cx, cy + 1) = id(cx + 1, cy + 1) = 0;
            }
        }
    }
    for (int gy = 0; gy <= rows; ++gy) {
        for (int gx = 0; gx <= columns; ++gx) {
            // Each point is visited once, so a first vertex that really gets index 0 is not
            // mistaken for a mark.
            if (id(gx, gy) == 0) {
                id(gx, gy) = floor.GetVertexCount();
                floor.AddVertex(xLines[gx], yLines[gy], 0.0f);
            }
        }
    }
    for (int cy = 0; cy < rows; ++cy) {
        for (int cx = 0; cx < columns; ++cx) {
            if (open(cx, cy)) {
                floor.AddFace(id(cx, cy), id(cx + 1, cy), id(cx + 1, cy + 1));
                floor.AddFace(id(cx, cy), id(cx + 1, cy + 1), id(cx, cy + 1));
            }
        }
    }
}

void BuildJitteredGridFloor(Floor& floor, int n, float jitter, float holeShare, uint32_t seed) {
    KorvelSrand(seed);
    for (int y = 0; y <= n; ++y) {
        for (int x = 0; x <= n; ++x) {
            // Border vertices stay put, which keeps the outline an exact n × n square.
            const bool inner = x > 0 && x < n && y > 0 && y < n;
            const float dx = inner ? RandomIn(-jitter, jitter) : 0.0f;
            const float dy = inner ? RandomIn(-jitter, jitter) : 0.0f;
            floor.AddVertex(float(x) + dx, float(y) + dy, 0.0f);
        }
    }
    const auto id = [n](int x, int y) { return y * (n + 1) + x; };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // A hole skips the two draws below, so holeShare also changes the diagonals and
            // windings of later cells. Its corner vertices remain, even if no face uses them.
            if (RandomIn(0.0f, 1.0f) < holeShare) {
                continue;
            }
            const int p00 = id(x, y), p10 = id(x + 1, y), p01 = id(x, y + 1),
                      p11 = id(x + 1, y + 1);
            // Both diagonals and both windings occur.
            const bool otherDiagonal = KorvelRand() % 2 == 1;
            const bool clockwise = KorvelRand() % 2 == 1;
            int t[2][3] = {{p00, p10, p11}, {p00, p11, p01}};
            if (otherDiagonal) {
                int u[2][3] = {{p00, p10, p01}, {p10, p11, p01}};
                std::copy(&u[0][0], &u[0][0] + 6, &t[0][0]);
            }
            for (auto& face : t) {
                if (clockwise) {
                    // Swapping two corners reverses the winding; one draw serves both faces of the
                    // cell.
                    std::swap(face[1], face[2]);
                }
                floor.AddFace(face[0], face[1], face[2]);
            }
        }
    }
}

void BuildStarPolygonFloor(Floor& floor, int corners, float minRadius, float maxRadius,
                           uint32_t seed) {
    KorvelSrand(seed);
    floor.AddVertex(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < corners; ++i) {
        const float angle = TriMath::TwoPi * float(i) / float(corners);
        const float r = RandomIn(minRadius, maxRadius);
        floor.AddVertex(r * std::cos(angle), r * std::sin(angle), 0.0f);
    }
    for (int i = 0; i < corners; ++i) {
        // The modulo closes the fan: with 5 corners, i = 4 gives face (0, 5, 1). Indices count
        // from 0, so the floor must start without vertices.
        floor.AddFace(0, 1 + i, 1 + (i + 1) % corners);
    }
}

void BuildTownFloor(TownFloor& town, int blocks, uint32_t seed) {
    KorvelSrand(seed);
    constexpr float kBlock = 600.0f;
    const float size = kBlock * float(blocks);
    town.walkable = {-100.0f, -100.0f, size + 100.0f, size + 100.0f};
    town.holes.clear();
    std::vector<float> xLines = {town.walkable.x0, town.walkable.x1};
    std::vector<float> yLines = {town.walkable.y0, town.walkable.y1};
    for (int i = 0; i <= blocks; ++i) {
        // Lines through the crossings put a grid vertex under every landmark, since houses keep at
        // least 100 away.
        xLines.push_back(kBlock * float(i));
        yLines.push_back(kBlock * float(i));
    }
    const auto inset = [] { return 50.0f * float(2 + KorvelRand() % 3); };  // 100, 150, 200
    for (int by = 0; by < blocks; ++by) {
        for (int bx = 0; bx < blocks; ++bx) {
            if (KorvelRand() % 7 == 0) {
                continue;  // an open square
            }
            // Braces evaluate their items left to right, which fixes the order of the four inset
            // draws. In block bx = 1, x insets of 150 and 100 give walls at 750 and 1100.
            const FloorRect house = {kBlock * float(bx) + inset(), kBlock * float(by) + inset(),
                                     kBlock * float(bx + 1) - inset(),
                                     kBlock * float(by + 1) - inset()};
            town.holes.push_back(house);
            xLines.insert(xLines.end(), {house.x0, house.x1});
            yLines.insert(yLines.end(), {house.y0, house.y1});
        }
    }
    for (std::vector<float>* lines : {&xLines, &yLines}) {
        std::sort(lines->begin(), lines->end());
        // Houses often share wall coordinates, and a repeated line would make cells of zero width.
        // Exact comparison is enough because the coordinates are whole multiples of 50.
        lines->erase(std::unique(lines->begin(), lines->end()), lines->end());
    }
    BuildRectilinearGridFloor(town.floor, xLines, yLines, town.holes);
    // Matches the order in which the landmarks are added: with 4 blocks, crossing (1, 2) is
    // landmark 11.
    const auto crossing = [blocks](int i, int j) { return j * (blocks + 1) + i; };
    for (int j = 0; j <= blocks; ++j) {
        for (int i = 0; i <= blocks; ++i) {
            town.floor.AddLandmark({kBlock * float(i), kBlock * float(j)});
        }
    }
    for (int j = 0; j <= blocks; ++j) {
        for (int i = 0; i <= blocks; ++i) {
            // Linking only towards higher i and j adds each street piece once.
            if (i < blocks) {
                town.floor.AddSegment(crossing(i, j), crossing(i + 1, j));
            }
            if (j < blocks) {
                town.floor.AddSegment(crossing(i, j), crossing(i, j + 1));
            }
        }
    }
}

FloorPoint RandomClick(const Floor& floor, const FloorRect& box, float snap) {
    constexpr int kTries = 100000;  // a floor without faces in the box gives face −1
    for (int tries = 0; tries < kTries; ++tries) {
        float x = RandomIn(box.x0, box.x1);
        float y = RandomIn(box.y0, box.y1);
        if (snap > 0.0f) {
            x = snap * std::round(x / snap);
            y = snap * std::round(y / snap);
        }
        FloorPoint click;
        // Snapping can carry the point off the floor or out of the box, so the face is looked up
        // afterwards.
        if (floor.FindFaceUnder({x, y}, click)) {
            return click;
        }
    }
    return {box.x0, box.y0, -1};
}

std::vector<FloorPoint> RandomClicks(const Floor& floor, int count, uint32_t seed) {
    KorvelSrand(seed);
    const FloorRect box = FloorBox(floor);
    std::vector<FloorPoint> clicks;
    for (int i = 0; i < count; ++i) {
        // Clicks 0, 4, 8 and so on are snapped; a caller pairing them as start and goal gets
        // snapped starts only.
        clicks.push_back(RandomClick(floor, box, i % 4 == 0 ? 50.0f : 0.0f));
    }
    return clicks;
}

FloorRect FloorBox(const Floor& floor) {
    // The inverted box lets the first vertex set all four sides; a floor without vertices returns
    // it unchanged.
    FloorRect box{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (const FloorVertex& v : floor.Vertices()) {
        box = {std::min(box.x0, v.x), std::min(box.y0, v.y), std::max(box.x1, v.x),
               std::max(box.y1, v.y)};
    }
    return box;
}
