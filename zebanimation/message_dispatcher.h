// The message dispatcher: how tracks and players announce what happens during playback
// (a frame event was reached, a track looped or ended, a fade finished), and the one
// global table of handlers that listen for it.
//
// AnimMessage {id, sender, parameter, delete after dispatch}. Ids (MessageId): 0 frame
// event (a frame-event message is sent with the event's code as its id), 1 looped, 2
// ended, 3 fade finished (the player sends it with the animation's ParamBlock as
// parameter). A message made with new and flagged deleteAfterDispatch is deleted by the
// dispatch that carries it, whether or not a handler took it. EndedMessage(),
// LoopedMessage() and FrameEventMessage() are the three messages the tracks reuse for
// every send; a handler keeping a pointer to one sees it change at the next send.
//
// A handler is a MessageReceiver (an object; its destructor removes its records) or a
// plain MessageFunction, registered for one id and narrowed by three keys:
//   player key     the AnimationPlayer listened to (MessageKeyOf(player)); 0 = any player,
//                  and then the two other keys are not applied;
//   animation key  the ParamBlock of one animation (MessageKeyOf(block)); 0 = any;
//   node key       a node name hash; kAnyNode (−1) = any. A hash of 0xFFFFFFFF therefore
//                  matches every node.
// Handlers live in 64 buckets (id & 63), newest first.
//
// Dispatch(message, explicit key) works out the keys of the message:
//   explicit key k ≠ 0: player key k, animation key 0, no node;
//   else by the sender's category: a track gives its animation block as the animation
//   key and goes on with its owner node; a node gives its name hash as the node key and
//   its controller's player as the player key; a controller gives its player; no sender
//   (or a track without owner, a node without controller) gives player key 0 and no node.
// and calls, in bucket order, every handler of the message's id whose player key is 0, or
// equals the message's, with its animation key 0 or equal and its node key −1 or equal
// (a message without node reaches only node key −1). SendAnimMessage(sender, message)
// sets the sender and dispatches with key 0; SendAnimMessage(message) sends without one.
//
// Handlers run synchronously inside the send and may send further messages, register and
// remove handlers. A dispatch never calls a handler registered after it began, nor one
// removed after it began; records removed during a dispatch are freed when the outermost
// dispatch ends. The table and the three messages are built on first use.
#pragma once

#include <cstdint>

class AnimObject;

enum MessageId : uint32_t {
    MessageFrameEvent = 0,
    MessageLooped = 1,
    MessageEnded = 2,
    MessageFadeFinished = 3,
};

struct AnimMessage {
    explicit AnimMessage(uint32_t messageId) : id(messageId) {}

    uint32_t id;
    AnimObject* sender = nullptr;
    uintptr_t parameter = 0;
    bool deleteAfterDispatch = false;
};

AnimMessage& EndedMessage();
AnimMessage& LoopedMessage();
AnimMessage& FrameEventMessage();

// The key of a player or an animation block, and a message parameter carrying an address.
inline uintptr_t MessageKeyOf(const void* object) {
    return reinterpret_cast<uintptr_t>(object);
}

class MessageReceiver {
  public:
    virtual void OnMessage(AnimMessage* message) = 0;

  protected:
    MessageReceiver() = default;
    MessageReceiver(const MessageReceiver&) = default;
    MessageReceiver& operator=(const MessageReceiver&) = default;
    // Removes every record of this receiver, so no dispatch reaches a dead object.
    virtual ~MessageReceiver();
};

using MessageFunction = void (*)(AnimMessage* message);

class MessageDispatcher {
  public:
    static constexpr uint32_t kBucketCount = 64;
    static constexpr int32_t kAnyNode = -1;

    static void RegisterReceiver(uint32_t id, uintptr_t playerKey, MessageReceiver* receiver,
                                 uintptr_t animationKey, int32_t nodeKey);
    static void RegisterFunction(uint32_t id, uintptr_t playerKey, MessageFunction function,
                                 uintptr_t animationKey, int32_t nodeKey);
    // The same with animation key 0.
    static void RegisterReceiver(uint32_t id, MessageReceiver* receiver, uintptr_t playerKey,
                                 int32_t nodeKey);
    static void RegisterFunction(uint32_t id, MessageFunction function, uintptr_t playerKey,
                                 int32_t nodeKey);

    // Remove every record of the id's bucket equal in all five fields; the four-argument
    // forms those with animation key 0.
    static void Unregister(uint32_t id, uintptr_t playerKey, MessageReceiver* receiver,
                           uintptr_t animationKey, int32_t nodeKey);
    static void Unregister(uint32_t id, uintptr_t playerKey, MessageFunction function,
                           uintptr_t animationKey, int32_t nodeKey);
    static void Unregister(uint32_t id, MessageReceiver* receiver, uintptr_t playerKey,
                           int32_t nodeKey);
    static void Unregister(uint32_t id, MessageFunction function, uintptr_t playerKey,
                           int32_t nodeKey);

    // Removes every record of this handler, whatever its id and keys.
    static void RemoveHandler(const MessageReceiver* receiver);
    static void RemoveHandler(MessageFunction function);
    // Removes every record of the id.
    static void RemoveId(uint32_t id);
    // Removes every record.
    static void Clear();

    // Records of the bucket the id falls in (ids 1 and 65 count together).
    static uint32_t GetBucketCount(uint32_t id);
};

void Dispatch(AnimMessage* message, uintptr_t explicitKey);
void SendAnimMessage(AnimObject* sender, AnimMessage* message);
void SendAnimMessage(AnimMessage* message);
