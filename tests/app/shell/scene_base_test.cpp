// The scene object root: kind tests over the class tree, the error texts, names, and
// the registration of scene objects in worlds.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/scene_camera.h"
#include "app/shell/scene_drawables.h"
#include "app/shell/scene_frame.h"
#include "app/shell/scene_geometry.h"
#include "app/shell/scene_light.h"
#include "app/shell/scene_model.h"
#include "app/shell/scene_world.h"
#include "engine/world/lights.h"
#include "tests/app/shell/scene_test.h"

namespace {

// The class tree as a table: each class with its parent class.
struct ClassRow {
    const char* name;
    const SceneTypeRecord* record;
    // Null marks the root of the tree, which in the table is SceneBase alone. Records are told
    // apart by address, so two records with equal contents would still be different classes.
    const SceneTypeRecord* parent;
};
// The order here is a contract: KindRow::isKindOf is matched to these rows by position. A class
// added or moved here needs the same change in the answers of every row of KindTable.
const ClassRow kClasses[] = {
    {"SceneBase", &SceneBase::typeRecord, nullptr},
    {"SceneObject", &SceneObject::typeRecord, &SceneBase::typeRecord},
    {"SceneFrame", &SceneFrame::typeRecord, &SceneBase::typeRecord},
    {"SceneWorld", &SceneWorld::typeRecord, &SceneBase::typeRecord},
    {"SceneBoundedObject", &SceneBoundedObject::typeRecord, &SceneObject::typeRecord},
    {"SceneGeometry", &SceneGeometry::typeRecord, &SceneBase::typeRecord},
    {"SceneCamera", &SceneCamera::typeRecord, &SceneObject::typeRecord},
    {"SceneLight", &SceneLight::typeRecord, &SceneObject::typeRecord},
    {"SceneColoredObject", &SceneColoredObject::typeRecord, &SceneObject::typeRecord},
    {"SceneModel", &SceneModel::typeRecord, &SceneBoundedObject::typeRecord},
    {"SceneLineList", &SceneLineList::typeRecord, &SceneColoredObject::typeRecord},
};

TEST(SceneTypeRecordTest, ParentsFollowTheClassTree) {
    // This checks only the direct link of each record. The walk over several links is covered by
    // KindTable below.
    for (const ClassRow& row : kClasses)
        EXPECT_EQ(row.record->GetParent(), row.parent) << row.name;
}

using SceneKindTest = SceneTest;

// One object of every class built so far, against every record: true exactly for the
// object's own class and its ancestors.
TEST_F(SceneKindTest, KindTable) {
    const BBox box{{10.0f, 10.0f, 10.0f}, {-10.0f, -10.0f, -10.0f}};
    struct KindRow {
        const char* name;
        // A factory instead of a finished object, so that each object is built and destroyed
        // within its own turn of the loop.
        std::function<std::unique_ptr<SceneBase>()> make;
        // Expected answers for the records of kClasses, in that order.
        std::vector<bool> isKindOf;
    };
    // A geometry for the model row, outliving it.
    SceneGeometry geometry(3, 1, GeometryFormatLit);
    ASSERT_NE(geometry.GetEngineGeometry(), nullptr);
    // Columns: Base, Object, Frame, World, BoundedObject, Geometry, Camera, Light,
    // ColoredObject, Model, LineList.
    const KindRow rows[] = {
        {"SceneBase",
         [] { return std::make_unique<SceneBase>(); },
         {true, false, false, false, false, false, false, false, false, false, false}},
        {"SceneObject",
         [] { return std::make_unique<SceneObject>(); },
         {true, true, false, false, false, false, false, false, false, false, false}},
        {"SceneFrame",
         [] { return std::make_unique<SceneFrame>(); },
         {true, false, true, false, false, false, false, false, false, false, false}},
        {"SceneWorld",
         [&box] { return std::make_unique<SceneWorld>(box); },
         {true, false, false, true, false, false, false, false, false, false, false}},
        // A subclass that declares no record answers its parent's.
        {"SceneBoundedObject",
         [] { return std::make_unique<FixedDistanceObject>(1.0f); },
         {true, true, false, false, true, false, false, false, false, false, false}},
        {"SceneGeometry",
         [] { return std::make_unique<SceneGeometry>(3, 1, GeometryFormatLit); },
         {true, false, false, false, false, true, false, false, false, false, false}},
        {"SceneCamera",
         [] { return std::make_unique<SceneCamera>(16, 16, 0, nullptr); },
         {true, true, false, false, false, false, true, false, false, false, false}},
        {"SceneLight",
         [] { return std::make_unique<SceneLight>(LightTypeDirectional, nullptr); },
         {true, true, false, false, false, false, false, true, false, false, false}},
        {"SceneColoredObject",
         [] { return std::make_unique<SceneColoredObject>(); },
         {true, true, false, false, false, false, false, false, true, false, false}},
        {"SceneModel",
         [&geometry] { return std::make_unique<SceneModel>(nullptr, &geometry); },
         {true, true, false, false, true, false, false, false, false, true, false}},
        {"SceneLineList",
         [] { return std::make_unique<SceneLineList>(); },
         {true, true, false, false, false, false, false, false, true, false, true}},
    };
    // The object of a turn is destroyed before the next one is made, and all of them before the
    // geometry declared above, which the model row refers to.
    for (const KindRow& row : rows) {
        std::unique_ptr<SceneBase> object = row.make();
        // The pointer is typed as SceneBase, so the kind test is what permits the static_cast. If
        // IsKindOf wrongly answered true for another class, the cast would be undefined behaviour.
        if (object->IsKindOf(&SceneCamera::typeRecord))
            KeepCameraRasters(static_cast<const SceneCamera&>(*object));
        // A failed construction ends the whole test here, so the rows after it are not tried.
        ASSERT_FALSE(object->GetError().IsError()) << row.name;
        // One index serves both lists, and the vector's operator[] checks no bounds, so a row
        // needs as many answers as kClasses has entries. For SceneModel the chain Model,
        // BoundedObject, Object, Base gives true at indexes 9, 4, 1 and 0, and false at the other
        // seven.
        for (size_t i = 0; i < std::size(kClasses); ++i) {
            EXPECT_EQ(object->IsKindOf(kClasses[i].record), row.isKindOf[i])
                << row.name << " asked for " << kClasses[i].name;
        }
    }
}

// The parent of SceneBase is null as well, so this also pins down that the end of the parent chain
// does not count as a match.
TEST(SceneKindOfTest, NullRecordIsNoClass) {
    SceneBase base;
    EXPECT_FALSE(base.IsKindOf(nullptr));
}

TEST(SceneErrorTextTest, TextsByteForByte) {
    struct TextRow {
        uint32_t code;
        // A hex escape swallows all hex digits that follow it, so a letter from a to f straight
        // after \xA9 has to be an escape too: \x65 is e, \x61 is a and \x63 is c. Other letters,
        // such as the m in the fourth text, can stand as they are.
        const char* bytes;
    };
    // é is C3 A9 in UTF-8; the texts' spelling is the program's own.
    const TextRow rows[] = {
        {0x80000001, "[Moteur3D] Impossible d'initialiser le moteur"},
        {0x80000002, "[Moteur3D] Impossible d'attacher un des plugins"},
        {0x80000003, "[Moteur3D] Impossible d'ouvrir le moteur 3D"},
        {0x80000004, "[Moteur3D] Impossible de d\xC3\xA9marrer le moteur 3D"},
        {0x80000005, "[Moteur3D] Impossible de cr\xC3\xA9\x65 un monde"},
        {0x80000006, "[Moteur3D] Impossible d'enregistrer les formats d'image"},
        {0x80000007, "[Moteur3D] Impossible d'ouvrir le stream"},
        {0x80000008, "[Moteur3D] Impossible de trouver le chunk d\xC3\xA9sir\xC3\xA9"},
        {0x80000009, "[Moteur3D] Impossible de lire le stream"},
        {0x8000000A, "Cam\xC3\xA9ra non initialis\xC3\xA9"},
        {0x8000000B, "Objet non rattach\xC3\xA9 au monde"},
        {0x8000000C, "[Moteur3D] Impossible d'effacer la cam\xC3\xA9ra"},
        {0x8000000D, "[Moteur3D] Impossible de mettre a jour la cam\xC3\xA9ra"},
        {0x8000000E, "[Moteur3D] Impossible de mettre a jour l'affichage du Raster"},
        {0x8000000F, "La cr\xC3\xA9\x61tion d'une frame a \xC3\xA9\x63hou\xC3\xA9"},
        {0x80000010, "[Moteur3D] Impossible de cr\xC3\xA9\x65r une frame"},
        {0x80000011, "[Moteur3D] Impossible de supprimer le Morph"},
        {0x80000012, "[Moteur3D] Impossible d'ajouter un Morph"},
        {0x80000013, "[Moteur3D] Impossible de d\xC3\xA9tacher une frame de son parent"},
        // No text of its own, and the shared ones.
        {0x80000014, "Erreur inconnue"},
        {0x00000000, "Aucune erreur"},
        {0x80008000, "M\xC3\xA9moire insuffisante"},
        {0x80190000, "Erreur d'ouverture du fichier"},
        {0x80000000, "Erreur inconnue"},
        {0x80000015, "Erreur inconnue"},
    };
    for (const TextRow& row : rows) {
        // Set to null anew for each row, so that a call which leaves the pointer alone fails the
        // next check instead of passing on the text of the row before.
        const char* text = nullptr;
        SceneBase::GetErrorText(row.code, &text);
        // This has to stop the test, not just report, because building a std::string from a null
        // pointer below is undefined behaviour.
        ASSERT_NE(text, nullptr) << std::hex << row.code;
        EXPECT_EQ(std::string(text), std::string(row.bytes)) << std::hex << row.code;
    }
    // There is no result to compare. The check is that the call returns without writing through
    // the null pointer.
    SceneBase::GetErrorText(0x80000001, nullptr);  // no place for the text: nothing
}

TEST(SceneNameTest, NameIsACopyAndCanBeReplaced) {
    SceneBase base;
    EXPECT_EQ(base.GetName(), nullptr);
    std::string name = "glass";
    EXPECT_EQ(base.SetName(name.c_str()), 0u);
    // Changes the caller's buffer after the call. Had the object kept the pointer, the next line
    // would read "Xlass".
    name[0] = 'X';
    EXPECT_STREQ(base.GetName(), "glass");
    EXPECT_EQ(base.SetName("bMirel"), 0u);
    EXPECT_STREQ(base.GetName(), "bMirel");
    // Null is a valid argument that takes the name away and reports success, which brings GetName
    // back to the null of a new object.
    EXPECT_EQ(base.SetName(nullptr), 0u);
    EXPECT_EQ(base.GetName(), nullptr);
}

using SceneObjectTest = SceneTest;

TEST_F(SceneObjectTest, AddingToASecondWorldLeavesTheFirst) {
    SceneWorld first(BBox{{1.0f, 1.0f, 1.0f}, {-1.0f, -1.0f, -1.0f}});
    SceneWorld second(BBox{{50.0f, 5.0f, 5.0f}, {-50.0f, -5.0f, -5.0f}});
    // Declared after the worlds and so destroyed before them: b is still in the first world at the
    // end of the test and leaves it while that world exists.
    SceneObject a;
    SceneObject b;
    ASSERT_TRUE(a.IsValid() && b.IsValid());
    ASSERT_EQ(a.AddToWorld(&first), 0u);
    ASSERT_EQ(b.AddToWorld(&first), 0u);
    // The vectors compare element by element, so this also fixes the order of the list as the
    // order of adding.
    EXPECT_EQ(first.GetObjects(), (std::vector<SceneObject*>{&a, &b}));
    EXPECT_EQ(a.GetWorld(), &first);

    // No RemoveFromWorld comes before this. AddToWorld itself takes the object out of its old
    // world, so that it is never listed in two worlds at once.
    ASSERT_EQ(a.AddToWorld(&second), 0u);
    EXPECT_EQ(first.GetObjects(), (std::vector<SceneObject*>{&b}));
    EXPECT_EQ(second.GetObjects(), (std::vector<SceneObject*>{&a}));
    EXPECT_EQ(a.GetWorld(), &second);
    // The frame took the second world's origin.
    Vector3 origin;
    second.GetOrigin(origin);
    // Compared exactly, without a tolerance, because the origin is expected to be handed on
    // unchanged and not recomputed.
    EXPECT_EQ(a.GetFrame()->GetWorldOrigin().x, origin.x);
    EXPECT_EQ(a.GetFrame()->GetWorldOrigin().y, origin.y);
    EXPECT_EQ(a.GetFrame()->GetWorldOrigin().z, origin.z);

    EXPECT_EQ(a.RemoveFromWorld(), 0u);
    EXPECT_EQ(a.GetWorld(), nullptr);
    EXPECT_TRUE(second.GetObjects().empty());
    EXPECT_EQ(a.RemoveFromWorld(), 0u);  // in no world: nothing
}

TEST_F(SceneObjectTest, DestroyedObjectLeavesItsWorld) {
    SceneWorld world(BBox{{1.0f, 1.0f, 1.0f}, {-1.0f, -1.0f, -1.0f}});
    SceneObject kept;
    ASSERT_EQ(kept.AddToWorld(&world), 0u);
    {
        // Leaves the inner scope without RemoveFromWorld, so its destructor has to do the
        // unlinking. Otherwise the world would keep a pointer to a dead object, seen below as a
        // second entry.
        SceneObject gone;
        ASSERT_EQ(gone.AddToWorld(&world), 0u);
        EXPECT_EQ(world.GetObjects().size(), 2u);
    }
    EXPECT_EQ(world.GetObjects(), (std::vector<SceneObject*>{&kept}));
}

TEST_F(SceneObjectTest, WorldDestroyedFirstLetsItsObjectsGo) {
    // Both are held by unique_ptr so that the world can go first, the reverse of what the order of
    // declaration would give locals.
    auto world = std::make_unique<SceneWorld>(BBox{{1.0f, 1.0f, 1.0f}, {-1.0f, -1.0f, -1.0f}});
    auto object = std::make_unique<SceneObject>();
    ASSERT_EQ(object->AddToWorld(world.get()), 0u);
    world.reset();
    // The link runs both ways, so a dying world has to clear the pointer in each object it lists.
    // The object's destructor relies on that null to leave the world alone.
    EXPECT_EQ(object->GetWorld(), nullptr);
    object.reset();  // must not reach the destroyed world (the sanitizers watch)
}

TEST_F(SceneObjectTest, ObjectWithoutAFrameStaysOutOfWorlds) {
    SceneWorld world(BBox{{1.0f, 1.0f, 1.0f}, {-1.0f, -1.0f, -1.0f}});
    // Counted after the world is built and before the object is, so that the equal count further
    // down shows that the failed constructor left no block behind.
    const int64_t live = LiveBlocks();
    // Set immediately before the constructor: an allocation placed between the two would take the
    // failure in the object's stead, and the object would get its frame.
    FailNextAllocation();
    SceneObject object;
    AllowAllocations();
    TakeError();
    EXPECT_FALSE(object.IsValid());
    EXPECT_EQ(object.GetError().GetCode(), uint32_t{SceneErrorObjectFrame});
    EXPECT_EQ(object.GetFrame(), nullptr);
    EXPECT_EQ(LiveBlocks(), live);

    // The constructor's error is still stored in the object. Without clearing it, the IsError
    // check after AddToWorld could not tell an old error from a new one.
    object.GetError().Clear();
    EXPECT_EQ(object.AddToWorld(&world), kStatusFailed);
    EXPECT_FALSE(object.GetError().IsError());  // no code for this refusal
    EXPECT_EQ(object.GetWorld(), nullptr);
    // A refused call must leave both sides as they were: no world in the object and no entry in
    // the world.
    EXPECT_TRUE(world.GetObjects().empty());

    // This object does have its frame, so the refusal below can only come from the null world.
    SceneObject framed;
    EXPECT_EQ(framed.AddToWorld(nullptr), kStatusFailed);
    EXPECT_EQ(framed.GetWorld(), nullptr);
}

}  // namespace
