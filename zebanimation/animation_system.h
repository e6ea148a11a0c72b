// AnimationSystem: the process-wide anchor of the animation framework, alive while at
// least one character is, and the player table that gives each character its
// AnimationPlayer.
//
// The characters bracket their lives with AddCharacter / RemoveCharacter: the first one
// creates the system (g_animationSystem), whose constructor files every registered
// animation class in the class hash (AnimClassRegistry::FillHash); the last one destroys
// it, which destroys the players still in the table and empties the message dispatcher,
// and clears g_animationSystem, so that a later character starts afresh.
//
// The player table (PlayerTable, one static table of 256 slots for the whole process)
// keys each player by its source's address (PlayerKeyOf); removal moves later entries of
// the same home back (open_hash_table.h).
//   GetOrCreatePlayer(source): the source's player, made and filed when it has none;
//     null when the table is full (256 players) or memory runs out.
//   FindPlayer(source) → its player or null.
//   DestroyPlayer(source): takes its player out of the table and destroys it (the player
//     removes its animations); nothing when it has none.
#pragma once

#include <cstdint>

#include "zebanimation/animation_player.h"
#include "zebanimation/open_hash_table.h"

class SkeletonSource;

uintptr_t PlayerKeyOf(const AnimationPlayer& player);
using PlayerTable = OpenHashTable<AnimationPlayer, 256, PlayerKeyOf>;

// The process's player table.
PlayerTable& GetPlayerTable();

class AnimationSystem {
  public:
    AnimationSystem();
    ~AnimationSystem();
    AnimationSystem(const AnimationSystem&) = delete;
    AnimationSystem& operator=(const AnimationSystem&) = delete;

    AnimationPlayer* GetOrCreatePlayer(SkeletonSource* source);
    AnimationPlayer* FindPlayer(const SkeletonSource* source) const;
    void DestroyPlayer(const SkeletonSource* source);

    // A character begins: the system is created for the first; returns it.
    static AnimationSystem* AddCharacter();
    // A character ends: the system goes with the last.
    static void RemoveCharacter();
    static uint32_t GetCharacterCount();
};

// The system while a character exists, else null.
extern AnimationSystem* g_animationSystem;
