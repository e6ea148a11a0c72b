// AnimTrack: one animated channel of one node, made from one item of a parameter block.
//
// The value operations (CreateValue .. SetIdentity and Rebase) work on the value type of
// the track's family (a Transform for the skeleton's tracks, a Vector3 amplitude for
// noise, soft-body parameters for the soft body), passed as untyped pointers. A
// controller takes the first track found on any of its nodes as the provider of these
// operations for all its nodes (AnimController::GetAnyTrack).
//   GetControllerClassId / GetControllerKind: the controller class (or, failing that,
//     kind) the player hangs this track's animation on.
//   Bind(block, item): reads the track's data from an item of a parameter block.
//   GetFrameCount: the last frame of the data.
//   Evaluate(rest): computes the value at the current frame; rest is the owner node's
//     rest value, which supplies what the data leaves out.
// The owner node (set when the track is hung on a node) and the block of the animation
// the track belongs to (set by the player) are also the node and animation keys of the
// messages the track sends (message_dispatcher.h).
#pragma once

#include <cstdint>

#include "zebanimation/anim_object.h"

class AnimNode;
struct ParamBlock;

class AnimTrack : public AnimObject {
  public:
    uint32_t GetCategory() const final { return AnimCategoryTrack; }

    virtual void* CreateValue() const = 0;
    virtual void DestroyValue(void* value) const = 0;
    virtual void GetValue(void* out) const = 0;
    virtual void Blend(void* accumulator, float weight) const = 0;
    virtual void Compose(void* a, const void* b) const = 0;
    virtual void Relative(void* a, const void* b) const = 0;
    virtual void CopyValue(void* destination, const void* source) const = 0;
    virtual void SetIdentity(void* value) const = 0;
    virtual uint32_t GetControllerClassId() const = 0;
    virtual uint32_t GetControllerKind() const = 0;
    virtual void Bind(ParamBlock* block, uint32_t item) = 0;
    virtual int32_t GetFrameCount() const = 0;
    virtual void Evaluate(const void* rest) = 0;
    virtual void Rebase(void* a, const void* b, void* c) const = 0;

    AnimNode* GetOwner() const { return owner_; }
    void SetOwner(AnimNode* owner) { owner_ = owner; }
    ParamBlock* GetAnimationBlock() const { return animationBlock_; }
    void SetAnimationBlock(ParamBlock* block) { animationBlock_ = block; }

  protected:
    AnimTrack() = default;
    ~AnimTrack() override = default;

  private:
    AnimNode* owner_ = nullptr;
    ParamBlock* animationBlock_ = nullptr;
};
