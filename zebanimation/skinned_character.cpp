/*
 * Makes a skinned character out of a model object's bones and vertex influences. Construction
 * gives each usable influence one record in the bone's own space; Query then hands the animation
 * side the node tables, the bone rests and streams over those records. UpdateSkin advances the
 * player, whose streams fill deformed_, and ApplySkin blends these records by weight into the
 * target's vertices. skinRefs_, rest_ and deformed_ share one index, grouped by bone, so they must
 * keep the same size and order. The streams point into rest_ and deformed_, so neither may
 * reallocate while the player lives.
 */
#include "zebanimation/skinned_character.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "app/datafiles/error_code.h"
#include "app/datafiles/file.h"
#include "app/datafiles/object3d.h"
#include "zebanimation/anim_controller.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/animation_system.h"
#include "zebanimation/hash_name.h"
#include "zebanimation/param_block.h"
#include "zeblibs/3d/matrix3x4.h"
#include "zeblibs/3d/transform.h"

// Points at the lastIkTarget_ of the character that last ran AddIkChain, or is null. It owns
// nothing.
Vector3* g_lastIkTarget = nullptr;

namespace {

constexpr uint32_t kRestStreamFormat = 0x10100;
constexpr uint32_t kDeformedStreamFormat = 0x30200;
constexpr uint32_t kSkeletonRootMotionKind = 1;
constexpr int32_t kCrossFadeDuration = 100;
// The id of the root entry of the IK hierarchy.
constexpr uint32_t kIkRootEntryId = 1;

Vector3 ToVector3(const Object3DVector& v) {
    return {v.x, v.y, v.z};
}

// Closes (whatever code the file holds) and releases a file on scope exit.
struct FileCloser {
    void operator()(File* file) const {
        file->ResetError();
        file->Close();
        file->Release();
    }
};
using ClosingFile = std::unique_ptr<File, FileCloser>;

}  // namespace

// The bones must be read before the skin is built, since BuildSkin sizes its ranges and matrices
// by bones_. Both the target and the object may be null: without an object there are no bones and
// no records, and without a target ApplySkin only runs the player.
SkinnedCharacter::SkinnedCharacter(SkinTarget* target, Object3D* object)
    : object_(object), target_(target) {
    if (target_ != nullptr) {
        target_->SetOwner(this);
    }
    player_ = AnimationSystem::AddCharacter()->GetOrCreatePlayer(this);
    ReadBones();
    BuildSkin();
}

SkinnedCharacter::~SkinnedCharacter() {
    // The player goes first: its streams point into the arrays below, and a player left in
    // the table would be handed to the next character made at this address.
    if (g_animationSystem != nullptr) {
        g_animationSystem->DestroyPlayer(this);
    }
    player_ = nullptr;
    // The list's blocks are freed only now that the player they were added to is gone. Blocks
    // given to AddIkChain are not in this list and stay the caller's.
    for (ParamBlock* block : animations_) {
        ParamBlock::Free(block);
    }
    animations_.clear();
    std::vector<IkChainDef>().swap(ikChains_);
    std::vector<SkinVertexRef>().swap(skinRefs_);
    std::vector<VertexRecord>().swap(rest_);
    std::vector<VertexRecord>().swap(deformed_);
    // Another character may have taken the pointer over since, and its target must stay in place.
    if (g_lastIkTarget == &lastIkTarget_) {
        g_lastIkTarget = nullptr;
    }
    if (target_ != nullptr) {
        target_->SetOwner(nullptr);
    }
    // Balances the AddCharacter of the constructor, after the player has been destroyed through
    // the system.
    AnimationSystem::RemoveCharacter();
}

// ---------------------------------------------------------------------------------------
// Construction

void SkinnedCharacter::ReadBones() {
    const int32_t count = object_ != nullptr ? object_->GetBoneCount() : 0;
    bones_.reserve(size_t(count > 0 ? count : 0));
    for (int32_t i = 0; i < count; ++i) {
        const BoneRecord& record = *object_->GetBone(i);
        int32_t father = record.father;
        // A father that is out of range or the bone itself makes the bone a root. With 5 bones,
        // father 7 becomes -1, so later code can index bones_ by any father other than -1.
        if (father < 0 || father >= count || father == i) {
            father = -1;
        }
        bones_.push_back({HashName(record.name), record.id, father, ToVector3(record.position),
                          Quaternion(record.rotation.x, record.rotation.y, record.rotation.z,
                                     record.rotation.w)});
    }
    CutFatherCycles();
}

// Follows the fathers up from each bone and marks the bones of the current walk; meeting a marked
// one means a cycle, and the link just followed is cut. With fathers 0→1, 1→2, 2→0 the walk from 0
// reaches 2, finds 0 on the walk and makes bone 2 a root. Without this, the father walks in
// BuildSkin and CompareIkChains might never end.
void SkinnedCharacter::CutFatherCycles() {
    enum : uint8_t { Unseen, OnWalk, Done };
    std::vector<uint8_t> state(bones_.size(), Unseen);
    std::vector<int32_t> walk;
    for (size_t start = 0; start < bones_.size(); ++start) {
        int32_t bone = static_cast<int32_t>(start);
        while (bone != -1 && state[size_t(bone)] == Unseen) {
            state[size_t(bone)] = OnWalk;
            walk.push_back(bone);
            const int32_t father = bones_[size_t(bone)].father;
            if (father != -1 && state[size_t(father)] == OnWalk) {
                bones_[size_t(bone)].father = -1;  // this link closes a cycle
                break;
            }
            bone = father;
        }
        // A finished walk changes to Done, so that a later walk reaching these bones stops there
        // instead of taking a shared ancestor for a cycle.
        for (int32_t visited : walk) {
            state[size_t(visited)] = Done;
        }
        walk.clear();
    }
}

// Lays the influences out grouped by bone in two passes over the same groups: the first counts per
// bone, the second fills. Then it computes each bone's bind matrix and uses its inverse to bring
// the vertices into bone space.
void SkinnedCharacter::BuildSkin() {
    const int32_t vertexCount = object_ != nullptr ? object_->GetVertexCount() : 0;
    modelVertexCount_ = uint32_t(vertexCount > 0 ? vertexCount : 0);
    // Group v describes vertex v, so groups past the last vertex are left out; the GetVertex calls
    // below rely on this.
    const int32_t groupCount =
        object_ != nullptr ? std::min(object_->GetInfluenceGroupCount(), vertexCount) : 0;
    const int32_t normalCount = object_ != nullptr ? object_->GetNormalCount() : 0;

    // Bone ranges, counted per bone id (the first bone of an id takes its influences).
    std::unordered_map<int32_t, uint32_t> boneOfId;
    boneRanges_.clear();
    for (size_t b = 0; b < bones_.size(); ++b) {
        boneOfId.emplace(bones_[b].id, uint32_t(b));
        boneRanges_.push_back({uint32_t(bones_[b].id), 0, 0, 0});
    }
    auto rangeOf = [&](int32_t boneId) -> BoneSkinRange* {
        const auto found = boneOfId.find(boneId);
        return found != boneOfId.end() ? &boneRanges_[found->second] : nullptr;
    };
    for (int32_t v = 0; v < groupCount; ++v) {
        for (const SkinInfluence& influence : object_->GetInfluenceGroup(v)) {
            // An influence naming an unknown bone id is skipped here and in the filling pass
            // alike; the two must agree, or a bone's records would run into the next bone's range.
            if (BoneSkinRange* range = rangeOf(influence.bone)) {
                ++range->influenceCount;
            }
        }
    }
    uint32_t total = 0;
    for (BoneSkinRange& range : boneRanges_) {
        // Counts of 3, 0 and 2 give first = 0, 3, 3 and a total of 5. Each end starts at first and
        // moves up as the next pass writes, finishing at first + influenceCount.
        range.first = range.end = total;
        total += range.influenceCount;
    }
    skinRefs_.assign(total, SkinVertexRef{0, 0.0f});
    skinVertices_.clear();
    for (int32_t v = 0; v < groupCount; ++v) {
        bool influenced = false;
        for (const SkinInfluence& influence : object_->GetInfluenceGroup(v)) {
            if (BoneSkinRange* range = rangeOf(influence.bone)) {
                skinRefs_[range->end++] = {uint32_t(v), influence.weight};
                influenced = true;
            }
        }
        // Each influenced vertex is listed once, however many bones pull on it, so that ApplySkin
        // normalizes and copies it once.
        if (influenced) {
            skinVertices_.push_back(uint32_t(v));
        }
    }

    // Bind matrices W = W(father) × L(bone), each computed once, fathers first.
    std::vector<Matrix3x4> world(bones_.size());
    std::vector<bool> computed(bones_.size(), false);
    std::vector<int32_t> pending;
    for (size_t b = 0; b < bones_.size(); ++b) {
        // Climbs to the nearest ancestor already computed and stacks the bones on the way; popping
        // then yields fathers before children, whatever the order in the file. If bone 0 has
        // father 2, and 2 has father 1, a root, the stack is 0, 2, 1 and the matrices are made for
        // 1, 2, 0.
        for (int32_t j = int32_t(b); j != -1 && !computed[size_t(j)];
             j = bones_[size_t(j)].father) {
            pending.push_back(j);
        }
        while (!pending.empty()) {
            const Bone& bone = bones_[size_t(pending.back())];
            Matrix3x4 local = Matrix3x4::FromQuaternion(bone.rotation);
            local.SetColumn(3, bone.position);
            world[size_t(pending.back())] =
                bone.father == -1 ? local : Matrix3x4::Multiply(world[size_t(bone.father)], local);
            computed[size_t(pending.back())] = true;
            pending.pop_back();
        }
    }

    // Rest records in each bone's bind space; deformed records start as the bind pose.
    rest_.assign(total, VertexRecord{});
    deformed_.assign(total, VertexRecord{});
    for (size_t b = 0; b < bones_.size(); ++b) {
        Matrix3x4 inverse = Matrix3x4::Identity();
        // Undoing the bind matrix means that deforming by that same matrix gives the model's
        // vertex back. For an unrotated bone at (0, 10, 0), a vertex at (1, 12, 0) is stored as
        // (1, 2, 0).
        Matrix3x4::Invert(world[b], inverse);
        for (uint32_t s = boneRanges_[b].first; s < boneRanges_[b].end; ++s) {
            const int32_t v = int32_t(skinRefs_[s].vertex);
            const Vector3 position = ToVector3(*object_->GetVertex(v));
            // A vertex without a normal of its own gets a zero one, which rotation leaves at zero.
            const Vector3 normal =
                v < normalCount ? ToVector3(*object_->GetNormal(v)).Unit() : Vector3(0, 0, 0);
            rest_[s] = {Matrix3x4::TransformPoint(inverse, position),
                        Matrix3x4::RotateVector(inverse, normal)};
            deformed_[s] = {position, normal};
        }
    }
}

// ---------------------------------------------------------------------------------------
// Queries

void* SkinnedCharacter::Query(uint32_t type, void* parameter) {
    switch (type) {
        case QueryHierarchy:
            return AnswerHierarchy(parameter);
        case QueryRootTransform: {
            auto* transform = new Transform;
            Transform::SetIdentity(*transform);
            return transform;
        }
        case QueryVertexStream:
            return MakeStream(QueryValueOf(parameter));
        // Here the hash is read through the pointer, while for a bone rest the pointer value is
        // the hash. The answer points into ikChains_, so it is good only until that vector
        // reallocates or is cleared.
        case QueryIkChain:
            return parameter != nullptr ? const_cast<IkChainDef*>(
                                              FindIkChain(*static_cast<const uint32_t*>(parameter)))
                                        : nullptr;
        case QueryBoneRest: {
            const int32_t bone = FindBoneByHash(QueryValueOf(parameter));
            if (bone < 0) {
                return nullptr;
            }
            // This rest is relative to the father, the same rotation and position from which
            // BuildSkin makes the bone's local matrix.
            return new Transform{bones_[size_t(bone)].rotation, bones_[size_t(bone)].position};
        }
        default:
            return nullptr;
    }
}

// The class of the asking controller decides which tree it gets: the IK chains, the bones, or null
// for other classes.
void* SkinnedCharacter::AnswerHierarchy(const void* parameter) const {
    if (parameter == nullptr) {
        return nullptr;
    }
    const uint32_t classId = static_cast<const AnimController*>(parameter)->GetClassId();
    if (classId == kAnimClassIkController) {
        return MakeIkHierarchy();
    }
    if (classId != kAnimClassSkeletonController) {
        return nullptr;
    }
    auto* table = new HierarchyTable(uint32_t(bones_.size()));
    for (uint32_t i = 0; i < bones_.size(); ++i) {
        const int32_t father = bones_[i].father;
        table->SetId(i, bones_[i].hash);
        table->SetParentId(i, father != -1 ? bones_[size_t(father)].hash : 0);
    }
    return table;
}

// Entry 0 is the root and chain c gets entry c + 1. Chains go in one at a time, and a later one
// can take over the parent of an earlier one, so the table is written only after the last is
// placed.
void* SkinnedCharacter::MakeIkHierarchy() const {
    const uint32_t count = uint32_t(ikChains_.size()) + 1;
    std::vector<uint32_t> ids(count, 0);
    std::vector<uint32_t> parents(count, 0);
    std::vector<bool> placed(count, false);
    ids[0] = kIkRootEntryId;
    placed[0] = true;
    for (uint32_t chain = 0; chain + 1 < count; ++chain) {
        PlaceIkChainEntry(chain, 0, chain + 1, ids, parents, placed, 0);
    }
    auto* table = new HierarchyTable(count);
    for (uint32_t i = 0; i < count; ++i) {
        table->SetId(i, ids[i]);
        table->SetParentId(i, parents[i]);
    }
    return table;
}

// Inserts one chain into the tree below parentEntry, so that chains nest as their start bones do.
// Among the entries already there, one starting higher up the skeleton sends the search down into
// itself, one starting lower down becomes a child of the new entry, and unrelated ones remain
// siblings. Suppose bones 1, 2, 3 each have the previous bone as father: a chain at bone 3 is
// placed under the root first, then a chain at bone 1 takes its place there and the first moves
// under it.
void SkinnedCharacter::PlaceIkChainEntry(uint32_t chain, uint32_t parentEntry, uint32_t entry,
                                         std::vector<uint32_t>& ids, std::vector<uint32_t>& parents,
                                         std::vector<bool>& placed, uint32_t depth) const {
    const IkChainDef& def = ikChains_[chain];
    auto place = [&] {
        // Runs once per adopted entry and again at the end; the flag keeps the first placement.
        if (!placed[entry]) {
            ids[entry] = HashName(def.name);
            parents[entry] = ids[parentEntry];
            placed[entry] = true;
        }
    };
    // Chains are inserted in order, so only the entries before this one are filled. The scan goes
    // on after an adoption, because several siblings may belong under the new chain.
    for (uint32_t k = 1; k < entry; ++k) {
        if (parents[k] != ids[parentEntry]) {
            continue;
        }
        const IkChainDef* other = FindIkChain(ids[k]);
        const int order = other != nullptr ? CompareIkChains(def, *other) : 0;
        if (order > 0) {
            // This chain's start bone is an ancestor of the other's: the other moves under it.
            place();
            parents[k] = ids[entry];
        } else if (order < 0 && depth < ikChains_.size()) {
            // Colliding names could make an entry its own parent; the depth bound ends that.
            PlaceIkChainEntry(chain, k, entry, ids, parents, placed, depth + 1);
            return;
        }
    }
    place();
}

// Returns 1 when a's start bone is an ancestor of b's, -1 the other way round, and 0 when they are
// the same bone or on separate branches. With fathers 3→2→1→0, a starting at 1 and b at 3 give 1.
int SkinnedCharacter::CompareIkChains(const IkChainDef& a, const IkChainDef& b) const {
    if (bones_.empty()) {
        return 0;
    }
    const int32_t foundA = FindBoneByHash(HashName(a.startBone));
    const int32_t foundB = FindBoneByHash(HashName(b.startBone));
    // A start bone that is not found counts as bone 0. Since the climb stops before bone 0, such a
    // chain is never taken for an ancestor.
    const int32_t boneA = foundA < 0 ? 0 : foundA;
    const int32_t boneB = foundB < 0 ? 0 : foundB;
    // Walks up the fathers from one start bone, looking for the other (bone 0 never met).
    auto climbsTo = [&](int32_t from, int32_t to) {
        for (int32_t j = bones_[size_t(from)].father; j > 0; j = bones_[size_t(j)].father) {
            if (j == to) {
                return true;
            }
        }
        return false;
    };
    if (climbsTo(boneB, boneA)) {
        return 1;
    }
    return climbsTo(boneA, boneB) ? -1 : 0;
}

// Returns the first match, so bones whose names hash alike all resolve to the lowest index; -1
// means none.
int32_t SkinnedCharacter::FindBoneByHash(uint32_t hash) const {
    for (size_t i = 0; i < bones_.size(); ++i) {
        if (bones_[i].hash == hash) {
            return int32_t(i);
        }
    }
    return -1;
}

// Compares hashes rather than names, and the first chain wins when two collide. The IK root's id
// normally matches no chain and gives null.
const IkChainDef* SkinnedCharacter::FindIkChain(uint32_t hash) const {
    for (const IkChainDef& chain : ikChains_) {
        if (HashName(chain.name) == hash) {
            return &chain;
        }
    }
    return nullptr;
}

// Both channels get the same ranges over arrays of the same size, so record j of the deformed
// stream belongs to the same influence as record j of the rest stream. The records are not copied.
void* SkinnedCharacter::MakeStream(uint32_t channel) {
    if (channel != kChannelRestVertices && channel != kChannelDeformedVertices) {
        return nullptr;
    }
    auto ranges = std::make_unique<BoneVertexRanges>();
    for (size_t b = 0; b < bones_.size(); ++b) {
        const BoneSkinRange& range = boneRanges_[b];
        ranges->Add(bones_[b].hash, 1);
        // A bone without influences still gets its entry, with an empty range.
        ranges->SetRange(bones_[b].hash, 0, range.first, range.first + range.influenceCount);
    }
    const bool restStream = channel == kChannelRestVertices;
    return VertexStreamCreate(restStream ? rest_.data() : deformed_.data(), uint32_t(rest_.size()),
                              restStream ? kRestStreamFormat : kDeformedStreamFormat,
                              std::move(ranges));
}

// ---------------------------------------------------------------------------------------
// The skin

uint32_t SkinnedCharacter::UpdateSkin(uint32_t time) {
    // The pose has to advance before ApplySkin deforms with it. ApplySkin can also run alone to
    // write the current pose again.
    if (player_ != nullptr) {
        player_->Update(time);
    }
    ApplySkin();
    return kStatusOk;
}

void SkinnedCharacter::ApplySkin() {
    if (player_ != nullptr) {
        player_->ApplyStreams();
    }
    if (target_ == nullptr) {
        return;
    }
    uint32_t targetCount = 0;
    Vec3* positions = target_->LockPositions(targetCount);
    if (positions == nullptr) {
        return;
    }
    // The target and the model may differ in vertex count; nothing past the smaller of the two is
    // written.
    const uint32_t limit = std::min(targetCount, modelVertexCount_);
    // Positions are cleared throughout because the loop below adds to them; a vertex without
    // influences stays at the origin unless a duplicate chain fills it. Normals are cleared only
    // for influenced vertices, so the others keep what the target holds.
    std::memset(positions, 0, sizeof(Vec3) * limit);  // all-zero bits are 0.0f
    Vec3* normals = target_->GetNormals();
    const SkinVertexRef* refs = skinRefs_.data();
    const VertexRecord* deformed = deformed_.data();
    if (normals != nullptr) {
        for (const uint32_t v : skinVertices_) {
            if (v < limit) {
                normals[v] = Vec3{0.0f, 0.0f, 0.0f};
            }
        }
    }
    for (size_t s = 0; s < skinRefs_.size(); ++s) {
        const uint32_t v = refs[s].vertex;
        if (v >= limit) {
            continue;
        }
        const float w = refs[s].weight;
        Vec3& p = positions[v];
        p.x += deformed[s].position.x * w;
        p.y += deformed[s].position.y * w;
        p.z += deformed[s].position.z * w;
        if (normals != nullptr) {
            Vec3& n = normals[v];
            n.x += deformed[s].normal.x * w;
            n.y += deformed[s].normal.y * w;
            n.z += deformed[s].normal.z * w;
        }
    }
    // Once every influence is in: the copies (normals made unit length first).
    for (const uint32_t v : skinVertices_) {
        if (v >= limit) {
            continue;
        }
        CopyAlongDuplicates(positions, v, limit);
        if (normals != nullptr) {
            Vec3& n = normals[v];
            const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            // A zero sum, as from opposite or missing normals, stays zero; dividing by its length
            // would give NaN.
            if (length > 0.0f) {
                n = Vec3{n.x / length, n.y / length, n.z / length};
            }
            CopyAlongDuplicates(normals, v, limit);
        }
    }
    target_->Unlock();
}

// The copies of a vertex made for other texture coordinates take its value.
void SkinnedCharacter::CopyAlongDuplicates(Vec3* values, uint32_t vertex, uint32_t limit) const {
    // Each link names the next copy of the same vertex: from 4 with links 4→9→12→-1, entries 9 and
    // 12 take the value of 4. A negative, out-of-range or self link ends the walk, and the step
    // count bounds a longer loop.
    const int32_t chainCount = object_ != nullptr ? object_->GetDuplicateChainCount() : 0;
    int32_t at = int32_t(vertex);
    for (uint32_t steps = 0; steps < modelVertexCount_ && at < chainCount; ++steps) {
        const int32_t next = object_->GetNextDuplicate(at);
        if (next < 0 || uint32_t(next) >= limit || next == at) {
            break;
        }
        values[next] = values[vertex];
        at = next;
    }
}

// ---------------------------------------------------------------------------------------
// Animations

uint32_t SkinnedCharacter::LoadAnimationFile(const char* path, ParamBlock*& out) {
    // On failure out stays null and the block is freed on return; on success the caller owns it
    // and must free it with ParamBlock::Free.
    out = nullptr;
    ClosingFile file(File::Create());
    if (file == nullptr || file->Open(path, "rb") != kStatusOk) {
        return kStatusFailed;
    }
    uint32_t size = 0;
    if (file->Seek(0, kSeekFromEnd) != kStatusOk || file->Tell(&size) != kStatusOk ||
        file->Seek(0, kSeekFromStart) != kStatusOk || size == 0) {
        return kStatusFailed;
    }
    ParamBlockPtr block(ParamBlock::Allocate(size));
    // The block is checked against the file's size before NormalizeRotationKeys works on it and
    // before it can reach the player.
    if (block == nullptr || file->Read(block.get(), size, 1) != kStatusOk ||
        ValidateParamBlock(block.get(), size) != ParamBlockCheck::Valid) {
        return kStatusFailed;
    }
    NormalizeRotationKeys(block.get(), size);
    out = block.release();
    return kStatusOk;
}

// Returns the index that PlayAnimation and CrossFadeTo take, or -1. A block the player refuses is
// freed here. Indices hold until ReplaceAnimations empties the list.
int32_t SkinnedCharacter::AddAnimation(const char* path) {
    ParamBlock* loaded = nullptr;
    if (player_ == nullptr || LoadAnimationFile(path, loaded) != kStatusOk) {
        return -1;
    }
    ParamBlockPtr block(loaded);
    if (player_->AddAnimation(block.get()) != kStatusOk) {
        return -1;
    }
    animations_.push_back(block.release());
    return int32_t(animations_.size()) - 1;
}

// The old animations go before the new file is read, so a failed load leaves the list empty. On
// success the new one has index 0.
uint32_t SkinnedCharacter::ReplaceAnimations(const char* path, uint32_t time) {
    for (ParamBlock* block : animations_) {
        if (player_ != nullptr) {
            // The player must let go of a block before it is freed.
            player_->Stop(block);
            player_->RemoveAnimation(block);
        }
        ParamBlock::Free(block);
    }
    animations_.clear();
    const int32_t index = AddAnimation(path);
    if (index < 0) {
        return kStatusFailed;
    }
    player_->Play(animations_[size_t(index)], time);
    return kStatusOk;
}

bool SkinnedCharacter::IsListed(int32_t index) const {
    return index >= 0 && size_t(index) < animations_.size();
}

ParamBlock* SkinnedCharacter::GetAnimation(int32_t index) const {
    return IsListed(index) ? animations_[size_t(index)] : nullptr;
}

uint32_t SkinnedCharacter::PlayAnimation(int32_t index) {
    if (!IsListed(index)) {
        return kStatusFailed;
    }
    // Nothing is stopped on the first play, when current_ is -1. Playing the current index again
    // stops it and starts it over. AddAnimation lists nothing without a player, so a listed index
    // also means player_ is set.
    if (IsListed(current_)) {
        player_->Stop(animations_[size_t(current_)]);
    }
    player_->Play(animations_[size_t(index)], 0);
    current_ = index;
    return kStatusOk;
}

uint32_t SkinnedCharacter::CrossFadeTo(int32_t index) {
    // Needs a listed animation to fade from, so PlayAnimation has to come first.
    if (!IsListed(index) || !IsListed(current_)) {
        return kStatusFailed;
    }
    // The new animation must be playing before the fade is set up between the two. The old one is
    // not stopped here, since it is still fading out.
    player_->Play(animations_[size_t(index)], 0);
    player_->CrossFade(animations_[size_t(current_)], animations_[size_t(index)],
                       kCrossFadeDuration, 0);
    current_ = index;
    return kStatusOk;
}

bool SkinnedCharacter::IsAnimationFinished() const {
    // Before anything has been played, the answer is no.
    if (current_ == -1) {
        return false;
    }
    // A current animation that is no longer listed has nothing left to finish.
    return !IsListed(current_) || player_->IsFinished(animations_[size_t(current_)]);
}

void SkinnedCharacter::MoveRoot(float dx, float dy, float dz) {
    const Transform* root =
        player_ != nullptr ? player_->GetRootTransform(kSkeletonRootMotionKind) : nullptr;
    if (root == nullptr) {
        return;
    }
    // The offset is applied to a copy, which goes back through SetRootTransform; the rotation
    // stays as it was.
    Transform moved = *root;
    moved.position += Vector3(dx, dy, dz);
    player_->SetRootTransform(kSkeletonRootMotionKind, &moved);
}

// ---------------------------------------------------------------------------------------
// IK and messages

void SkinnedCharacter::AddIkChain(ParamBlock* block) {
    if (player_ == nullptr || block == nullptr) {
        return;
    }
    // The block is not added to animations_, so it has no index and neither ReplaceAnimations nor
    // the destructor frees it; the caller must keep it alive until RemoveIkChain.
    player_->AddAnimation(block);
    player_->Play(block, 0);
    g_lastIkTarget = &lastIkTarget_;
}

void SkinnedCharacter::RemoveIkChain(ParamBlock* block) {
    if (player_ == nullptr || block == nullptr) {
        return;
    }
    player_->Stop(block);
    player_->RemoveAnimation(block);
}

int32_t SkinnedCharacter::LoadKbcFile(const char* path, int32_t* declared, int32_t* failedLine) {
    // MakeIkHierarchy reads ikChains_ when it is asked, so chains loaded later do not appear in a
    // table already handed out.
    return ReadKbcFile(path, ikChains_, declared, failedLine);
}

uint32_t SkinnedCharacter::LoadMessageFile(const char* path) {
    // The messages are read for the current animation, so one must have been started first.
    if (!IsListed(current_)) {
        return kStatusFailed;
    }
    ReadMessageFile(path, player_, animations_[size_t(current_)]);
    return kStatusOk;
}

void SkinnedCharacter::GetLastIkTargetSwapped(Vector3& out) const {
    // Swaps the y and z axes: (1, 2, 3) comes out as (1, 3, 2).
    out = {lastIkTarget_.x, lastIkTarget_.z, lastIkTarget_.y};
}
