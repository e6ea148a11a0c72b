// CharacterController: the state machine that makes one SkinnedCharacter stand, walk along
// paths planned on a Floor, and grip an object with inverse kinematics.
//
// States (CharacterState) and the animation played on entering them: 0 initial and after a
// grip (none), 1 standing, 2 starting to walk, 3 walking, 4 arrived at the target without
// walking (none), 7 gripping. SetAnimation registers one ".ant" per state; a state without
// one keeps the current animation (PlayAnimation refuses the missing index).
//
// StartPath(goal): a path from the face under the character's model to the goal, found
// with clearance 25 and smoothed in steps of 50, is followed at 0.14 floor units per ms.
// GoTo(object) walks to the point under the object. GoToTarget(target, walk, spine) holds
// the target (ignored while one is held) and walks to it, or with walk false arrives at
// once (state 4). KeepFix(target) adds the "keepfix.ik" blocks; ReleaseIk removes and frees
// them.
//
// Update(t), once per frame with the total time in ms:
//   1. gripping: when the grip animation has finished (or never started), the grip blocks
//      are removed and freed, the target dropped and the state becomes 0 (the next update
//      stands); otherwise the last grip block's point follows the target:
//      T − C + (23.8661, −22.452, 109.963), T and C the target's and the model's positions.
//   2. not moving: state 0 stands; a held target starts the grip from states 1 to 4
//      (face heading 0, one block per record of "test.ik" or "testspine.ik", the grip
//      animation, its ".msg" events added once per animation block); states 3 and 4 stand.
//   3. moving: state 1 enters 2, then 2 enters 3 once the current animation finished; the
//      walker advances by the elapsed time × speed; at the path's end moving stops,
//      otherwise the model goes to the walker's point lifted onto its face (keeping its z
//      where the face has no height) and faces the way ahead: a point more than 1.0 further
//      along the path, heading atan2(a.x − q.x, −(a.y − q.y)) in degrees (0 along −y, 90
//      along +x); with less than that left the heading stays.
//   4. the skin is updated in the time of the current animation (0 at each state change).
//
// The grip and keep-fix blocks are separate lists, each freed when its use ends, so no
// sequence of grips, fixes and releases leaves blocks behind in the player. The character
// and the floor must outlive the controller (its destructor frees the blocks it still holds).
//
// The ".ik" and ".msg" files are read when a command asks for them, long after start-up.
// One that fails (missing, empty, refused by its reader, or stating no record) leaves the
// command to go on without it, and goes to the handler given to SetFileFailureHandler, the
// first time that file fails in the controller's life only: a key held over many frames,
// or grips repeated, read it again without a word. The handler gets the reader's failing
// line (ReadIkFile's result; ReadMessageFile's failedLine), 0 when the file gave nothing
// and named no line. The controller prints nothing: its caller says what failed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/navigation/floor.h"
#include "app/navigation/path.h"
#include "zebanimation/text_data_readers.h"

class PlacedObject;
class SkinnedCharacter;
struct ParamBlock;

enum CharacterState : int32_t {
    CharacterInitial = 0,
    CharacterStanding = 1,
    CharacterStartingWalk = 2,
    CharacterWalking = 3,
    CharacterArrived = 4,
    CharacterGripping = 7,
};

// The files the grip and the keep-fix read, relative to the working folder.
inline constexpr const char* kGripIkFile = "Resources/IK/test.ik";
inline constexpr const char* kGripSpineIkFile = "Resources/IK/testspine.ik";
inline constexpr const char* kGripMessageFile = "Resources/IK/test.msg";
inline constexpr const char* kKeepFixIkFile = "Resources/IK/keepfix.ik";

// A file read on a command failed: its path (one of the four above) and the line on
// which its reader stopped, 0 when none was named.
using SetUpFileFailureHandler = std::function<void(const char* path, int32_t line)>;

class CharacterController {
  public:
    static constexpr float kPathClearance = 25.0f;
    static constexpr float kSmoothingStep = 50.0f;
    static constexpr float kWalkingSpeed = 0.14f;  // floor units per ms
    static constexpr float kLookAhead = 1.0f;
    // Where the grip point sits relative to the target, in the character's frame.
    static constexpr float kGripOffset[3] = {23.8661f, -22.452f, 109.963f};

    CharacterController(SkinnedCharacter* character, Floor* floor);
    virtual ~CharacterController();
    CharacterController(const CharacterController&) = delete;
    CharacterController& operator=(const CharacterController&) = delete;

    // 0, or 0x80000000 when the animation cannot be added; a state keeps its first one.
    uint32_t SetAnimation(const char* path, int32_t state);
    int32_t FindAnimation(int32_t state) const;

    void StartPath(FloorPoint& goal);
    void GoTo(PlacedObject* object);
    void GoToTarget(PlacedObject* target, bool walk, bool spine);
    void KeepFix(PlacedObject* target);
    void ReleaseIk();
    uint32_t Update(uint32_t time);

    void SetFileFailureHandler(SetUpFileFailureHandler handler) {
        onFileFailure_ = std::move(handler);
    }

    // What the tests and the program's displays look at.
    int32_t GetState() const { return state_; }
    bool IsMoving() const { return moving_; }
    bool HasTarget() const { return hasTarget_; }
    bool IsIkFixed() const { return ikFixed_; }
    const PathWalker& GetWalker() const { return walker_; }
    const Path& GetPath() const { return path_; }
    const std::vector<ParamBlock*>& GetGripBlocks() const { return gripBlocks_; }
    const std::vector<ParamBlock*>& GetKeepFixBlocks() const { return keepFixBlocks_; }

  private:
    void Face(float degrees);
    void EnterState(int32_t state, uint32_t time);
    // Reads an ".ik" file into blocks added to the character; the payload of the last
    // block made, null when the file gave no record.
    IkTargetDef* AddIkBlocks(const char* path, std::vector<ParamBlock*>& blocks);
    void FreeIkBlocks(std::vector<ParamBlock*>& blocks);
    // Hands a failed read up, the first time that file fails.
    void FileFailed(const char* path, int32_t line);
    void StartGrip(uint32_t time);
    // Step 1 of Update; true when the grip ended in this update.
    bool UpdateGrip();
    void Walk(uint32_t time);

    SkinnedCharacter* character_;
    int32_t state_ = CharacterInitial;
    Path path_;
    PathWalker walker_;
    std::vector<std::pair<int32_t, int32_t>> animations_;  // (state, animation index)
    bool moving_ = false;
    Floor* floor_;
    uint32_t animationStart_ = 0;
    uint32_t lastUpdate_ = 0;
    bool hasTarget_ = false;
    PlacedObject* target_ = nullptr;
    std::vector<ParamBlock*> gripBlocks_;     // owned while the grip lasts
    std::vector<ParamBlock*> keepFixBlocks_;  // owned until ReleaseIk
    IkTargetDef* gripPoint_ = nullptr;        // payload of the last grip block
    bool gripPlaying_ = false;                // the grip animation did start
    bool ikFixed_ = false;
    bool spine_ = false;
    SetUpFileFailureHandler onFileFailure_;
    std::vector<std::string> failedFiles_;  // named already
};
