// AnimationPlayer: the per-character owner of loaded animations, controllers, vertex
// streams and fades. Its first part is the character it animates, seen as a
// SkeletonSource: controllers and nodes reach the character through it
// (AnimController::GetSource), and the player table is keyed by it (animation_system.h).
//
// Loading. An animation is a ParamBlock, named by its address; the block belongs to the
// caller and must outlive its loading. AddAnimation(block) makes one track per item (the
// block's track class: the registered class of its class id, else the first of its
// kind) and hangs each on the node of the item's name hash in the host controller: the
// first listed controller of the track's controller class, else of its kind, else a new
// one of that class (or kind). Items naming no node are skipped; the stored tracks fill
// slots 0.. in item order and each is bound to its own item. An animation none of whose
// items finds a node, or whose class or host cannot be had, is not loaded. At most 32
// animations are loaded at once: a 33rd is refused with kStatusFailed (the caller still
// owns its block); everything else returns kStatusOk, also when the block is already
// loaded (it is not loaded twice) or loads nothing.
// A controller lives while an animation uses it: a new host gets its nodes (from the
// character's hierarchy, or copied from a related stage-2 controller), its values and,
// at stage 2, its root values; RemoveAnimation deletes it with its last animation.
//
// Controllers are kept in one list ordered by stage (1 noise, 2 skeleton, 3 inverse
// kinematics, 5 soft body): a controller goes before the first one of a higher stage or
// of its own stage that reads its output channel type. Update(time) advances the fades,
// then evaluates every controller in list order; ApplyStreams() has the controllers up
// to the first of stage 3 or above 4 write their streams, then the stage-5 controllers
// after the first stage-2 one.
//
// Partners: a new stage-3 controller needs a listed controller of its partner class
// (GetPartnerClassId), else it is not made; a stage-2 controller made while a stage-3
// controller of its partner class has none becomes its partner. Removing either side
// unbinds both (AnimController::UnbindPartner, the dependent link cleared).
//
// Vertex streams: one listed stream per channel type (low 16 bits of the format). A
// controller's channels are the listed streams of its input types and of its output
// type, asked of the character (Query 3) when none is listed; stage-3 controllers have
// none. Each stream counts the channel slots that point at it. A controller that writes
// a type whose listed stream lacks kVertexStreamCopyBit gets a copy of it to write into:
// the copy replaces the original in the list, the controllers after the writer read the
// copy, those before it the original, and the copy's records are refreshed from the
// original whenever the wiring changes. When the copy's writer goes, the original is
// listed again. A stream goes when no channel points at it (an original only once no
// copy of it is left).
//
// Playback (per animation; an animation that is not loaded is ignored and getters answer
// 0, false or null). The operations taking (selector, count) act on the selected tracks
// of the animation: a null selector selects all; count 0 selects the tracks on the node
// named by *selector and every node below it in the host's tree; count n > 0 the tracks
// on nodes whose name hash is one of the n hashes. An absent node selects nothing.
//   Play: start time := time, frame := 0, then Enable. PlayRepeated: Play, then
//     repetitions left := n; fewer than 1 ends the tracks at once (ended message).
//   Stop: Disable. Resume: start time := time − frame, Enable, then the repetitions left
//     the track had (fewer than 1: ended again, with the message).
//   Enable and Disable act only on a track that is not already so; enabling sets one
//     repetition and clears the ended flag. SetWeight acts only on a new weight. On a
//     track of a root node the three keep the root where it was (the root-change bracket,
//     anim_node.h).
//   SetSpeed(v): the start time moves so that the frame stays (from speed 0 it is
//     recomputed from the frame), then speed := v; ScaleSpeed multiplies. A new speed
//     of 0 keeps the start time.
//   SetPhase(fraction): the start time moves so that the current time falls at that
//     fraction of the frame count; nothing at speed 0. Conversions to whole milliseconds
//     truncate toward zero and saturate.
//   GetFirstTrack, HasLooped (the first track's wrap count is not 0), IsFinished (its
//     ended flag).
// CrossFade(from, to, duration, time), only when from is loaded: from's ramps and to's
// are dropped; from fades from its first track's weight to 0 and to from 0 to 1, both
// linearly over the duration from the time (a duration ≤ 0 finishes at the first
// update). Each Update sets the faded weights; a ramp that reaches its end sends the
// fade-finished message (parameter: the animation's block; explicit key: this player),
// stops its animation when the end weight is ≤ 0, and goes. RemoveAnimation drops the
// animation's ramps. SyncTracks(master, slave, a, b) sets the slave's speed so that it
// reaches frame b when the master reaches frame a, with a one-shot event at frame b.
//
// Root motion, on the first controller of a kind that has it (AsTransformController):
// GetRootTransform / SetRootTransform, SetRootMotionMode (1: extraction on, reset flag
// clear; 2: on, reset flag set; 3: off; other modes nothing), BindRootTarget (the target
// becomes the model-space value of a node of another player's controller of the kind,
// which must outlive the binding) and ClearRootTarget.
//
// Message handlers run inside the calls that send (Update, PlayRepeated, Resume): they
// may play, stop, fade and re-weight, but must not add or remove animations of the
// player, nor destroy it, while its Update evaluates the controllers. Destroying the
// player removes every animation (slot order) and frees what is left of its streams.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "zebanimation/open_hash_table.h"
#include "zebanimation/skeleton_source.h"

class AnimController;
class AnimNode;
class AnimTrack;
struct ParamBlock;
struct Transform;
struct VertexStream;

// One loaded animation: its block, the controller hosting its tracks, and the tracks in
// item order (the items whose node was found).
struct LoadedAnimation {
    ParamBlock* block;
    AnimController* controller;
    std::vector<AnimTrack*> tracks;
    // The block item each track is bound to, one per track.
    std::vector<uint32_t> items;
};

// A linear weight ramp of one animation over duration ms from the start time.
struct FadeRamp {
    float startWeight;
    float delta;               // end weight − start weight
    float reciprocalDuration;  // 1 / duration; 0 for a duration ≤ 0
    uint32_t startTime;
    const ParamBlock* animation;
    int32_t duration;
    bool removed;  // dropped while an update walked the ramps; freed after the walk

    // The weight at the time (the start weight before the start time); finished, with the
    // end weight, once the duration has elapsed, and at once for a duration ≤ 0.
    float Evaluate(uint32_t time, bool& finished) const;
};

class AnimationPlayer {
  public:
    static constexpr uint32_t kMaxAnimations = 32;

    explicit AnimationPlayer(SkeletonSource* source) : source_(source) {}
    ~AnimationPlayer();
    AnimationPlayer(const AnimationPlayer&) = delete;
    AnimationPlayer& operator=(const AnimationPlayer&) = delete;

    SkeletonSource* GetSource() const { return source_; }

    // Loading and the controller list.
    uint32_t AddAnimation(ParamBlock* block);
    void RemoveAnimation(ParamBlock* block);
    void Update(uint32_t time);
    void ApplyStreams();
    AnimTrack* GetFirstTrack(const ParamBlock* block) const;
    const LoadedAnimation* FindAnimation(const ParamBlock* block) const;
    uint32_t GetAnimationCount() const { return animations_.GetEntryCount(); }
    // The i-th loaded animation in slot order (an order of addresses), or null.
    ParamBlock* GetAnimation(uint32_t index) const;
    AnimController* GetController(uint32_t index) const;
    AnimController* FindControllerByKind(uint32_t kind) const;
    AnimController* FindControllerByClassId(uint32_t classId) const;
    // Gives a new controller its channels and its place in the list, and rewires the
    // streams; nothing when it is listed already.
    void AttachController(AnimController* controller);
    // Takes a controller out of the list with its channels and partner links; the caller
    // releases it. Nothing when it is not listed.
    void RemoveController(AnimController* controller);

    // Vertex streams.
    VertexStream* FindStream(uint32_t channelType) const;
    uint32_t GetStreamCount() const { return static_cast<uint32_t>(streams_.size()); }
    uint32_t GetReplacedStreamCount() const { return static_cast<uint32_t>(replaced_.size()); }

    // Root motion.
    Transform* GetRootTransform(uint32_t kind) const;
    void SetRootTransform(uint32_t kind, const Transform* transform);
    void SetRootMotionMode(uint32_t kind, uint32_t mode);
    void BindRootTarget(uint32_t kind, const AnimationPlayer* other, uint32_t nodeHash);
    void ClearRootTarget(uint32_t kind);

    // Playback.
    void Play(const ParamBlock* block, uint32_t time, const uint32_t* selector = nullptr,
              uint32_t count = 0);
    void PlayRepeated(const ParamBlock* block, uint32_t time, int32_t repetitions,
                      const uint32_t* selector = nullptr, uint32_t count = 0);
    void Stop(const ParamBlock* block, const uint32_t* selector = nullptr, uint32_t count = 0);
    void Resume(const ParamBlock* block, uint32_t time, const uint32_t* selector = nullptr,
                uint32_t count = 0);
    void SetWeight(const ParamBlock* block, float weight, const uint32_t* selector = nullptr,
                   uint32_t count = 0);
    void ScaleWeight(const ParamBlock* block, float factor, const uint32_t* selector = nullptr,
                     uint32_t count = 0);
    void SetSpeed(const ParamBlock* block, float speed, const uint32_t* selector = nullptr,
                  uint32_t count = 0);
    void ScaleSpeed(const ParamBlock* block, float factor, const uint32_t* selector = nullptr,
                    uint32_t count = 0);
    void SetLooping(const ParamBlock* block, bool looping, const uint32_t* selector = nullptr,
                    uint32_t count = 0);
    void SetPhase(const ParamBlock* block, float fraction, const uint32_t* selector = nullptr,
                  uint32_t count = 0);
    void CrossFade(const ParamBlock* from, const ParamBlock* to, int32_t duration, uint32_t time);
    void SyncTracks(const ParamBlock* master, const ParamBlock* slave, int32_t masterFrame,
                    int32_t slaveFrame);
    bool HasLooped(const ParamBlock* block) const;
    bool IsFinished(const ParamBlock* block) const;
    uint32_t GetRampCount() const;

  private:
    static uintptr_t KeyOfAnimation(const LoadedAnimation& animation);
    using AnimationTable = OpenHashTable<LoadedAnimation, kMaxAnimations, KeyOfAnimation>;

    // Loading steps.
    AnimController* FindHost(const AnimTrack& track) const;
    // A new host, attached and with its nodes; a stage-3 host also gives the partner
    // it will be bound to once its tracks are in place.
    AnimController* CreateHost(const AnimTrack& track, AnimController*& partner);
    void BuildNodes(AnimController* controller);
    void BindFlatController(AnimController* controller);
    void PrepareNewHost(AnimController* host);
    void BindPartners(AnimController* host, AnimController* partner);
    void BindPair(AnimController* dependent, AnimController* partner);
    void UnbindPartners(AnimController* controller);
    void DeleteController(AnimController* controller);

    // Streams.
    VertexStream* AcquireStream(const AnimController* controller, uint32_t type);
    void SetChannel(AnimController* controller, size_t slot, VertexStream* stream);
    void RedirectChannels(AnimController* first, AnimController* end, VertexStream* from,
                          VertexStream* to);
    void RelinkStreams();
    bool IsWrittenByListed(const VertexStream* stream) const;
    void RestoreOrphanCopies();
    void DropUnusedStreams();

    // Playback steps.
    template <typename Action>
    void ForSelectedTracks(const ParamBlock* block, const uint32_t* selector, uint32_t count,
                           Action&& action);
    void EnableTrack(AnimTrack& track);
    void DisableTrack(AnimTrack& track);
    void SetTrackWeight(AnimTrack& track, float weight);
    void SetTrackSpeed(AnimTrack& track, float speed);
    void EndTrackIfNoRepetitions(AnimTrack& track);
    void PushRamp(float startWeight, float endWeight, int32_t duration, uint32_t time,
                  const ParamBlock* animation);
    void UpdateRamps(uint32_t time);
    void DropRamps(const ParamBlock* block);
    void FreeDroppedRamps();
    AnimController* FindTransformController(uint32_t kind) const;

    SkeletonSource* source_;
    AnimationTable animations_;
    std::vector<VertexStream*> streams_;   // listed, newest first
    std::vector<VertexStream*> replaced_;  // originals of listed copies, newest first
    std::list<FadeRamp> ramps_;            // newest first
    uint32_t rampWalkDepth_ = 0;           // UpdateRamps calls running
    AnimController* controllers_ = nullptr;
};
