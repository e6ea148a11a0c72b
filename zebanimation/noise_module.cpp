/*
 * Creates the noise objects and jitters vertex positions by random offsets. A node's animated
 * value reaches Deform only through amplitude_, which UpdateMatrix caches, so UpdateMatrix has to
 * run first for a new amplitude to take effect. The offsets are added to the input positions, so
 * they do not build up in the output unless both streams share their records.
 */
#include "zebanimation/noise_module.h"

#include <algorithm>
#include <new>

#include "platform/base/random.h"
#include "zebanimation/param_block.h"
#include "zebanimation/vertex_stream.h"

namespace {

const Vector3& AsVector(const void* value) {
    return *static_cast<const Vector3*>(value);
}

// One coordinate's offset: a draw scaled into [0, a], less half the amplitude.
float NoiseOffset(float amplitude, float half) {
    // With amplitude 4 and half 2, a draw of 0 gives −2 and a draw of 32767 gives about +2.
    return static_cast<float>(KorvelRand()) * kRandomUnitScale * amplitude - half;
}

}  // namespace

AnimObject* CreateNoiseController() {
    // The nothrow form makes this and the two functions below return null when memory runs out.
    return new (std::nothrow) NoiseController();
}

AnimObject* CreateNoiseNode() {
    return new (std::nothrow) NoiseNode();
}

AnimObject* CreateNoiseTrack() {
    return new (std::nothrow) NoiseTrack();
}

// ---------------------------------------------------------------------------------------
// NoiseNode

void NoiseNode::UpdateMatrix() {
    // Without a value the node keeps its previous amplitude.
    if (const void* value = GetValue()) {
        amplitude_ = AsVector(value);
    }
}

void NoiseNode::InitRestValue() {
    const AnimTrack* provider = GetProvider();
    if (provider != nullptr && restValue_ != nullptr) {
        const Vector3 still(0.0f, 0.0f, 0.0f);
        // NoiseTrack's CopyValue reads the source as a Vector3, so the value passed must have
        // exactly that type.
        provider->CopyValue(restValue_, &still);
    }
}

void NoiseNode::Deform(VertexStream* const* inputs, VertexStream* output, uint32_t inputCount,
                       AnimNode* parameterSource) {
    const VertexStream* source = DeformSource(inputs, output, inputCount);
    if (source == nullptr) {
        return;
    }
    const VertexStream& rest = *source;
    // The class id is checked before the cast; a source of another class leaves the node's own
    // amplitude in use.
    const Vector3 a =
        parameterSource != nullptr && parameterSource->GetClassId() == kAnimClassNoiseNode
            ? static_cast<const NoiseNode*>(parameterSource)->amplitude_
            : amplitude_;
    const Vector3 half = a * 0.5f;
    const VertexRecord* in = rest.data;
    VertexRecord* out = output->data;
    ForEachBoneRecord(*rest.ranges, GetNameHash(), std::min(rest.vertexCount, output->vertexCount),
                      [&](uint32_t j) {
                          // Working on a copy keeps the result right even when input and output
                          // are the same records.
                          Vector3 position = in[j].position;
                          // Three draws for every record, in x, y, z order.
                          position.x += NoiseOffset(a.x, half.x);
                          position.y += NoiseOffset(a.y, half.y);
                          position.z += NoiseOffset(a.z, half.z);
                          out[j].position = position;
                      });
}

// ---------------------------------------------------------------------------------------
// NoiseTrack

Vector3 NoiseRestAmplitude() {
    return Vector3(0.0f, 0.0f, 0.0f);
}

void BlendNoiseAmplitude(Vector3& accumulator, const Vector3& amplitude, float weight) {
    // From 0 towards 8 with weight 0.25 the accumulator becomes 2.
    accumulator = Vector3::Lerp(accumulator, amplitude, weight);
}
