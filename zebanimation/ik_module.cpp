// The IK module's controller and target track, and the target weights.
#include "zebanimation/ik_module.h"

#include <cmath>
#include <cstddef>
#include <new>
#include <numbers>

namespace {

constexpr double kHalfTurn = std::numbers::pi;

IkTargetValue& AsValue(void* value) {
    return *static_cast<IkTargetValue*>(value);
}

const IkTargetValue& AsValue(const void* value) {
    return *static_cast<const IkTargetValue*>(value);
}

// Kept in the payload's message record: OnMessage sets the two fading states, and MessageWeight
// moves 1 on to 2 and 3 on to 4 once the fade's length has passed.
enum FadeState : uint32_t {
    kFadeNone = 0,
    kFadingIn = 1,
    kFadeHeld = 2,
    kFadingOut = 3,
    kFadeDone = 4,
};

// Whether time lies past start + length; a length ≤ 0 has passed at once.
bool FadeOver(int32_t time, int32_t start, int32_t length) {
    // The sum is taken in 64 bits, so a start near the int32_t limit cannot overflow. At exactly
    // start + length the fade still runs, and its ramp gives the end weight itself.
    return length <= 0 || int64_t{time} > int64_t{start} + length;
}

// Moves a finished fade on first, then reads the weight from the resulting state. With
// lastMessageTime 1000 and fadeInLength 200, time 1050 gives 0.25 and time 1201 switches to held
// and gives 1. The new state is written into message, so a caller working on a copy must store it
// back.
double MessageWeight(IkMessageData& message, int32_t time) {
    const int32_t t0 = message.lastMessageTime;
    if (message.fadeState == kFadingIn && FadeOver(time, t0, message.fadeInLength)) {
        message.fadeState = kFadeHeld;
    }
    if (message.fadeState == kFadingOut && FadeOver(time, t0, message.fadeOutLength)) {
        message.fadeState = kFadeDone;
    }
    const double elapsed = double(time) - double(t0);
    switch (message.fadeState) {
        case kFadingIn:
            // The length is positive here: FadeOver has already ended a fade whose length is 0 or
            // less.
            return elapsed / message.fadeInLength;
        case kFadeHeld:
            return 1.0;
        case kFadingOut:
            return 1.0 - elapsed / message.fadeOutLength;
        default:
            return 0.0;
    }
}

// A trapezoid over four times. With 100, 200, 500, 600: time 150 gives 0.5, 200 to 500 give 1, 575
// gives 0.25, and 600 or later gives 0.
double IntervalWeight(const IkIntervalData& interval, int32_t time) {
    const int32_t* t = interval.times;
    // Each ramp is entered only when its span is positive, so no division is by zero.
    if (time < t[0]) {
        return 0.0;
    }
    if (time < t[1]) {
        return (double(time) - t[0]) / (double(t[1]) - t[0]);
    }
    if (time < t[2]) {
        return 1.0;
    }
    if (time < t[3]) {
        return 1.0 - (double(time) - t[2]) / (double(t[3]) - t[2]);
    }
    return 0.0;
}

}  // namespace

// The payload is not const because message mode may advance its fade state. An unknown mode weighs
// 0, which makes the chain's SolveStep return at once.
double IkWeight(IkTargetDef& payload, int32_t time) {
    switch (payload.mode) {
        case IkModeToggle:
            return payload.toggle.on != 0 ? 1.0 : 0.0;
        case IkModeMessage:
            return MessageWeight(payload.message, time);
        case IkModeInterval:
            return IntervalWeight(payload.interval, time);
        default:
            return 0.0;
    }
}

// Mixes value into out with share t, leaving 1 − t for what out held. The absolute flag of out is
// not touched.
void BlendIkTargetValue(IkTargetValue& out, const IkTargetValue& value, float t) {
    out.weight = t * value.weight + (1.0 - t) * out.weight;
    out.point = value.point * t + out.point * (1.0f - t);
    // The short way round: the two angles brought within half a turn of each other.
    const double a1 = std::fmod(double(value.angle), kIkFullTurn);
    double a0 = std::fmod(double(out.angle), kIkFullTurn);
    if (a0 < a1) {
        // In degrees, value 350 and out 10: out becomes 370, so t = 0.5 gives 360 rather than 180.
        a0 += kIkFullTurn;
    }
    if (a0 - a1 >= kHalfTurn) {
        // The other case, value 10 and out 350: the gap of 340 is at least half a turn, so out
        // becomes −10 and t = 0.5 gives 0.
        a0 -= kIkFullTurn;
    }
    out.angle = float(a1 * t + (1.0 - t) * a0);
}

// ---------------------------------------------------------------------------------------
// IkController

AnimObject* CreateIkController() {
    return new (std::nothrow) IkController();
}

IkController::IkController() {
    // Set only while Evaluate walks the chains: a skeleton node's update of its linked
    // chain node must not go on into the chains below it.
    SetRecursiveUpdate(false);
}

IkController::~IkController() {
    // Bones linked by BindSkeleton point at this controller's nodes, so the links are cut before
    // the controller goes.
    if (AnimController* skeleton = GetPartner()) {
        UnlinkSkeleton(skeleton);
    }
}

void IkController::Evaluate(uint32_t time) {
    SetRecursiveUpdate(true);
    SolveIkChain(GetRoot(), time, nullptr);
    SetRecursiveUpdate(false);
}

// Goes depth first, solving a chain before those below it, so a lower chain starts from the bone
// transforms its ancestors have just written.
void IkController::SolveIkChain(AnimNode* node, uint32_t time, AnimNode* parent) {
    if (node == nullptr) {
        return;
    }
    // The root entry only groups the chains: it is neither updated nor solved, but its children
    // are still visited.
    if (node->GetNameHash() != kIkRootEntryHash) {
        node->Update(time, parent);
        if (node->GetFirstTrack() != nullptr) {
            static_cast<IkChainNode*>(node)->SolveStep();
        }
    }
    for (uint32_t i = 0; i < node->GetChildCount(); ++i) {
        SolveIkChain(node->GetChild(i), time, nullptr);
    }
}

void IkController::BindSkeleton(AnimController* skeleton) {
    if (skeleton == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < GetNodeCount(); ++i) {
        AnimNode* node = GetNode(i);
        // Chain nodes and bones are paired by name hash; a node without a matching bone stays
        // unlinked.
        if (AnimNode* bone = skeleton->FindNode(node->GetNameHash())) {
            bone->SetLinkedNode(node);
        }
    }
}

void IkController::UnbindPartner() {
    if (AnimController* skeleton = GetPartner()) {
        UnlinkSkeleton(skeleton);
    }
    for (uint32_t i = 0; i < GetNodeCount(); ++i) {
        // Drops the cached bones and solver even when there is no partner, so the next weighted
        // solve sets the chain up again, including one marked invalid before.
        static_cast<IkChainNode*>(GetNode(i))->ForgetSkeleton();
    }
}

void IkController::UnlinkSkeleton(AnimController* skeleton) {
    for (uint32_t i = 0; i < GetNodeCount(); ++i) {
        AnimNode* node = GetNode(i);
        AnimNode* bone = skeleton->FindNode(node->GetNameHash());
        // The bone may have been linked to another node since, and that link must stay.
        if (bone != nullptr && bone->GetLinkedNode() == node) {
            bone->ClearLinkedNode();
        }
    }
}

// ---------------------------------------------------------------------------------------
// IkTargetTrack

AnimObject* CreateIkTargetTrack() {
    return new (std::nothrow) IkTargetTrack();
}

void IkTargetTrack::Release() {
    // The dispatcher was given this object's pointer in Bind, so it is removed before the release
    // that may free the object.
    MessageDispatcher::RemoveHandler(this);
    AnimObject::Release();
}

void* IkTargetTrack::CreateValue() const {
    return new (std::nothrow) IkTargetValue();
}

void IkTargetTrack::DestroyValue(void* value) const {
    delete static_cast<IkTargetValue*>(value);
}

void IkTargetTrack::GetValue(void* out) const {
    AsValue(out) = current_;
}

void IkTargetTrack::Blend(void* accumulator, float weight) const {
    BlendIkTargetValue(AsValue(accumulator), current_, weight);
}

void IkTargetTrack::CopyValue(void* destination, const void* source) const {
    AsValue(destination) = AsValue(source);
}

// The absolute flag keeps its value; at weight 0 SolveStep returns before reading it.
void IkTargetTrack::SetIdentity(void* value) const {
    IkTargetValue& v = AsValue(value);
    v.weight = 0.0;
    v.point = Vector3(0.0f, 0.0f, 0.0f);
    v.angle = 0.0f;
}

void IkTargetTrack::Bind(ParamBlock* block, uint32_t item) {
    MessageDispatcher::RemoveHandler(this);  // a second binding replaces the first
    // payload_ points at the block's own data, while LoadPayload gives a copy, so changes to the
    // copy count only once stored back.
    payload_ = ParamBlock::GetItemData(block, item);
    const IkTargetDef def = LoadPayload();
    // Only a MESSAGE record has message ids: in the other modes those bytes are times
    // or padding, and the fade state the receiver writes would overwrite them.
    if (def.mode != IkModeMessage) {
        return;
    }
    MessageDispatcher::RegisterReceiver(def.message.startMessageHash, this, 0,
                                        MessageDispatcher::kAnyNode);
    // Equal ids need one registration only, since OnMessage tests each message against both.
    if (def.message.stopMessageHash != def.message.startMessageHash) {
        MessageDispatcher::RegisterReceiver(def.message.stopMessageHash, this, 0,
                                            MessageDispatcher::kAnyNode);
    }
}

void IkTargetTrack::OnMessage(AnimMessage* message) {
    if (payload_ == nullptr) {
        return;
    }
    IkTargetDef def = LoadPayload();
    if (def.mode != IkModeMessage) {
        return;
    }
    if (message->id == def.message.startMessageHash) {
        def.message.fadeState = kFadingIn;
        // Fades are timed by GetFrame, the same clock Evaluate passes to IkWeight.
        def.message.lastMessageTime = GetFrame();
    }
    if (message->id == def.message.stopMessageHash) {
        def.message.fadeState = kFadingOut;
        def.message.lastMessageTime = GetFrame();
    }
    // Only the message part is written back, leaving the rest of the record, such as the point, as
    // it stands in the block.
    StoreBlockValue(payload_ + offsetof(IkTargetDef, message), def.message);
}

void IkTargetTrack::Evaluate(const void* /*rest*/) {
    if (payload_ == nullptr) {
        return;
    }
    // Loaded anew on each evaluation, so a point changed in the block while the track runs takes
    // effect.
    IkTargetDef def = LoadPayload();
    current_.weight = IkWeight(def, GetFrame());
    if (def.mode == IkModeMessage) {
        // Keeps the state MessageWeight may have advanced in the copy; the weighting changes no
        // other field.
        StoreBlockValue(payload_ + offsetof(IkTargetDef, message.fadeState), def.message.fadeState);
    }
    if (def.pointKind == 0) {
        current_.point = def.point;
    }
    current_.angle = def.angle;
    // A non-zero pointKind leaves the current point alone and always marks it absolute. With 0,
    // the record's flag decides whether SolveStep adds the end bone's position to the point.
    current_.absolute = def.pointKind != 0 ? 1 : def.absolute;
}
