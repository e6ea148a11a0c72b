// The 3D object model: appenders, render vertices and mesh clearing.
#include "app/datafiles/object3d.h"

#include "app/datafiles/object3d_schema.h"

// Keeps the object's parts in separate arrays matched by index, with one flag word recording which
// have been filled. The appenders fill both while a file is read. BuildRenderVertices then needs
// the complete arrays: it rewrites the face corners so that a single vertex index selects position
// and texture coordinate. ClearMesh can follow once the mesh data is no longer needed.
// IsFieldPresent reads the same flags to choose the root sections.
Object3D::Object3D() {
    SetName("Object");
    SetId(0);
    SetHeader("ZAV 3D Object File");
    // The nodes keep this pointer for as long as they exist, so the object must stay at its
    // address.
    CreateObject3DNodes(this);
}

Object3D::~Object3D() = default;

template <typename T>
uint32_t Object3D::Append(std::vector<T>& array, const T& value, uint32_t flag) {
    // The flag is set with the first element and stays set until BuildRenderVertices or ClearMesh
    // removes it.
    array.push_back(value);
    flags_ |= flag;
    return kStatusOk;
}

// The pointer is dereferenced at once, so it must not be null; the same holds for the other
// appenders that take a pointer.
uint32_t Object3D::AddVertex(const Object3DVector* position) {
    return Append(positions_, *position, ContentVertices);
}

uint32_t Object3D::AddNormal(const Object3DVector* normal) {
    return Append(normals_, *normal, ContentNormals);
}

uint32_t Object3D::AddFace(const Object3DTriangle* vertices) {
    return Append(faces_, *vertices, ContentFaces);
}

uint32_t Object3D::AddFaceNormal(const Object3DVector* normal) {
    return Append(faceNormals_, *normal, ContentFaceNormals);
}

uint32_t Object3D::AddFaceTexIndices(const Object3DTriangle* texCoordIndices) {
    return Append(faceTexIndices_, *texCoordIndices, ContentFaceTexIndices);
}

uint32_t Object3D::AddFaceTextureId(uint16_t textureId) {
    return Append(faceTextureIds_, textureId, ContentFaceTextureIds);
}

uint32_t Object3D::AddTexCoord(const Object3DTexCoord& texCoord) {
    return Append(texCoords_, texCoord, ContentTexCoords);
}

uint32_t Object3D::AddTexture(const TextureRecord& texture) {
    return Append(textures_, texture, ContentTextures);
}

// An empty list is appended too, which keeps the index of a list equal to that of its vertex.
uint32_t Object3D::AddInfluenceGroup(const InfluenceList& influences) {
    return Append(influences_, influences, ContentSkinning);
}

uint32_t Object3D::AddBone(const BoneRecord& bone) {
    return Append(bones_, bone, ContentBones);
}

bool Object3D::IsFieldPresent(uint16_t childId) {
    switch (childId) {
        case kGeometryNodeId:
            return true;
        case kTexturesNodeId:
            return (flags_ & ContentTextures) != 0;
        case kBonesNodeId:
            return (flags_ & ContentBones) != 0;
        case kSkinningNodeId:
            return (flags_ & ContentSkinning) != 0;
        default:
            return true;
    }
}

uint32_t Object3D::BuildRenderVertices() {
    // Taken before any copy is made: corners are checked against the original vertices, although
    // positions_ grows during the loop.
    const int32_t vertexCount = GetVertexCount();
    const int32_t texCoordCount = GetTexCoordCount();
    duplicateChain_.assign(positions_.size(), -1);
    vertexTexCoordIndices_.assign(positions_.size(), -1);
    invalidFaces_ = false;

    if (faceTexIndices_.empty()) {
        // No texture coordinates to unify: every vertex stands alone.
        for (int32_t v = 0; v < vertexCount; ++v) {
            duplicateChain_[v] = v;
        }
        for (const Object3DTriangle& face : faces_) {
            for (int32_t v : {face.a, face.b, face.c}) {
                invalidFaces_ |= v < 0 || v >= vertexCount;
            }
        }
        return kStatusOk;
    }

    const bool copyNormals = (flags_ & ContentNormals) != 0;
    for (size_t f = 0; f < faces_.size(); ++f) {
        // A face without texture coordinate indices among faces that have them uses
        // "no coordinate" (-1), which makes the object invalid.
        const bool hasIndices = f < faceTexIndices_.size();
        const Object3DTriangle tex = hasIndices ? faceTexIndices_[f] : Object3DTriangle{-1, -1, -1};
        // Pointers into faces_, so that redirecting a corner changes the stored face. They stay
        // valid because faces_ does not grow here.
        int32_t* corners[3] = {&faces_[f].a, &faces_[f].b, &faces_[f].c};
        const int32_t texIndices[3] = {tex.a, tex.b, tex.c};
        for (int corner = 0; corner < 3; ++corner) {
            int32_t& vertex = *corners[corner];
            const int32_t t = texIndices[corner];
            if (vertex < 0 || vertex >= vertexCount) {
                invalidFaces_ = true;  // the corner is left as it is
                continue;
            }
            // Unlike a bad vertex, a bad coordinate is only noted; the corner is still unified
            // under that value.
            invalidFaces_ |= t < 0 || t >= texCoordCount;
            // The chain, not the coordinate, tells whether a vertex has been used, since -1 can
            // also be the coordinate of a used vertex.
            if (duplicateChain_[vertex] == -1) {
                // First use of the vertex.
                duplicateChain_[vertex] = vertex;
                vertexTexCoordIndices_[vertex] = t;
                continue;
            }
            // Walk the chain for a copy that already has this coordinate; the corner
            // follows the walk. Copies always come later, so the walk ends.
            int32_t w = vertex;
            for (;;) {
                vertex = w;
                if (vertexTexCoordIndices_[w] == t) {
                    break;
                }
                if (duplicateChain_[w] != w) {
                    w = duplicateChain_[w];
                    continue;
                }
                // With 4 vertices, vertex 0 first used with coordinate 0 and then with 5: copy is
                // 4, the chain runs 0 to 4, and the corner becomes 4. A third use of vertex 0 with
                // 5 walks to 4 and reuses it. Positions, chain and coordinate indices must grow
                // together, or copy would name the wrong entry.
                const int32_t copy = GetVertexCount();
                duplicateChain_[w] = copy;
                duplicateChain_.push_back(copy);
                vertexTexCoordIndices_.push_back(t);
                const Object3DVector position = positions_[w];
                positions_.push_back(position);
                if (copyNormals) {
                    const Object3DVector normal =
                        static_cast<size_t>(w) < normals_.size() ? normals_[w] : Object3DVector{};
                    normals_.push_back(normal);
                }
                vertex = copy;
                break;
            }
        }
    }
    // Run this once per filled mesh: a second run would find no face indices and reset the chain
    // and the coordinate indices.
    faceTexIndices_.clear();
    flags_ &= ~static_cast<uint32_t>(ContentFaceTexIndices);
    flags_ |= ContentUnified;
    return kStatusOk;
}

uint32_t Object3D::ClearMesh() {
    positions_.clear();
    normals_.clear();
    faces_.clear();
    faceNormals_.clear();
    faceTexIndices_.clear();
    faceTextureIds_.clear();
    texCoords_.clear();
    textures_.clear();
    vertexTexCoordIndices_.clear();
    // Clears the bits 0x300F0007, the flags of the arrays emptied above and ContentUnified. For
    // example, 0x300B0307 becomes 0x300, leaving skinning and bones.
    flags_ &= 0xCFF0FFF8u;
    return kStatusOk;
}
