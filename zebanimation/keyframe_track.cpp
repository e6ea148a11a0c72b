#include "zebanimation/transform_tracks.h"

#include <new>
#include <optional>

#include "zebanimation/object_pool.h"

namespace {

// Keys lo and hi = lo + 1 around a frame, or lo = hi = the last key past its frame.
struct KeyInterval {
    uint32_t lo;
    uint32_t hi;
};

// Bisection over a list of count ≥ 2 keys, in place in the block. A frame equal to a
// key's frame lies in the interval that ends there. Keys out of order still give some
// interval (the search always narrows).
template <typename FrameOf>
KeyInterval FindInterval(uint32_t count, int32_t frame, FrameOf frameOf) {
    if (frame > frameOf(count - 1)) {
        return {count - 1, count - 1};
    }
    uint32_t lo = 0;
    uint32_t hi = count - 1;
    while (hi - lo >= 2) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (frame <= frameOf(mid)) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return {lo, hi};
}

// The frame span of an interval, in 64 bits: key frames may lie anywhere in i32.
int64_t SpanOf(int32_t loFrame, int32_t hiFrame) {
    return int64_t{hiFrame} - loFrame;
}

// Where frame lies in an interval of positive span: 0 at key lo, 1 at key hi.
float FractionOf(int32_t frame, int32_t loFrame, int32_t hiFrame) {
    return static_cast<float>(int64_t{frame} - loFrame) /
           static_cast<float>(SpanOf(loFrame, hiFrame));
}

constexpr float kThird = 1.0f / 3.0f;
constexpr float kSixth = 1.0f / 6.0f;

}  // namespace

ObjectPool& KeyframeTrackPool() {
    static ObjectPool pool(PoolSlotSize<KeyframeTrack, SplineKeyframeTrack>,
                           PoolSlotAlignment<KeyframeTrack, SplineKeyframeTrack>);
    return pool;
}

AnimObject* CreateKeyframeTrack() {
    return PoolNew<KeyframeTrack>(KeyframeTrackPool());
}

AnimObject* CreateSplineKeyframeTrack() {
    return PoolNew<SplineKeyframeTrack>(KeyframeTrackPool());
}

void KeyframeTrack::Release() {
    ReleaseFrom(KeyframeTrackPool());
}

uint32_t KeyframeTrack::GetClassId() const {
    return kAnimClassKeyframeTrack;
}

uint32_t KeyframeTrack::GetKind() const {
    return kAnimKindTransformTrack;
}

void KeyframeTrack::Bind(ParamBlock* block, uint32_t item) {
    data_ = ParamBlock::GetItemData(block, item);
    frameCount_ = KeyframeDataView(data_).GetFrameCount();
    cachedInterval_ = kNoCachedInterval;
}

void KeyframeTrack::Evaluate(const void* rest) {
    const Transform& restValue = RestOrIdentity(rest);
    if (data_ == nullptr) {
        current_ = restValue;
        return;
    }
    const KeyframeDataView keys(data_);
    const int32_t frame = GetFrame();

    const uint32_t rotationCount = keys.GetRotationKeyCount();
    if (rotationCount == 0) {
        current_.rotation = restValue.rotation;
    } else if (rotationCount == 1) {
        current_.rotation = keys.GetRotationKey(0).rotation;
    } else {
        const KeyInterval interval = FindInterval(
            rotationCount, frame, [&](uint32_t i) { return keys.GetRotationKey(i).frame; });
        const RotationKey lo = keys.GetRotationKey(interval.lo);
        const RotationKey hi = keys.GetRotationKey(interval.hi);
        // Past the last key, or two keys on one frame: key hi as it is.
        current_.rotation = SpanOf(lo.frame, hi.frame) > 0
                                ? RotationBetween(keys, interval.lo, frame)
                                : hi.rotation;
    }

    const uint32_t positionCount = keys.GetPositionKeyCount();
    if (positionCount == 0) {
        current_.position = restValue.position;
    } else if (positionCount == 1) {
        current_.position = keys.GetPositionKey(0).position;
    } else {
        const KeyInterval interval = FindInterval(
            positionCount, frame, [&](uint32_t i) { return keys.GetPositionKey(i).frame; });
        const PositionKey lo = keys.GetPositionKey(interval.lo);
        const PositionKey hi = keys.GetPositionKey(interval.hi);
        current_.position = SpanOf(lo.frame, hi.frame) > 0
                                ? PositionBetween(keys, interval.lo, frame)
                                : hi.position;
    }
}

Quaternion KeyframeTrack::RotationBetween(const KeyframeDataView& keys, uint32_t lo,
                                          int32_t frame) {
    const RotationKey from = keys.GetRotationKey(lo);
    const RotationKey to = keys.GetRotationKey(lo + 1);
    // The case, the angle and the reciprocal span are worked out once per interval.
    if (cachedInterval_ != lo + 1) {
        cachedInterval_ = lo + 1;
        reciprocalSpan_ = 1.0f / static_cast<float>(SpanOf(from.frame, to.frame));
        slerp_ = Quaternion::PrepareSlerp(from.rotation, to.rotation);
    }
    const float t = static_cast<float>(int64_t{frame} - from.frame) * reciprocalSpan_;
    return Quaternion::SlerpPrepared(from.rotation, to.rotation, slerp_, t);
}

Vector3 KeyframeTrack::PositionBetween(const KeyframeDataView& keys, uint32_t lo,
                                       int32_t frame) const {
    const PositionKey from = keys.GetPositionKey(lo);
    const PositionKey to = keys.GetPositionKey(lo + 1);
    return Vector3::Lerp(from.position, to.position, FractionOf(frame, from.frame, to.frame));
}

uint32_t SplineKeyframeTrack::GetClassId() const {
    return kAnimClassSplineKeyframeTrack;
}

Quaternion SplineKeyframeTrack::RotationBetween(const KeyframeDataView& keys, uint32_t lo,
                                                int32_t frame) {
    const uint32_t count = keys.GetRotationKeyCount();
    const uint32_t hi = lo + 1;
    const RotationKey from = keys.GetRotationKey(lo);
    const RotationKey to = keys.GetRotationKey(hi);
    const Quaternion& q1 = from.rotation;
    const Quaternion& q2 = to.rotation;
    // On a looping track the last key repeats the first, so the neighbours across the
    // loop are keys count − 2 and 1.
    std::optional<Quaternion> previous;
    if (lo > 0) {
        previous = keys.GetRotationKey(lo - 1).rotation;
    } else if (IsLooping()) {
        previous = keys.GetRotationKey(count - 2).rotation;
    }
    std::optional<Quaternion> next;
    if (hi < count - 1) {
        next = keys.GetRotationKey(hi + 1).rotation;
    } else if (IsLooping()) {
        next = keys.GetRotationKey(1).rotation;
    }
    const Quaternion a = previous ? q1 + (q2 - *previous) * kSixth : q1 + (q2 - q1) * kThird;
    const Quaternion b = next ? q2 - (*next - q1) * kSixth : q2 + (q1 - q2) * kThird;

    // The Bézier curve q1, a, b, q2 by repeated spherical interpolation.
    const float t = FractionOf(frame, from.frame, to.frame);
    const Quaternion c = Quaternion::Slerp(q1, a, t);
    const Quaternion d = Quaternion::Slerp(a, b, t);
    const Quaternion e = Quaternion::Slerp(b, q2, t);
    return Quaternion::Slerp(Quaternion::Slerp(c, d, t), Quaternion::Slerp(d, e, t), t);
}

Vector3 SplineKeyframeTrack::PositionBetween(const KeyframeDataView& keys, uint32_t lo,
                                             int32_t frame) const {
    const uint32_t count = keys.GetPositionKeyCount();
    const uint32_t hi = lo + 1;
    const PositionKey from = keys.GetPositionKey(lo);
    const PositionKey to = keys.GetPositionKey(hi);
    const Vector3& p1 = from.position;
    const Vector3& p2 = to.position;
    // Catmull-Rom tangents, the chord where the list ends (never across a loop).
    const Vector3 startTangent =
        lo > 0 ? (p2 - keys.GetPositionKey(lo - 1).position) * 0.5f : p2 - p1;
    const Vector3 endTangent =
        hi < count - 1 ? (keys.GetPositionKey(hi + 1).position - p1) * 0.5f : p2 - p1;

    // Cubic Hermite basis with s = 1 − t.
    const float t = FractionOf(frame, from.frame, to.frame);
    const float s = 1.0f - t;
    return p1 * (s * s * (3.0f * t + s)) + startTangent * (s * s * t) - endTangent * (s * t * t) +
           p2 * (t * t * (3.0f * s + t));
}
