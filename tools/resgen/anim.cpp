// The animation resources: ".ant" blocks and the IK and message texts.
#include "tools/resgen/anim.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <numbers>
#include <system_error>

#include "app/datafiles/c_locale.h"
#include "platform/base/finite_reals.h"
#include "zebanimation/anim_object.h"
#include "zebanimation/anim_track.h"
#include "zebanimation/hash_name.h"
#include "zebanimation/param_block.h"
#include "zebanimation/text_data_readers.h"

namespace resgen {
namespace {

// Turns the layout's tables into keyframe blocks and into the lines of the IK and message texts.
// BuildAnimationFile gathers the keys of one bone at a time, closes the cycle, checks the keys and
// only then hands them to the block builder. The text writers grow a local string through small
// append helpers that test each name or real against its reader's rules. These writers stop at the
// first failure with a message and assign the caller's output at the very end, so a failed call
// leaves it alone. The hash and layout checks instead collect their findings in a list.
static_assert(kAnimationClassId == kAnimClassKeyframeTrack);
static_assert(kAnimationKind == kAnimKindTransformTrack);

struct DQuat {
    double x, y, z, w;
};

// Ry(ry) Rx(rx), degrees: the Hamilton product of the two half-angle quaternions, so Rx
// applies first.
DQuat RotationYX(double ry, double rx) {
    // Degrees times pi / 360 is half the angle in radians: rx = 90 gives pi / 4, and with ry = 0
    // the result is (0.7071, 0, 0, 0.7071).
    const double hx = rx * std::numbers::pi / 360, hy = ry * std::numbers::pi / 360;
    const double sx = std::sin(hx), cx = std::cos(hx), sy = std::sin(hy), cy = std::cos(hy);
    // The z term is negative because the product is taken in the order j * i, which is -k;
    // swapping the two rotations would change its sign.
    return {cy * sx, sy * cx, -sy * sx, cy * cx};
}

// Works in double so that the sign, which RotationKeys acts on, does not suffer from float
// rounding of the sum.
double Dot(const Quaternion& a, const Quaternion& b) {
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z + double(a.w) * b.w;
}

// The value of a list at key k: one value for every key, none as 0.
double ValueAt(std::span<const double> values, size_t k) {
    if (values.empty())
        return 0;
    // k is not checked here: a longer list must have passed ListFits, which makes its length the
    // number of keys.
    return values.size() == 1 ? values[0] : values[k];
}

// A bone's motion as the animation plays it: the listed one, the mirror of a walking
// bone taken half a cycle later, or none.
struct BoneTrack {
    // Null when the bone has no motion; it then keeps the skeleton's own rotation. Otherwise it
    // points into the spec's motions, so the spec must outlive the track.
    const BoneMotionSpec* motion = nullptr;
    bool mirrored = false;
};

// The first match in list order wins. A motion is tried for its own bone before its mirror, so a
// bone that was its own mirror would get the motion unmirrored.
BoneTrack TrackOf(const AnimationSpec& spec, int bone) {
    for (const BoneMotionSpec& motion : spec.motions) {
        if (motion.bone == bone)
            return {&motion, false};
        if (motion.mirrorHalfCycleLater && MirrorBone(motion.bone) == bone)
            return {&motion, true};
    }
    return {};
}

// With 5 keys a list of 1 or 5 values fits and one of 2 does not. An empty list, which ValueAt
// reads as 0, is accepted where the caller allows it.
bool ListFits(std::span<const double> values, size_t keys, bool mayBeEmpty) {
    return (mayBeEmpty && values.empty()) || values.size() == 1 || values.size() == keys;
}

// The rotation keys of a bone; false with a message when its lists do not fit.
bool RotationKeys(const AnimationSpec& spec, int bone, std::vector<RotationKey>* keys,
                  std::string* error) {
    const std::string name = kSkeleton[bone].name;
    const BoneTrack track = TrackOf(spec, bone);
    if (track.motion == nullptr) {
        // A bone without a motion gets a single key at frame 0, turned about x by the skeleton's
        // angle.
        const DQuat q = RotationYX(0, kSkeleton[bone].rotationX);
        keys->push_back({0, {float(q.x), float(q.y), float(q.z), float(q.w)}});
        return true;
    }
    const BoneMotionSpec& motion = *track.motion;
    const size_t count = spec.keyFrames.size();
    // rx has to be given, while ry may be left out and then counts as 0. Later indexing by key
    // relies on this test.
    if (!ListFits(motion.rx, count, false) || !ListFits(motion.ry, count, true)) {
        *error = name + ": a value list is neither one value nor one per key";
        return false;
    }
    // When neither list varies, one key says it all, and the half-cycle search below is skipped
    // because a constant is the same at any frame.
    const bool constant = motion.rx.size() <= 1 && motion.ry.size() <= 1;
    const size_t used = constant ? 1 : count;
    for (size_t k = 0; k < used; ++k) {
        size_t from = k;
        if (track.mirrored && !constant) {
            // The remainder below divides by the frame count, so a cycle of 0 frames has to be
            // refused first.
            if (spec.frameCount == 0) {
                *error = name + ": a mirrored motion needs a cycle of at least one frame";
                return false;
            }
            // The right side repeats the left half a cycle later.
            const int later = (spec.keyFrames[k] + spec.frameCount / 2) % spec.frameCount;
            // count, one past the last index, stands for "not found". With 32 frames and keys at
            // 0, 8, 16, 24 and 32, the key at 24 looks for (24 + 16) % 32 = 8 and takes index 1;
            // the key at 32 looks for 16 and takes index 2. If a frame is listed twice, the later
            // entry is used.
            from = count;
            for (size_t j = 0; j < count; ++j)
                from = spec.keyFrames[j] == later ? j : from;
            // Values are not interpolated between keys, so the shifted frame must itself be a key
            // frame.
            if (from == count) {
                *error =
                    name + ": no key half a cycle after frame " + std::to_string(spec.keyFrames[k]);
                return false;
            }
        }
        // A mirror across x = 0 keeps rotations about x and turns those about y over.
        const double ry = ValueAt(motion.ry, from) * (track.mirrored ? -1 : 1);
        const DQuat q = RotationYX(ry, ValueAt(motion.rx, from));
        // q and -q are the same rotation, but a blend between keys on opposite sides takes the
        // long way round. After a key at 0 degrees, (0, 0, 0, 1), one at 270 about x is (0.7071,
        // 0, 0, -0.7071); the dot is negative, so it is stored as (-0.7071, 0, 0, 0.7071), a turn
        // of -90.
        Quaternion stored{float(q.x), float(q.y), float(q.z), float(q.w)};
        if (!keys->empty() && Dot(keys->back().rotation, stored) < 0)
            stored = {-stored.x, -stored.y, -stored.z, -stored.w};
        // The frame is the key's own even for a mirrored bone; only the angles come from the key
        // half a cycle later.
        keys->push_back({spec.keyFrames[k], stored});
    }
    return true;
}

// The Pelvis position keys: (0, 0, z).
bool PositionKeys(const AnimationSpec& spec, std::vector<PositionKey>* keys, std::string* error) {
    const size_t count = spec.keyFrames.size();
    // An empty list is allowed and leaves the Pelvis without position keys; a single value becomes
    // one key at the first key frame.
    if (!ListFits(spec.pelvisZ, count, true)) {
        *error = "Pelvis: the position list is neither one value nor one per key";
        return false;
    }
    const size_t used = spec.pelvisZ.size() == 1 ? 1 : spec.pelvisZ.size();
    for (size_t k = 0; k < used; ++k)
        keys->push_back({spec.keyFrames[k], {0.0f, 0.0f, float(spec.pelvisZ[k])}});
    return true;
}

// In a cycle the last key repeats the first bit for bit.
template <typename Key>
void CloseCycle(std::vector<Key>* keys) {
    // The last key's own value is dropped, so rounding or a sign flip cannot leave a jump at the
    // seam. A lone key is left as it is, since it has no partner to match.
    if (keys->size() > 1) {
        // Copying the first key also copies its frame, so the last frame is saved and put back: a
        // last key at 32 stays at 32 with the value of the first.
        const int32_t frame = keys->back().frame;
        keys->back() = keys->front();
        keys->back().frame = frame;
    }
}

// The caller passes the same seen map for each kind of name, so a bone that clashes with a chain
// is found just like two bones that clash.
void AddHashProblems(const char* what, std::span<const uint32_t> hashes,
                     std::map<uint32_t, std::string>* seen, std::vector<std::string>* problems) {
    for (size_t i = 0; i < hashes.size(); ++i) {
        const uint32_t hash = hashes[i];
        // "0x", eight digits and the terminator take 11 characters.
        char text[16];
        std::snprintf(text, sizeof(text), "0x%08X", hash);
        const std::string name = std::string(what) + " " + std::to_string(i) + " (" + text + ")";
        if (hash == 0 || hash == 1 || hash == 0xFFFFFFFF)
            problems->push_back(name + " is a reserved key");
        // emplace keeps the first holder of a hash, so a third duplicate is also reported against
        // the first. Reserved values are entered too: a second 0 is reported both as reserved and
        // as a duplicate.
        const auto [at, added] = seen->emplace(hash, name);
        if (!added)
            problems->push_back(name + " equals " + at->second);
    }
}

// A number in the C locale: the shortest text that reads back as the value.
std::string Number(double value) {
    // The shortest form of a double takes at most 24 characters. to_chars writes no terminator, so
    // the string is cut at result.ptr.
    char text[32];
    const std::to_chars_result result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

// A real that shows itself as one: "1.0" rather than "1".
std::string Real(double value) {
    std::string text = Number(value);
    // 1 becomes "1.0", while "0.5" and "1e+20" already show themselves as reals. A NaN turns into
    // "nan.0", which still reads as NaN and is refused by IkRealReadsBack.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

// Nothing is escaped here; QuotedName refuses a name with a quote inside before calling this.
std::string Quoted(const char* text) {
    return std::string("\"") + text + "\"";
}

// The IK readers read each real of their text as a float and refuse one that is not a
// finite number (NaN, an infinity, a value a float cannot hold): the text is read back so
// before it is written.
bool IkRealReadsBack(const std::string& text) {
    // A finite double may still fail: 1e39 is beyond the float range and reads back as infinity.
    // The locale is passed explicitly so that the decimal point stays "." whatever locale the
    // process has set.
    return RealIsFinite(strtof_l(text.c_str(), nullptr, CLocale()));
}

bool AppendIkReal(std::string* text, const std::string& real, const std::string& what,
                  std::string* error) {
    // The text is tested before it is appended, and the message shows the real just as it would
    // have been written.
    if (!IkRealReadsBack(real)) {
        *error = what + " " + real + " does not read back as a finite float";
        return false;
    }
    *text += real;
    return true;
}

// A MESSAGE record's fade length, which the IK reader reads as a float truncated toward
// zero: written only when that float is the length itself (past 2^24 a float holds only some
// integers), so that it reads back unchanged.
bool AppendIkLength(std::string* text, int length, const std::string& what, std::string* error) {
    const std::string written = std::to_string(length);
    // Compared as doubles, which hold each int and each float exactly: 16777216 passes, while
    // 16777217 reads back as 16777216 and is refused.
    if (static_cast<double>(strtof_l(written.c_str(), nullptr, CLocale())) != length) {
        *error = what + " " + written + " does not read back: its float is another integer";
        return false;
    }
    *text += written;
    return true;
}

// A quoted name of an IK or message text as its reader takes it (a buffer of that capacity,
// no quote inside: TextDataQuotedNameReadsBack); false with a message naming it.
bool QuotedName(std::string* text, const char* name, size_t capacity, const std::string& what,
                std::string* error) {
    // The capacity includes the terminator, hence the capacity - 1 in the message.
    if (!TextDataQuotedNameReadsBack(name, capacity)) {
        *error = what + " \"" + name + "\" is not read back: more than " +
                 std::to_string(capacity - 1) + " characters, or a quote";
        return false;
    }
    *text += Quoted(name);
    return true;
}

// Whether a layout index names an entry of its table; false with a message naming it.
bool IndexNames(int index, size_t count, const std::string& what, std::string* error) {
    // Callers must run this before they use the index on the table. The negative case is tested
    // first, so the cast sees only values from 0 up.
    if (index < 0 || static_cast<size_t>(index) >= count) {
        *error = what + " " + std::to_string(index) + " is not among the " + std::to_string(count) +
                 " of the layout";
        return false;
    }
    return true;
}

// The keys of an item as the block's reader takes them (ValidateParamBlock's rules).
bool KeysReadBack(const std::string& bone, const std::vector<PositionKey>& positions,
                  const std::vector<RotationKey>& rotations, std::string* error) {
    // These are the keys after narrowing to float, so a double too large for a float is caught as
    // well as a NaN in the layout.
    for (const PositionKey& key : positions) {
        if (!ParamBlockPositionIsReadable(key.position)) {
            *error = bone + ": the position at frame " + std::to_string(key.frame) +
                     " is not a finite number";
            return false;
        }
    }
    for (const RotationKey& key : rotations) {
        // An infinite angle ends up here: its sine and cosine are NaN, and so is the quaternion
        // made from them.
        if (!ParamBlockRotationIsReadable(key.rotation)) {
            *error = bone + ": the rotation at frame " + std::to_string(key.frame) +
                     " is no rotation (an angle that is not a finite number)";
            return false;
        }
    }
    return true;
}

}  // namespace

bool BuildAnimationFile(const AnimationSpec& spec, std::vector<uint8_t>* bytes,
                        std::string* error) {
    // Tested before any bone is worked on, because the same count goes into each item.
    if (!ParamBlockFrameCountIsReadable(spec.frameCount)) {
        *error = "frame count " + std::to_string(spec.frameCount) +
                 ": the block reader takes 0 to " +
                 std::to_string(std::numeric_limits<int32_t>::max());
        return false;
    }
    ParamBlockBuilder builder(kAnimationClassId, kAnimationKind);
    for (int bone = BonePelvis; bone < BoneCount; ++bone) {
        std::vector<PositionKey> positions;
        std::vector<RotationKey> rotations;
        // Only the Pelvis is asked for position keys; the other bones pass an empty list on to the
        // builder.
        if ((bone == BonePelvis && !PositionKeys(spec, &positions, error)) ||
            !RotationKeys(spec, bone, &rotations, error))
            return false;
        // Closing has to follow the sign choice made in RotationKeys and precede KeysReadBack, so
        // that the keys checked are exactly the keys written.
        CloseCycle(&positions);
        CloseCycle(&rotations);
        if (!KeysReadBack(kSkeleton[bone].name, positions, rotations, error))
            return false;
        builder.AddKeyframeItem(kSkeleton[bone].hash, spec.frameCount, positions, rotations);
    }
    *bytes = builder.GetBytes();
    return true;
}

std::vector<std::string> NameHashProblems(std::span<const uint32_t> bones,
                                          std::span<const uint32_t> chains,
                                          std::span<const uint32_t> messages) {
    std::vector<std::string> problems;
    // One map for the three lists, filled in the order bones, chains, messages: a clash is
    // reported on the later name and refers to the earlier one.
    std::map<uint32_t, std::string> seen;
    AddHashProblems("bone", bones, &seen, &problems);
    AddHashProblems("chain", chains, &seen, &problems);
    AddHashProblems("message", messages, &seen, &problems);
    for (size_t i = 0; i < messages.size(); ++i) {
        // Message hashes share their number space with the reserved ids, so small values are
        // refused here too. A message that hashes to 0 is therefore listed twice, as a reserved
        // key and as a reserved id.
        if (messages[i] <= kOneShotEventCode)
            problems.push_back("message " + std::to_string(i) + " hashes to a reserved id");
    }
    return problems;
}

std::vector<std::string> LayoutAnimationProblems() {
    std::vector<std::string> problems;
    std::vector<uint32_t> bones, chains, messages;
    auto take = [&](const char* name, uint32_t hash, std::vector<uint32_t>* into) {
        if (HashName(name) != hash)
            problems.push_back(std::string(name) + " does not hash to its listed value");
        // The computed hash is passed on, not the listed one, so a wrong table entry cannot hide a
        // clash between the names themselves.
        into->push_back(HashName(name));
    };
    for (const BoneSpec& bone : kSkeleton)
        take(bone.name, bone.hash, &bones);
    for (const IkChainSpec& chain : kIkChains)
        take(chain.name, chain.hash, &chains);
    for (const MessageSpec& message : kGripMessages)
        take(message.name, message.hash, &messages);
    const std::vector<std::string> more = NameHashProblems(bones, chains, messages);
    problems.insert(problems.end(), more.begin(), more.end());
    for (const IkFileSpec& file : {kIkFiles[IkGrip], kIkFiles[IkGripSpine]}) {
        // A grip file without records is reported as well; testing for that first also keeps
        // back() off an empty list.
        if (file.records.empty() || !file.records.back().absolute)
            problems.push_back(std::string(file.file) + ": the grip record is not last and ABS");
    }
    return problems;
}

bool IkChainFileText(std::span<const IkChainSpec> chains, std::string* out, std::string* error) {
    std::string text = std::to_string(chains.size()) + "\n";
    for (const IkChainSpec& chain : chains) {
        // Both bone indices are checked before the loop below looks up their names in the
        // skeleton.
        if (!IndexNames(chain.startBone, kSkeleton.size(), "a chain's start bone", error) ||
            !IndexNames(chain.endBone, kSkeleton.size(), "a chain's end bone", error))
            return false;
        // The chain's name, its start bone's and its end bone's.
        for (const char* name :
             {chain.name, kSkeleton[chain.startBone].name, kSkeleton[chain.endBone].name}) {
            if (!QuotedName(&text, name, kShortNameCapacity, "name", error))
                return false;
            // A space follows each of the three names, so the last one also separates the weight
            // count: "chain" "start" "end" 2 1.0 0.5.
            text += " ";
        }
        text += std::to_string(chain.weights.size());
        for (size_t w = 0; w < chain.weights.size(); ++w) {
            text += " ";
            // Real rather than Number, so a weight of 1 is written as "1.0".
            if (!AppendIkReal(&text, Real(chain.weights[w]),
                              std::string(chain.name) + ": weight " + std::to_string(w), error))
                return false;
        }
        text += "\n";
    }
    *out = std::move(text);
    return true;
}

bool IkTargetFileText(const IkFileSpec& file, std::span<const IkChainSpec> chains,
                      std::span<const MessageSpec> messages, std::string* out, std::string* error) {
    // Checked before any text is built, because a file with more records would lose some of them
    // when read.
    if (!IkRecordCountIsKept(static_cast<int64_t>(file.records.size()))) {
        *error = std::to_string(file.records.size()) + " records: the IK reader keeps " +
                 std::to_string(kMaxIkRecords) + " at most";
        return false;
    }
    std::string text = std::to_string(file.records.size()) + "\n";
    for (size_t r = 0; r < file.records.size(); ++r) {
        const IkRecordSpec& record = file.records[r];
        const std::string what = "record " + std::to_string(r) + ": ";
        const bool message = record.mode == IkTargetMode::Message;
        // The order of these tests matters: the chain index is proved before chains[] is read for
        // the name, and the message indices before the MESSAGE branch reads theirs. A toggle
        // record has no use for message indices, so there they may hold anything.
        if (!IndexNames(record.chain, chains.size(), what + "chain", error) ||
            (message &&
             (!IndexNames(record.startMessage, messages.size(), what + "message", error) ||
              !IndexNames(record.stopMessage, messages.size(), what + "message", error))) ||
            !QuotedName(&text, chains[record.chain].name, kLongNameCapacity, what + "chain name",
                        error))
            return false;
        text += " ";
        if (!AppendIkReal(&text, Number(record.angle), what + "angle", error))
            return false;
        if (message) {
            // A record of this mode comes out as "chain" 45 MESSAGE "start" 5 "stop" 10 POINT3D 0
            // 1.5 0 ABS.
            text += " MESSAGE ";
            if (!QuotedName(&text, messages[record.startMessage].name, kLongNameCapacity,
                            what + "message name", error))
                return false;
            text += " ";
            if (!AppendIkLength(&text, record.fadeIn, what + "fade-in", error))
                return false;
            text += " ";
            if (!QuotedName(&text, messages[record.stopMessage].name, kLongNameCapacity,
                            what + "message name", error))
                return false;
            text += " ";
            if (!AppendIkLength(&text, record.fadeOut, what + "fade-out", error))
                return false;
        } else {
            // Any mode other than Message is written as a toggle, so a new mode would need its own
            // branch.
            text += std::string(" TOGGLE ") + (record.on ? "ON" : "OFF");
        }
        text += " POINT3D";
        // Pairing each value with its axis lets a failure name the coordinate, as in "record 2:
        // point y".
        const struct {
            const char* name;
            double value;
        } point[] = {{"x", record.point.x}, {"y", record.point.y}, {"z", record.point.z}};
        for (const auto& p : point) {
            text += " ";
            if (!AppendIkReal(&text, Number(p.value), what + "point " + p.name, error))
                return false;
        }
        text += std::string(record.absolute ? " ABS" : " REL") + "\n";
    }
    *out = std::move(text);
    return true;
}

bool GripMessageFileText(std::span<const MessageSpec> messages, std::string* out,
                         std::string* error) {
    std::string text = std::to_string(messages.size()) + "\n";
    for (const MessageSpec& message : messages) {
        if (!QuotedName(&text, message.name, kShortNameCapacity, "message name", error))
            return false;
        // A message at frame 12 gives the line "name" : 12, and an empty list gives a file with
        // only the count 0.
        text += " : " + std::to_string(message.frame) + "\n";
    }
    *out = std::move(text);
    return true;
}

}  // namespace resgen
