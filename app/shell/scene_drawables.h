// The extra objects a camera draws after the world: SceneColoredObject (a scene object
// with an active flag and an RGBA colour that draws itself with immediate-mode
// primitives), SceneLineList (coloured line segments) and SceneObjectList (the objects
// to draw, in order).
//
//   SceneObjectList extras;
//   SceneLineList* lines = new SceneLineList(nullptr);  // its own frame
//   lines->SetColor(255, 0, 0, 255);
//   lines->AddSegment(a, b);                            // red, whatever the colour later
//   extras.Add(lines);
//   camera->Render(window, &extras);                    // calls extras.RenderAll()
//
// The list does not own its objects. RenderAll runs inside a camera render: each active
// object's Render, in list order. A line list draws its segments through its frame's
// world matrix with depth test and depth write off (lines lie over everything) and
// leaves them off; the rest of the render turns them back on.
#pragma once

#include <cstdint>
#include <vector>

#include "app/shell/scene_object.h"
#include "engine/core/pipelines.h"
#include "zeblibs/3d/vector3.h"

class SceneColoredObject : public SceneObject {
  public:
    static constexpr SceneTypeRecord typeRecord{&SceneObject::typeRecord};

    // Active, colour (255, 255, 255, 255).
    explicit SceneColoredObject(SceneFrame* frame = nullptr) : SceneObject(frame) {}

    const SceneTypeRecord* GetTypeRecord() const override { return &typeRecord; }

    // Draws the object (inside a camera render); this base draws nothing. A status.
    virtual uint32_t Render() { return kStatusOk; }

    uint32_t SetColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
    bool IsActive() const { return active_; }
    void SetActive(bool active) { active_ = active; }

  protected:
    uint8_t red_ = 255;
    uint8_t green_ = 255;
    uint8_t blue_ = 255;
    uint8_t alpha_ = 255;

  private:
    bool active_ = true;
};

class SceneLineList : public SceneColoredObject {
  public:
    static constexpr SceneTypeRecord typeRecord{&SceneColoredObject::typeRecord};

    explicit SceneLineList(SceneFrame* frame = nullptr) : SceneColoredObject(frame) {}

    const SceneTypeRecord* GetTypeRecord() const override { return &typeRecord; }

    // Appends the segment a-b in the current colour (later colour changes keep it). 0.
    uint32_t AddSegment(const Vector3& a, const Vector3& b);
    // Removes every segment.
    void Clear() { vertices_.clear(); }
    // Two vertices per segment, in the frame's space.
    const std::vector<Immediate3DInputVertex>& GetVertices() const { return vertices_; }

    // Draws the segments as one line list: 0, also when there is none; kStatusFailed
    // when the vertices cannot be transformed.
    uint32_t Render() override;

  private:
    std::vector<Immediate3DInputVertex> vertices_;
};

class SceneObjectList {
  public:
    SceneObjectList() = default;
    SceneObjectList(const SceneObjectList&) = delete;
    SceneObjectList& operator=(const SceneObjectList&) = delete;
    virtual ~SceneObjectList() = default;

    // Appends the object (not owned).
    void Add(SceneColoredObject* object);
    // Removes every entry of the object.
    void Remove(SceneColoredObject* object);
    const std::vector<SceneColoredObject*>& GetObjects() const { return objects_; }
    // Each active object's Render, in list order.
    void RenderAll();

  private:
    std::vector<SceneColoredObject*> objects_;
};
