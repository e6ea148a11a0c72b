// Scene geometry built from small Object3Ds made here: positions, normals, materials per
// texture with their textures, triangle materials, texture coordinates with v flipped;
// each malformed object the builder must survive; material references balanced after
// destruction; the forwarding operations.
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/datafiles/object3d.h"
#include "app/shell/scene_geometry.h"
#include "app/shell/scene_model.h"
#include "app/shell/scene_texture.h"
#include "engine/core/textures.h"
#include "engine/world/materials.h"
#include "tests/app/shell/scene_test.h"
#include "tests/support/rgba_pixels.h"
#include "tests/support/temp_files.h"

namespace {

// What an object is made of; BuildRenderVertices runs when face texture indices are
// given, as the model loader does.
struct ObjectContents {
    std::vector<Object3DVector> vertices;
    std::vector<Object3DVector> normals;
    std::vector<Object3DTriangle> faces;
    // Corner indices into texCoords, one triple per entry of faces and in the same order. Left
    // empty, it also keeps Fill from calling BuildRenderVertices.
    std::vector<Object3DTriangle> faceTexIndices;
    // Positions in textures, one per face in face order. The list may be shorter than faces or
    // name a texture that is not there; MaterialChoiceTable covers both.
    std::vector<uint16_t> faceTextureIds;
    std::vector<Object3DTexCoord> texCoords;
    // File names without extension: "red" is found as red.bmp in the fixture's folder.
    std::vector<std::string> textures;
};

// Adds the contents in their given order, since faces, corner indices and texture ids all refer to
// entries by position.
void Fill(Object3D& object, const ObjectContents& contents) {
    for (const Object3DVector& v : contents.vertices)
        object.AddVertex(&v);
    for (const Object3DVector& n : contents.normals)
        object.AddNormal(&n);
    for (const Object3DTriangle& f : contents.faces)
        object.AddFace(&f);
    for (const Object3DTriangle& f : contents.faceTexIndices)
        object.AddFaceTexIndices(&f);
    for (uint16_t id : contents.faceTextureIds)
        object.AddFaceTextureId(id);
    for (const Object3DTexCoord& t : contents.texCoords)
        object.AddTexCoord(t);
    // The record's id is the position in the list, so a face texture id of 1 means textures[1].
    for (size_t i = 0; i < contents.textures.size(); ++i)
        object.AddTexture(TextureRecord{static_cast<uint16_t>(i), contents.textures[i]});
    // Runs last because it resolves the corner indices against the faces and coordinates added
    // above. An index without a coordinate makes HasInvalidFaces true.
    if (!contents.faceTexIndices.empty())
        object.BuildRenderVertices();
}

// A quad of four vertices and two faces, each vertex with its own texture coordinate.
ObjectContents Quad() {
    ObjectContents contents;
    contents.vertices = {{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}};
    // The last two normals differ from the others in x or y, so a builder that mixed up the order
    // would be noticed.
    contents.normals = {{0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    contents.faces = {{0, 1, 2}, {0, 2, 3}};
    // Positions and coordinates share the same index triples, so each vertex has a single
    // coordinate, none has to be split, and the geometry keeps four vertices.
    contents.faceTexIndices = contents.faces;
    // The v values are all different, so flipping gives 0.9, 1, 0 and 0.25 and a missed flip shows
    // at every vertex.
    contents.texCoords = {{0.25f, 0.1f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 0.75f}};
    return contents;
}

// Fixture with a running engine, two one-colour image files and a texture dictionary that looks in
// their folder. Tests declare the Object3D before the geometry made from it, because the geometry
// keeps its address and so must be destroyed first.
class SceneGeometryTest : public SceneTest {
  protected:
    void SetUp() override {
        SceneTest::SetUp();
        // Registered before any texture is loaded, so that the BMP files written below can be
        // read.
        SceneRegisterImageReaders();
        WriteBmpOfPixels(folder_.Path("red.bmp"), 4, 4, [](int32_t, int32_t) {
            return Rgba{255, 0, 0, 255};
        });
        WriteBmpOfPixels(folder_.Path("blue.bmp"), 4, 4, [](int32_t, int32_t) {
            return Rgba{0, 0, 255, 255};
        });
        // Made once the engine runs, gone before it stops.
        textures_ = std::make_unique<SceneTextureDictionary>();
        textures_->SetPath(folder_.Path("").c_str());
    }
    // The geometries are locals of the test bodies and are already gone here, so their materials
    // have dropped their textures before the dictionary goes.
    void TearDown() override {
        textures_.reset();
        SceneTest::TearDown();
    }
    // The geometry built from those contents, without Unlock.
    std::unique_ptr<SceneGeometry> Build(Object3D& object, const ObjectContents& contents) {
        Fill(object, contents);
        SceneGeometry* out = nullptr;
        // Success is expected even for a malformed object: the call still hands back a
        // SceneGeometry, and the failure shows as a null GetEngineGeometry.
        EXPECT_EQ(SceneGeometry::CreateFromObject3D(&object, &out, textures_.get()), 0u);
        // The caller owns the result. If nothing was handed back, the pointer is still null from
        // its initialisation.
        return std::unique_ptr<SceneGeometry>(out);
    }
    // The name of the texture of triangle t's material, "" for a material without one,
    // "none" for no material.
    static std::string TriangleTexture(SceneGeometry& geometry, int32_t t) {
        // The index t is not checked here, so callers pass one below the triangle count and a
        // geometry that has an engine geometry.
        GeometryTriangle* triangles = nullptr;
        geometry.GetTriangles(&triangles);
        Material* material =
            GeometryGetTriangleMaterial(geometry.GetEngineGeometry(), &triangles[t]);
        if (material == nullptr)
            return "none";
        // A material can exist without a texture, as when its image could not be read, so this
        // pointer is tested before the name is taken.
        Texture* texture = MaterialGetTexture(material);
        return texture != nullptr ? TextureGetName(texture) : "";
    }
    TempFolder folder_;
    std::unique_ptr<SceneTextureDictionary> textures_;
};

TEST_F(SceneGeometryTest, ATexturedObjectGivesPositionsNormalsMaterialsAndFlippedCoordinates) {
    ObjectContents contents = Quad();
    contents.textures = {"red", "blue"};
    // The ids run against the face order, so face 0 must get "blue" and face 1 "red"; a builder
    // that used the face number instead would fail.
    contents.faceTextureIds = {1, 0};
    Object3D object;
    auto geometry = Build(object, contents);
    ASSERT_NE(geometry->GetEngineGeometry(), nullptr);
    EXPECT_FALSE(geometry->GetError().IsError());
    EXPECT_EQ(geometry->GetSource(), &object);
    EXPECT_EQ(geometry->GetFormatFlags(), GeometryFormatLit | GeometryFormatMaterialColour |
                                              GeometryFormatNormals | GeometryFormatTexCoords);
    // Still four although the two faces have six corners: corners that share position and
    // coordinate share a vertex.
    ASSERT_EQ(geometry->GetVertexCount(), 4);
    ASSERT_EQ(geometry->GetTriangleCount(), 2);

    Vec3* positions = nullptr;
    Vec3* normals = nullptr;
    TexCoords* uv = nullptr;
    ASSERT_EQ(geometry->GetVertexPositions(&positions), 0u);
    ASSERT_EQ(geometry->GetNormals(&normals), 0u);
    ASSERT_EQ(geometry->GetTexCoords(&uv), 0u);
    for (int32_t i = 0; i < 4; ++i) {
        const auto k = static_cast<size_t>(i);
        EXPECT_EQ(positions[i].x, contents.vertices[k].x);
        EXPECT_EQ(positions[i].y, contents.vertices[k].y);
        EXPECT_EQ(normals[i].y, contents.normals[k].y);
        EXPECT_EQ(normals[i].x, contents.normals[k].x);
        EXPECT_FLOAT_EQ(uv[i].u, contents.texCoords[k].u);
        EXPECT_FLOAT_EQ(uv[i].v, 1.0f - contents.texCoords[k].v) << i;
    }
    // The same flip checked against a literal, 1 - 0.1 = 0.9, independent of the formula in the
    // loop.
    EXPECT_FLOAT_EQ(uv[0].v, 0.9f);

    GeometryTriangle* triangles = nullptr;
    ASSERT_EQ(geometry->GetTriangles(&triangles), 0u);
    uint16_t a, b, c;
    ASSERT_EQ(geometry->GetTriangleVertices(&triangles[1], &a, &b, &c), 0u);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);
    // Each face takes its texture id's material.
    EXPECT_EQ(TriangleTexture(*geometry, 0), "blue");
    EXPECT_EQ(TriangleTexture(*geometry, 1), "red");
    ASSERT_EQ(geometry->GetMaterialCount(), 2);
    for (int32_t m = 0; m < 2; ++m) {
        const RGBA* colour =
            MaterialGetColor(GeometryGetMaterial(geometry->GetEngineGeometry(), m));
        EXPECT_EQ(colour->red, 255);
        EXPECT_EQ(colour->green, 255);
        // Blue is 225 where the other channels are 255, so the builder's materials are not pure
        // white.
        EXPECT_EQ(colour->blue, 225);
        EXPECT_EQ(colour->alpha, 255);
    }
    // Unlock sets the sphere of the vertices and builds the meshes.
    ASSERT_EQ(geometry->Unlock(), 0u);
    // The box of the vertices runs from (0, 0) to (2, 3), so its centre is (1, 1.5) and half its
    // diagonal is sqrt(1 + 2.25), about 1.803.
    const Sphere* sphere = geometry->GetBoundingSphere();
    ASSERT_NE(sphere, nullptr);
    EXPECT_FLOAT_EQ(sphere->centre.x, 1.0f);
    EXPECT_FLOAT_EQ(sphere->centre.y, 1.5f);
    // The factor 1.001 adds about 0.0018 to the radius, more than the tolerance of 0.001, so
    // leaving the factor out would fail.
    EXPECT_NEAR(sphere->radius, 1.001f * std::sqrt(1.0f + 2.25f), 1e-3f);
    EXPECT_NE(geometry->GetEngineGeometry()->meshHeader, nullptr);
}

// Runs the quad's two faces through each way a texture id can be present, absent or out of range.
// Material 0 is the fallback as long as the object has a texture.
TEST_F(SceneGeometryTest, MaterialChoiceTable) {
    struct Row {
        const char* name;
        std::vector<std::string> textures;
        std::vector<uint16_t> ids;
        std::array<const char*, 2> expected;  // the texture of each triangle
    };
    // For the out of range row, two textures make 0 and 1 the valid ids: face 0 has id 1 and gets
    // "blue", face 1 has id 2 and falls back to "red".
    const Row rows[] = {
        // One texture: material 0 whatever the ids say.
        {"one texture", {"red"}, {1, 5}, {"red", "red"}},
        // Two textures without face texture ids: material 0.
        {"no ids", {"red", "blue"}, {}, {"red", "red"}},
        // An id the object has no texture for: material 0.
        {"id out of range", {"red", "blue"}, {1, 2}, {"blue", "red"}},
        // A face without an id while the first has one.
        {"fewer ids than faces", {"red", "blue"}, {1}, {"blue", "red"}},
        // A texture that cannot be read leaves its material without texture.
        {"missing texture", {"red", "gone"}, {1, 0}, {"", "red"}},
        // No textures: no materials.
        {"untextured", {}, {1, 0}, {"none", "none"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ObjectContents contents = Quad();
        contents.textures = row.textures;
        contents.faceTextureIds = row.ids;
        Object3D object;
        auto geometry = Build(object, contents);
        // The row with the unreadable texture can leave an error behind; taking it here keeps it
        // out of the next row.
        TakeError();
        ASSERT_NE(geometry->GetEngineGeometry(), nullptr);
        // One side is a std::string, so this compares the text and not the pointers.
        EXPECT_EQ(TriangleTexture(*geometry, 0), row.expected[0]);
        EXPECT_EQ(TriangleTexture(*geometry, 1), row.expected[1]);
    }
}

TEST_F(SceneGeometryTest, UntexturedObjectWithoutNormalsOrCoordinates) {
    ObjectContents contents;
    contents.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // No corner indices are given, so BuildRenderVertices does not run and the builder works from
    // the plain vertices and faces.
    contents.faces = {{0, 1, 2}};
    Object3D object;
    auto geometry = Build(object, contents);
    ASSERT_NE(geometry->GetEngineGeometry(), nullptr);
    EXPECT_EQ(geometry->GetFormatFlags(), GeometryFormatLit | GeometryFormatMaterialColour);
    EXPECT_EQ(geometry->GetMaterialCount(), 0);
    GeometryTriangle* triangles = nullptr;
    ASSERT_EQ(geometry->GetTriangles(&triangles), 0u);
    // An index of -1 marks a triangle without material, which TriangleTexture reports as "none".
    EXPECT_EQ(triangles[0].materialIndex, -1);
    TexCoords* uv = nullptr;
    // A geometry built without coordinates refuses to give them, so callers must check the status
    // before using the pointer. Normals behave the same way.
    EXPECT_EQ(geometry->GetTexCoords(&uv), kStatusFailed);
    Vec3* normals = nullptr;
    EXPECT_EQ(geometry->GetNormals(&normals), kStatusFailed);

    // Without faces: no triangles, still a geometry.
    Object3D points;
    ObjectContents noFaces;
    noFaces.vertices = contents.vertices;
    auto pointsGeometry = Build(points, noFaces);
    ASSERT_NE(pointsGeometry->GetEngineGeometry(), nullptr);
    // Zero and not -1: a count of -1 is what a geometry without engine geometry answers.
    EXPECT_EQ(pointsGeometry->GetTriangleCount(), 0);
    EXPECT_EQ(pointsGeometry->Unlock(), 0u);
}

TEST_F(SceneGeometryTest, AVertexNoFaceUsesGetsZeroCoordinatesAndExtraNormalsAreIgnored) {
    ObjectContents contents;
    contents.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
    // Six normals for four vertices. The first four are taken by position, and the 9s would stand
    // out if the extra ones were used or written past the end.
    contents.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {9, 9, 9}, {9, 9, 9}};
    contents.faces = {{0, 1, 2}};
    contents.faceTexIndices = {{0, 1, 2}};
    contents.texCoords = {{0.5f, 0.5f}, {0.25f, 0.0f}, {0.0f, 0.25f}};
    Object3D object;
    auto geometry = Build(object, contents);
    ASSERT_FALSE(object.HasInvalidFaces());
    // Vertex 3 is in no face, so it has no coordinate to point to. The builder has to test for -1
    // before it indexes the coordinates.
    ASSERT_EQ(*object.GetVertexTexCoordIndex(3), -1);
    ASSERT_NE(geometry->GetEngineGeometry(), nullptr);
    ASSERT_EQ(geometry->GetVertexCount(), 4);
    TexCoords* uv = nullptr;
    ASSERT_EQ(geometry->GetTexCoords(&uv), 0u);
    EXPECT_EQ(uv[3].u, 0.0f);
    // Zero and not one: the flip is not applied to a missing coordinate, since 1 - 0 would give 1.
    EXPECT_EQ(uv[3].v, 0.0f);
    EXPECT_FLOAT_EQ(uv[1].v, 1.0f);
    Vec3* normals = nullptr;
    ASSERT_EQ(geometry->GetNormals(&normals), 0u);
    EXPECT_EQ(normals[3].x, 1.0f);
}

TEST_F(SceneGeometryTest, MalformedObjectsGiveAGeometryWithoutEngineGeometry) {
    struct Row {
        const char* name;
        ObjectContents contents;
        bool invalidFaces;  // BuildRenderVertices flags the object
    };
    ObjectContents badCorner = Quad();
    // The quad has coordinates 0 to 3, so corner index 7 has nothing to name.
    badCorner.faceTexIndices = {{0, 1, 2}, {0, 2, 7}};  // no texture coordinate 7
    ObjectContents farVertex;
    farVertex.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // With three vertices the valid indices are 0 to 2, so 3 is the first one past the end.
    farVertex.faces = {{0, 1, 3}};
    ObjectContents negativeVertex = farVertex;
    // Triangles store 16-bit unsigned indices, where -1 would become 65535, so the sign has to be
    // checked before the conversion.
    negativeVertex.faces = {{0, -1, 2}};
    ObjectContents facesWithoutVertices;
    facesWithoutVertices.faces = {{0, 0, 0}};
    ObjectContents tooManyVertices;
    // One vertex more than the limit of 65535.
    tooManyVertices.vertices.assign(65536, Object3DVector{1, 2, 3});
    const Row rows[] = {
        {"a corner naming a missing texture coordinate", badCorner, true},
        {"a face naming a vertex past the count", farVertex, false},
        {"a face naming a negative vertex", negativeVertex, false},
        {"faces without vertices", facesWithoutVertices, false},
        {"more than 65535 vertices", tooManyVertices, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Counted before the build, so an engine geometry that was begun and not released would
        // show in the comparison below.
        const int64_t live = LiveBlocks();
        Object3D object;
        auto geometry = Build(object, row.contents);
        // Just the first row gives corner indices and so runs BuildRenderVertices. The other rows
        // reach the builder unflagged, and it must find their faults itself.
        EXPECT_EQ(object.HasInvalidFaces(), row.invalidFaces);
        ASSERT_NE(geometry, nullptr);
        EXPECT_EQ(geometry->GetEngineGeometry(), nullptr);
        EXPECT_EQ(LiveBlocks(), live);

        // Every operation refuses, without a code.
        Vec3* positions = nullptr;
        GeometryTriangle* triangles = nullptr;
        int32_t index = 0;
        float ambient = 0, second = 0, diffuse = 0;
        EXPECT_EQ(geometry->Lock(GeometryLockAll), kStatusFailed);
        EXPECT_EQ(geometry->Unlock(), kStatusFailed);
        EXPECT_EQ(geometry->UpdateBoundingSphere(), kStatusFailed);
        EXPECT_EQ(geometry->GetBoundingSphere(), nullptr);
        EXPECT_EQ(geometry->GetVertexPositions(&positions), kStatusFailed);
        EXPECT_EQ(geometry->GetTriangles(&triangles), kStatusFailed);
        EXPECT_EQ(geometry->GetVertexCount(), -1);
        EXPECT_EQ(geometry->GetTriangleCount(), -1);
        EXPECT_EQ(geometry->GetMaterialCount(), -1);
        EXPECT_EQ(geometry->AddMorphTarget(&index), kStatusFailed);
        EXPECT_EQ(geometry->SetCurrentMorphTarget(0), kStatusFailed);
        EXPECT_EQ(geometry->SetSurfaceProperties(1, 2, 3), kStatusFailed);
        EXPECT_EQ(geometry->GetSurfaceProperties(&ambient, &second, &diffuse), kStatusFailed);
        // A count of zero leaves nothing to set, yet the call still fails, because the engine
        // geometry is missing.
        EXPECT_EQ(geometry->SetTriangleTexture(nullptr, 0, nullptr), kStatusFailed);
        EXPECT_FALSE(geometry->GetError().IsError());
        // And so does a model over it.
        SceneModel model(nullptr, geometry.get());
        EXPECT_FALSE(model.IsValid());
        EXPECT_EQ(model.GetEngineInstance(), nullptr);
        EXPECT_FALSE(model.GetError().IsError());
        EXPECT_EQ(model.SetInstanceFlags(5), kStatusFailed);
        EXPECT_EQ(model.DistanceToLine(Line{{0, 0, -1}, {0, 0, 1}}), SceneDistanceNone);
        TakeError();
    }
}

TEST_F(SceneGeometryTest, MaterialReferencesBalanceAfterDestruction) {
    // The textures are loaded first: they stay in the dictionary.
    Texture* red = textures_->FindOrLoad("red");
    Texture* blue = textures_->FindOrLoad("blue");
    ASSERT_NE(red, nullptr);
    ASSERT_NE(blue, nullptr);
    ObjectContents contents = Quad();
    // The third entry repeats a name under a new id, so "red" stands behind two materials that no
    // face uses.
    contents.textures = {"red", "blue", "red"};  // the third one used by no face
    // Both faces take id 1, so the material for "blue" is the one that stays.
    contents.faceTextureIds = {1, 1};
    {
        // The first build and unlock grow the engine's lists for the next ones (the mesh
        // builder's); that is not what is counted.
        Object3D object;
        auto geometry = Build(object, contents);
        ASSERT_EQ(geometry->Unlock(), 0u);
    }
    // Taken after the warm-up build and with the textures already loaded, so any difference at the
    // end comes from the second geometry.
    const int64_t live = LiveBlocks();
    {
        Object3D object;
        auto geometry = Build(object, contents);
        ASSERT_NE(geometry->GetEngineGeometry(), nullptr);
        // One material in use, by both triangles: the list's reference and theirs.
        ASSERT_EQ(geometry->GetMaterialCount(), 1);
        Material* material = GeometryGetMaterial(geometry->GetEngineGeometry(), 0);
        EXPECT_EQ(material->referenceCount, 1 + 2);
        EXPECT_EQ(MaterialGetTexture(material), blue);
        EXPECT_EQ(blue->referenceCount, 2);  // the dictionary's wrapper and the material
        // The dictionary's own reference is what remains. An unused material that was still alive
        // would hold the count above 1.
        EXPECT_EQ(red->referenceCount, 1);   // the unused materials are gone
        ASSERT_EQ(geometry->Unlock(), 0u);
    }
    // Destroying the geometry frees the material, which gives back its texture reference: 2 goes
    // down to 1.
    EXPECT_EQ(blue->referenceCount, 1);
    EXPECT_EQ(LiveBlocks(), live);
}

TEST_F(SceneGeometryTest, ForwardingOperations) {
    SceneGeometry geometry(3, 2, GeometryFormatLit | GeometryFormatNormals);
    ASSERT_NE(geometry.GetEngineGeometry(), nullptr);
    // The geometry stays locked until the Unlock at the end of the test, and the triangle pointer
    // fetched below is used throughout.
    ASSERT_EQ(geometry.Lock(GeometryLockAll), 0u);
    GeometryTriangle* triangles = nullptr;
    ASSERT_EQ(geometry.GetTriangles(&triangles), 0u);
    EXPECT_EQ(geometry.SetTriangleVertices(&triangles[0], 0, 1, 2), 0u);
    // Three vertices allow indices 0 to 2, so corner 3 is refused. The error this leaves is taken
    // on the next line.
    EXPECT_EQ(geometry.SetTriangleVertices(&triangles[1], 0, 1, 3), kStatusFailed);
    TakeError();

    // Surface factors in their stored order.
    EXPECT_EQ(geometry.SetSurfaceProperties(0.25f, 0.5f, 0.75f), 0u);
    // The three factors are all different, so a getter or setter that swapped two of them would
    // fail below.
    float ambient = 0, second = 0, diffuse = 0;
    EXPECT_EQ(geometry.GetSurfaceProperties(&ambient, &second, &diffuse), 0u);
    EXPECT_EQ(ambient, 0.25f);
    EXPECT_EQ(second, 0.5f);
    EXPECT_EQ(diffuse, 0.75f);

    // Morph targets: newest first in the list; the current one is looked up by index.
    int32_t first = -1, next = -1;
    ASSERT_EQ(geometry.AddMorphTarget(&first), 0u);
    ASSERT_EQ(geometry.AddMorphTarget(&next), 0u);
    // Numbering starts at 1 because index 0 is the target the geometry already has.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(next, 2);
    EXPECT_EQ(geometry.GetAddedMorphTargets(), std::vector<int32_t>({2, 1}));
    ASSERT_EQ(geometry.SetCurrentMorphTarget(2), 0u);
    MorphTarget* current = nullptr;
    ASSERT_EQ(geometry.GetCurrentMorphTarget(&current), 0u);
    EXPECT_EQ(current, GeometryGetMorphTarget(geometry.GetEngineGeometry(), 2));
    Vec3* positions = nullptr;
    ASSERT_EQ(geometry.GetVertexPositions(&positions), 0u);
    // The position getter follows the current morph target, so callers must fetch the pointer
    // again after switching.
    EXPECT_EQ(positions, MorphTargetGetVertices(current));
    EXPECT_EQ(geometry.SetBoundingSphere(1, 2, 3, 4), 0u);
    EXPECT_EQ(geometry.GetBoundingSphere()->radius, 4.0f);
    // Indices 0 to 2 exist at this point. The refused switch must leave the current index at 2, as
    // the next line checks.
    EXPECT_EQ(geometry.SetCurrentMorphTarget(7), kStatusFailed);
    EXPECT_EQ(geometry.GetCurrentMorphTargetIndex(), 2);
    // Goes back to the geometry's own target first, so that the removal below does not touch the
    // current one.
    ASSERT_EQ(geometry.SetCurrentMorphTarget(0), 0u);
    EXPECT_EQ(geometry.RemoveMorphTarget(1), 0u);
    // The remaining target keeps its index of 2 in the list after target 1 is removed.
    EXPECT_EQ(geometry.GetAddedMorphTargets(), std::vector<int32_t>({2}));
    EXPECT_EQ(geometry.RemoveMorphTarget(9), kStatusFailed);

    // A refused morph target stores its code.
    FailNextAllocation();
    int32_t refused = 0;
    EXPECT_EQ(geometry.AddMorphTarget(&refused), kStatusFailed);
    // Allocation is allowed again before anything else runs, so the refusal is limited to the
    // morph target.
    AllowAllocations();
    EXPECT_EQ(geometry.GetError().GetCode(), SceneErrorMorphAdd);
    TakeError();

    // One material for the listed triangles, stopping at the first it cannot set.
    SceneTexture texture(4, 4, 0);
    ASSERT_NE(texture.GetEngineTexture(), nullptr);
    const int32_t both[] = {1, 0};
    EXPECT_EQ(geometry.SetTriangleTexture(texture.GetEngineTexture(), 2, both), 0u);
    // Both triangles share a single new material, which explains the count of 3 below: one
    // reference from the list and one from each triangle.
    EXPECT_EQ(geometry.GetMaterialCount(), 1);
    Material* material = GeometryGetMaterial(geometry.GetEngineGeometry(), 0);
    EXPECT_EQ(material->referenceCount, 1 + 2);
    EXPECT_EQ(MaterialGetTexture(material), texture.GetEngineTexture());
    // Triangle 0 is set, 5 is refused because the geometry has two triangles, and 1 is never
    // reached, so it keeps the earlier material. A failed call is therefore not undone.
    const int32_t outside[] = {0, 5, 1};
    EXPECT_EQ(geometry.SetTriangleTexture(texture.GetEngineTexture(), 3, outside), kStatusFailed);
    // The new material took triangle 0 only.
    EXPECT_NE(GeometryGetTriangleMaterial(geometry.GetEngineGeometry(), &triangles[0]), material);
    EXPECT_EQ(GeometryGetTriangleMaterial(geometry.GetEngineGeometry(), &triangles[1]), material);
    EXPECT_EQ(geometry.Unlock(), 0u);
}

}  // namespace
