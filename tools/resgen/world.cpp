// The village world's triangle soup: ground, buildings and props with their texture
// coordinates and pre-lit colours.
#include "tools/resgen/world.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <numbers>
#include <utility>

#include "tools/resgen/grid.h"
#include "tools/resgen/layout.h"

namespace resgen {
namespace {

// Ambient occlusion of the pre-lit colours.
constexpr double kAoHoleOutline = 0.7;  // ground vertices around houses, the well, crates, T1
constexpr double kAoWallFoot = 0.8;     // house and barn wall vertices at z = 0
constexpr double kAoWater = 0.4;        // the well's top
constexpr double kAoSoffit = 0.7;

// Texture scales: one texture repeat per this many units.
constexpr double kWallRepeat = 200;
constexpr double kWoodRepeat = 100;
constexpr double kStoneRepeat = 100;
constexpr double kRoofRepeat = 150;
constexpr double kTrunkRepeatU = 50;
constexpr double kTrunkRepeatV = 100;
constexpr double kGroundRepeat = 200;
constexpr double kCrownRepeatV = 150;

// How a face's winding is checked.
enum class Outward {
    FromCentre,  // normal . (centroid - centre of the convex shape) > 0
    Up,          // ground and roofs
    Down,        // soffits and the undersides of crowns
};

struct Corner {
    Vec p;
    double u, v;
    double ao = 1;
};

using Uv = std::pair<double, double>;
// Texture coordinates of a point of a side face: s along the face from its left end as
// seen from outside, z the height.
using SideUv = std::function<Uv(double s, double z)>;

class SoupBuilder {
  public:
    explicit SoupBuilder(std::vector<WorldTriangle>* soup) : soup_(soup) {}

    // A convex planar polygon whose corners run counter-clockwise as seen from outside,
    // made as a fan from its first corner.
    void Polygon(const std::string& what, uint8_t material, std::initializer_list<Corner> list,
                 Outward rule, Vec centre = {}) {
        const std::vector<Corner> corners(list);
        const Vec normal = TriangleNormal(corners[0].p, corners[1].p, corners[2].p);
        for (size_t k = 1; k + 1 < corners.size(); ++k) {
            const Corner* fan[3] = {&corners[0], &corners[k], &corners[k + 1]};
            WorldTriangle triangle{};
            triangle.material = material;
            Vec centroid{};
            for (int c = 0; c < 3; ++c) {
                const uint8_t grey = PrelitGrey(normal, fan[c]->ao);
                triangle.corners[c] = {fan[c]->p, fan[c]->u, fan[c]->v, {grey, grey, grey, 255}};
                centroid = centroid + fan[c]->p * (1.0 / 3);
            }
            Check(what, TriangleNormal(fan[0]->p, fan[1]->p, fan[2]->p), centroid, rule, centre);
            soup_->push_back(triangle);
        }
    }

    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }

  private:
    void Check(const std::string& what, Vec normal, Vec centroid, Outward rule, Vec centre) {
        bool outward = false;
        switch (rule) {
            case Outward::FromCentre:
                outward = Dot(normal, centroid - centre) > 0;
                break;
            case Outward::Up:
                outward = normal.z > 0;
                break;
            case Outward::Down:
                outward = normal.z < 0;
                break;
        }
        if (!outward && error_.empty())
            error_ = what + ": a face is wound inward";
    }

    std::vector<WorldTriangle>* soup_;
    std::string error_;
};

// The side of a footprint facing one way: its ends as seen from outside (left, right).
struct Side {
    double leftX, leftY, rightX, rightY;
    double Length() const { return std::hypot(rightX - leftX, rightY - leftY); }
    Vec At(double s, double z) const {
        const double t = s / Length();
        return {leftX + (rightX - leftX) * t, leftY + (rightY - leftY) * t, z};
    }
};

// Going left to right along the sides runs counter-clockwise around the footprint as
// seen from above, so a side quad (left bottom, right bottom, right top, left top) faces
// outward.
Side SideOf(const Rect& r, Facing facing) {
    switch (facing) {
        case Facing::South:
            return {r.x0, r.y0, r.x1, r.y0};
        case Facing::East:
            return {r.x1, r.y0, r.x1, r.y1};
        case Facing::North:
            return {r.x1, r.y1, r.x0, r.y1};
        case Facing::West:
            return {r.x0, r.y1, r.x0, r.y0};
    }
    return {};
}

constexpr Facing kAllFacings[] = {Facing::South, Facing::East, Facing::North, Facing::West};

const char* FacingName(Facing facing) {
    switch (facing) {
        case Facing::South:
            return "south";
        case Facing::East:
            return "east";
        case Facing::North:
            return "north";
        case Facing::West:
            return "west";
    }
    return "";
}

Vec CentreOf(const Rect& r, double z0, double z1) {
    return {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2, (z0 + z1) / 2};
}

// A vertical rectangle on one side of a footprint; aoFoot darkens its vertices at z = 0.
void SideFace(SoupBuilder* b, const std::string& what, uint8_t material, const Rect& r,
              Facing facing, double z0, double z1, const SideUv& uv, double aoFoot = 1) {
    const Side side = SideOf(r, facing);
    const double length = side.Length();
    auto corner = [&](double s, double z) {
        const auto [u, v] = uv(s, z);
        return Corner{side.At(s, z), u, v, z == 0 ? aoFoot : 1.0};
    };
    b->Polygon(what + " " + FacingName(facing), material,
               {corner(0, z0), corner(length, z0), corner(length, z1), corner(0, z1)},
               Outward::FromCentre, CentreOf(r, z0, z1));
}

// The horizontal top of a box, texture coordinates per unit square of the face.
void TopFace(SoupBuilder* b, const std::string& what, uint8_t material, const Rect& r, double z,
             Vec centre) {
    auto corner = [&](double x, double y) {
        return Corner{{x, y, z}, (x - r.x0) / (r.x1 - r.x0), (r.y1 - y) / (r.y1 - r.y0)};
    };
    b->Polygon(what + " top", material,
               {corner(r.x0, r.y0), corner(r.x1, r.y0), corner(r.x1, r.y1), corner(r.x0, r.y1)},
               Outward::FromCentre, centre);
}

// Each face of a box textured once, 0 .. 1.
SideUv UnitSquare(double length, double z0, double z1) {
    return [=](double s, double z) { return Uv{s / length, (z1 - z) / (z1 - z0)}; };
}

// A box on the ground or on another box: every side and the top, each face textured once.
void Block(SoupBuilder* b, const std::string& what, uint8_t material, const BlockSpec& block) {
    for (Facing facing : kAllFacings) {
        const double length = SideOf(block.rect, facing).Length();
        SideFace(b, what, material, block.rect, facing, block.z0, block.z1,
                 UnitSquare(length, block.z0, block.z1));
    }
    TopFace(b, what, material, block.rect, block.z1, CentreOf(block.rect, block.z0, block.z1));
}

// ---------------------------------------------------------------- ground

uint8_t GroundMaterial(double x, double y) {
    auto inside = [&](const Rect& r) { return x > r.x0 && x < r.x1 && y > r.y0 && y < r.y1; };
    if (!inside(kFloorRect) || inside(kMeadowRect))
        return MaterialGrass;
    return inside(kPlazaRect) ? MaterialCobble : MaterialDirt;
}

void Ground(SoupBuilder* b) {
    const Grid grid = GroundGrid();
    auto corner = [&](const GridPoint& point) {
        const double x = grid.xLines[point.i], y = grid.yLines[point.j];
        return Corner{{x, y, 0},
                      (x + kWorldHalfSize) / kGroundRepeat,
                      (kWorldHalfSize - y) / kGroundRepeat,
                      OnHoleOutline(grid, x, y) ? kAoHoleOutline : 1.0};
    };
    for (size_t j = 0; j + 1 < grid.yLines.size(); ++j) {
        for (size_t i = 0; i + 1 < grid.xLines.size(); ++i) {
            if (CellInHole(grid, i, j))
                continue;
            const uint8_t material = GroundMaterial((grid.xLines[i] + grid.xLines[i + 1]) / 2,
                                                    (grid.yLines[j] + grid.yLines[j + 1]) / 2);
            for (const auto& t : CellTriangles(i, j))
                b->Polygon("ground", material, {corner(t[0]), corner(t[1]), corner(t[2])},
                           Outward::Up);
        }
    }
}

// ---------------------------------------------------------------- roofs

// A gable roof over roof (overhangs included): the two slopes in vil_roof with their
// soffits (the same quads reversed) in vil_wood; the slopes fall from ridgeZ on the
// middle line to edgeZ on the long sides.
void GableRoof(SoupBuilder* b, const std::string& what, const Rect& roof, double edgeZ,
               double ridgeZ, bool ridgeAlongX) {
    struct SlopeCorner {
        double x, y, z;
    };
    const double xm = (roof.x0 + roof.x1) / 2, ym = (roof.y0 + roof.y1) / 2;
    // Each slope: edge left, edge right, ridge right, ridge left (counter-clockwise seen
    // from above and outside).
    std::array<std::array<SlopeCorner, 4>, 2> slopes;
    if (ridgeAlongX) {
        slopes[0] = {{{roof.x0, roof.y0, edgeZ},
                      {roof.x1, roof.y0, edgeZ},
                      {roof.x1, ym, ridgeZ},
                      {roof.x0, ym, ridgeZ}}};
        slopes[1] = {{{roof.x1, roof.y1, edgeZ},
                      {roof.x0, roof.y1, edgeZ},
                      {roof.x0, ym, ridgeZ},
                      {roof.x1, ym, ridgeZ}}};
    } else {
        slopes[0] = {{{roof.x1, roof.y0, edgeZ},
                      {roof.x1, roof.y1, edgeZ},
                      {xm, roof.y1, ridgeZ},
                      {xm, roof.y0, ridgeZ}}};
        slopes[1] = {{{roof.x0, roof.y1, edgeZ},
                      {roof.x0, roof.y0, edgeZ},
                      {xm, roof.y0, ridgeZ},
                      {xm, roof.y1, ridgeZ}}};
    }
    for (const auto& slope : slopes) {
        auto corner = [&](const SlopeCorner& c, double ao) {
            const double along = ridgeAlongX ? c.x - roof.x0 : c.y - roof.y0;
            const double across = ridgeAlongX ? c.y - ym : c.x - xm;
            const double down = std::hypot(across, ridgeZ - c.z);
            return Corner{{c.x, c.y, c.z}, along / kRoofRepeat, down / kRoofRepeat, ao};
        };
        b->Polygon(
            what + " roof", MaterialRoof,
            {corner(slope[0], 1), corner(slope[1], 1), corner(slope[2], 1), corner(slope[3], 1)},
            Outward::Up);
        b->Polygon(what + " soffit", MaterialWood,
                   {corner(slope[3], kAoSoffit), corner(slope[2], kAoSoffit),
                    corner(slope[1], kAoSoffit), corner(slope[0], kAoSoffit)},
                   Outward::Down);
    }
}

// The triangles closing a gable roof on the two sides of wall (a footprint) that the
// ridge meets, from baseZ to ridgeZ, in vil_wood.
void Gables(SoupBuilder* b, const std::string& what, const Rect& wall, double baseZ, double ridgeZ,
            bool ridgeAlongX, Vec centre) {
    const Facing ends[2] = {ridgeAlongX ? Facing::East : Facing::South,
                            ridgeAlongX ? Facing::West : Facing::North};
    for (Facing facing : ends) {
        const Side side = SideOf(wall, facing);
        const double length = side.Length();
        auto corner = [&](double s, double z) {
            return Corner{side.At(s, z), s / kWoodRepeat, (ridgeZ - z) / kWoodRepeat};
        };
        b->Polygon(what + " gable " + FacingName(facing), MaterialWood,
                   {corner(0, baseZ), corner(length, baseZ), corner(length / 2, ridgeZ)},
                   Outward::FromCentre, centre);
    }
}

// Walls of height eaves, the gable roof with its overhang, and the gable triangles.
void Building(SoupBuilder* b, const std::string& what, const Rect& r, double eaves,
              uint8_t wallMaterial, const SideUv& wallUv) {
    for (Facing facing : kAllFacings)
        SideFace(b, what + " wall", wallMaterial, r, facing, 0, eaves, wallUv, kAoWallFoot);
    const double width = r.x1 - r.x0, depth = r.y1 - r.y0;
    const bool ridgeAlongX = width >= depth;
    const double span = std::min(width, depth);
    const double ridge = eaves + kRoofRisePerSpan * span;
    const double slope = 2 * kRoofRisePerSpan;  // rise per unit across
    const double o = kRoofOverhang;
    GableRoof(b, what, {r.x0 - o, r.x1 + o, r.y0 - o, r.y1 + o}, eaves - slope * o, ridge,
              ridgeAlongX);
    Gables(b, what, r, eaves, ridge, ridgeAlongX, CentreOf(r, 0, eaves));
}

// The door box on a house's door wall: every face but the one against the wall and the
// one on the ground, each textured once.
void Door(SoupBuilder* b, const HouseSpec& house) {
    const Side wall = SideOf(house.footprint, house.doorWall);
    const Vec a = wall.At(kDoorCentre - kDoorWidth / 2, 0);
    const Vec c = wall.At(kDoorCentre + kDoorWidth / 2, 0);
    Rect box{std::min(a.x, c.x), std::max(a.x, c.x), std::min(a.y, c.y), std::max(a.y, c.y)};
    switch (house.doorWall) {
        case Facing::South:
            box.y0 -= kDoorDepth;
            break;
        case Facing::North:
            box.y1 += kDoorDepth;
            break;
        case Facing::East:
            box.x1 += kDoorDepth;
            break;
        case Facing::West:
            box.x0 -= kDoorDepth;
            break;
    }
    const Facing inward = kAllFacings[(static_cast<int>(house.doorWall) + 2) % 4];
    const std::string what = std::string(house.id) + " door";
    for (Facing facing : kAllFacings) {
        if (facing == inward)
            continue;
        SideFace(b, what, MaterialWood, box, facing, 0, kDoorHeight,
                 UnitSquare(SideOf(box, facing).Length(), 0, kDoorHeight));
    }
    TopFace(b, what, MaterialWood, box, kDoorHeight, CentreOf(box, 0, kDoorHeight));
}

// ---------------------------------------------------------------- well and trees

// The corners of a regular polygon around (cx, cy), counter-clockwise from above, the
// first at 22.5 degrees for an octagon (sides facing the axes).
std::vector<Vec> RegularPolygon(double cx, double cy, double radius, int sides, double z) {
    std::vector<Vec> points;
    const double offset = std::numbers::pi / sides;
    for (int k = 0; k < sides; ++k) {
        const double angle = offset + 2 * std::numbers::pi * k / sides;
        points.push_back({cx + radius * std::cos(angle), cy + radius * std::sin(angle), z});
    }
    return points;
}

void Well(SoupBuilder* b) {
    const WellSpec& w = kWell;
    const std::vector<Vec> ring = RegularPolygon(w.centreX, w.centreY, w.radius, w.sides, 0);
    const Vec centre{w.centreX, w.centreY, w.top / 2};
    const double sideLength = Length(ring[1] - ring[0]);
    for (int k = 0; k < w.sides; ++k) {
        const Vec p0 = ring[k], p1 = ring[(k + 1) % w.sides];
        const double s0 = k * sideLength, s1 = s0 + sideLength;
        auto corner = [&](Vec p, double s, double z) {
            return Corner{{p.x, p.y, z}, s / kStoneRepeat, (w.top - z) / kStoneRepeat};
        };
        b->Polygon(
            "well side", MaterialStone,
            {corner(p0, s0, 0), corner(p1, s1, 0), corner(p1, s1, w.top), corner(p0, s0, w.top)},
            Outward::FromCentre, centre);
    }
    for (int k = 1; k + 1 < w.sides; ++k) {
        auto corner = [&](Vec p) {
            return Corner{{p.x, p.y, w.top},
                          (p.x - w.hole.x0) / kStoneRepeat,
                          (p.y - w.hole.y0) / kStoneRepeat,
                          kAoWater};
        };
        b->Polygon("well water", MaterialStone,
                   {corner(ring[0]), corner(ring[k]), corner(ring[k + 1])}, Outward::Up);
    }
    for (const Rect& post : w.posts)
        Block(b, "well post", MaterialWood, {post, w.top, w.postTop});
    const bool ridgeAlongX = true;
    GableRoof(b, "well", w.roof, w.roofEaves, w.roofRidge, ridgeAlongX);
    Gables(b, "well", w.roof, w.roofEaves, w.roofRidge, ridgeAlongX,
           CentreOf(w.roof, w.roofEaves, w.roofRidge));
}

void Tree(SoupBuilder* b, const TreeSpec& tree) {
    const std::string what = tree.id;
    const Rect trunk = TrunkRect(tree);
    for (Facing facing : kAllFacings) {
        SideFace(b, what + " trunk", MaterialWood, trunk, facing, 0, kTrunkTop,
                 [](double s, double z) {
                     return Uv{s / kTrunkRepeatU, (kTrunkTop - z) / kTrunkRepeatV};
                 });
    }
    const std::vector<Vec> base =
        RegularPolygon(tree.x, tree.y, kCrownRadius, kCrownSides, kCrownBase);
    const Vec apex{tree.x, tree.y, kCrownApex};
    // The centroid of the cone, on its axis a quarter of the height above the base.
    const Vec centre{tree.x, tree.y, kCrownBase + (kCrownApex - kCrownBase) / 4};
    const double slant = Length(apex - base[0]);
    const double around = 4.0 / kCrownSides;  // u step per side
    for (int k = 0; k < kCrownSides; ++k) {
        const Vec p0 = base[k], p1 = base[(k + 1) % kCrownSides];
        b->Polygon(what + " crown", MaterialGrass,
                   {{p0, around * k, slant / kCrownRepeatV},
                    {p1, around * (k + 1), slant / kCrownRepeatV},
                    {apex, around * (k + 0.5), 0}},
                   Outward::FromCentre, centre);
    }
    for (int k = 1; k + 1 < kCrownSides; ++k) {
        auto corner = [&](Vec p) {
            return Corner{p, (p.x - tree.x) / kCrownRepeatV, (p.y - tree.y) / kCrownRepeatV};
        };
        b->Polygon(what + " crown base", MaterialGrass,
                   {corner(base[0]), corner(base[k + 1]), corner(base[k])}, Outward::Down);
    }
}

}  // namespace

Vec PrelightDirection() {
    return Normalize({-0.35, -0.55, 0.76});
}

uint8_t PrelitGrey(Vec normal, double ao) {
    const double light = 0.45 + 0.55 * std::max(0.0, Dot(normal, PrelightDirection()));
    return static_cast<uint8_t>(std::lround(255 * std::min(1.0, light * ao)));
}

bool BuildWorldSoup(std::vector<WorldTriangle>* soup, std::string* error) {
    soup->clear();
    SoupBuilder builder(soup);
    Ground(&builder);
    const SideUv plaster = [](double s, double z) {
        return Uv{s / kWallRepeat, (kHouseEaves - z) / kHouseEaves};
    };
    for (const HouseSpec& house : kHouses) {
        Building(&builder, house.id, house.footprint, kHouseEaves, MaterialPlaster, plaster);
        Door(&builder, house);
    }
    const SideUv planks = [](double s, double z) {
        return Uv{s / kWoodRepeat, (kBarnEaves - z) / kWoodRepeat};
    };
    for (const BarnSpec& barn : kBarns)
        Building(&builder, barn.id, barn.footprint, kBarnEaves, MaterialWood, planks);
    Well(&builder);
    for (const BlockSpec& crate : kCrates)
        Block(&builder, "crate", MaterialWood, crate);
    for (const TreeSpec& tree : kTrees)
        Tree(&builder, tree);
    if (builder.Failed()) {
        *error = builder.Error();
        return false;
    }
    return true;
}

}  // namespace resgen
