// SceneWorld: one engine World, read from a BSP world file or made empty around a box,
// with its origin and the list of SceneObjects registered in it; it finds the bounded
// object nearest along a line (picking).
//
//   SceneWorld* world = new SceneWorld("Resources/Scenes/village.bsp", "Resources/Textures/");
//   if (world->GetError().IsError()) ...  // SceneErrorStreamOpen, ChunkMissing, StreamRead
//   camera->AddToWorld(world);            // SceneObject::AddToWorld lists the object here
//   SceneBoundedObject* hit = world->FindNearest(line);
//   delete world;                         // destroys the engine world it made
//
// The origin is a copy of the engine world's (WorldGetOrigin): engine coordinates are
// application coordinates plus the origin, which root SceneFrames add to their
// positions. A world that failed has no engine world and origin (0, 0, 0); objects can
// still register in it, and their subclasses then skip their engine calls.
//
// Destroying the world tells the objects still registered: their world becomes null
// (the engine world's destruction has already untied their engine objects).
#pragma once

#include <vector>

#include "app/shell/scene_base.h"
#include "engine/core/math.h"
#include "zeblibs/3d/vector3.h"

struct World;
class SceneBoundedObject;
class SceneObject;

class SceneWorld : public SceneBase {
  public:
    static constexpr SceneTypeRecord typeRecord{&SceneBase::typeRecord};

    // Reads the world chunk of the file at path; the textures its materials name are
    // looked up in textureFolder (it becomes the image search path). A texture that cannot
    // be read is named once on standard error (LoadReport); its materials go without.
    SceneWorld(const char* path, const char* textureFolder);
    // An empty engine world around the box (SceneErrorWorldCreate when it cannot be made).
    explicit SceneWorld(const BBox& box);
    ~SceneWorld() override;

    const SceneTypeRecord* GetTypeRecord() const override { return &typeRecord; }

    World* GetEngineWorld() const { return engineWorld_; }
    Vector3& GetOrigin(Vector3& out) const;
    // True when the engine world was made (the destructor destroys it only then).
    bool IsValid() const { return valid_; }

    // The registered objects, in registration order. SceneObject::AddToWorld and
    // RemoveFromWorld call these; nothing else should.
    void AddObject(SceneObject* object);
    // Removes the object's first entry.
    void RemoveObject(SceneObject* object);
    const std::vector<SceneObject*>& GetObjects() const { return objects_; }

    // The registered bounded object with the smallest DistanceToLine, or null. An object
    // answering the largest float (the line misses it) is never chosen; of equal
    // distances the earlier object wins.
    SceneBoundedObject* FindNearest(const Line& line) const;

  private:
    // Takes the origin from the engine world and marks the world valid.
    void Adopt(World* world);

    Vector3 origin_{0.0f, 0.0f, 0.0f};
    World* engineWorld_ = nullptr;
    std::vector<SceneObject*> objects_;
    bool valid_ = false;
};
