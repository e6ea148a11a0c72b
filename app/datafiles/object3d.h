// A loaded 3D object: vertex positions and normals, triangular faces with their normals,
// texture coordinate indices and texture ids, texture coordinates, named textures, a
// bone hierarchy and per-vertex skin influences, with content flags that say which of
// these it holds.
//
// Object3D is at the same time the root node ("Object") and the document of the ".3DO"
// tree data file, so DataFile::Load fills it and DataFile::Save writes it, as text or
// binary. Loading builds the model in file order: each element is appended to its array
// as soon as it has been read completely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/datafiles/data_file.h"

// Three floats: a position or a normal.
struct Object3DVector {
    float x, y, z;
};

// Three indices of a face: its vertices, or the texture coordinates of its corners.
struct Object3DTriangle {
    int32_t a, b, c;
};

struct Object3DTexCoord {
    float u, v;
};

struct Object3DQuaternion {
    float x, y, z, w;
};

struct TextureRecord {
    uint16_t id = 0;
    std::string name;  // the texture's file name
};

struct SkinInfluence {
    int32_t bone;  // a bone id, matched against BoneRecord::id (not a bone index)
    float weight;
};

// The influences on one vertex.
using InfluenceList = std::vector<SkinInfluence>;

struct BoneRecord {
    std::string name;
    int32_t id = 0;
    int32_t father = 0;  // the index of the parent bone in the object's bones, -1 for none
    Object3DVector position{};
    Object3DQuaternion rotation{};  // x, y, z, w
    Object3DVector scale{};
};

// Content flags: which parts the object holds.
enum Object3DContent : uint32_t {
    ContentVertices = 0x1,
    ContentNormals = 0x2,
    ContentUnified = 0x4,  // every vertex has one texture coordinate index
    ContentSkinning = 0x100,
    ContentBones = 0x200,
    ContentFaces = 0x10000,
    ContentFaceNormals = 0x20000,
    ContentFaceTexIndices = 0x40000,
    ContentFaceTextureIds = 0x80000,
    ContentTexCoords = 0x10000000,
    ContentTextures = 0x20000000,
};

// Ids of the root's children in the file.
inline constexpr uint16_t kGeometryNodeId = 1;
inline constexpr uint16_t kTexturesNodeId = 2;
inline constexpr uint16_t kBonesNodeId = 3;
inline constexpr uint16_t kSkinningNodeId = 4;

class Object3D : public DataFile {
  public:
    // Empty, with the whole ".3DO" node tree built below it.
    Object3D();
    ~Object3D() override;

    // Appenders: each appends a copy, sets its content flag and returns 0.
    uint32_t AddVertex(const Object3DVector* position);
    uint32_t AddNormal(const Object3DVector* normal);
    uint32_t AddFace(const Object3DTriangle* vertices);
    uint32_t AddFaceNormal(const Object3DVector* normal);
    uint32_t AddFaceTexIndices(const Object3DTriangle* texCoordIndices);
    uint32_t AddFaceTextureId(uint16_t textureId);
    uint32_t AddTexCoord(const Object3DTexCoord& texCoord);
    uint32_t AddTexture(const TextureRecord& texture);
    uint32_t AddInfluenceGroup(const InfluenceList& influences);
    uint32_t AddBone(const BoneRecord& bone);

    // Accessors, without bounds checks: the index must exist.
    Object3DVector* GetVertex(int32_t i) { return &positions_[i]; }
    int32_t GetVertexCount() const { return Count(positions_); }
    Object3DVector* GetNormal(int32_t i) { return &normals_[i]; }
    int32_t GetNormalCount() const { return Count(normals_); }
    Object3DTriangle* GetFace(int32_t i) { return &faces_[i]; }
    int32_t GetFaceCount() const { return Count(faces_); }
    Object3DVector* GetFaceNormal(int32_t i) { return &faceNormals_[i]; }
    int32_t GetFaceNormalCount() const { return Count(faceNormals_); }
    Object3DTriangle* GetFaceTexIndices(int32_t i) { return &faceTexIndices_[i]; }
    int32_t GetFaceTexIndicesCount() const { return Count(faceTexIndices_); }
    uint16_t* GetFaceTextureId(int32_t i) { return &faceTextureIds_[i]; }
    int32_t GetFaceTextureIdCount() const { return Count(faceTextureIds_); }
    Object3DTexCoord* GetTexCoord(int32_t i) { return &texCoords_[i]; }
    int32_t GetTexCoordCount() const { return Count(texCoords_); }
    TextureRecord* GetTexture(int32_t i) { return &textures_[i]; }
    int32_t GetTextureCount() const { return Count(textures_); }
    InfluenceList& GetInfluenceGroup(int32_t i) { return influences_[i]; }
    int32_t GetInfluenceGroupCount() const { return Count(influences_); }
    BoneRecord* GetBone(int32_t i) { return &bones_[i]; }
    int32_t GetBoneCount() const { return Count(bones_); }
    // Made by BuildRenderVertices: the texture coordinate index of each vertex, -1 for
    // a vertex that no face uses.
    int32_t* GetVertexTexCoordIndex(int32_t i) { return &vertexTexCoordIndices_[i]; }
    int32_t GetVertexTexCoordIndexCount() const { return Count(vertexTexCoordIndices_); }
    // Made by BuildRenderVertices: the next vertex of vertex i's duplicate chain, i
    // itself for the last one, -1 for a vertex that no face uses (stop there). The
    // chain survives ClearMesh.
    int32_t GetNextDuplicate(int32_t i) const { return duplicateChain_[i]; }
    int32_t GetDuplicateChainCount() const { return Count(duplicateChain_); }
    uint32_t GetFlags() const { return flags_; }

    // Root children written: Geometry always, Textures, Bones and Skinning only when
    // the object holds them.
    bool IsFieldPresent(uint16_t childId) override;

    // Gives every vertex exactly one texture coordinate index, appending a copy of a
    // vertex (position, and normal when the object has normals) for each further
    // texture coordinate it is used with; the copies of a vertex form its duplicate
    // chain. Then empties the face texture coordinate indices and sets ContentUnified.
    // Faces without any texture coordinate indices leave nothing to unify: the chain is
    // the identity and ContentUnified stays clear. A corner naming a vertex that does
    // not exist is skipped; such corners, and corners naming a texture coordinate that
    // does not exist (or faces lacking indices while others have them), make
    // HasInvalidFaces true so that users can refuse the object. Returns 0.
    uint32_t BuildRenderVertices();
    // Empties every mesh array (positions, normals, faces and their normals, texture
    // coordinate indices and ids, texture coordinates, textures, vertex texture
    // coordinate indices) and keeps the bones, the influence lists and the duplicate
    // chain, with ContentSkinning and ContentBones. Returns 0.
    uint32_t ClearMesh();
    // Set by BuildRenderVertices when a face refers to what does not exist.
    bool HasInvalidFaces() const { return invalidFaces_; }

  private:
    template <typename T>
    uint32_t Append(std::vector<T>& array, const T& value, uint32_t flag);
    template <typename T>
    static int32_t Count(const std::vector<T>& v) {
        return static_cast<int32_t>(v.size());
    }

    uint32_t flags_ = 0;
    std::vector<Object3DVector> positions_;
    std::vector<Object3DVector> normals_;
    std::vector<Object3DTriangle> faces_;
    std::vector<Object3DVector> faceNormals_;
    std::vector<Object3DTriangle> faceTexIndices_;
    std::vector<uint16_t> faceTextureIds_;
    std::vector<Object3DTexCoord> texCoords_;
    std::vector<TextureRecord> textures_;
    std::vector<InfluenceList> influences_;
    std::vector<BoneRecord> bones_;
    std::vector<int32_t> vertexTexCoordIndices_;
    std::vector<int32_t> duplicateChain_;
    bool invalidFaces_ = false;
};
