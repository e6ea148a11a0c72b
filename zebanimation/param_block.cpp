#include "zebanimation/param_block.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <span>

#include "platform/base/finite_reals.h"
#include "zebanimation/anim_class_registry.h"
#include "zebanimation/anim_object.h"
#include "zebanimation/text_data_readers.h"

namespace {

// What the data of an item looks like for each track class that reads block data.
enum class TrackDataShape { Keyframes, Fixed };

// Fixed data holding a rotation that the track reads where a flag byte is not 0.
struct FixedRotation {
    bool present;
    uint32_t rotationOffset;  // of the Quaternion in the data
    uint32_t flagOffset;      // of the byte saying whether the track reads it
};

// A run of floats in Fixed data that the track reads, where a flag byte is not 0 (or
// always, at kAlwaysRead).
struct FixedFloats {
    uint32_t offset;
    uint32_t count;
    uint32_t flagOffset;
};
constexpr uint32_t kAlwaysRead = std::numeric_limits<uint32_t>::max();

struct TrackDataRule {
    uint32_t classId;
    TrackDataShape shape;
    uint32_t fixedSize;  // bytes of Fixed data
    FixedRotation rotation;
    std::span<const FixedFloats> floats;  // of Fixed data, each to be finite
};

// The floats each track class reads, beside rotations: an infinity or a NaN in any of them
// reaches the bones and the skin (a NaN root position draws no character at all). A pose's
// scale is not read. An IK target's point is checked whatever its kind: the records made
// from ".ik" files and by MakeIkTargetBlock hold zero where no point was given.
constexpr FixedFloats kPoseFloats[] = {
    {offsetof(PoseData, position), 3, offsetof(PoseData, positionUsed)}};
constexpr FixedFloats kNoiseFloats[] = {{0, 3, kAlwaysRead}};
constexpr FixedFloats kSoftBodyFloats[] = {
    {0, (offsetof(SoftBodyParams, normalPush) + sizeof(float)) / sizeof(float), kAlwaysRead}};
constexpr FixedFloats kIkTargetFloats[] = {{offsetof(IkTargetDef, point), 3, kAlwaysRead},
                                           {offsetof(IkTargetDef, angle), 1, kAlwaysRead}};

constexpr TrackDataRule kTrackDataRules[] = {
    {kAnimClassKeyframeTrack, TrackDataShape::Keyframes, 0, {}, {}},
    {kAnimClassSplineKeyframeTrack, TrackDataShape::Keyframes, 0, {}, {}},
    {kAnimClassPoseTrack,
     TrackDataShape::Fixed,
     sizeof(PoseData),
     {true, offsetof(PoseData, rotation), offsetof(PoseData, rotationUsed)},
     kPoseFloats},
    {kAnimClassNoiseTrack, TrackDataShape::Fixed, sizeof(Vector3), {}, kNoiseFloats},
    {kAnimClassSoftBodyTrack, TrackDataShape::Fixed, sizeof(SoftBodyParams), {}, kSoftBodyFloats},
    {kAnimClassIkTargetTrack, TrackDataShape::Fixed, kIkTargetDataSize, {}, kIkTargetFloats},
};

bool AreFinite(const uint8_t* at, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        if (!RealIsFinite(LoadBlockValue<float>(at + i * sizeof(float)))) {
            return false;
        }
    }
    return true;
}

// The data rule of the track class the player creates for a block: the block's class id
// when registered, else the first class of the block's kind. Null when neither is known
// or the class reads no data this module knows of.
const TrackDataRule* FindTrackDataRule(uint32_t classId, uint32_t kind) {
    const AnimClassRow* row = AnimClassRegistry::Find(classId);
    if (row == nullptr) {
        row = AnimClassRegistry::FindByKind(kind);
    }
    if (row == nullptr) {
        return nullptr;
    }
    for (const TrackDataRule& rule : kTrackDataRules) {
        if (rule.classId == row->classId) {
            return &rule;
        }
    }
    return nullptr;
}

// A key whose length is within this of 1 is unit to float precision: normalising leaves
// its bits as stored.
constexpr double kUnitLengthSlack = 1e-6;

// Checks the track data starting at dataStart against a buffer of size bytes, and hands
// the byte offset of every rotation the track reads (each rotation key of keyframe data,
// a pose's rotation where its flag is set) to visitRotation once all of them are known to
// lie inside the buffer; a rotation it returns false for ends the check.
template <typename VisitRotation>
ParamBlockCheck CheckTrackData(const uint8_t* bytes, uint64_t size, uint64_t dataStart,
                               const TrackDataRule& rule, VisitRotation& visitRotation) {
    if (rule.shape == TrackDataShape::Fixed) {
        if (dataStart + rule.fixedSize > size) {
            return ParamBlockCheck::TrackDataOutside;
        }
        const FixedRotation& rotation = rule.rotation;
        if (rotation.present && bytes[dataStart + rotation.flagOffset] != 0 &&
            !visitRotation(dataStart + rotation.rotationOffset)) {
            return ParamBlockCheck::RotationNotUnit;
        }
        for (const FixedFloats& floats : rule.floats) {
            if ((floats.flagOffset == kAlwaysRead || bytes[dataStart + floats.flagOffset] != 0) &&
                !AreFinite(bytes + dataStart + floats.offset, floats.count)) {
                return ParamBlockCheck::ValueNotFinite;
            }
        }
        return ParamBlockCheck::Valid;
    }
    if (dataStart + sizeof(KeyframeData) > size) {
        return ParamBlockCheck::TrackDataOutside;
    }
    const auto header = LoadBlockValue<KeyframeData>(bytes + dataStart);
    if (!ParamBlockFrameCountIsReadable(header.frameCount)) {
        return ParamBlockCheck::FrameCountTooLarge;
    }
    const uint64_t rotationsStart =
        dataStart + sizeof(KeyframeData) + uint64_t{sizeof(PositionKey)} * header.positionKeyCount;
    const uint64_t dataEnd =
        rotationsStart + uint64_t{sizeof(RotationKey)} * header.rotationKeyCount;
    if (dataEnd > size) {
        return ParamBlockCheck::TrackDataOutside;
    }
    for (uint64_t at = rotationsStart; at < dataEnd; at += sizeof(RotationKey)) {
        if (!visitRotation(at + offsetof(RotationKey, rotation))) {
            return ParamBlockCheck::RotationNotUnit;
        }
    }
    for (uint64_t at = dataStart + sizeof(KeyframeData); at < rotationsStart;
         at += sizeof(PositionKey)) {
        if (!ParamBlockPositionIsReadable(LoadBlockValue<PositionKey>(bytes + at).position)) {
            return ParamBlockCheck::ValueNotFinite;
        }
    }
    return ParamBlockCheck::Valid;
}

// Walks a buffer as a block, every size computed in 64 bits (see ValidateParamBlock), and
// hands the byte offset of each rotation its tracks read to visitRotation (false: the
// rotation is refused).
template <typename VisitRotation>
ParamBlockCheck WalkParamBlock(const uint8_t* bytes, size_t size, VisitRotation visitRotation) {
    if (bytes == nullptr || size < kParamBlockHeaderSize) {
        return ParamBlockCheck::TruncatedHeader;
    }
    const auto* block = reinterpret_cast<const ParamBlock*>(bytes);
    if (ParamBlock::GetTag(block) != kParamBlockTag) {
        return ParamBlockCheck::BadTag;
    }
    const uint32_t itemCount = ParamBlock::GetItemCount(block);
    if (itemCount == 0) {
        return ParamBlockCheck::NoItems;
    }
    const uint64_t tableEnd = kParamBlockHeaderSize + uint64_t{4} * itemCount;
    if (tableEnd > size) {
        return ParamBlockCheck::TruncatedHeader;
    }
    const TrackDataRule* rule =
        FindTrackDataRule(ParamBlock::GetClassId(block), ParamBlock::GetKind(block));
    for (uint32_t i = 0; i < itemCount; ++i) {
        const uint64_t offset = ParamBlock::GetItemOffset(block, i);
        // Items lie after the offset table: an item over the header or the table would
        // let the run-time writes into item data rewrite the offsets checked here.
        if (offset < tableEnd || offset + kParamBlockItemHashSize > size) {
            return ParamBlockCheck::ItemOutside;
        }
        if (rule != nullptr) {
            const ParamBlockCheck check =
                CheckTrackData(bytes, size, offset + kParamBlockItemHashSize, *rule, visitRotation);
            if (check != ParamBlockCheck::Valid) {
                return check;
            }
        }
    }
    return ParamBlockCheck::Valid;
}

// Hands over a made block and points *out at its one item's data.
template <typename T>
ParamBlock* ReleaseMadeBlock(ParamBlockPtr block, T** out) {
    if (block != nullptr && out != nullptr) {
        *out = reinterpret_cast<T*>(ParamBlock::GetItemData(block.get(), 0));
    }
    return block.release();
}

}  // namespace

SoftBodyParams DefaultSoftBodyParams() {
    SoftBodyParams params{};
    params.surfaceTest = 1;
    return params;
}

ParamBlock* ParamBlock::Allocate(size_t size) {
    return static_cast<ParamBlock*>(std::calloc(size, 1));
}

void ParamBlock::Free(ParamBlock* block) {
    std::free(block);
}

void ParamBlock::SetItemOffset(ParamBlock* block, uint32_t index, const void* address) {
    const auto offset = static_cast<uint32_t>(static_cast<const uint8_t*>(address) - Bytes(block));
    StoreBlockValue(Bytes(block) + kParamBlockHeaderSize + size_t{4} * index, offset);
}

ParamBlockCheck ValidateParamBlock(const void* buffer, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Every rotation a track reads must be a rotation: the skeleton, the root motion and
    // the IK invert what the tracks give as unit quaternions.
    return WalkParamBlock(bytes, size, [bytes](uint64_t at) {
        return ParamBlockRotationIsReadable(LoadBlockValue<Quaternion>(bytes + at));
    });
}

void NormalizeRotationKeys(ParamBlock* block, size_t size) {
    uint8_t* bytes = ParamBlock::Bytes(block);
    WalkParamBlock(bytes, size, [bytes](uint64_t at) {
        const auto q = LoadBlockValue<Quaternion>(bytes + at);
        const double length = ParamBlockRotationLength(q);
        // Rotations that are none are the validator's to refuse: they stay as they are.
        if (ParamBlockRotationIsReadable(q) && std::fabs(length - 1.0) > kUnitLengthSlack) {
            const Quaternion unit = {float(q.x / length), float(q.y / length), float(q.z / length),
                                     float(q.w / length)};
            StoreBlockValue(bytes + at, unit);
        }
        return true;
    });
}

uint32_t ParamBlockBuilder::AddPoseItem(uint32_t nodeHash, const PoseData& pose) {
    PoseData written = pose;
    written.padding = 0;
    return AddValueItem(nodeHash, written);
}

uint32_t ParamBlockBuilder::AddNoiseItem(uint32_t nodeHash, const Vector3& amplitude) {
    return AddValueItem(nodeHash, amplitude);
}

uint32_t ParamBlockBuilder::AddSoftBodyItem(uint32_t nodeHash, const SoftBodyParams& params) {
    SoftBodyParams written = params;
    std::memset(written.padding, 0, sizeof(written.padding));
    return AddValueItem(nodeHash, written);
}

ParamBlockPtr ParamBlockBuilder::Build() const {
    const std::vector<uint8_t> bytes = GetBytes();
    ParamBlockPtr block(ParamBlock::Allocate(bytes.size()));
    if (block != nullptr) {
        std::memcpy(ParamBlock::Bytes(block.get()), bytes.data(), bytes.size());
    }
    return block;
}

ParamBlock* MakePoseBlock(uint32_t nodeHash, PoseData** out) {
    PoseData pose{};
    pose.rotation = Quaternion::Identity();
    pose.position = {0.0f, 0.0f, 0.0f};
    pose.scale = {1.0f, 1.0f, 1.0f};
    pose.positionUsed = 1;
    pose.rotationUsed = 1;
    pose.scaleUsed = 1;
    ParamBlockBuilder builder(kAnimClassPoseTrack, kAnimKindTransformTrack);
    builder.AddPoseItem(nodeHash, pose);
    return ReleaseMadeBlock(builder.Build(), out);
}

ParamBlock* MakeNoiseBlock(uint32_t nodeHash, Vector3** io) {
    const bool given = io != nullptr && *io != nullptr;
    ParamBlockBuilder builder(kAnimClassNoiseTrack, kAnimKindNoiseTrack);
    builder.AddNoiseItem(nodeHash, given ? **io : Vector3(0.0f, 0.0f, 0.0f));
    return ReleaseMadeBlock(builder.Build(), io);
}

ParamBlock* MakeSoftBodyBlock(uint32_t nodeHash, SoftBodyParams** io) {
    const bool given = io != nullptr && *io != nullptr;
    ParamBlockBuilder builder(kAnimClassSoftBodyTrack, kAnimKindSoftBodyTrack);
    builder.AddSoftBodyItem(nodeHash, given ? **io : DefaultSoftBodyParams());
    return ReleaseMadeBlock(builder.Build(), io);
}

static_assert(sizeof(IkTargetDef) == kIkTargetDataSize);

ParamBlock* MakeIkTargetBlock(uint32_t chainHash, IkTargetDef*& payload) {
    ParamBlockBuilder builder(kAnimClassIkTargetTrack, kAnimKindIkTargetTrack);
    const IkTargetDef zeroed{};
    builder.AddItem(chainHash, {reinterpret_cast<const uint8_t*>(&zeroed), sizeof(zeroed)});
    IkTargetDef* made = nullptr;
    ParamBlock* block = ReleaseMadeBlock(builder.Build(), &made);
    payload = made;
    return block;
}
