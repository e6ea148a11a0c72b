// The skeleton controller's tracks: each animates one bone with a Transform value.
//
// TransformTrack, their base, holds the current rotation and position and implements
// the value operations with the Transform functions (zeblibs/3d/transform.h): the value
// is a Transform, GetValue copies the current one out, Blend is Transform::Blend of the
// accumulator towards it; Compose, Relative, CopyValue, SetIdentity and Rebase are the
// Transform ones. Its animations go to the skeleton controller (class 513, kind 1).
// A null rest value stands for the identity.
//
// KeyframeTrack (class 515) reads a keyframe item of its block (KeyframeData: position
// keys, rotation keys, frame count F) in place. For each key list at frame f:
//   no key: the rest value's component; one key: that key;
//   f after the last key: the last key;
//   otherwise the interval [key lo, key lo + 1] found by bisection (f at a key's frame
//   lies in the interval ending there; f before the first key falls in the first
//   interval and extrapolates), t = (f − frame lo) / (frame hi − frame lo);
//   positions are lerped, rotations slerped (Quaternion::Slerp, three cases) with the
//   case, the angle and the reciprocal span of the interval cached until f leaves it.
//   Two keys on one frame (or keys out of order) give key hi, never a division by zero.
// SplineKeyframeTrack (class 517) reads the same data and curves through the keys:
//   rotations follow the cubic Bézier q1, A, B, q2 evaluated by repeated Slerp, with
//   A = q1 + (q2 − previous)/6 (no previous key: q1 + (q2 − q1)/3) and
//   B = q2 − (next − q1)/6 (no next key: q2 + (q1 − q2)/3), not normalised; on a looping
//   track the first interval's previous key is key R − 2 and the last one's next key is
//   key 1 (key R − 1 repeats key 0 on a looping animation);
//   positions follow the cubic Hermite curve with Catmull-Rom tangents (the chord at an
//   end of the list; position neighbours never wrap), so they are C1 at interior keys
//   when the keys are evenly spaced in frames.
// Both come from KeyframeTrackPool (320 slots, heap beyond).
//
// PoseTrack (class 516) holds one constant pose (PoseData): Evaluate takes the pose's
// rotation and position where their flags are set, the rest value's otherwise. It has
// priority 50, so it follows a node's ordinary tracks, and its Blend is additive: the
// weight is ignored (it still counts in the node's running sum), the pose's position is
// added and its rotation applied first (accumulator ⊗ pose rotation), each only where
// its flag is set. Its frame count is 0xFFFFFF: it never wraps in practice.
//
// Bind(block, item) points a track at the item's data, which must outlive the track.
// CreateKeyframeTrack, CreateSplineKeyframeTrack and CreatePoseTrack are the class
// registry's create functions (null when memory runs out).
#pragma once

#include <cstdint>

#include "zebanimation/anim_track.h"
#include "zebanimation/param_block.h"
#include "zeblibs/3d/transform.h"

class ObjectPool;

inline constexpr uint32_t kPoseTrackPriority = 50;
inline constexpr int32_t kPoseTrackFrameCount = 0xFFFFFF;

class TransformTrack : public AnimTrack {
  public:
    void* CreateValue() const override;
    void DestroyValue(void* value) const override;
    void GetValue(void* out) const override;
    void Blend(void* accumulator, float weight) const override;
    void Compose(void* a, const void* b) const override;
    void Relative(void* a, const void* b) const override;
    void CopyValue(void* destination, const void* source) const override;
    void SetIdentity(void* value) const override;
    void Rebase(void* a, const void* b, void* c) const override;
    uint32_t GetControllerClassId() const override;
    uint32_t GetControllerKind() const override;

    // The value computed by the last Evaluate.
    const Transform& GetCurrent() const { return current_; }

  protected:
    TransformTrack();
    ~TransformTrack() override = default;

    static const Transform& RestOrIdentity(const void* rest);

    Transform current_;
};

class KeyframeTrack : public TransformTrack {
  public:
    KeyframeTrack() = default;

    void Release() override;
    uint32_t GetClassId() const override;
    uint32_t GetKind() const override;
    void Bind(ParamBlock* block, uint32_t item) override;
    int32_t GetFrameCount() const override { return frameCount_; }
    void Evaluate(const void* rest) override;

  protected:
    ~KeyframeTrack() override = default;

    // The value between key lo and key lo + 1 (frames strictly ascending) at a frame up
    // to that of key lo + 1; before key lo the curve extrapolates.
    virtual Quaternion RotationBetween(const KeyframeDataView& keys, uint32_t lo, int32_t frame);
    virtual Vector3 PositionBetween(const KeyframeDataView& keys, uint32_t lo, int32_t frame) const;

  private:
    static constexpr uint32_t kNoCachedInterval = 0xFFFFFFFF;

    const uint8_t* data_ = nullptr;  // the item's KeyframeData, read in place
    int32_t frameCount_ = 0;
    uint32_t cachedInterval_ = kNoCachedInterval;  // upper key index of the cached interval
    float reciprocalSpan_ = 0.0f;
    SlerpInterval slerp_ = {SlerpCase::Linear, 0.0f, 0.0f};
};

class SplineKeyframeTrack : public KeyframeTrack {
  public:
    SplineKeyframeTrack() = default;

    uint32_t GetClassId() const override;

  protected:
    ~SplineKeyframeTrack() override = default;

    Quaternion RotationBetween(const KeyframeDataView& keys, uint32_t lo, int32_t frame) override;
    Vector3 PositionBetween(const KeyframeDataView& keys, uint32_t lo,
                            int32_t frame) const override;
};

class PoseTrack : public TransformTrack {
  public:
    PoseTrack();

    uint32_t GetClassId() const override;
    uint32_t GetKind() const override;
    void Bind(ParamBlock* block, uint32_t item) override;
    int32_t GetFrameCount() const override { return frameCount_; }
    void Evaluate(const void* rest) override;
    void Blend(void* accumulator, float weight) const override;

  protected:
    ~PoseTrack() override = default;

  private:
    int32_t frameCount_ = 0;
    const uint8_t* data_ = nullptr;  // the item's PoseData, read in place
};

// The pool of KeyframeTrack and SplineKeyframeTrack objects.
ObjectPool& KeyframeTrackPool();

AnimObject* CreateKeyframeTrack();
AnimObject* CreateSplineKeyframeTrack();
AnimObject* CreatePoseTrack();
