/*
 * Checks a controller's nodes from build to release: the tree made from a table or copied from
 * another controller, the lookup by hash, the channel test and the track search. Tables are
 * written as short rows of id and parent id, and the checks read the tree (root, parents,
 * children) apart from the node array, because the tree follows table order and the array is
 * sorted by hash. Controllers come from the fixture's Make and Built, and TearDown releases them
 * before it compares the live-object counts with those SetUp took. The last two tests use no
 * fixture: they work on bare nodes and on the table itself, and release what they make.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "tests/zebanimation/anim_test_classes.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/hash_name.h"
#include "zebanimation/skeleton_source.h"

namespace {

// One table row. A parentId of 0 stands for no parent, so {30, 0} is a candidate for the root and
// {10, 30} hangs below it.
struct Entry {
    uint32_t id;
    uint32_t parentId;
};

// Keeps the rows in the order given, which matters to the callers: the first parentless row
// becomes the root and children follow the order of their rows.
std::unique_ptr<HierarchyTable> MakeTable(const std::vector<Entry>& entries) {
    auto table = std::make_unique<HierarchyTable>(static_cast<uint32_t>(entries.size()));
    for (uint32_t i = 0; i < entries.size(); ++i) {
        table->SetId(i, entries[i].id);
        table->SetParentId(i, entries[i].parentId);
    }
    return table;
}

// The hashes by array index, not by tree position; nodes without a link to the root are included.
std::vector<uint32_t> ArrayHashes(const AnimController& controller) {
    std::vector<uint32_t> hashes;
    for (uint32_t i = 0; i < controller.GetNodeCount(); ++i) {
        hashes.push_back(controller.GetNode(i)->GetNameHash());
    }
    return hashes;
}

// The hashes of the direct children only, in child order.
std::vector<uint32_t> ChildHashes(const AnimNode* node) {
    std::vector<uint32_t> hashes;
    for (uint32_t i = 0; i < node->GetChildCount(); ++i) {
        hashes.push_back(node->GetChild(i)->GetNameHash());
    }
    return hashes;
}

// Releases controllers at the end of a test and checks that nothing is left alive.
class AnimControllerTest : public ::testing::Test {
  protected:
    // The classes must be registered before a controller can create nodes by class id. The counts
    // are shared by the whole process, so the tests compare with this starting point and not with
    // zero.
    void SetUp() override {
        RegisterTestClasses();
        before = LiveTestObjects();
    }
    // Releasing a controller must take its nodes with it, or the node count stays above the start.
    // Tracks are not released here: a test that creates one has to release it itself.
    void TearDown() override {
        for (AnimController* controller : controllers) {
            controller->Release();
        }
        EXPECT_EQ(LiveTestObjects().nodes, before.nodes);
        EXPECT_EQ(LiveTestObjects().controllers, before.controllers);
        EXPECT_EQ(LiveTestObjects().tracks, before.tracks);
    }

    // The vector holds the controller until TearDown, so the pointer handed back is borrowed and a
    // test must not release it.
    TestController* Make(uint32_t nodeClassId = kTestNodeClass,
                         std::vector<uint32_t> channels = {256}, uint32_t output = 512) {
        controllers.push_back(new TestController(nodeClassId, std::move(channels), output));
        return static_cast<TestController*>(controllers.back());
    }
    // Each call makes a further controller, so in a loop over cases all of them stay alive, with
    // their nodes, until the test ends.
    TestController* Built(const std::vector<Entry>& entries) {
        TestController* controller = Make();
        controller->BuildHierarchy(MakeTable(entries));
        return controller;
    }

    TestObjectCounts before;
    std::vector<AnimController*> controllers;
};

// Rows 30 and 40 both lack a parent: the first becomes the root, while 40 stays outside its tree
// and is reached through the array alone.
TEST_F(AnimControllerTest, BuildHierarchyMakesTheTreeAndSortsTheArray) {
    TestController* controller = Built({{30, 0}, {10, 30}, {20, 30}, {40, 0}});
    EXPECT_EQ(controller->nodesBuiltCalls, 1);
    ASSERT_EQ(controller->GetNodeCount(), 4u);
    EXPECT_EQ(LiveTestObjects().nodes, before.nodes + 4);
    EXPECT_EQ(ArrayHashes(*controller), (std::vector<uint32_t>{10, 20, 30, 40}));

    const AnimNode* root = controller->GetRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetNameHash(), 30u);  // the second parentless node did not replace it
    EXPECT_EQ(root->GetParent(), nullptr);
    EXPECT_EQ(ChildHashes(root), (std::vector<uint32_t>{10, 20}));
    EXPECT_EQ(root->GetChild(0)->GetParent(), root);
    EXPECT_EQ(root->GetChild(1)->GetParent(), root);
    // An index equal to the child count gives null.
    EXPECT_EQ(root->GetChild(2), nullptr);

    const AnimNode* second = controller->FindNode(40);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetParent(), nullptr);
    EXPECT_EQ(second->GetChildCount(), 0u);
    for (uint32_t i = 0; i < controller->GetNodeCount(); ++i) {
        EXPECT_EQ(controller->GetNode(i)->GetController(), controller);
    }
}

TEST_F(AnimControllerTest, BuildHierarchyKeepsChildrenInTableOrder) {
    // The children of 7 stand in the order of their rows, although the array sorts the same three
    // as 5, 0x10, 0x90000000.
    TestController* controller = Built({{7, 0}, {0x90000000, 7}, {5, 7}, {0x10, 7}, {3, 5}});
    const AnimNode* root = controller->GetRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(ChildHashes(root), (std::vector<uint32_t>{0x90000000, 5, 0x10}));
    EXPECT_EQ(ChildHashes(controller->FindNode(5)), (std::vector<uint32_t>{3}));
    // Unsigned order: 0x90000000 sorts last.
    EXPECT_EQ(ArrayHashes(*controller), (std::vector<uint32_t>{3, 5, 7, 0x10, 0x90000000}));
}

TEST_F(AnimControllerTest, BuildHierarchyWithoutTableOrNodeClassBuildsNothing) {
    // With no table the build stops before OnNodesBuilt. With a table but no usable node class, as
    // in the two cases below, it makes no node and still calls it once.
    TestController* noTable = Make();
    noTable->BuildHierarchy(nullptr);
    EXPECT_EQ(noTable->GetNodeCount(), 0u);
    EXPECT_EQ(noTable->nodesBuiltCalls, 0);

    TestController* unknownClass = Make(0x0BADC1A5);
    unknownClass->BuildHierarchy(MakeTable({{1, 0}, {2, 1}}));
    EXPECT_EQ(unknownClass->GetNodeCount(), 0u);
    EXPECT_EQ(unknownClass->GetRoot(), nullptr);
    EXPECT_EQ(unknownClass->nodesBuiltCalls, 1);

    // A class that exists but makes a track, not a node.
    TestController* wrongCategory = Make(kTestTrackClass);
    wrongCategory->BuildHierarchy(MakeTable({{1, 0}, {2, 1}}));
    EXPECT_EQ(wrongCategory->GetNodeCount(), 0u);
    EXPECT_EQ(wrongCategory->nodesBuiltCalls, 1);
}

TEST_F(AnimControllerTest, HostileTablesStillGiveTrees) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
    };
    const Case cases[] = {
        {"node is its own parent", {{1, 0}, {2, 2}, {3, 2}}},
        {"two nodes are each other's parent", {{1, 0}, {2, 3}, {3, 2}}},
        {"repeated ids", {{5, 0}, {5, 5}, {6, 5}, {5, 6}}},
        {"parent id names no node", {{1, 0}, {2, 99}}},
        {"no parentless node", {{1, 2}, {2, 1}}},
        {"an id of 0", {{0, 0}, {1, 0}, {2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestController* controller = Built(c.entries);
        // No row is dropped, not even one with a repeated id: a bad parent costs a node its link,
        // never its place in the array.
        ASSERT_EQ(controller->GetNodeCount(), c.entries.size());
        for (uint32_t i = 0; i < controller->GetNodeCount(); ++i) {
            // Every climb ends within the node count, and the links agree both ways.
            const AnimNode* node = controller->GetNode(i);
            // Among n nodes a climb passes at most n - 1 parents: with 3 nodes, steps 1 and 2 pass
            // and a third fails. The assertion also ends the walk, which would run forever on a
            // loop.
            uint32_t steps = 0;
            for (const AnimNode* walk = node->GetParent(); walk != nullptr;
                 walk = walk->GetParent()) {
                ASSERT_LT(++steps, controller->GetNodeCount());
            }
            if (const AnimNode* parent = node->GetParent()) {
                const std::vector<uint32_t> siblings = ChildHashes(parent);
                // Compares hashes and not pointers, so among repeated ids a sibling with the same
                // hash satisfies it too.
                EXPECT_NE(std::find(siblings.begin(), siblings.end(), node->GetNameHash()),
                          siblings.end());
            }
        }
        // A table may leave no root, as when no row is parentless, so a null root is accepted
        // here.
        if (controller->GetRoot() != nullptr) {
            EXPECT_EQ(controller->GetRoot()->GetParent(), nullptr);
            // A hash that is not in the tree makes the search visit the whole subtree, so a loop
            // among the child links would keep it from returning.
            EXPECT_EQ(controller->GetRoot()->FindInSubtree(0xDEAD), nullptr);  // ends
        }
    }
    // A loop loses the link of its last node in table order.
    TestController* crossed = Built({{1, 0}, {2, 3}, {3, 2}});
    // Row {2, 3} keeps its link, and row {3, 2} would close the loop, so 3 ends without a parent.
    // That does not make it the root, which is 1, the node whose row names no parent.
    EXPECT_EQ(crossed->FindNode(3)->GetParent(), nullptr);
    EXPECT_EQ(crossed->FindNode(2)->GetParent(), crossed->FindNode(3));
    EXPECT_EQ(crossed->GetRoot(), crossed->FindNode(1));

    // A parent id that names no node leaves that node unlinked and not the root.
    TestController* orphan = Built({{2, 99}, {1, 0}});
    // The orphan's row comes first on purpose: a build that took the first unlinked node as the
    // root would answer 2 here.
    EXPECT_EQ(orphan->GetRoot()->GetNameHash(), 1u);
    EXPECT_EQ(orphan->FindNode(2)->GetParent(), nullptr);
}

TEST_F(AnimControllerTest, BuildFromControllerCopiesNamesAndParents) {
    // The model has a grandchild (25 under 20) and a second parentless node (40), so the copy must
    // reproduce depth as well as nodes outside the root's tree.
    TestController* model = Built({{30, 0}, {10, 30}, {20, 30}, {25, 20}, {40, 0}});
    TestController* copy = Make();
    copy->BuildFromController(model);
    EXPECT_EQ(copy->nodesBuiltCalls, 1);
    ASSERT_EQ(copy->GetNodeCount(), model->GetNodeCount());
    EXPECT_EQ(ArrayHashes(*copy), ArrayHashes(*model));
    ASSERT_NE(copy->GetRoot(), nullptr);
    EXPECT_EQ(copy->GetRoot()->GetNameHash(), 30u);
    // Index i means the same node in both controllers, because both arrays are sorted and their
    // distinct hashes were found equal above.
    for (uint32_t i = 0; i < copy->GetNodeCount(); ++i) {
        const AnimNode* node = copy->GetNode(i);
        const AnimNode* original = model->GetNode(i);
        EXPECT_NE(node, original);
        EXPECT_EQ(node->GetController(), copy);
        EXPECT_EQ(ChildHashes(node), ChildHashes(original));
        if (original->GetParent() == nullptr) {
            EXPECT_EQ(node->GetParent(), nullptr);
        } else {
            ASSERT_NE(node->GetParent(), nullptr);
            EXPECT_EQ(node->GetParent()->GetNameHash(), original->GetParent()->GetNameHash());
            // The parent must be the copy's own node: a link into the model would dangle once the
            // model is released.
            EXPECT_EQ(node->GetParent()->GetController(), copy);
        }
    }

    // Without a node class, or from an empty model: no node, OnNodesBuilt all the same.
    TestController* unknownClass = Make(0x0BADC1A5);
    unknownClass->BuildFromController(model);
    EXPECT_EQ(unknownClass->GetNodeCount(), 0u);
    EXPECT_EQ(unknownClass->nodesBuiltCalls, 1);
    TestController* fromEmpty = Make();
    fromEmpty->BuildFromController(Make());
    EXPECT_EQ(fromEmpty->GetNodeCount(), 0u);
    EXPECT_EQ(fromEmpty->nodesBuiltCalls, 1);
}

TEST_F(AnimControllerTest, FindNodeBisectsTheSortedArray) {
    // The sizes run from none to 12, odd and even. The last row crosses the sign bit, where a
    // signed comparison would put 0x80000000 before 5.
    const std::vector<std::vector<uint32_t>> arrays = {
        {},
        {50},
        {10, 20},
        {10, 20, 30},
        {1, 4, 9, 16, 25},
        {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37},
        {5, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF},
    };
    // Holds values present in the arrays, values in the gaps between them, and values below the
    // first and above the last entry.
    const uint32_t probes[] = {0,  1,  2,  3,          4,          5,          9,         10,
                               11, 15, 16, 20,         25,         26,         30,        31,
                               37, 50, 51, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    for (const std::vector<uint32_t>& ids : arrays) {
        std::vector<Entry> entries;
        for (uint32_t id : ids) {
            // With no parents given, only the first row becomes the root, so a lookup that
            // searched the tree instead of the array would miss the others.
            entries.push_back({id, 0});
        }
        // Table order reversed, so the build has something to sort.
        std::reverse(entries.begin(), entries.end());
        const TestController* controller = Built(entries);
        // The bisection relies on ascending order, so the order is asserted before any probe.
        ASSERT_EQ(ArrayHashes(*controller), ids);
        for (uint32_t probe : probes) {
            const bool present = std::find(ids.begin(), ids.end(), probe) != ids.end();
            const AnimNode* found = controller->FindNode(probe);
            if (present) {
                ASSERT_NE(found, nullptr) << ids.size() << " nodes, hash " << probe;
                EXPECT_EQ(found->GetNameHash(), probe);
            } else {
                EXPECT_EQ(found, nullptr) << ids.size() << " nodes, hash " << probe;
            }
        }
    }
}

TEST_F(AnimControllerTest, FindNodeAmongRepeatedHashesAnswersWhereTheBisectionStops) {
    // Names can share a hash. The search checks the low end, then the high end, then
    // halves (keeping the upper half when the middle is not greater), so which of the
    // equal nodes it answers is fixed; worked out by hand for each row. A search for the
    // first equal node would answer another one in the last three rows.
    struct Case {
        std::vector<uint32_t> ids;  // already sorted, so the array keeps table order
        uint32_t hash;
        uint32_t expectedIndex;
    };
    const Case cases[] = {
        // The low end matches at once.
        {{5, 5}, 5, 0},
        {{5, 5, 5, 7}, 5, 0},
        // The high end matches before any halving.
        {{1, 5, 5}, 5, 2},
        // The middle (index 2, then 3) is not greater: the low end moves there and matches.
        {{1, 5, 5, 5, 9}, 5, 2},
        {{1, 3, 5, 5, 5, 5, 9, 11}, 5, 3},
    };
    for (const Case& c : cases) {
        std::vector<Entry> entries;
        for (uint32_t id : c.ids) {
            entries.push_back({id, 0});
        }
        const TestController* controller = Built(entries);
        ASSERT_EQ(ArrayHashes(*controller), c.ids);
        // Compares the node itself: the other equal nodes have the right hash too, and only the
        // pointer tells them apart.
        EXPECT_EQ(controller->FindNode(c.hash), controller->GetNode(c.expectedIndex))
            << c.ids.size() << " nodes";
        // 4 is in none of the rows. It lies below the low end in the first two and between two
        // neighbours in the others, where the halving has to run out.
        EXPECT_EQ(controller->FindNode(4), nullptr) << c.ids.size() << " nodes";
    }
}

TEST_F(AnimControllerTest, AcceptsChannelComparesMaskedTypes) {
    // A channel is accepted when it equals the type after both are masked: 0x10100 & 0xFFFF is
    // 0x100, which is 256, and 0x30200 & 0xFFFF is 0x200, which is 512. With the full mask 0x10100
    // and 256 differ.
    struct Case {
        std::vector<uint32_t> channels;
        uint32_t type;
        uint32_t mask;
        bool accepted;
    };
    const Case cases[] = {
        {{512, 256}, 512, 0xFFFF, true},  // soft body reads the deformed records
        {{256}, 512, 0xFFFF, false},      // the skeleton does not
        {{256}, 256, 0xFFFF, true},
        {{512, 256}, 256, 0xFFFF, true},  // its second channel
        {{256}, 0x10100, 0xFFFF, true},   // a stream's format word, low 16 bits
        {{256}, 0x10100, 0xFFFFFFFF, false},
        {{0x30200}, 512, 0xFFFF, true},
        {{256}, 512, 0, true},  // an empty mask matches any channel
        {{}, 512, 0, false},    // but there must be a channel
        {{}, 256, 0xFFFF, false},
    };
    for (const Case& c : cases) {
        const TestController* controller = Make(kTestNodeClass, c.channels);
        EXPECT_EQ(controller->AcceptsChannel(c.type, c.mask), c.accepted)
            << c.channels.size() << " channels, type " << c.type << ", mask " << c.mask;
    }
}

TEST_F(AnimControllerTest, GetAnyTrackTakesTheFirstNodeWithATrack) {
    TestController* controller = Built({{30, 0}, {10, 30}, {20, 30}});
    EXPECT_EQ(controller->GetAnyTrack(), nullptr);

    AnimTrack* first = CreateAnimTrack(*AnimClassRegistry::Find(kTestTrackClass));
    AnimTrack* second = CreateAnimTrack(*AnimClassRegistry::Find(kTestTrackClass));
    // SetFirstTrack only stores the pointer, so the test goes on owning both tracks.
    static_cast<TestNode*>(controller->FindNode(30))->SetFirstTrack(second);
    EXPECT_EQ(controller->GetAnyTrack(), second);
    static_cast<TestNode*>(controller->FindNode(20))->SetFirstTrack(first);
    // The search follows the array and not the tree, otherwise the root, 30, would win.
    EXPECT_EQ(controller->GetAnyTrack(), first);  // node 20 comes before node 30

    // The nodes live until TearDown, so their pointers are cleared before the tracks they name are
    // released.
    for (uint32_t hash : {20u, 30u}) {
        static_cast<TestNode*>(controller->FindNode(hash))->SetFirstTrack(nullptr);
    }
    first->Release();
    second->Release();
}

TEST_F(AnimControllerTest, ReleaseReleasesEveryNodeOnce) {
    // Two separate trees (1, 2, 3 and 4, 5) and an orphan (6): releasing the root's subtree alone
    // would leave three nodes alive.
    TestController* controller = Built({{1, 0}, {2, 1}, {3, 2}, {4, 0}, {5, 4}, {6, 99}});
    EXPECT_EQ(LiveTestObjects().nodes, before.nodes + 6);
    controller->ReleaseNodes();
    EXPECT_EQ(LiveTestObjects().nodes, before.nodes);
    EXPECT_EQ(controller->GetNodeCount(), 0u);
    EXPECT_EQ(controller->GetRoot(), nullptr);

    // A rebuild replaces the nodes; destruction (TearDown) releases the new ones.
    controller->BuildHierarchy(MakeTable({{1, 0}, {2, 1}}));
    controller->BuildHierarchy(MakeTable({{7, 0}, {8, 7}, {9, 7}}));
    // Three nodes and not five: the second build released the two of the first without a call to
    // ReleaseNodes.
    EXPECT_EQ(LiveTestObjects().nodes, before.nodes + 3);
    EXPECT_EQ(controller->GetRoot()->GetNameHash(), 7u);
}

TEST_F(AnimControllerTest, ThePlayerFieldsAndTheSource) {
    struct NoSource : SkeletonSource {
        void* Query(uint32_t, void*) override { return nullptr; }
    } source;
    AnimationPlayer player(&source);
    TestController* controller = Make();
    // Without a player there is no source to ask for, and the answer is null.
    EXPECT_EQ(controller->GetSource(), nullptr);
    controller->SetPlayer(&player);
    EXPECT_EQ(controller->GetPlayer(), &player);
    EXPECT_EQ(controller->GetSource(), &source);

    EXPECT_TRUE(controller->IsRecursiveUpdate());
    EXPECT_EQ(controller->GetDependent(), nullptr);
    EXPECT_EQ(controller->GetNext(), nullptr);
    EXPECT_EQ(controller->GetAnimationCount(), 0u);
    // Empty although Make gave the controller an input type of 256: GetChannelCount reports that
    // type, while this list starts with nothing in it.
    EXPECT_TRUE(controller->GetChannels().empty());
    EXPECT_EQ(controller->GetPartnerClassId(), 0u);
}

TEST(AnimNodeTest, TreeOperations) {
    RegisterTestClasses();
    // There is no fixture here, so the test takes its own starting count and must release all five
    // nodes by hand.
    const int liveBefore = LiveTestObjects().nodes;
    const AnimClassRow& row = *AnimClassRegistry::Find(kTestNodeClass);
    std::vector<AnimNode*> nodes;
    for (uint32_t hash : {1u, 2u, 3u, 4u, 5u}) {
        nodes.push_back(CreateAnimNode(row));
        nodes.back()->SetNameHash(hash);
    }
    // 1 → (2 → (4), 3 → (5))
    nodes[0]->AddChild(nodes[1]);
    nodes[0]->AddChild(nodes[2]);
    nodes[1]->AddChild(nodes[3]);
    nodes[2]->AddChild(nodes[4]);
    EXPECT_EQ(nodes[3]->GetParent(), nodes[1]);
    EXPECT_EQ(nodes[0]->FindInSubtree(5), nodes[4]);
    EXPECT_EQ(nodes[0]->FindInSubtree(1), nodes[0]);
    // The search goes downwards only: 5 hangs under 3, a sibling of 2.
    EXPECT_EQ(nodes[1]->FindInSubtree(5), nullptr);
    EXPECT_EQ(nodes[0]->FindInSubtree(6), nullptr);

    nodes[0]->RemoveChildAt(5);  // past the end: nothing
    EXPECT_EQ(nodes[0]->GetChildCount(), 2u);
    // Unlinks node 2 without releasing it, and node 3 moves down to index 0. Node 4 stays under 2,
    // so neither is found from node 1 any more.
    nodes[0]->RemoveChildAt(0);
    EXPECT_EQ(nodes[0]->GetChildCount(), 1u);
    EXPECT_EQ(nodes[0]->GetChild(0), nodes[2]);
    EXPECT_EQ(nodes[0]->FindInSubtree(4), nullptr);

    // Node 2 is now the top of a subtree of its own and needs its own release, since the one of
    // node 1 no longer reaches it.
    nodes[1]->ReleaseSubtree();  // nodes 2 and 4
    EXPECT_EQ(LiveTestObjects().nodes, liveBefore + 3);
    nodes[0]->ReleaseSubtree();  // nodes 1, 3 and 5
    EXPECT_EQ(LiveTestObjects().nodes, liveBefore);
}

TEST(HierarchyTableTest, IdsThenParentsByIndex) {
    HierarchyTable table(3);
    EXPECT_EQ(table.GetCount(), 3u);
    // A new table starts with zeros, so a row that is never set has id 0 and no parent.
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(table.GetId(i), 0u);
        EXPECT_EQ(table.GetParentId(i), 0u);
    }
    table.SetIdFromName(1, "Spine");
    table.SetParentFromName(1, "Pelvis");
    EXPECT_EQ(table.GetId(1), HashName("Spine"));
    EXPECT_EQ(table.GetParentId(1), HashName("Pelvis"));

    // The adopted array holds the ids, then the parents.
    std::unique_ptr<uint32_t[]> entries(new uint32_t[4]{11, 12, 0, 11});
    // The array has twice as many entries as the table has nodes: the parent of index i is at
    // count + i, so the parent of node 1 is entries[3], which is 11.
    HierarchyTable adopted(2, std::move(entries));
    EXPECT_EQ(adopted.GetId(0), 11u);
    EXPECT_EQ(adopted.GetId(1), 12u);
    EXPECT_EQ(adopted.GetParentId(0), 0u);
    EXPECT_EQ(adopted.GetParentId(1), 11u);

    // The round trip must keep all 32 bits, here with the top one set.
    EXPECT_EQ(QueryValueOf(QueryValue(0xFEDCBA98)), 0xFEDCBA98u);
}

}  // namespace
