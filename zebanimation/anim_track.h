// AnimTrack: one animated channel of one node, made from one item of a parameter block,
// with its playback state and its frame events.
//
// Value operations. CreateValue .. SetIdentity and Rebase work on the value type of the
// track's family (a Transform for the skeleton's tracks, a Vector3 amplitude for noise,
// soft-body parameters for the soft body), passed as untyped pointers. A controller
// takes the first track found on any of its nodes as the provider of these operations
// for all its nodes (AnimController::GetAnyTrack).
//   GetControllerClassId / GetControllerKind: the controller class (or, failing that,
//     kind) the player hangs this track's animation on.
//   Bind(block, item): points the track at the data of an item of a parameter block.
//   GetFrameCount: F, the last frame of the data (frames run from 0 to F).
//   Evaluate(rest): computes the value at the current frame; rest is the owner node's
//     rest value, which supplies what the data leaves out (null: the family's identity).
//   Compose / Relative / Rebase do nothing unless the family overrides them: only the
//     skeleton's transforms stack; the module families' values (amplitudes, soft-body
//     and IK-target parameters) are only blended.
//
// Playback. Frames are integers; one frame lasts 1 ms at speed 1.0 (speed is in frames
// per millisecond and may be negative or 0). A track is constructed disabled, looping,
// with priority 100, weight 1.0, speed 1.0, frame 0, start time 0 and one repetition.
//   Advance(time): f = (time − start time, as a signed number of ms) × speed. A track at
//     speed 0 is paused: its start time follows the clock and nothing else happens.
//     In range (0 ≤ f ≤ F) the events between the old and the new frame are sent.
//     Looping, a frame past either end wraps: each wrap moves the start time by one
//     cycle (F / speed ms); the events of every whole cycle stepped over are sent, then
//     those from the old frame to the end it crossed and from the other end to the new
//     frame; the repetitions left drop by the wraps, the ended message goes out when
//     they fall below 1 and then the looped message; the track loops on. A looping track with
//     F ≤ 0 has no cycle to wrap by and holds frame 0 instead (no wrap, no message).
//     Not looping, a frame past an end clamps to it, the ended flag is set and the ended
//     message is sent on every such update; the events up to the end ([old, F], or
//     [0, old] going backwards) are sent once, on the update that leaves the range,
//     that is while the ended flag was still clear.
//     Last the track takes frame f and evaluates with its owner node's rest value.
//   AdvanceClamped(time) / AdvanceWrapped(time): for root motion. A frame outside
//     [0, F] is clamped to the nearer end (Wrapped: moved to the other end) and only
//     evaluated: no start-time change, wrap, event or message; Clamped sets the wrapped
//     flag, Wrapped clears it. A frame in range runs the full Advance.
//   Every float-to-integer conversion (frame, cycle length) saturates at the i32 limits.
//
// Frame events {frame, code}: the track owns them; AddFrameEvent puts a new one first.
// FireFrameEvents(first, last) sends, in list order, every event whose frame lies in
// [first, last] (both ends included) as the frame-event message with the event's code
// as id (back to 0 after the send) and this track as sender. Code 4 marks a one-shot event: once
// sent, every code-4 event at its frame is removed. Handlers run inside the send and may add or
// remove this track's events: events removed during a scan are skipped and freed when
// the outermost scan ends, events added go first and wait for the next scan. A handler
// must not release the track that is sending.
//
// The owner node (set when the track is hung on a node) and the block of the animation
// the track belongs to (set by the player) are also the node and animation keys of the
// messages the track sends (message_dispatcher.h).
#pragma once

#include <cstdint>

#include "zebanimation/anim_object.h"

class AnimNode;
struct ParamBlock;

inline constexpr uint32_t kOneShotEventCode = 4;
inline constexpr uint32_t kDefaultTrackPriority = 100;

// value truncated toward zero, saturated at the i32 limits; NaN gives 0.
int32_t TruncateToInt32(double value);

struct FrameEvent {
    int32_t frame;
    uint32_t code;
    FrameEvent* next;
    bool removed;  // removed while a scan ran; freed when the scan ends
};

class AnimTrack : public AnimObject {
  public:
    uint32_t GetCategory() const final { return AnimCategoryTrack; }

    virtual void* CreateValue() const = 0;
    virtual void DestroyValue(void* value) const = 0;
    virtual void GetValue(void* out) const = 0;
    virtual void Blend(void* accumulator, float weight) const = 0;
    virtual void Compose(void* /*a*/, const void* /*b*/) const {}
    virtual void Relative(void* /*a*/, const void* /*b*/) const {}
    virtual void CopyValue(void* destination, const void* source) const = 0;
    virtual void SetIdentity(void* value) const = 0;
    virtual uint32_t GetControllerClassId() const = 0;
    virtual uint32_t GetControllerKind() const = 0;
    virtual void Bind(ParamBlock* block, uint32_t item) = 0;
    virtual int32_t GetFrameCount() const = 0;
    virtual void Evaluate(const void* rest) = 0;
    virtual void Rebase(void* /*a*/, const void* /*b*/, void* /*c*/) const {}

    // Sets these fields; the frame and the start time become 0.
    void Init(AnimNode* owner, uint32_t priority, float weight, float speed, bool looping);

    void Advance(uint32_t time);
    void AdvanceClamped(uint32_t time);
    void AdvanceWrapped(uint32_t time);

    void FireFrameEvents(int32_t first, int32_t last);
    // Removes and frees every event with this code and frame.
    void RemoveFrameEvents(uint32_t code, int32_t frame);
    // The first event of the list (newest first), or null; removed events included.
    const FrameEvent* GetFirstFrameEvent() const { return events_; }

    bool IsEnabled() const { return enabled_; }
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    bool IsLooping() const { return looping_; }
    void SetLooping(bool looping) { looping_ = looping; }
    uint32_t GetPriority() const { return priority_; }
    float GetWeight() const { return weight_; }
    void SetWeight(float weight) { weight_ = weight; }
    float GetSpeed() const { return speed_; }
    void SetSpeed(float speed) { speed_ = speed; }
    int32_t GetFrame() const { return frame_; }
    void SetFrame(int32_t frame) { frame_ = frame; }
    uint32_t GetStartTime() const { return startTime_; }
    void SetStartTime(uint32_t time) { startTime_ = time; }
    bool HasWrapped() const { return wrapped_; }
    bool HasEnded() const { return ended_; }
    void SetEnded(bool ended) { ended_ = ended; }
    // Wraps counted by the last Advance.
    int32_t GetWrapCount() const { return wraps_; }
    int32_t GetRepetitionsLeft() const { return repetitionsLeft_; }
    void SetRepetitionsLeft(int32_t repetitions) { repetitionsLeft_ = repetitions; }

    // The owner node's track list.
    AnimTrack* GetNext() const { return next_; }
    void SetNext(AnimTrack* next) { next_ = next; }
    // Links track right after this one; it takes over this one's successor.
    void InsertAfter(AnimTrack* track);
    // Unlinks this one's successor, when there is one.
    void RemoveNext();

    AnimNode* GetOwner() const { return owner_; }
    void SetOwner(AnimNode* owner) { owner_ = owner; }
    ParamBlock* GetAnimationBlock() const { return animationBlock_; }
    void SetAnimationBlock(ParamBlock* block) { animationBlock_ = block; }

  protected:
    AnimTrack() = default;
    // Frees the frame events.
    ~AnimTrack() override;

    uint32_t priority_ = kDefaultTrackPriority;

  private:
    // The frame that the time gives at the current speed (not yet wrapped or clamped).
    int32_t FrameAt(uint32_t time) const;
    // The steps of Advance for a frame past an end of [0, F].
    int32_t WrapForwards(int32_t frame, int32_t old, int32_t frameCount);
    int32_t WrapBackwards(int32_t frame, int32_t old, int32_t frameCount);
    int32_t LeaveRange(int32_t frame, int32_t old, int32_t frameCount);
    void FireWholeCycles(int64_t cycles, int32_t frameCount);
    void CountWraps(int64_t wraps);
    // AdvanceClamped (toOtherEnd false) and AdvanceWrapped (true).
    void AdvanceOutsideRange(uint32_t time, bool toOtherEnd);
    void EvaluateAtOwnerRest();
    void FreeRemovedEvents();

    bool enabled_ = false;
    bool looping_ = true;
    float weight_ = 1.0f;
    float speed_ = 1.0f;
    int32_t frame_ = 0;
    uint32_t startTime_ = 0;
    bool wrapped_ = false;
    bool ended_ = false;
    int32_t wraps_ = 0;
    int32_t repetitionsLeft_ = 1;
    AnimTrack* next_ = nullptr;
    AnimNode* owner_ = nullptr;
    FrameEvent* events_ = nullptr;
    ParamBlock* animationBlock_ = nullptr;
    uint32_t eventScanDepth_ = 0;  // FireFrameEvents calls running on this track
    bool hasRemovedEvents_ = false;

    friend void AddFrameEvent(AnimTrack* track, uint32_t code, int32_t frame);
};

// Puts a new event {frame, code} first in the track's list.
void AddFrameEvent(AnimTrack* track, uint32_t code, int32_t frame);
