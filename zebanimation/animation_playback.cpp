// The player's playback side: track selection, play, stop, resume, weights, speeds,
// phases, fade ramps, cross-fades and synchronisation.
#include <algorithm>
#include <memory>

#include "zebanimation/anim_controller.h"
#include "zebanimation/anim_node.h"
#include "zebanimation/anim_track.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/message_dispatcher.h"
#include "zeblibs/3d/transform.h"

namespace {

// The name hashes of the node and of every node below it, at most as many as the
// controller has nodes; none when the node is absent.
std::vector<uint32_t> SubtreeHashes(const AnimController& controller, uint32_t nameHash) {
    std::vector<uint32_t> hashes;
    const AnimNode* top = controller.FindNode(nameHash);
    if (top == nullptr) {
        return hashes;
    }
    const uint32_t limit = controller.GetNodeCount();
    hashes.reserve(limit);
    std::vector<const AnimNode*> pending{top};
    // An explicit stack replaces recursion; the size limit also ends the walk should the child
    // links form a loop.
    while (!pending.empty() && hashes.size() < limit) {
        const AnimNode* node = pending.back();
        pending.pop_back();
        hashes.push_back(node->GetNameHash());
        for (uint32_t i = node->GetChildCount(); i-- > 0;) {
            pending.push_back(node->GetChild(i));
        }
    }
    return hashes;
}

// Runs change on the track; for a track of a root node inside the root-change bracket,
// so that the root stays where it is.
template <typename Change>
void ChangeKeepingRoot(AnimTrack& track, Change&& change) {
    AnimNode* owner = track.GetOwner();
    if (owner == nullptr || owner->GetParent() != nullptr) {
        change();
        return;
    }
    // The state has to be saved before the change and handed back after it.
    std::unique_ptr<Transform> saved = owner->BeginRootChange();
    change();
    owner->EndRootChange(std::move(saved));
}

// A start time read as the signed clock value the tracks measure from.
double SignedTime(uint32_t time) {
    // A value above the i32 maximum becomes negative: 0xFFFFFFFF reads as −1.
    return static_cast<double>(static_cast<int32_t>(time));
}

}  // namespace

// Runs the action on the tracks the selector picks. A null selector takes the whole animation;
// with count 0 the selector points at one hash, whose node and descendants are taken; with a
// positive count it is an array of that many hashes, taken without their descendants. A block that
// is not loaded does nothing.
template <typename Action>
void AnimationPlayer::ForSelectedTracks(const ParamBlock* block, const uint32_t* selector,
                                        uint32_t count, Action&& action) {
    const LoadedAnimation* animation = FindAnimation(block);
    if (animation == nullptr) {
        return;
    }
    if (selector == nullptr) {
        for (AnimTrack* track : animation->tracks) {
            action(*track);
        }
        return;
    }
    std::vector<uint32_t> hashes = count == 0 ? SubtreeHashes(*animation->controller, *selector)
                                              : std::vector<uint32_t>(selector, selector + count);
    // Sorted for the binary search made per track below.
    std::sort(hashes.begin(), hashes.end());
    for (AnimTrack* track : animation->tracks) {
        const AnimNode* owner = track->GetOwner();
        if (owner != nullptr &&
            std::binary_search(hashes.begin(), hashes.end(), owner->GetNameHash())) {
            action(*track);
        }
    }
}

// The repetitions and the ended flag are reset only when a disabled track comes on; a track
// already playing keeps both.
void AnimationPlayer::EnableTrack(AnimTrack& track) {
    if (track.IsEnabled()) {
        return;
    }
    ChangeKeepingRoot(track, [&track] { track.SetEnabled(true); });
    track.SetRepetitionsLeft(1);
    track.SetEnded(false);
}

void AnimationPlayer::DisableTrack(AnimTrack& track) {
    if (track.IsEnabled()) {
        ChangeKeepingRoot(track, [&track] { track.SetEnabled(false); });
    }
}

void AnimationPlayer::SetTrackWeight(AnimTrack& track, float weight) {
    if (weight != track.GetWeight()) {
        ChangeKeepingRoot(track, [&track, weight] { track.SetWeight(weight); });
    }
}

// Advance computes frame = (time − start) × speed, so a new speed alone would make the track jump.
// From speed 1 to 2 at frame 100 with start 1000 the shift is 100 − 50 = 50; at time 1100 the new
// start 1050 gives 50 × 2 = 100 again.
void AnimationPlayer::SetTrackSpeed(AnimTrack& track, float speed) {
    if (speed != 0.0f) {
        // The start time moves so that the current frame stays where it is.
        const double frame = track.GetFrame();
        const double old = track.GetSpeed();
        if (old != 0.0) {
            const int32_t shift = TruncateToInt32(frame / old - frame / speed);
            track.SetStartTime(track.GetStartTime() + static_cast<uint32_t>(shift));
        } else {
            // A paused track's start time follows the clock and so stands for the present: start
            // 1000, frame 100 and speed 2 give 950, and at time 1000 the frame is again 100.
            const int32_t start = TruncateToInt32(SignedTime(track.GetStartTime()) - frame / speed);
            track.SetStartTime(static_cast<uint32_t>(start));
        }
    }
    track.SetSpeed(speed);
}

// A count of 0 or less ends the track at once instead of at its next wrap; the track stays
// enabled.
void AnimationPlayer::EndTrackIfNoRepetitions(AnimTrack& track) {
    if (track.GetRepetitionsLeft() < 1) {
        track.SetEnded(true);
        SendAnimMessage(&track, &EndedMessage());
    }
}

void AnimationPlayer::Play(const ParamBlock* block, uint32_t time, const uint32_t* selector,
                           uint32_t count) {
    ForSelectedTracks(block, selector, count, [this, time](AnimTrack& track) {
        track.SetStartTime(time);
        track.SetFrame(0);
        EnableTrack(track);
    });
}

void AnimationPlayer::PlayRepeated(const ParamBlock* block, uint32_t time, int32_t repetitions,
                                   const uint32_t* selector, uint32_t count) {
    ForSelectedTracks(block, selector, count, [this, time, repetitions](AnimTrack& track) {
        track.SetStartTime(time);
        track.SetFrame(0);
        EnableTrack(track);
        // Must follow EnableTrack, which sets the count to 1 on a track it switches on.
        track.SetRepetitionsLeft(repetitions);
        EndTrackIfNoRepetitions(track);
    });
}

void AnimationPlayer::Stop(const ParamBlock* block, const uint32_t* selector, uint32_t count) {
    ForSelectedTracks(block, selector, count, [this](AnimTrack& track) { DisableTrack(track); });
}

void AnimationPlayer::Resume(const ParamBlock* block, uint32_t time, const uint32_t* selector,
                             uint32_t count) {
    ForSelectedTracks(block, selector, count, [this, time](AnimTrack& track) {
        // Read before EnableTrack resets it, so that a stopped track goes on with the repetitions
        // it had left.
        const int32_t repetitions = track.GetRepetitionsLeft();
        track.SetStartTime(time - static_cast<uint32_t>(track.GetFrame()));
        EnableTrack(track);
        track.SetRepetitionsLeft(repetitions);
        EndTrackIfNoRepetitions(track);
    });
}

void AnimationPlayer::SetWeight(const ParamBlock* block, float weight, const uint32_t* selector,
                                uint32_t count) {
    ForSelectedTracks(block, selector, count,
                      [this, weight](AnimTrack& track) { SetTrackWeight(track, weight); });
}

void AnimationPlayer::ScaleWeight(const ParamBlock* block, float factor, const uint32_t* selector,
                                  uint32_t count) {
    ForSelectedTracks(block, selector, count, [this, factor](AnimTrack& track) {
        SetTrackWeight(track, track.GetWeight() * factor);
    });
}

void AnimationPlayer::SetSpeed(const ParamBlock* block, float speed, const uint32_t* selector,
                               uint32_t count) {
    ForSelectedTracks(block, selector, count,
                      [this, speed](AnimTrack& track) { SetTrackSpeed(track, speed); });
}

void AnimationPlayer::ScaleSpeed(const ParamBlock* block, float factor, const uint32_t* selector,
                                 uint32_t count) {
    // A factor of 0 pauses the tracks, and a later factor cannot restart them; SetSpeed can.
    ForSelectedTracks(block, selector, count, [this, factor](AnimTrack& track) {
        SetTrackSpeed(track, track.GetSpeed() * factor);
    });
}

void AnimationPlayer::SetLooping(const ParamBlock* block, bool looping, const uint32_t* selector,
                                 uint32_t count) {
    ForSelectedTracks(block, selector, count,
                      [looping](AnimTrack& track) { track.SetLooping(looping); });
}

void AnimationPlayer::SetPhase(const ParamBlock* block, float fraction, const uint32_t* selector,
                               uint32_t count) {
    ForSelectedTracks(block, selector, count, [fraction](AnimTrack& track) {
        const double speed = track.GetSpeed();
        if (speed == 0.0) {
            return;  // a paused track has no time to move
        }
        // The present is start + frame / speed, and the new start lies fraction × F / speed before
        // it. With start 1000, frame 50, speed 1, F 200 and fraction 0.5 it is 1050 − 100 = 950,
        // so Advance at 1050 gives frame 100.
        const double start = SignedTime(track.GetStartTime()) + track.GetFrame() / speed -
                             track.GetFrameCount() * static_cast<double>(fraction) / speed;
        track.SetStartTime(static_cast<uint32_t>(TruncateToInt32(start)));
    });
}

bool AnimationPlayer::HasLooped(const ParamBlock* block) const {
    // The first track answers for the whole animation, and a later Advance without a wrap turns
    // the answer back to false.
    const AnimTrack* track = GetFirstTrack(block);
    return track != nullptr && track->GetWrapCount() != 0;
}

bool AnimationPlayer::IsFinished(const ParamBlock* block) const {
    const AnimTrack* track = GetFirstTrack(block);
    return track != nullptr && track->HasEnded();
}

// ---------------------------------------------------------------------------------------
// Fades

float FadeRamp::Evaluate(uint32_t time, bool& finished) const {
    // The unsigned difference read as signed survives a wrap of the clock. It is negative before
    // the start time, where a ramp of positive duration holds its start weight.
    const int32_t elapsed = static_cast<int32_t>(time - startTime);
    finished = duration <= 0 || elapsed >= duration;
    if (finished) {
        return startWeight + delta;
    }
    const float t = elapsed > 0 ? static_cast<float>(elapsed) * reciprocalDuration : 0.0f;
    // From 0.8 to 0 over 400 ms, delta is −0.8; after 100 ms t is 0.25 and the weight 0.6.
    return delta * t + startWeight;
}

void AnimationPlayer::PushRamp(float startWeight, float endWeight, int32_t duration, uint32_t time,
                               const ParamBlock* animation) {
    // Evaluate finishes a ramp of duration 0 or less at once, so its reciprocal is not used.
    const float reciprocal = duration > 0 ? 1.0f / static_cast<float>(duration) : 0.0f;
    ramps_.push_front(
        {startWeight, endWeight - startWeight, reciprocal, time, animation, duration, false});
}

void AnimationPlayer::CrossFade(const ParamBlock* from, const ParamBlock* to, int32_t duration,
                                uint32_t time) {
    // The first track's weight stands for the whole animation. When from is not loaded nothing
    // happens, so to is not faded in either; to is not started here.
    const AnimTrack* first = GetFirstTrack(from);
    if (first == nullptr) {
        return;
    }
    const float weight = first->GetWeight();
    // Older ramps would go on writing weights to the same animations and compete with the new
    // ones.
    DropRamps(from);
    DropRamps(to);
    PushRamp(weight, 0.0f, duration, time, from);
    SetWeight(to, 0.0f);
    PushRamp(0.0f, 1.0f, duration, time, to);
}

void AnimationPlayer::UpdateRamps(uint32_t time) {
    // Handlers of the fade-finished message may fade, drop and add ramps: dropped ones
    // stay linked (marked) until the outermost walk ends, new ones go first and wait for
    // the next update.
    ++rampWalkDepth_;
    for (FadeRamp& ramp : ramps_) {
        if (ramp.removed) {
            continue;
        }
        bool finished = false;
        const float weight = ramp.Evaluate(time, finished);
        const ParamBlock* animation = ramp.animation;
        if (finished) {
            // Marked before the dispatch, so that a handler counting or dropping ramps already
            // finds this one gone.
            ramp.removed = true;
            AnimMessage message(MessageFadeFinished);
            message.parameter = MessageKeyOf(animation);
            Dispatch(&message, MessageKeyOf(this));
            if (weight <= 0.0f) {
                Stop(animation);
            }
        }
        // Runs after the handlers, so the ramp's weight overrides one they set on this animation.
        // If they unloaded it, Stop and SetWeight find no entry and do nothing.
        SetWeight(animation, weight);
    }
    // A handler may call UpdateRamps itself; freeing in the inner walk could remove the ramp the
    // outer one stands on.
    if (--rampWalkDepth_ == 0) {
        FreeDroppedRamps();
    }
}

void AnimationPlayer::DropRamps(const ParamBlock* block) {
    for (FadeRamp& ramp : ramps_) {
        if (ramp.animation == block) {
            ramp.removed = true;
        }
    }
    if (rampWalkDepth_ == 0) {
        FreeDroppedRamps();
    }
}

void AnimationPlayer::FreeDroppedRamps() {
    ramps_.remove_if([](const FadeRamp& ramp) { return ramp.removed; });
}

uint32_t AnimationPlayer::GetRampCount() const {
    return static_cast<uint32_t>(std::count_if(ramps_.begin(), ramps_.end(),
                                               [](const FadeRamp& ramp) { return !ramp.removed; }));
}

// ---------------------------------------------------------------------------------------
// Synchronisation

void AnimationPlayer::SyncTracks(const ParamBlock* master, const ParamBlock* slave,
                                 int32_t masterFrame, int32_t slaveFrame) {
    // Chooses the slave's speed so that it reaches slaveFrame when the master reaches masterFrame.
    // By then the slave has run d ms longer than the master. Starts 1000 and 900, frames 200 and
    // 150 and master speed 1 give 150 / (200 + 100) = 0.5; at time 1200 the slave stands at 300 ×
    // 0.5 = 150, provided it was at frame 0 here, where SetSpeed leaves its start time unmoved.
    const AnimTrack* m = GetFirstTrack(master);
    AnimTrack* s = GetFirstTrack(slave);
    if (m == nullptr || s == nullptr) {
        return;
    }
    // A paused master would not reach its frame; the new speed is read back through m below.
    if (m->GetSpeed() == 0.0f) {
        SetSpeed(master, 1.0f);
    }
    const auto d = static_cast<int32_t>(m->GetStartTime() - s->GetStartTime());
    const float den = static_cast<float>(masterFrame) + static_cast<float>(d) * m->GetSpeed();
    // With a zero denominator no finite speed fits: the slave keeps its speed and gets no event.
    if (den != 0.0f) {
        SetSpeed(slave, static_cast<float>(slaveFrame) * m->GetSpeed() / den);
        AddFrameEvent(s, kOneShotEventCode, slaveFrame);
    }
}
