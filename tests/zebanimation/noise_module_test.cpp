// The noise module through the player: blocks written with ParamBlockBuilder, a skeleton
// animation that skins the noised copy of the rest stream, and the random offsets
// checked against the generator's own recurrence, computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "platform/base/random.h"
#include "tests/zebanimation/module_test_support.h"
#include "zebanimation/noise_module.h"

namespace {

// Arm: three records, hand: one, leg: two; the root and the thumb have none.
std::vector<std::vector<Vector3>> Layout() {
    // Listed in the order of Bones(), so Layout()[1] is the arm wherever a test reads it.
    // ModuleTestSource lays the records out bone by bone: arm 0 to 2, hand 3, leg 4 and 5.
    return {{},
            {{1.0f, 2.0f, 3.0f}, {-4.0f, 5.0f, 0.5f}, {10.0f, -2.0f, 7.0f}},
            {{3.0f, 3.0f, 3.0f}},
            {},
            {{0.0f, 1.0f, 0.0f}, {2.0f, 2.0f, 2.0f}}};
}

// A noise block written item by item, checked as a file reader would check it.
ParamBlockPtr NoiseBlock(uint32_t hash, const Vector3& amplitude) {
    ParamBlockBuilder builder(kAnimClassNoiseTrack, kAnimKindNoiseTrack);
    builder.AddNoiseItem(hash, amplitude);
    const std::vector<uint8_t> bytes = builder.GetBytes();
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns the block.
    EXPECT_EQ(ValidateParamBlock(bytes.data(), bytes.size()), ParamBlockCheck::Valid);
    return builder.Build();
}

// A rig with the skeleton animated (standing still at its rest pose) on arm, hand and leg.
struct NoiseRig : ModuleRig {
    // The skeleton animation has to load before a noise block. Without a skeleton controller whose
    // nodes it can copy, the noise block loads nothing.
    NoiseRig() : ModuleRig(Layout()) { LoadAndPlay(KeyframeBlockOn({kArm, kHand, kLeg}, {100})); }

    // Looked up afresh on each call, since the controller comes with the first noise animation and
    // is gone once the last is removed. The result is null in both of those states.
    AnimController* Noise() const {
        return player->FindControllerByClassId(kAnimClassNoiseController);
    }
    AnimController* Skeleton() const {
        return player->FindControllerByClassId(kAnimClassSkeletonController);
    }
    // Gives the noised copy while a noise animation is loaded. Before that, and after its removal,
    // the same lookup gives the stream over the source's own rest records.
    VertexStream* RestCopy() const { return player->FindStream(kChannelRestVertices); }
};

// Where the arm's records go with amplitude a from the seed: three draws per record, in
// x, y, z order, each scaled by 1/32767 into [0, a] and centred on the rest position.
std::vector<Vector3> ExpectedArm(const std::vector<Vector3>& rest, const Vector3& a,
                                 ReferenceGenerator& generator) {
    // The generator comes in by reference, so on return it stands just past the draws used here
    // and the caller can compare the number that follows.
    std::vector<Vector3> expected;
    for (Vector3 p : rest) {
        // With a.x = 2, a draw of 0 gives -1 and a draw of 32767 gives about +1. Separate
        // statements fix the order of the draws, and an axis of amplitude 0 still uses one up.
        p.x += static_cast<float>(generator.Next()) * 3.051851e-5f * a.x - a.x * 0.5f;
        p.y += static_cast<float>(generator.Next()) * 3.051851e-5f * a.y - a.y * 0.5f;
        p.z += static_cast<float>(generator.Next()) * 3.051851e-5f * a.z - a.z * 0.5f;
        expected.push_back(p);
    }
    return expected;
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
// The seed starts both the module's generator and the reference one.
struct AmplitudeCase {
    const char* name;
    Vector3 amplitude;
    uint32_t seed;
};

// GoogleTest (and ctest's test names) print a case by its name rather than as a memory dump.
void PrintTo(const AmplitudeCase& c, std::ostream* out) {
    *out << c.name;
}

class NoiseAmplitudeTest : public ::testing::TestWithParam<AmplitudeCase> {};

TEST_P(NoiseAmplitudeTest, MovesEachAxisWithinHalfItsAmplitudeAndDrawsThreeNumbersPerRecord) {
    const AmplitudeCase& c = GetParam();
    NoiseRig rig;
    rig.LoadAndPlay(NoiseBlock(kArm, c.amplitude));
    ASSERT_NE(rig.Noise(), nullptr);
    const uint32_t arm = rig.source.FirstRecordOf(kArm);
    const std::vector<Vector3> rest = Layout()[1];

    // Seeded after loading and directly before the frame, so that a number drawn during set-up
    // could not shift the sequence.
    KorvelSrand(c.seed);
    rig.Frame(10);
    ReferenceGenerator generator(c.seed);
    // This moves the reference generator on by nine draws, so the comparison below is of the tenth
    // number on both sides. A module that skipped the zero axes would be behind here.
    const std::vector<Vector3> expected = ExpectedArm(rest, c.amplitude, generator);
    // Three draws for each of the three records, whatever axes are zero.
    EXPECT_EQ(KorvelRand(), generator.Next());

    const VertexStream* copy = rig.RestCopy();
    for (uint32_t k = 0; k < rest.size(); ++k) {
        SCOPED_TRACE(k);
        const Vector3 got = copy->data[arm + k].position;
        EXPECT_FLOAT_EQ(got.x, expected[k].x);
        EXPECT_FLOAT_EQ(got.y, expected[k].y);
        EXPECT_FLOAT_EQ(got.z, expected[k].z);
        const Vector3 offset = got - rest[k];
        // For an axis of amplitude 0 the bound is 0, so the position must equal the rest position
        // exactly. In AllAxes the z offset may reach 1.5.
        EXPECT_LE(std::fabs(offset.x), c.amplitude.x * 0.5f);
        EXPECT_LE(std::fabs(offset.y), c.amplitude.y * 0.5f);
        EXPECT_LE(std::fabs(offset.z), c.amplitude.z * 0.5f);
        // The skeleton skinned the noised copy (its pose is the rest pose).
        EXPECT_EQ(rig.source.deformedRecords[arm + k].position.x, got.x);
        EXPECT_EQ(rig.source.deformedRecords[arm + k].position.y, got.y);
        EXPECT_EQ(rig.source.deformedRecords[arm + k].position.z, got.z);
        // Normals are not written.
        EXPECT_EQ(copy->data[arm + k].normal.z, 1.0f);
    }
    // The other bones' records are the rest records.
    for (uint32_t j = 0; j < rig.source.restRecords.size(); ++j) {
        // The arm holds records 0 to 2, which leaves 3 to 5, the hand and the leg. No noise track
        // writes them, so the copy must still hold the rest positions it started with.
        if (j < arm || j >= arm + rest.size()) {
            EXPECT_EQ(copy->data[j].position.x, rig.source.restRecords[j].position.x) << j;
            EXPECT_EQ(rig.source.deformedRecords[j].position.y,
                      rig.source.restRecords[j].position.y)
                << j;
        }
    }
    // The character's own rest records are never written.
    EXPECT_EQ(rig.source.restRecords[arm].position.x, rest[0].x);
}

// A single non-zero axis shows up swapped axes, and three different amplitudes show up one being
// used for another.
INSTANTIATE_TEST_SUITE_P(
    Amplitudes, NoiseAmplitudeTest,
    ::testing::Values(AmplitudeCase{"Zero", {0.0f, 0.0f, 0.0f}, 1},
                      AmplitudeCase{"XOnly", {2.0f, 0.0f, 0.0f}, 77},
                      AmplitudeCase{"ZOnly", {0.0f, 0.0f, 4.0f}, 12345},
                      AmplitudeCase{"AllAxes", {1.0f, 2.0f, 3.0f}, 0xDEADBEEF}),
    [](const ::testing::TestParamInfo<AmplitudeCase>& info) { return info.param.name; });

// A draw times 0, minus 0, adds exactly 0, so the comparisons need no tolerance and the generator
// needs no seed. What counts is that the records are still written.
TEST(NoiseModule, ZeroAmplitudeCopiesThePositionsExactly) {
    NoiseRig rig;
    rig.LoadAndPlay(NoiseBlock(kArm, {0.0f, 0.0f, 0.0f}));
    const uint32_t arm = rig.source.FirstRecordOf(kArm);
    // Something else in the copy first, so that a copy that skipped the records shows.
    for (uint32_t k = 0; k < 3; ++k) {
        rig.RestCopy()->data[arm + k].position = {99.0f, 99.0f, 99.0f};
    }
    rig.Frame(5);
    for (uint32_t k = 0; k < 3; ++k) {
        const Vector3 got = rig.RestCopy()->data[arm + k].position;
        const Vector3 want = Layout()[1][k];
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.z, want.z);
    }
}

// The noise controller has a node for each bone of the skeleton, but here just the arm's node has
// a track. Markers placed in the copy before the frame show whether the other nodes write to it.
TEST(NoiseModule, ANodeWithoutTrackKeepsWhatTheOutputHolds) {
    NoiseRig rig;
    rig.LoadAndPlay(NoiseBlock(kArm, {2.0f, 2.0f, 2.0f}));
    const uint32_t leg = rig.source.FirstRecordOf(kLeg);
    const uint32_t hand = rig.source.FirstRecordOf(kHand);
    const Vector3 marker(-7.0f, 8.0f, -9.0f);
    rig.RestCopy()->data[leg].position = marker;
    rig.RestCopy()->data[hand].position = marker;  // under the arm, but without a track

    KorvelSrand(3);
    rig.Frame(10);
    for (uint32_t j : {leg, hand}) {
        EXPECT_EQ(rig.RestCopy()->data[j].position.x, marker.x) << j;
        EXPECT_EQ(rig.RestCopy()->data[j].position.y, marker.y) << j;
        EXPECT_EQ(rig.RestCopy()->data[j].position.z, marker.z) << j;
    }
    // Only the arm's three records drew numbers.
    ReferenceGenerator generator(3);
    // Three records of three draws make nine. Had the hand drawn too, the module would be three
    // numbers further on, and with the leg another six.
    for (int i = 0; i < 9; ++i) {
        generator.Next();
    }
    EXPECT_EQ(KorvelRand(), generator.Next());
}

struct MixCase {
    const char* name;
    float firstWeight;
    float secondWeight;
};

void PrintTo(const MixCase& c, std::ostream* out) {
    *out << c.name;
}

class NoiseMixTest : public ::testing::TestWithParam<MixCase> {};

// The amplitudes are blended by weight and divided by the sum of the weights. Equal weights give
// (1, 2, 4). Weights 1 and 3 give (2, 12, 12) / 4 = (0.5, 3, 3).
TEST_P(NoiseMixTest, TracksOnOneNodeGiveTheWeightedMeanAmplitude) {
    const MixCase& c = GetParam();
    NoiseRig rig;
    const Vector3 a1(2.0f, 0.0f, 6.0f);
    const Vector3 a2(0.0f, 4.0f, 2.0f);
    ParamBlock* first = rig.LoadAndPlay(NoiseBlock(kArm, a1));
    ParamBlock* second = rig.LoadAndPlay(NoiseBlock(kArm, a2));
    rig.player->SetWeight(first, c.firstWeight);
    rig.player->SetWeight(second, c.secondWeight);
    EXPECT_EQ(rig.Noise()->GetAnimationCount(), 2u);  // one controller hosts both

    KorvelSrand(9);
    rig.Frame(10);
    const float sum = c.firstWeight + c.secondWeight;
    const Vector3 mean = (a1 * c.firstWeight + a2 * c.secondWeight) * (1.0f / sum);
    // FindNode returns the base node type, and the amplitude is read through NoiseNode. The cast
    // relies on the noise controller's nodes being of that type.
    const auto* arm = static_cast<const NoiseNode*>(rig.Noise()->FindNode(kArm));
    EXPECT_NEAR(arm->GetAmplitude().x, mean.x, 1e-6);
    EXPECT_NEAR(arm->GetAmplitude().y, mean.y, 1e-6);
    EXPECT_NEAR(arm->GetAmplitude().z, mean.z, 1e-6);

    ReferenceGenerator generator(9);
    // The two tracks share one set of draws: nine numbers scaled by the mean amplitude. Offsetting
    // the records once per track would use eighteen and give other positions.
    const std::vector<Vector3> expected = ExpectedArm(Layout()[1], mean, generator);
    const uint32_t armRecord = rig.source.FirstRecordOf(kArm);
    for (uint32_t k = 0; k < expected.size(); ++k) {
        // A tolerance is needed because the mean computed above may round differently from the
        // module's own.
        EXPECT_NEAR(rig.RestCopy()->data[armRecord + k].position.x, expected[k].x, 1e-5) << k;
        EXPECT_NEAR(rig.RestCopy()->data[armRecord + k].position.y, expected[k].y, 1e-5) << k;
        EXPECT_NEAR(rig.RestCopy()->data[armRecord + k].position.z, expected[k].z, 1e-5) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Weights, NoiseMixTest,
                         ::testing::Values(MixCase{"Equal", 1.0f, 1.0f},
                                           MixCase{"OneToThree", 1.0f, 3.0f}),
                         [](const ::testing::TestParamInfo<MixCase>& info) {
                             return info.param.name;
                         });

// Follows the rest channel through the life of a noise animation: first the source's records, then
// a copy put in their place, then the source's records again. The skeleton's input must change
// along with it.
TEST(NoiseModule, WritesACopyOfTheRestStreamThatTheSkeletonReadsUntilItGoes) {
    NoiseRig rig;
    VertexStream* rest = rig.player->FindStream(kChannelRestVertices);
    VertexStream* deformed = rig.player->FindStream(kChannelDeformedVertices);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->data, rig.source.restRecords.data());

    ParamBlock* noise = rig.LoadAndPlay(NoiseBlock(kArm, {0.0f, 8.0f, 0.0f}));
    AnimController* controller = rig.Noise();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->GetStage(), 1u);
    EXPECT_EQ(controller->GetNodeCount(), 5u);  // the skeleton's bones
    // The noise stands ahead of the skeleton although it was loaded later. The skeleton reads the
    // copy the noise writes, so the noise has to be done first.
    EXPECT_EQ(rig.player->GetController(0), controller);
    EXPECT_EQ(rig.player->GetController(1), rig.Skeleton());

    VertexStream* copy = rig.RestCopy();
    ASSERT_NE(copy, rest);
    // The copy keeps a pointer to the stream it replaced, the same one that the lookup must give
    // again after the removal.
    EXPECT_EQ(copy->source, rest);
    EXPECT_NE(copy->format & kVertexStreamCopyBit, 0u);
    // Input first, output last. The noise reads the rest stream and writes the copy, and the
    // skeleton's input has been switched to that copy while its output stays the same.
    EXPECT_EQ(controller->GetChannels(), (std::vector<VertexStream*>{rest, copy}));
    EXPECT_EQ(rig.Skeleton()->GetChannels(), (std::vector<VertexStream*>{copy, deformed}));

    const uint32_t arm = rig.source.FirstRecordOf(kArm);
    rig.Frame(10);
    const float noisedY = rig.source.deformedRecords[arm].position.y;
    EXPECT_EQ(noisedY, copy->data[arm].position.y);
    // This holds without a seed. The two middle draws, 16383 and 16384, give offsets of about
    // -0.00012 and +0.00012 at amplitude 8, so no draw leaves y at its rest value.
    EXPECT_NE(noisedY, Layout()[1][0].y);
    EXPECT_LE(std::fabs(noisedY - Layout()[1][0].y), 4.0f);

    // Removing the only noise animation takes its controller along and undoes the stream
    // replacement. The pointers controller and copy are not used past this point.
    rig.player->RemoveAnimation(noise);
    EXPECT_EQ(rig.Noise(), nullptr);
    EXPECT_EQ(rig.player->FindStream(kChannelRestVertices), rest);
    EXPECT_EQ(rig.Skeleton()->GetChannels(), (std::vector<VertexStream*>{rest, deformed}));
    EXPECT_EQ(rig.player->GetReplacedStreamCount(), 0u);
    rig.Frame(20);
    // Exact equality shows that the skeleton reads the rest records again, since the copy's y was
    // moved by the frame before.
    EXPECT_EQ(rig.source.deformedRecords[arm].position.y, Layout()[1][0].y);
}

// Uses a plain ModuleRig, which has no skeleton animation, and calls AddAnimation directly because
// LoadAndPlay expects the block to be found afterwards.
TEST(NoiseModule, WithoutASkeletonToCopyThereIsNoNodeAndNothingLoads) {
    ModuleRig rig(Layout());
    ParamBlockPtr block = NoiseBlock(kArm, {1.0f, 1.0f, 1.0f});
    // The status is kStatusOk even though nothing was loaded, so a caller has to ask FindAnimation
    // to learn whether the block is in the player.
    EXPECT_EQ(rig.player->AddAnimation(block.get()), kStatusOk);
    EXPECT_EQ(rig.player->FindAnimation(block.get()), nullptr);
    EXPECT_EQ(rig.player->GetController(0), nullptr);
    EXPECT_EQ(rig.player->GetStreamCount(), 0u);
}

TEST(NoiseModule, ANoiseNodeGivenAsSourceLendsItsAmplitude) {
    NoiseRig rig;
    rig.LoadAndPlay(NoiseBlock(kArm, {2.0f, 0.0f, 0.0f}));
    rig.LoadAndPlay(NoiseBlock(kLeg, {0.0f, 0.0f, 6.0f}));
    // This frame noises the copy and draws numbers for both the arm and the leg, which is why the
    // generator is seeded again before the direct call below.
    rig.Frame(10);
    AnimNode* armNode = rig.Noise()->FindNode(kArm);
    AnimNode* legNode = rig.Noise()->FindNode(kLeg);
    std::vector<VertexStream*>& channels = rig.Noise()->GetChannels();

    KorvelSrand(21);
    // The arm's node writes its own records but takes the amplitude from the leg's node, passed as
    // the last argument. The output is the last channel, the copy.
    armNode->Deform(channels.data(), channels.back(), 1, legNode);
    ReferenceGenerator generator(21);
    const std::vector<Vector3> expected = ExpectedArm(Layout()[1], {0.0f, 0.0f, 6.0f}, generator);
    const uint32_t arm = rig.source.FirstRecordOf(kArm);
    for (uint32_t k = 0; k < expected.size(); ++k) {
        // The arm's own amplitude would move x by up to 1. An exact rest value shows that it was
        // not used, and that positions start from the rest stream and not from the x already
        // noised in the copy.
        EXPECT_EQ(rig.RestCopy()->data[arm + k].position.x, Layout()[1][k].x) << k;
        EXPECT_FLOAT_EQ(rig.RestCopy()->data[arm + k].position.z, expected[k].z) << k;
    }
}

}  // namespace
