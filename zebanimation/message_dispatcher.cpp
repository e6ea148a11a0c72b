/*
 * Routes animation messages to the receivers and functions registered for their id. Handler
 * records sit in a fixed table of linked lists picked by id modulo the bucket count, and
 * registration adds at the head, so the newest handler is called first. Dispatch works out player,
 * animation and node keys from the message's sender, walks one list and calls each record whose
 * keys accept them. Handlers may register, remove or send again from inside a call: removal then
 * only marks records, and the outermost dispatch frees them. The whole table is one process-wide
 * object without a lock.
 */
#include "zebanimation/message_dispatcher.h"

#include "zebanimation/anim_controller.h"
#include "zebanimation/anim_node.h"
#include "zebanimation/anim_object.h"
#include "zebanimation/anim_track.h"

namespace {

struct HandlerRecord {
    uint32_t id;
    MessageReceiver* receiver;  // set when the handler is a receiver
    MessageFunction function;   // set when the handler is a function
    // A player key of 0 accepts every message of the id, whatever the two keys below say.
    uintptr_t playerKey;
    uintptr_t animationKey;
    int32_t nodeKey;
    bool isReceiver;
    // Removed while a dispatch was running: skipped, unlinked when the outermost
    // dispatch ends (a running walk may still stand on it).
    bool removed;
    HandlerRecord* next;
};

struct Bucket {
    HandlerRecord* head;
    uint32_t count;  // records not removed
};

// Trivially destructible, so it stays usable while static objects (receivers among
// them) are destroyed at exit.
struct DispatcherState {
    Bucket buckets[MessageDispatcher::kBucketCount];
    // Dispatches now running, nested ones included; while it is above 0 no record may be freed.
    uint32_t dispatchDepth;
    bool hasRemovedRecords;
};

DispatcherState& State() {
    static DispatcherState state{};
    return state;
}

Bucket& BucketOf(uint32_t id) {
    // Ids with the same remainder share a list, so whoever walks it must still compare the id.
    return State().buckets[id % MessageDispatcher::kBucketCount];
}

// A record with this handler and keys.
HandlerRecord MakeRecord(uint32_t id, MessageReceiver* receiver, MessageFunction function,
                         uintptr_t playerKey, uintptr_t animationKey, int32_t nodeKey) {
    return {id,    receiver, function, playerKey, animationKey, nodeKey, receiver != nullptr,
            false, nullptr};
}

// Duplicates are not looked for: a handler registered twice with the same keys is called twice per
// message, and one Unregister removes both records.
void Register(const HandlerRecord& record) {
    Bucket& bucket = BucketOf(record.id);
    auto* added = new HandlerRecord(record);
    added->next = bucket.head;
    bucket.head = added;
    ++bucket.count;
}

// The pointer a record does not use is null, so comparing both is enough for either sort of
// handler.
bool SameHandler(const HandlerRecord& a, const HandlerRecord& b) {
    return a.isReceiver == b.isReceiver && a.receiver == b.receiver && a.function == b.function;
}

// Keys must be equal here, wildcards included: unregistering with player key 0 leaves a record
// made for a particular player in place.
bool SameRecord(const HandlerRecord& a, const HandlerRecord& b) {
    return a.id == b.id && SameHandler(a, b) && a.playerKey == b.playerKey &&
           a.animationKey == b.animationKey && a.nodeKey == b.nodeKey;
}

// Removes the live records of a bucket that match; while a dispatch runs they are only
// marked, and unlinked once the outermost dispatch ends.
template <typename Predicate>
void RemoveFromBucket(Bucket& bucket, Predicate matches) {
    DispatcherState& state = State();
    // Points at the pointer that leads to the current record, so the head and a middle record are
    // unlinked the same way.
    HandlerRecord** link = &bucket.head;
    while (*link != nullptr) {
        HandlerRecord* record = *link;
        // Skipping records already marked keeps the count from being lowered twice for one record.
        if (record->removed || !matches(*record)) {
            link = &record->next;
            continue;
        }
        --bucket.count;
        if (state.dispatchDepth > 0) {
            record->removed = true;
            state.hasRemovedRecords = true;
            link = &record->next;
        } else {
            *link = record->next;
            delete record;
        }
    }
}

template <typename Predicate>
void RemoveFromAllBuckets(Predicate matches) {
    for (Bucket& bucket : State().buckets) {
        RemoveFromBucket(bucket, matches);
    }
}

// Frees the records marked removed during the dispatch that just ended.
void FreeRemovedRecords() {
    State().hasRemovedRecords = false;
    // Handlers may have removed records of other ids, so all the lists are swept and not just the
    // dispatched one.
    for (Bucket& bucket : State().buckets) {
        HandlerRecord** link = &bucket.head;
        while (*link != nullptr) {
            HandlerRecord* record = *link;
            // The bucket's count was already lowered when the record was marked.
            if (record->removed) {
                *link = record->next;
                delete record;
            } else {
                link = &record->next;
            }
        }
    }
}

// Counts one running dispatch; the outermost one frees the records removed meanwhile,
// also when a handler throws.
class DispatchScope {
  public:
    DispatchScope() { ++State().dispatchDepth; }
    ~DispatchScope() {
        DispatcherState& state = State();
        // With a send inside a handler the depth goes 1, 2, 1, 0: the inner end leaves marked
        // records alone because the outer walk may stand on one, and the last step frees them.
        if (--state.dispatchDepth == 0 && state.hasRemovedRecords) {
            FreeRemovedRecords();
        }
    }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;
};

// A key left at 0 is unknown and fails against a record that asks for a particular player or
// animation.
struct MessageKeys {
    uintptr_t player = 0;
    uintptr_t animation = 0;
    bool hasNode = false;
    int32_t node = 0;
};

uintptr_t PlayerKeyOf(const AnimController* controller) {
    return controller != nullptr ? MessageKeyOf(controller->GetPlayer()) : 0;
}

MessageKeys KeysOf(const AnimMessage& message, uintptr_t explicitKey) {
    MessageKeys keys;
    // An explicit key replaces the sender altogether, so records bound to one animation or node do
    // not match such a message.
    if (explicitKey != 0) {
        keys.player = explicitKey;
        return keys;
    }
    if (message.sender == nullptr) {
        return keys;
    }
    const AnimNode* node = nullptr;
    switch (message.sender->GetCategory()) {
        case AnimCategoryTrack: {
            const auto* track = static_cast<const AnimTrack*>(message.sender);
            // Taken even when the track has no owner, but the player key then stays 0 and only
            // records for any player match.
            keys.animation = MessageKeyOf(track->GetAnimationBlock());
            node = track->GetOwner();
            break;
        }
        case AnimCategoryNode:
            node = static_cast<const AnimNode*>(message.sender);
            break;
        case AnimCategoryController:
            keys.player = PlayerKeyOf(static_cast<const AnimController*>(message.sender));
            return keys;
        default:
            return keys;
    }
    if (node != nullptr) {
        // A separate flag, because a name hash of 0 could not be told from having no node.
        keys.hasNode = true;
        keys.node = static_cast<int32_t>(node->GetNameHash());
        keys.player = PlayerKeyOf(node->GetController());
    }
    return keys;
}

bool Matches(const HandlerRecord& record, uint32_t id, const MessageKeys& keys) {
    if (record.removed || record.id != id) {
        return false;
    }
    if (record.playerKey == 0) {
        return true;
    }
    // For example, a record with player P, animation 0 and node 7 accepts a track or node message
    // from node 7 of P in any animation, but not one sent by P's controller, which carries no
    // node.
    return record.playerKey == keys.player &&
           (record.animationKey == 0 || record.animationKey == keys.animation) &&
           (record.nodeKey == MessageDispatcher::kAnyNode ||
            (keys.hasNode && record.nodeKey == keys.node));
}

}  // namespace

// One object serves all senders and each send overwrites its sender, so a handler that needs the
// sender later must copy it during the call.
AnimMessage& EndedMessage() {
    static AnimMessage message(MessageEnded);
    return message;
}

AnimMessage& LoopedMessage() {
    static AnimMessage message(MessageLooped);
    return message;
}

AnimMessage& FrameEventMessage() {
    static AnimMessage message(MessageFrameEvent);
    return message;
}

// Drops every registration of the receiver, so no live record points at a destroyed object, even
// when a handler destroys it during a dispatch.
MessageReceiver::~MessageReceiver() {
    MessageDispatcher::RemoveHandler(this);
}

void MessageDispatcher::RegisterReceiver(uint32_t id, uintptr_t playerKey,
                                         MessageReceiver* receiver, uintptr_t animationKey,
                                         int32_t nodeKey) {
    Register(MakeRecord(id, receiver, nullptr, playerKey, animationKey, nodeKey));
}

void MessageDispatcher::RegisterFunction(uint32_t id, uintptr_t playerKey, MessageFunction function,
                                         uintptr_t animationKey, int32_t nodeKey) {
    Register(MakeRecord(id, nullptr, function, playerKey, animationKey, nodeKey));
}

void MessageDispatcher::RegisterReceiver(uint32_t id, MessageReceiver* receiver,
                                         uintptr_t playerKey, int32_t nodeKey) {
    // The short forms pass animation key 0, which means any animation.
    RegisterReceiver(id, playerKey, receiver, 0, nodeKey);
}

void MessageDispatcher::RegisterFunction(uint32_t id, MessageFunction function, uintptr_t playerKey,
                                         int32_t nodeKey) {
    RegisterFunction(id, playerKey, function, 0, nodeKey);
}

void MessageDispatcher::Unregister(uint32_t id, uintptr_t playerKey, MessageReceiver* receiver,
                                   uintptr_t animationKey, int32_t nodeKey) {
    const HandlerRecord wanted =
        MakeRecord(id, receiver, nullptr, playerKey, animationKey, nodeKey);
    RemoveFromBucket(BucketOf(id),
                     [&](const HandlerRecord& record) { return SameRecord(record, wanted); });
}

void MessageDispatcher::Unregister(uint32_t id, uintptr_t playerKey, MessageFunction function,
                                   uintptr_t animationKey, int32_t nodeKey) {
    const HandlerRecord wanted =
        MakeRecord(id, nullptr, function, playerKey, animationKey, nodeKey);
    RemoveFromBucket(BucketOf(id),
                     [&](const HandlerRecord& record) { return SameRecord(record, wanted); });
}

void MessageDispatcher::Unregister(uint32_t id, MessageReceiver* receiver, uintptr_t playerKey,
                                   int32_t nodeKey) {
    Unregister(id, playerKey, receiver, 0, nodeKey);
}

void MessageDispatcher::Unregister(uint32_t id, MessageFunction function, uintptr_t playerKey,
                                   int32_t nodeKey) {
    Unregister(id, playerKey, function, 0, nodeKey);
}

// The pointer is only compared, not followed, which lets the destructor call this.
void MessageDispatcher::RemoveHandler(const MessageReceiver* receiver) {
    RemoveFromAllBuckets([&](const HandlerRecord& record) {
        return record.isReceiver && record.receiver == receiver;
    });
}

void MessageDispatcher::RemoveHandler(MessageFunction function) {
    RemoveFromAllBuckets([&](const HandlerRecord& record) {
        return !record.isReceiver && record.function == function;
    });
}

// Other ids in the same bucket stay, hence the test on each record.
void MessageDispatcher::RemoveId(uint32_t id) {
    RemoveFromBucket(BucketOf(id), [&](const HandlerRecord& record) { return record.id == id; });
}

void MessageDispatcher::Clear() {
    RemoveFromAllBuckets([](const HandlerRecord&) { return true; });
}

// Counts the live records of the whole bucket, so ids that share it are included.
uint32_t MessageDispatcher::GetBucketCount(uint32_t id) {
    return BucketOf(id).count;
}

void Dispatch(AnimMessage* message, uintptr_t explicitKey) {
    // The id and keys are taken once: a handler may resend this very message (the tracks
    // reuse three static ones), which changes its id and sender under this walk.
    const uint32_t id = message->id;
    const MessageKeys keys = KeysOf(*message, explicitKey);
    {
        // The inner block ends the scope, and with it any freeing of records, before the message
        // itself may be deleted.
        const DispatchScope scope;
        // Records registered during the walk go to the head, before the walk's start.
        for (HandlerRecord* record = BucketOf(id).head; record != nullptr; record = record->next) {
            // Tested as the walk arrives, so a handler removed by an earlier one in the same walk
            // is no longer called.
            if (!Matches(*record, id, keys)) {
                continue;
            }
            if (record->isReceiver) {
                record->receiver->OnMessage(message);
            } else {
                record->function(message);
            }
        }
    }
    // Such a message must come from new; it is deleted here even if no handler matched.
    if (message->deleteAfterDispatch) {
        delete message;
    }
}

void SendAnimMessage(AnimObject* sender, AnimMessage* message) {
    // Must be set before the dispatch, which derives the keys from it.
    message->sender = sender;
    Dispatch(message, 0);
}

void SendAnimMessage(AnimMessage* message) {
    // Without a sender all keys stay empty, so only records registered for any player receive the
    // message.
    SendAnimMessage(nullptr, message);
}
