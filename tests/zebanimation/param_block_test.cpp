// Parameter blocks: builder-to-reader round trips, the makers' layouts, a table of
// malformed buffers that the validator refuses without reading outside them, and the
// normalisation of rotation keys.
#include "zebanimation/param_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tests/support/little_endian_bytes.h"
#include "zebanimation/anim_object.h"
#include "zebanimation/hash_name.h"

namespace {

constexpr uint32_t kHash = 0x00636261;  // HashName("abc")

// Writes each float as the 32-bit word of its bits, so the expected bytes do not depend on how a
// struct is laid out.
void PutFloats(std::vector<uint8_t>& bytes, std::initializer_list<float> values) {
    for (float value : values) {
        Put32(bytes, FloatBits(value));
    }
}

// A one-item block header and offset table written by hand: tag, count 1, class, kind,
// offset 20, the node hash.
std::vector<uint8_t> OneItemPrefix(uint32_t classId, uint32_t kind, uint32_t nodeHash) {
    // Offset 20 is the 16-byte header plus one 4-byte table entry. The hash fills bytes 20 to 23,
    // so whatever a caller appends begins at 24 and is the item's data.
    std::vector<uint8_t> bytes = {'B', 'E', 'Z', 'A'};
    Put32(bytes, 1);
    Put32(bytes, classId);
    Put32(bytes, kind);
    Put32(bytes, 20);
    Put32(bytes, nodeHash);
    return bytes;
}

// The buffer in a heap block of exactly its size, so that the sanitizers see any read
// past its end.
ParamBlockCheck ValidateExact(const std::vector<uint8_t>& bytes) {
    // A vector may hold more memory than its size, and a read into that spare room could go
    // unseen. This array has no such room.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) {
        std::memcpy(exact.get(), bytes.data(), bytes.size());
    }
    return ValidateParamBlock(exact.get(), bytes.size());
}

// A position key takes 16 bytes in a block: the frame and three floats. The six values all differ,
// so a component read from the wrong place shows.
const PositionKey kPositionKeys[] = {{0, {1.0f, 2.0f, 3.0f}}, {30, {4.0f, 5.0f, 6.0f}}};
// A rotation key takes 20 bytes: the frame and x, y, z, w. Both keys have unit length, as the
// validator demands; the second is a quarter turn about y.
const RotationKey kRotationKeys[] = {{0, {0.0f, 0.0f, 0.0f, 1.0f}},
                                     {20, {0.0f, 0.70710677f, 0.0f, 0.70710677f}}};

// Two keyframe items (the first with P = 2, R = 2; the second with P = 0, R = 2).
std::vector<uint8_t> TwoKeyframeItems() {
    // The offset table entries lie at bytes 16 and 20, the items start at 24 and 116, and the
    // block ends at 176. The malformed cases below patch words at these places, so a change to the
    // items here moves them.
    ParamBlockBuilder builder(kAnimClassKeyframeTrack, kAnimKindTransformTrack);
    builder.AddKeyframeItem(kHash, 30, kPositionKeys, kRotationKeys);
    builder.AddKeyframeItem(kHash + 1, 20, {}, kRotationKeys);
    return builder.GetBytes();
}

TEST(ParamBlockTest, FileStartsWithBezaAndTheBigEndianTagIsRefused) {
    std::vector<uint8_t> bytes = TwoKeyframeItems();
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "BEZA");
    EXPECT_EQ(ValidateExact(bytes), ParamBlockCheck::Valid);

    // The same four letters reversed, as the tag word looks when stored in the other byte order.
    // The rest of the block stays valid, so the tag alone causes the refusal.
    bytes[0] = 'A';
    bytes[1] = 'Z';
    bytes[2] = 'E';
    bytes[3] = 'B';
    EXPECT_EQ(ValidateExact(bytes), ParamBlockCheck::BadTag);
}

TEST(ParamBlockTest, BuilderLaysOutHeaderOffsetsAndItems) {
    const std::vector<uint8_t> bytes = TwoKeyframeItems();
    // 16 header + 8 offsets; item 0: 4 + 16 + 2·16 + 2·20 = 92; item 1: 4 + 16 + 2·20 = 60.
    ASSERT_EQ(bytes.size(), 16u + 8u + 92u + 60u);
    const auto* block = reinterpret_cast<const ParamBlock*>(bytes.data());
    EXPECT_EQ(ParamBlock::GetTag(block), kParamBlockTag);
    EXPECT_EQ(ParamBlock::GetItemCount(block), 2u);
    EXPECT_EQ(ParamBlock::GetClassId(block), kAnimClassKeyframeTrack);
    EXPECT_EQ(ParamBlock::GetKind(block), kAnimKindTransformTrack);
    EXPECT_EQ(ParamBlock::GetItemOffset(block, 0), 24u);
    EXPECT_EQ(ParamBlock::GetItemOffset(block, 1), 24u + 92u);
    EXPECT_EQ(ParamBlock::GetItemNodeHash(block, 0), kHash);
    EXPECT_EQ(ParamBlock::GetItemNodeHash(block, 1), kHash + 1);

    // The first item's data as a reader of the file sees it, word by word.
    std::vector<uint8_t> expected;
    // The data opens with the position count and the rotation count. After the unused count and
    // the frame count come the position keys, then the rotation keys, each key led by its frame.
    Put32(expected, 2);
    Put32(expected, 2);
    Put32(expected, 0);  // the unused count
    Put32(expected, 30);
    Put32(expected, 0);
    PutFloats(expected, {1.0f, 2.0f, 3.0f});
    Put32(expected, 30);
    PutFloats(expected, {4.0f, 5.0f, 6.0f});
    Put32(expected, 0);
    PutFloats(expected, {0.0f, 0.0f, 0.0f, 1.0f});
    Put32(expected, 20);
    PutFloats(expected, {0.0f, 0.70710677f, 0.0f, 0.70710677f});
    // Byte 28 follows the node hash at 24, and 88 is 16 + 2·16 + 2·20, so the comparison ends at
    // 116, where the second item starts.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 28, bytes.begin() + 28 + 88), expected);
}

TEST(ParamBlockTest, KeyframeItemWithOnlyRotationKeysReadsBack) {
    ParamBlockBuilder builder(kAnimClassKeyframeTrack, kAnimKindTransformTrack);
    // Without position keys the rotation keys follow the 16-byte keyframe header directly, so a
    // reader has to derive their start from the position count.
    builder.AddKeyframeItem(kHash, 20, {}, kRotationKeys);
    ParamBlockPtr block = builder.Build();
    ASSERT_NE(block, nullptr);
    // 80 bytes: the header, one table entry, the node hash, the keyframe header and two rotation
    // keys of 20.
    ASSERT_EQ(ValidateParamBlock(block.get(), 16 + 4 + 4 + 16 + 40), ParamBlockCheck::Valid);

    const KeyframeDataView data(ParamBlock::GetItemData(block.get(), 0));
    EXPECT_EQ(data.GetPositionKeyCount(), 0u);
    ASSERT_EQ(data.GetRotationKeyCount(), 2u);
    EXPECT_EQ(data.GetFrameCount(), 20);
    for (uint32_t i = 0; i < 2; ++i) {
        const RotationKey key = data.GetRotationKey(i);
        EXPECT_EQ(key.frame, kRotationKeys[i].frame);
        EXPECT_EQ(key.rotation.x, kRotationKeys[i].rotation.x);
        EXPECT_EQ(key.rotation.y, kRotationKeys[i].rotation.y);
        EXPECT_EQ(key.rotation.z, kRotationKeys[i].rotation.z);
        EXPECT_EQ(key.rotation.w, kRotationKeys[i].rotation.w);
    }
}

TEST(ParamBlockTest, UnalignedItemOffsetIsAcceptedAndReadCorrectly) {
    // One keyframe item at offset 21 (one byte of gap after the offset table), with one
    // position key and one rotation key.
    std::vector<uint8_t> bytes = {'B', 'E', 'Z', 'A'};
    Put32(bytes, 1);
    Put32(bytes, kAnimClassSplineKeyframeTrack);
    Put32(bytes, kAnimKindTransformTrack);
    // The odd offset puts the hash and every word of the data off a 4-byte boundary, so the
    // readers cannot rely on alignment.
    Put32(bytes, 21);
    // A filler other than zero: a reader that assumed offset 20 would take it for the first byte
    // of the hash.
    bytes.push_back(0xEE);
    Put32(bytes, kHash);
    Put32(bytes, 1);
    Put32(bytes, 1);
    // The unused count holds 7 here, and the block must be accepted all the same, with no further
    // keys expected.
    Put32(bytes, 7);
    Put32(bytes, 40);
    Put32(bytes, 5);
    PutFloats(bytes, {-1.5f, 2.25f, 8.0f});
    // A negative frame is stored as 0xFFFFFFFD and has to come back as -3, so key frames are read
    // as signed numbers.
    Put32(bytes, static_cast<uint32_t>(-3));
    // Four components of magnitude 0.5 have length 1, which the rotation check needs; the negative
    // y shows that signs survive.
    PutFloats(bytes, {0.5f, -0.5f, 0.5f, 0.5f});
    ASSERT_EQ(ValidateExact(bytes), ParamBlockCheck::Valid);

    const auto* block = reinterpret_cast<const ParamBlock*>(bytes.data());
    EXPECT_EQ(ParamBlock::GetItem(block, 0), bytes.data() + 21);
    EXPECT_EQ(ParamBlock::GetItemNodeHash(block, 0), kHash);
    const KeyframeDataView data(ParamBlock::GetItemData(block, 0));
    EXPECT_EQ(data.GetFrameCount(), 40);
    ASSERT_EQ(data.GetPositionKeyCount(), 1u);
    ASSERT_EQ(data.GetRotationKeyCount(), 1u);
    const PositionKey position = data.GetPositionKey(0);
    EXPECT_EQ(position.frame, 5);
    EXPECT_EQ(position.position.x, -1.5f);
    EXPECT_EQ(position.position.y, 2.25f);
    EXPECT_EQ(position.position.z, 8.0f);
    const RotationKey rotation = data.GetRotationKey(0);
    EXPECT_EQ(rotation.frame, -3);
    EXPECT_EQ(rotation.rotation.x, 0.5f);
    EXPECT_EQ(rotation.rotation.y, -0.5f);
    EXPECT_EQ(rotation.rotation.w, 0.5f);
}

TEST(ParamBlockTest, SetItemOffsetStoresTheDistanceFromTheBlock) {
    ParamBlockBuilder builder(kAnimClassNoiseTrack, kAnimKindNoiseTrack);
    builder.AddNoiseItem(kHash, {1.0f, 2.0f, 3.0f});
    builder.AddNoiseItem(kHash + 1, {4.0f, 5.0f, 6.0f});
    ParamBlockPtr block = builder.Build();
    ASSERT_NE(block, nullptr);
    // A pointer into the block itself; SetItemOffset turns it into a distance from the block's
    // start.
    uint8_t* second = ParamBlock::GetItem(block.get(), 1);
    ParamBlock::SetItemOffset(block.get(), 0, second);
    // A noise item is 16 bytes, a hash and three floats, so the second starts at 24 + 16 = 40.
    // Both table entries now lead to it, which is why entry 0 reports the second hash.
    EXPECT_EQ(ParamBlock::GetItemOffset(block.get(), 0), 24u + 16u);
    EXPECT_EQ(ParamBlock::GetItemNodeHash(block.get(), 0), kHash + 1);
}

TEST(ParamBlockTest, BuilderStartsEveryItemAtAMultipleOfFour) {
    // Items of 4 + 5 and 4 + 1 bytes are padded with zeros to 12 and 8.
    ParamBlockBuilder builder(0x12345678, 0x9999);
    const uint8_t five[] = {1, 2, 3, 4, 5};
    const uint8_t one[] = {9};
    builder.AddItem(kHash, five);
    builder.AddItem(kHash + 1, one);
    builder.AddNoiseItem(kHash + 2, {1.0f, 2.0f, 3.0f});
    // Padding counts towards the next offset: 28 + 12 = 40 and 40 + 8 = 48.
    const std::vector<uint8_t> bytes = builder.GetBytes();
    // 16 header + 12 offsets, then 12 + 8 + 16 bytes of items.
    ASSERT_EQ(bytes.size(), 28u + 12u + 8u + 16u);
    const auto* block = reinterpret_cast<const ParamBlock*>(bytes.data());
    EXPECT_EQ(ParamBlock::GetItemOffset(block, 0), 28u);
    EXPECT_EQ(ParamBlock::GetItemOffset(block, 1), 40u);
    EXPECT_EQ(ParamBlock::GetItemOffset(block, 2), 48u);
    // Each range starts 4 bytes into its item, behind the hash, and takes in the padding, which
    // must be zero.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 32, bytes.begin() + 40),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 44, bytes.begin() + 48),
              (std::vector<uint8_t>{9, 0, 0, 0}));
    EXPECT_EQ(ParamBlock::GetItemNodeHash(block, 2), kHash + 2);
    // The third item's hash is at 48, so its first float is at 52.
    EXPECT_EQ(WordAt(bytes, 52), FloatBits(1.0f));
}

// The makers' blocks, compared with the bytes each should hold.
struct MakerCase {
    const char* name;
    // A plain function pointer: the lambdas in MakerCases capture nothing and so convert to it.
    // Each one hides its maker's typed data pointer behind a byte pointer, which lets one loop
    // test them all.
    ParamBlock* (*make)(uint8_t** data);
    std::vector<uint8_t> expected;
};

std::vector<MakerCase> MakerCases() {
    // The kinds 3, 67 and 83 are written as numbers here, so a maker that stored another kind
    // would fail. The floats below are an identity rotation, a zero position and a unit scale,
    // followed by three set flags and a padding byte.
    std::vector<uint8_t> pose = OneItemPrefix(kAnimClassPoseTrack, 3, kHash);
    PutFloats(pose, {0, 0, 0, 1, 0, 0, 0, 1, 1, 1});
    pose.insert(pose.end(), {1, 1, 1, 0});

    std::vector<uint8_t> noise = OneItemPrefix(kAnimClassNoiseTrack, 67, kHash);
    PutFloats(noise, {0, 0, 0});

    std::vector<uint8_t> softBody = OneItemPrefix(kAnimClassSoftBodyTrack, 83, kHash);
    // Thirteen floats make 52 bytes; the flag, set to 1, and three padding bytes bring the data to
    // 56.
    PutFloats(softBody, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    softBody.insert(softBody.end(), {1, 0, 0, 0});

    return {
        {"pose",
         [](uint8_t** data) {
             // A null pointer on entry asks the maker for its default values; on return the
             // pointer leads to the data inside the new block.
             PoseData* pose = nullptr;
             ParamBlock* block = MakePoseBlock(kHash, &pose);
             *data = reinterpret_cast<uint8_t*>(pose);
             return block;
         },
         pose},
        {"noise",
         [](uint8_t** data) {
             Vector3* amplitude = nullptr;
             ParamBlock* block = MakeNoiseBlock(kHash, &amplitude);
             *data = reinterpret_cast<uint8_t*>(amplitude);
             return block;
         },
         noise},
        {"soft body without parameters",
         [](uint8_t** data) {
             SoftBodyParams* params = nullptr;
             ParamBlock* block = MakeSoftBodyBlock(kHash, &params);
             *data = reinterpret_cast<uint8_t*>(params);
             return block;
         },
         softBody},
    };
}

TEST(ParamBlockTest, MakersWriteOneItemBlocksOfTheirSize) {
    // 24 bytes of header, offset and hash plus 44, 12 and 56 bytes of data. The order must match
    // that of MakerCases.
    const size_t expectedSizes[] = {68, 36, 80};
    size_t index = 0;
    for (const MakerCase& maker : MakerCases()) {
        SCOPED_TRACE(maker.name);
        ASSERT_EQ(maker.expected.size(), expectedSizes[index++]);
        uint8_t* data = nullptr;
        // Owned from here on, so a failing ASSERT that leaves the test early still frees the
        // block.
        ParamBlockPtr block(maker.make(&data));
        ASSERT_NE(block, nullptr);
        uint8_t* bytes = ParamBlock::Bytes(block.get());
        EXPECT_EQ(ParamBlock::GetItem(block.get(), 0), bytes + 20);
        EXPECT_EQ(ParamBlock::GetItemData(block.get(), 0), bytes + 24);
        // The pointer handed back must lead into the block and not to a copy, because callers go
        // on writing through it.
        EXPECT_EQ(data, bytes + 24);
        // Reads every expected byte: the sanitizers catch a block shorter than that.
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + maker.expected.size()), maker.expected);
        EXPECT_EQ(ValidateParamBlock(block.get(), maker.expected.size()), ParamBlockCheck::Valid);
        // One byte less already cuts the data. For the pose and the soft body that byte is only
        // padding, and it counts all the same.
        EXPECT_EQ(ValidateParamBlock(block.get(), maker.expected.size() - 1),
                  ParamBlockCheck::TrackDataOutside);
    }
}

TEST(ParamBlockTest, MakersCopyTheGivenStartValues) {
    Vector3 amplitude(0.5f, -2.0f, 7.0f);
    // The pointer works both ways: on entry it leads to the values to copy, on return to the copy
    // inside the block. The local amplitude is not changed.
    Vector3* io = &amplitude;
    ParamBlockPtr noise(MakeNoiseBlock(kHash, &io));
    ASSERT_NE(noise, nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(io), ParamBlock::GetItemData(noise.get(), 0));
    EXPECT_EQ(io->x, 0.5f);
    EXPECT_EQ(io->y, -2.0f);
    EXPECT_EQ(io->z, 7.0f);

    SoftBodyParams given;
    // Fills the padding with a value that would show up in the tail below if the maker copied the
    // struct as a whole.
    std::memset(&given, 0xA5, sizeof(given));  // the padding is not copied
    given.planePoint = {1, 2, 3};
    given.planeNormal = {0, 1, 0};
    given.constantForce = {0, -1, 0};
    given.randomForce = {0.25f, 0, 0};
    given.normalPush = 4.5f;
    // The default flag is 1, as the maker's expected bytes show, so only a 0 proves that the given
    // flag was copied.
    given.surfaceTest = 0;
    SoftBodyParams* params = &given;
    ParamBlockPtr softBody(MakeSoftBodyBlock(kHash, &params));
    ASSERT_NE(softBody, nullptr);
    const uint8_t* data = ParamBlock::GetItemData(softBody.get(), 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(params), data);
    // The first 52 bytes are the thirteen floats. The tail is compared on its own because the
    // padding of the given struct still holds the fill byte.
    EXPECT_EQ(std::memcmp(data, &given, 52), 0);
    const uint8_t tail[] = {0, 0, 0, 0};  // flag 0, then zero padding
    EXPECT_EQ(std::memcmp(data + 52, tail, 4), 0);

    // The typed pointer writes into the block, as the soft-body module does.
    params->normalPush = -1.0f;
    EXPECT_EQ(LoadBlockValue<SoftBodyParams>(data).normalPush, -1.0f);
}

// A block that another class's rule must check, through the class id or the kind.
std::vector<uint8_t> PoseSizedItem(uint32_t classId, uint32_t kind) {
    std::vector<uint8_t> bytes = OneItemPrefix(classId, kind, kHash);
    // The added bytes are zero. Read as a pose, they have every flag clear, so the zero rotation
    // is not checked; read as a keyframe header, they announce no keys.
    bytes.resize(bytes.size() + sizeof(PoseData));
    return bytes;
}

struct MalformedCase {
    std::string name;
    std::vector<uint8_t> bytes;
    ParamBlockCheck expected;
};

std::vector<MalformedCase> MalformedCases() {
    const std::vector<uint8_t> good = TwoKeyframeItems();
    // Data starts 4 bytes into an item, behind its hash. From there the position count is at 0,
    // the rotation count at 4, the frame count at 12 and the first key at 16.
    const size_t item0Data = 24 + 4;   // P, R, unused, F of item 0
    const size_t item1Data = 116 + 4;  // item 1 has P = 0, R = 2
    std::vector<MalformedCase> cases;
    // Each change works on its own copy of the good block, so a row differs from a valid block
    // only by what its lambda does, and rows do not depend on one another.
    auto add = [&](const char* name, auto change, ParamBlockCheck expected) {
        std::vector<uint8_t> bytes = good;
        change(bytes);
        cases.push_back({name, std::move(bytes), expected});
    };
    add(
        "truncated header", [](auto& b) { b.resize(12); }, ParamBlockCheck::TruncatedHeader);
    add(
        "empty buffer", [](auto& b) { b.resize(1); }, ParamBlockCheck::TruncatedHeader);
    add(
        "no items", [](auto& b) { SetWordAt(b, 4, 0); }, ParamBlockCheck::NoItems);
    // In 32 bits, 16 + 4 · 0xFFFFFFFF wraps to 12, which would seem to fit, so the size of the
    // table has to be computed more widely.
    add(
        "item count 0xFFFFFFFF", [](auto& b) { SetWordAt(b, 4, 0xFFFFFFFF); },
        ParamBlockCheck::TruncatedHeader);
    // 22 bytes hold the header and the first table entry but only half of the second.
    add(
        "offset table cut short", [](auto& b) { b.resize(22); }, ParamBlockCheck::TruncatedHeader);
    add(
        "offset past the end", [](auto& b) { SetWordAt(b, 20, static_cast<uint32_t>(b.size())); },
        ParamBlockCheck::ItemOutside);
    // The item would start at 174 of 176 bytes, leaving two bytes for a four-byte hash.
    add(
        "node hash cut by the end",
        [](auto& b) { SetWordAt(b, 20, static_cast<uint32_t>(b.size() - 2)); },
        ParamBlockCheck::ItemOutside);
    // Adding the four hash bytes to this offset in 32 bits gives 3, which would pass a plain
    // comparison with the size.
    add(
        "offset 0xFFFFFFFF", [](auto& b) { SetWordAt(b, 16, 0xFFFFFFFF); },
        ParamBlockCheck::ItemOutside);
    // Byte 16 lies inside the buffer but belongs to the table itself. With two items the first
    // place an item may start is 24.
    add(
        "item inside the offset table", [](auto& b) { SetWordAt(b, 20, 16); },
        ParamBlockCheck::ItemOutside);
    // From 164 there is room for the hash and for 8 of the 16 bytes of the keyframe header, so the
    // counts could be read but not the frame count.
    add(
        "keyframe header cut by the end",
        [](auto& b) { SetWordAt(b, 20, static_cast<uint32_t>(b.size() - 12)); },
        ParamBlockCheck::TrackDataOutside);
    // The second item ends exactly at the end of the buffer, so one more key of 16 bytes already
    // runs past it.
    add(
        "one position key too many", [&](auto& b) { SetWordAt(b, item1Data, 1); },
        ParamBlockCheck::TrackDataOutside);
    // Three rotation keys need 16 + 60 bytes from 120, which reaches 196 in a buffer of 176.
    add(
        "one rotation key too many", [&](auto& b) { SetWordAt(b, item1Data + 4, 3); },
        ParamBlockCheck::TrackDataOutside);
    // In 32 bits this many position keys take -16 bytes, and 16 - 16 + 40 would leave a
    // harmless-looking 40.
    add(
        "position count 0xFFFFFFFF", [&](auto& b) { SetWordAt(b, item0Data, 0xFFFFFFFF); },
        ParamBlockCheck::TrackDataOutside);
    add(
        "rotation count 0xFFFFFFFF", [&](auto& b) { SetWordAt(b, item0Data + 4, 0xFFFFFFFF); },
        ParamBlockCheck::TrackDataOutside);
    // Counts whose byte sizes wrap to almost nothing in 32 bits.
    add(
        "position count 2^28", [&](auto& b) { SetWordAt(b, item1Data, 0x10000000); },
        ParamBlockCheck::TrackDataOutside);
    // 0xCCCCCCCD · 20 is 2^36 + 4, of which 32 bits keep only 4. In the row before, 2^28 · 16 is
    // 2^32, of which they keep 0.
    add(
        "rotation count 0xCCCCCCCD", [&](auto& b) { SetWordAt(b, item1Data + 4, 0xCCCCCCCDu); },
        ParamBlockCheck::TrackDataOutside);
    add(
        "last key cut short", [](auto& b) { b.pop_back(); }, ParamBlockCheck::TrackDataOutside);
    // The frame count is read as a signed number, and 2^31 would turn negative. The next row shows
    // that the largest positive value is still accepted.
    add(
        "frame count 2^31", [&](auto& b) { SetWordAt(b, item1Data + 12, 0x80000000u); },
        ParamBlockCheck::FrameCountTooLarge);
    add(
        "frame count 2^31 - 1", [&](auto& b) { SetWordAt(b, item1Data + 12, 0x7FFFFFFFu); },
        ParamBlockCheck::Valid);
    // Sets the first position key's frame to 99, behind the second key's 30. The validator does
    // not check the order, so code that reads keys cannot take sorted frames from a valid block.
    add(
        "out-of-order keys", [&](auto& b) { SetWordAt(b, item0Data + 16, 99); },
        ParamBlockCheck::Valid);
    // Rotation keys must be rotations; item 0's first one is (0, 0, 0, 1).
    const size_t item0Rotation = item0Data + 16 + 2 * 16 + 4;  // x, y, z, w of key 0
    // item0Rotation is byte 80: past the keyframe header, two position keys and the frame of the
    // first rotation key. Only w, 12 bytes further on, differs from zero there, so clearing it
    // leaves no rotation at all.
    add(
        "zero quaternion", [&](auto& b) { SetWordAt(b, item0Rotation + 12, FloatBits(0.0f)); },
        ParamBlockCheck::RotationNotUnit);
    add(
        "quaternion of length 2",
        [&](auto& b) { SetWordAt(b, item0Rotation + 12, FloatBits(2.0f)); },
        ParamBlockCheck::RotationNotUnit);
    // Comparisons with a NaN are false, so a check that only asked whether the length was too far
    // from 1 would let this through.
    add(
        "quaternion holding a NaN",
        [&](auto& b) { SetWordAt(b, item0Rotation, FloatBits(std::nanf(""))); },
        ParamBlockCheck::RotationNotUnit);
    // Small rounding errors are accepted: the length here is off by 0.00005.
    add(
        "quaternion rounded to 4 decimals",
        [&](auto& b) { SetWordAt(b, item0Rotation + 12, FloatBits(0.99995f)); },
        ParamBlockCheck::Valid);
    // A 45-degree turn typed with two decimals, (0.7, 0, 0, 0.7): length 0.98995.
    add(
        "quaternion rounded to 2 decimals",
        [&](auto& b) {
            SetWordAt(b, item0Rotation, FloatBits(0.7f));
            SetWordAt(b, item0Rotation + 12, FloatBits(0.7f));
        },
        ParamBlockCheck::Valid);
    // Together with the row before, this brackets the lower limit: a length of 0.98995 is accepted
    // and 0.8 is not.
    add(
        "quaternion of length 0.8",
        [&](auto& b) { SetWordAt(b, item0Rotation + 12, FloatBits(0.8f)); },
        ParamBlockCheck::RotationNotUnit);
    add(
        "quaternion holding an infinity",
        [&](auto& b) {
            SetWordAt(b, item0Rotation + 4, FloatBits(std::numeric_limits<float>::infinity()));
        },
        ParamBlockCheck::RotationNotUnit);
    // Steps over the header, the first key and the second key's frame to reach w. With y still at
    // 0.7071 the length comes to about 1.66. It is the last key of the last item, so a check that
    // stopped early would miss it.
    add(
        "second item's last key of length 1.5",
        [&](auto& b) { SetWordAt(b, item1Data + 16 + 20 + 4 + 12, FloatBits(1.5f)); },
        ParamBlockCheck::RotationNotUnit);
    // Every other float a track reads is finite: a NaN root position once drew no
    // character at all. Item 0's position keys are (1, 2, 3) and (4, 5, 6).
    const float inf = std::numeric_limits<float>::infinity();
    // Byte 48: past the 16-byte keyframe header and the first key's frame.
    const size_t item0Position = item0Data + 16 + 4;  // x, y, z of key 0
    add(
        "position key holding a NaN",
        [&](auto& b) { SetWordAt(b, item0Position, FloatBits(std::nanf(""))); },
        ParamBlockCheck::ValueNotFinite);
    // 16 bytes on is the second key and 8 more its z, the last float of the position keys.
    add(
        "second position key holding minus infinity",
        [&](auto& b) { SetWordAt(b, item0Position + 16 + 8, FloatBits(-inf)); },
        ParamBlockCheck::ValueNotFinite);
    // Very large but finite, so accepted. A check that squared or added up the components would
    // overflow to infinity and refuse it.
    add(
        "position key at the largest float",
        [&](auto& b) { SetWordAt(b, item0Position, FloatBits(std::numeric_limits<float>::max())); },
        ParamBlockCheck::Valid);

    std::vector<uint8_t> pose = PoseSizedItem(kAnimClassPoseTrack, kAnimKindTransformTrack);
    cases.push_back({"pose item whole", pose, ParamBlockCheck::Valid});
    // A pose's rotation is checked as a key's is where its flag (any byte but 0) says the
    // track reads it. Zero position, unit scale, the position and scale flags set: with a
    // zero rotation, the 68-byte file a drop once let through to the skeleton's inversion.
    auto addPose = [&](const char* name, std::initializer_list<float> rotation,
                       uint8_t rotationUsed, ParamBlockCheck expected) {
        std::vector<uint8_t> bytes =
            OneItemPrefix(kAnimClassPoseTrack, kAnimKindTransformTrack, HashName("Root"));
        // A pose stores its rotation first, then position and scale, then one flag byte for each
        // of position, rotation and scale, and a padding byte.
        PutFloats(bytes, rotation);
        PutFloats(bytes, {0, 0, 0, 1, 1, 1});
        bytes.insert(bytes.end(), {1, rotationUsed, 1, 0});
        cases.push_back({name, std::move(bytes), expected});
    };
    addPose("pose of zero rotation", {0, 0, 0, 0}, 1, ParamBlockCheck::RotationNotUnit);
    // A check that compared the flag with 1 would skip this rotation.
    addPose("pose of zero rotation, flag 2", {0, 0, 0, 0}, 2, ParamBlockCheck::RotationNotUnit);
    addPose("pose rotation of length 2", {0, 0, 0, 2}, 1, ParamBlockCheck::RotationNotUnit);
    addPose("pose rotation of length 0.8", {0, 0.8f, 0, 0}, 1, ParamBlockCheck::RotationNotUnit);
    addPose("pose rotation holding a NaN", {std::nanf(""), 0, 0, 1}, 1,
            ParamBlockCheck::RotationNotUnit);
    addPose("pose rotation holding an infinity", {0, 0, inf, 1}, 1,
            ParamBlockCheck::RotationNotUnit);
    addPose("pose rotation typed with two decimals", {0.7f, 0, 0, 0.7f}, 1, ParamBlockCheck::Valid);
    addPose("pose of zero rotation, flag clear", {0, 0, 0, 0}, 0, ParamBlockCheck::Valid);
    {
        // Every item is checked: the second pose of two is none.
        PoseData sound{};
        sound.rotation = Quaternion::Identity();
        sound.rotationUsed = 1;
        PoseData none = sound;
        none.rotation = {0, 0, 0, 0};
        ParamBlockBuilder builder(kAnimClassPoseTrack, kAnimKindTransformTrack);
        // The sound pose goes first, so a validator that looked only at the first item would call
        // the block valid.
        builder.AddPoseItem(kHash, sound);
        builder.AddPoseItem(kHash + 1, none);
        cases.push_back(
            {"second pose of zero rotation", builder.GetBytes(), ParamBlockCheck::RotationNotUnit});
    }
    // A pose's position likewise, where its flag says the track reads it.
    auto addPosePosition = [&](const char* name, std::initializer_list<float> position,
                               uint8_t positionUsed, ParamBlockCheck expected) {
        std::vector<uint8_t> bytes =
            OneItemPrefix(kAnimClassPoseTrack, kAnimKindTransformTrack, HashName("Root"));
        // An identity rotation whose flag is set below, so that the position alone decides the
        // verdict.
        PutFloats(bytes, {0, 0, 0, 1});
        PutFloats(bytes, position);
        PutFloats(bytes, {1, 1, 1});
        bytes.insert(bytes.end(), {positionUsed, 1, 1, 0});
        cases.push_back({name, std::move(bytes), expected});
    };
    addPosePosition("pose position holding a NaN", {0, std::nanf(""), 0}, 1,
                    ParamBlockCheck::ValueNotFinite);
    addPosePosition("pose position holding an infinity", {0, 0, inf}, 1,
                    ParamBlockCheck::ValueNotFinite);
    addPosePosition("pose position holding a NaN, flag clear", {0, std::nanf(""), 0}, 0,
                    ParamBlockCheck::Valid);
    // Drops only the padding byte behind the flags, and the item is still refused. The row for the
    // whole pose holds its own copy and is not affected.
    pose.pop_back();
    cases.push_back({"pose item cut short", pose, ParamBlockCheck::TrackDataOutside});

    std::vector<uint8_t> noise = OneItemPrefix(kAnimClassNoiseTrack, kAnimKindNoiseTrack, kHash);
    PutFloats(noise, {1, 2});
    cases.push_back({"noise item cut short", noise, ParamBlockCheck::TrackDataOutside});
    // Completes the same vector with the third float; the short row above already holds its own
    // copy.
    PutFloats(noise, {3});
    cases.push_back({"noise item whole", noise, ParamBlockCheck::Valid});
    // Data starts at 24, so this is the amplitude's y.
    SetWordAt(noise, 24 + 4, FloatBits(std::nanf("")));
    cases.push_back({"noise amplitude holding a NaN", noise, ParamBlockCheck::ValueNotFinite});

    std::vector<uint8_t> ik = OneItemPrefix(kAnimClassIkTargetTrack, kAnimKindIkTargetTrack, kHash);
    // One byte short of the whole record, with everything in it zero.
    ik.resize(ik.size() + kIkTargetDataSize - 1);
    cases.push_back({"IK target cut short", ik, ParamBlockCheck::TrackDataOutside});
    ik.push_back(0);
    cases.push_back({"IK target whole", ik, ParamBlockCheck::Valid});
    // The record's point at 36, its angle at 52 (text_data_readers.h).
    std::vector<uint8_t> ikPoint = ik;
    // The third float of the point, its z.
    SetWordAt(ikPoint, 24 + 36 + 8, FloatBits(std::nanf("")));
    cases.push_back({"IK target point holding a NaN", ikPoint, ParamBlockCheck::ValueNotFinite});
    std::vector<uint8_t> ikAngle = ik;
    SetWordAt(ikAngle, 24 + 52, FloatBits(inf));
    cases.push_back({"IK target angle infinite", ikAngle, ParamBlockCheck::ValueNotFinite});

    std::vector<uint8_t> softBody =
        OneItemPrefix(kAnimClassSoftBodyTrack, kAnimKindSoftBodyTrack, kHash);
    // Leaves out just the last four bytes, the flag and its padding: the thirteen floats are all
    // there and the item is still refused.
    softBody.resize(softBody.size() + sizeof(SoftBodyParams) - 4);
    cases.push_back({"soft body cut short", softBody, ParamBlockCheck::TrackDataOutside});
    // The restored bytes are zero, so the flag is clear and the record is valid with it.
    softBody.resize(softBody.size() + 4);
    cases.push_back({"soft body whole", softBody, ParamBlockCheck::Valid});
    // Its plane normal's x at 12, its push (the last float) at 48.
    std::vector<uint8_t> softNormal = softBody;
    SetWordAt(softNormal, 24 + 12, FloatBits(std::nanf("")));
    cases.push_back(
        {"soft-body plane normal holding a NaN", softNormal, ParamBlockCheck::ValueNotFinite});
    std::vector<uint8_t> softPush = softBody;
    SetWordAt(softPush, 24 + 48, FloatBits(-inf));
    cases.push_back({"soft-body push infinite", softPush, ParamBlockCheck::ValueNotFinite});

    // Every float of every fixed record a track reads, in each form that is no number: a
    // float left out of its rule's count would be Valid here (no row once tried the noise
    // amplitude's third). The records are whole and sound but for the float changed.
    std::vector<uint8_t> noiseWhole =
        OneItemPrefix(kAnimClassNoiseTrack, kAnimKindNoiseTrack, kHash);
    PutFloats(noiseWhole, {1, 2, 3});
    std::vector<uint8_t> poseInUse =
        OneItemPrefix(kAnimClassPoseTrack, kAnimKindTransformTrack, HashName("Root"));
    PutFloats(poseInUse, {0, 0, 0, 1, 0, 0, 0, 1, 1, 1});
    poseInUse.insert(poseInUse.end(), {1, 1, 1, 0});  // position, rotation and scale read
    // The records are held by reference, so the vectors must outlive this table. The IK and
    // soft-body vectors are still whole here because the rows above changed only copies of them.
    const struct {
        const char* record;
        const std::vector<uint8_t>& bytes;
        size_t firstFloat;  // its offset in the block
        size_t floatCount;
    } fixedFloats[] = {
        {"noise amplitude", noiseWhole, 24, 3},    {"pose position", poseInUse, 24 + 16, 3},
        {"IK target point", ik, 24 + 36, 3},       {"IK target angle", ik, 24 + 52, 1},
        {"soft-body parameter", softBody, 24, 13},
    };
    // Both infinities are tried, since a check against an upper limit alone would let the negative
    // one through.
    const std::pair<const char*, float> notNumbers[] = {
        {"NaN", std::nanf("")}, {"+infinity", inf}, {"-infinity", -inf}};
    for (const auto& record : fixedFloats) {
        // The unchanged record must be valid first; otherwise the refusals below could come from
        // something other than the changed float.
        cases.push_back(
            {std::string(record.record) + " sound", record.bytes, ParamBlockCheck::Valid});
        for (size_t i = 0; i < record.floatCount; ++i) {
            for (const auto& [valueName, value] : notNumbers) {
                std::vector<uint8_t> bytes = record.bytes;
                // The floats of a record lie next to each other, 4 bytes apart. For the soft body,
                // i = 12 gives 24 + 48 = 72, the push. With 23 floats and three values each, the
                // loops add 69 refused rows.
                SetWordAt(bytes, record.firstFloat + 4 * i, FloatBits(value));
                cases.push_back(
                    {std::string(record.record) + " float " + std::to_string(i) + " " + valueName,
                     std::move(bytes), ParamBlockCheck::ValueNotFinite});
            }
        }
    }

    // The class id decides when it is registered, whatever the kind says: 44 bytes are
    // a whole pose but not 56 bytes of soft-body parameters.
    cases.push_back({"registered class wins over kind",
                     PoseSizedItem(kAnimClassPoseTrack, kAnimKindSoftBodyTrack),
                     ParamBlockCheck::Valid});
    cases.push_back({"soft-body class with pose-sized data",
                     PoseSizedItem(kAnimClassSoftBodyTrack, kAnimKindTransformTrack),
                     ParamBlockCheck::TrackDataOutside});
    // An unknown class falls back on the first class of its kind: kind 3 is KeyframeTrack,
    // so 44 zero bytes are a keyframe header of no keys, and 8 bytes are too few for one.
    cases.push_back({"unknown class, transform kind",
                     PoseSizedItem(0x12345678, kAnimKindTransformTrack), ParamBlockCheck::Valid});
    // The two zero words below read as a position count and a rotation count of 0, so no key is
    // missing; the refusal comes from the header needing 16 bytes.
    std::vector<uint8_t> shortKeyframes = OneItemPrefix(0x12345678, kAnimKindTransformTrack, kHash);
    Put32(shortKeyframes, 0);
    Put32(shortKeyframes, 0);
    cases.push_back({"unknown class, transform kind, keyframe header cut", shortKeyframes,
                     ParamBlockCheck::TrackDataOutside});
    // The block ends right after the node hash. No class rule applies, so an item without data is
    // accepted.
    std::vector<uint8_t> unknown = OneItemPrefix(0x12345678, 0x9999, kHash);
    cases.push_back({"unknown class and kind, no data", unknown, ParamBlockCheck::Valid});
    std::vector<uint8_t> unknownOutside = unknown;
    // Even without a class rule the offset itself is checked against the size of the buffer.
    SetWordAt(unknownOutside, 16, 0x7FFFFFF0);
    cases.push_back(
        {"unknown class and kind, offset outside", unknownOutside, ParamBlockCheck::ItemOutside});
    return cases;
}

TEST(ParamBlockTest, MalformedBlocksAreRefusedWithinTheirBounds) {
    for (const MalformedCase& malformed : MalformedCases()) {
        SCOPED_TRACE(malformed.name);
        EXPECT_EQ(ValidateExact(malformed.bytes), malformed.expected);
    }
}

// Every prefix of a valid block is refused with the reason of the part it cuts: the
// header or the offset table, an item's node hash, or the item's data.
TEST(ParamBlockTest, EveryPrefixOfAValidBlockIsRefused) {
    struct Item {
        // Both positions count from the start of the block, so they can be compared directly with
        // the length of a prefix.
        size_t offset;  // of its node hash
        size_t end;     // of its data
    };
    struct ValidBlock {
        std::string name;
        std::vector<uint8_t> bytes;
        std::vector<Item> items;
    };
    // Item 0: 4 + 16 + 2·16 + 2·20 bytes from 24; item 1: 4 + 16 + 2·20 from 116.
    std::vector<ValidBlock> blocks = {
        {"two keyframe items", TwoKeyframeItems(), {{24, 116}, {116, 176}}}};
    for (const MakerCase& maker : MakerCases()) {
        // The makers' expected bytes serve as blocks here: one item at 20 whose data runs to the
        // end.
        blocks.push_back({maker.name, maker.expected, {{20, maker.expected.size()}}});
    }
    std::vector<uint8_t> ik = OneItemPrefix(kAnimClassIkTargetTrack, kAnimKindIkTargetTrack, kHash);
    ik.resize(ik.size() + kIkTargetDataSize);
    blocks.push_back({"IK target", ik, {{20, ik.size()}}});
    for (const ValidBlock& block : blocks) {
        SCOPED_TRACE(block.name);
        ASSERT_EQ(ValidateExact(block.bytes), ParamBlockCheck::Valid);
        // The last item must reach the end of the block, or a prefix could lose bytes that belong
        // to no item and still be valid.
        ASSERT_EQ(block.items.back().end, block.bytes.size());
        const size_t tableEnd = kParamBlockHeaderSize + 4 * block.items.size();
        for (size_t length = 0; length < block.bytes.size(); ++length) {
            // Stands while the prefix is shorter than the header and table, since the loop below
            // is not entered then.
            ParamBlockCheck expected = ParamBlockCheck::TruncatedHeader;
            // The first item that the prefix cuts gives the verdict, because items are checked in
            // order. For the two keyframe items, 0 to 23 bytes are a truncated header, 24 to 27
            // cut the first hash, 28 to 115 the first data, 116 to 119 the second hash and 120 to
            // 175 the second data.
            for (size_t i = 0; length >= tableEnd && i < block.items.size(); ++i) {
                if (length < block.items[i].end) {
                    expected = length < block.items[i].offset + kParamBlockItemHashSize
                                   ? ParamBlockCheck::ItemOutside
                                   : ParamBlockCheck::TrackDataOutside;
                    break;
                }
            }
            EXPECT_EQ(ValidateExact({block.bytes.begin(), block.bytes.begin() + length}), expected)
                << "the first " << length << " bytes";
        }
    }
}

TEST(ParamBlockTest, NullBufferIsRefused) {
    EXPECT_EQ(ValidateParamBlock(nullptr, 0), ParamBlockCheck::TruncatedHeader);
}

// ---------------------------------------------------------------------------------------
// Normalising rotation keys

double Length(const Quaternion& q) {
    // Squares and adds in double, so that rounding in the measurement stays far below the
    // tolerance of 1e-6 used by the tests.
    return std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
}

TEST(ParamBlockTest, NormalizingMakesRotationKeysUnitAndKeepsTheirDirections) {
    // Lengths 1.05 (a turn about a tilted axis scaled up), 0.98995 (typed with two
    // decimals) and exactly 1; item 1 follows item 0's position keys.
    const RotationKey scaled[] = {
        {0, {0.3f * 1.05f, -0.5f * 1.05f, 0.1f * 1.05f, 0.8062258f * 1.05f}},
        {10, {0.7f, 0.0f, 0.0f, 0.7f}},
        {20, {0.0f, 0.0f, 0.0f, 1.0f}}};
    // Both non-zero components are negative. The negated quaternion would describe the same
    // rotation, but the comparison by component below also demands that the signs are kept.
    const RotationKey typed[] = {{5, {0.0f, -0.7f, 0.0f, -0.7f}}};
    ParamBlockBuilder builder(kAnimClassKeyframeTrack, kAnimKindTransformTrack);
    builder.AddKeyframeItem(kHash, 20, kPositionKeys, scaled);
    builder.AddKeyframeItem(kHash + 1, 5, {}, typed);
    const ParamBlockPtr block = builder.Build();
    const size_t size = builder.GetBytes().size();
    // Lengths of 1.05 and 0.98995 pass the validator, so a valid block can still hold rotations
    // that are not quite unit.
    ASSERT_EQ(ValidateParamBlock(block.get(), size), ParamBlockCheck::Valid);

    // Works in place on the block, which keeps its size and layout, so the offsets and views used
    // below need no recomputing.
    NormalizeRotationKeys(block.get(), size);

    const struct {
        uint32_t item;
        std::span<const RotationKey> stored;
    } items[] = {{0, scaled}, {1, typed}};
    for (const auto& item : items) {
        const KeyframeDataView data(ParamBlock::GetItemData(block.get(), item.item));
        ASSERT_EQ(data.GetRotationKeyCount(), item.stored.size());
        for (uint32_t k = 0; k < item.stored.size(); ++k) {
            SCOPED_TRACE("item " + std::to_string(item.item) + " key " + std::to_string(k));
            const RotationKey key = data.GetRotationKey(k);
            // The values before normalising come from the arrays the block was built from, since
            // the block no longer has them.
            const Quaternion& was = item.stored[k].rotation;
            EXPECT_EQ(key.frame, item.stored[k].frame);
            EXPECT_NEAR(Length(key.rotation), 1.0, 1e-6);
            // Same direction: each component is the stored one over the stored length.
            const double length = Length(was);
            EXPECT_NEAR(key.rotation.x, was.x / length, 1e-6);
            EXPECT_NEAR(key.rotation.y, was.y / length, 1e-6);
            EXPECT_NEAR(key.rotation.z, was.z / length, 1e-6);
            EXPECT_NEAR(key.rotation.w, was.w / length, 1e-6);
        }
    }
    // A key already of unit length keeps its bits; position keys are not touched.
    const KeyframeDataView first(ParamBlock::GetItemData(block.get(), 0));
    // Compared exactly and not within a tolerance: a stored length of 1 must leave the key as it
    // was.
    EXPECT_EQ(first.GetRotationKey(2).rotation.w, 1.0f);
    EXPECT_EQ(first.GetRotationKey(2).rotation.x, 0.0f);
    for (uint32_t k = 0; k < 2; ++k) {
        EXPECT_EQ(first.GetPositionKey(k).frame, kPositionKeys[k].frame);
        EXPECT_EQ(first.GetPositionKey(k).position.x, kPositionKeys[k].position.x);
        EXPECT_EQ(first.GetPositionKey(k).position.z, kPositionKeys[k].position.z);
    }
    // Normalising must not turn a valid block into a refused one.
    EXPECT_EQ(ValidateParamBlock(block.get(), size), ParamBlockCheck::Valid);
}

TEST(ParamBlockTest, NormalizingMakesAPoseRotationInUseUnit) {
    // Two poses of length 1.05 about a tilted axis: the first one's track reads its
    // rotation, the second one's flag is clear.
    PoseData read{};
    read.rotation = {0.3f * 1.05f, -0.5f * 1.05f, 0.1f * 1.05f, 0.8062258f * 1.05f};
    read.position = {1.0f, 2.0f, 3.0f};
    read.scale = {1.0f, 1.0f, 1.0f};
    read.positionUsed = read.rotationUsed = read.scaleUsed = 1;
    PoseData unread = read;
    // The two poses differ only in this flag, so it alone decides which rotation is changed.
    unread.rotationUsed = 0;
    ParamBlockBuilder builder(kAnimClassPoseTrack, kAnimKindTransformTrack);
    builder.AddPoseItem(kHash, read);
    builder.AddPoseItem(kHash + 1, unread);
    const ParamBlockPtr block = builder.Build();
    const size_t size = builder.GetBytes().size();
    ASSERT_EQ(ValidateParamBlock(block.get(), size), ParamBlockCheck::Valid);

    NormalizeRotationKeys(block.get(), size);

    // Loaded as a copy taken after normalising. The rotation is the first member of a pose, which
    // is why the comparison of the remaining bytes further down starts at sizeof(Quaternion).
    const auto first = LoadBlockValue<PoseData>(ParamBlock::GetItemData(block.get(), 0));
    EXPECT_NEAR(Length(first.rotation), 1.0, 1e-6);
    const double length = Length(read.rotation);
    EXPECT_NEAR(first.rotation.x, read.rotation.x / length, 1e-6);
    EXPECT_NEAR(first.rotation.y, read.rotation.y / length, 1e-6);
    EXPECT_NEAR(first.rotation.z, read.rotation.z / length, 1e-6);
    EXPECT_NEAR(first.rotation.w, read.rotation.w / length, 1e-6);
    // The rest of the pose, and the whole of the pose whose rotation is not read, keep
    // their bytes.
    EXPECT_EQ(std::memcmp(ParamBlock::GetItemData(block.get(), 0) + sizeof(Quaternion),
                          reinterpret_cast<const uint8_t*>(&read) + sizeof(Quaternion),
                          sizeof(PoseData) - sizeof(Quaternion)),
              0);
    // This pose's rotation still has length 1.05: where the flag is clear, the stored bytes are
    // kept as they are.
    EXPECT_EQ(std::memcmp(ParamBlock::GetItemData(block.get(), 1), &unread, sizeof(PoseData)), 0);
}

TEST(ParamBlockTest, NormalizingMalformedBlocksStaysWithinTheirBounds) {
    for (const MalformedCase& malformed : MalformedCases()) {
        SCOPED_TRACE(malformed.name);
        // Allocated at exactly the size of the case, so that a read or write past the end falls
        // outside the heap block.
        ParamBlockPtr exact(ParamBlock::Allocate(malformed.bytes.size()));
        ASSERT_NE(exact, nullptr);
        std::memcpy(ParamBlock::Bytes(exact.get()), malformed.bytes.data(), malformed.bytes.size());
        // Called without validating first, so it has to find out by itself which items and keys
        // lie inside the block. It must also leave refused rotations alone: scaling the one of
        // length 0.8 to unit would turn its verdict from RotationNotUnit to Valid.
        NormalizeRotationKeys(exact.get(), malformed.bytes.size());
        // Nothing a validated block would not hold is written: the verdict stands.
        EXPECT_EQ(ValidateParamBlock(exact.get(), malformed.bytes.size()), malformed.expected);
    }
}

}  // namespace
