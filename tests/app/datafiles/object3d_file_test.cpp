// ".3DO" files: golden text and binary layouts, round trips of one object per kind of
// content in both forms, mixed content (missing, extra and unknown fields) loading as
// written and saving without reading past an array, and seeded mutations and truncations
// of both forms.
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/datafiles/object3d.h"
#include "platform/base/random.h"
#include "platform/base/whole_file_stream.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"

namespace {

// Appends the vertices in list order, so a vertex's place in the braces is the index that the
// tests' faces refer to.
void AddVertices(Object3D& o, std::initializer_list<Object3DVector> vertices) {
    for (const Object3DVector& v : vertices) {
        o.AddVertex(&v);
    }
}

// Everything an object holds, for comparing two objects.
struct Snapshot {
    // Holds the object's Content* bits. They take part in the comparison, so two objects with
    // equal arrays still differ when one of them claims another kind of content.
    uint32_t flags;
    // Each array keeps its own length, so one missing or extra normal counts as a difference even
    // when the positions agree.
    std::vector<std::vector<float>> positions, normals, faceNormals, texCoords;
    std::vector<std::vector<int32_t>> faces, faceTex;
    std::vector<uint16_t> textureIds;
    std::vector<std::pair<uint16_t, std::string>> textures;
    // One inner vector per influence group, in group order; each pair is the bone, then its
    // weight. An empty group is an empty inner vector.
    std::vector<std::vector<std::pair<int32_t, float>>> influences;
    std::vector<std::string> boneNames;
    std::vector<std::vector<float>> boneValues;  // id, father, then the ten floats
    // Compares member by member with float ==. A NaN anywhere would make a snapshot unequal even
    // to itself, while 0 and -0 count as equal.
    bool operator==(const Snapshot&) const = default;
};

// Copies the object out through its getters, each array bounded by its own count. Optional arrays
// may be shorter than the vertex or face array, so a shared loop over vertices or faces would read
// past their ends.
Snapshot Take(Object3D& o) {
    Snapshot s;
    s.flags = o.GetFlags();
    auto vec = [](const Object3DVector* v) { return std::vector<float>{v->x, v->y, v->z}; };
    auto tri = [](const Object3DTriangle* t) { return std::vector<int32_t>{t->a, t->b, t->c}; };
    for (int i = 0; i < o.GetVertexCount(); ++i)
        s.positions.push_back(vec(o.GetVertex(i)));
    for (int i = 0; i < o.GetNormalCount(); ++i)
        s.normals.push_back(vec(o.GetNormal(i)));
    for (int i = 0; i < o.GetFaceCount(); ++i)
        s.faces.push_back(tri(o.GetFace(i)));
    for (int i = 0; i < o.GetFaceNormalCount(); ++i)
        s.faceNormals.push_back(vec(o.GetFaceNormal(i)));
    for (int i = 0; i < o.GetFaceTexIndicesCount(); ++i)
        s.faceTex.push_back(tri(o.GetFaceTexIndices(i)));
    for (int i = 0; i < o.GetFaceTextureIdCount(); ++i)
        s.textureIds.push_back(*o.GetFaceTextureId(i));
    for (int i = 0; i < o.GetTexCoordCount(); ++i) {
        s.texCoords.push_back({o.GetTexCoord(i)->u, o.GetTexCoord(i)->v});
    }
    for (int i = 0; i < o.GetTextureCount(); ++i) {
        s.textures.emplace_back(o.GetTexture(i)->id, o.GetTexture(i)->name);
    }
    for (int i = 0; i < o.GetInfluenceGroupCount(); ++i) {
        // The group is added before its influences are read, so a group without influences still
        // takes its place and the later ones keep their index.
        s.influences.emplace_back();
        for (const SkinInfluence& influence : o.GetInfluenceGroup(i)) {
            s.influences.back().emplace_back(influence.bone, influence.weight);
        }
    }
    for (int i = 0; i < o.GetBoneCount(); ++i) {
        const BoneRecord& b = *o.GetBone(i);
        s.boneNames.push_back(b.name);
        // The integers become floats so that one row holds the whole record. The small values used
        // here (ids 10 to 12, fathers -1 to 1) convert exactly.
        s.boneValues.push_back({float(b.id), float(b.father), b.position.x, b.position.y,
                                b.position.z, b.rotation.x, b.rotation.y, b.rotation.z,
                                b.rotation.w, b.scale.x, b.scale.y, b.scale.z});
    }
    return s;
}

// One object per kind of content; values that "%g" keeps exactly.
void FillVariant(Object3D& o, const std::string& variant) {
    if (variant == "bones") {
        const char* names[3] = {"Root", "Pelvis", "L_UpperArm"};
        for (int i = 0; i < 3; ++i) {
            BoneRecord b;
            b.name = names[i];
            b.id = 10 + i;
            // Gives -1, 0 and 1, so a negative father goes through both forms as well.
            b.father = i - 1;
            b.position = {1.5f * i, -2.25f, 97};
            // 0.707107 has six significant digits, the most "%g" prints, so the text form reads
            // back as the same float.
            b.rotation = {0, 0.5f, -0.5f, 0.707107f};
            b.scale = {1, 1, 2.5f};
            o.AddBone(b);
        }
    } else if (variant == "skinning") {
        AddVertices(o, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        // An empty group stands between two filled ones, and the last group names a negative bone.
        // A reader that dropped empty groups or took the bone as unsigned would fail the
        // comparison.
        o.AddInfluenceGroup({{0, 0.25f}, {3, 0.75f}});
        o.AddInfluenceGroup({});
        o.AddInfluenceGroup({{-7, 1}});
    } else if (variant == "textures") {
        // The names cover a blank inside, blanks at both ends and doubled, and no characters at
        // all; the ids run from 0 to 65535, the largest a uint16_t holds.
        o.AddTexture({0, "glass stand.png"});
        o.AddTexture({7, "  two  blanks  "});
        o.AddTexture({65535, ""});
    } else if (variant == "vertices with normals" || variant == "vertices") {
        // 123456 uses all six digits of "%g"; one more digit would be rounded in the text form.
        // -1e-3f adds a small negative fraction.
        AddVertices(o, {{1.5f, 0, -2}, {-1e-3f, 123456, 0.25f}, {3, 4, 5}});
        if (variant == "vertices with normals") {
            const Object3DVector normals[3] = {{0, 0, 1}, {0.6f, 0.8f, 0}, {-1, 0, 0}};
            for (const Object3DVector& n : normals) {
                o.AddNormal(&n);
            }
        }
    } else {  // faces, with the optional groups the variant names
        // Four corners of a unit square; the two faces below share the edge between vertices 1 and
        // 2.
        AddVertices(o, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
        o.AddTexCoord({0, 0});
        o.AddTexCoord({1, 0.5f});
        const Object3DTriangle faces[2] = {{0, 1, 2}, {2, 1, 3}};
        for (int f = 0; f < 2; ++f) {
            o.AddFace(&faces[f]);
            if (variant.find("normals") != std::string::npos) {
                // The two faces get opposite normals, so a swap of their order shows up in the
                // comparison.
                const Object3DVector n{0, 0, f == 0 ? 1.0f : -1.0f};
                o.AddFaceNormal(&n);
            }
            if (variant.find("indices") != std::string::npos) {
                // Gives {0, 1, 0} for face 0 and {1, 0, 0} for face 1. The shared vertices 1 and 2
                // thus use a different texture coordinate in each face, which the unified-object
                // test relies on.
                const Object3DTriangle t{f, 1 - f, 0};
                o.AddFaceTexIndices(&t);
            }
            if (variant.find("ids") != std::string::npos) {
                // The ids are 1 and 2, so none equals the default zero or its own face index.
                o.AddFaceTextureId(static_cast<uint16_t>(f + 1));
            }
        }
    }
}

// These strings are also the selectors FillVariant tests, so a new entry needs either a branch
// there or a name made of the words its faces branch looks for.
const char* const kVariants[] = {
    "bones",
    "skinning",
    "textures",
    "vertices with normals",
    "vertices",
    "faces",
    "faces with normals",
    "faces with indices",
    "faces with ids",
    "faces with normals indices ids",
};

// A richer object for the mutation tests: every kind of content at once.
void FillEverything(Object3D& o) {
    // Of these variants only the faces one adds vertices, four of them. Adding "skinning" or
    // "vertices" here would bring in more vertices and change what the loop below hands out.
    for (const char* variant : {"bones", "textures", "faces with normals indices ids"}) {
        FillVariant(o, variant);
    }
    // Gives each of the four vertices a normal and two influences. With these no array that
    // kFloatFields reaches into is empty.
    for (int i = 0; i < o.GetVertexCount(); ++i) {
        const Object3DVector n{0, 0, 1};
        o.AddNormal(&n);
        o.AddInfluenceGroup({{10, 0.5f}, {11, 0.5f}});
    }
}

// Every float of the file, in the last element that holds it.
using FloatOf = float& (*)(Object3D&);
// Ties a float's name to a function that returns a reference to it, so a test can read, damage and
// restore the value in place.
struct FloatField {
    // Used for failure messages only; nothing looks a field up by this name.
    const char* field;
    FloatOf at;
};
// Each entry reads element count - 1, so the object must have at least one vertex, normal, face
// normal, texture coordinate, bone and influence group; with an empty array the index would be -1.
// Objects from FillEverything meet this. The lambdas capture nothing, which lets them convert to
// plain function pointers.
const FloatField kFloatFields[] = {
    {"X", [](Object3D& o) -> float& { return o.GetVertex(o.GetVertexCount() - 1)->x; }},
    {"Y", [](Object3D& o) -> float& { return o.GetVertex(o.GetVertexCount() - 1)->y; }},
    {"Z", [](Object3D& o) -> float& { return o.GetVertex(o.GetVertexCount() - 1)->z; }},
    {"NX", [](Object3D& o) -> float& { return o.GetNormal(o.GetNormalCount() - 1)->x; }},
    {"NY", [](Object3D& o) -> float& { return o.GetNormal(o.GetNormalCount() - 1)->y; }},
    {"NZ", [](Object3D& o) -> float& { return o.GetNormal(o.GetNormalCount() - 1)->z; }},
    {"face NX",
     [](Object3D& o) -> float& { return o.GetFaceNormal(o.GetFaceNormalCount() - 1)->x; }},
    {"face NY",
     [](Object3D& o) -> float& { return o.GetFaceNormal(o.GetFaceNormalCount() - 1)->y; }},
    {"face NZ",
     [](Object3D& o) -> float& { return o.GetFaceNormal(o.GetFaceNormalCount() - 1)->z; }},
    {"U", [](Object3D& o) -> float& { return o.GetTexCoord(o.GetTexCoordCount() - 1)->u; }},
    {"V", [](Object3D& o) -> float& { return o.GetTexCoord(o.GetTexCoordCount() - 1)->v; }},
    {"POS_X", [](Object3D& o) -> float& { return o.GetBone(o.GetBoneCount() - 1)->position.x; }},
    {"POS_Y", [](Object3D& o) -> float& { return o.GetBone(o.GetBoneCount() - 1)->position.y; }},
    {"POS_Z", [](Object3D& o) -> float& { return o.GetBone(o.GetBoneCount() - 1)->position.z; }},
    {"ROT_X", [](Object3D& o) -> float& { return o.GetBone(o.GetBoneCount() - 1)->rotation.x; }},
    {"ROT_Y", [](Object3D& o) -> float& { return o.GetBone(o.GetBoneCount() - 1)->rotation.y; }},
    {"ROT_Z", [](Object3D& o) -> float& { return o.GetBone(o.GetBoneCount() - 1)->rotation.z; }},
    {"ROT_W", [](Object3D& o) -> float& { return o.GetBone(o.GetBoneCount() - 1)->rotation.w; }},
    {"SCA_X", [](Object3D& o) -> float& { return o.GetBone(o.GetBoneCount() - 1)->scale.x; }},
    {"SCA_Y", [](Object3D& o) -> float& { return o.GetBone(o.GetBoneCount() - 1)->scale.y; }},
    {"SCA_Z", [](Object3D& o) -> float& { return o.GetBone(o.GetBoneCount() - 1)->scale.z; }},
    {"WEIGHT",
     [](Object3D& o) -> float& {
         // The last group must itself hold an influence, because back() on an empty vector is
         // undefined.
         return o.GetInfluenceGroup(o.GetInfluenceGroupCount() - 1).back().weight;
     }},
};

std::string Bytes(std::initializer_list<unsigned char> bytes) {
    // Built from a range, not from a C string, because the bytes include zeros that would end the
    // string early.
    return std::string(bytes.begin(), bytes.end());
}

// Low byte first, whatever the host's byte order: 1000 is 0x03E8 and becomes E8 03.
std::string U16(uint16_t v) {
    return Bytes({uint8_t(v), uint8_t(v >> 8)});
}

}  // namespace

// Compares the whole file, so it also fixes what an empty object leaves out: Vertices and Faces
// appear with a count of 0, while bones, textures and skinning have no section. The blank after
// the closing quote of the first line is part of the text.
TEST(Object3DFileTest, TextPrologueAndAnEmptyObject) {
    TempFolder folder;
    Object3D empty;
    ASSERT_EQ(empty.Save(folder.Path("empty.3DO").c_str(), false), 0u);
    EXPECT_EQ(ReadWholeFile(folder.Path("empty.3DO")),
              "\"ZAV 3D Object File\" \n"
              "\n"
              "Object\n"
              "{\n"
              "\tGeometry\n"
              "\t{\n"
              "\t\tVertices[0]\n"
              "\t\t{\n"
              "\t\t}\n"
              "\n"
              "\t\tFaces[0]\n"
              "\t\t{\n"
              "\t\t}\n"
              "\n"
              "\t}\n"
              "\n"
              "}\n"
              "\n");
}

TEST(Object3DFileTest, BinaryPrologueAndAnEmptyObject) {
    TempFolder folder;
    Object3D empty;
    ASSERT_EQ(empty.Save(folder.Path("empty.3DO").c_str(), true), 0u);
    // A size counts the bytes after the size itself. Vertices and Faces each take 5 bytes of
    // header and 5 of content (count 2, element id 2, kind 1). Geometry holds both and a two-byte
    // end: 10 + 10 + 2 = 22. The root holds Geometry with its header and its own end: 5 + 22 + 2 =
    // 29.
    const std::string expected = Bytes({0}) + U16(18) + "ZAV 3D Object File" + U16(0) + Bytes({0}) +
                                 U16(29) +                         // root
                                 U16(1) + Bytes({0}) + U16(22) +   // Geometry
                                 U16(10) + Bytes({1}) + U16(5) +   // Vertices
                                 U16(0) + U16(100) + Bytes({0}) +  //   count, Vertex
                                 U16(11) + Bytes({1}) + U16(5) +   // Faces
                                 U16(0) + U16(110) + Bytes({0}) +  //   count, Face
                                 U16(0) +                          // end of Geometry
                                 U16(0);                           // end of root
    EXPECT_EQ(ReadWholeFile(folder.Path("empty.3DO")), expected);
}

TEST(Object3DFileTest, TextVertexElementLayout) {
    TempFolder folder;
    Object3D o;
    AddVertices(o, {{0, 0, 0}, {1, 1, 1}, {1.5f, 0, -2}});
    ASSERT_EQ(o.Save(folder.Path("v.3DO").c_str(), false), 0u);
    const std::string text = ReadWholeFile(folder.Path("v.3DO"));
    // Fixes the array's opening and that elements are numbered from 0 after the @.
    EXPECT_NE(text.find("\t\tVertices[3]\n\t\t{\n\t\t\tVertex @0\n"), std::string::npos);
    // Takes the last of three vertices, so the match also fixes what follows an element: a blank
    // line, then the array's closing brace. Whole numbers carry no decimal point.
    EXPECT_NE(text.find("\t\t\tVertex @2\n"
                        "\t\t\t{\n"
                        "\t\t\t\tX : 1.5\n"
                        "\t\t\t\tY : 0\n"
                        "\t\t\t\tZ : -2\n"
                        "\t\t\t}\n"
                        "\n"
                        "\t\t}\n"),
              std::string::npos)
        << text;
}

TEST(Object3DFileTest, BinaryVertexElementIs58Bytes) {
    TempFolder folder;
    Object3D o;
    AddVertices(o, {{1, 2, 3}});
    const Object3DVector normal{0, 0, 1};
    o.AddNormal(&normal);
    ASSERT_EQ(o.Save(folder.Path("v.3DO").c_str(), true), 0u);
    // Builds one float field: id 2 bytes, kind 1, size 2 and the value 4, together 9. The value is
    // given as raw little-endian bytes, so 1.0f is 00 00 80 3F.
    auto field = [](uint16_t id, std::initializer_list<unsigned char> value) {
        return U16(id) + Bytes({2}) + U16(4) + Bytes(value);
    };
    // Six fields of 9 bytes and the two-byte end make 56, the number at the front; the size itself
    // brings the element to 58.
    const std::string element = U16(56) + field(1000, {0, 0, 0x80, 0x3F}) +
                                field(1001, {0, 0, 0, 0x40}) + field(1002, {0, 0, 0x40, 0x40}) +
                                field(1003, {0, 0, 0, 0}) + field(1004, {0, 0, 0, 0}) +
                                field(1005, {0, 0, 0x80, 0x3F}) + U16(0);
    // Checks the expectation itself, so a slip in the bytes above fails here and not as a search
    // that finds nothing.
    ASSERT_EQ(element.size(), 58u);
    // Vertices array: header, size, count 1, element header, then the element.
    const std::string vertices =
        U16(10) + Bytes({1}) + U16(2 + 3 + 58) + U16(1) + U16(100) + Bytes({0}) + element;
    // Searches instead of comparing the whole file, because the prologue and the Faces array
    // around these bytes are fixed by the empty-object test.
    EXPECT_NE(ReadWholeFile(folder.Path("v.3DO")).find(vertices), std::string::npos);
}

// Load is given no word about the form, so it has to tell text from binary by the file itself. All
// rounds share one path, so each Save also has to replace the file of the round before, often with
// a shorter one.
TEST(Object3DFileTest, EachKindOfContentRoundTripsInBothForms) {
    TempFolder folder;
    for (const char* variant : kVariants) {
        for (bool binary : {false, true}) {
            SCOPED_TRACE(std::string(variant) + (binary ? " binary" : " text"));
            Object3D original;
            FillVariant(original, variant);
            const std::string path = folder.Path("round.3DO");
            ASSERT_EQ(original.Save(path.c_str(), binary), 0u);
            // A fresh object, so everything the comparison finds in it came from the file.
            Object3D loaded;
            ASSERT_EQ(loaded.Load(path.c_str()), 0u);
            EXPECT_EQ(loaded.GetHeader(), "ZAV 3D Object File");
            EXPECT_TRUE(Take(loaded) == Take(original));
        }
    }
}

// A model whose save failed for a folder that is missing is left as it was: once the folder is
// made, the same Save writes it, a Load into the same model reads, and the writer's words are
// each call's own. The failed open used to stick: every Save and Load after it failed at once
// with no try, and the words were still the first failure's.
TEST(Object3DFileTest, ASaveThatFailedForAMissingFolderSavesAndLoadsOnceItIsMade) {
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        // A new folder for each form, so that "made" is missing again when the second pass starts.
        TempFolder folder;
        const std::string path = folder.Path("made/model.3DO");
        Object3D model;
        FillVariant(model, "faces with indices");
        // Taken before the first Save; every later check of the content compares against it.
        const Snapshot before = Take(model);
        EXPECT_EQ(model.Save(path.c_str(), binary), kStatusFailed);
        EXPECT_EQ(WholeFileStreamWords(),
                  "cannot be opened for writing (No such file or directory)");
        EXPECT_TRUE(Take(model) == before);
        // A new model is not binary. On the binary pass this shows that the form asked for is
        // taken over only when the save succeeds.
        EXPECT_FALSE(model.IsBinary()) << "the failed save left its form";
        ASSERT_EQ(mkdir(folder.Path("made").c_str(), 0755), 0);
        EXPECT_EQ(model.Save(path.c_str(), binary), kStatusOk);
        // A save that succeeds leaves the words empty, so the text of the failed save above is
        // gone.
        EXPECT_EQ(WholeFileStreamWords(), "");
        // Fails for a different reason than the first save, which shows that the words are set
        // anew by each call.
        EXPECT_EQ(model.Load(folder.Path("made/missing.3DO").c_str()), kStatusFailed);
        EXPECT_EQ(WholeFileStreamWords(),
                  "cannot be opened for reading (No such file or directory)");
        Object3D loaded;
        ASSERT_EQ(loaded.Load(path.c_str()), kStatusOk);
        EXPECT_TRUE(Take(loaded) == before);
        // The model still holds its first content. Cleared and loaded again, it has to end with
        // one copy of it; vertices or faces appended to old ones would make the snapshot differ.
        EXPECT_EQ(model.ClearMesh(), kStatusOk);
        EXPECT_EQ(model.Load(path.c_str()), kStatusOk);
        EXPECT_EQ(WholeFileStreamWords(), "");
        EXPECT_TRUE(Take(model) == before);
    }
}

TEST(Object3DFileTest, OnlyTheContentThatIsThereIsWritten) {
    TempFolder folder;
    Object3D bones;
    FillVariant(bones, "bones");
    ASSERT_EQ(bones.Save(folder.Path("b.3DO").c_str(), false), 0u);
    const std::string text = ReadWholeFile(folder.Path("b.3DO"));
    // The variant has three bones and no mesh, so the searches below also show that bones alone
    // bring no other section along.
    EXPECT_NE(text.find("\tBones[3]\n"), std::string::npos);
    EXPECT_EQ(text.find("Skinning"), std::string::npos);  // bones without influence lists
    EXPECT_EQ(text.find("Textures"), std::string::npos);
    EXPECT_EQ(text.find("TexCoords"), std::string::npos);
    // The newline and the three tabs in the search fix the line's depth as well as the quoted
    // name.
    EXPECT_NE(text.find("\n\t\t\tNAME : \"Pelvis\"\n"), std::string::npos);

    Object3D faces;
    FillVariant(faces, "faces with ids");
    // The faces variant has no texture of its own, so one is added to see its NAME next to the
    // faces' TID.
    faces.AddTexture({0, "my texture.png"});
    ASSERT_EQ(faces.Save(folder.Path("f.3DO").c_str(), false), 0u);
    const std::string facesText = ReadWholeFile(folder.Path("f.3DO"));
    EXPECT_NE(facesText.find("NAME : \"my texture.png\"\n"), std::string::npos);
    EXPECT_NE(facesText.find("TexCoords[2]"), std::string::npos);
    EXPECT_NE(facesText.find("TID : 2\n"), std::string::npos);
    EXPECT_EQ(facesText.find("TA :"), std::string::npos);
    // Vertex normals and face normals share the field name NX, so this one search rules out both.
    EXPECT_EQ(facesText.find("NX :"), std::string::npos);
}

TEST(Object3DFileTest, MixedTextContentLoadsAsWritten) {
    TempFolder folder;
    // Laid out unlike the writer's output: braces and several fields on one line, no @ numbers,
    // fields left out and an unknown one. The loader has to go by tokens and not by lines.
    WriteWholeFile(folder.Path("mixed.3DO"),
                   "\"ZAV 3D Object File\"\n"
                   "Object {\n"
                   " Geometry {\n"
                   "  Vertices[3] {\n"
                   "   Vertex { X : 1 NX : 0.5 NY : 0.5 }\n"
                   "   Vertex { X : 2 Y : 3 Z : 4 NX : 0 NY : 1 NZ : 0 Junk : 5\n"
                   "   }\n"
                   "   Vertex { Z : 9 }\n"
                   "  }\n"
                   "  Faces[2] {\n"
                   "   Face { A : 0 B : 1 C : 2 TA : 0 TB : 0 TC : 0 TID : 3 }\n"
                   "   Face { A : 2 B : 1 C : 0 NX : 0 NY : 0 NZ : 1 }\n"
                   "  }\n"
                   " }\n"
                   " Skinning[3] {\n"
                   "  Influences[2] { Influence { BONE : 1 WEIGHT : 0.5 }\n"
                   "                  Influence { BONE : 2 WEIGHT : 0.5 } }\n"
                   "  Influences[0] { }\n"
                   "  Influences[1] { Influence { BONE : 3 WEIGHT : 1 } }\n"
                   " }\n"
                   "}\n");
    Object3D o;
    ASSERT_EQ(o.Load(folder.Path("mixed.3DO").c_str()), 0u);
    const Snapshot s = Take(o);
    // The first vertex lacks Y and Z (zero before any element); the third keeps the
    // second's X and Y. The first vertex's normal lacks NZ, which is 0; the third vertex
    // has no normal.
    EXPECT_EQ(s.positions, (std::vector<std::vector<float>>{{1, 0, 0}, {2, 3, 4}, {2, 3, 9}}));
    EXPECT_EQ(s.normals, (std::vector<std::vector<float>>{{0.5f, 0.5f, 0}, {0, 1, 0}}));
    EXPECT_EQ(s.faces, (std::vector<std::vector<int32_t>>{{0, 1, 2}, {2, 1, 0}}));
    // Only the first face has TA, TB and TC, so the array holds one entry.
    EXPECT_EQ(s.faceTex, (std::vector<std::vector<int32_t>>{{0, 0, 0}}));
    EXPECT_EQ(s.textureIds, (std::vector<uint16_t>{3}));
    // This normal comes from the second face, yet it sits at index 0: unlike vertex normals, face
    // normals are packed without a filler for faces that lack one.
    EXPECT_EQ(s.faceNormals, (std::vector<std::vector<float>>{{0, 0, 1}}));
    ASSERT_EQ(s.influences.size(), 3u);
    EXPECT_EQ(s.influences[0].size(), 2u);
    // The empty group stays in the list, so the third group keeps index 2.
    EXPECT_EQ(s.influences[1].size(), 0u);
    EXPECT_EQ(s.influences[2], (std::vector<std::pair<int32_t, float>>{{3, 1.0f}}));
    // The influences name bones 1 to 3 but the file has no bones. The load accepts that, and the
    // flags name only what was read.
    EXPECT_EQ(s.flags, ContentVertices | ContentNormals | ContentFaces | ContentFaceNormals |
                           ContentFaceTexIndices | ContentFaceTextureIds | ContentSkinning);
}

// Normals are indexed like the vertices: a vertex whose normal lacks a component, or that
// has none, never moves the normals after it onto other vertices. A missing component is
// 0, and a vertex without a normal before one with a normal gets the zero normal that
// users give every vertex without one.
TEST(Object3DFileTest, EveryNormalStaysWithItsOwnVertex) {
    TempFolder folder;
    // Each normal component has a value of its own, so a component that lands on the wrong vertex
    // or axis is seen at once.
    WriteWholeFile(folder.Path("normals.3DO"),
                   "\"ZAV 3D Object File\"\n"
                   "Object { Geometry { Vertices[7] {\n"
                   "  Vertex { X : 0 NX : 1 NY : 2 NZ : 3 }\n"
                   "  Vertex { X : 1 NX : 4 NY : 5 }\n"
                   "  Vertex { X : 2 }\n"
                   "  Vertex { X : 3 NZ : 6 }\n"
                   "  Vertex { X : 4 NY : 7 }\n"
                   "  Vertex { X : 5 NX : 8 NY : 9 NZ : 10 }\n"
                   "  Vertex { X : 6 }\n"
                   "} } }\n");
    Object3D o;
    ASSERT_EQ(o.Load(folder.Path("normals.3DO").c_str()), 0u);
    const Snapshot s = Take(o);
    ASSERT_EQ(s.positions.size(), 7u);
    // Seven vertices give six normals: vertex 2 gets a zero filler because later vertices have
    // normals, while vertex 6, the last, adds nothing. Missing components are not carried over as
    // positions are: vertex 3 gives {0, 0, 6} and not {4, 5, 6}.
    EXPECT_EQ(s.normals, (std::vector<std::vector<float>>{
                             {1, 2, 3}, {4, 5, 0}, {0, 0, 0}, {0, 0, 6}, {0, 7, 0}, {8, 9, 10}}));
    EXPECT_EQ(s.flags, ContentVertices | ContentNormals);

    // Saved and loaded again, in both forms, every vertex keeps its normal.
    for (bool binary : {false, true}) {
        ASSERT_EQ(o.Save(folder.Path("again.3DO").c_str(), binary), 0u);
        Object3D again;
        ASSERT_EQ(again.Load(folder.Path("again.3DO").c_str()), 0u);
        EXPECT_TRUE(Take(again) == s);
    }
}

TEST(Object3DFileTest, UnknownFieldInsideABinaryVertexIsSkipped) {
    TempFolder folder;
    auto floatField = [](uint16_t id, std::initializer_list<unsigned char> value) {
        return U16(id) + Bytes({2}) + U16(4) + Bytes(value);
    };
    // The two unknown entries stand before Z, so Z reads as 2 only if both are stepped over by
    // exactly their size. The vertex is 9 + 9 + 7 + 9 + 2 = 36 bytes long.
    const std::string vertex = floatField(1000, {0, 0, 0x80, 0x3F}) +      // X 1
                               floatField(1717, {1, 2, 3, 4}) +            // unknown
                               U16(1718) + Bytes({0}) + U16(2) + U16(0) +  // unknown section
                               floatField(1002, {0, 0, 0, 0x40}) +         // Z 2
                               U16(0);
    // One element: count 2, element id 2, kind 1 and size 2 before the 36 bytes, 43 in all. Sizes
    // are taken from the strings, so the vertex can change without new numbers here.
    const std::string vertices =
        U16(1) + U16(100) + Bytes({0}) + U16(static_cast<uint16_t>(vertex.size())) + vertex;
    const std::string geometry =
        U16(10) + Bytes({1}) + U16(uint16_t(vertices.size())) + vertices + U16(0);
    // The header text is "any" and the root's size is written as 0 although content follows. The
    // load must still succeed, so it depends on neither.
    const std::string file = Bytes({0}) + U16(3) + "any" + U16(0) + Bytes({0}) + U16(0) + U16(1) +
                             Bytes({0}) + U16(uint16_t(geometry.size())) + geometry + U16(0);
    WriteWholeFile(folder.Path("unknown.3DO"), file);
    Object3D o;
    ASSERT_EQ(o.Load(folder.Path("unknown.3DO").c_str()), 0u);
    // Y is absent and no earlier vertex could supply it, so it is 0.
    EXPECT_EQ(Take(o).positions, (std::vector<std::vector<float>>{{1, 0, 2}}));
}

// Three vertices share one normal, and three faces have one normal, two index triangles and one
// texture id. Save has to check each optional array's own count for every element; the vertex or
// face count alone would run past their ends.
TEST(Object3DFileTest, ShortOptionalArraysAreSavedForTheElementsThatHaveThem) {
    TempFolder folder;
    Object3D o;
    AddVertices(o, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const Object3DVector up{0, 0, 1};
    o.AddNormal(&up);  // only vertex 0 has a normal
    o.AddTexCoord({0.5f, 0.5f});
    const Object3DTriangle faces[3] = {{0, 1, 2}, {2, 1, 0}, {0, 2, 1}};
    const Object3DTriangle tex{0, 0, 0};
    for (const Object3DTriangle& f : faces) {
        o.AddFace(&f);
    }
    o.AddFaceNormal(&up);
    o.AddFaceTexIndices(&tex);
    o.AddFaceTexIndices(&tex);
    o.AddFaceTextureId(9);
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        ASSERT_EQ(o.Save(folder.Path("short.3DO").c_str(), binary), 0u);
        Object3D loaded;
        ASSERT_EQ(loaded.Load(folder.Path("short.3DO").c_str()), 0u);
        EXPECT_TRUE(Take(loaded) == Take(o));
    }
}

TEST(Object3DFileTest, AUnifiedObjectSavesItsCopiesWithoutCoordinateIndices) {
    TempFolder folder;
    Object3D o;
    FillVariant(o, "faces with normals indices ids");
    // Makes the copies that the saved file must then hold as ordinary vertices.
    o.BuildRenderVertices();
    // The corners pair vertex and texture coordinate as (0,0), (1,1), (2,0) in the first face and
    // (2,1), (1,0), (3,0) in the second. All six differ, so vertices 1 and 2 each need a second
    // copy: 4 + 2 = 6.
    ASSERT_EQ(o.GetVertexCount(), 6);
    for (bool binary : {false, true}) {
        ASSERT_EQ(o.Save(folder.Path("unified.3DO").c_str(), binary), 0u);
        Object3D loaded;
        ASSERT_EQ(loaded.Load(folder.Path("unified.3DO").c_str()), 0u);
        Snapshot expected = Take(o);
        // The unified state is not kept in the file: a loaded object has the copies but not this
        // bit, so it is cleared from the expectation. Everything else has to match.
        expected.flags &= ~static_cast<uint32_t>(ContentUnified);
        EXPECT_TRUE(Take(loaded) == expected);
        EXPECT_EQ(loaded.GetFaceTexIndicesCount(), 0);
    }
}

TEST(Object3DFileTest, MutatedAndTruncatedFilesLoadInBoundedTimeAndStaySafe) {
    TempFolder folder;
    Object3D source;
    FillEverything(source);
    const std::string path = folder.Path("source.3DO");
    const std::string target = folder.Path("mutated.3DO");
    // A fixed seed repeats the same damage on every run, so a failing round can be reached again.
    std::mt19937 random(2024);
    // Characters the text form is built from. About half of the text damage draws from them, since
    // purely random bytes would seldom make a file that is nearly well formed.
    const std::string structural = "{}[]:@\"-.e0123456789 \n\t";
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        ASSERT_EQ(source.Save(path.c_str(), binary), 0u);
        const std::string whole = ReadWholeFile(path);
        int loadedWhole = 0;
        for (int round = 0; round < 2500; ++round) {
            std::string bytes = whole;
            // Makes one to three changes; two may hit the same byte, and a new byte may equal the
            // old one.
            for (int n = 1 + random() % 3; n > 0; --n) {
                const size_t at = random() % bytes.size();
                bytes[at] = !binary && random() % 2 ? structural[random() % structural.size()]
                                                    : static_cast<char>(random() & 0xFF);
            }
            WriteWholeFile(target, bytes);
            Object3D o;
            // Counts the loads that succeed. The steps after it run for failed loads too, on
            // whatever part of the file was read.
            loadedWhole += o.Load(target.c_str()) == 0u;
            // What a dropped file goes through next.
            o.BuildRenderVertices();
            for (int i = 0; i < o.GetDuplicateChainCount(); ++i) {
                const int32_t next = o.GetNextDuplicate(i);
                // A link is -1 at the end of a chain; otherwise it never points backwards and
                // stays below the vertex count, so it can be used as an index.
                ASSERT_TRUE(next == -1 || (next >= i && next < o.GetVertexCount()));
            }
        }
        // Some damaged files must still load whole, or the rounds would have tried the failure
        // path alone.
        EXPECT_GT(loadedWhole, 0);
        // A text file is complete once the root's closing brace is in.
        const size_t complete = binary ? whole.size() : whole.rfind('}') + 1;
        // Starts with the empty file and goes on in steps of 7, which falls on varied places in
        // the fields without trying every length.
        for (size_t cut = 0; cut < whole.size(); cut += 7) {
            WriteWholeFile(target, whole.substr(0, cut));
            Object3D o;
            EXPECT_EQ(o.Load(target.c_str()), cut < complete ? kStatusFailed : 0u) << cut;
            o.BuildRenderVertices();
        }
    }
}

// Every float of the file, damaged in the last element that holds it (NaN, an infinity of
// either sign, and in binary a float just beyond the text form's ±3.4e38; the file is written
// with a marker there, whose bytes or text the damage then replaces): the load fails in both
// forms, and the object keeps no value the reader refused. The text writer once spelled NaN
// and the infinities "nan", "inf" and "-inf", which the text reader never took; the binary
// form once took their four bytes as they were, and a model with a NaN vertex loaded.
TEST(Object3DFileTest, AFloatThatIsNoNumberFailsTheLoadInBothForms) {
    const float marker = 7654.32f;  // "%g" and its four bytes occur nowhere else in the file
    const struct {
        const char* name;
        float value;
        const char* text;  // the damage in the text form (null: the text writer cannot err so)
    } values[] = {
        {"NaN", std::numeric_limits<float>::quiet_NaN(), "nan"},
        {"+infinity", std::numeric_limits<float>::infinity(), "inf"},
        {"-infinity", -std::numeric_limits<float>::infinity(), "-inf"},
        // "%g" writes it "3.4e+38", which reads back as the float nearest 3.4e38.
        {"just beyond 3.4e38",
         std::nextafter(static_cast<float>(3.4e38), std::numeric_limits<float>::infinity()),
         nullptr},
    };
    TempFolder folder;
    const std::string path = folder.Path("damaged.3DO");
    for (const FloatField& field : kFloatFields) {
        for (const auto& value : values) {
            for (bool binary : {true, false}) {
                if (!binary && value.text == nullptr) {
                    continue;
                }
                SCOPED_TRACE(std::string(field.field) + " " + value.name +
                             (binary ? " binary" : " text"));
                Object3D marked;
                FillEverything(marked);
                field.at(marked) = marker;
                ASSERT_EQ(marked.Save(path.c_str(), binary), 0u);
                // The text is spelled by hand as "%g" prints the marker: six significant digits,
                // so nothing is rounded. In binary it is the float's four bytes as they lie in
                // memory.
                const std::string from =
                    binary ? std::string(reinterpret_cast<const char*>(&marker), 4) : "7654.32";
                const std::string to =
                    binary ? std::string(reinterpret_cast<const char*>(&value.value), 4)
                           : value.text;
                std::string bytes = ReadWholeFile(path);
                const size_t at = bytes.find(from);
                ASSERT_NE(at, std::string::npos);
                // The marker must occur exactly once; otherwise the damage could hit another field
                // than the one named in the trace.
                ASSERT_EQ(bytes.find(from, at + 1), std::string::npos);
                // In binary four bytes replace four, so all sizes stay right and the value is the
                // only thing wrong. In text the length may change, which matters little because
                // that form stores no byte sizes.
                WriteWholeFile(path, bytes.replace(at, from.size(), to));
                Object3D loaded;
                EXPECT_EQ(loaded.Load(path.c_str()), kStatusFailed);
                // A failed load may leave what was read before the bad value. The object is looked
                // at anyway, to see that the refused value is not among it.
                const Snapshot kept = Take(loaded);
                std::vector<float> floats;
                // The bone rows also carry id and father as floats; these are small and pass the
                // range check.
                for (const auto* group : {&kept.positions, &kept.normals, &kept.faceNormals,
                                          &kept.texCoords, &kept.boneValues}) {
                    for (const std::vector<float>& element : *group) {
                        floats.insert(floats.end(), element.begin(), element.end());
                    }
                }
                // Weights sit in pairs and not in plain float rows, so they are gathered
                // separately.
                for (const auto& influences : kept.influences) {
                    for (const auto& influence : influences) {
                        floats.push_back(influence.second);
                    }
                }
                for (float f : floats) {
                    // Written as "within the range" because every comparison with NaN is false: a
                    // NaN fails this check, whereas a test for values outside the range would let
                    // it through.
                    EXPECT_TRUE(f >= -3.4e38 && f <= 3.4e38) << f;
                }
            }
        }
    }
}

// A writer writes only what its reader reads: every float the load would refuse makes the save
// fail in either form (the archive's writers refuse it before a byte of it), the file saved
// before at its path byte for byte and nothing beside it, and random floats
// of the whole range the reader takes come back from a save: bit for bit in binary, within the
// six digits of "%g" in text.
TEST(Object3DFileTest, ASaveWritesOnlyFloatsTheLoadTakes) {
    const float refused[] = {
        std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        std::nextafter(static_cast<float>(3.4e38), std::numeric_limits<float>::infinity()),
        std::nextafter(static_cast<float>(-3.4e38), -std::numeric_limits<float>::infinity()),
    };
    TempFolder folder;
    const std::string path = folder.Path("saved.3DO");
    Object3D damaged;
    FillEverything(damaged);
    for (bool binary : {true, false}) {
        // The earlier file, in the form about to be saved.
        ASSERT_EQ(damaged.Save(path.c_str(), binary), 0u);
        const std::string earlier = ReadWholeFile(path);
        for (const FloatField& field : kFloatFields) {
            // Saved and put back after the refused values, so each failing save has exactly one
            // bad float and the failure belongs to the field in the trace.
            const float kept = field.at(damaged);
            for (float value : refused) {
                SCOPED_TRACE(std::string(field.field) + " " + std::to_string(value) +
                             (binary ? " binary" : " text"));
                field.at(damaged) = value;
                EXPECT_EQ(damaged.Save(path.c_str(), binary), kStatusFailed);
                // Compared inside EXPECT_TRUE, so a failure prints the short message and not two
                // whole files.
                EXPECT_TRUE(ReadWholeFile(path) == earlier) << "the failed save changed the file";
            }
            field.at(damaged) = kept;
        }
    }
    // After all the failed saves the folder holds just this one name, so no half-written file was
    // left beside it.
    EXPECT_EQ(FolderNames(folder.Root().string()), std::vector<std::string>{"saved.3DO"});

    // A fixed seed, so the random floats below repeat from run to run.
    KorvelSrand(3107);
    auto randomFloat = [] {
        // Draws bit patterns, not numbers from an interval, so very small and very large
        // magnitudes both turn up. Patterns that are NaN, infinite or beyond the reader's limit
        // are thrown away and drawn again.
        for (;;) {
            const uint32_t bits = static_cast<uint32_t>(KorvelRand()) << 17 ^
                                  static_cast<uint32_t>(KorvelRand()) << 2 ^
                                  static_cast<uint32_t>(KorvelRand());
            const float value = std::bit_cast<float>(bits);
            if (std::isfinite(value) && std::fabs(value) <= 3.4e38) {
                return value;
            }
        }
    };
    for (int round = 0; round < 8; ++round) {
        Object3D source;
        FillEverything(source);
        for (const FloatField& field : kFloatFields) {
            field.at(source) = randomFloat();
        }
        // Taken once, before the saves, and used for the binary comparison; the text branch reads
        // the source object itself.
        const Snapshot written = Take(source);
        for (bool binary : {true, false}) {
            SCOPED_TRACE(std::to_string(round) + (binary ? " binary" : " text"));
            ASSERT_EQ(source.Save(path.c_str(), binary), 0u);
            Object3D loaded;
            ASSERT_EQ(loaded.Load(path.c_str()), 0u);
            const Snapshot read = Take(loaded);
            if (binary) {
                // Compares the whole object, flags, names and indices included, and not just the
                // random floats.
                EXPECT_TRUE(read == written);
                continue;
            }
            for (const FloatField& field : kFloatFields) {
                const float w = field.at(source), r = field.at(loaded);
                // The distance to the next larger float. It allows for rounding when the text is
                // read back, and it carries the bound for tiny values, whose neighbours lie
                // further apart than 5e-6 of the value.
                const float step = std::nextafter(std::fabs(w), INFINITY) - std::fabs(w);
                // Six significant digits miss by at most half a unit in the sixth, which is 5e-6
                // of the value when the first digit is 1. For example 1.234567 prints as 1.23457,
                // off by 3e-6 with about 6.2e-6 allowed. The difference is taken in double, so the
                // subtraction adds no float rounding.
                EXPECT_LE(std::fabs(double{r} - w), 5e-6 * std::fabs(w) + step) << field.field;
            }
        }
    }
}
