// Frames: creation, the structural operations, dirty marking and the two kinds of
// synchronisation (checked against a recursive reference on random hierarchies),
// attached objects, clones with injected failures and re-queueing during a sync.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>

#include "engine/core/errors.h"
#include "engine/core/frames.h"
#include "engine/core/math.h"
#include "engine/core/memory.h"
#include "engine/core/memory_functions.h"
#include "tests/engine/core/frame_fixture.h"
#include "tests/engine/core/math_reference.h"
#include "tests/support/counting_memory.h"

namespace {

// The tolerance of zero asks for exact rows. Flags are no part of this answer, so the tests that
// care about them check them on lines of their own.
bool IsIdentityRows(const Matrix& m) {
    return RowsNear(m, RefIdentity(), 0.0);
}

// Pins the starting state the other tests build on: a new frame is its own root, carries no dirty
// bits and is not in the dirty list, so creation alone gives a sync nothing to do.
TEST_F(FrameTest, CreateGivesAnUnqueuedRootWithIdentityMatrices) {
    Frame* frame = FrameCreate();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->header.type, ObjectTypeFrame);
    EXPECT_EQ(frame->header.subType, 0);
    EXPECT_EQ(frame->header.flags, 0);
    EXPECT_EQ(frame->header.privateFlags, 0);
    EXPECT_EQ(FrameGetParent(frame), nullptr);
    EXPECT_EQ(FrameGetRoot(frame), frame);
    EXPECT_EQ(frame->firstChild, nullptr);
    EXPECT_EQ(FrameGetUpdateCounter(frame), 0);
    EXPECT_TRUE(IsIdentityRows(*FrameGetMatrix(frame)));
    EXPECT_EQ(FrameGetMatrix(frame)->flags, MatrixFlagsIdentity);
    EXPECT_TRUE(IsIdentityRows(frame->world));
    // Both matrices hold identity rows, yet their flags differ: the modelling matrix has the whole
    // identity mask, the world matrix just the orthonormal flag. Code that compares the flags of
    // the two must not expect them to be equal.
    EXPECT_EQ(frame->world.flags, MatrixFlagOrthonormal);
    EXPECT_EQ(FrameIsDirty(frame), 0);
    EXPECT_TRUE(DirtyRoots().empty());
    EXPECT_EQ(Tag(frame)->id, 1);
    EXPECT_EQ(framePlugin.live, 1);
    EXPECT_EQ(FrameDestroy(frame), 1);
    EXPECT_EQ(framePlugin.live, 0);
}

TEST_F(FrameTest, ManyFramesComeFromTheFreeList) {
    std::vector<Frame*> frames;
    for (int i = 0; i < 100; ++i) {  // more than two blocks of 40
        // The frames are all kept alive until the loop ends, so no freed entry can serve a later
        // creation. Two blocks hold 80 frames, and the 81st needs a third.
        frames.push_back(FrameCreate());
        ASSERT_NE(frames.back(), nullptr);
    }
    for (Frame* frame : frames)
        FrameDestroy(frame);
    EXPECT_EQ(framePlugin.live, 0);
}

TEST_F(FrameTest, AFailingPluginConstructorFailsTheCreation) {
    // The number counts constructor calls, so 1 makes the first call fail. The second creation
    // below is call 2 and succeeds without the setting being cleared.
    framePlugin.failConstructorAt = 1;
    EXPECT_EQ(FrameCreate(), nullptr);
    EXPECT_EQ(framePlugin.live, 0);
    EXPECT_NE(FrameCreate(), nullptr);
}

TEST_F(FrameTest, ChangingAChildTwiceQueuesItsRootOnce) {
    Frame* root = FrameCreate();
    Frame* child = FrameCreate();
    FrameAddChild(root, child);
    // Adding the child leaves the root queued. This sync empties the list, so what is seen below
    // comes from the two translations alone.
    FrameSyncDirty();
    ASSERT_TRUE(DirtyRoots().empty());

    const Vec3 offset{1, 2, 3};
    const uint8_t counter = FrameGetUpdateCounter(child);
    EXPECT_EQ(FrameTranslate(child, &offset, CombinePostConcat), child);
    FrameTranslate(child, &offset, CombinePostConcat);
    // The counter is eight bits wide and wraps, so the expected value is cut to the same width:
    // from 254, two changes lead to 0 and not to 256.
    EXPECT_EQ(FrameGetUpdateCounter(child), static_cast<uint8_t>(counter + 2));
    EXPECT_EQ(DirtyRoots(), std::vector<Frame*>{root});
    // The root's own matrix did not change, so it gets the hierarchy bit and the list bit but no
    // matrix bit. The child gets the matrix and objects bits and no list bit, because the list
    // holds roots.
    EXPECT_EQ(root->header.privateFlags, FrameHierarchyDirty | FrameInDirtyList);
    EXPECT_EQ(child->header.privateFlags, FrameMatrixDirty | FrameObjectsDirty);
    EXPECT_NE(FrameIsDirty(child), 0);

    EXPECT_EQ(FrameSyncDirty(), 1);
    EXPECT_TRUE(DirtyRoots().empty());
    EXPECT_EQ(root->header.privateFlags, 0);
    EXPECT_EQ(child->header.privateFlags, 0);
    EXPECT_EQ(FrameIsDirty(child), 0);
    // Two translations by (1, 2, 3) add up to (2, 4, 6), and the root's identity matrix adds
    // nothing. The sums are exact in float, so the tolerance can be zero.
    EXPECT_TRUE(VecNear(child->world.pos, {2, 4, 6}, 0.0));
}

TEST_F(FrameTest, TransformsMarkDirtyEvenWhenTheCombineOpIsRefused) {
    Frame* frame = FrameCreate();
    const Vec3 v{1, 1, 1};
    // The random test below draws its valid ops from 0 to 2, so 7 is outside the range and has to
    // be refused by each of the three transforms.
    const auto bad = static_cast<CombineOp>(7);
    for (int which = 0; which < 3; ++which) {
        // Clears the dirty state the previous round left. Without it the check for dirtiness would
        // pass in the later rounds even if the transform marked nothing.
        FrameSyncDirty();
        Frame* result = which == 0   ? FrameTranslate(frame, &v, bad)
                        : which == 1 ? FrameScale(frame, &v, bad)
                                     : FrameRotate(frame, &v, 10.0f, bad);
        EXPECT_EQ(result, frame);
        EXPECT_NE(FrameIsDirty(frame), 0);
        ErrorRecord error;
        EXPECT_EQ(ErrorGet(&error)->code, ErrorInvalidParameter);
    }
    // And each transform reaches the modelling matrix.
    FrameScale(frame, &v, CombineReplace);
    // The matrix was just replaced by a scale of one. Doubling it and then turning by zero degrees
    // must give right.x = 1 * 2 = 2.
    const Vec3 two{2, 2, 2};
    FrameScale(frame, &two, CombinePostConcat);
    FrameRotate(frame, &v, 0.0f, CombinePostConcat);
    EXPECT_NEAR(FrameGetMatrix(frame)->right.x, 2.0f, 1e-6);
    // Not one bit of the identity mask may outlive the scale, while after FrameSetIdentity the
    // full mask must be back. The two checks therefore compare the same masked value with 0 and
    // with the mask.
    EXPECT_EQ(FrameGetMatrix(frame)->flags & MatrixFlagsIdentity, 0u);
    FrameSetIdentity(frame);
    EXPECT_TRUE(IsIdentityRows(*FrameGetMatrix(frame)));
    EXPECT_EQ(FrameGetMatrix(frame)->flags & MatrixFlagsIdentity, MatrixFlagsIdentity);
}

// A transform by a real that is not a finite number leaves the modelling matrix as it was
// (the frame-list chunk could not hold it), with the matrix module's error; the frame is
// still returned and marked dirty, as for a refused op.
TEST_F(FrameTest, TransformsByARealThatIsNoNumberLeaveTheMatrix) {
    Frame* frame = FrameCreate();
    const Vec3 offset{4, 5, 6};
    // Starts from a matrix that is not the identity, so a refused transform that reset the matrix
    // would be noticed as well as one that wrote to it.
    FrameTranslate(frame, &offset, CombineReplace);
    const Matrix before = *FrameGetMatrix(frame);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each vector spoils a different component with a different kind of value, so a check that
    // looked at x alone, or caught NaN but not infinity, would let one of them through.
    const Vec3 bad[] = {{nan, 0, 0}, {0, inf, 0}, {0, 0, -inf}};
    for (const Vec3& v : bad) {
        for (int which = 0; which < 4; ++which) {
            SCOPED_TRACE(which);
            FrameSyncDirty();
            // A valid axis for the fourth variant, which tests the angle instead of the vector.
            // The sum of the components is the bad value itself, since the other two are zero: 0 +
            // inf + 0 = inf.
            const Vec3 axis{0, 0, 1};
            Frame* result = which == 0   ? FrameTranslate(frame, &v, CombinePostConcat)
                            : which == 1 ? FrameScale(frame, &v, CombinePreConcat)
                            : which == 2
                                ? FrameRotate(frame, &v, 10.0f, CombineReplace)
                                : FrameRotate(frame, &axis, v.x + v.y + v.z, CombinePostConcat);
            EXPECT_EQ(result, frame);
            EXPECT_NE(FrameIsDirty(frame), 0);
            // Compares bytes and not rows within a tolerance, so a change of the matrix flags
            // would fail too.
            EXPECT_EQ(std::memcmp(FrameGetMatrix(frame), &before, sizeof(Matrix)), 0);
            ErrorRecord error;
            EXPECT_EQ(ErrorGet(&error)->code, ErrorInvalidParameter);
        }
    }
    FrameDestroy(frame);
}

// A transform by finite reals whose result would not be finite is refused the same way: the
// matrix as it was, the error recorded. Translating by 3e38 twice leaves the first.
TEST_F(FrameTest, TransformsWhoseResultWouldNotBeFiniteLeaveTheMatrix) {
    Frame* frame = FrameCreate();
    const Vec3 far{3e38f, 0, 0};
    // One scale by 1e30 fits in a float, whose largest value is about 3.4e38. The second would
    // give 1e60 and has to be refused.
    const Vec3 large{1e30f, 1e30f, 1e30f};
    const struct {
        const char* what;
        Frame* (*transform)(Frame*, const Vec3*, CombineOp);
        const Vec3* v;
    } rows[] = {{"translate", FrameTranslate, &far}, {"scale", FrameScale, &large}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FrameSetIdentity(frame);
        // Drops an error that may still be pending, so that ErrorNone two lines below speaks of
        // the first transform alone.
        TakeError();
        EXPECT_EQ(row.transform(frame, row.v, CombinePostConcat), frame);
        EXPECT_EQ(TakeError().code, ErrorNone);
        const Matrix once = *FrameGetMatrix(frame);
        // The accepted transform marked the frame dirty. Syncing here makes the dirty check below
        // depend on the refused one.
        FrameSyncDirty();
        EXPECT_EQ(row.transform(frame, row.v, CombinePostConcat), frame);
        EXPECT_NE(FrameIsDirty(frame), 0);
        EXPECT_EQ(std::memcmp(FrameGetMatrix(frame), &once, sizeof(Matrix)), 0);
        EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    }
    // The scale row runs last, after FrameSetIdentity wiped the translation, so the matrix holds
    // exactly one scale.
    EXPECT_EQ(FrameGetMatrix(frame)->right.x, 1e30f);
    FrameDestroy(frame);
}

// The value has no meaning of its own: the cases below use it with FrameTranslate just to get a
// root into the dirty list.
const Vec3 kOne{1, 1, 1};

// One row of the table below. The operation is a plain function pointer, so its lambda can capture
// nothing and gets the frames by name through the map. Hierarchies are written as a name followed
// by its children in brackets, first child first.
struct StructureCase {
    const char* name;
    Frame* (*operation)(std::map<std::string, Frame*>& f);  // -> the result
    const char* result;                                     // name of the result, "null" for none
    const char* forest;  // the hierarchies of the remaining roots, in creation order
    const char* queued;  // the dirty list, front to back
    // The frames the operation frees. Their pointers stay in the map but dangle, so each loop over
    // the names has to skip them before touching the frame. The size of the set is also the
    // expected drop in live frames.
    std::set<std::string> destroyed;
    uint32_t errorCode;  // pending error afterwards
};

TEST_F(FrameTest, StructuralOperations) {
    // Every case starts from R(b a(a1)), c and d, all synchronised.
    const StructureCase cases[] = {
        {"children go to the head",
         [](auto& f) {
             FrameAddChild(f["c"], f["d"]);
             // Here a still hangs under R, so the call moves it. R loses a child and is queued in
             // front of c, which the first call had queued, hence "R c".
             return FrameAddChild(f["c"], f["a"]);
         },
         "c",
         "R(b) c(a(a1) d)",
         "R c",
         {},
         ErrorNone},
        {"adding a queued root takes it out of the list",
         [](auto& f) {
             // Queues c while it is a root. Once c is under d it may no longer be in the list,
             // which has to name d in its place.
             FrameTranslate(f["c"], &kOne, CombineReplace);
             return FrameAddChild(f["d"], f["c"]);
         },
         "d",
         "R(b a(a1)) d(c)",
         "d",
         {},
         ErrorNone},
        {"removing makes a queued root",
         [](auto& f) { return FrameRemoveChild(f["a"]); },
         "a",
         "R(b) a(a1) c d",
         "R a",
         {},
         ErrorNone},
        {"removing a root fails and changes nothing",
         [](auto& f) { return FrameRemoveChild(f["R"]); },
         "null",
         "R(b a(a1)) c d",
         "",
         {},
         CoreErrorFrameHasNoParent},
        {"destroying a parent leaves its children as queued roots",
         [](auto& f) -> Frame* {
             // Puts c in front of a1, so a has two children to leave behind. With the latest entry
             // at the front, "a1 c R" reads as R queued first, then c, then a1.
             FrameAddChild(f["a"], f["c"]);
             // Adding c queued R. The sync empties the list, so the expected order shows what the
             // destruction alone queues.
             FrameSyncDirty();
             FrameDestroy(f["a"]);
             return nullptr;
         },
         "null",
         "R(b) a1 c d",
         "a1 c R",
         {"a"},
         ErrorNone},
        {"destroying a hierarchy takes the descendants",
         [](auto& f) -> Frame* {
             // Makes the chain a, a1, c, so the destruction has to reach two levels below the
             // frame it is given. R stays and is queued for the loss of a.
             FrameAddChild(f["a1"], f["c"]);
             FrameSyncDirty();
             FrameDestroyHierarchy(f["a"]);
             return nullptr;
         },
         "null",
         "R(b) d",
         "R",
         {"a", "a1", "c"},
         ErrorNone},
        {"destroying a queued root unlinks it",
         [](auto& f) -> Frame* {
             // Puts d in the list first. If destroying it left the entry there, the next sync
             // would follow a pointer to a freed frame.
             FrameTranslate(f["d"], &kOne, CombineReplace);
             FrameDestroy(f["d"]);
             return nullptr;
         },
         "null",
         "R(b a(a1)) c",
         "",
         {"d"},
         ErrorNone},
    };
    const char* const all[] = {"R", "a", "a1", "b", "c", "d"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameNames names;
        std::map<std::string, Frame*> f;
        for (const char* name : all)
            f[name] = names.Create(name);
        // Each added child goes to the head, so adding a and later b gives R(b a(a1)).
        FrameAddChild(f["R"], f["a"]);
        FrameAddChild(f["a"], f["a1"]);
        FrameAddChild(f["R"], f["b"]);
        FrameSyncDirty();
        // Taken after the setup and before the operation, so the difference below counts just the
        // frames the operation destroyed.
        const int32_t live = framePlugin.live;

        Frame* result = c.operation(f);
        EXPECT_EQ(result == nullptr ? std::string("null") : names(result), c.result);
        std::string forest;
        for (const char* name : all) {
            // The order of the two tests matters: a destroyed frame must be skipped before
            // FrameGetParent reads from it.
            if (c.destroyed.count(name) != 0 || FrameGetParent(f[name]) != nullptr)
                continue;
            if (!forest.empty())
                forest += ' ';
            forest += names.Describe(f[name]);
        }
        EXPECT_EQ(forest, c.forest);
        EXPECT_EQ(names.List(DirtyRoots()), c.queued);
        EXPECT_EQ(live - framePlugin.live, static_cast<int32_t>(c.destroyed.size()));
        ErrorRecord error;
        EXPECT_EQ(ErrorGet(&error)->code, c.errorCode);
        // Every live frame's root is the top of its hierarchy.
        for (const char* name : all) {
            if (c.destroyed.count(name) != 0)
                continue;
            Frame* top = f[name];
            while (FrameGetParent(top) != nullptr)
                top = FrameGetParent(top);
            EXPECT_EQ(FrameGetRoot(f[name]), top) << name;
        }
        // The roots are gathered before the first one is destroyed. Destroying R also frees b, a
        // and a1, and asking those for their parent in the same loop would read freed frames.
        std::vector<Frame*> roots;
        for (const char* name : all) {
            if (c.destroyed.count(name) == 0 && FrameGetParent(f[name]) == nullptr)
                roots.push_back(f[name]);
        }
        for (Frame* root : roots)
            FrameDestroyHierarchy(root);
        EXPECT_EQ(framePlugin.live, 0);
        EXPECT_TRUE(DirtyRoots().empty());
    }
}

TEST_F(FrameTest, CountAndVisitOrder) {
    FrameNames names;
    Frame* root = names.Create("R");
    for (const char* name : {"a", "b", "c"})
        FrameAddChild(root, names.Create(name));
    // The children stand in reverse order of adding, c b a, so index 1 is b.
    FrameAddChild(Children(root)[1], names.Create("b1"));
    // The count includes the frame it starts from: R, a, b, c and b1 make 5, and b with b1 makes
    // 2.
    EXPECT_EQ(FrameCount(root), 5);
    EXPECT_EQ(FrameCount(Children(root)[1]), 2);
    EXPECT_EQ(names.Describe(root), "R(c b(b1) a)");

    std::vector<Frame*> visited;
    auto record = [](Frame* child, void* data) -> Frame* {
        static_cast<std::vector<Frame*>*>(data)->push_back(child);
        return child;
    };
    EXPECT_EQ(FrameForEachChild(root, record, &visited), root);
    EXPECT_EQ(names.List(visited), "c b a");

    // A callback may detach the child it is given; a null result ends the walk.
    visited.clear();
    // The count serves to recognise b, the one child that has a child itself. Since b is detached
    // before null ends the walk, a is all that remains under R.
    auto detachAndStopAtB = [](Frame* child, void* data) -> Frame* {
        static_cast<std::vector<Frame*>*>(data)->push_back(child);
        FrameRemoveChild(child);
        return FrameCount(child) == 2 ? nullptr : child;
    };
    FrameForEachChild(root, detachAndStopAtB, &visited);
    EXPECT_EQ(names.List(visited), "c b");
    EXPECT_EQ(names.Describe(root), "R(a)");
}

TEST_F(FrameTest, AttachingObjects) {
    Frame* first = FrameCreate();
    Frame* second = FrameCreate();
    Frame* secondChild = FrameCreate();
    FrameAddChild(second, secondChild);
    FrameSyncDirty();
    TestObject objects[3];
    for (TestObject& object : objects)
        TestObjectInit(&object);

    EXPECT_EQ(FramedObjectSetFrame(&objects[0].base, first), &objects[0].base);
    EXPECT_EQ(DirtyRoots(), std::vector<Frame*>{first});
    FramedObjectSetFrame(&objects[1].base, first);
    FrameSyncDirty();
    // Moving to the child of another hierarchy queues that hierarchy's root.
    FramedObjectSetFrame(&objects[0].base, secondChild);
    // The object's old frame is not queued by the move: the list names second and not first.
    // Although the object went to secondChild, it is the root that stands in the list.
    EXPECT_EQ(DirtyRoots(), std::vector<Frame*>{second});
    EXPECT_EQ(objects[0].base.header.parent, secondChild);

    std::vector<FramedObject*> seen;
    auto record = [](FramedObject* object, void* data) -> FramedObject* {
        static_cast<std::vector<FramedObject*>*>(data)->push_back(object);
        return object;
    };
    FrameForEachObject(first, record, &seen);
    // An object is in the list of one frame at a time, so the move took objects[0] out of the list
    // of first.
    EXPECT_EQ(seen, std::vector<FramedObject*>{&objects[1].base});
    seen.clear();
    FramedObjectSetFrame(&objects[2].base, secondChild);
    FrameForEachObject(secondChild, record, &seen);  // most recently attached first
    EXPECT_EQ(seen, (std::vector<FramedObject*>{&objects[2].base, &objects[0].base}));

    // Unlinking leaves the parent; attaching again afterwards is safe.
    FramedObjectUnlinkFrame(&objects[2].base);
    EXPECT_EQ(objects[2].base.header.parent, secondChild);
    seen.clear();
    FrameForEachObject(secondChild, record, &seen);
    EXPECT_EQ(seen, std::vector<FramedObject*>{&objects[0].base});
    FramedObjectSetFrame(&objects[2].base, first);
    // A null frame detaches the object and, unlike the unlinking above, clears its parent as well.
    FramedObjectSetFrame(&objects[2].base, nullptr);
    EXPECT_EQ(objects[2].base.header.parent, nullptr);
    seen.clear();
    FrameForEachObject(first, record, &seen);
    EXPECT_EQ(seen, std::vector<FramedObject*>{&objects[1].base});

    // Destroying a frame detaches its objects.
    FrameDestroy(secondChild);
    EXPECT_EQ(objects[0].base.header.parent, nullptr);
    FramedObjectSetFrame(&objects[0].base, first);  // its stale link is not followed
    seen.clear();
    FrameForEachObject(first, record, &seen);
    // objects[1] has been on first since the beginning and objects[0] has just joined it, which
    // makes two.
    EXPECT_EQ(seen.size(), 2u);
    FrameDestroy(first);
    FrameDestroy(second);
}

// Asking for one world matrix brings the matrices up to date at once but leaves the objects to the
// next sync. The root must stay queued in between, or its objects would not hear of the change.
TEST_F(FrameTest, WorldMatrixOnDemandKeepsTheRootQueuedForItsObjects) {
    Frame* root = FrameCreate();
    Frame* child = FrameCreate();
    FrameAddChild(root, child);
    TestObject object;
    TestObjectInit(&object);
    FramedObjectSetFrame(&object.base, child);
    FrameSyncDirty();
    // The attachment was already synced once. Counting again from zero makes the checks below
    // about the two translations.
    object.syncs = 0;

    const Vec3 offset{10, 0, 0};
    FrameTranslate(root, &offset, CombinePostConcat);
    const Vec3 childOffset{0, 1, 0};
    FrameTranslate(child, &childOffset, CombineReplace);
    const Matrix* world = FrameGetWorldMatrix(child);
    // The child's offset (0, 1, 0) and the root's (10, 0, 0) add up to (10, 1, 0), so the request
    // for the child also used the change made above it.
    EXPECT_TRUE(VecNear(world->pos, {10, 1, 0}, 0.0));
    EXPECT_EQ(DirtyRoots(), std::vector<Frame*>{root});
    EXPECT_EQ(root->header.privateFlags, FrameInDirtyList | FrameObjectsDirty);
    EXPECT_EQ(child->header.privateFlags, FrameObjectsDirty);
    EXPECT_EQ(object.syncs, 0);
    // Nothing is recomputed while nothing changed: a marked value stays.
    child->world.at.x = 99.0f;
    FrameGetWorldMatrix(child);
    EXPECT_EQ(child->world.at.x, 99.0f);

    FrameSyncDirty();
    EXPECT_EQ(object.syncs, 1);
    EXPECT_TRUE(DirtyRoots().empty());
    // The objects' bits alone sync the objects without new products.
    EXPECT_EQ(child->world.at.x, 99.0f);
}

// Follows the objects bit down the hierarchy: the leaf is not changed itself, yet its object has
// to be synced because something was attached at the root.
TEST_F(FrameTest, AnObjectAttachedAboveSyncsTheObjectsBelow) {
    Frame* root = FrameCreate();
    Frame* middle = FrameCreate();
    Frame* leaf = FrameCreate();
    FrameAddChild(root, middle);
    FrameAddChild(middle, leaf);
    TestObject onLeaf, onRoot;
    TestObjectInit(&onLeaf);
    TestObjectInit(&onRoot);
    FramedObjectSetFrame(&onLeaf.base, leaf);
    FrameSyncDirty();
    onLeaf.syncs = 0;

    FramedObjectSetFrame(&onRoot.base, root);
    // A marker: these matrices are all identities, so a new product writes 0 here, while 99
    // staying would mean that the leaf was not recomputed.
    leaf->world.at.x = 99.0f;
    FrameGetWorldMatrix(leaf);  // leaves only the objects' bit on the root
    EXPECT_EQ(root->header.privateFlags, FrameInDirtyList | FrameObjectsDirty);
    EXPECT_EQ(leaf->world.at.x, 0.0f);  // the root's matrix bit reached the leaf
    leaf->world.at.x = 99.0f;
    FrameSyncDirty();
    EXPECT_EQ(onRoot.syncs, 1);
    // No matrix changed and nothing was attached to the leaf since its last sync. The objects bit
    // handed down from the root is the one reason for this call.
    EXPECT_EQ(onLeaf.syncs, 1);
    EXPECT_EQ(leaf->world.at.x, 99.0f);  // without a new product
}

// What a frame passes to its children stops at its subtree: the siblings visited after
// it, and their children, keep their objects and matrices untouched.
TEST_F(FrameTest, ADirtySubtreeLeavesTheFramesAfterItAlone) {
    FrameNames names;
    Frame* root = names.Create("R");
    Frame* a = names.Create("a");
    Frame* b = names.Create("b");
    FrameAddChild(root, a);
    FrameAddChild(root, b);  // b is visited first, then a
    Frame* a1 = names.Create("a1");
    Frame* b1 = names.Create("b1");
    FrameAddChild(a, a1);
    FrameAddChild(b, b1);
    ASSERT_EQ(names.Describe(root), "R(b(b1) a(a1))");
    TestObject objects[5];
    // Listed in the order the walk visits them, root, b, b1, a, a1, so the frames after the dirty
    // subtree are the last two.
    Frame* frames[5] = {root, b, b1, a, a1};
    for (int i = 0; i < 5; ++i) {
        TestObjectInit(&objects[i]);
        FramedObjectSetFrame(&objects[i].base, frames[i]);
    }
    FrameSyncDirty();

    const Vec3 offset{0, 0, 5};
    for (bool onDemand : {false, true}) {
        SCOPED_TRACE(onDemand);
        int syncs[5];
        for (int i = 0; i < 5; ++i) {
            // The counts keep growing over both rounds, so each round compares with its own start.
            syncs[i] = objects[i].syncs;
            frames[i]->world.at.x = 99.0f;  // a new product would overwrite it
        }
        FrameTranslate(b, &offset, CombinePostConcat);
        if (onDemand)
            FrameGetWorldMatrix(b1);
        else
            FrameSyncDirty();
        // Just b and the child below it get new products. The root comes before the change, and a
        // and a1 are visited after the subtree and must not inherit its dirty bits.
        const bool changed[5] = {false, true, true, false, false};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(frames[i]->world.at.x, changed[i] ? 0.0f : 99.0f) << names(frames[i]);
            // A sync calls each object of the changed frames once. In the on-demand round the
            // matrices change too, but the objects are not called yet, so the difference is 0.
            EXPECT_EQ(objects[i].syncs - syncs[i], changed[i] && !onDemand ? 1 : 0)
                << names(frames[i]);
        }
        // Delivers the object syncs that the on-demand round left waiting. After the first round
        // there is nothing left to do.
        FrameSyncDirty();
    }
    FrameDestroyHierarchy(root);
}

// A reference for a random hierarchy: parents kept on the side, world matrices computed
// recursively in double precision from the engine's modelling matrices.
struct RandomForest {
    // The vectors go in pairs: parent[i] belongs to frames[i] and objectFrame[o] to objects[o].
    // The test must update the index whenever it changes the real link, or the reference drifts
    // from the engine.
    std::vector<Frame*> frames;
    std::vector<int> parent;  // index or -1
    std::vector<TestObject> objects;
    std::vector<int> objectFrame;  // index or -1

    // Multiplies the frame's own matrix by the world matrix of its parent, up to the root. Since
    // it starts from the engine's modelling matrices, it checks how they are combined and when,
    // not whether a single transform was right.
    RefMatrix World(int i) const {
        const RefMatrix local = RefFromMatrix(frames[i]->modelling);
        return parent[i] < 0 ? local : RefMultiply(local, World(parent[i]));
    }
    // Climbs from i towards the root and counts a frame as below itself. With parents {-1, 0, 1},
    // frame 2 passes 2, 1, 0 and so is below 0, while frame 0 is not below 2.
    bool IsBelow(int i, int ancestor) const {
        for (int p = i; p >= 0; p = parent[p]) {
            if (p == ancestor)
                return true;
        }
        return false;
    }
    int Root(int i) const {
        while (parent[i] >= 0)
            i = parent[i];
        return i;
    }
};

::testing::AssertionResult WorldMatches(const Matrix& world, const RefMatrix& expected) {
    // The tolerance grows with the largest expected entry but never falls below that for 1: a
    // largest entry of 50 allows 2e-4 * 50 = 0.01, while entries all under 1 allow 2e-4.
    double scale = 1.0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            scale = std::max(scale, std::fabs(expected.m[i][j]));
    return RowsNear(world, expected, 2e-4 * scale);
}

TEST_F(FrameTest, RandomHierarchyMatchesTheRecursiveReference) {
    // The seed is fixed, so each run performs the same steps and a failure comes back at the step
    // number it printed.
    std::mt19937 random(20240611);
    constexpr int kFrames = 24;
    RandomForest forest;
    // The vector gets its final size before any object is attached. Frames link to the objects by
    // address, and growing the vector later would move them.
    forest.objects.resize(16);
    forest.objectFrame.assign(16, -1);
    for (TestObject& object : forest.objects)
        TestObjectInit(&object);
    for (int i = 0; i < kFrames; ++i) {
        forest.frames.push_back(FrameCreate());
        forest.parent.push_back(-1);
    }
    auto pick = [&](int n) { return static_cast<int>(random() % n); };
    // Gives whole numbers from -4 to 4.
    auto small = [&]() { return static_cast<float>(pick(9)) - 4.0f; };
    // Starts as the identity because that is the world matrix of a new frame.
    std::vector<RefMatrix> lastSynced(kFrames, RefIdentity());
    std::vector<int> syncsBefore(forest.objects.size());
    std::vector<bool> attachedSinceSync(forest.objects.size(), false);
    FrameSyncDirty();

    for (int step = 0; step < 3000; ++step) {
        const int f = pick(kFrames);
        Frame* frame = forest.frames[f];
        switch (pick(10)) {
            case 0: {  // add under a frame that is not in f's subtree
                const int p = pick(kFrames);
                // Adding a frame below itself would close a loop, in which World and Root would
                // never end. The check also covers p equal to f.
                if (forest.IsBelow(p, f))
                    break;
                // The frame may still have another parent here. FrameAddChild moves it, so the
                // reference just overwrites the index.
                EXPECT_EQ(FrameAddChild(forest.frames[p], frame), forest.frames[p]);
                forest.parent[f] = p;
                break;
            }
            case 1:
                if (forest.parent[f] >= 0) {
                    EXPECT_EQ(FrameRemoveChild(frame), frame);
                    forest.parent[f] = -1;
                }
                break;
            case 2: {
                const Vec3 v{small(), small(), small()};
                FrameTranslate(frame, &v, static_cast<CombineOp>(pick(3)));
                break;
            }
            case 3: {
                // Adding 5 moves z into the range 1 to 9, so the axis can never be the zero
                // vector, which has no direction.
                const Vec3 axis{small(), small(), small() + 5.0f};
                FrameRotate(frame, &axis, static_cast<float>(pick(360)),
                            static_cast<CombineOp>(pick(3)));
                break;
            }
            case 4: {
                // Scales of 2 and 0.5 in turn keep the numbers bounded.
                const float s = (step % 2 == 0) ? 2.0f : 0.5f;
                // The factors multiply to 1, as in 2 * 1 * 0.5, so a scale stretches one axis as
                // much as it shrinks another.
                const Vec3 factors{s, 1.0f, 1.0f / s};
                FrameScale(frame, &factors, static_cast<CombineOp>(1 + pick(2)));
                break;
            }
            case 5:
                if (pick(4) == 0) {
                    FrameSetIdentity(frame);
                } else {  // written in place, as callers may do
                    // A write through the pointer marks nothing by itself. Without the
                    // FrameMarkDirty call the world matrix could stay old, and the comparisons in
                    // cases 7 to 9 would fail.
                    FrameGetMatrix(frame)->pos.z += 1.0f;
                    MatrixUpdate(FrameGetMatrix(frame));
                    FrameMarkDirty(frame);
                }
                break;
            case 6: {
                const int o = pick(static_cast<int>(forest.objects.size()));
                // Gives -1 to 23, where -1 stands for detaching the object.
                const int target = pick(kFrames + 1) - 1;
                FramedObjectSetFrame(&forest.objects[o].base,
                                     target < 0 ? nullptr : forest.frames[target]);
                forest.objectFrame[o] = target;
                attachedSinceSync[o] = target >= 0;
                break;
            }
            case 7:
            case 8:
                // Can fall between any two changes, so it also meets hierarchies that are partly
                // up to date from an earlier request. The frames it leaves dirty are checked by a
                // later sync.
                ASSERT_TRUE(WorldMatches(*FrameGetWorldMatrix(frame), forest.World(f)))
                    << "on demand, step " << step;
                break;
            case 9: {
                // The counts are saved just before the sync, so an increase can come from this
                // call alone.
                for (size_t o = 0; o < forest.objects.size(); ++o)
                    syncsBefore[o] = forest.objects[o].syncs;
                ASSERT_EQ(FrameSyncDirty(), 1);
                ASSERT_TRUE(DirtyRoots().empty());
                for (int i = 0; i < kFrames; ++i) {
                    const RefMatrix world = forest.World(i);
                    ASSERT_TRUE(WorldMatches(forest.frames[i]->world, world))
                        << "frame " << i << " step " << step;
                    ASSERT_EQ(forest.frames[i]->header.privateFlags, 0) << i;
                    ASSERT_EQ(FrameGetRoot(forest.frames[i]), forest.frames[forest.Root(i)]);
                    ASSERT_EQ(FrameGetParent(forest.frames[i]),
                              forest.parent[i] < 0 ? nullptr : forest.frames[forest.parent[i]]);
                    // The objects of a frame whose world matrix changed were told so.
                    // (The reference is computed the same way each time: any change
                    // of the inputs shows in its bits.)
                    const bool changed =
                        std::memcmp(&world, &lastSynced[i], sizeof(RefMatrix)) != 0;
                    for (size_t o = 0; o < forest.objects.size(); ++o) {
                        if (forest.objectFrame[o] != i || !(changed || attachedSinceSync[o]))
                            continue;
                        // Requires at least one call and no exact number. An object synced
                        // although its matrix kept its value is accepted, for instance after a
                        // replacement by an equal matrix.
                        ASSERT_GT(forest.objects[o].syncs, syncsBefore[o])
                            << "object " << o << " frame " << i << " step " << step << " changed "
                            << changed << " attached " << attachedSinceSync[o] << " parent "
                            << forest.parent[i] << " root " << forest.Root(i);
                    }
                    // Written here and not in the on-demand case, so a change whose matrix was
                    // already computed on demand still counts as news for the objects at the next
                    // sync.
                    lastSynced[i] = world;
                }
                std::fill(attachedSinceSync.begin(), attachedSinceSync.end(), false);
                break;
            }
        }
    }
    // Destroys the frames one by one in index order, whatever their place in the hierarchy. This
    // works because children outlive a destroyed parent as roots, so no frame is freed twice.
    for (int i = 0; i < kFrames; ++i)
        FrameDestroy(forest.frames[i]);
    EXPECT_EQ(framePlugin.live, 0);
    EXPECT_TRUE(DirtyRoots().empty());
}

// Runs body on a thread with a small stack: a walk that recursed once per level of a
// deep hierarchy would overflow it.
void RunWithSmallStack(void (*body)()) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // With 10000 levels, even 16 bytes of stack per level would take 160000 bytes, more than the
    // 131072 given here.
    pthread_attr_setstacksize(&attributes, 128 * 1024);
    pthread_t thread;
    auto entry = [](void* argument) -> void* {
        reinterpret_cast<void (*)()>(argument)();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, entry, reinterpret_cast<void*>(body)), 0);
    // Waiting here keeps the checks made on the thread inside the running test.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST_F(FrameTest, DeepChainsNeedNoStack) {
    RunWithSmallStack([] {
        constexpr int kDepth = 10000;
        Frame* root = FrameCreate();
        Frame* leaf = root;
        const Vec3 step{1, 0, 0};
        // Starts at 1 because the root counts as the first level: 9999 children and the root make
        // 10000 frames.
        for (int i = 1; i < kDepth; ++i) {
            Frame* child = FrameCreate();
            ASSERT_NE(child, nullptr);
            FrameTranslate(child, &step, CombineReplace);
            FrameAddChild(leaf, child);
            leaf = child;
        }
        EXPECT_EQ(FrameCount(root), kDepth);
        FrameSyncDirty();
        // Each of the 9999 children adds 1, the root nothing. Whole numbers of this size are exact
        // in a float, so the comparison needs no tolerance.
        EXPECT_EQ(leaf->world.pos.x, static_cast<float>(kDepth - 1));
        const Vec3 more{0, 2, 0};
        FrameTranslate(root, &more, CombinePostConcat);
        EXPECT_EQ(FrameGetWorldMatrix(leaf)->pos.y, 2.0f);
        FrameList list{};
        ASSERT_NE(FrameListBuild(&list, root), nullptr);
        // The chain has one frame per level, so finding the leaf in the last place shows that the
        // list runs downwards from the root.
        EXPECT_EQ(list.frames[kDepth - 1], leaf);
        FrameListDestroy(&list);
        Frame* copy = FrameClone(root);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(FrameDestroyHierarchy(copy), 1);
        EXPECT_EQ(FrameDestroyHierarchy(root), 1);
        EXPECT_EQ(framePlugin.live, 0);
    });
}

// Builds R(c(c1) b a), five frames with a moved by (1, 2, 3), and returns it synced. The dirty
// list is then empty, so a queued root seen later comes from the cloning.
Frame* BuildSource(FrameNames& names) {
    Frame* root = names.Create("R");
    for (const char* name : {"a", "b", "c"})
        FrameAddChild(root, names.Create(name));
    FrameAddChild(Children(root)[0], names.Create("c1"));  // below c
    const Vec3 offset{1, 2, 3};
    FrameTranslate(Children(root)[2], &offset, CombinePostConcat);  // a
    FrameSyncDirty();
    return root;
}

// Names the copies after their sources.
void NameCopies(FrameNames& names, Frame* copy, const std::map<int32_t, std::string>& byId) {
    // The tag of a copy holds the id of the frame it was copied from. A copy with an unknown
    // source makes at() throw instead of passing unnoticed.
    names.Name(copy, byId.at(Tag(copy)->copiedFrom) + "'");
    for (Frame* child : Children(copy))
        NameCopies(names, child, byId);
}

TEST_F(FrameTest, CloneReversesSiblingsAndQueuesTheCopy) {
    FrameNames names;
    Frame* source = BuildSource(names);
    ASSERT_EQ(names.Describe(source), "R(c(c1) b a)");
    std::map<int32_t, std::string> byId;
    std::vector<Frame*> all{source};
    // Counts by index because the vector grows while it is walked, and push_back may invalidate
    // iterators. The order is by level: R, c, b, a, c1.
    for (size_t i = 0; i < all.size(); ++i) {
        byId[Tag(all[i])->id] = names(all[i]);
        for (Frame* child : Children(all[i]))
            all.push_back(child);
    }

    Frame* copy = FrameCloneHierarchy(source);
    ASSERT_NE(copy, nullptr);
    NameCopies(names, copy, byId);
    // The copies are attached in the order of the sources, and each goes to the head, so c b a
    // becomes a' b' c'.
    EXPECT_EQ(names.Describe(copy), "R'(a' b' c'(c1'))");
    EXPECT_EQ(framePlugin.copies, 5);
    EXPECT_EQ(framePlugin.live, 10);
    // The mapping stays until the caller resets the roots.
    for (Frame* frame : all)
        EXPECT_EQ(names(FrameGetRoot(frame)), names(frame) + "'");
    FrameResetRoot(source);
    for (Frame* frame : all)
        EXPECT_EQ(FrameGetRoot(frame), source);
    // The copy is a queued root; its frames carry the sources' matrices.
    EXPECT_EQ(DirtyRoots(), std::vector<Frame*>{copy});
    EXPECT_EQ(copy->header.privateFlags, FrameDirtyBits);
    Frame* copyOfA = Children(copy)[0];
    EXPECT_TRUE(VecNear(copyOfA->modelling.pos, {1, 2, 3}, 0.0));
    EXPECT_EQ(FrameGetRoot(copyOfA), copy);
    FrameSyncDirty();
    EXPECT_TRUE(VecNear(copyOfA->world.pos, {1, 2, 3}, 0.0));

    // Unlike FrameCloneHierarchy, FrameClone resets the roots of the sources itself, so they are
    // right again without a call to FrameResetRoot.
    Frame* second = FrameClone(source);
    ASSERT_NE(second, nullptr);
    for (Frame* frame : all)
        EXPECT_EQ(FrameGetRoot(frame), source);
    FrameDestroyHierarchy(second);
    FrameDestroyHierarchy(copy);
    FrameDestroyHierarchy(source);
    EXPECT_EQ(framePlugin.live, 0);
}

TEST_F(FrameTest, CloneWithAFailingConstructorReleasesEveryCopy) {
    FrameNames names;
    Frame* source = BuildSource(names);
    // Nothing has been destroyed so far, so the number of constructor calls is also the number of
    // live source frames.
    const int32_t made = framePlugin.constructorCalls;
    for (int32_t failing = 1; failing <= 5; ++failing) {
        SCOPED_TRACE(failing);
        // The setting names an absolute call, so it is moved on from the running count. After the
        // 5 calls for the source, failing = 1 sets it to 6, the first copy.
        framePlugin.failConstructorAt = framePlugin.constructorCalls + failing;
        EXPECT_EQ(FrameClone(source), nullptr);
        EXPECT_EQ(framePlugin.live, made);  // every constructed copy was destroyed
        EXPECT_TRUE(DirtyRoots().empty());
        // Walks R, c and c1 along the first children. The line after the loop adds a, so the roots
        // are checked on more than one branch.
        for (Frame* frame = source; frame != nullptr; frame = frame->firstChild)
            EXPECT_EQ(FrameGetRoot(frame), source);
        EXPECT_EQ(FrameGetRoot(Children(source)[2]), source);
    }
    framePlugin.failConstructorAt = 0;
    FrameDestroyHierarchy(source);
}

// Starts the engine by hand because it has to run on the counting allocator, and so must also shut
// it down itself.
TEST(FrameCloneMemory, AnAllocationFailureAnywhereLeaksNothing) {
    const MemoryFunctions* memory = CountingMemoryInstall();
    ASSERT_TRUE(StartEngineWithFrameTags(memory, true));
    FrameNames names;
    Frame* source = BuildSource(names);
    for (int failing = 0; failing < 5; ++failing) {
        SCOPED_TRACE(failing);
        CountingMemory* counters = CountingMemoryGet();
        const int64_t live = counters->live;
        // The limit is measured against the running total: after 100 allocations, failing = 2 sets
        // 102, which lets two more succeed before one fails.
        counters->failAfter = counters->allocations + failing;
        EXPECT_EQ(FrameCloneHierarchy(source), nullptr);
        // Switches the failures off before the checks, so that nothing after the clone is refused
        // memory.
        counters->failAfter = -1;
        EXPECT_EQ(counters->live, live);
        EXPECT_EQ(framePlugin.live, 5);
        EXPECT_TRUE(DirtyRoots().empty());
        // FrameResetRoot is not called here: after a failure the clone must already have undone
        // the mapping itself, down to the deepest frame.
        EXPECT_EQ(FrameGetRoot(Children(Children(source)[0])[0]), source);  // c1
    }
    Frame* copy = FrameClone(source);
    EXPECT_NE(copy, nullptr);
    FrameDestroyHierarchy(copy);
    FrameDestroyHierarchy(source);
    EngineShutDown();
    // This setting is not tied to the engine that was just shut down, so it is put back for the
    // tests that run afterwards.
    FreeListSetHeapEntries(false);
}

// The callback receives just the object, so the frame to mark is passed through this variable. It
// has to be set before a sync that can reach MarkTargetDirty.
Frame* requeueTarget = nullptr;
void MarkTargetDirty(TestObject*) {
    FrameMarkDirty(requeueTarget);
}

// A root queued by a callback is left for the next sync. If the running one took it up as well, an
// object that marks its own frame dirty would keep the sync from ever ending.
TEST_F(FrameTest, ARootQueuedDuringASyncWaitsForTheNextOne) {
    Frame* first = FrameCreate();
    Frame* other = FrameCreate();
    TestObject trigger, watcher;
    TestObjectInit(&trigger);
    TestObjectInit(&watcher);
    FramedObjectSetFrame(&watcher.base, other);
    FrameSyncDirty();
    watcher.syncs = 0;

    // Attaching the trigger queues first, which makes sure the next sync calls it.
    FramedObjectSetFrame(&trigger.base, first);
    trigger.onSync = MarkTargetDirty;
    requeueTarget = other;
    FrameSyncDirty();
    EXPECT_EQ(trigger.syncs, 1);
    // other was marked while the sync was running, so its object has not been called yet, although
    // its root is in the list.
    EXPECT_EQ(watcher.syncs, 0);
    EXPECT_EQ(DirtyRoots(), std::vector<Frame*>{other});
    EXPECT_NE(FrameIsDirty(other), 0);

    trigger.onSync = nullptr;
    FrameSyncDirty();
    EXPECT_EQ(watcher.syncs, 1);
    EXPECT_TRUE(DirtyRoots().empty());

    // Queueing the hierarchy being synchronised keeps it for the next pass too.
    Frame* child = FrameCreate();
    FrameAddChild(first, child);
    FramedObjectSetFrame(&trigger.base, child);
    trigger.onSync = MarkTargetDirty;
    // The trigger now marks the frame it sits on, so the root being synced is queued again from
    // inside its own sync.
    requeueTarget = child;
    FrameSyncDirty();
    EXPECT_EQ(DirtyRoots(), std::vector<Frame*>{first});
    // Has to be cleared first: the callback would queue the root again in each sync, and the list
    // would not become empty.
    trigger.onSync = nullptr;
    FrameSyncDirty();
    EXPECT_TRUE(DirtyRoots().empty());
    EXPECT_EQ(child->header.privateFlags, 0);
    FrameDestroyHierarchy(first);
    FrameDestroy(other);
}

}  // namespace
