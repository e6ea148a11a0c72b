// Building the glass, the character and the mannequin.
#include "tools/resgen/models.h"

#include <cerrno>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "platform/base/message.h"
#include "platform/base/whole_file_stream.h"

namespace resgen {
namespace {

constexpr double kPositionStep = 0.01;
constexpr double kUnitStep = 0.0001;  // normals, texture coordinates, quaternions
constexpr int kSkinSize = 256;        // the character's texture
constexpr int kBandRows = 64;
constexpr int kShapeTopRow = 8;  // a shape's height maps to rows 8-56 of its band
constexpr int kShapeRows = 48;

float Rounded(double value, double step) {
    const double rounded = std::round(value / step) * step;
    return std::fabs(rounded) < kUnitStep ? 0.0f : static_cast<float>(rounded);
}

Object3DVector StoredPosition(Vec p) {
    return {Rounded(p.x, kPositionStep), Rounded(p.y, kPositionStep), Rounded(p.z, kPositionStep)};
}

Object3DVector StoredUnit(Vec n) {
    return {Rounded(n.x, kUnitStep), Rounded(n.y, kUnitStep), Rounded(n.z, kUnitStep)};
}

// Rotates p about +x by degrees.
Vec RotateX(Vec p, double degrees) {
    const double a = degrees * std::numbers::pi / 180;
    return {p.x, p.y * std::cos(a) - p.z * std::sin(a), p.y * std::sin(a) + p.z * std::cos(a)};
}

Vec MirrorX(Vec p) {
    return {-p.x, p.y, p.z};
}

InfluenceList Influences(RingWeights weights) {
    if (weights.second < 0)
        return {{weights.first, 1.0f}};
    return {{weights.first, 0.5f}, {weights.second, 0.5f}};
}

RingWeights Mirrored(RingWeights w) {
    return {MirrorBone(w.first), w.second < 0 ? -1 : MirrorBone(w.second)};
}

// The file v of a point t (0 at the top, 1 at the bottom) of a shape in a skin band.
double BandV(SkinBand band, double t) {
    return FileV(band * kBandRows + kShapeTopRow + t * kShapeRows, kSkinSize);
}

// Collects vertices and faces, checks each face's winding, gives each vertex the
// normalised sum of the normals of the faces around it, and fills the Object3D.
class ModelBuilder {
  public:
    // A vertex; influences only for skinned models (all vertices then have them).
    int Vertex(Vec position, std::optional<InfluenceList> influences = std::nullopt) {
        positions_.push_back(position);
        normals_.push_back({});
        if (influences)
            influences_.push_back(*influences);
        return static_cast<int>(positions_.size()) - 1;
    }

    int TexCoord(double u, double v) {
        const std::pair<float, float> key{Rounded(u, kUnitStep), Rounded(v, kUnitStep)};
        const auto [it, added] = texCoordIndex_.emplace(key, static_cast<int>(texCoords_.size()));
        if (added)
            texCoords_.push_back({key.first, key.second});
        return it->second;
    }

    // A triangle wound counter-clockwise as seen from outside its shape, whose centre
    // is given.
    void Face(const char* shape, std::array<int, 3> v, std::array<int, 3> t, uint16_t textureId,
              Vec shapeCentre) {
        const Vec p0 = positions_[v[0]], p1 = positions_[v[1]], p2 = positions_[v[2]];
        const Vec area = Cross(p1 - p0, p2 - p0);
        const Vec centroid = (p0 + p1 + p2) * (1.0 / 3);
        if (Dot(area, centroid - shapeCentre) <= 0 && error_.empty())
            error_ = std::string(shape) + ": a face is wound inward";
        for (int i : v)
            normals_[i] = normals_[i] + area;
        faces_.push_back({v, t, textureId});
    }

    bool Finish(Object3D* object, std::string* error) {
        if (!error_.empty()) {
            *error = error_;
            return false;
        }
        for (size_t i = 0; i < positions_.size(); ++i) {
            const Object3DVector p = StoredPosition(positions_[i]);
            const Object3DVector n = StoredUnit(Normalize(normals_[i]));
            object->AddVertex(&p);
            object->AddNormal(&n);
        }
        for (const Object3DTexCoord& t : texCoords_)
            object->AddTexCoord(t);
        for (const StoredFace& f : faces_) {
            const Object3DTriangle vertices{f.v[0], f.v[1], f.v[2]};
            const Object3DTriangle texCoords{f.t[0], f.t[1], f.t[2]};
            object->AddFace(&vertices);
            object->AddFaceTexIndices(&texCoords);
            object->AddFaceTextureId(f.textureId);
        }
        for (const InfluenceList& list : influences_)
            object->AddInfluenceGroup(list);
        return true;
    }

  private:
    struct StoredFace {
        std::array<int, 3> v, t;
        uint16_t textureId;
    };
    std::vector<Vec> positions_;
    std::vector<Vec> normals_;
    std::vector<InfluenceList> influences_;
    std::vector<Object3DTexCoord> texCoords_;
    std::map<std::pair<float, float>, int> texCoordIndex_;
    std::vector<StoredFace> faces_;
    std::string error_;
};

// Two triangles of the quad a b c d (counter-clockwise from outside).
void Quad(ModelBuilder* m, const char* shape, std::array<int, 4> v, std::array<int, 4> t,
          uint16_t textureId, Vec centre) {
    m->Face(shape, {v[0], v[1], v[2]}, {t[0], t[1], t[2]}, textureId, centre);
    m->Face(shape, {v[0], v[2], v[3]}, {t[0], t[2], t[3]}, textureId, centre);
}

// The frame of a ring around an axis: back is +y made perpendicular to the axis, side =
// axis x back, so that counter-clockwise rings (angle from the back) face outward.
struct RingFrame {
    Vec axis, back, side;
};

RingFrame FrameAround(Vec axis) {
    const Vec y{0, 1, 0};
    const Vec back = Normalize(y - axis * Dot(y, axis));
    return {axis, back, Cross(axis, back)};
}

Vec RingPoint(const RingFrame& f, Vec centre, double rx, double ry, double angle) {
    return centre + f.back * (ry * std::cos(angle)) + f.side * (rx * std::sin(angle));
}

// ---------------------------------------------------------------- tubes and boxes

// A closed ring of sides vertices per ring; each ring has sides + 1 texture columns, the
// last closing the seam at the back.
void Tube(ModelBuilder* m, const char* name, int sides, std::vector<RingSpec> rings, bool capStart,
          bool capEnd, SkinBand band, double u0, double u1) {
    const Vec first = rings.front().centre, last = rings.back().centre;
    const RingFrame frame = FrameAround(Normalize(last - first));
    const Vec centre = (first + last) * 0.5;
    const double zTop = std::max(first.z, last.z), zBottom = std::min(first.z, last.z);
    auto ringV = [&](const RingSpec& ring) {
        return BandV(band, (zTop - ring.centre.z) / (zTop - zBottom));
    };
    auto columnU = [&](double k) { return u0 + (u1 - u0) * k / sides; };

    std::vector<std::vector<int>> vertex(rings.size());
    for (size_t i = 0; i < rings.size(); ++i) {
        for (int k = 0; k < sides; ++k) {
            const double angle = 2 * std::numbers::pi * k / sides;
            vertex[i].push_back(
                m->Vertex(RingPoint(frame, rings[i].centre, rings[i].rx, rings[i].ry, angle),
                          Influences(rings[i].weights)));
        }
    }
    for (size_t i = 0; i + 1 < rings.size(); ++i) {
        const double va = ringV(rings[i]), vb = ringV(rings[i + 1]);
        for (int k = 0; k < sides; ++k) {
            const int k1 = (k + 1) % sides;
            Quad(m, name, {vertex[i][k], vertex[i][k1], vertex[i + 1][k1], vertex[i + 1][k]},
                 {m->TexCoord(columnU(k), va), m->TexCoord(columnU(k + 1), va),
                  m->TexCoord(columnU(k + 1), vb), m->TexCoord(columnU(k), vb)},
                 0, centre);
        }
    }
    // A cap: its own copies of the ring (flat normals) around a centre vertex.
    auto cap = [&](const RingSpec& ring, bool facingAxis) {
        const double v = ringV(ring);
        const int middle = m->Vertex(ring.centre, Influences(ring.weights));
        std::vector<int> edge;
        for (int k = 0; k < sides; ++k) {
            const double angle = 2 * std::numbers::pi * k / sides;
            edge.push_back(m->Vertex(RingPoint(frame, ring.centre, ring.rx, ring.ry, angle),
                                     Influences(ring.weights)));
        }
        const int tMiddle = m->TexCoord((u0 + u1) / 2, v);
        for (int k = 0; k < sides; ++k) {
            const int a = edge[k], b = edge[(k + 1) % sides];
            const int ta = m->TexCoord(columnU(k), v), tb = m->TexCoord(columnU(k + 1), v);
            if (facingAxis)
                m->Face(name, {middle, a, b}, {tMiddle, ta, tb}, 0, centre);
            else
                m->Face(name, {middle, b, a}, {tMiddle, tb, ta}, 0, centre);
        }
    };
    if (capStart)
        cap(rings.front(), false);
    if (capEnd)
        cap(rings.back(), true);
}

// An oriented box: centre, right-handed unit axes e[0] x e[1] = e[2], half sizes.
struct Box {
    Vec centre;
    std::array<Vec, 3> axis;
    std::array<double, 3> half;
};

Box AxisAlignedBox(Vec boxMin, Vec boxMax) {
    return {(boxMin + boxMax) * 0.5,
            {Vec{1, 0, 0}, Vec{0, 1, 0}, Vec{0, 0, 1}},
            {(boxMax.x - boxMin.x) / 2, (boxMax.y - boxMin.y) / 2, (boxMax.z - boxMin.z) / 2}};
}

// A box from start along a direction: width along x, depth across, length along it.
Box BoxAlong(Vec start, Vec end, double width, double depth) {
    const Vec along = Normalize(end - start);
    const Vec x{1, 0, 0};
    return {(start + end) * 0.5,
            {x, Cross(along, x), along},
            {width / 2, depth / 2, Length(end - start) / 2}};
}

// Six faces of four vertices each; per face, u runs u0 .. u1 and v from vBottom to vTop.
void BoxFaces(ModelBuilder* m, const char* name, const Box& box, const InfluenceList& influences,
              double u0, double u1, double vBottom, double vTop, uint16_t textureId) {
    for (int i = 0; i < 3; ++i) {
        for (int sign : {1, -1}) {
            // (a, b) span the face with a x b = its outward normal.
            Vec a = box.axis[(i + 1) % 3] * box.half[(i + 1) % 3];
            Vec b = box.axis[(i + 2) % 3] * box.half[(i + 2) % 3];
            if (sign < 0)
                std::swap(a, b);
            const Vec middle = box.centre + box.axis[i] * (sign * box.half[i]);
            const int v0 = m->Vertex(middle - a - b, influences);
            const int v1 = m->Vertex(middle + a - b, influences);
            const int v2 = m->Vertex(middle + a + b, influences);
            const int v3 = m->Vertex(middle - a + b, influences);
            Quad(m, name, {v0, v1, v2, v3},
                 {m->TexCoord(u0, vBottom), m->TexCoord(u1, vBottom), m->TexCoord(u1, vTop),
                  m->TexCoord(u0, vTop)},
                 textureId, box.centre);
        }
    }
}

// The box of a bone: axis-aligned, from its joint to another joint, or along its
// father's direction.
Box BoneBox(const BoneBoxSpec& spec, const std::array<Vec, BoneCount>& joints) {
    if (spec.toBone >= 0)
        return BoxAlong(joints[spec.bone], joints[spec.toBone], spec.width, spec.depth);
    if (spec.length > 0) {
        const Vec start = joints[spec.bone];
        const Vec along = Normalize(start - joints[kSkeleton[spec.bone].father]);
        return BoxAlong(start, start + along * spec.length, spec.width, spec.depth);
    }
    return AxisAlignedBox(spec.boxMin, spec.boxMax);
}

// The spec of a left-side shape moved to the right side.
BoneBoxSpec MirroredBox(BoneBoxSpec spec) {
    spec.bone = MirrorBone(spec.bone);
    spec.toBone = spec.toBone < 0 ? -1 : MirrorBone(spec.toBone);
    const Vec lo = MirrorX(spec.boxMax), hi = MirrorX(spec.boxMin);
    spec.boxMin = {lo.x, spec.boxMin.y, spec.boxMin.z};
    spec.boxMax = {hi.x, spec.boxMax.y, spec.boxMax.z};
    return spec;
}

// A box spec, and its mirror when it is a left-side one.
std::vector<BoneBoxSpec> BothSides(const BoneBoxSpec& spec) {
    if (!spec.mirrored)
        return {spec};
    return {spec, MirroredBox(spec)};
}

// ---------------------------------------------------------------- the character

void Head(ModelBuilder* m) {
    const EllipsoidSpec& h = kCharacterHead;
    const InfluenceList influences = {{h.bone, 1.0f}};
    const RingFrame frame = FrameAround({0, 0, 1});
    auto point = [&](int stack, int k) {
        const double polar = std::numbers::pi * stack / h.stacks;  // 0 at the top
        const double angle = 2 * std::numbers::pi * k / h.slices;
        const Vec ring =
            RingPoint(frame, {}, h.radii.x * std::sin(polar), h.radii.y * std::sin(polar), angle);
        return h.centre + ring + Vec{0, 0, h.radii.z * std::cos(polar)};
    };
    // Ring j (1 .. stacks - 1) has slices vertices; the poles one each.
    const int top = m->Vertex(point(0, 0), influences);
    std::vector<std::vector<int>> ring(h.stacks);
    for (int j = 1; j < h.stacks; ++j) {
        for (int k = 0; k < h.slices; ++k)
            ring[j].push_back(m->Vertex(point(j, k), influences));
    }
    const int bottom = m->Vertex(point(h.stacks, 0), influences);
    // Stack j lies between rings j and j + 1; hair on the first stacks, skin below.
    auto stackV = [&](int stack, int boundary) {
        const bool hair = stack < h.hairStacks;
        const int first = hair ? 0 : h.hairStacks;
        const int count = hair ? h.hairStacks : h.stacks - h.hairStacks;
        return BandV(hair ? BandHairShoes : BandSkin,
                     static_cast<double>(boundary - first) / count);
    };
    auto at = [&](int j, int k) {
        if (j == 0)
            return top;
        if (j == h.stacks)
            return bottom;
        return ring[j][k % h.slices];
    };
    for (int j = 0; j < h.stacks; ++j) {
        const double vUpper = stackV(j, j), vLower = stackV(j, j + 1);
        for (int k = 0; k < h.slices; ++k) {
            const double u0 = static_cast<double>(k) / h.slices;
            const double u1 = static_cast<double>(k + 1) / h.slices;
            const double uMiddle = (u0 + u1) / 2;
            // The lower ring runs first: (lower k, lower k+1, upper k+1, upper k).
            const int lk = at(j + 1, k), lk1 = at(j + 1, k + 1);
            const int uk = at(j, k), uk1 = at(j, k + 1);
            if (j == 0) {
                m->Face("head", {lk, lk1, top},
                        {m->TexCoord(u0, vLower), m->TexCoord(u1, vLower),
                         m->TexCoord(uMiddle, vUpper)},
                        0, h.centre);
            } else if (j == h.stacks - 1) {
                m->Face("head", {bottom, uk1, uk},
                        {m->TexCoord(uMiddle, vLower), m->TexCoord(u1, vUpper),
                         m->TexCoord(u0, vUpper)},
                        0, h.centre);
            } else {
                Quad(m, "head", {lk, lk1, uk1, uk},
                     {m->TexCoord(u0, vLower), m->TexCoord(u1, vLower), m->TexCoord(u1, vUpper),
                      m->TexCoord(u0, vUpper)},
                     0, h.centre);
            }
        }
    }
}

void AddSkeleton(Object3D* object) {
    for (int i = 0; i < BoneCount; ++i) {
        const BoneSpec& spec = kSkeleton[i];
        const double half = spec.rotationX * std::numbers::pi / 360;
        BoneRecord bone;
        bone.name = spec.name;
        bone.id = i;
        bone.father = spec.father;
        bone.position = StoredPosition(spec.position);
        bone.rotation = {Rounded(std::sin(half), kUnitStep), 0, 0,
                         Rounded(std::cos(half), kUnitStep)};
        bone.scale = {1, 1, 1};
        object->AddBone(bone);
    }
}

std::vector<RingSpec> MirroredRings(std::span<const RingSpec> rings) {
    std::vector<RingSpec> mirrored;
    for (RingSpec ring : rings) {
        ring.centre = MirrorX(ring.centre);
        ring.weights = Mirrored(ring.weights);
        mirrored.push_back(ring);
    }
    return mirrored;
}

}  // namespace

double FileV(double row, int height) {
    return 1 - (row + 0.5) / height;
}

std::array<Vec, BoneCount> RestJointPositions() {
    std::array<Vec, BoneCount> joints{};
    std::array<double, BoneCount> angle{};  // accumulated rotation about x, degrees
    for (int i = 0; i < BoneCount; ++i) {
        const BoneSpec& bone = kSkeleton[i];
        const int father = bone.father;
        joints[i] =
            father < 0 ? bone.position : joints[father] + RotateX(bone.position, angle[father]);
        angle[i] = (father < 0 ? 0 : angle[father]) + bone.rotationX;
    }
    return joints;
}

bool BuildGlass(Object3D* object, std::string* error) {
    ModelBuilder m;
    const int uv = m.TexCoord(0.5, 0.5);  // no texture coordinates: one uniform colour
    const RingFrame frame = FrameAround({0, 0, 1});
    for (const GlassPartSpec& part : kGlassParts) {
        const Vec bottom{kGlassAxisX, kGlassAxisY, part.z0}, top{kGlassAxisX, kGlassAxisY, part.z1};
        const Vec centre = (bottom + top) * 0.5;
        auto ring = [&](Vec at, double radius) {
            std::vector<int> vertices;
            for (int k = 0; k < part.sides; ++k) {
                const double angle = 2 * std::numbers::pi * k / part.sides;
                vertices.push_back(m.Vertex(RingPoint(frame, at, radius, radius, angle)));
            }
            return vertices;
        };
        const std::vector<int> low = ring(bottom, part.radius0), high = ring(top, part.radius1);
        for (int k = 0; k < part.sides; ++k) {
            const int k1 = (k + 1) % part.sides;
            Quad(&m, part.name, {low[k], low[k1], high[k1], high[k]}, {uv, uv, uv, uv},
                 part.textureId, centre);
        }
        // Closed at both ends, with flat normals.
        const std::vector<int> lowCap = ring(bottom, part.radius0),
                               highCap = ring(top, part.radius1);
        const int lowMiddle = m.Vertex(bottom), highMiddle = m.Vertex(top);
        for (int k = 0; k < part.sides; ++k) {
            const int k1 = (k + 1) % part.sides;
            m.Face(part.name, {lowMiddle, lowCap[k1], lowCap[k]}, {uv, uv, uv}, part.textureId,
                   centre);
            m.Face(part.name, {highMiddle, highCap[k], highCap[k1]}, {uv, uv, uv}, part.textureId,
                   centre);
        }
    }
    for (size_t i = 0; i < kGlassTextures.size(); ++i)
        object->AddTexture({static_cast<uint16_t>(i), kGlassTextures[i]});
    return m.Finish(object, error);
}

bool BuildCharacter(Object3D* object, std::string* error) {
    ModelBuilder m;
    const std::array<Vec, BoneCount> joints = RestJointPositions();
    for (const TubeSpec& tube : kCharacterTubes) {
        Tube(&m, tube.name, tube.sides, {tube.rings.begin(), tube.rings.end()}, tube.capStart,
             tube.capEnd, tube.band, tube.u0, tube.u1);
        if (tube.mirrored) {
            Tube(&m, tube.name, tube.sides, MirroredRings(tube.rings), tube.capStart, tube.capEnd,
                 tube.band, tube.u0, tube.u1);
        }
    }
    Head(&m);
    for (const BoneBoxSpec& spec : kCharacterBoxes) {
        for (const BoneBoxSpec& side : BothSides(spec)) {
            BoxFaces(&m, kSkeleton[side.bone].name, BoneBox(side, joints), {{side.bone, 1.0f}},
                     side.u0, side.u1, BandV(side.band, 1), BandV(side.band, 0), 0);
        }
    }
    object->AddTexture({0, kCharacterTexture});
    AddSkeleton(object);
    return m.Finish(object, error);
}

bool BuildMannequin(Object3D* object, std::string* error) {
    ModelBuilder m;
    const std::array<Vec, BoneCount> joints = RestJointPositions();
    for (const BoneBoxSpec& spec : kMannequinBoxes) {
        for (const BoneBoxSpec& side : BothSides(spec)) {
            BoxFaces(&m, kSkeleton[side.bone].name, BoneBox(side, joints), {{side.bone, 1.0f}}, 0,
                     1, 0, 1, 0);
        }
    }
    object->AddTexture({0, kMannequinTexture});
    AddSkeleton(object);
    return m.Finish(object, error);
}

bool SaveModel(Object3D* object, const std::string& path, std::string* error) {
    if (object->Save(path.c_str(), false) == kStatusOk)
        return true;
    const int system = errno;
    const File* file = object->GetFile();
    // An open that failed, by the path policy or the system: its own errno says why.
    if (file != nullptr && file->GetCode() == kErrorFileOpen) {
        *error = MessageBecause("cannot be opened for writing", system);
        return false;
    }
    // Closed or given up: the writer's words are this file's. Where it gives no reason, the
    // save failed before the close and gave the file up: the archive refused a value.
    const std::string& words = WholeFileStreamWords();
    *error = words.empty() || words.starts_with("; ")
                 ? "cannot be saved: the model holds a value its file cannot (a real that is "
                   "NaN, infinite or beyond 3.4e38 in size, a string with a double quote, an "
                   "array of more than 65535 elements)" +
                       words
                 : words;
    return false;
}

}  // namespace resgen
