// The soft-body module ('xel'): the vertices of chosen bones lag behind the skinned skin
// and hang from anchor vertices, like cloth or hair.
//
// SoftBodyController (class 0x78656C00, kind 81, stage 5; a ModuleController: nodes
// with a track deform) has no hierarchy of its own: the player copies its nodes from the
// skeleton controller. Its input channels are the deformed stream (512, channel 0) and
// the rest stream (256, channel 1); it writes the deformed stream, in the player's
// second pass, after the skeleton and inverse kinematics. The deformed stream is the
// character's own (its format carries the copy bit), so the module writes the very
// records it reads.
//
// SoftBodyNode (class 0x78656C01, kind 82): its values are SoftBodyParams (plane point
// and normal, constant and random force, normal push, surface test), rest value the
// defaults (DefaultSoftBodyParams). UpdateMatrix copies the value into the current
// parameters. Its vertices are the records of its ranges in input channel 0, numbered
// k = 0, 1, … in range order; the parameter source of Deform is not used.
//
// Deform, first call: the plane normal n is normalised; every vertex k (record j) is
// projected onto the plane from its rest position (channel 1); each vertex gets an
// anchor record and a rest length |rest j − rest anchor|. The anchor of a vertex is
// itself when it lies strictly below the plane ((rest − projected) · n < 0), otherwise
// the below-plane vertex whose projected point is nearest to its own (the first in
// vertex order on a tie). When no vertex lies below the plane, every vertex is its own
// anchor with rest length 0 and simply follows its skinned position. Then the previous
// position of every vertex := its current output position; nothing else is written.
// Anchors and rest lengths are kept from then on, and the later calls allocate nothing.
//
// Deform, later calls, for every vertex k with record j (input = channel 0):
//   s = KorvelRand() × 3.051851e-5 (one draw per vertex); F = constant + random × s;
//   R = (previous × 49.000004 + input position j) × 0.02 (98 % previous, 2 % skinned);
//   with the surface test on: F += input normal j × push when (R − input j) · normal j
//     ≥ 0, else R = (previous × 9 + input position j) × 0.1;
//   P = F + R; A = input position of the anchor record; D = P − A; L = |D|; when L ≠ 0
//     output position j := A + D × (rest length / L) (else it is left as it is);
//   previous := output position j; output normal j := (previous − input position j)
//     normalised (zero stays zero: with the input being the output it comes out zero).
// A plane normal of length 0 leaves the node undeformed. No record at or past the vertex
// count of any of the three streams is read or written, whatever the ranges say.
//
// SoftBodyTrack (class 0x78656C02, kind 83), a ModuleTrack, holds the current parameters,
// read from its item's SoftBodyParams (the frame count is 0xFFFFFF). Blend lerps only the push and
// the two forces towards the current ones; plane point, plane normal and the flag stay. SetIdentity
// sets the defaults; Compose, Relative and Rebase do nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "zebanimation/anim_node.h"
#include "zebanimation/anim_track.h"
#include "zebanimation/module_controller.h"
#include "zebanimation/param_block.h"
#include "zeblibs/3d/vector3.h"

class SoftBodyController : public ModuleController {
  public:
    SoftBodyController() = default;

    uint32_t GetClassId() const override { return kAnimClassSoftBodyController; }
    uint32_t GetKind() const override { return kAnimKindSoftBodyController; }
    uint32_t GetStage() const override { return kStageSoftBody; }
    uint32_t GetNodeClassId() const override { return kAnimClassSoftBodyNode; }
    uint32_t GetChannelCount() const override { return 2; }
    uint32_t GetChannelType(uint32_t index) const override;
    uint32_t GetOutputChannelType() const override { return kChannelDeformedVertices; }

  protected:
    ~SoftBodyController() override = default;
};

class SoftBodyNode : public AnimNode {
  public:
    SoftBodyNode() = default;

    uint32_t GetClassId() const override { return kAnimClassSoftBodyNode; }
    uint32_t GetKind() const override { return kAnimKindSoftBodyNode; }
    void Deform(VertexStream* const* inputs, VertexStream* output, uint32_t inputCount,
                AnimNode* parameterSource) override;
    void UpdateMatrix() override;
    void InitRestValue() override;

    const SoftBodyParams& GetParams() const { return params_; }
    // Vertices set up by the first deformation; 0 before it.
    uint32_t GetVertexCount() const { return vertexCount_; }
    // Anchor record and rest length of vertex k (k < GetVertexCount()).
    uint32_t GetAnchor(uint32_t k) const { return anchors_[k]; }
    float GetRestLength(uint32_t k) const { return restLengths_[k]; }

  protected:
    ~SoftBodyNode() override = default;

  private:
    // Anchors and rest lengths from the rest stream; false (nothing kept) when the
    // plane has no normal.
    bool SetUp(const VertexStream& deformed, const VertexStream& rest, uint32_t limit);
    void Step(const VertexStream& deformed, VertexStream& output, uint32_t limit);

    std::vector<Vector3> previous_;  // empty until the first deformation
    std::vector<uint32_t> anchors_;
    std::vector<float> restLengths_;
    uint32_t vertexCount_ = 0;
    SoftBodyParams params_ = DefaultSoftBodyParams();
};

// Blends the push and the two forces of params into the accumulator by weight.
void BlendSoftBodyParams(SoftBodyParams& accumulator, const SoftBodyParams& params, float weight);

class SoftBodyTrack
    : public ModuleTrack<SoftBodyParams, DefaultSoftBodyParams, BlendSoftBodyParams> {
  public:
    SoftBodyTrack() = default;

    uint32_t GetClassId() const override { return kAnimClassSoftBodyTrack; }
    uint32_t GetKind() const override { return kAnimKindSoftBodyTrack; }
    uint32_t GetControllerClassId() const override { return kAnimClassSoftBodyController; }
    uint32_t GetControllerKind() const override { return kAnimKindSoftBodyController; }

    const SoftBodyParams& GetParams() const { return CurrentValue(); }

  protected:
    ~SoftBodyTrack() override = default;
};

AnimObject* CreateSoftBodyController();
AnimObject* CreateSoftBodyNode();
AnimObject* CreateSoftBodyTrack();
