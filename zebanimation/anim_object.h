// AnimObject: the root of the animation framework's object model, with the class ids and
// kinds of every animation class.
//
// Every animation object is a controller, a node or a track (AnimCategory), created by
// class id from the class registry (anim_class_registry.h) and given back with Release,
// never with delete (the destructor is protected): a pooled object goes back to its
// pool slot, any other is destroyed and freed.
//
// Class ids: the five core classes are 513-517. A module class id is the module's
// three-letter code in the top 24 bits ('sio' noise, 'xel' soft body, 'ii5' inverse
// kinematics, as big-endian numbers) and the category in the low byte.
// Kinds: the module's base (core 0, 'sio' 64, 'xel' 80, 'ii5' 96) plus 1 for a controller,
// 2 for a node, 3 for a track; every core track has kind 3.
#pragma once

#include <cstdint>

class ObjectPool;

enum AnimCategory : uint32_t {
    AnimCategoryController = 0,
    AnimCategoryNode = 1,
    AnimCategoryTrack = 2,
};

inline constexpr uint32_t kAnimModuleNoise = 0x73696F;     // 's' 'i' 'o'
inline constexpr uint32_t kAnimModuleSoftBody = 0x78656C;  // 'x' 'e' 'l'
inline constexpr uint32_t kAnimModuleIk = 0x696935;        // 'i' 'i' '5'

inline constexpr uint32_t kAnimKindBaseCore = 0;
inline constexpr uint32_t kAnimKindBaseNoise = 64;
inline constexpr uint32_t kAnimKindBaseSoftBody = 80;
inline constexpr uint32_t kAnimKindBaseIk = 96;

constexpr uint32_t AnimModuleClassId(uint32_t module, AnimCategory category) {
    return module << 8 | category;
}

constexpr uint32_t AnimKind(uint32_t base, AnimCategory category) {
    return base + 1 + category;
}

inline constexpr uint32_t kAnimClassSkeletonController = 513;
inline constexpr uint32_t kAnimClassSkinBone = 514;
inline constexpr uint32_t kAnimClassKeyframeTrack = 515;
inline constexpr uint32_t kAnimClassPoseTrack = 516;
inline constexpr uint32_t kAnimClassSplineKeyframeTrack = 517;
inline constexpr uint32_t kAnimClassNoiseController =
    AnimModuleClassId(kAnimModuleNoise, AnimCategoryController);
inline constexpr uint32_t kAnimClassNoiseNode =
    AnimModuleClassId(kAnimModuleNoise, AnimCategoryNode);
inline constexpr uint32_t kAnimClassNoiseTrack =
    AnimModuleClassId(kAnimModuleNoise, AnimCategoryTrack);
inline constexpr uint32_t kAnimClassSoftBodyController =
    AnimModuleClassId(kAnimModuleSoftBody, AnimCategoryController);
inline constexpr uint32_t kAnimClassSoftBodyNode =
    AnimModuleClassId(kAnimModuleSoftBody, AnimCategoryNode);
inline constexpr uint32_t kAnimClassSoftBodyTrack =
    AnimModuleClassId(kAnimModuleSoftBody, AnimCategoryTrack);
inline constexpr uint32_t kAnimClassIkController =
    AnimModuleClassId(kAnimModuleIk, AnimCategoryController);
inline constexpr uint32_t kAnimClassIkChainNode =
    AnimModuleClassId(kAnimModuleIk, AnimCategoryNode);
inline constexpr uint32_t kAnimClassIkTargetTrack =
    AnimModuleClassId(kAnimModuleIk, AnimCategoryTrack);

inline constexpr uint32_t kAnimKindSkeletonController =
    AnimKind(kAnimKindBaseCore, AnimCategoryController);
inline constexpr uint32_t kAnimKindSkeletonNode = AnimKind(kAnimKindBaseCore, AnimCategoryNode);
inline constexpr uint32_t kAnimKindTransformTrack = AnimKind(kAnimKindBaseCore, AnimCategoryTrack);
inline constexpr uint32_t kAnimKindNoiseController =
    AnimKind(kAnimKindBaseNoise, AnimCategoryController);
inline constexpr uint32_t kAnimKindNoiseNode = AnimKind(kAnimKindBaseNoise, AnimCategoryNode);
inline constexpr uint32_t kAnimKindNoiseTrack = AnimKind(kAnimKindBaseNoise, AnimCategoryTrack);
inline constexpr uint32_t kAnimKindSoftBodyController =
    AnimKind(kAnimKindBaseSoftBody, AnimCategoryController);
inline constexpr uint32_t kAnimKindSoftBodyNode = AnimKind(kAnimKindBaseSoftBody, AnimCategoryNode);
inline constexpr uint32_t kAnimKindSoftBodyTrack =
    AnimKind(kAnimKindBaseSoftBody, AnimCategoryTrack);
inline constexpr uint32_t kAnimKindIkController = AnimKind(kAnimKindBaseIk, AnimCategoryController);
inline constexpr uint32_t kAnimKindIkChainNode = AnimKind(kAnimKindBaseIk, AnimCategoryNode);
inline constexpr uint32_t kAnimKindIkTargetTrack = AnimKind(kAnimKindBaseIk, AnimCategoryTrack);

class AnimObject {
  public:
    AnimObject(const AnimObject&) = delete;
    AnimObject& operator=(const AnimObject&) = delete;

    // Gives the object back: destroyed and freed. Pooled classes override it with
    // ReleaseFrom(their pool).
    virtual void Release();
    virtual uint32_t GetClassId() const = 0;
    virtual uint32_t GetKind() const = 0;
    virtual uint32_t GetCategory() const = 0;

  protected:
    AnimObject() = default;
    virtual ~AnimObject() = default;

    // Destroys the object in its slot when it lies in the pool (the slot becomes free),
    // otherwise destroys and frees it.
    void ReleaseFrom(ObjectPool& pool);
};
