// The inverse-kinematics module ('ii5'): chains of skeleton bones that bend so that their
// end bone reaches for a target.
//
// An IK target is a one-item block made by MakeIkTargetBlock (param_block.h: 80 bytes,
// class 0x69693502, the IkTargetDef payload at byte 24) and added to the character's player
// like an animation (SkinnedCharacter::AddIkChain). Its track hangs on the IK node of
// the chain whose name hashes to the item's node hash.
//
// IkController (class 0x69693500, kind 97, stage 3) takes its nodes from the character's
// IK hierarchy (a root entry of hash 1 with the chains under it, a chain whose start bone
// is an ancestor of another's start bone being that chain's parent). It has no channels;
// its partner is the skeleton controller (class 513).
//   BindPartner = BindSkeleton(skeleton): each skeleton node of the same name hash as one
//     of the IK nodes gets that node as its linked node (updated right after it).
//   UnbindPartner: those links are cleared and every chain node forgets the skeleton
//     (node pointers, planar chain, solver); the next solve with a partner sets it up
//     again. Without a partner nothing is solved.
//   Evaluate(time): the recursive-update flag is set for the walk and cleared after it
//     (it stays clear otherwise, so a skeleton node's linked update does not recurse);
//     SolveIkChain(root): every node but the root entry is updated (its target tracks
//     mixed into its IkTargetValue) and, when it has tracks, solved; then its children,
//     so an ancestor chain bends before the chains that start under it.
//
// IkChainNode (class 0x69693501, kind 98): one chain. Its value is an IkTargetValue.
//   Setup, at the first solve with a non-zero weight: the chain's IkChainDef (Query 5)
//     gives the start and end bones; the chain is the end bone and its ancestors up to
//     the start bone (n nodes, n − 1 planar joints, joint j weighted by value j of the
//     definition when it has one). The solver is TwoBoneIkSolver2D for n = 3, else
//     JacobianIkSolver2D (tolerance 0.01). A chain whose definition is missing, whose
//     bones are not found, whose start bone is not the end bone or one of its ancestors,
//     or that has fewer than 2 nodes, is invalid and never solved.
//   SolveStep: with weight w ≠ 0, the bones' world positions P_0..P_{n−1} are read; the
//     target p (relative to the end bone unless absolute; written to g_lastIkTarget) is
//     pulled onto the sphere of the chain's length around P_0; the chain's plane (normal
//     N through P_0, P_1, P_{n−1}) is tilted about A by θ so that it holds p; the chain is
//     solved in that plane and the angle changes, scaled by w, are written back as
//     rotations (tilt about A, twist by the target angle about the line to the target,
//     bends about the tilted normal), each bone's local value recomputed from its world
//     transform with the skeleton's value operations, and the subtree under the start
//     bone brought up to date. A zero normal (straight or two-node chain), a target at
//     P_0, or anything not finite skips that frame's solve and leaves the bones as they
//     are. Angle changes are taken the short way round (within ±π), so a partial weight
//     never swings a bone through the long arc.
//
// IkTargetTrack (class 0x69693502, kind 99; also a MessageReceiver). Its value:
//   IkTargetValue {weight, point, angle, absolute}, new values weight 0, point 0, angle 0,
//   relative. Blend(out, t): weight and point t × this + (1 − t) × out, the angle the
//   short way round; Compose and Relative do nothing; SetIdentity zeroes weight, point
//   and angle.
//   Bind: the payload is the item's IkTargetDef, read and written in place; in MESSAGE
//     mode the track listens for the start and stop message ids (any player, node and
//     animation). Start: fade state 1, stop: fade state 3, each with the track's frame as
//     the message time. Release unregisters it.
//   Evaluate: weight IkWeight(payload, frame); point from the payload when its point kind
//     is 0 (otherwise kept: the program places it); angle from the payload; absolute when
//     the point kind is not 0, else the payload's flag.
//   IkWeight by mode: TOGGLE 1 or 0; MESSAGE fades in over the fade-in length after the
//     start message and out over the fade-out length after the stop message (a length
//     ≤ 0 is instantaneous); INTERVAL (t0, t1, t2, t3) ramps up on [t0, t1), holds on
//     [t1, t2), ramps down on [t2, t3); any other mode 0.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zebanimation/anim_controller.h"
#include "zebanimation/anim_node.h"
#include "zebanimation/anim_track.h"
#include "zebanimation/message_dispatcher.h"
#include "zebanimation/param_block.h"
#include "zebanimation/text_data_readers.h"
#include "zeblibs/3d/vector3.h"

class IkChain2D;
class IkSolver2D;
template <typename Real>
class GVector;

// The 2π the angle blend and the twist wrap by (the float of 2π, as a double).
inline constexpr double kIkFullTurn = 6.2831854820251465;
// The hash of the IK hierarchy's root entry, which is no chain.
inline constexpr uint32_t kIkRootEntryHash = 1;

struct IkTargetValue {
    double weight = 0.0;
    Vector3 point{0.0f, 0.0f, 0.0f};
    float angle = 0.0f;  // radians
    uint8_t absolute = 0;
};

// The weight of a target at a frame, by the payload's mode. MESSAGE advances the fade
// state in the payload (1 → 2 once faded in, 3 → 4 once faded out).
double IkWeight(IkTargetDef& payload, int32_t time);

// Blends `value` into `out` at t: the weight and point lerped, the angle the short way.
void BlendIkTargetValue(IkTargetValue& out, const IkTargetValue& value, float t);

class IkController : public AnimController {
  public:
    IkController();

    uint32_t GetClassId() const override { return kAnimClassIkController; }
    uint32_t GetKind() const override { return kAnimKindIkController; }
    void Evaluate(uint32_t time) override;
    void ApplyToStreams() override {}
    uint32_t GetStage() const override { return kStageInverseKinematics; }
    bool UsesHierarchy() const override { return true; }
    uint32_t GetNodeClassId() const override { return kAnimClassIkChainNode; }
    uint32_t GetChannelCount() const override { return 0; }
    uint32_t GetChannelType(uint32_t /*index*/) const override { return 0; }
    uint32_t GetOutputChannelType() const override { return 0; }
    uint32_t GetPartnerClassId() const override { return kAnimClassSkeletonController; }
    void BindPartner(AnimController* partner) override { BindSkeleton(partner); }
    void UnbindPartner() override;

    void BindSkeleton(AnimController* skeleton);

  protected:
    ~IkController() override;

  private:
    void SolveIkChain(AnimNode* node, uint32_t time, AnimNode* parent);
    // Clears the skeleton nodes' links to this controller's nodes.
    void UnlinkSkeleton(AnimController* skeleton);
};

class IkChainNode : public AnimNode {
  public:
    IkChainNode();

    uint32_t GetClassId() const override { return kAnimClassIkChainNode; }
    uint32_t GetKind() const override { return kAnimKindIkChainNode; }
    void Deform(VertexStream* const* /*inputs*/, VertexStream* /*output*/, uint32_t /*inputCount*/,
                AnimNode* /*parameterSource*/) override {}
    void UpdateMatrix() override {}
    void InitRestValue() override {}

    // One frame's solve (nothing without a partner or with weight 0).
    void SolveStep();
    // Forgets the skeleton: node pointers, planar chain, solver; set up again on next use.
    void ForgetSkeleton();

    // The skeleton controller this node's controller works on, or null.
    AnimController* GetPartner() const;
    // What the tests look at: the solver (null before the set-up), the node count, and
    // whether the definition was found invalid.
    IkSolver2D* GetSolver() const { return solver_.get(); }
    int32_t GetChainNodeCount() const { return nodeCount_; }
    bool IsInvalid() const { return invalid_; }
    // The last solve's target turned into the chain's plane (a world position), and that
    // plane's normal.
    const Vector3& GetTargetInPlane() const { return targetInPlane_; }
    const Vector3& GetPlaneNormal() const { return planeNormal_; }

  protected:
    ~IkChainNode() override;

  private:
    bool Setup(AnimController& skeleton);
    bool BuildChain(AnimController& skeleton, uint32_t startHash, uint32_t endHash,
                    const double* weights, int32_t weightCount);
    void WriteBack(AnimController& skeleton, double w, const Vector3& tiltAxis, double tilt,
                   const Vector3& bendAxis, double twist, const Vector3& towardTarget);
    // Recomputes the world transforms of the subtree under node from its local values.
    void RefreshSubtree(AnimNode* node, const AnimTrack& values);

    int32_t nodeCount_ = 0;
    std::unique_ptr<IkSolver2D> solver_;
    std::vector<AnimNode*> bones_;  // start bone first
    std::vector<Vector3> positions_;
    std::unique_ptr<IkChain2D> chain_;
    std::vector<float> lengths_;
    std::vector<float> angles_;
    std::vector<float> angleChanges_;
    std::vector<GVector<float>> planar_;
    Vector3 target_{0.0f, 0.0f, 0.0f};
    Vector3 targetInPlane_{0.0f, 0.0f, 0.0f};
    Vector3 planeNormal_{0.0f, 0.0f, 0.0f};
    float totalLength_ = 0.0f;
    bool firstUse_ = true;
    bool invalid_ = false;
};

class IkTargetTrack : public AnimTrack, public MessageReceiver {
  public:
    IkTargetTrack() = default;

    void Release() override;
    uint32_t GetClassId() const override { return kAnimClassIkTargetTrack; }
    uint32_t GetKind() const override { return kAnimKindIkTargetTrack; }
    void* CreateValue() const override;
    void DestroyValue(void* value) const override;
    void GetValue(void* out) const override;
    void Blend(void* accumulator, float weight) const override;
    void CopyValue(void* destination, const void* source) const override;
    void SetIdentity(void* value) const override;
    uint32_t GetControllerClassId() const override { return kAnimClassIkController; }
    uint32_t GetControllerKind() const override { return kAnimKindIkController; }
    void Bind(ParamBlock* block, uint32_t item) override;
    int32_t GetFrameCount() const override { return 0xFFFFFF; }
    void Evaluate(const void* rest) override;

    void OnMessage(AnimMessage* message) override;

    const IkTargetValue& GetCurrent() const { return current_; }

  protected:
    ~IkTargetTrack() override = default;

  private:
    IkTargetDef LoadPayload() const { return LoadBlockValue<IkTargetDef>(payload_); }

    uint8_t* payload_ = nullptr;  // the item's IkTargetDef, inside the bound block
    IkTargetValue current_;
};

AnimObject* CreateIkController();
AnimObject* CreateIkChainNode();
AnimObject* CreateIkTargetTrack();
