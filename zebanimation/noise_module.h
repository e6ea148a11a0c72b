// The noise module ('sio'): jitters the rest vertex records of chosen bones by random
// offsets every frame, before the skeleton skins them.
//
// NoiseController (class 0x73696F00, kind 65, stage 1; a ModuleController, whose
// Evaluate and ApplyToStreams it keeps: nodes with a track deform) has no hierarchy of
// its own: the player copies its nodes from the skeleton controller. It reads the rest
// stream (channel 256) and writes channel 256 too, so the player hands it a copy of the
// rest stream to write into, and the skeleton, listed after it, skins that copy.
//
// NoiseNode (class 0x73696F01, kind 66): its values are Vector3 amplitudes, rest (0, 0, 0).
//   UpdateMatrix: amplitude := value.
//   Deform(inputs, output, n, source): a = the source's amplitude when a NoiseNode source
//     is given, else its own; for every record j of the node's ranges in inputs[0],
//     output position j := input position j + (r1·k·a.x − a.x/2, r2·k·a.y − a.y/2,
//     r3·k·a.z − a.z/2), with r1, r2, r3 three successive KorvelRand draws (0 … 32767)
//     and k = 3.051851e-5 (1/32767 in single precision): each coordinate moves within
//     [−a/2, +a/2]. Three numbers are drawn per record even for a zero axis, so the
//     random sequence does not depend on the amplitude. Normals are not written; no
//     record past the vertex count of either stream is touched.
//
// NoiseTrack (class 0x73696F02, kind 67), a ModuleTrack, holds the current amplitude, read
// from its item's Vector3 (the frame count is 0xFFFFFF). Blend lerps the accumulator
// towards the amplitude: acc := acc × (1 − w) + amplitude × w, so tracks of equal weight
// give the mean amplitude. Compose, Relative and Rebase do nothing.
#pragma once

#include <cstdint>

#include "zebanimation/anim_node.h"
#include "zebanimation/anim_track.h"
#include "zebanimation/module_controller.h"
#include "zeblibs/3d/vector3.h"

class NoiseController : public ModuleController {
  public:
    NoiseController() = default;

    uint32_t GetClassId() const override { return kAnimClassNoiseController; }
    uint32_t GetKind() const override { return kAnimKindNoiseController; }
    uint32_t GetStage() const override { return kStageNoise; }
    uint32_t GetNodeClassId() const override { return kAnimClassNoiseNode; }
    uint32_t GetChannelCount() const override { return 1; }
    uint32_t GetChannelType(uint32_t /*index*/) const override { return kChannelRestVertices; }
    uint32_t GetOutputChannelType() const override { return kChannelRestVertices; }

  protected:
    ~NoiseController() override = default;
};

class NoiseNode : public AnimNode {
  public:
    NoiseNode() = default;

    uint32_t GetClassId() const override { return kAnimClassNoiseNode; }
    uint32_t GetKind() const override { return kAnimKindNoiseNode; }
    void Deform(VertexStream* const* inputs, VertexStream* output, uint32_t inputCount,
                AnimNode* parameterSource) override;
    void UpdateMatrix() override;
    void InitRestValue() override;

    const Vector3& GetAmplitude() const { return amplitude_; }

  protected:
    ~NoiseNode() override = default;

  private:
    Vector3 amplitude_ = {0.0f, 0.0f, 0.0f};
};

// The rest amplitude (0, 0, 0) and the blend of amplitudes (a lerp).
Vector3 NoiseRestAmplitude();
void BlendNoiseAmplitude(Vector3& accumulator, const Vector3& amplitude, float weight);

class NoiseTrack : public ModuleTrack<Vector3, NoiseRestAmplitude, BlendNoiseAmplitude> {
  public:
    NoiseTrack() = default;

    uint32_t GetClassId() const override { return kAnimClassNoiseTrack; }
    uint32_t GetKind() const override { return kAnimKindNoiseTrack; }
    uint32_t GetControllerClassId() const override { return kAnimClassNoiseController; }
    uint32_t GetControllerKind() const override { return kAnimKindNoiseController; }

    const Vector3& GetAmplitude() const { return CurrentValue(); }

  protected:
    ~NoiseTrack() override = default;
};

AnimObject* CreateNoiseController();
AnimObject* CreateNoiseNode();
AnimObject* CreateNoiseTrack();
