/*
 * Writes the model and animation files that the drop tests need, nearly all of them damaged in one
 * chosen way. A bad model starts from the generated mannequin, is changed through Object3D or in
 * its saved bytes, and is written to the given path; two kinds skip the mannequin and write plain
 * bytes. A bad animation is built track by track in memory, then damaged in its keys or in the
 * finished block. The box model is built from nothing and is sound. The writers answer false when
 * the file could not be made as asked, so a caller has to check that before using the path.
 */
#include "tests/e2e/program/drop_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "app/datafiles/object3d.h"
#include "tests/e2e/program/program_harness.h"
#include "tools/resgen/layout.h"
#include "zebanimation/anim_object.h"
#include "zebanimation/param_block.h"

namespace {

// What a copy of an object keeps.
struct KeptParts {
    // Without faces, their normals, texture ids and texture indices go too, since CopyObject
    // copies them only along with the faces.
    bool faces = true;
    bool texCoords = true;  // the coordinates and the faces' indices into them
    bool textures = true;
};

// Elements are added in source order and `to` is expected to start empty, because faces and
// influences refer to vertices and bones by number.
void CopyObject(Object3D& from, Object3D& to, KeptParts keep) {
    for (int32_t i = 0; i < from.GetVertexCount(); ++i)
        to.AddVertex(from.GetVertex(i));
    for (int32_t i = 0; i < from.GetNormalCount(); ++i)
        to.AddNormal(from.GetNormal(i));
    if (keep.faces) {
        for (int32_t i = 0; i < from.GetFaceCount(); ++i)
            to.AddFace(from.GetFace(i));
        for (int32_t i = 0; i < from.GetFaceNormalCount(); ++i)
            to.AddFaceNormal(from.GetFaceNormal(i));
        for (int32_t i = 0; i < from.GetFaceTextureIdCount(); ++i)
            to.AddFaceTextureId(*from.GetFaceTextureId(i));
        if (keep.texCoords) {
            for (int32_t i = 0; i < from.GetFaceTexIndicesCount(); ++i)
                to.AddFaceTexIndices(from.GetFaceTexIndices(i));
        }
    }
    // Stands outside the faces branch, so a copy without faces still carries its texture
    // coordinates.
    if (keep.texCoords) {
        for (int32_t i = 0; i < from.GetTexCoordCount(); ++i)
            to.AddTexCoord(*from.GetTexCoord(i));
    }
    if (keep.textures) {
        for (int32_t i = 0; i < from.GetTextureCount(); ++i)
            to.AddTexture(*from.GetTexture(i));
    }
    for (int32_t i = 0; i < from.GetInfluenceGroupCount(); ++i)
        to.AddInfluenceGroup(from.GetInfluenceGroup(i));
    for (int32_t i = 0; i < from.GetBoneCount(); ++i)
        to.AddBone(*from.GetBone(i));
}

bool SaveCopy(Object3D& from, KeptParts keep, const std::string& path) {
    Object3D copy;
    CopyObject(from, copy, keep);
    return copy.Save(path.c_str(), false) == kStatusOk;
}

int32_t BoneIndexNamed(Object3D& object, const char* name) {
    for (int32_t i = 0; i < object.GetBoneCount(); ++i) {
        if (object.GetBone(i)->name == name)
            return i;
    }
    return -1;
}

// A rotation about x by the angle in degrees.
Quaternion AboutX(double degrees) {
    // A quaternion holds half the angle, hence 360 and not 180: 30 degrees gives sin 15° = 0.259
    // in x and cos 15° = 0.966 in w.
    const double half = degrees * std::numbers::pi / 360.0;
    return Quaternion{static_cast<float>(std::sin(half)), 0.0f, 0.0f,
                      static_cast<float>(std::cos(half))};
}

// A one-second cycle for every bone of the sample skeleton but the root: keys at 0, 500
// and 1,000 ms, the middle one turned by 30 degrees; the broken kinds change one part.
std::vector<uint8_t> AnimationBytes(BadAnimation kind) {
    ParamBlockBuilder builder(kAnimClassKeyframeTrack, kAnimKindTransformTrack);
    if (kind == BadAnimation::ZeroQuaternion) {
        // The root too, whose motion is carried over at each loop.
        const std::vector<RotationKey> zero = {{0, Quaternion{0.0f, 0.0f, 0.0f, 0.0f}},
                                               {1000, Quaternion{0.0f, 0.0f, 0.0f, 0.0f}}};
        // The loop below starts at the pelvis, so this is the only kind in which the root has a
        // track at all.
        builder.AddKeyframeItem(resgen::kSkeleton[resgen::BoneRoot].hash, 1000, {}, zero);
    }
    for (int bone = resgen::BonePelvis; bone < resgen::BoneCount; ++bone) {
        const resgen::BoneSpec& spec = resgen::kSkeleton[bone];
        std::vector<RotationKey> keys = {{0, AboutX(spec.rotationX)},
                                         {500, AboutX(spec.rotationX + 30.0)},
                                         {1000, AboutX(spec.rotationX)}};
        int32_t frameCount = 1000;
        // The damage to a track is kept to this one arm; the other bones keep good keys.
        if (bone == resgen::BoneRUpperArm) {
            if (kind == BadAnimation::TrackWithNoFrames)
                frameCount = 0;
            // The times become 500, 0, 1000, 250. The list on the right copies the old rotations
            // before `keys` is replaced, so reading keys[1] here is sound.
            if (kind == BadAnimation::KeysOutOfOrder)
                keys = {{500, keys[1].rotation},
                        {0, keys[0].rotation},
                        {1000, keys[2].rotation},
                        {250, keys[1].rotation}};
            if (kind == BadAnimation::ZeroQuaternion)
                keys[1].rotation = Quaternion{0.0f, 0.0f, 0.0f, 0.0f};
        }
        builder.AddKeyframeItem(spec.hash, frameCount, {}, keys);
    }
    // From here on the damage is done to the finished bytes, which the builder would not produce
    // itself. Kinds already handled in the tracks fall through to default unchanged.
    std::vector<uint8_t> bytes = builder.GetBytes();
    switch (kind) {
        case BadAnimation::WrongTag:
            StoreBlockValue(bytes.data(), uint32_t{0x4D495845});
            break;
        case BadAnimation::Empty:
            bytes.clear();
            break;
        case BadAnimation::HeaderOnly:
            // The header stays as built, so it still describes items whose bytes are gone.
            bytes.resize(kParamBlockHeaderSize);
            break;
        case BadAnimation::ItemCountAllOnes:
            StoreBlockValue(bytes.data() + 4, uint32_t{0xFFFFFFFFu});
            break;
        case BadAnimation::OffsetPastTheEnd:
            // Derived from the real size, so it lies outside the block however many tracks there
            // are: in a block of 1,000 bytes it becomes 1,064.
            StoreBlockValue(bytes.data() + kParamBlockHeaderSize,
                            static_cast<uint32_t>(bytes.size() + 64));
            break;
        default:
            break;
    }
    return bytes;
}

// WriteFileBytes, answering whether it wrote the file (a failure there also fails the test).
bool Written(const std::string& path, const std::vector<uint8_t>& bytes) {
    WriteFileBytes(path, bytes);
    // Asks about the whole current test, so a fatal failure from before this call also gives
    // false.
    return !::testing::Test::HasFatalFailure();
}

}  // namespace

std::string GeneratedFile(const char* relativePath) {
    return GeneratedResourcesFolder() + "/" + relativePath;
}

bool WriteBadModel(BadModel kind, const std::string& path) {
    if (kind == BadModel::Empty)
        return Written(path, {});
    if (kind == BadModel::PngRenamed) {
        const std::vector<uint8_t> picture =
            ReadFileBytes(GeneratedFile("Resources/Textures/mannequin.png"));
        return !picture.empty() && Written(path, picture);
    }
    Object3D mannequin;
    // The cases below write to face 0 and bone 0 without further checks, and the father cycle
    // needs a second bone.
    if (mannequin.Load(GeneratedFile(resgen::kDropModelFile).c_str()) != kStatusOk ||
        mannequin.GetFaceCount() == 0 || mannequin.GetBoneCount() < 2)
        return false;
    switch (kind) {
        case BadModel::NoTextureCoordinates:
            // The flags are faces, texCoords and textures, in that order.
            return SaveCopy(mannequin, KeptParts{true, false, true}, path);
        case BadModel::NoTextures:
            return SaveCopy(mannequin, KeptParts{true, true, false}, path);
        case BadModel::NoFaces:
            return SaveCopy(mannequin, KeptParts{false, true, true}, path);
        case BadModel::FaceIndexPastVertices:
            // Valid indices end at the vertex count minus 1, so with 200 vertices this corner
            // points to 1,200.
            mannequin.GetFace(0)->b = mannequin.GetVertexCount() + 1000;
            break;
        case BadModel::BoneFatherCycle: {
            const int32_t hand =
                BoneIndexNamed(mannequin, resgen::kSkeleton[resgen::BoneRHand].name);
            if (hand < 0)
                return false;
            // A climb through the fathers that reaches bone 0 now goes on to the hand again and
            // meets no root.
            mannequin.GetBone(0)->father = hand;
            break;
        }
        case BadModel::ZeroBoneRotation:
            mannequin.GetBone(0)->rotation = Object3DQuaternion{0.0f, 0.0f, 0.0f, 0.0f};
            break;
        case BadModel::InfluencesPastVertices: {
            const InfluenceList onRoot = {SkinInfluence{mannequin.GetBone(0)->id, 1.0f}};
            // Adds 50 groups more than there are vertices, so the excess is there whatever groups
            // the mannequin already had.
            for (int32_t i = 0; i < mannequin.GetVertexCount() + 50; ++i)
                mannequin.AddInfluenceGroup(onRoot);
            break;
        }
        case BadModel::BinaryCutInHalf: {
            // The intact file is written to the target path first, then read back and overwritten
            // by its first half. A false after this save leaves the intact model there.
            if (mannequin.Save(path.c_str(), true) != kStatusOk)
                return false;
            std::vector<uint8_t> bytes = ReadFileBytes(path);
            if (bytes.size() < 64)
                return false;
            bytes.resize(bytes.size() / 2);
            return Written(path, bytes);
        }
        case BadModel::BinaryNaNVertex: {
            // The writer refuses a NaN: the vertex is saved with a marker whose four bytes
            // occur nowhere else, which the damage then replaces.
            const float marker = 7654.32f, nan = std::nanf("");
            // A middle vertex is used, so the bad value sits among good ones.
            mannequin.GetVertex(mannequin.GetVertexCount() / 2)->x = marker;
            if (mannequin.Save(path.c_str(), true) != kStatusOk)
                return false;
            std::vector<uint8_t> bytes = ReadFileBytes(path);
            uint8_t from[4], to[4];
            std::memcpy(from, &marker, 4);
            std::memcpy(to, &nan, 4);
            const auto at = std::search(bytes.begin(), bytes.end(), from, from + 4);
            // The marker must occur exactly once. With no match there is nothing to replace, and
            // with two the NaN might land in something other than the vertex.
            if (at == bytes.end() ||
                std::search(at + 1, bytes.end(), from, from + 4) != bytes.end())
                return false;
            std::copy(to, to + 4, at);
            return Written(path, bytes);
        }
        default:
            break;
    }
    // Kinds that changed the mannequin in place are saved here; a kind without a case would be
    // saved undamaged.
    return mannequin.Save(path.c_str(), false) == kStatusOk;
}

bool WriteBadAnimation(BadAnimation kind, const std::string& path) {
    return Written(path, AnimationBytes(kind));
}

bool WriteBoxModel(const std::string& path) {
    Object3D box;
    for (int corner = 0; corner < 8; ++corner) {
        // The bits of the corner number choose the sides: corner 5 (binary 101) is x = 10, y =
        // -10, z = 40.
        const float x = (corner & 1) ? 10.0f : -10.0f;
        const float y = (corner & 2) ? 10.0f : -10.0f;
        const float z = (corner & 4) ? 40.0f : 0.0f;
        const Object3DVector position{x, y, z};
        const float n = std::sqrt(3.0f);
        // Each component is 1 or -1 over the root of 3, which gives a unit normal pointing
        // diagonally out of the corner.
        const Object3DVector normal{x / 10.0f / n, y / 10.0f / n, (z > 0.0f ? 1.0f : -1.0f) / n};
        box.AddVertex(&position);
        box.AddNormal(&normal);
    }
    // Two triangles per side, wound outward.
    const Object3DTriangle faces[] = {
        {0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
        {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5},
    };
    // The order of the corners sets the outward side. For {0, 2, 1} the edges (0, 20, 0) and (20,
    // 0, 0) have the cross product (0, 0, -400), which points down, out of the bottom.
    for (const Object3DTriangle& face : faces)
        box.AddFace(&face);
    // The only bone takes its name from the skeleton entry whose track AnimationBytes damages.
    const resgen::BoneSpec& arm = resgen::kSkeleton[resgen::BoneRUpperArm];
    BoneRecord bone;
    bone.name = arm.name;
    bone.id = 0;
    bone.father = -1;
    bone.rotation = Object3DQuaternion{0.0f, 0.0f, 0.0f, 1.0f};
    bone.scale = Object3DVector{1.0f, 1.0f, 1.0f};
    box.AddBone(bone);
    // One group per vertex, in vertex order, each with full weight on bone id 0, so the box
    // follows that bone rigidly. The id must match the one given to the bone above.
    for (int corner = 0; corner < 8; ++corner)
        box.AddInfluenceGroup(InfluenceList{SkinInfluence{0, 1.0f}});
    return box.Save(path.c_str(), false) == kStatusOk;
}
