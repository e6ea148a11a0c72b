/*
 * Turns a loaded Object3D into an engine geometry and wraps that geometry for editing.
 * CreateFromObject3D first rejects objects whose faces or vertex count cannot be represented, then
 * creates the geometry, fills morph target 0 and gives the triangles their materials. The result
 * is left for the caller to finish with Unlock. The other operations test geometry_, or reach the
 * selected morph target through CurrentTarget, before calling the engine; StatusOf turns the
 * pointer most engine calls return into a status. The wrapper holds one reference on the geometry
 * and drops it in its destructor.
 */
#include "app/shell/scene_geometry.h"

#include <algorithm>

#include "app/datafiles/object3d.h"
#include "app/shell/scene_texture.h"
#include "engine/world/materials.h"

namespace {

// Whether every face names three vertices the object has.
bool FacesNameExistingVertices(Object3D* object, int32_t faceCount, int32_t vertexCount) {
    // With 8 vertices, corners 0 to 7 pass, while 8 or -1 fails the whole object. No faces passes;
    // any face fails when there are no vertices.
    for (int32_t i = 0; i < faceCount; ++i) {
        const Object3DTriangle* face = object->GetFace(i);
        for (int32_t corner : {face->a, face->b, face->c}) {
            if (corner < 0 || corner >= vertexCount)
                return false;
        }
    }
    return true;
}

// The material index of face i: its texture id when the object has two or more textures
// and the id names one of them, else 0.
int32_t FaceMaterialIndex(Object3D* object, int32_t face, int32_t textureCount) {
    // The id table may be shorter than the face list, so the face is checked against its count
    // before the table is read.
    if (textureCount < 2 || (object->GetFlags() & ContentFaceTextureIds) == 0 ||
        face >= object->GetFaceTextureIdCount())
        return 0;
    const int32_t id = *object->GetFaceTextureId(face);
    // With 3 textures, id 2 is kept and id 3 falls back to 0.
    return id < textureCount ? id : 0;
}

// The texture coordinate of vertex i, v flipped; (0, 0) for a vertex no face uses.
TexCoords VertexTexCoords(Object3D* object, int32_t vertex) {
    // Texture coordinates are reached in two steps, vertex to index to coordinate. Both the index
    // table and the coordinate list can be too short for a vertex, so each is bounds-checked
    // before it is read.
    if (vertex >= object->GetVertexTexCoordIndexCount())
        return {0.0f, 0.0f};
    const int32_t index = *object->GetVertexTexCoordIndex(vertex);
    if (index < 0 || index >= object->GetTexCoordCount())
        return {0.0f, 0.0f};
    const Object3DTexCoord* source = object->GetTexCoord(index);
    // A source v of 0.25 becomes 0.75; u is unchanged.
    return {source->u, 1.0f - source->v};
}

}  // namespace

SceneGeometry::SceneGeometry(Geometry* geometry) : geometry_(geometry) {}

SceneGeometry::SceneGeometry(int32_t vertexCount, int32_t triangleCount, uint32_t formatFlags)
    : geometry_(GeometryCreate(vertexCount, triangleCount, formatFlags)) {}

SceneGeometry::~SceneGeometry() {
    if (geometry_ != nullptr)
        GeometryDestroy(geometry_);
}

uint32_t SceneGeometry::CreateFromObject3D(Object3D* object, SceneGeometry** out,
                                           SceneTextureDictionary* textures) {
    const uint32_t content = object->GetFlags();
    // A part missing from the content flags counts as zero, so the loops below skip it. An object
    // with faces but no vertex content therefore fails the face check.
    const int32_t vertexCount = (content & ContentVertices) ? object->GetVertexCount() : 0;
    const int32_t normalCount = (content & ContentNormals) ? object->GetNormalCount() : 0;
    const int32_t textureCount = (content & ContentTextures) ? object->GetTextureCount() : 0;
    const int32_t triangleCount = (content & ContentFaces) ? object->GetFaceCount() : 0;

    if (object->HasInvalidFaces() || vertexCount > GeometryMaxVertices ||
        !FacesNameExistingVertices(object, triangleCount, vertexCount)) {
        *out = new SceneGeometry(nullptr);
        // The status is kStatusOk even though the wrapper is empty, so a caller must test
        // GetEngineGeometry to learn whether anything was built.
        return kStatusOk;
    }

    uint32_t formatFlags = GeometryFormatLit | GeometryFormatMaterialColour;
    if (content & ContentNormals)
        formatFlags |= GeometryFormatNormals;
    if (content & ContentUnified)
        formatFlags |= GeometryFormatTexCoords;
    // The wrapper is handed out before the engine geometry is tested, so the caller owns an object
    // on this path too. If creation failed, it has no source either.
    auto* geometry = new SceneGeometry(vertexCount, triangleCount, formatFlags);
    *out = geometry;
    Geometry* engine = geometry->geometry_;
    if (engine == nullptr)
        return kStatusOk;
    // The pointer is kept without ownership: the destructor does not delete the object, so it must
    // outlive any use of GetSource.
    geometry->source_ = object;

    // Target 0 is also where currentIndex_ starts, so the caller's Unlock computes its sphere from
    // the positions written here.
    MorphTarget* target = GeometryGetMorphTarget(engine, 0);
    Vec3* positions = MorphTargetGetVertices(target);
    for (int32_t i = 0; i < vertexCount; ++i) {
        const Object3DVector* p = object->GetVertex(i);
        positions[i] = {p->x, p->y, p->z};
    }
    if (Vec3* normals = MorphTargetGetNormals(target)) {
        // Normals pair with vertices by index. Stopping at the smaller count avoids reading past
        // the object's normals or writing past the target's array.
        for (int32_t i = 0; i < std::min(normalCount, vertexCount); ++i) {
            const Object3DVector* n = object->GetNormal(i);
            normals[i] = {n->x, n->y, n->z};
        }
    }

    // One material per texture record, held here until the triangles hold their own
    // references.
    std::vector<Material*> materials;
    for (int32_t i = 0; i < textureCount; ++i) {
        Material* material = MaterialCreate();
        if (material == nullptr)
            continue;
        if (textures != nullptr) {
            // A texture that cannot be found or loaded leaves an untextured material, which still
            // receives the colour and is still assigned to its faces.
            if (Texture* texture = textures->FindOrLoad(object->GetTexture(i)->name.c_str()))
                MaterialSetTexture(material, texture);
        }
        MaterialSetColor(material, &kTextureMaterialColour);
        // Growing to i + 1 keeps each material at its texture's index even after a failed
        // creation: if only the second of three fails, the list is first, null, third. If the last
        // fails, the list is simply shorter, which is why the triangle loop checks the size as
        // well as null.
        materials.resize(static_cast<size_t>(i) + 1, nullptr);
        materials[static_cast<size_t>(i)] = material;
    }

    GeometryTriangle* triangles = GeometryGetTriangles(engine);
    for (int32_t i = 0; i < triangleCount; ++i) {
        const Object3DTriangle* face = object->GetFace(i);
        // The narrowing loses nothing: the earlier check keeps every corner below vertexCount,
        // which is at most 65535.
        GeometrySetTriangleVertices(engine, &triangles[i], static_cast<uint16_t>(face->a),
                                    static_cast<uint16_t>(face->b), static_cast<uint16_t>(face->c));
        const auto index = static_cast<size_t>(FaceMaterialIndex(object, i, textureCount));
        if (index < materials.size() && materials[index] != nullptr)
            GeometrySetTriangleMaterial(engine, &triangles[i], materials[index]);
    }
    // This drops the builder's own references, so it must come after the triangle loop. A material
    // that no triangle took is released here.
    for (Material* material : materials) {
        if (material != nullptr)
            MaterialDestroy(material);
    }

    if (TexCoords* texCoords = GeometryGetTexCoords(engine)) {
        for (int32_t i = 0; i < vertexCount; ++i)
            texCoords[i] = VertexTexCoords(object, i);
    }
    return kStatusOk;
}

// Callers fetch the target anew for each operation and should not hold it across AddMorphTarget.
MorphTarget* SceneGeometry::CurrentTarget() {
    if (geometry_ == nullptr)
        return nullptr;
    return GeometryGetMorphTarget(geometry_, currentIndex_);
}

namespace {
// The engine calls used here signal refusal with a null pointer; the template accepts whichever
// pointer type they return.
template <typename T>
uint32_t StatusOf(T* result) {
    return result != nullptr ? kStatusOk : kStatusFailed;
}
}  // namespace

uint32_t SceneGeometry::Lock(uint32_t flags) {
    if (geometry_ == nullptr)
        return kStatusFailed;
    return StatusOf(GeometryLock(geometry_, flags));
}

// The sphere is stored before GeometryUnlock runs. If it cannot be computed, the previous one
// stays and the unlock still goes ahead, so the status reflects the unlock alone. Only the
// selected target is recomputed; for edits to another target, select it and call
// UpdateBoundingSphere.
uint32_t SceneGeometry::Unlock() {
    MorphTarget* target = CurrentTarget();
    if (target == nullptr)
        return kStatusFailed;
    Sphere sphere{};
    if (MorphTargetComputeBoundingSphere(target, &sphere) != nullptr)
        MorphTargetSetBoundingSphere(target, &sphere);
    return StatusOf(GeometryUnlock(geometry_));
}

// A later Unlock recomputes the current target's sphere and replaces this one, so a hand-set
// sphere belongs after Unlock.
uint32_t SceneGeometry::SetBoundingSphere(float x, float y, float z, float radius) {
    MorphTarget* target = CurrentTarget();
    if (target == nullptr)
        return kStatusFailed;
    const Sphere sphere{{x, y, z}, radius};
    return StatusOf(MorphTargetSetBoundingSphere(target, &sphere));
}

uint32_t SceneGeometry::UpdateBoundingSphere() {
    MorphTarget* target = CurrentTarget();
    if (target == nullptr)
        return kStatusFailed;
    Sphere sphere{};
    // Unlike in Unlock, a failed computation is reported here, and the stored sphere is untouched.
    if (MorphTargetComputeBoundingSphere(target, &sphere) == nullptr)
        return kStatusFailed;
    return StatusOf(MorphTargetSetBoundingSphere(target, &sphere));
}

Sphere* SceneGeometry::GetBoundingSphere() {
    MorphTarget* target = CurrentTarget();
    return target != nullptr ? MorphTargetGetBoundingSphere(target) : nullptr;
}

uint32_t SceneGeometry::SetFormatFlags(uint32_t flags) {
    if (geometry_ == nullptr)
        return kStatusFailed;
    return StatusOf(GeometrySetFormatFlags(geometry_, flags));
}

uint32_t SceneGeometry::GetFormatFlags() {
    // Zero can also mean a geometry with no flags set, so it does not by itself show that the
    // geometry is absent.
    return geometry_ != nullptr ? GeometryGetFormatFlags(geometry_) : 0;
}

uint8_t SceneGeometry::GetChangeCount() {
    return geometry_ != nullptr ? GeometryGetChangeCount(geometry_) : 0;
}

uint32_t SceneGeometry::AddMorphTarget(int32_t* index) {
    if (geometry_ == nullptr)
        return kStatusFailed;
    const int32_t added = GeometryAddMorphTarget(geometry_);
    // The engine reports refusal as -1. This path stores an error code, while a missing geometry
    // does not; *index is left alone in both cases.
    if (added == -1)
        return Fail(SceneErrorMorphAdd);
    // Adding targets 1 and then 2 leaves the list as 2, 1. The new target is not selected; that
    // takes SetCurrentMorphTarget.
    addedTargets_.insert(addedTargets_.begin(), added);
    if (index != nullptr)
        *index = added;
    return kStatusOk;
}

uint32_t SceneGeometry::RemoveMorphTarget(int32_t index) {
    if (geometry_ == nullptr || GeometryRemoveMorphTarget(geometry_, index) == nullptr)
        return kStatusFailed;
    // The list changes only after the engine has removed the target. Target 0 made by the builder
    // was never listed, so finding nothing is normal.
    auto found = std::find(addedTargets_.begin(), addedTargets_.end(), index);
    if (found != addedTargets_.end())
        addedTargets_.erase(found);
    return kStatusOk;
}

uint32_t SceneGeometry::SetCurrentMorphTarget(int32_t index) {
    if (geometry_ == nullptr || GeometryGetMorphTarget(geometry_, index) == nullptr)
        return kStatusFailed;
    currentIndex_ = index;
    return kStatusOk;
}

// out must not be null: it is written on failure too, with null. The array getters below follow
// the same rule.
uint32_t SceneGeometry::GetCurrentMorphTarget(MorphTarget** out) {
    *out = CurrentTarget();
    return StatusOf(*out);
}

uint32_t SceneGeometry::GetVertexPositions(Vec3** out) {
    MorphTarget* target = CurrentTarget();
    *out = target != nullptr ? MorphTargetGetVertices(target) : nullptr;
    return StatusOf(*out);
}

uint32_t SceneGeometry::GetNormals(Vec3** out) {
    MorphTarget* target = CurrentTarget();
    *out = target != nullptr ? MorphTargetGetNormals(target) : nullptr;
    return StatusOf(*out);
}

// Texture coordinates, prelit colours and triangles come from the geometry itself, so changing the
// current morph target does not affect them.
uint32_t SceneGeometry::GetTexCoords(TexCoords** out) {
    *out = geometry_ != nullptr ? GeometryGetTexCoords(geometry_) : nullptr;
    return StatusOf(*out);
}

uint32_t SceneGeometry::GetPrelitColors(RGBA** out) {
    *out = geometry_ != nullptr ? GeometryGetPrelitColors(geometry_) : nullptr;
    return StatusOf(*out);
}

uint32_t SceneGeometry::GetTriangles(GeometryTriangle** out) {
    *out = geometry_ != nullptr ? GeometryGetTriangles(geometry_) : nullptr;
    return StatusOf(*out);
}

int32_t SceneGeometry::GetVertexCount() {
    // The -1 keeps a missing geometry distinct from an empty one, whose count is 0.
    return geometry_ != nullptr ? GeometryGetVertexCount(geometry_) : -1;
}

int32_t SceneGeometry::GetTriangleCount() {
    return geometry_ != nullptr ? GeometryGetTriangleCount(geometry_) : -1;
}

int32_t SceneGeometry::GetMaterialCount() {
    return geometry_ != nullptr ? GeometryGetMaterialCount(geometry_) : -1;
}

uint32_t SceneGeometry::GetTriangleVertices(const GeometryTriangle* triangle, uint16_t* a,
                                            uint16_t* b, uint16_t* c) {
    if (geometry_ == nullptr)
        return kStatusFailed;
    return StatusOf(GeometryGetTriangleVertices(geometry_, triangle, a, b, c));
}

uint32_t SceneGeometry::SetTriangleVertices(GeometryTriangle* triangle, uint16_t a, uint16_t b,
                                            uint16_t c) {
    if (geometry_ == nullptr)
        return kStatusFailed;
    return StatusOf(GeometrySetTriangleVertices(geometry_, triangle, a, b, c));
}

uint32_t SceneGeometry::SetTriangleMaterial(GeometryTriangle* triangle, Material* material) {
    if (geometry_ == nullptr)
        return kStatusFailed;
    return StatusOf(GeometrySetTriangleMaterial(geometry_, triangle, material));
}

// All listed triangles share one material, whose colour is not set here. With 10 triangles and the
// list 0, 5, 99, triangles 0 and 5 change, then 99 stops the loop with kStatusFailed; the first
// two keep the new material.
uint32_t SceneGeometry::SetTriangleTexture(Texture* texture, uint32_t count,
                                           const int32_t* triangles) {
    if (geometry_ == nullptr)
        return kStatusFailed;
    Material* material = MaterialCreate();
    if (material == nullptr)
        return kStatusFailed;
    uint32_t status = kStatusOk;
    if (MaterialSetTexture(material, texture) != nullptr) {
        const int32_t triangleCount = GeometryGetTriangleCount(geometry_);
        GeometryTriangle* array = GeometryGetTriangles(geometry_);
        for (uint32_t i = 0; i < count; ++i) {
            const int32_t t = triangles[i];
            if (t < 0 || t >= triangleCount ||
                GeometrySetTriangleMaterial(geometry_, &array[t], material) == nullptr) {
                status = kStatusFailed;
                // Leaving by break rather than return lets the local material reference be dropped
                // on this path as well.
                break;
            }
        }
    }
    // The triangles hold their own references.
    MaterialDestroy(material);
    return status;
}

uint32_t SceneGeometry::SetSurfaceProperties(float ambient, float second, float diffuse) {
    if (geometry_ == nullptr)
        return kStatusFailed;
    const SurfaceProperties properties{ambient, second, diffuse};
    return StatusOf(GeometrySetSurfaceProperties(geometry_, &properties));
}

uint32_t SceneGeometry::GetSurfaceProperties(float* ambient, float* second, float* diffuse) {
    if (geometry_ == nullptr)
        return kStatusFailed;
    const SurfaceProperties* properties = GeometryGetSurfaceProperties(geometry_);
    // On failure the three outputs keep their previous values; on success all three are written,
    // so none may be null.
    if (properties == nullptr)
        return kStatusFailed;
    *ambient = properties->ambient;
    *second = properties->second;
    *diffuse = properties->diffuse;
    return kStatusOk;
}
