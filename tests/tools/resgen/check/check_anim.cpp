// Checking the animation resources on characters whose skin goes into memory.
#include "tests/tools/resgen/check/check_anim.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "app/datafiles/error_code.h"
#include "app/datafiles/object3d.h"
#include "tests/support/file_bytes.h"
#include "tools/resgen/anim.h"
#include "zebanimation/anim_controller.h"
#include "zebanimation/anim_node.h"
#include "zebanimation/anim_object.h"
#include "zebanimation/anim_track.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/hash_name.h"
#include "zebanimation/param_block.h"
#include "zebanimation/skinned_character.h"
#include "zebanimation/text_data_readers.h"
#include "zeblibs/3d/transform.h"

namespace resgen {
namespace {

// The program's frame step, and how long each animation is played.
constexpr uint32_t kFrameStep = 16;
constexpr uint32_t kPlayLength = 4000;
// Without an animation the skin is the file's positions within this.
constexpr double kRestTolerance = 1e-3;
// The walk: the planted foot's mean speed within this of the controller's, and no foot
// vertex below this height. The walk is sampled every kWalkStep ms over one cycle.
constexpr double kWalkSpeedTolerance = 0.01;
constexpr double kLowestFootVertex = -1.5;
constexpr uint32_t kWalkStep = 10;
// The grip point lies inside the cup, within this of its side.
constexpr double kCupSideDepth = 0.5;
// The cup's axis lies where the layout puts it, within this.
constexpr double kAxisTolerance = 0.01;

// Where an IK file must bring a bone, and how close: the target is the file's last
// record's point (the grip point in the grip files), played during an animation and
// sampled at a time.
struct ReachCheck {
    IkFileIndex file;
    AnimationIndex animation;
    int bone;
    uint32_t time;
    double within;
};
constexpr ReachCheck kReachChecks[] = {
    {IkGrip, AnimationGrip, BoneLHand, 1200, 1.5},
    {IkGripSpine, AnimationGrip, BoneLHand, 1200, 3},
    {IkKeepFix, AnimationStand, BoneRHand, 1000, 2},
};

// A stored rotation is of unit length within this.
constexpr double kUnitTolerance = 1e-5;

double Dot(const Quaternion& a, const Quaternion& b) {
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z + double(a.w) * b.w;
}

const char* CheckName(ParamBlockCheck check) {
    switch (check) {
        case ParamBlockCheck::Valid:
            return "valid";
        case ParamBlockCheck::TruncatedHeader:
            return "truncated header";
        case ParamBlockCheck::BadTag:
            return "bad tag";
        case ParamBlockCheck::NoItems:
            return "no items";
        case ParamBlockCheck::ItemOutside:
            return "an item outside the block";
        case ParamBlockCheck::TrackDataOutside:
            return "track data past the end";
        case ParamBlockCheck::FrameCountTooLarge:
            return "frame count too large";
        case ParamBlockCheck::RotationNotUnit:
            return "a rotation key of no unit length";
        case ParamBlockCheck::ValueNotFinite:
            return "a value that is not a finite number";
    }
    return "unknown";
}

template <typename Key>
bool SameBits(const Key& a, const Key& b) {
    return std::memcmp(&a, &b, sizeof(Key)) == 0;
}

// The frames of a key list: strictly ascending from 0, the last at F when there are
// several, the key at F a bit copy of the key at 0.
template <typename Key, typename Get>
void CheckKeyFrames(const std::string& item, const char* what, uint32_t count, int32_t frames,
                    Get get, std::vector<std::string>* problems) {
    if (count == 0)
        return;
    const Key first = get(0u);
    if (first.frame != 0)
        problems->push_back(item + ": the first " + what + " key is at frame " +
                            std::to_string(first.frame));
    Key previous = first;
    for (uint32_t k = 1; k < count; ++k) {
        const Key key = get(k);
        if (key.frame <= previous.frame) {
            problems->push_back(item + ": " + what + " key " + std::to_string(k) +
                                " does not follow the one before it");
            return;
        }
        previous = key;
    }
    if (count > 1) {
        if (previous.frame != frames)
            problems->push_back(item + ": the last " + what + " key is at frame " +
                                std::to_string(previous.frame) + ", not " + std::to_string(frames));
        Key copy = first;
        copy.frame = previous.frame;
        if (!SameBits(copy, previous))
            problems->push_back(item + ": the last " + what + " key is not a copy of the first");
    }
}

std::string At(int64_t value) {
    return std::to_string(value);
}

std::string PointText(double x, double y, double z) {
    char text[96];
    std::snprintf(text, sizeof(text), "(%.3f, %.3f, %.3f)", x, y, z);
    return text;
}

double Distance(const Vector3& a, const Vec& b) {
    return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

bool Finite(const Vector3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The engine geometry of a character model, in memory: the skin's positions.
class MemorySkin : public SkinTarget {
  public:
    explicit MemorySkin(size_t count)
        : positions(count, Vec3{std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f}) {}

    Vector3 GetFramePosition() const override { return {0.0f, 0.0f, 0.0f}; }
    void SetFramePosition(const Vector3&) override {}
    void SetRotationAxis(const Vector3&, float) override {}
    void SetOwner(SkinnedCharacter*) override {}
    Vec3* LockPositions(uint32_t& count) override {
        count = static_cast<uint32_t>(positions.size());
        return positions.data();
    }
    void Unlock() override {}

    std::vector<Vec3> positions;
};

// A model as the program holds it: read and unified (its render vertices made).
struct Model {
    const char* file;
    Object3D object;
    bool loaded = false;
};

bool LoadModel(const std::string& root, Model* model, CheckReport* report) {
    model->loaded = model->object.Load((root + "/" + model->file).c_str()) == kStatusOk;
    if (model->loaded)
        model->object.BuildRenderVertices();
    else
        report->Fail(model->file, "does not load, so no animation is checked on it");
    return model->loaded;
}

// A character over a model, its skin in memory, with the IK blocks it was given. The
// members go in reverse order: the character first, then the blocks its tracks point
// into, then the skin it writes.
class Rig {
  public:
    explicit Rig(Model* model)
        : model_(model),
          skin_(size_t(model->object.GetVertexCount())),
          character_(std::make_unique<SkinnedCharacter>(&skin_, &model->object)) {}
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    SkinnedCharacter& Character() { return *character_; }
    const std::vector<Vec3>& Skin() const { return skin_.positions; }
    Object3D& Object() { return model_->object; }

    // The bone's model-space position after the last update; NaN without a skeleton.
    Vector3 Bone(int bone) const {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        AnimController* skeleton =
            character_->GetPlayer() == nullptr
                ? nullptr
                : character_->GetPlayer()->FindControllerByClassId(kAnimClassSkeletonController);
        AnimNode* node = skeleton == nullptr ? nullptr : skeleton->FindNode(kSkeleton[bone].hash);
        if (node == nullptr || node->GetThirdValue() == nullptr)
            return {nan, nan, nan};
        return static_cast<const Transform*>(node->GetThirdValue())->position;
    }

    // Adds and plays an animation file: its index, -1 when it does not load.
    int32_t Play(const std::string& path) {
        const int32_t index = character_->AddAnimation(path.c_str());
        if (index >= 0 && character_->PlayAnimation(index) != kStatusOk)
            return -1;
        return index;
    }

    // As the controller grips or keeps a fix: one IK block per record of the file.
    void AddIkFile(const std::string& path) {
        IkTargetDef records[kMaxIkRecords];
        int32_t count = 0;
        ReadIkFile(path.c_str(), records, count);
        for (int32_t i = 0; i < count; ++i) {
            IkTargetDef* payload = nullptr;
            ParamBlockPtr block(MakeIkTargetBlock(records[i].chainHash, payload));
            if (block == nullptr)
                continue;
            std::memcpy(payload, &records[i], sizeof(IkTargetDef));
            character_->AddIkChain(block.get());
            ikBlocks_.push_back(std::move(block));
        }
    }

    // Whether every bone and skin vertex is a number.
    bool AllFinite() const {
        for (int bone = BonePelvis; bone < BoneCount; ++bone) {
            if (!Finite(Bone(bone)))
                return false;
        }
        return std::all_of(skin_.positions.begin(), skin_.positions.end(), [](const Vec3& p) {
            return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
        });
    }

  private:
    Model* model_;
    MemorySkin skin_;
    std::vector<ParamBlockPtr> ikBlocks_;
    std::unique_ptr<SkinnedCharacter> character_;
};

std::string PathOf(const std::string& root, const char* file) {
    return root + "/" + file;
}

// The hashes of a model's bone names.
std::set<uint32_t> BoneHashes(Object3D& object) {
    std::set<uint32_t> hashes;
    for (int i = 0; i < object.GetBoneCount(); ++i)
        hashes.insert(HashName(object.GetBone(i)->name));
    return hashes;
}

// The file's block by the program's loader, against the rules, its items naming bones
// of both models.
void CheckAnimationBlock(const std::string& root, const AnimationSpec& spec,
                         std::span<Model> models, CheckReport* report) {
    // The rules first: they say why a file that the loader refuses is refused.
    // A missing file reads as empty: its problems, then the loader's refusal, name it.
    bool opened = false;
    const std::vector<uint8_t> bytes = ReadFileBytes(PathOf(root, spec.file), &opened);
    for (const std::string& problem : AnimationBlockProblems(bytes.data(), bytes.size()))
        report->Fail(spec.file, problem);
    ParamBlock* loaded = nullptr;
    if (SkinnedCharacter::LoadAnimationFile(PathOf(root, spec.file).c_str(), loaded) != kStatusOk) {
        report->Fail(spec.file, "does not load");
        return;
    }
    const ParamBlockPtr block(loaded);
    for (Model& model : models) {
        const std::set<uint32_t> bones = BoneHashes(model.object);
        for (uint32_t i = 0; i < ParamBlock::GetItemCount(block.get()); ++i) {
            if (bones.count(ParamBlock::GetItemNodeHash(block.get(), i)) == 0)
                report->Fail(spec.file, "item " + At(i) + " names no bone of " + model.file);
        }
    }
}

// The animation played on the model: all its tracks load, and nothing is NaN over
// kPlayLength at the program's frame step.
void CheckAnimationPlays(const std::string& root, const AnimationSpec& spec, Model* model,
                         CheckReport* report) {
    Rig rig(model);
    const int32_t index = rig.Play(PathOf(root, spec.file));
    if (index < 0) {
        report->Fail(spec.file, std::string("does not play on ") + model->file);
        return;
    }
    const LoadedAnimation* loaded =
        rig.Character().GetPlayer()->FindAnimation(rig.Character().GetAnimation(index));
    const size_t tracks = loaded == nullptr ? 0 : loaded->tracks.size();
    if (tracks != size_t{kAnimationItemCount})
        report->Fail(spec.file, At(int64_t(tracks)) + " tracks on " + model->file + ", not " +
                                    At(kAnimationItemCount));
    for (uint32_t time = 0; time <= kPlayLength; time += kFrameStep) {
        rig.Character().UpdateSkin(time);
        if (!rig.AllFinite()) {
            report->Fail(spec.file, std::string("a bone or skin vertex of ") + model->file +
                                        " is not a number at " + At(time) + " ms");
            return;
        }
    }
}

// With no animation the skin is the model's own positions.
void CheckRestSkin(Model* model, CheckReport* report) {
    Rig rig(model);
    rig.Character().UpdateSkin(0);
    const std::vector<Vec3>& skin = rig.Skin();
    for (size_t v = 0; v < skin.size(); ++v) {
        const Object3DVector& p = *rig.Object().GetVertex(int32_t(v));
        if (!(std::fabs(skin[v].x - p.x) <= kRestTolerance &&
              std::fabs(skin[v].y - p.y) <= kRestTolerance &&
              std::fabs(skin[v].z - p.z) <= kRestTolerance)) {
            report->Fail(model->file, "without an animation, skin vertex " + At(int64_t(v)) +
                                          " is at " + PointText(skin[v].x, skin[v].y, skin[v].z) +
                                          ", not at its position in the file");
            return;
        }
    }
}

// The file vertices that a foot bone moves.
std::vector<int32_t> FootVertices(Object3D& object) {
    std::set<int32_t> feet;
    for (int i = 0; i < object.GetBoneCount(); ++i) {
        const uint32_t hash = HashName(object.GetBone(i)->name);
        if (hash == kSkeleton[BoneLFoot].hash || hash == kSkeleton[BoneRFoot].hash)
            feet.insert(object.GetBone(i)->id);
    }
    std::vector<int32_t> vertices;
    const int32_t count = std::min(object.GetInfluenceGroupCount(), object.GetVertexCount());
    for (int32_t v = 0; v < count; ++v) {
        for (const SkinInfluence& influence : object.GetInfluenceGroup(v)) {
            if (feet.count(influence.bone) != 0) {
                vertices.push_back(v);
                break;
            }
        }
    }
    return vertices;
}

// The walk moves the planted left foot backward (+y, the character faces -y) at the
// controller's speed, and keeps the feet above the ground.
void CheckWalk(const std::string& root, Model* model, CheckReport* report) {
    const char* file = kAnimations[AnimationWalk].file;
    Rig rig(model);
    if (rig.Play(PathOf(root, file)) < 0)
        return;  // reported by CheckAnimationPlays
    const std::vector<int32_t> feet = FootVertices(rig.Object());
    if (feet.empty())
        report->Fail(model->file, "no vertex follows a foot");
    Vector3 plantedAt{}, liftedAt{};
    double lowest = std::numeric_limits<double>::infinity();
    for (uint32_t time = 0; time <= uint32_t(kAnimations[AnimationWalk].frameCount);
         time += kWalkStep) {
        rig.Character().UpdateSkin(time);
        if (time == kLeftFootPlantedFrom)
            plantedAt = rig.Bone(BoneLFoot);
        if (time == kLeftFootPlantedTo)
            liftedAt = rig.Bone(BoneLFoot);
        for (int32_t v : feet)
            lowest = std::min(lowest, double(rig.Skin()[size_t(v)].z));
    }
    const double speed = (liftedAt.y - plantedAt.y) / (kLeftFootPlantedTo - kLeftFootPlantedFrom);
    if (!(std::fabs(speed - kWalkSpeed) <= kWalkSpeedTolerance))
        report->Fail(file, "the planted left foot moves backward at " + std::to_string(speed) +
                               " units/ms, not " + std::to_string(kWalkSpeed));
    if (!(lowest >= kLowestFootVertex))
        report->Fail(file, "a foot vertex goes down to z = " + std::to_string(lowest));
}

// The IK file played as the controller plays it, and the bone it moves at the time.
void CheckReach(const std::string& root, const ReachCheck& reach, Model* model,
                CheckReport* report) {
    const IkFileSpec& ik = kIkFiles[reach.file];
    const AnimationSpec& animation = kAnimations[reach.animation];
    Rig rig(model);
    rig.Character().LoadKbcFile(PathOf(root, kIkChainFile).c_str());
    // The animation is loaded before the IK blocks (the program loads its animations at
    // start-up), so the skeleton the IK works on exists; then played, with the grip's
    // events.
    const int32_t index = rig.Character().AddAnimation(PathOf(root, animation.file).c_str());
    if (index < 0)
        return;  // reported by CheckAnimationPlays
    rig.AddIkFile(PathOf(root, ik.file));
    rig.Character().PlayAnimation(index);
    if (reach.animation == AnimationGrip)
        rig.Character().LoadMessageFile(PathOf(root, kGripEventFile).c_str());
    for (uint32_t time = 0; time <= reach.time; time += kFrameStep)
        rig.Character().UpdateSkin(time);
    const Vec goal = ik.records.back().point;
    const Vector3 bone = rig.Bone(reach.bone);
    const double distance = Distance(bone, goal);
    if (!(distance <= reach.within))
        report->Fail(ik.file, std::string(kSkeleton[reach.bone].name) + " is at " +
                                  PointText(bone.x, bone.y, bone.z) + " at " + At(reach.time) +
                                  " ms of " + animation.file + ", " + std::to_string(distance) +
                                  " from " + PointText(goal.x, goal.y, goal.z));
    if (!rig.AllFinite())
        report->Fail(ik.file, "a bone or skin vertex is not a number");
}

// The chains as LoadKbcFile reads them; the hashes of every name the files use.
void CheckChainsAndHashes(const std::string& root, Model* model, CheckReport* report) {
    Rig rig(model);
    rig.Character().LoadKbcFile(PathOf(root, kIkChainFile).c_str());
    const std::vector<IkChainDef>& chains = rig.Character().GetIkChains();
    if (chains.size() != kIkChains.size())
        report->Fail(kIkChainFile,
                     At(int64_t(chains.size())) + " chains, not " + At(int64_t(kIkChains.size())));
    std::vector<uint32_t> chainHashes;
    for (size_t i = 0; i < std::min(chains.size(), kIkChains.size()); ++i) {
        const IkChainDef& read = chains[i];
        const IkChainSpec& chain = kIkChains[i];
        chainHashes.push_back(HashName(read.name));
        if (HashName(read.name) != chain.hash ||
            HashName(read.startBone) != kSkeleton[chain.startBone].hash ||
            HashName(read.endBone) != kSkeleton[chain.endBone].hash)
            report->Fail(kIkChainFile, "chain " + At(int64_t(i)) + " (" + read.name +
                                           "): names or bones other than " + chain.name);
        bool sameWeights = size_t(read.valueCount) == chain.weights.size();
        for (size_t k = 0; sameWeights && k < chain.weights.size(); ++k)
            sameWeights = read.values[k] == double(float(chain.weights[k]));
        if (!sameWeights)
            report->Fail(kIkChainFile, "chain " + At(int64_t(i)) + " (" + read.name +
                                           "): weights other than the layout's");
    }
    std::vector<uint32_t> bones;
    for (int i = 0; i < rig.Object().GetBoneCount(); ++i) {
        const BoneRecord& bone = *rig.Object().GetBone(i);
        bones.push_back(HashName(bone.name));
        if (i < BoneCount && bones.back() != kSkeleton[i].hash)
            report->Fail(model->file, "bone " + At(i) + " (" + bone.name +
                                          ") does not hash to the skeleton's value");
    }
    std::vector<uint32_t> messages;
    for (const MessageSpec& message : kGripMessages)
        messages.push_back(message.hash);
    for (const std::string& problem : NameHashProblems(bones, chainHashes, messages))
        report->Fail(kIkChainFile, problem);
}

// The records ReadIkFile gives, field by field against the layout.
void CheckIkFile(const std::string& root, const IkFileSpec& file, CheckReport* report) {
    IkTargetDef records[kMaxIkRecords];
    int32_t count = 0;
    const int32_t stoppedAt = ReadIkFile(PathOf(root, file.file).c_str(), records, count);
    if (stoppedAt != 0)
        report->Fail(file.file, "the read stops at line " + At(stoppedAt));
    if (size_t(count) != file.records.size()) {
        report->Fail(file.file, At(count) + " records, not " + At(int64_t(file.records.size())));
        return;
    }
    for (size_t i = 0; i < file.records.size(); ++i) {
        const IkRecordSpec& spec = file.records[i];
        const IkTargetDef& read = records[i];
        std::vector<const char*> wrong;
        if (read.chainHash != kIkChains[spec.chain].hash)
            wrong.push_back("chain");
        if (read.angle != float(spec.angle))
            wrong.push_back("angle");
        if (spec.mode == IkTargetMode::Message) {
            if (read.mode != IkModeMessage)
                wrong.push_back("mode");
            else if (read.message.startMessageHash != kGripMessages[spec.startMessage].hash ||
                     read.message.stopMessageHash != kGripMessages[spec.stopMessage].hash)
                wrong.push_back("messages");
            else if (read.message.fadeInLength != spec.fadeIn ||
                     read.message.fadeOutLength != spec.fadeOut)
                wrong.push_back("fade lengths");
        } else if (read.mode != IkModeToggle) {
            wrong.push_back("mode");
        } else if ((read.toggle.on != 0) != spec.on) {
            wrong.push_back("toggle");
        }
        if (read.pointKind != 0 || read.point.x != float(spec.point.x) ||
            read.point.y != float(spec.point.y) || read.point.z != float(spec.point.z))
            wrong.push_back("point");
        if ((read.absolute != 0) != spec.absolute)
            wrong.push_back("ABS flag");
        for (const char* what : wrong)
            report->Fail(file.file,
                         "record " + At(int64_t(i)) + ": " + what + " other than the layout's");
    }
}

// "test.msg" puts the layout's events on the grip animation's first track.
void CheckGripMessages(const std::string& root, Model* model, CheckReport* report) {
    Rig rig(model);
    const int32_t index = rig.Play(PathOf(root, kAnimations[AnimationGrip].file));
    if (index < 0)
        return;  // reported by CheckAnimationPlays
    rig.Character().LoadMessageFile(PathOf(root, kGripEventFile).c_str());
    const AnimTrack* track =
        rig.Character().GetPlayer()->GetFirstTrack(rig.Character().GetAnimation(index));
    std::multiset<std::pair<uint32_t, int32_t>> events, expected;
    for (const FrameEvent* event = track == nullptr ? nullptr : track->GetFirstFrameEvent();
         event != nullptr; event = event->next)
        events.insert({event->code, event->frame});
    for (const MessageSpec& message : kGripMessages)
        expected.insert({message.hash, message.frame});
    if (events != expected)
        report->Fail(kGripEventFile, At(int64_t(events.size())) +
                                         " events on the grip animation's first track, not "
                                         "the layout's " +
                                         At(int64_t(expected.size())));
}

// The grip point on the glass: inside the cup, close to its side. The cup is read back
// from the file: the faces of the cup's texture, their axis, and the radius of their
// lowest and highest rings.
void CheckGripPointOnCup(const std::string& root, CheckReport* report) {
    Object3D glass;
    if (glass.Load(PathOf(root, kGlassModelFile).c_str()) != kStatusOk)
        return;  // reported by the model check
    const GlassPartSpec* cup = nullptr;
    for (const GlassPartSpec& part : kGlassParts)
        cup = part.textureId == kGlassParts.back().textureId ? &part : cup;
    std::set<int32_t> corners;
    for (int f = 0; f < std::min(glass.GetFaceCount(), glass.GetFaceTextureIdCount()); ++f) {
        if (*glass.GetFaceTextureId(f) == cup->textureId) {
            const Object3DTriangle& face = *glass.GetFace(f);
            for (int32_t v : {face.a, face.b, face.c}) {
                if (v >= 0 && v < glass.GetVertexCount())
                    corners.insert(v);
            }
        }
    }
    if (corners.empty()) {
        report->Fail(kGlassModelFile, "no cup face");
        return;
    }
    double sumX = 0, sumY = 0, low = INFINITY, high = -INFINITY;
    for (int32_t v : corners) {
        const Object3DVector& p = *glass.GetVertex(v);
        sumX += p.x;
        sumY += p.y;
        low = std::min(low, double(p.z));
        high = std::max(high, double(p.z));
    }
    const double axisX = sumX / corners.size(), axisY = sumY / corners.size();
    double lowRadius = 0, highRadius = 0;
    for (int32_t v : corners) {
        const Object3DVector& p = *glass.GetVertex(v);
        const double r = std::hypot(p.x - axisX, p.y - axisY);
        if (p.z == low)
            lowRadius = std::max(lowRadius, r);
        if (p.z == high)
            highRadius = std::max(highRadius, r);
    }
    if (std::hypot(axisX - kGlassAxisX, axisY - kGlassAxisY) > kAxisTolerance)
        report->Fail(kGlassModelFile, "the cup's axis is at (" + std::to_string(axisX) + ", " +
                                          std::to_string(axisY) + ")");
    const Vec grip = kGripOffset;
    if (!(grip.z > low && grip.z < high)) {
        report->Fail(kGlassModelFile, "the grip point is above or below the cup");
        return;
    }
    const double radius = lowRadius + (highRadius - lowRadius) * (grip.z - low) / (high - low);
    const double fromAxis = std::hypot(grip.x - axisX, grip.y - axisY);
    if (!(fromAxis <= radius && fromAxis >= radius - kCupSideDepth))
        report->Fail(kGlassModelFile, "the grip point is " + std::to_string(fromAxis) +
                                          " from the cup's axis, where its radius is " +
                                          std::to_string(radius));
}

}  // namespace

std::vector<std::string> AnimationBlockProblems(const uint8_t* bytes, size_t size) {
    std::vector<std::string> problems;
    const ParamBlockCheck check = ValidateParamBlock(bytes, size);
    // A rotation that is no unit quaternion is refused by the validator too; the key
    // checks below name the item and the key.
    if (check != ParamBlockCheck::Valid && check != ParamBlockCheck::RotationNotUnit) {
        problems.push_back(std::string("the block validator refuses it: ") + CheckName(check));
        return problems;
    }
    const auto* block = reinterpret_cast<const ParamBlock*>(bytes);
    const uint32_t items = ParamBlock::GetItemCount(block);
    if (items != kAnimationItemCount)
        problems.push_back(std::to_string(items) + " items, not " +
                           std::to_string(kAnimationItemCount));
    if (ParamBlock::GetClassId(block) != kAnimationClassId ||
        ParamBlock::GetKind(block) != kAnimationKind) {
        problems.push_back("class " + std::to_string(ParamBlock::GetClassId(block)) + " kind " +
                           std::to_string(ParamBlock::GetKind(block)) + ", not " +
                           std::to_string(kAnimationClassId) + " kind " +
                           std::to_string(kAnimationKind));
        return problems;  // the items are no keyframe data
    }
    const int32_t frames = KeyframeDataView(ParamBlock::GetItemData(block, 0)).GetFrameCount();
    if (frames <= 0)
        problems.push_back("frame count " + std::to_string(frames));
    for (uint32_t i = 0; i < items; ++i) {
        const int bone = int(i) + BonePelvis;
        std::string item = "item " + std::to_string(i);
        if (bone < BoneCount)
            item += std::string(" (") + kSkeleton[bone].name + ")";
        if (bone >= BoneCount || ParamBlock::GetItemNodeHash(block, i) != kSkeleton[bone].hash)
            problems.push_back(item + ": names another node");
        const KeyframeDataView data(ParamBlock::GetItemData(block, i));
        if (data.GetFrameCount() != frames)
            problems.push_back(item + ": frame count " + std::to_string(data.GetFrameCount()) +
                               ", not " + std::to_string(frames));
        if (data.GetPositionKeyCount() != 0 && bone != BonePelvis)
            problems.push_back(item + ": position keys on a bone other than Pelvis");
        if (data.GetRotationKeyCount() == 0)
            problems.push_back(item + ": no rotation key");
        CheckKeyFrames<PositionKey>(
            item, "position", data.GetPositionKeyCount(), frames,
            [&](uint32_t k) { return data.GetPositionKey(k); }, &problems);
        CheckKeyFrames<RotationKey>(
            item, "rotation", data.GetRotationKeyCount(), frames,
            [&](uint32_t k) { return data.GetRotationKey(k); }, &problems);
        for (uint32_t k = 0; k < data.GetRotationKeyCount(); ++k) {
            const Quaternion q = data.GetRotationKey(k).rotation;
            if (!(std::fabs(std::sqrt(Dot(q, q)) - 1) <= kUnitTolerance))
                problems.push_back(item + ": rotation key " + std::to_string(k) +
                                   " is not of unit length");
            if (k > 0 && Dot(data.GetRotationKey(k - 1).rotation, q) < 0)
                problems.push_back(item + ": rotation key " + std::to_string(k) +
                                   " lies opposite the key before it");
        }
    }
    return problems;
}

void CheckAnimations(const std::string& root, CheckReport* report) {
    Model models[] = {{kCharacterModelFile, {}, false}, {kDropModelFile, {}, false}};
    Model& character = models[0];
    bool loaded = true;
    for (Model& model : models)
        loaded = LoadModel(root, &model, report) && loaded;
    CheckGripPointOnCup(root, report);
    for (const IkFileSpec& file : kIkFiles)
        CheckIkFile(root, file, report);
    if (!loaded)
        return;
    for (const AnimationSpec& animation : kAnimations) {
        CheckAnimationBlock(root, animation, models, report);
        for (Model& model : models)
            CheckAnimationPlays(root, animation, &model, report);
    }
    CheckRestSkin(&character, report);
    CheckWalk(root, &character, report);
    CheckChainsAndHashes(root, &character, report);
    CheckGripMessages(root, &character, report);
    for (const ReachCheck& reach : kReachChecks)
        CheckReach(root, reach, &character, report);
}

}  // namespace resgen
