// SkinnedCharacter: a ".3DO" model (an Object3D and the engine geometry built from it)
// turned into a moving skin, and the character the animation framework asks for its data.
//
// The geometry is reached through SkinTarget, which the program implements over its scene
// model (owner, lock of everything with flags 63, vertex positions, unlock); the tests use
// one in memory. A SkinTarget is also the model's PlacedObject (its frame), which the
// character controller moves: GetSceneModel answers it.
//
// Construction registers the character with the animation system (the first character
// creates it) and takes its AnimationPlayer; a full player table leaves an unanimated
// model. It then reads everything it needs of the object but the duplicate chains, so the
// object's mesh may be cleared right after:
//   - the bones: name hashes, rest positions and rotations, fathers. A father outside the
//     bones, or the bone itself, becomes −1, and a father cycle is cut at the link that
//     closes it, so every walk up the fathers ends;
//   - the skin: one skin vertex per (vertex, influence) pair, grouped by bone in bone
//     order, in vertex order within a bone; influences naming no bone id, and influence
//     lists past the vertex count, are skipped. Each skin vertex holds its vertex's
//     position and normal (unit length; zero for a vertex without a normal) in the bone's
//     bind space: W = L(root) × … × L(bone) from the bones' rest transforms, its inverse
//     by cofactors (the identity when W cannot be inverted);
//   - the deformed records start as the bind pose (model positions and normals), so a
//     character that never played a skeleton animation shows its bind pose.
//
// Query answers (the caller owns what is new):
//   1 hierarchy: for the skeleton controller (class 513) the bones {hash, father's hash or
//     0}; for the IK controller the chains under a root entry {1, 0}, a chain whose start
//     bone is an ancestor of another's start bone being that chain's parent whatever the
//     order of the ".kbc" file; null for any other controller.
//   2 a new identity Transform. 3 a new VertexStream over the rest (256, format 0x10100)
//   or deformed (512, format 0x30200) records with one range per bone name hash.
//   5 the IkChainDef whose name hashes to *(u32*)parameter (not a copy), or null.
//   512 a new Transform with the rest transform of the first bone of that name hash.
//   Anything else (4 included): null.
//
// UpdateSkin(time): the player's Update, then ApplySkin: the player's ApplyStreams and,
// with the target locked, every model vertex below min(target count, model vertex count)
// is set to the weighted sum of its deformed skin vertices (a vertex without influences to 0), and
// each sum is copied along the vertex's duplicate chain. The walk stops at −1, at an index out of
// range, at a vertex naming itself, and after the vertex count of steps; an object never
// unified (no chain) writes the vertex alone. When the target has normals, every vertex with
// influences gets the weighted sum of its deformed normals made unit length (left at 0 when
// the sum is 0), copied along the same chain: a posed limb is lit as it now faces. Vertices
// without influences keep their normals.
//
// Animations: LoadAnimationFile reads a whole ".ant" file and keeps it only when it starts
// with the tag and passes ValidateParamBlock, its rotations then normalised
// (NormalizeRotationKeys); any failure gives kStatusFailed with nothing allocated. AddAnimation
// loads and hands the block to the player (−1, the block freed, when loading fails or the player
// refuses it). ReplaceAnimations stops, removes and frees every loaded animation, then loads and
// plays the new one (the current index stays as it was, which may then name nothing).
// PlayAnimation, CrossFadeTo and LoadMessageFile check the index given and the current one against
// the list (kStatusFailed otherwise); IsAnimationFinished is false without a current animation and
// true when the current index names nothing any more. MoveRoot without a skeleton controller does
// nothing.
//
// IK: LoadKbcFile replaces the chain definitions. AddIkChain(block) loads and plays an IK
// target block and makes this character's last-IK-target vector the one the solver
// writes (g_lastIkTarget); RemoveIkChain stops and removes it (the block stays the
// caller's).
//
// Destruction: the player is destroyed first (so the next character, often at the same
// address, inherits nothing), then the loaded blocks, the chain definitions and the
// arrays are freed, g_lastIkTarget is cleared when it is this character's, the target's
// owner is cleared, and the character count drops (the last one takes the system along).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/math.h"
#include "zebanimation/placed_object.h"
#include "zebanimation/skeleton_source.h"
#include "zebanimation/text_data_readers.h"
#include "zebanimation/vertex_stream.h"
#include "zeblibs/3d/quaternion.h"
#include "zeblibs/3d/vector3.h"

class AnimationPlayer;
class Object3D;
class SkinnedCharacter;
struct ParamBlock;

// Where the IK solver writes its last target point; set by the last character that added
// an IK chain, cleared when that character goes.
extern Vector3* g_lastIkTarget;

// The engine geometry a character writes its skin into.
class SkinTarget : public PlacedObject {
  public:
    virtual void SetOwner(SkinnedCharacter* owner) = 0;
    // Locks everything (flags 63) and hands out the vertex positions and their count;
    // null when nothing can be written.
    virtual Vec3* LockPositions(uint32_t& count) = 0;
    // While locked: the geometry's normals, one per position, or null when it has none.
    virtual Vec3* GetNormals() { return nullptr; }
    virtual void Unlock() = 0;
};

// The skin vertices of one bone: [first, end) of the skin vertex arrays.
struct BoneSkinRange {
    uint32_t boneId;
    uint32_t influenceCount;
    uint32_t first;
    uint32_t end;
};

struct SkinVertexRef {
    uint32_t vertex;  // model vertex index
    float weight;
};

class SkinnedCharacter : public SkeletonSource {
  public:
    SkinnedCharacter(SkinTarget* target, Object3D* object);
    ~SkinnedCharacter() override;
    SkinnedCharacter(const SkinnedCharacter&) = delete;
    SkinnedCharacter& operator=(const SkinnedCharacter&) = delete;

    void* Query(uint32_t type, void* parameter) override;

    uint32_t UpdateSkin(uint32_t time);
    // The second half of UpdateSkin: the streams applied and the skin written, without
    // advancing the animations.
    void ApplySkin();

    static uint32_t LoadAnimationFile(const char* path, ParamBlock*& out);
    int32_t AddAnimation(const char* path);
    uint32_t ReplaceAnimations(const char* path, uint32_t time);
    uint32_t PlayAnimation(int32_t index);
    uint32_t CrossFadeTo(int32_t index);
    bool IsAnimationFinished() const;

    void AddIkChain(ParamBlock* block);
    void RemoveIkChain(ParamBlock* block);
    void MoveRoot(float dx, float dy, float dz);

    // The number of chains read (0 for a file that cannot be read or holds none);
    // *declared := the number the file states, *failedLine := the line where its reading
    // stopped short, 0 when it did not (ReadKbcFile).
    int32_t LoadKbcFile(const char* path, int32_t* declared = nullptr,
                        int32_t* failedLine = nullptr);
    uint32_t LoadMessageFile(const char* path);

    SkinTarget* GetSkinTarget() const { return target_; }
    // The model the skin is written into, placed in the scene by its frame.
    PlacedObject* GetSceneModel() const { return target_; }
    AnimationPlayer* GetPlayer() const { return player_; }
    void GetLastIkTargetSwapped(Vector3& out) const;

    // What the tests and tools look at.
    int32_t GetAnimationCount() const { return static_cast<int32_t>(animations_.size()); }
    ParamBlock* GetAnimation(int32_t index) const;
    int32_t GetCurrentAnimation() const { return current_; }
    uint32_t GetSkinVertexCount() const { return static_cast<uint32_t>(skinRefs_.size()); }
    const std::vector<BoneSkinRange>& GetBoneRanges() const { return boneRanges_; }
    const std::vector<SkinVertexRef>& GetSkinVertexRefs() const { return skinRefs_; }
    const std::vector<VertexRecord>& GetRestRecords() const { return rest_; }
    const std::vector<VertexRecord>& GetDeformedRecords() const { return deformed_; }
    // The bones' fathers after the out-of-range, self and cycle links were cut.
    int32_t GetBoneFather(uint32_t bone) const { return bones_[bone].father; }
    const std::vector<IkChainDef>& GetIkChains() const { return ikChains_; }

  private:
    struct Bone {
        uint32_t hash;
        int32_t id;
        int32_t father;  // index, −1 for none
        Vector3 position;
        Quaternion rotation;
    };

    void ReadBones();
    void CutFatherCycles();
    void BuildSkin();
    void* AnswerHierarchy(const void* controller) const;
    void* MakeIkHierarchy() const;
    void PlaceIkChainEntry(uint32_t chain, uint32_t parentEntry, uint32_t entry,
                           std::vector<uint32_t>& ids, std::vector<uint32_t>& parents,
                           std::vector<bool>& placed, uint32_t depth) const;
    int CompareIkChains(const IkChainDef& a, const IkChainDef& b) const;
    int32_t FindBoneByHash(uint32_t hash) const;
    const IkChainDef* FindIkChain(uint32_t hash) const;
    void* MakeStream(uint32_t channel);
    bool IsListed(int32_t index) const;
    void CopyAlongDuplicates(Vec3* values, uint32_t vertex, uint32_t limit) const;

    Vector3 lastIkTarget_{0.0f, 0.0f, 0.0f};
    std::vector<IkChainDef> ikChains_;
    Object3D* object_;
    SkinTarget* target_;
    AnimationPlayer* player_ = nullptr;
    std::vector<ParamBlock*> animations_;  // owned
    int32_t current_ = -1;
    std::vector<Bone> bones_;
    std::vector<BoneSkinRange> boneRanges_;
    std::vector<SkinVertexRef> skinRefs_;
    std::vector<uint32_t> skinVertices_;  // the vertices with influences, each once
    std::vector<VertexRecord> rest_;
    std::vector<VertexRecord> deformed_;
    uint32_t modelVertexCount_ = 0;
};
