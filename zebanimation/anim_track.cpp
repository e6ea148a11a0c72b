#include "zebanimation/anim_track.h"

#include <cmath>
#include <limits>

#include "zebanimation/anim_node.h"
#include "zebanimation/message_dispatcher.h"

namespace {

int32_t ClampToInt32(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

}  // namespace

int32_t TruncateToInt32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value <= std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

AnimTrack::~AnimTrack() {
    FrameEvent* event = events_;
    while (event != nullptr) {
        FrameEvent* next = event->next;
        delete event;
        event = next;
    }
}

void AnimTrack::Init(AnimNode* owner, uint32_t priority, float weight, float speed, bool looping) {
    owner_ = owner;
    priority_ = priority;
    weight_ = weight;
    speed_ = speed;
    looping_ = looping;
    frame_ = 0;
    startTime_ = 0;
}

void AnimTrack::InsertAfter(AnimTrack* track) {
    track->next_ = next_;
    next_ = track;
}

void AnimTrack::RemoveNext() {
    if (next_ != nullptr) {
        AnimTrack* removed = next_;
        next_ = removed->next_;
        removed->next_ = nullptr;
    }
}

int32_t AnimTrack::FrameAt(uint32_t time) const {
    // The clock wraps as u32; the elapsed time is the signed difference.
    const auto elapsed = static_cast<int32_t>(time - startTime_);
    return TruncateToInt32(static_cast<double>(elapsed) * speed_);
}

void AnimTrack::Advance(uint32_t time) {
    if (speed_ == 0.0f) {
        startTime_ = time;  // paused: the frame stays where it is
        return;
    }
    const int32_t frameCount = GetFrameCount();
    const int32_t old = frame_;
    int32_t frame = FrameAt(time);
    wraps_ = 0;
    if (frame >= 0 && frame <= frameCount) {
        if (speed_ > 0.0f) {
            FireFrameEvents(old, frame);
        } else {
            FireFrameEvents(frame, old);
        }
    } else if (!looping_) {
        frame = LeaveRange(frame, old, frameCount);
    } else if (frameCount <= 0) {
        frame = 0;  // a one-frame pose has no cycle to wrap by
    } else if (frame > frameCount) {
        frame = WrapForwards(frame, old, frameCount);
    } else {
        frame = WrapBackwards(frame, old, frameCount);
    }
    frame_ = frame;
    EvaluateAtOwnerRest();
}

int32_t AnimTrack::LeaveRange(int32_t frame, int32_t old, int32_t frameCount) {
    // The events up to the end go out on the update that leaves the range only; the
    // ended message on every update that finds the track past its end.
    const bool leaving = !ended_;
    if (frame < 0) {
        if (leaving) {
            FireFrameEvents(0, old);
        }
        frame = 0;
    } else {
        if (leaving) {
            FireFrameEvents(old, frameCount);
        }
        frame = frameCount;
    }
    ended_ = true;
    SendAnimMessage(this, &EndedMessage());
    return frame;
}

int32_t AnimTrack::WrapForwards(int32_t frame, int32_t old, int32_t frameCount) {
    // frame > frameCount ≥ 1: the fewest whole cycles that bring it back into range.
    const int64_t wraps = (int64_t{frame} - 1) / frameCount;
    const int32_t wrapped = static_cast<int32_t>(frame - wraps * frameCount);
    const int64_t cycleTime = TruncateToInt32(static_cast<double>(frameCount) / speed_);
    startTime_ += static_cast<uint32_t>(static_cast<uint64_t>(wraps * cycleTime));
    FireWholeCycles(wraps - 1, frameCount);
    FireFrameEvents(old, frameCount);
    FireFrameEvents(0, wrapped);
    CountWraps(wraps);
    return wrapped;
}

int32_t AnimTrack::WrapBackwards(int32_t frame, int32_t old, int32_t frameCount) {
    // frame < 0 < frameCount: the fewest whole cycles that bring it back into range.
    const int64_t wraps = (frameCount - int64_t{frame} - 1) / frameCount;
    const int32_t wrapped = static_cast<int32_t>(frame + wraps * frameCount);
    const int64_t cycleTime = TruncateToInt32(static_cast<double>(frameCount) / speed_);
    startTime_ -= static_cast<uint32_t>(static_cast<uint64_t>(wraps * cycleTime));
    FireWholeCycles(wraps - 1, frameCount);
    FireFrameEvents(0, old);
    FireFrameEvents(wrapped, frameCount);
    CountWraps(wraps);
    return wrapped;
}

void AnimTrack::FireWholeCycles(int64_t cycles, int32_t frameCount) {
    // A track without events skips the walk, however many cycles one step covers.
    for (int64_t i = 0; i < cycles && events_ != nullptr; ++i) {
        FireFrameEvents(0, frameCount);
    }
}

void AnimTrack::CountWraps(int64_t wraps) {
    wraps_ = ClampToInt32(wraps);
    repetitionsLeft_ = ClampToInt32(int64_t{repetitionsLeft_} - wraps);
    if (repetitionsLeft_ < 1) {
        ended_ = true;
        SendAnimMessage(this, &EndedMessage());
    }
    SendAnimMessage(this, &LoopedMessage());
}

void AnimTrack::AdvanceClamped(uint32_t time) {
    AdvanceOutsideRange(time, false);
}

void AnimTrack::AdvanceWrapped(uint32_t time) {
    AdvanceOutsideRange(time, true);
}

void AnimTrack::AdvanceOutsideRange(uint32_t time, bool toOtherEnd) {
    if (speed_ == 0.0f) {
        startTime_ = time;
        return;
    }
    const int32_t frameCount = GetFrameCount();
    int32_t frame = FrameAt(time);
    if (frame >= 0 && frame <= frameCount) {
        wrapped_ = false;
        Advance(time);
        return;
    }
    const bool pastStart = frame < 0;
    const bool toStart = toOtherEnd ? !pastStart : pastStart;
    frame = toStart ? 0 : frameCount;
    // The clamped variant reports the clamp; the wrapped one clears the flag again.
    wrapped_ = !toOtherEnd;
    frame_ = frame;
    EvaluateAtOwnerRest();
}

void AnimTrack::EvaluateAtOwnerRest() {
    Evaluate(owner_ != nullptr ? owner_->GetRestValue() : nullptr);
}

void AnimTrack::FireFrameEvents(int32_t first, int32_t last) {
    // Events removed while the scan runs stay linked (marked) until the outermost scan
    // ends, so the cursor and the scans further up the stack stay valid.
    struct ScanScope {
        explicit ScanScope(AnimTrack& owner) : track(owner) { ++track.eventScanDepth_; }
        ~ScanScope() {
            if (--track.eventScanDepth_ == 0 && track.hasRemovedEvents_) {
                track.FreeRemovedEvents();
            }
        }
        ScanScope(const ScanScope&) = delete;
        ScanScope& operator=(const ScanScope&) = delete;
        AnimTrack& track;
    };
    const ScanScope scope(*this);
    for (FrameEvent* event = events_; event != nullptr; event = event->next) {
        if (event->removed || event->frame < first || event->frame > last) {
            continue;
        }
        // The frame-event message carries the event's code as its id while it is sent.
        AnimMessage& message = FrameEventMessage();
        message.id = event->code;
        SendAnimMessage(this, &message);
        message.id = MessageFrameEvent;
        if (event->code == kOneShotEventCode) {
            RemoveFrameEvents(kOneShotEventCode, event->frame);
        }
    }
}

void AnimTrack::RemoveFrameEvents(uint32_t code, int32_t frame) {
    FrameEvent** link = &events_;
    while (*link != nullptr) {
        FrameEvent* event = *link;
        if (event->removed || event->code != code || event->frame != frame) {
            link = &event->next;
        } else if (eventScanDepth_ > 0) {
            event->removed = true;
            hasRemovedEvents_ = true;
            link = &event->next;
        } else {
            *link = event->next;
            delete event;
        }
    }
}

void AnimTrack::FreeRemovedEvents() {
    hasRemovedEvents_ = false;
    FrameEvent** link = &events_;
    while (*link != nullptr) {
        FrameEvent* event = *link;
        if (event->removed) {
            *link = event->next;
            delete event;
        } else {
            link = &event->next;
        }
    }
}

void AddFrameEvent(AnimTrack* track, uint32_t code, int32_t frame) {
    track->events_ = new FrameEvent{frame, code, track->events_, false};
}
