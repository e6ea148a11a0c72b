// AnimationPlayer: the per-character owner of loaded animations, controllers, vertex
// streams and fades. Its first part is the character it animates, seen as a
// SkeletonSource: controllers and nodes reach the character through it
// (AnimController::GetSource), and the player table is keyed by it.
#pragma once

#include "zebanimation/skeleton_source.h"

class AnimationPlayer {
  public:
    explicit AnimationPlayer(SkeletonSource* source) : source_(source) {}
    AnimationPlayer(const AnimationPlayer&) = delete;
    AnimationPlayer& operator=(const AnimationPlayer&) = delete;

    SkeletonSource* GetSource() const { return source_; }

  private:
    SkeletonSource* source_;
};
