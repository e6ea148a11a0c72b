// The skeleton: bones that skin their vertex records (SkinBone), the root motion that
// carries a character through the world (TransformController) and the controller that
// drives both (SkeletonController).
//
// SkinBone (class 514, kind 2; from SkinBonePool, 320 slots, heap beyond) is the node of
// the skeleton controller. Its values are Transforms; its matrix starts as the identity.
//   UpdateMatrix: matrix := the third value (model space), rotation and translation.
//   InitRestValue: the rest value := the character's rest transform of the bone
//     (SkeletonSource::Query 512 with the name hash), the identity when it has none.
//   Deform(inputs, output, n, source): for every range of the bone's name hash in the
//     ranges of inputs[0] (the rest stream), each record j of the range gets
//     output position j := matrix × input position j, output normal j := the matrix's
//     rotation × input normal j. A SkinBone given as source lends its matrix instead. No
//     record past the vertex count of either stream is read or written.
//
// TransformController: the root-motion state of a controller whose values are
// Transforms. It keeps the root value (where the character's root is) and the target
// (the frame the root's animated value is placed in), and two flags set at construction:
// extraction (the root's tracks animate it; off: the root takes the root value as it is
// and its tracks stand still) and loop carry (a wrap of a looping root track moves the
// target by the cycle's displacement, so a looping walk goes on forward instead of
// jumping back; a root track that does not loop holds its end and moves nothing).
// Every operation that needs a provider track (AnimController::GetAnyTrack) does nothing
// without one. The transforms the controller asks the character for (Query 2, the
// identity; an identity of its own when the character cannot answer) and the root values
// it makes are its own: it frees each when nothing of it points there any more, and at
// destruction. Targets and root values handed in belong to the caller.
//   PrepareRootValues(): a missing target comes from the character (with extraction off
//     the root value becomes that target); a missing root value becomes an own copy of
//     the target (when there is a provider). Run before every update.
//   SetRootTransform(t): places the root at t. With extraction the target moves by the
//     change from the current root value to t, so the next updates continue from t.
//   SetRootMode(extraction): off, the root value becomes a fresh identity from the
//     character; on, a root value that was the target itself becomes an own copy of it
//     (an update writes the root value, and must not write it into the target).
//   SetTarget(t): binds an external target (another node's model-space value) and turns
//     loop carry off; with extraction off the root value becomes t, with extraction on a
//     root value that is not the controller's becomes an own copy. ClearTarget(): the
//     next PrepareRootValues takes a fresh target from the character.
//   SetRootValue(v): an external root value replaces the current one.
//   The root reset flag is kept for the player and read by nothing.
// The root node's update (AnimNode::UpdateRoot) and the root-change bracket use them.
//
// SkeletonController (class 513, kind 1, stage 2) builds its bones from the character's
// hierarchy, reads the 256 stream and writes the 512 stream.
//   Evaluate(time): PrepareRootValues, then the root's UpdateRoot; the other bones follow
//     through the recursive update. A bone outside the root's tree is not updated.
//   ApplyToStreams(): every bone of the node array deforms, inputs = the input channels,
//     output = the last channel.
//   UpdateTracksForNodes(): every bone's third value other than the root's is composed
//     with the root's third value.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zebanimation/anim_controller.h"
#include "zebanimation/anim_node.h"
#include "zeblibs/3d/matrix3x4.h"
#include "zeblibs/3d/transform.h"

class ObjectPool;

class SkinBone : public AnimNode {
  public:
    SkinBone() = default;

    void Release() override;
    uint32_t GetClassId() const override { return kAnimClassSkinBone; }
    uint32_t GetKind() const override { return kAnimKindSkeletonNode; }
    void Deform(VertexStream* const* inputs, VertexStream* output, uint32_t inputCount,
                AnimNode* parameterSource) override;
    void UpdateMatrix() override;
    void InitRestValue() override;

    const Matrix3x4& GetMatrix() const { return matrix_; }

  protected:
    ~SkinBone() override = default;

  private:
    Matrix3x4 matrix_ = Matrix3x4::Identity();
};

class TransformController : public AnimController {
  public:
    TransformController* AsTransformController() override { return this; }

    void PrepareRootValues();
    void SetRootTransform(const Transform& t);
    void SetRootMode(bool extraction);
    void SetTarget(Transform* target);
    void ClearTarget();
    void SetRootValue(Transform* value);

    Transform* GetRootValue() const { return rootValue_; }
    Transform* GetTarget() const { return target_; }
    bool IsRootValueOwned() const { return ownedRootValue_ != nullptr; }
    bool IsExtracting() const { return extraction_; }
    bool IsLoopCarry() const { return loopCarry_; }
    void SetLoopCarry(bool loopCarry) { loopCarry_ = loopCarry; }
    bool IsRootReset() const { return rootReset_; }
    void SetRootReset(bool reset) { rootReset_ = reset; }

  protected:
    TransformController() = default;
    ~TransformController() override = default;

  private:
    // A transform answered by the character's Query 2 (an own identity when it cannot
    // answer), kept until nothing points there.
    Transform* TakeSourceTransform();
    // The root value becomes an own copy of what it holds now.
    void OwnRootValueCopy();
    void DropOwnedRootValue();
    // Frees the character's transforms that are neither target nor root value any more.
    void FreeUnusedSourceTransforms();

    Transform* rootValue_ = nullptr;
    Transform* target_ = nullptr;
    std::unique_ptr<Transform> ownedRootValue_;  // when set, rootValue_ points at it
    std::vector<std::unique_ptr<Transform>> sourceTransforms_;
    bool extraction_ = true;
    bool loopCarry_ = true;
    bool rootReset_ = false;
};

class SkeletonController : public TransformController {
  public:
    SkeletonController() = default;

    uint32_t GetClassId() const override { return kAnimClassSkeletonController; }
    uint32_t GetKind() const override { return kAnimKindSkeletonController; }
    void Evaluate(uint32_t time) override;
    void ApplyToStreams() override;
    uint32_t GetStage() const override { return kStageSkeleton; }
    bool UsesHierarchy() const override { return true; }
    uint32_t GetNodeClassId() const override { return kAnimClassSkinBone; }
    uint32_t GetChannelCount() const override { return 1; }
    uint32_t GetChannelType(uint32_t /*index*/) const override { return kChannelRestVertices; }
    uint32_t GetOutputChannelType() const override { return kChannelDeformedVertices; }

    void UpdateTracksForNodes();

  protected:
    ~SkeletonController() override = default;
};

// The pool of SkinBone objects.
ObjectPool& SkinBonePool();

AnimObject* CreateSkinBone();
AnimObject* CreateSkeletonController();
