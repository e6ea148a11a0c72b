// ParamBlock: the data of one animation, and the ".ant" file layout (a file is one block,
// byte for byte).
//
// A block is a raw little-endian byte buffer used in memory exactly as it lies on disk:
//   0   u32 tag kParamBlockTag ('AZEB' read big-endian: the file starts with B, E, Z, A)
//   4   u32 item count n
//   8   u32 class id of the tracks to create
//   12  u32 kind, which chooses a track class when the class id is not registered
//   16  n x u32 item offsets (byte offsets from the start of the block)
//   ... the items, anywhere after the offset table.
// An item is a u32 node name hash followed by the track data of the track class:
//   KeyframeTrack / SplineKeyframeTrack: KeyframeData header {P, R, unused, F}, then P
//     PositionKey {frame, x, y, z} and R RotationKey {frame, x, y, z, w};
//   PoseTrack: PoseData (44 bytes); NoiseTrack: a Vector3 amplitude;
//   SoftBodyTrack: SoftBodyParams (56 bytes); IkTargetTrack: a 56-byte target record.
//
// ParamBlock is a handle type: a ParamBlock* is the address of the block's first byte and
// the type has no members of its own. Blocks live in writable heap memory from
// ParamBlock::Allocate (zeroed) and go back with ParamBlock::Free; ParamBlockPtr frees
// on scope exit. Tracks point into the block they were bound to, so a block outlives the
// tracks made from it.
//
// Item offsets need not be multiples of 4, so fields and keys are read and written with
// LoadBlockValue / StoreBlockValue (memcpy), never through a cast pointer. The makers'
// blocks keep their data 4-aligned, so the typed pointers they hand out are usable.
//
// A block read from a file is untrusted: ValidateParamBlock(buffer, size) checks every
// size and offset that a reader of the block relies on, every rotation its tracks read and
// every other float they read (finite), before anything uses it; NormalizeRotationKeys then makes
// those rotations of unit length.
//   ParamBlock::GetItem(block, i)          → block + offset i (item i, at its node hash)
//   ParamBlock::GetItemData(block, i)      → block + offset i + 4 (item i's track data)
//   ParamBlock::SetItemOffset(block, i, a) stores a − block as offset i
//   MakePoseBlock / MakeNoiseBlock / MakeSoftBodyBlock / MakeIkTargetBlock(node hash, io):
//     one-item blocks of 68, 36, 80 and 80 bytes with their data at block + 24 (see the
//     declarations).
//   ParamBlockBuilder: writes blocks item by item (the tests and the resource tools).
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "platform/base/finite_reals.h"
#include "zeblibs/3d/quaternion.h"
#include "zeblibs/3d/vector3.h"

struct IkTargetDef;

static_assert(std::endian::native == std::endian::little,
              "parameter blocks are read in place as little-endian words");

inline constexpr uint32_t kParamBlockTag = 0x415A4542;  // 'A' 'Z' 'E' 'B'
inline constexpr uint32_t kParamBlockHeaderSize = 16;
inline constexpr uint32_t kParamBlockItemHashSize = 4;
// The IK target record carried by IkTargetTrack items.
inline constexpr uint32_t kIkTargetDataSize = 56;

// Copies a value out of a block at any byte address.
template <typename T>
T LoadBlockValue(const void* at) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

// Copies a value into a block at any byte address.
template <typename T>
void StoreBlockValue(void* at, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(at, &value, sizeof(T));
}

// Header of the data of a keyframe item.
struct KeyframeData {
    uint32_t positionKeyCount;  // P
    uint32_t rotationKeyCount;  // R
    uint32_t unusedCount;       // a third count that no track reads; written as 0
    uint32_t frameCount;        // F: frames run from 0 to F inclusive
};

struct PositionKey {
    int32_t frame;
    Vector3 position;
};

struct RotationKey {
    int32_t frame;
    Quaternion rotation;
};

// What ValidateParamBlock takes of the keys a track reads: a rotation whose length lies
// within kParamBlockRotationTolerance of 1 (stored rotations are unit quaternions up to the
// rounding of whoever wrote them: a key typed with two decimals, such as (0.7, 0, 0, 0.7),
// is 1% short; zero, NaN or a length far from 1 is no rotation), and a position of finite
// numbers. Inline, so that the resources writer asks the reader's own rule of every key
// before it writes a block (it links no engine library).
inline constexpr double kParamBlockRotationTolerance = 0.1;

inline double ParamBlockRotationLength(const Quaternion& q) {
    return std::sqrt(double{q.x} * q.x + double{q.y} * q.y + double{q.z} * q.z + double{q.w} * q.w);
}

inline bool ParamBlockRotationIsReadable(const Quaternion& q) {
    return std::fabs(ParamBlockRotationLength(q) - 1.0) <= kParamBlockRotationTolerance;
}

inline bool ParamBlockPositionIsReadable(const Vector3& p) {
    return RealIsFinite(p.x) && RealIsFinite(p.y) && RealIsFinite(p.z);
}

// A keyframe item's frame count F as ValidateParamBlock takes it: the tracks run their
// frames from 0 to F in an i32.
inline bool ParamBlockFrameCountIsReadable(int64_t frameCount) {
    return frameCount >= 0 && frameCount <= std::numeric_limits<int32_t>::max();
}

// Data of a PoseTrack item. The scale and its flag are carried but not read.
struct PoseData {
    Quaternion rotation;
    Vector3 position;
    Vector3 scale;
    uint8_t positionUsed;
    uint8_t rotationUsed;
    uint8_t scaleUsed;
    uint8_t padding;
};

// Data of a SoftBodyTrack item, and the soft-body module's value type.
struct SoftBodyParams {
    Vector3 planePoint;
    Vector3 planeNormal;
    Vector3 constantForce;
    Vector3 randomForce;
    float normalPush;
    uint8_t surfaceTest;
    uint8_t padding[3];
};

static_assert(sizeof(KeyframeData) == 16 && std::is_trivially_copyable_v<KeyframeData>);
static_assert(sizeof(PositionKey) == 16 && std::is_trivially_copyable_v<PositionKey>);
static_assert(sizeof(RotationKey) == 20 && std::is_trivially_copyable_v<RotationKey>);
static_assert(sizeof(PoseData) == 44 && std::is_trivially_copyable_v<PoseData>);
static_assert(sizeof(SoftBodyParams) == 56 && std::is_trivially_copyable_v<SoftBodyParams>);

// Soft-body parameters of a block made without any: no plane offset, no forces, no
// push, surface test on.
SoftBodyParams DefaultSoftBodyParams();

struct ParamBlock {
    ParamBlock() = delete;

    // A zeroed writable block of size bytes (size ≥ 1), or null when memory runs out.
    static ParamBlock* Allocate(size_t size);
    // Frees a block from Allocate; null is ignored.
    static void Free(ParamBlock* block);

    static uint8_t* Bytes(ParamBlock* block) { return reinterpret_cast<uint8_t*>(block); }
    static const uint8_t* Bytes(const ParamBlock* block) {
        return reinterpret_cast<const uint8_t*>(block);
    }

    static uint32_t GetTag(const ParamBlock* block) { return LoadWord(block, 0); }
    static uint32_t GetItemCount(const ParamBlock* block) { return LoadWord(block, 4); }
    static uint32_t GetClassId(const ParamBlock* block) { return LoadWord(block, 8); }
    static uint32_t GetKind(const ParamBlock* block) { return LoadWord(block, 12); }
    static uint32_t GetItemOffset(const ParamBlock* block, uint32_t index) {
        return LoadWord(block, kParamBlockHeaderSize + size_t{4} * index);
    }

    static uint8_t* GetItem(ParamBlock* block, uint32_t index) {
        return Bytes(block) + GetItemOffset(block, index);
    }
    static const uint8_t* GetItem(const ParamBlock* block, uint32_t index) {
        return Bytes(block) + GetItemOffset(block, index);
    }
    static uint32_t GetItemNodeHash(const ParamBlock* block, uint32_t index) {
        return LoadBlockValue<uint32_t>(GetItem(block, index));
    }
    static uint8_t* GetItemData(ParamBlock* block, uint32_t index) {
        return GetItem(block, index) + kParamBlockItemHashSize;
    }
    static const uint8_t* GetItemData(const ParamBlock* block, uint32_t index) {
        return GetItem(block, index) + kParamBlockItemHashSize;
    }

    static void SetItemOffset(ParamBlock* block, uint32_t index, const void* address);

  private:
    static uint32_t LoadWord(const ParamBlock* block, size_t offset) {
        return LoadBlockValue<uint32_t>(Bytes(block) + offset);
    }
};

struct ParamBlockDeleter {
    void operator()(ParamBlock* block) const { ParamBlock::Free(block); }
};
using ParamBlockPtr = std::unique_ptr<ParamBlock, ParamBlockDeleter>;

// The data of a keyframe item, read in place at any alignment.
class KeyframeDataView {
  public:
    explicit KeyframeDataView(const uint8_t* data)
        : data_(data), header_(LoadBlockValue<KeyframeData>(data)) {}

    uint32_t GetPositionKeyCount() const { return header_.positionKeyCount; }
    uint32_t GetRotationKeyCount() const { return header_.rotationKeyCount; }
    int32_t GetFrameCount() const { return static_cast<int32_t>(header_.frameCount); }
    PositionKey GetPositionKey(uint32_t index) const {
        return LoadBlockValue<PositionKey>(data_ + sizeof(KeyframeData) +
                                           sizeof(PositionKey) * size_t{index});
    }
    RotationKey GetRotationKey(uint32_t index) const {
        return LoadBlockValue<RotationKey>(data_ + sizeof(KeyframeData) +
                                           sizeof(PositionKey) * size_t{header_.positionKeyCount} +
                                           sizeof(RotationKey) * size_t{index});
    }

  private:
    const uint8_t* data_;
    KeyframeData header_;
};

// Why ValidateParamBlock refused a buffer.
enum class ParamBlockCheck {
    Valid,
    TruncatedHeader,     // shorter than the 16-byte header or than its offset table
    BadTag,              // the first word is not kParamBlockTag
    NoItems,             // item count 0: nothing to play
    ItemOutside,         // an item's node hash is not inside the buffer, after the table
    TrackDataOutside,    // an item's track data runs past the end of the buffer
    FrameCountTooLarge,  // a keyframe item's frame count does not fit an i32
    RotationNotUnit,     // a rotation key of a keyframe item, or a pose item's rotation
                         // with its flag set, is no rotation: its length is not within
                         // 0.1 of 1 (zero, say) or is not a number
    ValueNotFinite,      // another float a track reads is an infinity or not a number: a
                         // position key's, a pose's position with its flag set, the noise
                         // amplitude, a soft-body parameter, an IK target's point or angle
};

// Checks a buffer before it is used as a block, with every size computed in 64 bits: the
// tag, the header and offset table fit, at least one item, every item's node hash lies
// after the offset table and inside the buffer, and every item's track data fits for
// the track class the player will create (the block's class id when registered, else
// the first class of its kind). Keyframe data also needs F ≤ 2^31 − 1 and rotation
// keys that are rotations, and a pose whose rotation flag is set a rotation that is one
// (a zero or overlong quaternion would reach the inversions of the skeleton, the root
// motion and the IK; a pose's rotation with its flag clear is not read). Every other
// float a track reads is finite (ValueNotFinite lists them). A block whose
// class and kind are both unknown, or name a class without known data, has its items'
// data unchecked (no reader of it exists). Key order is not checked: the tracks guard
// against unordered keys where they use them.
ParamBlockCheck ValidateParamBlock(const void* buffer, size_t size);

// Scales every rotation the block's tracks read (the keyframe items' rotation keys, the
// pose items' rotations with their flags set) to unit length, in place. The validator lets
// rotations within 0.1 of unit length through (hand-typed keys fall short by about 1%),
// but blending or composing them and inverting the result need unit quaternions: two
// nearly opposite keys of length 1.05 blend to a length near 4, and each pose of length
// 1.09 applied to a bone lengthens its rotation by 9%. Run on a block read from a file once
// ValidateParamBlock passed it. Rotations already unit to float precision keep their bits;
// the walk stays inside size bytes whatever the buffer holds, and leaves rotations that
// are none (zero, NaN) as they are.
void NormalizeRotationKeys(ParamBlock* block, size_t size);

// Writes a block item by item. Items are laid out in the order they are added, after the
// offset table, each at a multiple of 4 (item data is padded to 4 bytes); the unused
// count of keyframe data is 0.
class ParamBlockBuilder {
  public:
    ParamBlockBuilder(uint32_t classId, uint32_t kind) : classId_(classId), kind_(kind) {}

    // Each Add returns the new item's index.
    uint32_t AddKeyframeItem(uint32_t nodeHash, int32_t frameCount,
                             std::span<const PositionKey> positionKeys,
                             std::span<const RotationKey> rotationKeys);
    uint32_t AddPoseItem(uint32_t nodeHash, const PoseData& pose);
    uint32_t AddNoiseItem(uint32_t nodeHash, const Vector3& amplitude);
    uint32_t AddSoftBodyItem(uint32_t nodeHash, const SoftBodyParams& params);
    // An item with any fixed-size data (an IK target record, a test's own layout).
    uint32_t AddItem(uint32_t nodeHash, std::span<const uint8_t> data);

    uint32_t GetItemCount() const { return static_cast<uint32_t>(items_.size()); }
    // The block's bytes, as an ".ant" file holds them.
    std::vector<uint8_t> GetBytes() const;
    // The same bytes in a new block from ParamBlock::Allocate; null when memory runs out.
    ParamBlockPtr Build() const;

  private:
    template <typename T>
    uint32_t AddValueItem(uint32_t nodeHash, const T& value) {
        return AddItem(nodeHash, {reinterpret_cast<const uint8_t*>(&value), sizeof(T)});
    }

    uint32_t classId_;
    uint32_t kind_;
    std::vector<std::vector<uint8_t>> items_;  // node hash and data of each item
};

// The builder's item and byte writing is inline, so that the resources writer
// (tools/resgen) makes ".ant" files without linking this library, which links the engine.
inline uint32_t ParamBlockBuilder::AddKeyframeItem(uint32_t nodeHash, int32_t frameCount,
                                                   std::span<const PositionKey> positionKeys,
                                                   std::span<const RotationKey> rotationKeys) {
    const KeyframeData header = {static_cast<uint32_t>(positionKeys.size()),
                                 static_cast<uint32_t>(rotationKeys.size()), 0,
                                 static_cast<uint32_t>(frameCount)};
    std::vector<uint8_t> data(sizeof(header) + positionKeys.size_bytes() +
                              rotationKeys.size_bytes());
    StoreBlockValue(data.data(), header);
    if (!positionKeys.empty()) {
        std::memcpy(data.data() + sizeof(header), positionKeys.data(), positionKeys.size_bytes());
    }
    if (!rotationKeys.empty()) {
        std::memcpy(data.data() + sizeof(header) + positionKeys.size_bytes(), rotationKeys.data(),
                    rotationKeys.size_bytes());
    }
    return AddItem(nodeHash, data);
}

inline uint32_t ParamBlockBuilder::AddItem(uint32_t nodeHash, std::span<const uint8_t> data) {
    // Padding keeps the next item's offset a multiple of 4.
    const size_t paddedSize = (kParamBlockItemHashSize + data.size() + 3) & ~size_t{3};
    std::vector<uint8_t> item(paddedSize);
    StoreBlockValue(item.data(), nodeHash);
    if (!data.empty()) {
        std::memcpy(item.data() + kParamBlockItemHashSize, data.data(), data.size());
    }
    items_.push_back(std::move(item));
    return static_cast<uint32_t>(items_.size() - 1);
}

inline std::vector<uint8_t> ParamBlockBuilder::GetBytes() const {
    uint64_t size = kParamBlockHeaderSize + uint64_t{4} * items_.size();
    for (const std::vector<uint8_t>& item : items_) {
        size += item.size();
    }
    if (size > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("parameter block larger than its 32-bit offsets reach");
    }
    std::vector<uint8_t> bytes(size);
    StoreBlockValue(bytes.data(), kParamBlockTag);
    StoreBlockValue(bytes.data() + 4, static_cast<uint32_t>(items_.size()));
    StoreBlockValue(bytes.data() + 8, classId_);
    StoreBlockValue(bytes.data() + 12, kind_);
    size_t offset = kParamBlockHeaderSize + size_t{4} * items_.size();
    for (size_t i = 0; i < items_.size(); ++i) {
        StoreBlockValue(bytes.data() + kParamBlockHeaderSize + 4 * i,
                        static_cast<uint32_t>(offset));
        std::memcpy(bytes.data() + offset, items_[i].data(), items_[i].size());
        offset += items_[i].size();
    }
    return bytes;
}

// One-item blocks made in memory; the caller owns the block and frees it (ParamBlock::Free)
// after the tracks made from it are gone. Null when memory runs out.
// A 68-byte PoseTrack block with identity rotation, zero position, unit scale and the
// three flags set; *out (when out is not null) points at its pose data.
ParamBlock* MakePoseBlock(uint32_t nodeHash, PoseData** out);
// A 36-byte NoiseTrack block; *io, when not null, gives the initial amplitude (else
// zero); on return *io points at the block's amplitude.
ParamBlock* MakeNoiseBlock(uint32_t nodeHash, Vector3** io);
// An 80-byte SoftBodyTrack block; *io, when not null, gives the initial parameters (the
// vectors, the push and the flag; else DefaultSoftBodyParams); on return *io points at
// the block's parameters.
ParamBlock* MakeSoftBodyBlock(uint32_t nodeHash, SoftBodyParams** io);
// An 80-byte IkTargetTrack block for the chain of that name hash; payload points at its
// zeroed target record (text_data_readers.h) for the caller to fill.
ParamBlock* MakeIkTargetBlock(uint32_t chainHash, IkTargetDef*& payload);
