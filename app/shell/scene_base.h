// SceneBase: the root of the scene classes, the application's wrappers over engine
// objects. It carries the object's last error (an ErrorCode), an optional name, and a
// static type record per class for kind tests; this header also holds the scene error
// codes and their French texts.
//
// The class tree (each class's typeRecord points to its parent class's record):
//
//   SceneBase
//   ├── SceneObject            placed by a SceneFrame, registered in a SceneWorld
//   │   ├── SceneCamera
//   │   ├── SceneLight
//   │   ├── SceneBoundedObject  what SceneWorld::FindNearest can pick
//   │   │   └── SceneModel
//   │   └── SceneColoredObject
//   │       └── SceneLineList
//   ├── SceneFrame
//   ├── SceneWorld
//   ├── SceneGeometry
//   └── EngineApp (also answered by Application)
//
// A class of the tree declares its record and answers it:
//
//   class SceneLight : public SceneObject {
//     public:
//       static constexpr SceneTypeRecord typeRecord{&SceneObject::typeRecord};
//       const SceneTypeRecord* GetTypeRecord() const override { return &typeRecord; }
//   };
//   ...
//   if (object->IsKindOf(&SceneBoundedObject::typeRecord)) ...  // of the class or below
//
// A subclass that declares no record of its own answers its parent's (Application
// answers EngineApp's).
//
// Operations return a status (app/datafiles/error_code.h): 0 on success, the generic
// kStatusFailed (0x80000000) on failure, with the precise SceneErrorCode, where there is
// one, stored in the object's ErrorCode (GetError()). GetErrorText turns a code into its
// text: the shared texts first, then the scene texts for 0x80000001-0x80000013.
#pragma once

#include <cstdint>
#include <memory>

#include "app/datafiles/error_code.h"

// The codes a scene object stores in its ErrorCode (the failing operation returns
// kStatusFailed).
enum SceneErrorCode : uint32_t {
    SceneErrorEngineInit = 0x80000001,    // EngineInit failed
    SceneErrorPluginAttach = 0x80000002,  // attaching the world library failed
    SceneErrorEngineOpen = 0x80000003,    // EngineOpen failed
    SceneErrorEngineStart = 0x80000004,   // EngineStart failed
    SceneErrorWorldCreate = 0x80000005,   // an empty engine world could not be made
    SceneErrorImageFormats = 0x80000006,  // registering the image readers failed
    SceneErrorStreamOpen = 0x80000007,    // the world file could not be opened
    SceneErrorChunkMissing = 0x80000008,  // the world file holds no world chunk
    SceneErrorStreamRead = 0x80000009,    // the world could not be read
    SceneErrorNoCamera = 0x8000000A,      // rendering without an engine camera
    SceneErrorNotInWorld = 0x8000000B,    // rendering a camera that is in no world
    SceneErrorCameraClear = 0x8000000C,   // the camera clear failed
    SceneErrorBeginRender = 0x8000000D,   // the camera's begin render failed
    SceneErrorPresent = 0x8000000E,       // presenting the frame buffer failed
    SceneErrorObjectFrame = 0x8000000F,   // a SceneObject could not make its own frame
    SceneErrorFrameCreate = 0x80000010,   // a SceneFrame could not make its engine frame
    SceneErrorMorphRemove = 0x80000011,   // a morph target could not be removed
    SceneErrorMorphAdd = 0x80000012,      // a morph target could not be added
    SceneErrorFrameDetach = 0x80000013,   // the engine refused to detach a frame
    SceneErrorVideoMode = 0x80000014,     // the chosen video mode could not be set
};

// One static record per scene class; its address is the class's identity.
struct SceneTypeRecord {
    const SceneTypeRecord* parent;  // the parent class's record; null for SceneBase's

    constexpr const SceneTypeRecord* GetParent() const { return parent; }
};

class SceneBase {
  public:
    static constexpr SceneTypeRecord typeRecord{nullptr};

    SceneBase() = default;
    SceneBase(const SceneBase&) = delete;
    SceneBase& operator=(const SceneBase&) = delete;
    virtual ~SceneBase() = default;

    // The record of the object's class.
    virtual const SceneTypeRecord* GetTypeRecord() const { return &typeRecord; }
    // True when the object's class is the record's class or derives from it (false for
    // a null record).
    bool IsKindOf(const SceneTypeRecord* record) const;

    // Replaces the name by a copy of the string (null: no name). kStatusFailed, and no
    // name, when the copy cannot be allocated.
    uint32_t SetName(const char* name);
    // The name, or null.
    const char* GetName() const { return name_.get(); }

    // The last error; 0 when none was stored.
    ErrorCode& GetError() { return error_; }
    const ErrorCode& GetError() const { return error_; }

    // The text of a code: the shared text of ErrorCode::GetErrorText ("Erreur inconnue"
    // for codes it does not know), replaced by the scene text for 0x80000001-0x80000013.
    // 0x80000014 has no text of its own. The texts are UTF-8, as written.
    static void GetErrorText(uint32_t code, const char** text);

  protected:
    // Stores the code and returns kStatusFailed, the status of a failure with a code.
    uint32_t Fail(uint32_t code) {
        error_.SetCode(code);
        return kStatusFailed;
    }

  private:
    ErrorCode error_;
    std::unique_ptr<char[]> name_;
};
