// The player's playback side: track selection, play, stop, resume, repetitions, weights,
// speeds, phases, cross-fades and synchronisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "tests/zebanimation/player_test_support.h"
#include "zebanimation/message_dispatcher.h"

namespace {

// Collects the messages of one id sent for one player.
class MessageLog : public MessageReceiver {
  public:
    // Receives messages of this id sent under the player's key, whichever node they concern. A log
    // must exist before the call it watches, as some messages are sent inside Play itself.
    MessageLog(uint32_t id, const AnimationPlayer* player) {
        MessageDispatcher::RegisterReceiver(id, this, MessageKeyOf(player),
                                            MessageDispatcher::kAnyNode);
    }
    // Copies the parameter and sender out of the message, then runs the hook. Recording comes
    // first, so a hook that calls back into the player finds its own message already in the log.
    void OnMessage(AnimMessage* message) override {
        parameters.push_back(message->parameter);
        senders.push_back(message->sender);
        if (onMessage) {
            onMessage(*message);
        }
    }

    std::vector<uintptr_t> parameters;
    std::vector<AnimObject*> senders;
    std::function<void(const AnimMessage&)> onMessage;
};

class PlaybackTest : public PlayerTest {
  protected:
    // A loaded animation with tracks on the given bones.
    ParamBlock* Loaded(const std::vector<uint32_t>& hashes = {kRoot, kArm}, int32_t frames = 1000) {
        // SkeletonAnimation makes a new block on every call, so two Loaded() calls give two
        // independent animations on the same bones, as the fade tests need. The check is an EXPECT
        // because an ASSERT cannot be used in a function that returns a value.
        ParamBlock* block = SkeletonAnimation(hashes, frames);
        EXPECT_EQ(player->AddAnimation(block), 0u);
        return block;
    }
    // The block must be loaded, since the lookup result is dereferenced unchecked. The reference
    // points into the player's own entry for the animation, so do not keep it across
    // RemoveAnimation.
    const std::vector<AnimTrack*>& Tracks(const ParamBlock* block) const {
        return player->FindAnimation(block)->tracks;
    }
    float RootX() const {
        return player->GetRootTransform(kAnimKindSkeletonController)->position.x;
    }
};

// ---------------------------------------------------------------------------------------
// Selection

TEST_F(PlaybackTest, SelectorsPickTracksByNodeSubtreeOrList) {
    struct Case {
        const char* name;
        bool all;                      // null selector
        std::vector<uint32_t> hashes;  // the selector's words
        // With 0 the selector's first word names the root of a subtree; otherwise this is how many
        // words are read as a list of single bones. It can be smaller than the size of hashes.
        uint32_t count;
        std::vector<uint32_t> stopped;  // bones whose track the Stop reached
    };
    // The expected sets rest on the test skeleton: the hand and thumb lie below the arm, the leg
    // does not, and the root is above them all.
    const Case cases[] = {
        {"null selects every track", true, {}, 0, {kRoot, kArm, kHand, kThumb, kLeg}},
        {"a subtree", false, {kArm}, 0, {kArm, kHand, kThumb}},
        {"the root's subtree is everything", false, {kRoot}, 0, {kRoot, kArm, kHand, kThumb, kLeg}},
        {"a leaf's subtree is the leaf", false, {kLeg}, 0, {kLeg}},
        {"a list", false, {kHand, kLeg}, 2, {kHand, kLeg}},
        {"a list read to its count", false, {kLeg, kArm}, 1, {kLeg}},
        {"an absent subtree selects nothing", false, {kNoBone}, 0, {}},
        {"absent names in a list are skipped", false, {kNoBone, kThumb}, 2, {kThumb}},
    };
    ParamBlock* block = Loaded({kRoot, kArm, kHand, kThumb, kLeg});
    for (const Case& c : cases) {
        // Enables all five tracks again, so a case does not inherit the tracks stopped by the one
        // before it.
        player->Play(block, 0);
        player->Stop(block, c.all ? nullptr : c.hashes.data(), c.count);
        for (const AnimTrack* track : Tracks(block)) {
            const uint32_t bone = track->GetOwner()->GetNameHash();
            // Comparing in both directions catches a selector that reaches too many bones as well
            // as one that reaches too few.
            const bool expectStopped =
                std::find(c.stopped.begin(), c.stopped.end(), bone) != c.stopped.end();
            EXPECT_EQ(track->IsEnabled(), !expectStopped) << c.name << ", bone " << bone;
        }
    }
    // A list longer than the node count still reads every word.
    const std::vector<uint32_t> many = {kNoBone,     kNoBone + 1, kNoBone + 2, kNoBone + 3,
                                        kNoBone + 4, kNoBone + 5, kRoot};
    player->Play(block, 0);
    // Six of the seven words name no bone and kRoot comes last, so the root gets 0.5 only if the
    // whole list is read. Reading just the first five words, one per bone, would leave it at 1.
    player->SetWeight(block, 0.5f, many.data(), static_cast<uint32_t>(many.size()));
    for (const AnimTrack* track : Tracks(block)) {
        const bool root = track->GetOwner()->GetNameHash() == kRoot;
        EXPECT_FLOAT_EQ(track->GetWeight(), root ? 0.5f : 1.0f);
    }
}

// ---------------------------------------------------------------------------------------
// Play, stop, resume and repetitions

TEST_F(PlaybackTest, PlayStopAndResume) {
    ParamBlock* block = Loaded();
    player->Play(block, 1000);
    for (const AnimTrack* track : Tracks(block)) {
        EXPECT_TRUE(track->IsEnabled());
        EXPECT_EQ(track->GetStartTime(), 1000u);
        EXPECT_EQ(track->GetFrame(), 0);
        EXPECT_EQ(track->GetRepetitionsLeft(), 1);
        EXPECT_FALSE(track->HasEnded());
    }
    // At speed 1 the frame is the time since the start: 1050 − 1000 = 50.
    player->Update(1050);
    EXPECT_EQ(player->GetFirstTrack(block)->GetFrame(), 50);

    player->Stop(block);
    player->Update(1300);  // stopped tracks do not move
    for (const AnimTrack* track : Tracks(block)) {
        EXPECT_FALSE(track->IsEnabled());
        EXPECT_EQ(track->GetFrame(), 50);
    }

    // Resume places the start so that the kept frame falls on the given time: 2000 − 50 = 1950.
    // The update at 2010 then gives frame 60.
    player->Resume(block, 2000);  // on from frame 50
    for (const AnimTrack* track : Tracks(block)) {
        EXPECT_TRUE(track->IsEnabled());
        EXPECT_EQ(track->GetStartTime(), 1950u);
    }
    player->Update(2010);
    EXPECT_EQ(player->GetFirstTrack(block)->GetFrame(), 60);

    ParamBlock* unloaded = SkeletonAnimation();
    player->Play(unloaded, 0);  // ignored
    player->Stop(unloaded);
    EXPECT_EQ(player->GetFirstTrack(unloaded), nullptr);
}

TEST_F(PlaybackTest, RepetitionsAndTheEndedMessage) {
    ParamBlock* block = Loaded();
    // Registered before playback because an animation with no repetitions sends its messages from
    // within PlayRepeated, with no Update needed.
    MessageLog ended(MessageEnded, player.get());

    // No repetition: ended at once, one message per track.
    player->PlayRepeated(block, 0, 0);
    // The sender is the track itself, and the messages come in track order.
    EXPECT_EQ(ended.senders, (std::vector<AnimObject*>{Tracks(block)[0], Tracks(block)[1]}));
    EXPECT_TRUE(player->IsFinished(block));
    for (const AnimTrack* track : Tracks(block)) {
        EXPECT_TRUE(track->IsEnabled());
        EXPECT_TRUE(track->HasEnded());
    }
    // Resuming restores the repetitions the tracks had: still none, ended again.
    player->Stop(block);
    player->Resume(block, 10);
    // Two messages from PlayRepeated and two more from Resume.
    EXPECT_EQ(ended.senders.size(), 4u);
    EXPECT_TRUE(player->IsFinished(block));

    // Three repetitions; enabling enabled tracks (a second Play) changes nothing of them.
    player->Stop(block);
    ended.senders.clear();
    // The Stop above matters: the count is given to tracks as they are enabled, so on tracks still
    // enabled from the earlier part the 3 would not be taken up.
    player->PlayRepeated(block, 0, 3);
    EXPECT_FALSE(player->IsFinished(block));
    // The tracks are already enabled, so the start moves to 100 but the count stays 3 instead of
    // dropping to the 1 that Play gives a stopped track.
    player->Play(block, 100);
    for (const AnimTrack* track : Tracks(block)) {
        EXPECT_EQ(track->GetRepetitionsLeft(), 3);
        EXPECT_EQ(track->GetStartTime(), 100u);
        EXPECT_FALSE(track->HasEnded());
    }
    player->Stop(block);
    player->Resume(block, 200);  // re-enabled with one repetition, then its own three back
    for (const AnimTrack* track : Tracks(block)) {
        EXPECT_EQ(track->GetRepetitionsLeft(), 3);
    }
    // The log was cleared before the three repetitions began, so this covers the second Play and
    // the Resume too: passing through one repetition must not report an end.
    EXPECT_TRUE(ended.senders.empty());
}

// ---------------------------------------------------------------------------------------
// Weights, speeds, looping and phases

TEST_F(PlaybackTest, WeightsAndLooping) {
    ParamBlock* block = Loaded();
    player->SetWeight(block, 0.5f);
    // The count of 1 makes &kArm a list of one bone; 0 would mean the arm's subtree. Scaling
    // multiplies the weight already set, so the arm ends at 0.5 × 0.5 = 0.25 while the root keeps
    // 0.5.
    player->ScaleWeight(block, 0.5f, &kArm, 1);
    player->SetLooping(block, false, &kRoot, 1);
    for (const AnimTrack* track : Tracks(block)) {
        const bool root = track->GetOwner()->GetNameHash() == kRoot;
        EXPECT_FLOAT_EQ(track->GetWeight(), root ? 0.5f : 0.25f);
        // Tracks loop by default: the arm's looping was never set, and it is expected to be on.
        EXPECT_EQ(track->IsLooping(), !root);
    }
}

TEST_F(PlaybackTest, ChangesOnARootTrackKeepTheRootWhereItIs) {
    // Two animations on the root, at x = 10 and x = 30; starting the second mixes them to
    // 20, and the target moves so that the root stays at 10.
    ParamBlock* near = Keep(KeyframeBlockOn({kRoot}, {1000}, {10, 0, 0}));
    ParamBlock* far = Keep(KeyframeBlockOn({kRoot}, {1000}, {30, 0, 0}));
    player->AddAnimation(near);
    player->Play(near, 0);  // the root's only track: nothing to keep
    player->Update(10);
    ASSERT_FLOAT_EQ(RootX(), 10.0f);
    player->AddAnimation(far);
    // Starting the animation does not move the root by itself. The new mix arrives with the next
    // Update, at the same time of 10, and both moments are checked.
    player->Play(far, 10);
    EXPECT_FLOAT_EQ(RootX(), 10.0f);
    player->Update(10);
    EXPECT_FLOAT_EQ(RootX(), 10.0f);
    // The weighted mean is (10 × 1 + 30 × 3) / 4 = 25, so the compensation has to grow from 10 to
    // 15.
    player->SetWeight(far, 3.0f);  // mix 25: the root still stays
    player->Update(10);
    EXPECT_FLOAT_EQ(RootX(), 10.0f);
    // Only the animation at 30 is left in the mix, so the compensation becomes 20. Stopping a
    // track must be treated like a weight change, or the root would jump.
    player->Stop(near);  // mix 30
    player->Update(10);
    EXPECT_FLOAT_EQ(RootX(), 10.0f);
    player->Update(20);  // no change: the root does not move either
    EXPECT_FLOAT_EQ(RootX(), 10.0f);
}

// The frame is (time − start) × speed, so a new speed alone would make it jump. The start is
// therefore shifted by frame / old speed − frame / new speed.
TEST_F(PlaybackTest, SpeedChangesKeepTheFrame) {
    ParamBlock* block = Loaded({kArm});
    AnimTrack* track = player->GetFirstTrack(block);
    player->Play(block, 0);
    player->Update(100);
    ASSERT_EQ(track->GetFrame(), 100);

    player->SetSpeed(block, 2.0f);  // 100 / 1 − 100 / 2: the start moves by 50
    EXPECT_EQ(track->GetStartTime(), 50u);
    EXPECT_FLOAT_EQ(track->GetSpeed(), 2.0f);
    // The same time as before the change: (100 − 50) × 2 is still frame 100.
    player->Update(100);
    EXPECT_EQ(track->GetFrame(), 100);

    // Frame / new speed has no value at 0, so the shift is left out.
    player->SetSpeed(block, 0.0f);  // paused: the start stays
    EXPECT_EQ(track->GetStartTime(), 50u);
    EXPECT_FLOAT_EQ(track->GetSpeed(), 0.0f);
    // Because the start moves along with the clock, no paused time has piled up when the speed is
    // set again, and the frame stays at 100.
    player->Update(300);  // a paused start follows the clock
    EXPECT_EQ(track->GetStartTime(), 300u);
    EXPECT_EQ(track->GetFrame(), 100);

    player->SetSpeed(block, 1.0f);  // from 0: start = 300 − 100 / 1
    EXPECT_EQ(track->GetStartTime(), 200u);
    player->Update(300);
    EXPECT_EQ(track->GetFrame(), 100);

    player->ScaleSpeed(block, 0.5f);  // 100 / 1 − 100 / 0.5 = −100
    EXPECT_EQ(track->GetStartTime(), 100u);
    // (300 − 100) × 0.5 = 100.
    player->Update(300);
    EXPECT_EQ(track->GetFrame(), 100);
}

// The start moves by frame / speed − fraction × frames / speed. At speed 2 and time 10 the track
// is at frame 20; a fraction of 0.25 asks for frame 50, so the start becomes 0 + 10 − 25 = −15,
// stored wrapped in the unsigned field, and (10 + 15) × 2 = 50.
TEST_F(PlaybackTest, SetPhaseMovesTheStartToAFractionOfTheFrames) {
    struct Case {
        float speed;
        uint32_t time;
        float fraction;
        int32_t frame;  // 200 × fraction
    };
    // The case at time 500 has already run past the 200 frames and must still come back to frame
    // 0. A fraction of 1 stays on frame 200 and does not wrap to 0.
    for (const Case& c : {Case{1.0f, 30, 0.5f, 100}, Case{2.0f, 10, 0.25f, 50},
                          Case{1.0f, 500, 0.0f, 0}, Case{0.5f, 40, 1.0f, 200}}) {
        ParamBlock* block = Loaded({kArm}, 200);
        AnimTrack* track = player->GetFirstTrack(block);
        player->Play(block, 0);
        // Set while the track is at frame 0, so the speed change leaves the start at 0.
        player->SetSpeed(block, c.speed);
        player->Update(c.time);
        player->SetPhase(block, c.fraction);
        player->Update(c.time);
        EXPECT_EQ(track->GetFrame(), c.frame) << c.speed << " " << c.fraction;
    }
    // A paused track has no time to move.
    ParamBlock* paused = Loaded({kArm}, 200);
    player->Play(paused, 40);
    player->SetSpeed(paused, 0.0f);
    player->SetPhase(paused, 0.5f);
    EXPECT_EQ(player->GetFirstTrack(paused)->GetStartTime(), 40u);
}

// A start time is stored unsigned but read as a signed 32-bit clock value, so the lower limit
// appears as 0x80000000 and the upper one as 0x7FFFFFFF.
TEST_F(PlaybackTest, PhaseAndSpeedChangesBeyondTheClockSaturate) {
    // Start times beyond the 32-bit signed clock are held at its ends (the sanitized
    // build checks that no conversion overflows). Each case: Play at 0, Update(100) at
    // speed 1 (frame 100 of 200), then the change; the start time computed here.
    constexpr uint32_t kEarliest = 0x80000000u;  // INT32_MIN
    constexpr uint32_t kLatest = 0x7FFFFFFFu;    // INT32_MAX
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(AnimationPlayer&, const ParamBlock*);
        uint32_t start;
    };
    const Case cases[] = {
        // 0 + 100 / 1 - 200 x 1e30: far below the clock.
        {"a huge phase", [](AnimationPlayer& p, const ParamBlock* b) { p.SetPhase(b, 1e30f); },
         kEarliest},
        {"a huge negative phase",
         [](AnimationPlayer& p, const ParamBlock* b) { p.SetPhase(b, -1e30f); }, kLatest},
        // 0 + (100 / 1 - 100 / 1e-30): the shift saturates, then wraps with the start.
        {"a tiny speed", [](AnimationPlayer& p, const ParamBlock* b) { p.SetSpeed(b, 1e-30f); },
         kEarliest},
        {"a tiny negative speed",
         [](AnimationPlayer& p, const ParamBlock* b) { p.SetSpeed(b, -1e-30f); }, kLatest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParamBlock* block = Loaded({kArm}, 200);
        AnimTrack* track = player->GetFirstTrack(block);
        // Starting at 0 keeps the speed cases readable: the limited shift is added to 0, so it
        // shows up unchanged as the start time.
        player->Play(block, 0);
        player->Update(100);
        ASSERT_EQ(track->GetFrame(), 100);
        c.change(*player, block);
        EXPECT_EQ(track->GetStartTime(), c.start);
        // Takes the track with the extreme start time out of the player before the next case calls
        // Update.
        player->RemoveAnimation(block);
    }
}

// ---------------------------------------------------------------------------------------
// Fades

TEST_F(PlaybackTest, ACrossFadeRampsBothWeightsAndStopsTheOldAnimation) {
    ParamBlock* stand = Loaded();
    ParamBlock* walk = Loaded();
    MessageLog finished(MessageFadeFinished, player.get());
    player->Play(stand, 0);
    // A weight other than 1 shows that the outgoing ramp begins at the current weight.
    player->SetWeight(stand, 0.6f);
    player->Play(walk, 0);
    player->CrossFade(stand, walk, 100, 0);
    EXPECT_EQ(player->GetRampCount(), 2u);
    // The incoming animation drops to 0 within CrossFade itself, before any Update, so it never
    // shows at full weight first.
    EXPECT_FLOAT_EQ(player->GetFirstTrack(walk)->GetWeight(), 0.0f);

    struct Sample {
        uint32_t time;
        float stand;
        float walk;
    };
    // Halfway, stand is at 0.6 × (1 − 50 / 100) = 0.3 and walk at 0 + 50 / 100 = 0.5. The weights
    // need not add up to 1.
    for (const Sample& s : {Sample{0, 0.6f, 0.0f}, Sample{50, 0.3f, 0.5f}}) {
        player->Update(s.time);
        for (const AnimTrack* track : Tracks(stand)) {
            EXPECT_FLOAT_EQ(track->GetWeight(), s.stand) << s.time;
        }
        for (const AnimTrack* track : Tracks(walk)) {
            EXPECT_FLOAT_EQ(track->GetWeight(), s.walk) << s.time;
        }
        EXPECT_TRUE(finished.parameters.empty());
        EXPECT_TRUE(player->GetFirstTrack(stand)->IsEnabled());
    }
    // Reaching the end sets the exact end weights and disables the animation that faded to 0; the
    // one that faded in keeps playing.
    player->Update(100);
    for (const AnimTrack* track : Tracks(stand)) {
        EXPECT_FLOAT_EQ(track->GetWeight(), 0.0f);
        EXPECT_FALSE(track->IsEnabled());
    }
    for (const AnimTrack* track : Tracks(walk)) {
        EXPECT_FLOAT_EQ(track->GetWeight(), 1.0f);
        EXPECT_TRUE(track->IsEnabled());
    }
    // One message per ramp, the newest ramp first; no sender.
    EXPECT_EQ(finished.parameters,
              (std::vector<uintptr_t>{MessageKeyOf(walk), MessageKeyOf(stand)}));
    EXPECT_EQ(finished.senders, (std::vector<AnimObject*>{nullptr, nullptr}));
    EXPECT_EQ(player->GetRampCount(), 0u);
    // Finished ramps are gone, so a later update sends nothing more.
    player->Update(150);
    EXPECT_EQ(finished.parameters.size(), 2u);
}

TEST_F(PlaybackTest, AFadeOfNoDurationFinishesAtItsFirstUpdate) {
    // A negative duration is handled like 0, with no division by it or wait for the start time.
    for (int32_t duration : {0, -5}) {
        ParamBlock* stand = Loaded();
        ParamBlock* walk = Loaded();
        // A new log for each pass, so the count of 2 below covers this pass alone.
        MessageLog finished(MessageFadeFinished, player.get());
        player->Play(stand, 0);
        player->Play(walk, 0);
        player->CrossFade(stand, walk, duration, 1000);
        player->Update(990);  // even before its start time
        EXPECT_FLOAT_EQ(player->GetFirstTrack(stand)->GetWeight(), 0.0f);
        EXPECT_FALSE(player->GetFirstTrack(stand)->IsEnabled());
        EXPECT_FLOAT_EQ(player->GetFirstTrack(walk)->GetWeight(), 1.0f);
        EXPECT_EQ(finished.parameters.size(), 2u);
        EXPECT_EQ(player->GetRampCount(), 0u);
    }
}

TEST_F(PlaybackTest, FadeRampsBeforeTheirStartReplacementAndRemoval) {
    ParamBlock* stand = Loaded();
    ParamBlock* walk = Loaded();
    MessageLog finished(MessageFadeFinished, player.get());
    // A second player on the same source: its log has to stay empty, which shows that fade
    // messages are keyed by player.
    AnimationPlayer other(&source);
    MessageLog otherFinished(MessageFadeFinished, &other);

    // The loaded walk gets no ramp either, so a fade with one side missing does not change half of
    // the pair.
    player->CrossFade(SkeletonAnimation(), walk, 100, 0);  // from not loaded: nothing
    EXPECT_EQ(player->GetRampCount(), 0u);

    player->Play(stand, 0);
    player->Play(walk, 0);
    player->CrossFade(stand, walk, 100, 1000);
    player->Update(900);  // before the start: the start weights
    EXPECT_FLOAT_EQ(player->GetFirstTrack(stand)->GetWeight(), 1.0f);
    EXPECT_FLOAT_EQ(player->GetFirstTrack(walk)->GetWeight(), 0.0f);

    // A second cross-fade replaces both ramps, from the weights reached.
    player->Update(1050);
    // At 1050 both weights are 0.5. The outgoing walk goes on from there, so at 1100 it is at 0.5
    // × 0.5 = 0.25. The incoming stand starts again from 0 and reaches 0.5; going on from its old
    // weight would have given 0.75.
    player->CrossFade(walk, stand, 100, 1050);
    EXPECT_EQ(player->GetRampCount(), 2u);
    player->Update(1100);
    EXPECT_FLOAT_EQ(player->GetFirstTrack(walk)->GetWeight(), 0.25f);
    EXPECT_FLOAT_EQ(player->GetFirstTrack(stand)->GetWeight(), 0.5f);

    // Removing an animation drops its ramp.
    player->RemoveAnimation(walk);
    EXPECT_EQ(player->GetRampCount(), 1u);
    // The end of the second fade, 1050 + 100. Only stand reports: neither the two replaced ramps
    // nor the one dropped with walk sends a finished message.
    player->Update(1150);
    EXPECT_EQ(finished.parameters, (std::vector<uintptr_t>{MessageKeyOf(stand)}));
    EXPECT_TRUE(otherFinished.parameters.empty());
}

// The handler runs inside Update, while the player is still working through its ramps, so the ramp
// list must tolerate being changed from within a message.
TEST_F(PlaybackTest, AFadeFinishedHandlerMayStartTheNextFade) {
    ParamBlock* stand = Loaded();
    ParamBlock* walk = Loaded();
    MessageLog finished(MessageFadeFinished, player.get());
    player->Play(stand, 0);
    player->Play(walk, 0);
    player->CrossFade(stand, walk, 100, 0);
    bool fadedBack = false;
    finished.onMessage = [&](const AnimMessage&) {
        // Without the flag, the messages of the second fade would start yet another one.
        if (!fadedBack) {
            fadedBack = true;
            player->CrossFade(walk, stand, 50, 100);  // drops the stand ramp still pending
        }
    };
    player->Update(100);
    // Walk's ramp is the newer one and finishes first. Its handler replaces stand's ramp before
    // that one is reached, so stand sends no message here and is not stopped.
    EXPECT_EQ(finished.parameters, (std::vector<uintptr_t>{MessageKeyOf(walk)}));
    EXPECT_EQ(player->GetRampCount(), 2u);
    EXPECT_TRUE(player->GetFirstTrack(stand)->IsEnabled());
    // Both ramps of the second fade end at 100 + 50, which adds two messages to the first.
    player->Update(150);
    EXPECT_EQ(finished.parameters.size(), 3u);
    EXPECT_FLOAT_EQ(player->GetFirstTrack(stand)->GetWeight(), 1.0f);
    EXPECT_FALSE(player->GetFirstTrack(walk)->IsEnabled());
}

TEST_F(PlaybackTest, HasLoopedAndIsFinished) {
    ParamBlock* block = Loaded({kArm}, 100);
    player->Play(block, 0);
    player->Update(50);
    EXPECT_FALSE(player->HasLooped(block));
    EXPECT_FALSE(player->IsFinished(block));
    // Frame 150 of a 100-frame animation wraps to 50. A looping animation that wraps has looped
    // but is not finished.
    player->Update(150);
    EXPECT_TRUE(player->HasLooped(block));
    player->Update(160);
    EXPECT_FALSE(player->HasLooped(block));  // the wraps of the last update only
    player->SetLooping(block, false);
    // The track was at frame 60 at time 160; another 100 time units carry it past its last frame,
    // and with looping off it ends there.
    player->Update(260);
    EXPECT_TRUE(player->IsFinished(block));
    ParamBlock* unloaded = SkeletonAnimation();
    // An animation that is not loaded answers false to both questions, so a caller waiting for
    // IsFinished cannot take it for one that has ended.
    EXPECT_FALSE(player->HasLooped(unloaded));
    EXPECT_FALSE(player->IsFinished(unloaded));
}

// ---------------------------------------------------------------------------------------
// Synchronisation

TEST_F(PlaybackTest, SyncTracksBringsTheSlaveToItsFrameWithTheMasters) {
    struct Case {
        uint32_t slaveStart;
        float masterSpeed;
        // Here d is the master's start minus the slave's. With the slave starting at 20, d = −20
        // and the speed is 50 / 80 = 0.625; it then has 80 time units to reach frame 50, and 80 ×
        // 0.625 = 50.
        float slaveSpeed;  // 50 × master speed / (100 + d × master speed)
    };
    for (const Case& c : {Case{0, 1.0f, 0.5f}, Case{20, 1.0f, 0.625f}, Case{0, 0.0f, 0.5f}}) {
        ParamBlock* master = Loaded({kArm}, 400);
        ParamBlock* slave = Loaded({kLeg}, 200);
        player->Play(master, 0);
        player->Play(slave, c.slaveStart);
        // A master speed of 0 would never reach the sync frame, so SyncTracks sets it to 1 and
        // works out the slave's speed from that.
        player->SetSpeed(master, c.masterSpeed);
        // Asks that the slave be at frame 50 when the master is at frame 100.
        player->SyncTracks(master, slave, 100, 50);
        const AnimTrack* m = player->GetFirstTrack(master);
        const AnimTrack* s = player->GetFirstTrack(slave);
        EXPECT_FLOAT_EQ(m->GetSpeed(), 1.0f);  // a paused master runs at 1
        EXPECT_FLOAT_EQ(s->GetSpeed(), c.slaveSpeed) << c.slaveStart;
        // SyncTracks also puts an event on the slave's sync frame. It is checked before the update
        // that reaches that frame; the ASSERT guards the dereferences after it.
        ASSERT_NE(s->GetFirstFrameEvent(), nullptr);
        EXPECT_EQ(s->GetFirstFrameEvent()->frame, 50);
        EXPECT_EQ(s->GetFirstFrameEvent()->code, kOneShotEventCode);
        // The master gets to frame 100 at time 100 in all three cases, so one update shows both
        // tracks on their sync frames.
        player->Update(100);
        EXPECT_EQ(m->GetFrame(), 100);
        EXPECT_EQ(s->GetFrame(), 50);
        player->RemoveAnimation(master);
        player->RemoveAnimation(slave);
    }
}

}  // namespace
