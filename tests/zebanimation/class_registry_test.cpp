/*
 * Checks a process-wide table of animation classes: its built-in rows, lookup by id and by kind,
 * registration up to the capacity, and object creation from a row. Rows added by one test stay for
 * the tests that run after it in the same process, so ids are looked up before they are registered
 * and row counts are not compared exactly outside the child process. Creation is checked through
 * the category of the result and a live track counter, which shows whether an object was released.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/zebanimation/anim_test_classes.h"
#include "zebanimation/anim_class_registry.h"

namespace {

TEST(AnimClassRegistryTest, BuiltInRowsComeFirstInTheirFixedOrder) {
    struct Row {
        uint32_t classId;
        uint32_t kind;
    };
    const Row expected[] = {
        {514, 2},         {513, 1},         {515, 3},         {516, 3},         {517, 3},
        {0x73696F01, 66}, {0x73696F00, 65}, {0x73696F02, 67}, {0x78656C01, 82}, {0x78656C00, 81},
        {0x78656C02, 83}, {0x69693501, 98}, {0x69693500, 97}, {0x69693502, 99},
    };
    // At least, not equal, because other tests may already have added rows behind the built-in
    // ones. ASSERT stops the test before GetRow is asked for a row that is not there.
    ASSERT_GE(AnimClassRegistry::GetRowCount(), std::size(expected));
    for (uint32_t i = 0; i < std::size(expected); ++i) {
        const AnimClassRow& row = AnimClassRegistry::GetRow(i);
        EXPECT_EQ(row.classId, expected[i].classId) << "row " << i;
        EXPECT_EQ(row.kind, expected[i].kind) << "row " << i;
        // Compares addresses, so Find has to answer the very row that GetRow refers to, not an
        // equal copy.
        EXPECT_EQ(AnimClassRegistry::Find(row.classId), &row) << "row " << i;
    }
}

TEST(AnimClassRegistryTest, FindByKindAnswersTheFirstRowOfTheKind) {
    RegisterTestClasses();
    // Kind 3 belongs to 515, 516 and 517; the earliest row wins.
    EXPECT_EQ(AnimClassRegistry::FindByKind(3)->classId, 515u);  // KeyframeTrack
    EXPECT_EQ(AnimClassRegistry::FindByKind(1)->classId, 513u);
    EXPECT_EQ(AnimClassRegistry::FindByKind(99)->classId, 0x69693502u);
    EXPECT_EQ(AnimClassRegistry::FindByKind(kTestTrackKind)->classId, kTestTrackClass);
    EXPECT_EQ(AnimClassRegistry::FindByKind(0), nullptr);
    EXPECT_EQ(AnimClassRegistry::FindByKind(4), nullptr);
}

// Has to agree with the slot formula of the registry, or the ids picked below would not collide
// there. The mask gives slots 0 to 127; for 513 it is (16 ^ 513) & 127 = 17.
uint32_t ClassHome(uint32_t id) {
    return ((id >> 5) ^ id) & 127;
}

AnimObject* MakeTestTrack() {
    return new TestTrack();
}

TEST(AnimClassRegistryTest, IdsSharingAHomeSlotAreFoundAndAnAbsentOneIsNot) {
    // Ids whose home is the home of 513 (SkeletonController), so they probe past it and
    // past each other; the last one is never registered.
    const uint32_t home = ClassHome(kAnimClassSkeletonController);
    std::vector<uint32_t> ids;
    // Each run of 128 ids here has one with home 17, so the search is short: 0x5EED0011,
    // 0x5EED0095, 0x5EED0119, then 0x5EED019D.
    for (uint32_t id = 0x5EED0000; ids.size() < 4; ++id) {
        if (ClassHome(id) == home) {
            ids.push_back(id);
        }
    }
    for (size_t i = 0; i < 3; ++i) {
        // When the tests are repeated in one process the rows are still there; registering them
        // again would use up capacity on each pass.
        if (AnimClassRegistry::Find(ids[i]) == nullptr) {
            ASSERT_TRUE(RegisterAnimClass(ids[i], 150 + static_cast<uint32_t>(i), MakeTestTrack));
        }
    }
    for (size_t i = 0; i < 3; ++i) {
        const AnimClassRow* row = AnimClassRegistry::Find(ids[i]);
        ASSERT_NE(row, nullptr) << i;
        EXPECT_EQ(row->classId, ids[i]);
        EXPECT_EQ(row->kind, 150 + i);
    }
    EXPECT_EQ(AnimClassRegistry::Find(kAnimClassSkeletonController)->kind, 1u);
    // Shares the home slot with four registered ids, so a lookup must compare ids and still come
    // to an end.
    EXPECT_EQ(AnimClassRegistry::Find(ids[3]), nullptr);
    EXPECT_EQ(AnimClassRegistry::Find(0), nullptr);
    EXPECT_EQ(AnimClassRegistry::Find(0xFFFFFFFF), nullptr);

    // Filling the hash again changes nothing.
    AnimClassRegistry::FillHash();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(AnimClassRegistry::Find(ids[i])->classId, ids[i]);
    }
    EXPECT_EQ(AnimClassRegistry::Find(ids[3]), nullptr);
}

TEST(AnimClassRegistryTest, ARepeatedIdKeepsAnsweringTheFirstRow) {
    constexpr uint32_t kId = 0x5EED1000;
    if (AnimClassRegistry::Find(kId) == nullptr) {
        ASSERT_TRUE(RegisterAnimClass(kId, 160, MakeTestTrack));
        // A repeated id is accepted and answers true, yet Find goes on giving kind 160.
        ASSERT_TRUE(RegisterAnimClass(kId, 161, MakeTestTrack));
    }
    EXPECT_EQ(AnimClassRegistry::Find(kId)->kind, 160u);
}

TEST(AnimClassRegistryDeathTest, TheRegistryHoldsAtMost128Rows) {
    // The threadsafe style starts the test binary afresh for the child instead of only forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child process, so the rows it adds do not reach the other tests.
    EXPECT_EXIT(
        {
            uint32_t id = 0x7E570000;
            while (AnimClassRegistry::GetRowCount() < AnimClassRegistry::kCapacity) {
                // The increment leaves id one past the last registered id, so afterwards id is the
                // one to be refused and id - 1 the one to be found.
                if (!RegisterAnimClass(id++, 170, MakeTestTrack)) {
                    // Exit code 1 means a refusal before the table was full, 2 a failed check once
                    // it was; only 0 passes.
                    std::exit(1);
                }
            }
            const bool refused = !RegisterAnimClass(id, 170, MakeTestTrack);
            const bool lastFound = AnimClassRegistry::Find(id - 1) != nullptr;
            const bool refusedAbsent = AnimClassRegistry::Find(id) == nullptr;
            std::exit(refused && lastFound && refusedAbsent &&
                              AnimClassRegistry::GetRowCount() == 128
                          ? 0
                          : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AnimClassRegistryTest, CreateChecksTheFunctionAndTheCategory) {
    RegisterTestClasses();
    // Counts are compared with this starting value, as the counter is shared by the whole process.
    const int tracksBefore = LiveTestObjects().tracks;

    // A class without a create function in this build makes nothing.
    constexpr uint32_t kClassWithoutCreate = 0x6E6F6E02;
    if (AnimClassRegistry::Find(kClassWithoutCreate) == nullptr) {
        ASSERT_TRUE(RegisterAnimClass(kClassWithoutCreate, 204, nullptr));
    }
    EXPECT_EQ(CreateAnimObject(*AnimClassRegistry::Find(kClassWithoutCreate)), nullptr);

    const AnimClassRow& trackRow = *AnimClassRegistry::Find(kTestTrackClass);
    AnimTrack* track = CreateAnimTrack(trackRow);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->GetCategory(), static_cast<uint32_t>(AnimCategoryTrack));
    EXPECT_EQ(LiveTestObjects().tracks, tracksBefore + 1);

    // Asking for a node or a controller of a track class releases the track made.
    EXPECT_EQ(CreateAnimNode(trackRow), nullptr);
    EXPECT_EQ(CreateAnimController(trackRow), nullptr);
    // Only the object held in track is still alive.
    EXPECT_EQ(LiveTestObjects().tracks, tracksBefore + 1);

    // The caller owns the one reference it got from CreateAnimTrack, so a single Release destroys
    // the track.
    track->Release();
    EXPECT_EQ(LiveTestObjects().tracks, tracksBefore);

    AnimController* controller =
        CreateAnimController(*AnimClassRegistry::Find(kTestControllerClass));
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->GetCategory(), static_cast<uint32_t>(AnimCategoryController));
    controller->Release();
    AnimNode* node = CreateAnimNode(*AnimClassRegistry::Find(kTestNodeClass));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetCategory(), static_cast<uint32_t>(AnimCategoryNode));
    node->Release();
}

}  // namespace
