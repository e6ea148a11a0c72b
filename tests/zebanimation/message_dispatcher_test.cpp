// The message dispatcher: which handlers a message reaches (keys of the sender against
// the keys of each handler), the order of the calls, removal, and handlers that change
// the table while a dispatch runs.
#include "zebanimation/message_dispatcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/zebanimation/anim_object_ptr.h"
#include "tests/zebanimation/anim_test_classes.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/param_block.h"

#if defined(KORVEL_SANITIZED)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// A receiver that counts its messages and runs an optional action on each.
class CountingReceiver : public MessageReceiver {
  public:
    void OnMessage(AnimMessage* message) override {
        ++calls;
        lastId = message->id;
        if (action) {
            action(message);
        }
    }

    int calls = 0;
    uint32_t lastId = 0xFFFFFFFF;
    std::function<void(AnimMessage*)> action;
};

// Calls of the plain-function handlers, in order.
std::vector<std::string>& FunctionCalls() {
    static std::vector<std::string> calls;
    return calls;
}
void FirstFunction(AnimMessage*) {
    FunctionCalls().push_back("first");
}
void SecondFunction(AnimMessage*) {
    FunctionCalls().push_back("second");
}

class MessageDispatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MessageDispatcher::Clear();
        FunctionCalls().clear();
    }
    void TearDown() override { MessageDispatcher::Clear(); }
};

constexpr uint32_t kId = 17;
constexpr int32_t kNode = 0x00636261;
constexpr int32_t kOtherNode = 0x00646362;

// A player P with a controller holding a node named h that carries a track of
// animation A; a second player Q with the same shape; and a track on another node of P.
class Scene {
  public:
    Scene()
        : playerP_(nullptr),
          playerQ_(nullptr),
          blockA_(MakeNoiseBlock(1, nullptr)),
          controllerP(new TestController()),
          controllerQ(new TestController()),
          nodeP(new TestNode()),
          otherNodeP(new TestNode()),
          nodeQ(new TestNode()),
          trackP(new TestTrack()),
          trackOtherNodeP(new TestTrack()),
          trackQ(new TestTrack()) {
        controllerP->SetPlayer(&playerP_);
        controllerQ->SetPlayer(&playerQ_);
        Hang(nodeP.get(), controllerP.get(), kNode, trackP.get());
        Hang(otherNodeP.get(), controllerP.get(), kOtherNode, trackOtherNodeP.get());
        Hang(nodeQ.get(), controllerQ.get(), kNode, trackQ.get());
    }

    uintptr_t P() const { return MessageKeyOf(&playerP_); }
    uintptr_t A() const { return MessageKeyOf(blockA_.get()); }

  private:
    void Hang(TestNode* node, AnimController* controller, int32_t hash, AnimTrack* track) {
        node->SetController(controller);
        node->SetNameHash(static_cast<uint32_t>(hash));
        track->SetOwner(node);
        track->SetAnimationBlock(blockA_.get());
    }

    AnimationPlayer playerP_;
    AnimationPlayer playerQ_;
    ParamBlockPtr blockA_;

  public:
    AnimObjectPtr<TestController> controllerP;
    AnimObjectPtr<TestController> controllerQ;
    AnimObjectPtr<TestNode> nodeP;
    AnimObjectPtr<TestNode> otherNodeP;
    AnimObjectPtr<TestNode> nodeQ;
    AnimObjectPtr<TestTrack> trackP;
    AnimObjectPtr<TestTrack> trackOtherNodeP;
    AnimObjectPtr<TestTrack> trackQ;
};

TEST_F(MessageDispatcherTest, FilterMatrixOfHandlerKeysAgainstSenders) {
    Scene scene;
    const uintptr_t P = scene.P();
    const uintptr_t A = scene.A();

    // Senders (columns): how each one sends a message of id kId.
    struct Sender {
        const char* name;
        std::function<void(AnimMessage*)> send;
    };
    const Sender senders[] = {
        {"track on node h", [&](AnimMessage* m) { SendAnimMessage(scene.trackP.get(), m); }},
        {"node h", [&](AnimMessage* m) { SendAnimMessage(scene.nodeP.get(), m); }},
        {"controller", [&](AnimMessage* m) { SendAnimMessage(scene.controllerP.get(), m); }},
        {"no sender", [&](AnimMessage* m) { SendAnimMessage(m); }},
        {"explicit key P", [&](AnimMessage* m) { Dispatch(m, P); }},
        {"track on another node",
         [&](AnimMessage* m) { SendAnimMessage(scene.trackOtherNodeP.get(), m); }},
        {"track of player Q", [&](AnimMessage* m) { SendAnimMessage(scene.trackQ.get(), m); }},
    };
    constexpr size_t kSenderCount = std::size(senders);

    // Handlers (rows): keys, and whether each sender's message reaches them.
    struct Row {
        const char* name;
        uintptr_t player;
        uintptr_t animation;
        int32_t node;
        bool reached[kSenderCount];
    };
    constexpr bool T = true;
    constexpr bool F = false;
    // clang-format off
    const Row rows[] = {
        //                player anim node      track  node  ctrl  none  explicit  other node  Q
        {"0, 0, any",     0,     0,   -1,     {T,     T,    T,    T,    T,        T,          T}},
        {"0, 0, h",       0,     0,   kNode,  {T,     T,    T,    T,    T,        T,          T}},
        {"0, A, any",     0,     A,   -1,     {T,     T,    T,    T,    T,        T,          T}},
        {"0, A, h",       0,     A,   kNode,  {T,     T,    T,    T,    T,        T,          T}},
        {"P, 0, any",     P,     0,   -1,     {T,     T,    T,    F,    T,        T,          F}},
        {"P, 0, h",       P,     0,   kNode,  {T,     T,    F,    F,    F,        F,          F}},
        {"P, A, any",     P,     A,   -1,     {T,     F,    F,    F,    F,        T,          F}},
        {"P, A, h",       P,     A,   kNode,  {T,     F,    F,    F,    F,        F,          F}},
    };
    // clang-format on

    std::vector<std::unique_ptr<CountingReceiver>> receivers;
    for (const Row& row : rows) {
        receivers.push_back(std::make_unique<CountingReceiver>());
        MessageDispatcher::RegisterReceiver(kId, row.player, receivers.back().get(), row.animation,
                                            row.node);
    }
    for (size_t s = 0; s < kSenderCount; ++s) {
        for (auto& receiver : receivers) {
            receiver->calls = 0;
        }
        AnimMessage message(kId);
        senders[s].send(&message);
        for (size_t r = 0; r < std::size(rows); ++r) {
            EXPECT_EQ(receivers[r]->calls, rows[r].reached[s] ? 1 : 0)
                << "handler " << rows[r].name << ", sender " << senders[s].name;
        }
    }
}

TEST_F(MessageDispatcherTest, SendSetsTheSenderAndOnlyTheIdReaches) {
    Scene scene;
    CountingReceiver receiver;
    AnimObject* seenSender = nullptr;
    receiver.action = [&](AnimMessage* m) { seenSender = m->sender; };
    MessageDispatcher::RegisterReceiver(MessageEnded, &receiver, 0, MessageDispatcher::kAnyNode);

    SendAnimMessage(scene.trackP.get(), &EndedMessage());
    EXPECT_EQ(receiver.calls, 1);
    EXPECT_EQ(seenSender, scene.trackP.get());
    EXPECT_EQ(EndedMessage().id, uint32_t{MessageEnded});

    SendAnimMessage(scene.trackP.get(), &LoopedMessage());
    SendAnimMessage(&FrameEventMessage());
    EXPECT_EQ(receiver.calls, 1);
    EXPECT_EQ(LoopedMessage().id, uint32_t{MessageLooped});
    EXPECT_EQ(FrameEventMessage().id, uint32_t{MessageFrameEvent});
    EXPECT_EQ(FrameEventMessage().sender, nullptr);
}

TEST_F(MessageDispatcherTest, HandlersAreCalledNewestFirst) {
    std::vector<std::string> order;
    CountingReceiver oldest;
    CountingReceiver newest;
    oldest.action = [&](AnimMessage*) { order.push_back("oldest"); };
    newest.action = [&](AnimMessage*) { order.push_back("newest"); };
    MessageDispatcher::RegisterReceiver(kId, &oldest, 0, -1);
    MessageDispatcher::RegisterFunction(kId, FirstFunction, 0, -1);
    MessageDispatcher::RegisterReceiver(kId, &newest, 0, -1);

    AnimMessage message(kId);
    SendAnimMessage(&message);
    EXPECT_EQ(order, (std::vector<std::string>{"newest", "oldest"}));
    EXPECT_EQ(FunctionCalls(), std::vector<std::string>{"first"});

    // The function ran between the two receivers: check with a receiver that looks.
    order.clear();
    FunctionCalls().clear();
    newest.action = [&](AnimMessage*) {
        EXPECT_TRUE(FunctionCalls().empty());
        order.push_back("newest");
    };
    oldest.action = [&](AnimMessage*) {
        EXPECT_EQ(FunctionCalls().size(), 1u);
        order.push_back("oldest");
    };
    SendAnimMessage(&message);
    EXPECT_EQ(order, (std::vector<std::string>{"newest", "oldest"}));
}

TEST_F(MessageDispatcherTest, IdsSharingABucketStayApart) {
    CountingReceiver one;
    CountingReceiver sixtyFive;
    MessageDispatcher::RegisterReceiver(1, &one, 0, -1);
    MessageDispatcher::RegisterReceiver(65, &sixtyFive, 0, -1);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(1), 2u);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(65), 2u);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(2), 0u);

    AnimMessage messageOne(1);
    SendAnimMessage(&messageOne);
    EXPECT_EQ(one.calls, 1);
    EXPECT_EQ(sixtyFive.calls, 0);
    AnimMessage messageSixtyFive(65);
    SendAnimMessage(&messageSixtyFive);
    EXPECT_EQ(one.calls, 1);
    EXPECT_EQ(sixtyFive.calls, 1);
}

TEST_F(MessageDispatcherTest, UnregisterRemovesOnlyRecordsEqualInEveryField) {
    CountingReceiver receiver;
    const uintptr_t player = 0x1000;
    const uintptr_t animation = 0x2000;
    // One record per field that differs from the one unregistered below.
    MessageDispatcher::RegisterReceiver(kId, player, &receiver, animation, kNode);  // target
    MessageDispatcher::RegisterReceiver(kId + 64, player, &receiver, animation, kNode);
    MessageDispatcher::RegisterReceiver(kId, player + 1, &receiver, animation, kNode);
    MessageDispatcher::RegisterReceiver(kId, player, &receiver, animation + 1, kNode);
    MessageDispatcher::RegisterReceiver(kId, player, &receiver, animation, kOtherNode);
    MessageDispatcher::RegisterFunction(kId, player, FirstFunction, animation, kNode);
    MessageDispatcher::RegisterReceiver(kId, player, &receiver, animation, kNode);  // twin
    ASSERT_EQ(MessageDispatcher::GetBucketCount(kId), 7u);

    MessageDispatcher::Unregister(kId, player, &receiver, animation, kNode);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(kId), 5u);  // both twins went

    // The short form only removes records of animation key 0.
    MessageDispatcher::Unregister(kId, &receiver, player, kOtherNode);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(kId), 5u);
    MessageDispatcher::RegisterReceiver(kId, &receiver, player, kOtherNode);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(kId), 6u);
    MessageDispatcher::Unregister(kId, &receiver, player, kOtherNode);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(kId), 5u);

    // A function record is told apart from receiver records with the same keys.
    MessageDispatcher::Unregister(kId, player, SecondFunction, animation, kNode);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(kId), 5u);
    MessageDispatcher::Unregister(kId, player, FirstFunction, animation, kNode);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(kId), 4u);

    // Each survivor is still there with its own fields: removing it takes exactly one.
    const auto removeOne = [&](uint32_t id, uintptr_t p, uintptr_t a, int32_t node) {
        const uint32_t before = MessageDispatcher::GetBucketCount(kId);
        MessageDispatcher::Unregister(id, p, &receiver, a, node);
        EXPECT_EQ(MessageDispatcher::GetBucketCount(kId), before - 1);
    };
    removeOne(kId + 64, player, animation, kNode);
    removeOne(kId, player + 1, animation, kNode);
    removeOne(kId, player, animation + 1, kNode);
    removeOne(kId, player, animation, kOtherNode);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(kId), 0u);
}

TEST_F(MessageDispatcherTest, RemoveHandlerRemoveIdAndClear) {
    CountingReceiver kept;
    CountingReceiver removed;
    MessageDispatcher::RegisterReceiver(1, &removed, 0, -1);
    MessageDispatcher::RegisterReceiver(65, &removed, 0x10, 5);
    MessageDispatcher::RegisterReceiver(2, 0x10, &removed, 0x20, -1);
    MessageDispatcher::RegisterReceiver(1, &kept, 0, -1);
    MessageDispatcher::RegisterFunction(2, FirstFunction, 0, -1);
    MessageDispatcher::RegisterFunction(3, FirstFunction, 0, -1);

    MessageDispatcher::RemoveHandler(&removed);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(1), 1u);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(2), 1u);
    AnimMessage one(1);
    SendAnimMessage(&one);
    EXPECT_EQ(kept.calls, 1);
    EXPECT_EQ(removed.calls, 0);

    MessageDispatcher::RemoveHandler(FirstFunction);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(2), 0u);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(3), 0u);

    // RemoveId keeps the other id of the same bucket.
    MessageDispatcher::RegisterReceiver(65, &kept, 0, -1);
    MessageDispatcher::RemoveId(1);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(65), 1u);
    SendAnimMessage(&one);
    EXPECT_EQ(kept.calls, 1);
    AnimMessage sixtyFive(65);
    SendAnimMessage(&sixtyFive);
    EXPECT_EQ(kept.calls, 2);

    MessageDispatcher::RegisterFunction(40, SecondFunction, 0, -1);
    MessageDispatcher::Clear();
    for (uint32_t id = 0; id < MessageDispatcher::kBucketCount; ++id) {
        EXPECT_EQ(MessageDispatcher::GetBucketCount(id), 0u) << id;
    }
    SendAnimMessage(&sixtyFive);
    EXPECT_EQ(kept.calls, 2);
}

TEST_F(MessageDispatcherTest, DestroyedReceiverLeavesNoRecord) {
    auto receiver = std::make_unique<CountingReceiver>();
    MessageDispatcher::RegisterReceiver(kId, receiver.get(), 0, -1);
    MessageDispatcher::RegisterReceiver(kId + 1, receiver.get(), 0, -1);
    receiver.reset();
    EXPECT_EQ(MessageDispatcher::GetBucketCount(kId), 0u);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(kId + 1), 0u);
    AnimMessage message(kId);
    SendAnimMessage(&message);  // would call the destroyed receiver
}

TEST_F(MessageDispatcherTest, HandlerReplacingItselfDuringADispatch) {
    CountingReceiver older;        // registered first: called after the others
    CountingReceiver replacement;  // registered by `self` while the dispatch runs
    CountingReceiver self;
    self.action = [&](AnimMessage*) {
        MessageDispatcher::Unregister(kId, &self, 0, -1);
        MessageDispatcher::RegisterReceiver(kId, &replacement, 0, -1);
    };
    MessageDispatcher::RegisterReceiver(kId, &older, 0, -1);
    MessageDispatcher::RegisterReceiver(kId, &self, 0, -1);

    AnimMessage message(kId);
    SendAnimMessage(&message);
    EXPECT_EQ(self.calls, 1);
    EXPECT_EQ(replacement.calls, 0);
    EXPECT_EQ(older.calls, 1);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(kId), 2u);

    SendAnimMessage(&message);
    EXPECT_EQ(self.calls, 1);
    EXPECT_EQ(replacement.calls, 1);
    EXPECT_EQ(older.calls, 2);
}

TEST_F(MessageDispatcherTest, HandlerRemovingALaterOneOrDestroyingItself) {
    CountingReceiver later;  // older record, so called after the remover
    auto doomed = std::make_unique<CountingReceiver>();
    CountingReceiver remover;
    remover.action = [&](AnimMessage*) {
        MessageDispatcher::RemoveHandler(&later);
        MessageDispatcher::Clear();  // removes the doomed receiver's record too
    };
    MessageDispatcher::RegisterReceiver(kId, &later, 0, -1);
    MessageDispatcher::RegisterReceiver(kId, doomed.get(), 0, -1);
    MessageDispatcher::RegisterReceiver(kId, &remover, 0, -1);

    AnimMessage message(kId);
    SendAnimMessage(&message);
    EXPECT_EQ(remover.calls, 1);
    EXPECT_EQ(doomed->calls, 0);
    EXPECT_EQ(later.calls, 0);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(kId), 0u);

    // A receiver destroyed inside its own call: the walk goes on to the next record.
    doomed->action = [&](AnimMessage*) { doomed.reset(); };
    MessageDispatcher::RegisterReceiver(kId, &later, 0, -1);
    MessageDispatcher::RegisterReceiver(kId, doomed.get(), 0, -1);
    SendAnimMessage(&message);
    EXPECT_EQ(doomed, nullptr);
    EXPECT_EQ(later.calls, 1);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(kId), 1u);
}

TEST_F(MessageDispatcherTest, RecordsRemovedInANestedDispatchLastUntilTheOuterOneEnds) {
    // Ids 17 and 81 share a bucket. The handler of 17 sends 81 from inside its call; the
    // handler of 81 removes that very handler (the record the outer walk stands on) and
    // the older handler of 17 that the outer walk has still to visit. The outer walk must
    // go on over both records without calling the second, so neither may be freed before
    // it ends (the sanitizers see a record freed too early).
    CountingReceiver older;  // of 17, registered first: visited after `outer`
    CountingReceiver outer;  // of 17
    CountingReceiver remover;
    outer.action = [&](AnimMessage*) {
        AnimMessage nested(kId + 64);
        SendAnimMessage(&nested);
        EXPECT_EQ(MessageDispatcher::GetBucketCount(kId), 1u);  // only the remover is left
    };
    remover.action = [&](AnimMessage*) {
        MessageDispatcher::RemoveHandler(&outer);
        MessageDispatcher::Unregister(kId, &older, 0, -1);
    };
    MessageDispatcher::RegisterReceiver(kId, &older, 0, -1);
    MessageDispatcher::RegisterReceiver(kId, &outer, 0, -1);
    MessageDispatcher::RegisterReceiver(kId + 64, &remover, 0, -1);

    AnimMessage message(kId);
    SendAnimMessage(&message);
    EXPECT_EQ(outer.calls, 1);
    EXPECT_EQ(remover.calls, 1);
    EXPECT_EQ(older.calls, 0);

    SendAnimMessage(&message);
    EXPECT_EQ(outer.calls, 1);
    EXPECT_EQ(older.calls, 0);
    EXPECT_EQ(MessageDispatcher::GetBucketCount(kId), 1u);
}

TEST_F(MessageDispatcherTest, HandlersMaySendFurtherMessages) {
    // Id 17 and id 81 share a bucket; the handler of 17 sends 81 and then resends the
    // static ended message from inside a dispatch of it.
    CountingReceiver inner;
    CountingReceiver outer;
    CountingReceiver endedReceiver;
    int endedDepth = 0;
    outer.action = [&](AnimMessage*) {
        AnimMessage nested(kId + 64);
        SendAnimMessage(&nested);
    };
    endedReceiver.action = [&](AnimMessage* m) {
        if (++endedDepth == 1) {
            SendAnimMessage(nullptr, m);
        }
    };
    MessageDispatcher::RegisterReceiver(kId + 64, &inner, 0, -1);
    MessageDispatcher::RegisterReceiver(kId, &outer, 0, -1);
    MessageDispatcher::RegisterReceiver(MessageEnded, &endedReceiver, 0, -1);

    AnimMessage message(kId);
    SendAnimMessage(&message);
    EXPECT_EQ(outer.calls, 1);
    EXPECT_EQ(inner.calls, 1);

    SendAnimMessage(&EndedMessage());
    EXPECT_EQ(endedReceiver.calls, 2);
}

TEST_F(MessageDispatcherTest, DeleteFlaggedMessagesAreFreedAfterDispatch) {
    CountingReceiver receiver;
    MessageDispatcher::RegisterReceiver(MessageFadeFinished, &receiver, 0, -1);
    uintptr_t seenParameter = 0;
    receiver.action = [&](AnimMessage* m) { seenParameter = m->parameter; };

    auto* taken = new AnimMessage(MessageFadeFinished);
    taken->parameter = 0x1234;
    taken->deleteAfterDispatch = true;
    SendAnimMessage(taken);
    EXPECT_EQ(receiver.calls, 1);
    EXPECT_EQ(seenParameter, 0x1234u);

    auto* untaken = new AnimMessage(MessageFadeFinished + 1);
    untaken->deleteAfterDispatch = true;
    SendAnimMessage(untaken);
    EXPECT_EQ(receiver.calls, 1);
#if defined(KORVEL_SANITIZED)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
