// The sample models: the skeleton's rest pose, the text round trip of every value,
// the character's size and unification, the glass's parts and the mannequin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/resgen/resources_fixture.h"
#include "tools/resgen/layout.h"
#include "tools/resgen/models.h"

using namespace resgen;

namespace {

// Compares the sample models built in memory with their generated files read back through
// Object3D, and measures the loaded ones against the layout's numbers. Load takes a path relative
// to GeneratedRoot(), and ExpectSameModel then goes through both objects array by array. Their
// ASSERTs leave only the helper, so the calling test runs on after a failed load. The saving test
// stands apart: it works in its own temporary folder, spoils one value of a built glass at a time
// and puts it back before the next.
void Load(const char* file, Object3D* object) {
    ASSERT_EQ(object->Load((GeneratedRoot() + "/" + file).c_str()), kStatusOk) << file;
}

bool Same(const Object3DVector& a, const Object3DVector& b) {
    // Comparing bits is stricter than ==: 0 and -0 differ, while a NaN matches a NaN of the same
    // bits.
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Every array of the built object and of the loaded file, bit for bit.
void ExpectSameModel(Object3D& built, Object3D& loaded) {
    // The counts come first and stop the helper on a difference, because the loops below take
    // their bounds from the built object and index the loaded one with them.
    ASSERT_EQ(built.GetVertexCount(), loaded.GetVertexCount());
    ASSERT_EQ(built.GetNormalCount(), loaded.GetNormalCount());
    ASSERT_EQ(built.GetFaceCount(), loaded.GetFaceCount());
    ASSERT_EQ(built.GetTexCoordCount(), loaded.GetTexCoordCount());
    ASSERT_EQ(built.GetInfluenceGroupCount(), loaded.GetInfluenceGroupCount());
    ASSERT_EQ(built.GetBoneCount(), loaded.GetBoneCount());
    ASSERT_EQ(built.GetFlags(), loaded.GetFlags());
    // Normals are read with the vertex's index, so a model passed here needs at least as many
    // normals as vertices.
    for (int i = 0; i < built.GetVertexCount(); ++i) {
        ASSERT_TRUE(Same(*built.GetVertex(i), *loaded.GetVertex(i))) << "vertex " << i;
        ASSERT_TRUE(Same(*built.GetNormal(i), *loaded.GetNormal(i))) << "normal " << i;
    }
    for (int i = 0; i < built.GetTexCoordCount(); ++i) {
        ASSERT_EQ(built.GetTexCoord(i)->u, loaded.GetTexCoord(i)->u) << i;
        ASSERT_EQ(built.GetTexCoord(i)->v, loaded.GetTexCoord(i)->v) << i;
    }
    for (int i = 0; i < built.GetFaceCount(); ++i) {
        ASSERT_EQ(std::memcmp(built.GetFace(i), loaded.GetFace(i), sizeof(Object3DTriangle)), 0);
        ASSERT_EQ(std::memcmp(built.GetFaceTexIndices(i), loaded.GetFaceTexIndices(i),
                              sizeof(Object3DTriangle)),
                  0);
        ASSERT_EQ(*built.GetFaceTextureId(i), *loaded.GetFaceTextureId(i));
    }
    for (int i = 0; i < built.GetInfluenceGroupCount(); ++i) {
        const InfluenceList &a = built.GetInfluenceGroup(i), &b = loaded.GetInfluenceGroup(i);
        // The sizes must agree before b[k] is read. The order counts too: the same bones listed in
        // another order are a difference.
        ASSERT_EQ(a.size(), b.size());
        for (size_t k = 0; k < a.size(); ++k) {
            ASSERT_EQ(a[k].bone, b[k].bone);
            ASSERT_EQ(a[k].weight, b[k].weight);
        }
    }
    for (int i = 0; i < built.GetBoneCount(); ++i) {
        const BoneRecord &a = *built.GetBone(i), &b = *loaded.GetBone(i);
        ASSERT_EQ(a.name, b.name);
        ASSERT_EQ(a.father, b.father);
        ASSERT_TRUE(Same(a.position, b.position));
        ASSERT_EQ(std::memcmp(&a.rotation, &b.rotation, sizeof(a.rotation)), 0);
    }
}

}  // namespace

TEST(ResgenModels, RestPoseJointsAreTheLayoutsWorldPositions) {
    const std::array<Vec, BoneCount> joints = RestJointPositions();
    struct Case {
        int bone;
        Vec position;
    };
    // The hand shows the bend of the arm: from the forearm at z 118 it lies 6.47 along -y and
    // 24.15 down, which is a bone of length 25 turned by about 15 degrees. The right hand has the
    // same y and z with x negated.
    const Case cases[] = {
        {BonePelvis, {0, 0, 97}},         {BoneSpine, {0, 0, 107}},
        {BoneChest, {0, 0, 127}},         {BoneNeck, {0, 0, 150}},
        {BoneHead, {0, 0, 158}},          {BoneLUpperArm, {21, 0, 146}},
        {BoneLForeArm, {21, 0, 118}},     {BoneLHand, {21, -6.47, 93.85}},
        {BoneRHand, {-21, -6.47, 93.85}}, {BoneLThigh, {9, 0, 92}},
        {BoneLCalf, {9, 0, 50}},          {BoneLFoot, {9, 0, 8}},
        {BoneRFoot, {-9, 0, 8}},
    };
    for (const Case& c : cases) {
        // The table is rounded to two decimals, and half a unit of the last one is the room this
        // leaves.
        EXPECT_NEAR(joints[c.bone].x, c.position.x, 0.005) << kSkeleton[c.bone].name;
        EXPECT_NEAR(joints[c.bone].y, c.position.y, 0.005) << kSkeleton[c.bone].name;
        EXPECT_NEAR(joints[c.bone].z, c.position.z, 0.005) << kSkeleton[c.bone].name;
    }
}

TEST(ResgenModels, EveryValueSurvivesTheTextFile) {
    struct Case {
        const char* file;
        bool (*build)(Object3D*, std::string*);
    };
    const Case cases[] = {{kGlassModelFile, BuildGlass},
                          {kCharacterModelFile, BuildCharacter},
                          {kDropModelFile, BuildMannequin}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Object3D built, loaded;
        std::string error;
        // The model is built afresh here, while the file comes from the generated folder, so a
        // difference may come from the building, the writing or the reading.
        ASSERT_TRUE(c.build(&built, &error)) << error;
        Load(c.file, &loaded);
        ExpectSameModel(built, loaded);
        // Searches the whole text, names included. It catches small values written like 1e-05; a
        // positive exponent would not match.
        EXPECT_EQ(GeneratedFile(c.file).find("e-"), std::string::npos) << "no exponent";
    }
}

// A model saved straight to its path: a value its text file cannot hold fails the save in
// words, and so does a path that cannot be opened, with the system's reason; the earlier file
// stays byte for byte, nothing beside it. (GenerateResources puts the file's path before the
// words, and the program ends with status 1: ResgenRuns.AFailureNamesTheFileUnderTheFolderGiven.)
// An open refused by the path policy used to be said as a refused value: the writer's words
// were then those of the file saved before.
TEST(ResgenModels, AModelThatCannotBeSavedIsSaidInWordsAndTheEarlierFileKept) {
    TempFolder folder;
    const std::string path = folder.Path("glass.3DO");
    const std::string earlier = "an earlier glass";
    WriteWholeFile(path, earlier);
    Object3D glass;
    std::string error;
    ASSERT_TRUE(BuildGlass(&glass, &error)) << error;
    const std::string refused =
        "cannot be saved: the model holds a value its file cannot (a real that is NaN, infinite "
        "or beyond 3.4e38 in size, a string with a double quote, an array of more than 65535 "
        "elements)";
    const struct {
        const char* name;
        // A reference into the glass itself, so assigning to it spoils the model that SaveModel is
        // given. The glass must outlive the table and keep its arrays in place.
        float& real;
        float value;
    } reals[] = {
        {"a vertex's z NaN", glass.GetVertex(3)->z, std::nanf("")},
        {"a texture coordinate infinite", glass.GetTexCoord(0)->u, INFINITY},
        {"a vertex's x beyond 3.4e38", glass.GetVertex(0)->x, std::nextafter(3.4e38f, INFINITY)},
    };
    for (const auto& row : reals) {
        SCOPED_TRACE(row.name);
        // Kept and put back so that each row has exactly one bad value, and so that the glass can
        // be saved properly after the loop.
        const float kept = row.real;
        row.real = row.value;
        // Cleared so that words left by the row before cannot satisfy the comparison.
        error.clear();
        EXPECT_FALSE(SaveModel(&glass, path, &error));
        EXPECT_EQ(error, refused);
        EXPECT_EQ(ReadWholeFile(path), earlier);
        EXPECT_EQ(FolderNames(folder.Root().string()), std::vector<std::string>{"glass.3DO"});
        row.real = kept;
    }

    // With every value restored the same model saves. This replaces the earlier text, and the new
    // bytes are what the failed opens below must leave alone.
    ASSERT_TRUE(SaveModel(&glass, path, &error)) << error;
    const std::string saved = ReadWholeFile(path);
    const struct {
        const char* name;
        std::string path;
        std::string words;
    } paths[] = {
        {"a name longer than any path", folder.Path(std::string(4100, 'g')),
         "cannot be opened for writing (File name too long)"},
        {"a folder that is not there", folder.Path("none/glass.3DO"),
         "cannot be opened for writing (No such file or directory)"},
        {"a folder", folder.Root().string(), "cannot be opened for writing (Is a directory)"},
    };
    for (const auto& row : paths) {
        SCOPED_TRACE(row.name);
        Object3D fresh;  // a failed open sticks to the model's file
        ASSERT_TRUE(BuildGlass(&fresh, &error)) << error;
        error.clear();
        EXPECT_FALSE(SaveModel(&fresh, row.path, &error));
        EXPECT_EQ(error, row.words);
    }
    EXPECT_EQ(ReadWholeFile(path), saved);
    // Also shows that saving did not make the missing folder "none".
    EXPECT_EQ(FolderNames(folder.Root().string()), std::vector<std::string>{"glass.3DO"});
}

TEST(ResgenModels, CharacterStands182HighAndUnifiesItsSeams) {
    Object3D character;
    Load(kCharacterModelFile, &character);
    EXPECT_EQ(character.GetBoneCount(), 18);
    EXPECT_EQ(character.GetTextureCount(), 1);
    EXPECT_EQ(character.GetTexture(0)->name, "mirel_skin");
    // Taken before BuildRenderVertices, which raises the vertex count. The bounds at the end are
    // relative to this number.
    const int fileVertices = character.GetVertexCount();
    EXPECT_GE(fileVertices, 500);
    EXPECT_LE(fileVertices, 700);
    // Starting from the infinities, the first vertex sets both ends. An empty model would keep
    // them and fail the checks below.
    float low = INFINITY, high = -INFINITY;
    for (int i = 0; i < fileVertices; ++i) {
        low = std::min(low, character.GetVertex(i)->z);
        high = std::max(high, character.GetVertex(i)->z);
        const Object3DVector& n = *character.GetNormal(i);
        EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1, 2e-4) << i;
    }
    // Compared exactly: the soles stand on z 0 and the top is at 182, with no tolerance for
    // rounding.
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 182);
    character.BuildRenderVertices();
    EXPECT_FALSE(character.HasInvalidFaces());
    // The ring seams and band edges become copies; not more than a few hundred.
    EXPECT_GT(character.GetVertexCount(), fileVertices + 50);
    EXPECT_LT(character.GetVertexCount(), fileVertices + 300);
}

TEST(ResgenModels, GlassStandAndCupUseTheirOwnTextures) {
    Object3D glass;
    Load(kGlassModelFile, &glass);
    EXPECT_EQ(glass.GetBoneCount(), 0);
    EXPECT_EQ(glass.GetInfluenceGroupCount(), 0);
    // A single coordinate at the middle of the image serves the whole model, so each face takes
    // its colour from the centre of its texture. It must be there before it is read below.
    ASSERT_EQ(glass.GetTexCoordCount(), 1);
    EXPECT_EQ(glass.GetTexCoord(0)->u, 0.5f);
    EXPECT_EQ(glass.GetTexCoord(0)->v, 0.5f);
    for (int f = 0; f < glass.GetFaceCount(); ++f) {
        const Object3DTriangle& face = *glass.GetFace(f);
        // The cup: z 100 .. 118, at most 4.5 from the axis (the tray's top is at z 100
        // too, but 9 wide).
        bool cup = true;
        // All three corners must lie within the cup. A face of the tray's top has z 100 as well,
        // but a corner on its rim is 9 from the axis, so it counts as the stand and needs texture
        // 0.
        for (int v : {face.a, face.b, face.c}) {
            const Object3DVector& p = *glass.GetVertex(v);
            cup = cup && p.z >= 100 && std::hypot(p.x - kGlassAxisX, p.y - kGlassAxisY) <= 4.51;
        }
        EXPECT_EQ(*glass.GetFaceTextureId(f), cup ? 1 : 0) << f;
        const Object3DTriangle& uv = *glass.GetFaceTexIndices(f);
        // The OR is 0 only when all three indices are 0, the one coordinate there is.
        EXPECT_EQ(uv.a | uv.b | uv.c, 0);
    }
    // The grip point lies on the cup's side: 3.7 from the axis, inside the cup's radius
    // at its height.
    const GlassPartSpec& cup = kGlassParts.back();
    const double z = 109.963;
    // The side is a straight cone, so its radius at z is interpolated between the two ends:
    // radius0 at z0, radius1 at z1.
    const double radius =
        cup.radius0 + (cup.radius1 - cup.radius0) * (z - cup.z0) / (cup.z1 - cup.z0);
    const double distance = std::hypot(23.8661 - kGlassAxisX, -22.452 - kGlassAxisY);
    EXPECT_NEAR(distance, 3.72, 0.01);
    // Together with the next line this puts the point beneath the surface, but by less than 0.5.
    EXPECT_GT(radius, distance);
    EXPECT_LT(radius - distance, 0.5);
}

TEST(ResgenModels, MannequinIsOneRigidBoxPerBone) {
    Object3D mannequin;
    Load(kDropModelFile, &mannequin);
    // 17 boxes, one for each of the 18 bones but the root. A box has 24 vertices, four for each of
    // six sides, so no side shares its corners with another.
    EXPECT_EQ(mannequin.GetVertexCount(), 17 * 24);
    EXPECT_EQ(mannequin.GetBoneCount(), 18);
    std::vector<int> perBone(BoneCount, 0);
    for (int v = 0; v < mannequin.GetVertexCount(); ++v) {
        const InfluenceList& list = mannequin.GetInfluenceGroup(v);
        // Stops the test before list[0] is read. One influence of weight 1 makes a vertex follow
        // its bone rigidly, without blending.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].weight, 1.0f);
        ++perBone[list[0].bone];
    }
    EXPECT_EQ(perBone[BoneRoot], 0);
    // Starting at the pelvis leaves out the root, which was checked to have none. An even 24 for
    // each bone also shows that no box hangs on a neighbour's bone.
    for (int bone = BonePelvis; bone < BoneCount; ++bone)
        EXPECT_EQ(perBone[bone], 24) << kSkeleton[bone].name;
}

TEST(ResgenModels, FileVMeasuresFromTheImagesBottom) {
    // Row 0 is the top of the image, and the half texel aims at the row's centre: 1 - 0.5 / 256 =
    // 0.998046875. The last row, 255, gives 0.001953125, so v never reaches 0 or 1 at these ends.
    EXPECT_DOUBLE_EQ(FileV(0, 256), 1 - 0.5 / 256);
    EXPECT_DOUBLE_EQ(FileV(255, 256), 0.5 / 256);
}
