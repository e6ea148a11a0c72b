// The animation system's life with the characters, and the player table.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/zebanimation/player_test_support.h"
#include "zebanimation/animation_system.h"
#include "zebanimation/message_dispatcher.h"

namespace {

// The test seam of the table: players keyed by plain integers. A player only keeps its
// source's address (the table's key) until it queries it, which an empty player never
// does, so any aligned integer serves as a source.
SkeletonSource* SourceAtKey(uintptr_t key) {
    return reinterpret_cast<SkeletonSource*>(key);
}

// The first key from start on (in steps of 16) whose home slot is home.
uintptr_t KeyWithHome(uint32_t home, uintptr_t start) {
    uintptr_t key = start;
    while (PlayerTable::HomeSlot(key) != home) {
        key += 16;
    }
    return key;
}

void IgnoreMessage(AnimMessage*) {}

TEST(AnimationSystemLifeTest, TheSystemLivesFromTheFirstCharacterToTheLast) {
    ASSERT_EQ(g_animationSystem, nullptr);
    RegisterPlayerTestClasses();
    PlayerTestSource character{Bones()};
    const ParamBlockPtr walk = KeyframeBlockOn({kRoot, kArm}, {100});  // outlives the player

    AnimationSystem* system = AnimationSystem::AddCharacter();
    ASSERT_EQ(system, g_animationSystem);
    EXPECT_EQ(AnimationSystem::AddCharacter(), system);
    EXPECT_EQ(AnimationSystem::GetCharacterCount(), 2u);
    AnimationPlayer* player = system->GetOrCreatePlayer(&character);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->GetSource(), &character);
    EXPECT_EQ(player->AddAnimation(walk.get()), 0u);
    MessageDispatcher::RegisterFunction(MessageEnded, IgnoreMessage, MessageKeyOf(player),
                                        MessageDispatcher::kAnyNode);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(MessageEnded), 1u);

    AnimationSystem::RemoveCharacter();
    EXPECT_EQ(g_animationSystem, system);
    EXPECT_EQ(system->FindPlayer(&character), player);

    // The last character goes: the players left and the handlers go with the system.
    AnimationSystem::RemoveCharacter();
    EXPECT_EQ(g_animationSystem, nullptr);
    EXPECT_EQ(AnimationSystem::GetCharacterCount(), 0u);
    EXPECT_EQ(GetPlayerTable().GetEntryCount(), 0u);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(MessageEnded), 0u);
    AnimationSystem::RemoveCharacter();  // no character: nothing
    EXPECT_EQ(AnimationSystem::GetCharacterCount(), 0u);

    // A later character starts afresh.
    AnimationSystem* again = AnimationSystem::AddCharacter();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->FindPlayer(&character), nullptr);
    AnimationSystem::RemoveCharacter();
    EXPECT_EQ(g_animationSystem, nullptr);
}

// Brings the system up for one character and down again at the end.
class PlayerTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(g_animationSystem, nullptr);
        system = AnimationSystem::AddCharacter();
        ASSERT_NE(system, nullptr);
    }
    void TearDown() override {
        AnimationSystem::RemoveCharacter();
        EXPECT_EQ(g_animationSystem, nullptr);
        EXPECT_EQ(GetPlayerTable().GetEntryCount(), 0u);
    }

    AnimationSystem* system = nullptr;
};

TEST_F(PlayerTableTest, OneCharacterHasOnePlayer) {
    PlayerTestSource character{Bones()};
    PlayerTestSource stranger{Bones()};
    AnimationPlayer* player = system->GetOrCreatePlayer(&character);
    EXPECT_EQ(system->GetOrCreatePlayer(&character), player);
    EXPECT_EQ(GetPlayerTable().GetEntryCount(), 1u);
    EXPECT_EQ(system->FindPlayer(&character), player);
    EXPECT_EQ(system->FindPlayer(&stranger), nullptr);
    system->DestroyPlayer(&stranger);  // nothing
    EXPECT_EQ(GetPlayerTable().GetEntryCount(), 1u);
    system->DestroyPlayer(&character);
    EXPECT_EQ(system->FindPlayer(&character), nullptr);
}

TEST_F(PlayerTableTest, KeysSharingAHomeSlotAreFoundAndMovedBackOnRemoval) {
    const uintptr_t first = 0x10000;
    const uint32_t home = PlayerTable::HomeSlot(first);
    const uintptr_t neighbour = KeyWithHome((home + 1) % PlayerTable::kSlots, first + 16);
    const uintptr_t second = KeyWithHome(home, neighbour + 16);
    AnimationPlayer* a = system->GetOrCreatePlayer(SourceAtKey(first));
    AnimationPlayer* n = system->GetOrCreatePlayer(SourceAtKey(neighbour));
    AnimationPlayer* b = system->GetOrCreatePlayer(SourceAtKey(second));
    const PlayerTable& table = GetPlayerTable();
    const auto slot = [home](uint32_t offset) { return (home + offset) % PlayerTable::kSlots; };
    // The neighbour took the slot after the home; the second key of the home the next.
    EXPECT_EQ(table.GetSlotEntry(slot(0)), a);
    EXPECT_EQ(table.GetSlotEntry(slot(1)), n);
    EXPECT_EQ(table.GetSlotEntry(slot(2)), b);
    EXPECT_EQ(table.GetHomeCount(home), 2u);
    EXPECT_EQ(system->FindPlayer(SourceAtKey(first)), a);
    EXPECT_EQ(system->FindPlayer(SourceAtKey(second)), b);
    EXPECT_EQ(system->FindPlayer(SourceAtKey(KeyWithHome(home, second + 16))), nullptr);

    // Removing the first moves the second into its slot; the neighbour stays.
    system->DestroyPlayer(SourceAtKey(first));
    EXPECT_EQ(table.GetSlotEntry(slot(0)), b);
    EXPECT_EQ(table.GetSlotEntry(slot(1)), n);
    EXPECT_EQ(table.GetSlotEntry(slot(2)), nullptr);
    EXPECT_EQ(table.GetHomeCount(home), 1u);
    EXPECT_EQ(system->FindPlayer(SourceAtKey(second)), b);
    EXPECT_EQ(system->FindPlayer(SourceAtKey(first)), nullptr);
    system->DestroyPlayer(SourceAtKey(second));
    system->DestroyPlayer(SourceAtKey(neighbour));
}

TEST_F(PlayerTableTest, The257thPlayerIsRefused) {
    std::vector<AnimationPlayer*> players;
    for (uintptr_t i = 0; i < PlayerTable::kSlots; ++i) {
        players.push_back(system->GetOrCreatePlayer(SourceAtKey(0x100000 + 16 * i)));
        ASSERT_NE(players.back(), nullptr) << i;
    }
    const uintptr_t extra = 0x100000 + 16 * PlayerTable::kSlots;
    EXPECT_EQ(system->GetOrCreatePlayer(SourceAtKey(extra)), nullptr);
    EXPECT_EQ(system->FindPlayer(SourceAtKey(extra)), nullptr);
    EXPECT_EQ(GetPlayerTable().GetEntryCount(), PlayerTable::kSlots);
    for (uintptr_t i = 0; i < PlayerTable::kSlots; ++i) {
        EXPECT_EQ(system->FindPlayer(SourceAtKey(0x100000 + 16 * i)), players[i]) << i;
    }
    // One destroyed, one made: room for exactly one.
    system->DestroyPlayer(SourceAtKey(0x100000));
    EXPECT_NE(system->GetOrCreatePlayer(SourceAtKey(extra)), nullptr);
    // The rest go with the system (the fixture checks the table is empty).
}

}  // namespace
