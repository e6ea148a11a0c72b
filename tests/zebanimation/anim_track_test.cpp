// Track playback: frames from the clock, wraps and clamps, the looped and ended messages,
// frame events (inclusive ends, one-shot events, handlers that change the list), pauses,
// the root-motion advances, and tracks whose frame count leaves no cycle to wrap by.
#include "zebanimation/anim_track.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tests/zebanimation/anim_test_classes.h"
#include "tests/zebanimation/track_test_support.h"
#include "zebanimation/message_dispatcher.h"

namespace {

// Event codes of the tests: a named event at frame 10 and one at frame 25; events at
// the two ends of a 30-frame track.
constexpr uint32_t kEventAt10 = 1010;
constexpr uint32_t kEventAt25 = 1025;
constexpr uint32_t kEventAtStart = 1000;
constexpr uint32_t kEventAtEnd = 1030;

struct LoggedMessage {
    uint32_t id;
    AnimObject* sender;

    bool operator==(const LoggedMessage&) const = default;
};

std::vector<LoggedMessage>& MessageLog() {
    static std::vector<LoggedMessage> log;
    return log;
}

// Optional action run by the logging handler on each message (set by one test).
std::function<void(AnimMessage*)>& OnLogged() {
    static std::function<void(AnimMessage*)> action;
    return action;
}

void LogMessage(AnimMessage* message) {
    MessageLog().push_back({message->id, message->sender});
    if (OnLogged()) {
        OnLogged()(message);
    }
}

std::vector<uint32_t> LoggedIds() {
    std::vector<uint32_t> ids;
    for (const LoggedMessage& logged : MessageLog()) {
        ids.push_back(logged.id);
    }
    return ids;
}

class AnimTrackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MessageDispatcher::Clear();
        MessageLog().clear();
        OnLogged() = nullptr;
        for (uint32_t id : {uint32_t{MessageLooped}, uint32_t{MessageEnded}, kOneShotEventCode,
                            kEventAt10, kEventAt25, kEventAtStart, kEventAtEnd}) {
            MessageDispatcher::RegisterFunction(id, LogMessage, 0, MessageDispatcher::kAnyNode);
        }
    }
    void TearDown() override {
        MessageDispatcher::Clear();
        OnLogged() = nullptr;
    }

    // A keyframe track over frames 0..frameCount whose position x equals its frame, so
    // the evaluated value shows the frame it was evaluated at.
    AnimObjectPtr<KeyframeTrack> MakeTrack(int32_t frameCount) {
        const float end = static_cast<float>(frameCount);
        blocks_.push_back(
            KeyframeBlock(frameCount, {{0, {0, 0, 0}}, {frameCount, {end, 0, 0}}}, {}));
        return MakeBoundTrack(kAnimClassKeyframeTrack, blocks_.back().get());
    }

  private:
    std::vector<ParamBlockPtr> blocks_;  // outlive the tracks bound to them
};

TEST_F(AnimTrackTest, ANewTrackHasThePlaybackDefaults) {
    auto track = MakeTrack(30);
    EXPECT_FALSE(track->IsEnabled());
    EXPECT_TRUE(track->IsLooping());
    EXPECT_EQ(track->GetPriority(), 100u);
    EXPECT_EQ(track->GetWeight(), 1.0f);
    EXPECT_EQ(track->GetSpeed(), 1.0f);
    EXPECT_EQ(track->GetFrame(), 0);
    EXPECT_EQ(track->GetStartTime(), 0u);
    EXPECT_FALSE(track->HasWrapped());
    EXPECT_FALSE(track->HasEnded());
    EXPECT_EQ(track->GetWrapCount(), 0);
    EXPECT_EQ(track->GetRepetitionsLeft(), 1);
    EXPECT_EQ(track->GetNext(), nullptr);
    EXPECT_EQ(track->GetOwner(), nullptr);
    EXPECT_EQ(track->GetFirstFrameEvent(), nullptr);
    EXPECT_EQ(track->GetFrameCount(), 30);
}

// Frame count 30, start time 0, events at frames 10 and 25 (listed in that order).
TEST_F(AnimTrackTest, WrapsClampsAndMessagesOfAThirtyFrameTrack) {
    struct Case {
        const char* name;
        bool looping;
        float speed;
        std::vector<uint32_t> times;  // one Advance each
        int32_t frame;
        uint32_t startTime;
        int32_t wraps;
        int32_t repetitionsLeft;
        bool ended;
        std::vector<uint32_t> messages;  // ids in the order sent
    };
    const uint32_t A = kEventAt10;
    const uint32_t B = kEventAt25;
    const uint32_t L = MessageLooped;
    const uint32_t E = MessageEnded;
    // clang-format off
    const Case cases[] = {
        //  name                                  loop   speed  times         frame start wraps reps ended messages
        {"looping, frame 30 is in range",         true,  1.0f,  {30},         30,   0,    0,    1,   false, {A, B}},
        // 45 wraps to 15; the ended message comes before the looped one.
        {"looping past the end",                  true,  1.0f,  {30, 45},     15,   30,   1,    0,   true,  {A, B, A, E, L}},
        {"looping goes on after the repetitions", true,  1.0f,  {30, 45, 70}, 10,   60,   1,    -1,  true,  {A, B, A, E, L, B, A, E, L}},
        // The events up to the end once; the ended message on every update.
        {"not looping clamps at the end",         false, 1.0f,  {45, 50, 80}, 30,   0,    0,    1,   true,  {A, B, E, E, E}},
        {"not looping clamps at the start",       false, -1.0f, {0, 5},       0,    0,    0,    1,   true,  {E}},
        // f = -5 becomes 25; the cycle of -30 ms moves the start time by +30.
        {"speed -1 wraps backwards",              true,  -1.0f, {5},          25,   30,   1,    0,   true,  {B, E, L}},
        // 2.5 cycles: one whole cycle of events in between, two wraps.
        {"a double wrap",                         true,  1.0f,  {75},         15,   60,   2,    -1,  true,  {A, B, A, B, A, E, L}},
        {"speed 2 wraps by 15 ms cycles",         true,  2.0f,  {20},         10,   15,   1,    0,   true,  {A, B, A, E, L}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog().clear();
        auto track = MakeTrack(30);
        AddFrameEvent(track.get(), kEventAt25, 25);
        AddFrameEvent(track.get(), kEventAt10, 10);
        track->SetLooping(c.looping);
        track->SetSpeed(c.speed);
        track->SetEnabled(true);
        for (uint32_t time : c.times) {
            track->Advance(time);
        }
        EXPECT_EQ(track->GetFrame(), c.frame);
        EXPECT_EQ(track->GetStartTime(), c.startTime);
        EXPECT_EQ(track->GetWrapCount(), c.wraps);
        EXPECT_EQ(track->GetRepetitionsLeft(), c.repetitionsLeft);
        EXPECT_EQ(track->HasEnded(), c.ended);
        EXPECT_EQ(LoggedIds(), c.messages);
        for (const LoggedMessage& logged : MessageLog()) {
            EXPECT_EQ(logged.sender, track.get());
        }
        // The value is evaluated at the new frame (position x = frame).
        EXPECT_NEAR(track->GetCurrent().position.x, static_cast<float>(c.frame), 1e-4f);
    }
}

// A track that does not loop sends the events up to the end it runs past on the step
// that leaves the range, and never again while it stays there, not even those at the
// end frame itself, where it now stands.
TEST_F(AnimTrackTest, ANonLoopingTrackPastItsEndSendsNoFrameEventAgain) {
    struct Case {
        const char* name;
        float speed;
        std::vector<uint32_t> times;
        int32_t frame;
        std::vector<uint32_t> messages;
    };
    const uint32_t S = kEventAtStart;
    const uint32_t Z = kEventAtEnd;
    const uint32_t E = MessageEnded;
    // At speed −1 a clock 30 ms before the start time 0 (2^32 − 30) gives frame 30, and
    // 16 ms before it frame 16.
    const Case cases[] = {
        // 20 sends frame 0; 45 leaves past the end with [20, 30].
        {"forwards", 1.0f, {20, 45, 50, 80}, 30, {S, Z, E, E, E}},
        // 30 → 16 sends [16, 30]; 5 (frame −5) leaves past the start with [0, 16].
        {"backwards", -1.0f, {0xFFFFFFE2u, 0xFFFFFFF0u, 5, 6, 50}, 0, {Z, S, E, E, E}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog().clear();
        auto track = MakeTrack(30);
        AddFrameEvent(track.get(), kEventAtStart, 0);
        AddFrameEvent(track.get(), kEventAtEnd, 30);
        track->SetLooping(false);
        track->SetSpeed(c.speed);
        for (uint32_t time : c.times) {
            track->Advance(time);
        }
        EXPECT_EQ(track->GetFrame(), c.frame);
        EXPECT_TRUE(track->HasEnded());
        EXPECT_EQ(LoggedIds(), c.messages);
    }
}

TEST_F(AnimTrackTest, EventEndsAreInclusive) {
    struct Case {
        const char* name;
        std::vector<uint32_t> times;
        int sends;
    };
    const Case cases[] = {
        {"8, 10, 12", {8, 10, 12}, 2},
        {"8, 12", {8, 12}, 1},
        {"10 exactly", {10}, 1},
        {"9 only", {9}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog().clear();
        auto track = MakeTrack(30);
        AddFrameEvent(track.get(), kEventAt10, 10);
        for (uint32_t time : c.times) {
            track->Advance(time);
        }
        EXPECT_EQ(MessageLog().size(), static_cast<size_t>(c.sends));
    }
}

// The codes of the track's events in list order.
std::vector<uint32_t> EventCodes(const AnimTrack& track) {
    std::vector<uint32_t> codes;
    for (const FrameEvent* event = track.GetFirstFrameEvent(); event != nullptr;
         event = event->next) {
        codes.push_back(event->code);
    }
    return codes;
}

TEST_F(AnimTrackTest, AOneShotEventIsSentOnceAndTakesItsTwinAtTheSameFrame) {
    auto track = MakeTrack(30);
    AddFrameEvent(track.get(), kOneShotEventCode, 20);
    AddFrameEvent(track.get(), kEventAt10, 10);
    AddFrameEvent(track.get(), kOneShotEventCode, 10);
    AddFrameEvent(track.get(), kOneShotEventCode, 10);

    track->Advance(12);
    // One of the two one-shot events at frame 10 is sent; both are gone; the named
    // event at the same frame and the one-shot event at frame 20 stay.
    EXPECT_EQ(LoggedIds(), (std::vector<uint32_t>{kOneShotEventCode, kEventAt10}));
    EXPECT_EQ(EventCodes(*track), (std::vector<uint32_t>{kEventAt10, kOneShotEventCode}));

    MessageLog().clear();
    track->Advance(40);  // wraps to 10: frames 12..30, then 0..10
    EXPECT_EQ(LoggedIds(),
              (std::vector<uint32_t>{kOneShotEventCode, kEventAt10, MessageEnded, MessageLooped}));
    EXPECT_EQ(EventCodes(*track), (std::vector<uint32_t>{kEventAt10}));
}

TEST_F(AnimTrackTest, HandlersMayRemoveAndAddEventsWhileTheTrackSends) {
    auto track = MakeTrack(30);
    AddFrameEvent(track.get(), kEventAt25, 25);
    AddFrameEvent(track.get(), kEventAt10, 12);
    AddFrameEvent(track.get(), kEventAt10, 10);
    // The handler of the first event removes it and the one after it, and adds one in
    // the range being sent: nothing removed is sent, the new one waits for a later scan.
    bool changed = false;
    OnLogged() = [&](AnimMessage* message) {
        if (message->id == kEventAt10 && !changed) {
            changed = true;
            track->RemoveFrameEvents(kEventAt10, 10);
            track->RemoveFrameEvents(kEventAt10, 12);
            AddFrameEvent(track.get(), kEventAt25, 11);
        }
    };
    track->Advance(26);
    EXPECT_EQ(LoggedIds(), (std::vector<uint32_t>{kEventAt10, kEventAt25}));
    EXPECT_EQ(EventCodes(*track), (std::vector<uint32_t>{kEventAt25, kEventAt25}));

    MessageLog().clear();
    track->SetFrame(0);
    track->Advance(56);  // wraps to 26: frames 0..30, then 0..26
    EXPECT_EQ(LoggedIds(), (std::vector<uint32_t>{kEventAt25, kEventAt25, kEventAt25, kEventAt25,
                                                  MessageEnded, MessageLooped}));
}

TEST_F(AnimTrackTest, SpeedZeroPausesTheTrackAndTheStartTimeFollowsTheClock) {
    auto track = MakeTrack(30);
    AddFrameEvent(track.get(), kEventAt10, 12);
    track->Advance(12);
    MessageLog().clear();
    track->SetSpeed(0.0f);
    for (uint32_t time : {13u, 100u, 5000u}) {
        track->Advance(time);
        EXPECT_EQ(track->GetFrame(), 12);
        EXPECT_EQ(track->GetStartTime(), time);
    }
    track->AdvanceClamped(6000);
    track->AdvanceWrapped(7000);
    EXPECT_EQ(track->GetFrame(), 12);
    EXPECT_EQ(track->GetStartTime(), 7000u);
    EXPECT_TRUE(MessageLog().empty());
}

// Runs f on a thread of its own; a failure (and the end of the test program) when it
// has not returned within the limit, since a stuck thread cannot be stopped.
void ExpectReturnsWithin(std::chrono::seconds limit, std::function<void()> f) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread([f = std::move(f), done = std::move(done)]() mutable {
        f();
        done.set_value();
    }).detach();
    if (finished.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "did not return within " << limit.count() << " s";
        std::fflush(stdout);
        std::_Exit(1);
    }
}

TEST_F(AnimTrackTest, ALoopingTrackWithoutACycleHoldsFrameZero) {
    struct Case {
        int32_t frameCount;
        float speed;
        uint32_t time;
    };
    const Case cases[] = {{0, 1.0f, 45}, {0, -1.0f, 45}, {-5, 1.0f, 45}, {-5, -1.0f, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE("frame count " + std::to_string(c.frameCount) + ", speed " +
                     std::to_string(c.speed));
        MessageLog().clear();
        auto track = MakeTrack(c.frameCount);
        AddFrameEvent(track.get(), kEventAt10, 0);
        track->SetSpeed(c.speed);
        ExpectReturnsWithin(std::chrono::seconds(20), [&] {
            track->Advance(c.time);
            track->Advance(c.time + 1000);
        });
        EXPECT_EQ(track->GetFrame(), 0);
        EXPECT_EQ(track->GetWrapCount(), 0);
        EXPECT_EQ(track->GetStartTime(), 0u);
        EXPECT_FALSE(track->HasEnded());
        EXPECT_TRUE(MessageLog().empty());
    }
}

TEST_F(AnimTrackTest, HugeSpeedsSaturateInsteadOfOverflowing) {
    auto track = MakeTrack(30);
    track->SetSpeed(1e9f);
    ExpectReturnsWithin(std::chrono::seconds(20), [&] { track->Advance(1000); });
    // f saturates at 2^31 − 1: wrapped into 1..30 by 71582788 wraps; each cycle of
    // 30 / 1e9 ms is 0 ms long, so the start time stays.
    const int64_t f = std::numeric_limits<int32_t>::max();
    EXPECT_EQ(track->GetWrapCount(), (f - 1) / 30);
    EXPECT_EQ(track->GetFrame(), f - (f - 1) / 30 * 30);
    EXPECT_EQ(track->GetStartTime(), 0u);
    EXPECT_EQ(LoggedIds(), (std::vector<uint32_t>{MessageEnded, MessageLooped}));
}

TEST_F(AnimTrackTest, ClampedAndWrappedAdvancesAtBothEnds) {
    enum Variant { Clamped, Wrapped };
    struct Case {
        const char* name;
        Variant variant;
        float speed;
        uint32_t time;
        int32_t frame;
        bool wrapped;
        std::vector<uint32_t> messages;
    };
    const Case cases[] = {
        {"clamped past the end", Clamped, 1.0f, 45, 30, true, {}},
        {"clamped before the start", Clamped, -1.0f, 5, 0, true, {}},
        {"wrapped past the end", Wrapped, 1.0f, 45, 0, false, {}},
        {"wrapped before the start", Wrapped, -1.0f, 5, 30, false, {}},
        // In range both run the full advance, events included.
        {"clamped in range", Clamped, 1.0f, 20, 20, false, {kEventAt10}},
        {"wrapped in range", Wrapped, 1.0f, 20, 20, false, {kEventAt10}},
        {"clamped at the end", Clamped, 1.0f, 30, 30, false, {kEventAt10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog().clear();
        auto track = MakeTrack(30);
        AddFrameEvent(track.get(), kEventAt10, 10);
        track->SetSpeed(c.speed);
        if (c.variant == Clamped) {
            track->AdvanceClamped(c.time);
        } else {
            track->AdvanceWrapped(c.time);
        }
        EXPECT_EQ(track->GetFrame(), c.frame);
        EXPECT_EQ(track->HasWrapped(), c.wrapped);
        EXPECT_EQ(track->GetStartTime(), 0u);
        EXPECT_EQ(track->GetWrapCount(), 0);
        EXPECT_EQ(track->GetRepetitionsLeft(), 1);
        EXPECT_FALSE(track->HasEnded());
        EXPECT_EQ(LoggedIds(), c.messages);
        EXPECT_NEAR(track->GetCurrent().position.x, static_cast<float>(c.frame), 1e-4f);
    }
}

// A node whose rest value the test sets.
class RestNode : public TestNode {
  public:
    void SetRest(void* rest) { restValue_ = rest; }
};

TEST_F(AnimTrackTest, AdvanceEvaluatesAgainstTheOwnersRestValue) {
    // Rotation keys only: the position comes from the owner's rest value.
    auto block = KeyframeBlock(30, {}, {{0, RotationZ(0)}, {30, RotationZ(90)}});
    auto track = MakeBoundTrack(kAnimClassKeyframeTrack, block.get());
    AnimObjectPtr<RestNode> node(new RestNode());
    Transform rest = {RotationZ(10), {4, 5, 6}};
    node->SetRest(&rest);
    track->Init(node.get(), 100, 1.0f, 1.0f, true);
    track->Advance(15);
    EXPECT_EQ(track->GetOwner(), node.get());
    ExpectVectorNear(track->GetCurrent().position, {4, 5, 6}, 0.0f);
    ExpectQuaternionNear(track->GetCurrent().rotation, RotationZ(45), 1e-6f);
}

TEST_F(AnimTrackTest, InitAndTheListOperations) {
    auto track = MakeTrack(30);
    track->Advance(12);
    track->SetStartTime(7);
    track->Init(nullptr, 60, 0.5f, 2.0f, false);
    EXPECT_EQ(track->GetPriority(), 60u);
    EXPECT_EQ(track->GetWeight(), 0.5f);
    EXPECT_EQ(track->GetSpeed(), 2.0f);
    EXPECT_FALSE(track->IsLooping());
    EXPECT_EQ(track->GetFrame(), 0);
    EXPECT_EQ(track->GetStartTime(), 0u);

    auto second = MakeTrack(30);
    auto third = MakeTrack(30);
    track->InsertAfter(third.get());
    track->InsertAfter(second.get());  // takes over third as its successor
    EXPECT_EQ(track->GetNext(), second.get());
    EXPECT_EQ(second->GetNext(), third.get());
    track->RemoveNext();
    EXPECT_EQ(track->GetNext(), third.get());
    EXPECT_EQ(second->GetNext(), nullptr);
    third->RemoveNext();  // no successor: nothing happens
    EXPECT_EQ(third->GetNext(), nullptr);
}

TEST(TruncateToInt32Test, TruncatesTowardZeroAndSaturates) {
    struct Case {
        double value;
        int32_t expected;
    };
    const Case cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {1e10, std::numeric_limits<int32_t>::max()},
        {-1e10, std::numeric_limits<int32_t>::min()},
        {2147483647.5, std::numeric_limits<int32_t>::max()},
        {-2147483648.0, std::numeric_limits<int32_t>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max()},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TruncateToInt32(c.value), c.expected) << c.value;
    }
}

}  // namespace
