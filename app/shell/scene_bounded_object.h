// SceneBoundedObject: the abstract base of the scene objects that SceneWorld::FindNearest
// can pick (the models). It adds no field to SceneObject, only two questions:
//
//   GetBoundingBox(out): the object's box, in its own (model) space; a status.
//   DistanceToLine(line): the smallest line parameter (0 at the start, 1 at the end) at
//     which the line meets the object, or SceneDistanceNone when it misses it.
#pragma once

#include <cstdint>
#include <limits>

#include "app/shell/scene_object.h"
#include "engine/core/math.h"

// The distance of a line that misses: the largest finite float (3.4028235e38).
inline constexpr float SceneDistanceNone = std::numeric_limits<float>::max();

class SceneBoundedObject : public SceneObject {
  public:
    static constexpr SceneTypeRecord typeRecord{&SceneObject::typeRecord};

    explicit SceneBoundedObject(SceneFrame* frame = nullptr) : SceneObject(frame) {}

    const SceneTypeRecord* GetTypeRecord() const override { return &typeRecord; }

    virtual uint32_t GetBoundingBox(BBox* out) = 0;
    virtual float DistanceToLine(const Line& line) = 0;
};
