// SceneGeometry: the application's wrapper over an engine Geometry, and the builder that
// turns a loaded Object3D into one.
//
//   SceneGeometry* geometry = nullptr;
//   SceneGeometry::CreateFromObject3D(&object, &geometry, &textures);
//   geometry->Unlock();             // bounding sphere set, meshes built
//   SceneModel* model = new SceneModel(nullptr, geometry);
//
// Building from an Object3D: positions, normals, one material per texture record (its
// texture from the SceneTextureDictionary, colour (255, 255, 225, 255)), triangles with
// their materials, and per-vertex texture coordinates with v flipped (v' = 1 - v). A
// face takes material 0 when the object has fewer than two textures, else its face
// texture id; an id the object has no texture for, or a face without an id, takes
// material 0 too. An object that cannot make a sound geometry (faces naming vertices it
// does not have, or more than 65535 vertices) gives a SceneGeometry without engine
// geometry. The materials are held by the geometry's triangles alone: a geometry's
// destruction frees them.
//
// Without engine geometry every operation refuses: kStatusFailed (or -1 for counts, null
// for pointers), and no code is stored. The operations forward to the engine functions
// of the same name on the geometry or on its current morph target (the one named by the
// current index, looked up at each call: adding a target may move the targets).
//
// Editing: Lock(flags) says what is about to change (63: everything), the caller writes
// through GetVertexPositions / GetNormals / GetTexCoords / GetTriangles, and Unlock
// recomputes the current target's bounding sphere and rebuilds the meshes.
#pragma once

#include <cstdint>
#include <vector>

#include "app/shell/scene_base.h"
#include "engine/world/geometry.h"

class Object3D;
class SceneTextureDictionary;

class SceneGeometry : public SceneBase {
  public:
    static constexpr SceneTypeRecord typeRecord{&SceneBase::typeRecord};
    // The material colour of a model's textures: (255, 255, 225, 255).
    static constexpr RGBA kTextureMaterialColour{255, 255, 225, 255};

    // Wraps the geometry and takes over the caller's reference on it (null: no engine
    // geometry).
    explicit SceneGeometry(Geometry* geometry);
    // A new engine geometry (GeometryCreate); none when it cannot be made.
    SceneGeometry(int32_t vertexCount, int32_t triangleCount, uint32_t formatFlags);
    // Drops the geometry's reference.
    ~SceneGeometry() override;

    const SceneTypeRecord* GetTypeRecord() const override { return &typeRecord; }

    // Builds *out from the object (see above); textures may be null (no textures). 0. The
    // caller calls Unlock on the result.
    static uint32_t CreateFromObject3D(Object3D* object, SceneGeometry** out,
                                       SceneTextureDictionary* textures);

    Geometry* GetEngineGeometry() const { return geometry_; }
    // The object the geometry was built from, or null.
    Object3D* GetSource() const { return source_; }

    uint32_t Lock(uint32_t flags);
    uint32_t Unlock();
    uint32_t SetBoundingSphere(float x, float y, float z, float radius);
    // Recomputes the current target's sphere and stores it when that succeeded.
    uint32_t UpdateBoundingSphere();
    // The current target's sphere, or null.
    Sphere* GetBoundingSphere();
    uint32_t SetFormatFlags(uint32_t flags);
    uint32_t GetFormatFlags();
    uint8_t GetChangeCount();

    // Morph targets: AddMorphTarget stores SceneErrorMorphAdd when the engine refuses.
    uint32_t AddMorphTarget(int32_t* index);
    uint32_t RemoveMorphTarget(int32_t index);
    // kStatusFailed, and nothing changed, for an index the geometry has no target for.
    uint32_t SetCurrentMorphTarget(int32_t index);
    int32_t GetCurrentMorphTargetIndex() const { return currentIndex_; }
    uint32_t GetCurrentMorphTarget(MorphTarget** out);
    // The targets added through AddMorphTarget, newest first.
    const std::vector<int32_t>& GetAddedMorphTargets() const { return addedTargets_; }

    // Arrays (of the current target for positions and normals).
    uint32_t GetVertexPositions(Vec3** out);
    uint32_t GetNormals(Vec3** out);
    uint32_t GetTexCoords(TexCoords** out);
    uint32_t GetPrelitColors(RGBA** out);
    uint32_t GetTriangles(GeometryTriangle** out);
    int32_t GetVertexCount();
    int32_t GetTriangleCount();
    int32_t GetMaterialCount();

    // Triangles (pointers into GetTriangles' array).
    uint32_t GetTriangleVertices(const GeometryTriangle* triangle, uint16_t* a, uint16_t* b,
                                 uint16_t* c);
    uint32_t SetTriangleVertices(GeometryTriangle* triangle, uint16_t a, uint16_t b, uint16_t c);
    uint32_t SetTriangleMaterial(GeometryTriangle* triangle, Material* material);
    // One new material with the texture for the listed triangles, in order: kStatusFailed
    // at the first index outside the triangles or refused by the engine. 0 (and nothing
    // changed) when the texture cannot be set on the material.
    uint32_t SetTriangleTexture(Texture* texture, uint32_t count, const int32_t* triangles);

    // The geometry's surface factors, in their stored order (ambient, second, diffuse).
    uint32_t SetSurfaceProperties(float ambient, float second, float diffuse);
    uint32_t GetSurfaceProperties(float* ambient, float* second, float* diffuse);

  private:
    // The target at the current index, or null.
    MorphTarget* CurrentTarget();

    Geometry* geometry_ = nullptr;
    int32_t currentIndex_ = 0;
    std::vector<int32_t> addedTargets_;
    Object3D* source_ = nullptr;
};
