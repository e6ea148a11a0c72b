/*
 * Draws a geometry through an engine instance and answers picking and bounds queries about it. The
 * constructor marks the model valid only once the instance exists and is bound to both geometry
 * and frame, and the destructor's engine work depends on that flag. Alpha and bounding box go
 * straight to the geometry and work without an instance, while flags and picking need one.
 */
#include "app/shell/scene_model.h"

#include "app/shell/scene_frame.h"
#include "app/shell/scene_geometry.h"
#include "app/shell/scene_world.h"
#include "engine/world/collision.h"
#include "engine/world/geometry.h"
#include "engine/world/model_instances.h"
#include "engine/world/world_link.h"

namespace {

// Keeps the smallest line parameter of the triangles met; the walk goes on.
TriangleHit* KeepNearestHit(Intersection*, TriangleHit* hit, float parameter, void* data) {
    // data points at the local best in DistanceToLine. Parameters 0.7, 0.3 and 0.5, met in that
    // order, leave 0.3.
    float* best = static_cast<float*>(data);
    if (parameter < *best)
        *best = parameter;
    return hit;
}

World* EngineWorldOf(SceneWorld* world) {
    return world != nullptr ? world->GetEngineWorld() : nullptr;
}

}  // namespace

SceneModel::SceneModel(SceneFrame* frame, SceneGeometry* geometry)
    : SceneBoundedObject(frame), geometry_(geometry) {
    const bool framed = IsValid();
    // Cleared first, so each early return leaves the model invalid. framed keeps the base result;
    // when it is true, GetFrame() below is not null.
    SetValid(false);
    if (!framed || geometry == nullptr || geometry->GetEngineGeometry() == nullptr)
        return;
    instance_ = ModelInstanceCreate();
    if (instance_ == nullptr)
        return;
    Frame* engineFrame = GetFrame()->GetEngineFrame();
    if (ModelInstanceSetGeometry(instance_, geometry->GetEngineGeometry(), 0) == nullptr ||
        engineFrame == nullptr || ModelInstanceSetFrame(instance_, engineFrame) == nullptr) {
        // An instance that cannot be drawn would only leak: it goes.
        ModelInstanceDestroy(instance_);
        instance_ = nullptr;
        return;
    }
    SetInstanceFlags(kDefaultInstanceFlags);
    SetValid(true);
}

SceneModel::~SceneModel() {
    if (IsValid() && instance_ != nullptr) {
        // The world has to be read before the base destructor clears it. The Lock that follows
        // uses geometry_, which is why the geometry must still exist here.
        if (World* world = EngineWorldOf(GetWorld()))
            WorldRemoveModelInstance(world, instance_);
        geometry_->Lock(GeometryLockAll);
        ModelInstanceDestroy(instance_);
    }
}

uint32_t SceneModel::SetFrame(SceneFrame* frame) {
    // The instance moves to the new frame before the base call, which may delete an auto-delete
    // frame left empty.
    if (instance_ != nullptr && frame != nullptr && frame->GetEngineFrame() != nullptr)
        ModelInstanceSetFrame(instance_, frame->GetEngineFrame());
    return SceneObject::SetFrame(frame);
}

uint32_t SceneModel::AddToWorld(SceneWorld* world) {
    if (SceneObject::AddToWorld(world) != kStatusOk)
        return kStatusFailed;
    World* engineWorld = EngineWorldOf(world);
    // The base call has already listed the model, and a failure from here on does not take it off.
    // A missing instance stores the same error as a missing engine world.
    if (engineWorld == nullptr || instance_ == nullptr)
        return Fail(SceneErrorNotInWorld);
    return WorldAddModelInstance(engineWorld, instance_) == engineWorld ? kStatusOk : kStatusFailed;
}

uint32_t SceneModel::SetInstanceFlags(uint8_t flags) {
    if (instance_ == nullptr)
        return kStatusFailed;
    // Replaces the whole byte, so bits left out are cleared: passing 4 keeps the model drawn but
    // ends collision.
    instance_->object.header.flags = flags;
    ++instance_->changeCount;
    return kStatusOk;
}

uint32_t SceneModel::SetAlpha(uint8_t alpha) {
    Geometry* geometry = geometry_ != nullptr ? geometry_->GetEngineGeometry() : nullptr;
    // Having nothing to tint counts as success.
    if (geometry == nullptr)
        return kStatusOk;
    const int32_t count = GeometryGetMaterialCount(geometry);
    for (int32_t i = 0; i < count; ++i) {
        if (Material* material = GeometryGetMaterial(geometry, i))
            material->colour.alpha = alpha;
    }
    return kStatusOk;
}

uint32_t SceneModel::GetBoundingBox(BBox* out) {
    constexpr float kLargest = SceneDistanceNone;
    // Starts inverted so that the first vertex sets both corners. Vertices (1, 2, 3) and (-1, 5,
    // 0) give minimum (-1, 2, 0) and maximum (1, 5, 3).
    out->max = {-kLargest, -kLargest, -kLargest};
    out->min = {kLargest, kLargest, kLargest};
    Vec3* positions = nullptr;
    if (geometry_ == nullptr || geometry_->GetVertexPositions(&positions) != kStatusOk)
        return kStatusOk;
    const int32_t count = geometry_->GetVertexCount();
    for (int32_t i = 0; i < count; ++i)
        BBoxAddPoint(out, &positions[i]);
    return kStatusOk;
}

float SceneModel::DistanceToLine(const Line& line) {
    float best = SceneDistanceNone;
    if (instance_ == nullptr)
        return best;
    // A result of -1 means the line misses the sphere, which spares the walk over the triangles.
    if (IntersectLineSphere(&line, ModelInstanceGetWorldBoundingSphere(instance_)) == -1.0f)
        return best;
    Intersection query{};
    query.line = line;
    query.type = IntersectionTypeLine;
    ModelInstanceForAllTriangleIntersections(instance_, &query, KeepNearestHit, &best);
    return best;
}
