// The animation resources: ".ant" blocks and the IK and message texts.
#include "tools/resgen/anim.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <system_error>

#include "zebanimation/anim_object.h"
#include "zebanimation/anim_track.h"
#include "zebanimation/hash_name.h"
#include "zebanimation/param_block.h"

namespace resgen {
namespace {

static_assert(kAnimationClassId == kAnimClassKeyframeTrack);
static_assert(kAnimationKind == kAnimKindTransformTrack);

struct DQuat {
    double x, y, z, w;
};

// Ry(ry) Rx(rx), degrees: the Hamilton product of the two half-angle quaternions, so Rx
// applies first.
DQuat RotationYX(double ry, double rx) {
    const double hx = rx * std::numbers::pi / 360, hy = ry * std::numbers::pi / 360;
    const double sx = std::sin(hx), cx = std::cos(hx), sy = std::sin(hy), cy = std::cos(hy);
    return {cy * sx, sy * cx, -sy * sx, cy * cx};
}

double Dot(const Quaternion& a, const Quaternion& b) {
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z + double(a.w) * b.w;
}

// The value of a list at key k: one value for every key, none as 0.
double ValueAt(std::span<const double> values, size_t k) {
    if (values.empty())
        return 0;
    return values.size() == 1 ? values[0] : values[k];
}

// A bone's motion as the animation plays it: the listed one, the mirror of a walking
// bone taken half a cycle later, or none.
struct BoneTrack {
    const BoneMotionSpec* motion = nullptr;
    bool mirrored = false;
};

BoneTrack TrackOf(const AnimationSpec& spec, int bone) {
    for (const BoneMotionSpec& motion : spec.motions) {
        if (motion.bone == bone)
            return {&motion, false};
        if (motion.mirrorHalfCycleLater && MirrorBone(motion.bone) == bone)
            return {&motion, true};
    }
    return {};
}

bool ListFits(std::span<const double> values, size_t keys, bool mayBeEmpty) {
    return (mayBeEmpty && values.empty()) || values.size() == 1 || values.size() == keys;
}

// The rotation keys of a bone; false with a message when its lists do not fit.
bool RotationKeys(const AnimationSpec& spec, int bone, std::vector<RotationKey>* keys,
                  std::string* error) {
    const std::string name = kSkeleton[bone].name;
    const BoneTrack track = TrackOf(spec, bone);
    if (track.motion == nullptr) {
        const DQuat q = RotationYX(0, kSkeleton[bone].rotationX);
        keys->push_back({0, {float(q.x), float(q.y), float(q.z), float(q.w)}});
        return true;
    }
    const BoneMotionSpec& motion = *track.motion;
    const size_t count = spec.keyFrames.size();
    if (!ListFits(motion.rx, count, false) || !ListFits(motion.ry, count, true)) {
        *error = name + ": a value list is neither one value nor one per key";
        return false;
    }
    const bool constant = motion.rx.size() <= 1 && motion.ry.size() <= 1;
    const size_t used = constant ? 1 : count;
    for (size_t k = 0; k < used; ++k) {
        size_t from = k;
        if (track.mirrored && !constant) {
            // The right side repeats the left half a cycle later.
            const int later = (spec.keyFrames[k] + spec.frameCount / 2) % spec.frameCount;
            from = count;
            for (size_t j = 0; j < count; ++j)
                from = spec.keyFrames[j] == later ? j : from;
            if (from == count) {
                *error =
                    name + ": no key half a cycle after frame " + std::to_string(spec.keyFrames[k]);
                return false;
            }
        }
        // A mirror across x = 0 keeps rotations about x and turns those about y over.
        const double ry = ValueAt(motion.ry, from) * (track.mirrored ? -1 : 1);
        const DQuat q = RotationYX(ry, ValueAt(motion.rx, from));
        Quaternion stored{float(q.x), float(q.y), float(q.z), float(q.w)};
        if (!keys->empty() && Dot(keys->back().rotation, stored) < 0)
            stored = {-stored.x, -stored.y, -stored.z, -stored.w};
        keys->push_back({spec.keyFrames[k], stored});
    }
    return true;
}

// The Pelvis position keys: (0, 0, z).
bool PositionKeys(const AnimationSpec& spec, std::vector<PositionKey>* keys, std::string* error) {
    const size_t count = spec.keyFrames.size();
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
    if (keys->size() > 1) {
        const int32_t frame = keys->back().frame;
        keys->back() = keys->front();
        keys->back().frame = frame;
    }
}

void AddHashProblems(const char* what, std::span<const uint32_t> hashes,
                     std::map<uint32_t, std::string>* seen, std::vector<std::string>* problems) {
    for (size_t i = 0; i < hashes.size(); ++i) {
        const uint32_t hash = hashes[i];
        char text[16];
        std::snprintf(text, sizeof(text), "0x%08X", hash);
        const std::string name = std::string(what) + " " + std::to_string(i) + " (" + text + ")";
        if (hash == 0 || hash == 1 || hash == 0xFFFFFFFF)
            problems->push_back(name + " is a reserved key");
        const auto [at, added] = seen->emplace(hash, name);
        if (!added)
            problems->push_back(name + " equals " + at->second);
    }
}

// A number in the C locale: the shortest text that reads back as the value.
std::string Number(double value) {
    char text[32];
    const std::to_chars_result result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

// A real that shows itself as one: "1.0" rather than "1".
std::string Real(double value) {
    std::string text = Number(value);
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

std::string Quoted(const char* text) {
    return std::string("\"") + text + "\"";
}

}  // namespace

bool BuildAnimationFile(const AnimationSpec& spec, std::vector<uint8_t>* bytes,
                        std::string* error) {
    ParamBlockBuilder builder(kAnimationClassId, kAnimationKind);
    for (int bone = BonePelvis; bone < BoneCount; ++bone) {
        std::vector<PositionKey> positions;
        std::vector<RotationKey> rotations;
        if ((bone == BonePelvis && !PositionKeys(spec, &positions, error)) ||
            !RotationKeys(spec, bone, &rotations, error))
            return false;
        CloseCycle(&positions);
        CloseCycle(&rotations);
        builder.AddKeyframeItem(kSkeleton[bone].hash, spec.frameCount, positions, rotations);
    }
    *bytes = builder.GetBytes();
    return true;
}

std::vector<std::string> NameHashProblems(std::span<const uint32_t> bones,
                                          std::span<const uint32_t> chains,
                                          std::span<const uint32_t> messages) {
    std::vector<std::string> problems;
    std::map<uint32_t, std::string> seen;
    AddHashProblems("bone", bones, &seen, &problems);
    AddHashProblems("chain", chains, &seen, &problems);
    AddHashProblems("message", messages, &seen, &problems);
    for (size_t i = 0; i < messages.size(); ++i) {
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
        if (file.records.empty() || !file.records.back().absolute)
            problems.push_back(std::string(file.file) + ": the grip record is not last and ABS");
    }
    return problems;
}

std::string IkChainFileText() {
    std::string text = std::to_string(kIkChains.size()) + "\n";
    for (const IkChainSpec& chain : kIkChains) {
        text += Quoted(chain.name) + " " + Quoted(kSkeleton[chain.startBone].name) + " " +
                Quoted(kSkeleton[chain.endBone].name) + " " + std::to_string(chain.weights.size());
        for (double weight : chain.weights)
            text += ' ' + Real(weight);
        text += "\n";
    }
    return text;
}

std::string IkTargetFileText(const IkFileSpec& file) {
    std::string text = std::to_string(file.records.size()) + "\n";
    for (const IkRecordSpec& record : file.records) {
        text += Quoted(kIkChains[record.chain].name) + " " + Number(record.angle);
        if (record.mode == IkTargetMode::Message)
            text += " MESSAGE " + Quoted(kGripMessages[record.startMessage].name) + " " +
                    std::to_string(record.fadeIn) + " " +
                    Quoted(kGripMessages[record.stopMessage].name) + " " +
                    std::to_string(record.fadeOut);
        else
            text += std::string(" TOGGLE ") + (record.on ? "ON" : "OFF");
        text += " POINT3D " + Number(record.point.x) + " " + Number(record.point.y) + " " +
                Number(record.point.z) + (record.absolute ? " ABS" : " REL") + "\n";
    }
    return text;
}

std::string GripMessageFileText() {
    std::string text = std::to_string(kGripMessages.size()) + "\n";
    for (const MessageSpec& message : kGripMessages)
        text += Quoted(message.name) + " : " + std::to_string(message.frame) + "\n";
    return text;
}

}  // namespace resgen
