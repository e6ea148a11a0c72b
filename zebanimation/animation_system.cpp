/*
 * Counts living characters to create and delete one shared system, and files each character's
 * player under the address of its source. The system object has no data members: the table and the
 * count are file-level state that outlives it, so its destructor has to leave the table empty for
 * the next system.
 */
#include "zebanimation/animation_system.h"

#include <new>

#include "zebanimation/anim_class_registry.h"
#include "zebanimation/message_dispatcher.h"

AnimationSystem* g_animationSystem = nullptr;

namespace {

PlayerTable g_playerTable;
uint32_t g_characterCount = 0;

uintptr_t SourceKey(const SkeletonSource* source) {
    return reinterpret_cast<uintptr_t>(source);
}

}  // namespace

uintptr_t PlayerKeyOf(const AnimationPlayer& player) {
    return SourceKey(player.GetSource());
}

PlayerTable& GetPlayerTable() {
    return g_playerTable;
}

AnimationSystem::AnimationSystem() {
    AnimClassRegistry::FillHash();
}

AnimationSystem::~AnimationSystem() {
    // Players whose characters are gone, left by characters that did not destroy theirs.
    for (uint32_t slot = 0; slot < PlayerTable::kSlots; ++slot) {
        delete g_playerTable.GetSlotEntry(slot);
    }
    // The loop leaves deleted pointers in the slots; clearing drops them before a later system
    // searches the table.
    g_playerTable.Clear();
    MessageDispatcher::Clear();
}

AnimationPlayer* AnimationSystem::GetOrCreatePlayer(SkeletonSource* source) {
    if (AnimationPlayer* player = FindPlayer(source)) {
        return player;
    }
    // Tested after the lookup, so a full table still returns the players it has.
    if (g_playerTable.GetEntryCount() == PlayerTable::kSlots) {
        return nullptr;
    }
    auto* player = new (std::nothrow) AnimationPlayer(source);
    if (player != nullptr) {
        g_playerTable.Insert(player);
    }
    return player;
}

AnimationPlayer* AnimationSystem::FindPlayer(const SkeletonSource* source) const {
    return g_playerTable.Find(SourceKey(source));
}

void AnimationSystem::DestroyPlayer(const SkeletonSource* source) {
    // Removal runs first, so the player's destructor finds it already out of the table.
    delete g_playerTable.RemoveMovingBack(SourceKey(source));
}

AnimationSystem* AnimationSystem::AddCharacter() {
    if (g_animationSystem == nullptr) {
        g_animationSystem = new AnimationSystem();
    }
    ++g_characterCount;
    return g_animationSystem;
}

void AnimationSystem::RemoveCharacter() {
    // Without this return an unmatched call would wrap the unsigned count from 0 to 4294967295.
    if (g_characterCount == 0) {
        return;
    }
    if (--g_characterCount == 0) {
        delete g_animationSystem;
        g_animationSystem = nullptr;
    }
}

uint32_t AnimationSystem::GetCharacterCount() {
    return g_characterCount;
}
