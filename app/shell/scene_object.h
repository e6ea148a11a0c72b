// SceneObject: a scene object placed by a SceneFrame and registered in a SceneWorld;
// the base of the camera, the light and the bounded objects (models).
//
//   SceneObject* object = new SceneCamera(..., nullptr);  // no frame: one of its own
//   object->AddToWorld(world);        // listed in the world, frame set to its origin
//   object->GetFrame()->SetPosition(1.0f, 2.0f, 3.0f);
//   delete object;                    // leaves the world and its frame
//
// Construction with a null frame gives the object an auto-delete frame of its own
// (SceneFrame::Create(true, nullptr)), which lives exactly as long as its last object.
// When that frame cannot be made the object stores SceneErrorObjectFrame and stays
// invalid, without a frame. Destruction leaves the world, then detaches from the frame.
//
// The virtual operations are the places where subclasses bind their engine objects:
// SetFrame (the engine object follows the new frame) and AddToWorld (the engine object
// joins the engine world); both call the base version. RemoveFromWorld only takes the
// object off the world's list; subclasses untie their engine objects in their
// destructors. The constructor calls the base SetFrame, so a subclass binds its engine
// object to the frame in its own constructor.
//
// A SceneFrame or SceneWorld destroyed before its objects tells them: their frame or
// world becomes null.
#pragma once

#include <cstdint>

#include "app/shell/scene_base.h"

class SceneFrame;
class SceneWorld;

class SceneObject : public SceneBase {
  public:
    static constexpr SceneTypeRecord typeRecord{&SceneBase::typeRecord};

    explicit SceneObject(SceneFrame* frame = nullptr);
    ~SceneObject() override;

    const SceneTypeRecord* GetTypeRecord() const override { return &typeRecord; }

    // Moves the object to another frame: detached from the old one (an auto-delete frame
    // left empty deletes itself), attached to the new one (null: no frame). The object's
    // own frame returns at once. 0.
    virtual uint32_t SetFrame(SceneFrame* frame);
    // Registers the object in the world (after leaving the one it is in) and sets its
    // frame's world origin. kStatusFailed, no code, without a frame or world.
    virtual uint32_t AddToWorld(SceneWorld* world);
    // Takes the object off its world's list. 0.
    virtual uint32_t RemoveFromWorld();

    SceneFrame* GetFrame() const { return frame_; }
    SceneWorld* GetWorld() const { return world_; }
    // True after a successful construction.
    bool IsValid() const { return valid_; }

  protected:
    // Subclasses whose engine object could not be made or bound mark the object invalid.
    void SetValid(bool valid) { valid_ = valid; }

  private:
    friend class SceneFrame;
    friend class SceneWorld;
    // Called by a frame or world that is being destroyed.
    void ForgetFrame() { frame_ = nullptr; }
    void ForgetWorld() { world_ = nullptr; }

    SceneFrame* frame_ = nullptr;
    SceneWorld* world_ = nullptr;
    bool valid_ = false;
};
