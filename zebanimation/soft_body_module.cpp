/*
 * Makes the vertices of a bone trail their skinned positions at a fixed distance from anchor
 * vertices. UpdateMatrix brings the current value into params_, which Deform works from, so it
 * belongs before Deform. The first Deform that succeeds runs SetUp and stores starting positions;
 * later ones run Step, which carries each vertex on from previous_. Both number the vertices by
 * walking the same ranges in the same order, and that numbering k ties previous_, anchors_ and
 * restLengths_ together.
 */
#include "zebanimation/soft_body_module.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "platform/base/random.h"
#include "zebanimation/nearest_point_index.h"
#include "zebanimation/vertex_stream.h"

namespace {

const SoftBodyParams& AsParams(const void* value) {
    return *static_cast<const SoftBodyParams*>(value);
}

// The relaxation towards the skinned position: the previous position keeps 98 %, or,
// when the surface test pushes it back inside, 90 %.
constexpr float kKeepScaled = 49.000004f;
// Pairs with the factor above so the weights sum to about 1: previous 10 and skinned 20 give (490
// + 20) × 0.02 = 10.2. The inside pair gives (90 + 20) × 0.1 = 11, a faster return.
constexpr float kKeepSum = 0.02f;
constexpr float kInsideKeepScaled = 9.0f;
constexpr float kInsideKeepSum = 0.1f;

bool IsFinite(const Vector3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

// Null when the allocation fails, as in the two functions below.
AnimObject* CreateSoftBodyController() {
    return new (std::nothrow) SoftBodyController();
}

AnimObject* CreateSoftBodyNode() {
    return new (std::nothrow) SoftBodyNode();
}

AnimObject* CreateSoftBodyTrack() {
    return new (std::nothrow) SoftBodyTrack();
}

// The order must match Deform, which takes inputs[0] as the deformed stream and inputs[1] as the
// rest stream.
uint32_t SoftBodyController::GetChannelType(uint32_t index) const {
    switch (index) {
        case 0:
            return kChannelDeformedVertices;
        case 1:
            return kChannelRestVertices;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------------------
// SoftBodyNode

void SoftBodyNode::UpdateMatrix() {
    // Without a value the earlier parameters stay. A plane that changes after the set-up does not
    // move the anchors, but a zero normal still stops Deform.
    if (const void* value = GetValue()) {
        params_ = AsParams(value);
    }
}

void SoftBodyNode::InitRestValue() {
    const AnimTrack* provider = GetProvider();
    if (provider != nullptr && restValue_ != nullptr) {
        const SoftBodyParams defaults = DefaultSoftBodyParams();
        provider->CopyValue(restValue_, &defaults);
    }
}

void SoftBodyNode::Deform(VertexStream* const* inputs, VertexStream* output, uint32_t inputCount,
                          AnimNode* /*parameterSource*/) {
    if (inputs == nullptr || inputCount < 2 || inputs[0] == nullptr || inputs[1] == nullptr ||
        output == nullptr) {
        return;
    }
    const VertexStream& deformed = *inputs[0];
    const VertexStream& rest = *inputs[1];
    if (deformed.ranges == nullptr || deformed.data == nullptr || rest.data == nullptr ||
        output->data == nullptr) {
        return;
    }
    if (params_.planeNormal.LengthSquared() == 0.0f) {
        return;  // no plane: nothing hangs from anything
    }
    const uint32_t limit = std::min({deformed.vertexCount, rest.vertexCount, output->vertexCount});
    // An empty previous_ means not set up yet. SetUp leaves it empty when it fails, so the next
    // call tries again.
    if (previous_.empty()) {
        if (SetUp(deformed, rest, limit)) {
            uint32_t k = 0;
            ForEachBoneRecord(*deformed.ranges, GetNameHash(), limit,
                              [&](uint32_t j) { previous_[k++] = output->data[j].position; });
        }
        return;
    }
    Step(deformed, *output, limit);
}

// Also false when the node's bone has no record below limit. The arrays are filled only after both
// checks have passed.
bool SoftBodyNode::SetUp(const VertexStream& deformed, const VertexStream& rest, uint32_t limit) {
    const Vector3 n = params_.planeNormal.Unit();
    if (n.LengthSquared() == 0.0f) {
        return false;
    }
    params_.planeNormal = n;
    const Vector3 planePoint = params_.planePoint;

    std::vector<uint32_t> records;
    ForEachBoneRecord(*deformed.ranges, GetNameHash(), limit,
                      [&](uint32_t j) { records.push_back(j); });
    if (records.empty()) {
        return false;
    }
    const auto count = static_cast<uint32_t>(records.size());

    // The foot of each rest position on the plane, and the vertices strictly below it
    // (only those with a finite foot can be compared by distance).
    std::vector<Vector3> projected(count);
    std::vector<uint32_t> below;
    std::vector<bool> isBelow(count, false);
    for (uint32_t k = 0; k < count; ++k) {
        const Vector3& q = rest.data[records[k]].position;
        // With n = (0, 1, 0) and a plane point at height 10, q = (3, 7, 0) has distance −3 and
        // foot (3, 10, 0), so it counts as below. A point on the plane does not.
        projected[k] = q - n * Vector3::Dot(q - planePoint, n);
        if (Vector3::Dot(q - projected[k], n) < 0.0f && IsFinite(projected[k])) {
            isBelow[k] = true;
            below.push_back(k);
        }
    }

    anchors_.assign(count, 0);
    restLengths_.assign(count, 0.0f);
    const NearestPointIndex nearest(projected, below);
    for (uint32_t k = 0; k < count; ++k) {
        // A vertex below the plane, or one with nothing below to hang from, is its own
        // anchor: rest length 0, it follows its skinned position.
        const uint32_t m = isBelow[k] ? k : nearest.Find(projected[k]);
        // The search works in vertex numbers k; records[] turns the result into a record index,
        // which Step can use on the stream directly.
        const uint32_t anchor = records[m == NearestPointIndex::kNoPoint ? k : m];
        anchors_[k] = anchor;
        restLengths_[k] = (rest.data[records[k]].position - rest.data[anchor].position).Length();
    }
    // The zeros only give the array its size, which also marks the node as set up; Deform
    // overwrites them at once with the output positions.
    previous_.assign(count, Vector3(0.0f, 0.0f, 0.0f));
    vertexCount_ = count;
    return true;
}

void SoftBodyNode::Step(const VertexStream& deformed, VertexStream& output, uint32_t limit) {
    const SoftBodyParams& p = params_;
    const bool surfaceTest = p.surfaceTest != 0;
    const VertexRecord* in = deformed.data;
    VertexRecord* out = output.data;
    uint32_t k = 0;
    ForEachBoneRecord(*deformed.ranges, GetNameHash(), limit, [&](uint32_t j) {
        if (k >= vertexCount_) {
            return;  // the ranges grew since the set-up: the new records are not ours
        }
        const uint32_t vertex = k++;
        // Drawn before the anchor check, so a skipped vertex uses up a number too. One s scales
        // all three components, so the random force varies in size along a fixed line.
        const float s = static_cast<float>(KorvelRand()) * kRandomUnitScale;
        const uint32_t anchor = anchors_[vertex];
        // k has already advanced, so the vertices after a skipped one keep their own anchors.
        if (anchor >= limit) {
            return;  // a stream shrank under its anchor
        }
        Vector3& previous = previous_[vertex];
        const Vector3 skinned = in[j].position;
        const Vector3 normal = in[j].normal;
        Vector3 force = p.constantForce + p.randomForce * s;
        Vector3 relaxed = (previous * kKeepScaled + skinned) * kKeepSum;
        if (surfaceTest) {
            // Tests against the plane through the skinned position, facing along its normal: on or
            // outside it the vertex is pushed outwards, behind it the vertex is drawn back faster.
            if (Vector3::Dot(relaxed - skinned, normal) >= 0.0f) {
                force += normal * p.normalPush;
            } else {
                relaxed = (previous * kInsideKeepScaled + skinned) * kInsideKeepSum;
            }
        }
        const Vector3 moved = force + relaxed;
        // Reading anchors from a stream being written works while the ranges stay as set up: an
        // anchor is its own anchor with rest length 0, so its step puts it back on its skinned
        // position.
        const Vector3 anchorPosition = in[anchor].position;
        const Vector3 reach = moved - anchorPosition;
        const float length = reach.Length();
        if (length != 0.0f) {
            // Keeps the direction from the anchor but forces the distance: a reach of (0, −8, 0)
            // with rest length 2 is scaled by 0.25 to (0, −2, 0).
            out[j].position = anchorPosition + reach * (restLengths_[vertex] / length);
        }
        // Stored after the distance is forced, so the next step starts from the position actually
        // shown.
        previous = out[j].position;
        // Read again: when the output is the input stream, this is the position just
        // written, and the normal comes out zero.
        Vector3 lag = previous - in[j].position;
        const float lagLength = lag.Length();
        if (lagLength != 0.0f) {
            lag = Vector3(lag.x / lagLength, lag.y / lagLength, lag.z / lagLength);
        }
        out[j].normal = lag;
    });
}

// ---------------------------------------------------------------------------------------
// SoftBodyTrack

void BlendSoftBodyParams(SoftBodyParams& acc, const SoftBodyParams& params, float weight) {
    // Weight 0 keeps acc and 1 takes params: pushes 2 and 6 at 0.25 give 3.
    acc.normalPush = (1.0f - weight) * acc.normalPush + weight * params.normalPush;
    acc.constantForce = Vector3::Lerp(acc.constantForce, params.constantForce, weight);
    acc.randomForce = Vector3::Lerp(acc.randomForce, params.randomForce, weight);
}
