// The player's loading side: loaded animations, the controller list, partners, vertex
// stream wiring, the update and root motion. Playback and fades: animation_playback.cpp.
#include "zebanimation/animation_player.h"

#include <algorithm>

#include "app/datafiles/error_code.h"
#include "zebanimation/anim_class_registry.h"
#include "zebanimation/anim_controller.h"
#include "zebanimation/anim_node.h"
#include "zebanimation/anim_track.h"
#include "zebanimation/param_block.h"
#include "zebanimation/skeleton.h"
#include "zebanimation/vertex_stream.h"

namespace {

bool ReadsChannelOf(const AnimController& reader, uint32_t type) {
    return reader.AcceptsChannel(type, kVertexStreamChannelMask);
}

// The row that makes objects of the class, else the first row of the kind.
const AnimClassRow* RowOfClassOrKind(uint32_t classId, uint32_t kind) {
    const AnimClassRow* row = AnimClassRegistry::Find(classId);
    return row != nullptr ? row : AnimClassRegistry::FindByKind(kind);
}

}  // namespace

uintptr_t AnimationPlayer::KeyOfAnimation(const LoadedAnimation& animation) {
    return reinterpret_cast<uintptr_t>(animation.block);
}

AnimationPlayer::~AnimationPlayer() {
    // RemoveAnimation also deletes a host that loses its last animation, together with the streams
    // nothing else uses.
    for (uint32_t slot = 0; slot < AnimationTable::kSlots; ++slot) {
        if (const LoadedAnimation* animation = animations_.GetSlotEntry(slot)) {
            RemoveAnimation(animation->block);
        }
    }
    ramps_.clear();
    // Controllers take their streams with them; these are left only when a controller
    // was attached by hand and never removed.
    for (VertexStream* stream : streams_) {
        VertexStreamDestroy(stream);
    }
    for (VertexStream* stream : replaced_) {
        VertexStreamDestroy(stream);
    }
}

// ---------------------------------------------------------------------------------------
// Loading

uint32_t AnimationPlayer::AddAnimation(ParamBlock* block) {
    if (block == nullptr) {
        return kStatusFailed;
    }
    // kStatusOk does not mean loaded: an empty block, an unknown class, a missing host or items
    // without matching nodes also give it and leave no table entry. kStatusFailed stands for a
    // null block or a full table.
    if (animations_.Find(reinterpret_cast<uintptr_t>(block)) != nullptr) {
        return kStatusOk;
    }
    if (animations_.GetEntryCount() == kMaxAnimations) {
        return kStatusFailed;  // the caller keeps its block
    }
    const uint32_t itemCount = ParamBlock::GetItemCount(block);
    // One track is made ahead of the loop because the host is found through the track's answers;
    // the loop then takes it over as item 0.
    const AnimClassRow* trackRow =
        RowOfClassOrKind(ParamBlock::GetClassId(block), ParamBlock::GetKind(block));
    AnimTrack* firstTrack =
        itemCount > 0 && trackRow != nullptr ? CreateAnimTrack(*trackRow) : nullptr;
    if (firstTrack == nullptr) {
        return kStatusOk;  // nothing to load
    }
    AnimController* host = FindHost(*firstTrack);
    AnimController* partner = nullptr;
    const bool newHost = host == nullptr;
    if (newHost) {
        host = CreateHost(*firstTrack, partner);
        if (host == nullptr) {
            firstTrack->Release();
            return kStatusOk;
        }
    }

    auto animation = std::make_unique<LoadedAnimation>();
    animation->block = block;
    animation->controller = host;
    animation->tracks.reserve(itemCount);
    animation->items.reserve(itemCount);
    // Items whose node the host lacks are skipped, so a position in tracks is not an item number
    // and items records the match: with no node for item 1 of three, items holds 0 and 2.
    for (uint32_t item = 0; item < itemCount; ++item) {
        AnimTrack* track = item == 0 ? firstTrack : CreateAnimTrack(*trackRow);
        if (track == nullptr) {
            continue;
        }
        AnimNode* node = host->FindNode(ParamBlock::GetItemNodeHash(block, item));
        if (node == nullptr) {
            track->Release();
            continue;
        }
        // The node links the track, while the animation's list is what RemoveAnimation uses to
        // unlink and release it.
        node->AddTrack(track);
        track->SetAnimationBlock(block);
        animation->tracks.push_back(track);
        animation->items.push_back(item);
    }
    // No record is kept in this case, so RemoveAnimation could not clean up later: a host without
    // tracks is deleted now, and one that carries tracks of other animations stays.
    if (animation->tracks.empty()) {
        if (host->GetAnyTrack() == nullptr) {
            DeleteController(host);
        }
        return kStatusOk;
    }

    // RemoveAnimation counts this down and deletes the host at 0.
    host->SetAnimationCount(host->GetAnimationCount() + 1);
    // Follows the loop because the nodes' values are made with the operations of a hung track.
    if (newHost) {
        PrepareNewHost(host);
    }
    for (size_t k = 0; k < animation->tracks.size(); ++k) {
        animation->tracks[k]->Bind(block, animation->items[k]);
    }
    if (newHost) {
        BindPartners(host, partner);
    }
    // The table receives a raw pointer, which RemoveAnimation wraps again and frees. Until here
    // lookups do not find the block.
    animations_.Insert(animation.release());
    return kStatusOk;
}

AnimController* AnimationPlayer::FindHost(const AnimTrack& track) const {
    // An exact class match wins over a controller that merely shares the kind.
    AnimController* host = FindControllerByClassId(track.GetControllerClassId());
    return host != nullptr ? host : FindControllerByKind(track.GetControllerKind());
}

AnimController* AnimationPlayer::CreateHost(const AnimTrack& track, AnimController*& partner) {
    const AnimClassRow* row =
        RowOfClassOrKind(track.GetControllerClassId(), track.GetControllerKind());
    AnimController* host = row != nullptr ? CreateAnimController(*row) : nullptr;
    if (host == nullptr) {
        return nullptr;
    }
    if (host->GetStage() == kStageInverseKinematics) {
        // It works on its partner: without one it has nothing to do.
        partner = FindControllerByClassId(host->GetPartnerClassId());
        if (partner == nullptr) {
            // Not attached yet, so releasing it is enough.
            host->Release();
            return nullptr;
        }
    }
    AttachController(host);
    BuildNodes(host);
    return host;
}

void AnimationPlayer::BuildNodes(AnimController* controller) {
    if (!controller->UsesHierarchy()) {
        BindFlatController(controller);
        return;
    }
    // The receiver owns the answer to this query, and the unique_ptr passes it on to the
    // controller. Without a source the table is null.
    void* answer = source_ != nullptr ? source_->Query(QueryHierarchy, controller) : nullptr;
    controller->BuildHierarchy(
        std::unique_ptr<HierarchyTable>(static_cast<HierarchyTable*>(answer)));
}

void AnimationPlayer::BindFlatController(AnimController* controller) {
    const uint32_t output = controller->GetOutputChannelType();
    for (AnimController* c = controllers_; c != nullptr; c = c->GetNext()) {
        // The controller is in the list by now and must not pick itself.
        if (c == controller || c->GetStage() != kStageSkeleton) {
            continue;
        }
        // One of three links is enough: the flat controller reads what c writes, c reads what it
        // writes, or both are of one kind. The first match in list order wins; without one no
        // nodes are built here.
        if (ReadsChannelOf(*controller, c->GetOutputChannelType()) || ReadsChannelOf(*c, output) ||
            c->GetKind() == controller->GetKind()) {
            controller->BuildFromController(c);
            return;
        }
    }
}

void AnimationPlayer::PrepareNewHost(AnimController* host) {
    if (host->GetAnyTrack() == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < host->GetNodeCount(); ++i) {
        host->GetNode(i)->AllocateValues();
    }
    if (host->GetStage() == kStageSkeleton) {
        if (TransformController* transform = host->AsTransformController()) {
            transform->PrepareRootValues();
        }
    }
}

void AnimationPlayer::BindPartners(AnimController* host, AnimController* partner) {
    // Covers both orders of loading: an inverse-kinematics host takes the partner CreateHost
    // found, and a new skeleton host is offered to listed controllers still waiting for one.
    if (host->GetStage() == kStageInverseKinematics) {
        if (partner != nullptr) {
            BindPair(host, partner);
        }
        return;
    }
    if (host->GetStage() != kStageSkeleton) {
        return;
    }
    // A stage-3 controller whose partner went earlier takes the new one.
    for (AnimController* c = controllers_; c != nullptr; c = c->GetNext()) {
        if (c->GetStage() == kStageInverseKinematics && c->GetPartner() == nullptr &&
            c->GetPartnerClassId() == host->GetClassId()) {
            BindPair(c, host);
        }
    }
}

void AnimationPlayer::BindPair(AnimController* dependent, AnimController* partner) {
    // Both links are set before BindPartner runs. The partner remembers one dependent, so a later
    // pair with the same partner replaces the earlier one there, while the earlier dependent keeps
    // its own link.
    dependent->SetPartner(partner);
    partner->SetDependent(dependent);
    dependent->BindPartner(partner);
}

void AnimationPlayer::UnbindPartners(AnimController* controller) {
    // The controller may be a dependent, a partner or both; the two roles are undone in turn, so
    // that no listed controller keeps it as partner.
    if (AnimController* partner = controller->GetPartner()) {
        controller->UnbindPartner();
        controller->SetPartner(nullptr);
        // The partner may meanwhile name another dependent, which must stay.
        if (partner->GetDependent() == controller) {
            partner->SetDependent(nullptr);
        }
    }
    // Searched through the list, since GetDependent knows just one of possibly several dependents.
    // They stay listed, and BindPartners can give them a new partner.
    for (AnimController* c = controllers_; c != nullptr; c = c->GetNext()) {
        if (c->GetPartner() == controller) {
            c->UnbindPartner();
            c->SetPartner(nullptr);
        }
    }
    controller->SetDependent(nullptr);
}

void AnimationPlayer::DeleteController(AnimController* controller) {
    // RemoveController still reads the channels and partner links, so the release has to come
    // second.
    RemoveController(controller);
    controller->Release();
}

void AnimationPlayer::RemoveAnimation(ParamBlock* block) {
    LoadedAnimation* animation = animations_.RemoveLeavingHole(reinterpret_cast<uintptr_t>(block));
    if (animation == nullptr) {
        return;
    }
    // Keeps the record alive until the return, because the steps below read its tracks and host.
    const std::unique_ptr<LoadedAnimation> owned(animation);
    // Ramps carry the block as their key and would otherwise outlive the animation.
    DropRamps(block);
    AnimController* host = animation->controller;
    if (host->GetAnimationCount() == 1 && host->GetAnyTrack() != nullptr) {
        // The value operations come from a track: release the values while one is left.
        for (uint32_t i = 0; i < host->GetNodeCount(); ++i) {
            host->GetNode(i)->ReleaseValues();
        }
    }
    for (AnimTrack* track : animation->tracks) {
        // The node must let go of the track before the release, which may free it.
        if (AnimNode* owner = track->GetOwner()) {
            owner->RemoveTrack(track);
        }
        track->Release();
    }
    host->SetAnimationCount(host->GetAnimationCount() - 1);
    if (host->GetAnimationCount() == 0) {
        DeleteController(host);
    }
}

const LoadedAnimation* AnimationPlayer::FindAnimation(const ParamBlock* block) const {
    return animations_.Find(reinterpret_cast<uintptr_t>(block));
}

AnimTrack* AnimationPlayer::GetFirstTrack(const ParamBlock* block) const {
    // This track stands for the whole animation in CrossFade, SyncTracks, HasLooped and
    // IsFinished.
    const LoadedAnimation* animation = FindAnimation(block);
    return animation != nullptr && !animation->tracks.empty() ? animation->tracks.front() : nullptr;
}

ParamBlock* AnimationPlayer::GetAnimation(uint32_t index) const {
    // The index counts loaded animations, not slots: with slots 0 and 2 in use, index 1 gives slot
    // 2. Loading or removing can shift the numbering, and an index past the last gives null.
    for (uint32_t slot = 0; slot < AnimationTable::kSlots; ++slot) {
        if (const LoadedAnimation* animation = animations_.GetSlotEntry(slot)) {
            if (index-- == 0) {
                return animation->block;
            }
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// The controller list

AnimController* AnimationPlayer::GetController(uint32_t index) const {
    AnimController* c = controllers_;
    for (; c != nullptr && index > 0; --index) {
        c = c->GetNext();
    }
    return c;
}

AnimController* AnimationPlayer::FindControllerByKind(uint32_t kind) const {
    for (AnimController* c = controllers_; c != nullptr; c = c->GetNext()) {
        if (c->GetKind() == kind) {
            return c;
        }
    }
    return nullptr;
}

AnimController* AnimationPlayer::FindControllerByClassId(uint32_t classId) const {
    for (AnimController* c = controllers_; c != nullptr; c = c->GetNext()) {
        if (c->GetClassId() == classId) {
            return c;
        }
    }
    return nullptr;
}

void AnimationPlayer::AttachController(AnimController* controller) {
    // Attaching twice must not acquire the channels or link the controller a second time.
    for (const AnimController* c = controllers_; c != nullptr; c = c->GetNext()) {
        if (c == controller) {
            return;
        }
    }
    const uint32_t stage = controller->GetStage();
    // An inverse-kinematics controller gets no channels here; the stream code below copes with an
    // empty list.
    const bool wired = stage != kStageInverseKinematics;
    if (wired) {
        const uint32_t inputs = controller->GetChannelCount();
        // One slot per input and the output in the last, a layout IsWrittenByListed and
        // RelinkStreams rely on. Starting from null keeps SetChannel from lowering a count.
        controller->GetChannels().assign(size_t{inputs} + 1, nullptr);
        for (uint32_t i = 0; i < inputs; ++i) {
            SetChannel(controller, i, AcquireStream(controller, controller->GetChannelType(i)));
        }
        SetChannel(controller, inputs,
                   AcquireStream(controller, controller->GetOutputChannelType()));
    }
    controller->SetPlayer(this);

    const uint32_t output = controller->GetOutputChannelType();
    // Keeps the list in rising stage order and, within a stage, puts a writer ahead of the first
    // controller that reads its output. With stages 1, 2, 2, 5 listed, a new stage-2 controller
    // goes right before the 5, unless one of the 2s reads its output: then it goes before that
    // one.
    const auto goesBefore = [stage, output](const AnimController& c) {
        return c.GetStage() > stage || (c.GetStage() == stage && ReadsChannelOf(c, output));
    };
    AnimController* before = nullptr;
    AnimController* after = controllers_;
    while (after != nullptr && !goesBefore(*after)) {
        before = after;
        after = after->GetNext();
    }
    controller->SetNext(after);
    if (before != nullptr) {
        before->SetNext(controller);
    } else {
        controllers_ = controller;
    }
    if (wired) {
        RelinkStreams();
    }
}

void AnimationPlayer::RemoveController(AnimController* controller) {
    AnimController* before = nullptr;
    AnimController* c = controllers_;
    while (c != nullptr && c != controller) {
        before = c;
        c = c->GetNext();
    }
    if (c == nullptr) {
        return;
    }
    if (before != nullptr) {
        before->SetNext(controller->GetNext());
    } else {
        controllers_ = controller->GetNext();
    }
    controller->SetNext(nullptr);
    UnbindPartners(controller);
    std::vector<VertexStream*>& channels = controller->GetChannels();
    // Emptied through SetChannel so that the stream counts drop; clearing the vector alone would
    // leave them too high.
    for (size_t slot = 0; slot < channels.size(); ++slot) {
        SetChannel(controller, slot, nullptr);
    }
    channels.clear();
    // Needs the controller off the list, or its copy would still count as written.
    // DropUnusedStreams comes after, because the redirection here moves counts from copies to
    // originals.
    RestoreOrphanCopies();
    DropUnusedStreams();
}

// ---------------------------------------------------------------------------------------
// Vertex streams

VertexStream* AnimationPlayer::FindStream(uint32_t channelType) const {
    // Where a copy exists it stands in streams_ in place of the original, so a controller that
    // joins later gets the copy first.
    const uint32_t type = channelType & kVertexStreamChannelMask;
    for (VertexStream* stream : streams_) {
        if (stream->GetChannelType() == type) {
            return stream;
        }
    }
    return nullptr;
}

VertexStream* AnimationPlayer::AcquireStream(const AnimController* controller, uint32_t type) {
    // Controllers share one stream per channel type, and the source is asked when none is listed.
    // Without a source or an answer the channel stays null.
    VertexStream* stream = FindStream(type);
    if (stream != nullptr) {
        if (controller->UsesHierarchy() && source_ != nullptr) {
            source_->Query(QueryStreamInUse, stream);  // a notice: the answer means nothing
        }
        return stream;
    }
    void* answer =
        source_ != nullptr ? source_->Query(QueryVertexStream, QueryValue(type)) : nullptr;
    stream = static_cast<VertexStream*>(answer);
    if (stream != nullptr) {
        stream->referenceCount = 0;  // counts the channels of this player
        streams_.insert(streams_.begin(), stream);
    }
    return stream;
}

void AnimationPlayer::SetChannel(AnimController* controller, size_t slot, VertexStream* stream) {
    VertexStream*& channel = controller->GetChannels()[slot];
    // Reaching 0 frees nothing here; DropUnusedStreams does that later, so a stream can move
    // between channels without being destroyed on the way.
    if (channel != nullptr) {
        --channel->referenceCount;
    }
    channel = stream;
    if (stream != nullptr) {
        ++stream->referenceCount;
    }
}

void AnimationPlayer::RedirectChannels(AnimController* first, AnimController* end,
                                       VertexStream* from, VertexStream* to) {
    // Runs from first up to but not including end; a null end means to the tail. Output slots are
    // redirected like inputs.
    for (AnimController* c = first; c != end; c = c->GetNext()) {
        std::vector<VertexStream*>& channels = c->GetChannels();
        for (size_t slot = 0; slot < channels.size(); ++slot) {
            if (channels[slot] == from) {
                SetChannel(c, slot, to);
            }
        }
    }
}

void AnimationPlayer::RelinkStreams() {
    // The first writer of an original gets a copy, which the controllers after it use. Where the
    // stream is already a copy, the controllers before this writer go back to its source, their
    // output slots included, so with several writers of one type the last keeps the copy.
    for (AnimController* writer = controllers_; writer != nullptr; writer = writer->GetNext()) {
        std::vector<VertexStream*>& channels = writer->GetChannels();
        VertexStream* stream =
            channels.empty() ? nullptr : FindStream(writer->GetOutputChannelType());
        if (stream == nullptr) {
            continue;
        }
        if ((stream->format & kVertexStreamCopyBit) == 0) {
            // The writer gets its own copy; the controllers after it read that copy.
            VertexStream* copy = VertexStreamCopy(*stream);
            if (copy == nullptr) {
                continue;  // no memory: it writes into the original
            }
            *std::find(streams_.begin(), streams_.end(), stream) = copy;
            // Set aside but kept alive as the copy's source; out of streams_ it is neither found
            // by type nor dropped when its count is 0.
            replaced_.insert(replaced_.begin(), stream);
            SetChannel(writer, channels.size() - 1, copy);
            // Starts behind the writer, so the controllers before it go on reading the original.
            RedirectChannels(writer->GetNext(), nullptr, stream, copy);
        } else if (stream->source != nullptr) {
            // The controllers before the copy's writer read the original.
            RedirectChannels(controllers_, writer, stream, stream->source);
        }
    }
    // Waits until the writers have been gone through, so that copies made above are refreshed as
    // well.
    for (VertexStream* stream : streams_) {
        if (stream->source != nullptr) {
            VertexStreamRefresh(*stream);
        }
    }
}

bool AnimationPlayer::IsWrittenByListed(const VertexStream* stream) const {
    for (const AnimController* c = controllers_; c != nullptr; c = c->GetNext()) {
        // The last slot is the output; the empty test comes first because back() needs an element.
        if (!c->GetChannels().empty() && c->GetChannels().back() == stream) {
            return true;
        }
    }
    return false;
}

void AnimationPlayer::RestoreOrphanCopies() {
    // A copy whose writer is gone gives its place back to the original.
    for (VertexStream*& listed : streams_) {
        VertexStream* copy = listed;
        if (copy->source == nullptr || IsWrittenByListed(copy)) {
            continue;
        }
        VertexStream* original = copy->source;
        // listed refers into streams_, so the original takes over the copy's position.
        listed = original;
        // Left in both lists, the original would be destroyed twice by the destructor.
        std::erase(replaced_, original);
        // The channels have to be moved before the copy is destroyed, or they would dangle.
        RedirectChannels(controllers_, nullptr, copy, original);
        VertexStreamDestroy(copy);
    }
}

void AnimationPlayer::DropUnusedStreams() {
    std::erase_if(streams_, [](VertexStream* stream) {
        // After RestoreOrphanCopies a copy still listed is some controller's output and has a
        // count of at least 1, so what goes here are originals without users.
        if (stream->referenceCount != 0) {
            return false;
        }
        VertexStreamDestroy(stream);
        return true;
    });
}

// ---------------------------------------------------------------------------------------
// The update

void AnimationPlayer::Update(uint32_t time) {
    // Ramps go first, so that the weights are set before the controllers evaluate.
    UpdateRamps(time);
    for (AnimController* c = controllers_; c != nullptr; c = c->GetNext()) {
        c->Evaluate(time);
    }
}

void AnimationPlayer::ApplyStreams() {
    AnimController* skeleton = nullptr;
    for (AnimController* c = controllers_; c != nullptr; c = c->GetNext()) {
        const uint32_t stage = c->GetStage();
        // Relies on the sorted list: the first inverse-kinematics controller, or the first stage
        // above 4, ends the pass for those behind it too.
        if (stage > 4 || stage == kStageInverseKinematics) {
            break;
        }
        c->ApplyToStreams();
        if (skeleton == nullptr && stage == kStageSkeleton) {
            skeleton = c;
        }
    }
    // Reaches soft-body controllers that the break cut off. Without a skeleton-stage controller
    // met before the break, this loop does not run.
    for (AnimController* c = skeleton; c != nullptr; c = c->GetNext()) {
        if (c->GetStage() == kStageSoftBody) {
            c->ApplyToStreams();
        }
    }
}

// ---------------------------------------------------------------------------------------
// Root motion

AnimController* AnimationPlayer::FindTransformController(uint32_t kind) const {
    // Tests just the first controller of the kind; when that one has no transforms the answer is
    // null.
    AnimController* controller = FindControllerByKind(kind);
    return controller != nullptr && controller->AsTransformController() != nullptr ? controller
                                                                                   : nullptr;
}

Transform* AnimationPlayer::GetRootTransform(uint32_t kind) const {
    AnimController* controller = FindTransformController(kind);
    return controller != nullptr ? controller->AsTransformController()->GetRootValue() : nullptr;
}

void AnimationPlayer::SetRootTransform(uint32_t kind, const Transform* transform) {
    AnimController* controller = FindTransformController(kind);
    if (controller != nullptr && transform != nullptr) {
        controller->AsTransformController()->SetRootTransform(*transform);
    }
}

void AnimationPlayer::SetRootMotionMode(uint32_t kind, uint32_t mode) {
    AnimController* controller = FindTransformController(kind);
    // Mode 1 turns root mode on without reset, 2 turns it on with reset, and 3 turns it off and
    // leaves the reset setting as it was. Other numbers change nothing.
    if (controller == nullptr || mode < 1 || mode > 3) {
        return;
    }
    TransformController* transform = controller->AsTransformController();
    transform->SetRootMode(mode != 3);
    if (mode != 3) {
        transform->SetRootReset(mode == 2);
    }
}

void AnimationPlayer::BindRootTarget(uint32_t kind, const AnimationPlayer* other,
                                     uint32_t nodeHash) {
    AnimController* controller = FindTransformController(kind);
    AnimController* otherController =
        other != nullptr ? other->FindControllerByKind(kind) : nullptr;
    AnimNode* node = otherController != nullptr ? otherController->FindNode(nodeHash) : nullptr;
    if (controller == nullptr || node == nullptr || node->GetThirdValue() == nullptr) {
        return;
    }
    // The target is the other node's own value, passed by address. The cast takes it for a
    // Transform, which rests on both controllers being of the same kind.
    controller->AsTransformController()->SetTarget(static_cast<Transform*>(node->GetThirdValue()));
}

void AnimationPlayer::ClearRootTarget(uint32_t kind) {
    if (AnimController* controller = FindTransformController(kind)) {
        controller->AsTransformController()->ClearTarget();
    }
}
