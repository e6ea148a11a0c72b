#include <algorithm>
#include <memory>

#include "zebanimation/object_pool.h"
#include "zebanimation/skeleton.h"
#include "zebanimation/skeleton_source.h"
#include "zebanimation/vertex_stream.h"

ObjectPool& SkinBonePool() {
    static ObjectPool pool(sizeof(SkinBone), alignof(SkinBone));
    return pool;
}

AnimObject* CreateSkinBone() {
    return PoolNew<SkinBone>(SkinBonePool());
}

void SkinBone::Release() {
    ReleaseFrom(SkinBonePool());
}

void SkinBone::UpdateMatrix() {
    const auto* third = static_cast<const Transform*>(GetThirdValue());
    if (third == nullptr) {
        return;
    }
    matrix_ = Matrix3x4::FromQuaternion(third->rotation);
    matrix_.m[9] = third->position.x;
    matrix_.m[10] = third->position.y;
    matrix_.m[11] = third->position.z;
}

void SkinBone::InitRestValue() {
    const AnimTrack* provider = GetProvider();
    if (provider == nullptr || restValue_ == nullptr) {
        return;
    }
    const AnimController* controller = GetController();
    SkeletonSource* source = controller != nullptr ? controller->GetSource() : nullptr;
    // The answer is ours to delete; a bone the character does not know rests at the
    // identity.
    const std::unique_ptr<Transform> answer(
        source != nullptr
            ? static_cast<Transform*>(source->Query(QueryBoneRest, QueryValue(GetNameHash())))
            : nullptr);
    Transform identity;
    Transform::SetIdentity(identity);
    provider->CopyValue(restValue_, answer != nullptr ? answer.get() : &identity);
}

void SkinBone::Deform(VertexStream* const* inputs, VertexStream* output, uint32_t inputCount,
                      AnimNode* parameterSource) {
    const VertexStream* source = DeformSource(inputs, output, inputCount);
    if (source == nullptr) {
        return;
    }
    const VertexStream& rest = *source;
    // A copy, captured by value: the output records are floats too, so through a
    // reference the compiler would reload the matrix after every record it writes.
    const Matrix3x4 m =
        parameterSource != nullptr && parameterSource->GetClassId() == kAnimClassSkinBone
            ? static_cast<const SkinBone*>(parameterSource)->matrix_
            : matrix_;
    const VertexRecord* in = rest.data;
    VertexRecord* out = output->data;
    ForEachBoneRecord(*rest.ranges, GetNameHash(), std::min(rest.vertexCount, output->vertexCount),
                      [m, in, out](uint32_t j) {
                          // Read whole before out[j], which may alias it.
                          const VertexRecord record = in[j];
                          out[j].position = Matrix3x4::TransformPoint(m, record.position);
                          out[j].normal = Matrix3x4::RotateVector(m, record.normal);
                      });
}
