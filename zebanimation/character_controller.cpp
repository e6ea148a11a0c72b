#include "zebanimation/character_controller.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "app/datafiles/error_code.h"
#include "zebanimation/anim_track.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/param_block.h"
#include "zebanimation/placed_object.h"
#include "zebanimation/skinned_character.h"

namespace {

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// The heading that faces from q towards a: 0 along −y, 90 along +x (the model faces −y
// and +x is its left).
float HeadingTowards(const FloorPoint& a, const Vector3& q) {
    return float(std::atan2(a.x - q.x, -(a.y - q.y)) * kDegreesPerRadian);
}

}  // namespace

CharacterController::CharacterController(SkinnedCharacter* character, Floor* floor)
    : character_(character), floor_(floor) {}

CharacterController::~CharacterController() {
    // The character outlives its controller: the blocks leave its player before they go.
    FreeIkBlocks(gripBlocks_);
    FreeIkBlocks(keepFixBlocks_);
}

uint32_t CharacterController::SetAnimation(const char* path, int32_t state) {
    if (FindAnimation(state) != -1) {
        return kStatusOk;
    }
    const int32_t index = character_->AddAnimation(path);
    if (index == -1) {
        return kStatusFailed;
    }
    animations_.emplace_back(state, index);
    return kStatusOk;
}

int32_t CharacterController::FindAnimation(int32_t state) const {
    for (const auto& [registered, index] : animations_) {
        if (registered == state) {
            return index;
        }
    }
    return -1;
}

void CharacterController::Face(float degrees) {
    character_->GetSceneModel()->SetRotationAxis(Vector3(0.0f, 0.0f, 1.0f), degrees);
}

void CharacterController::EnterState(int32_t state, uint32_t time) {
    animationStart_ = time;
    character_->PlayAnimation(FindAnimation(state));
    state_ = state;
}

// ---------------------------------------------------------------------------------------
// Walking

void CharacterController::StartPath(FloorPoint& goal) {
    const Vector3 at = character_->GetSceneModel()->GetFramePosition();
    FloorPoint from{};
    floor_->FindFaceUnder(Vector2(at.x, at.y), from);
    path_.Clear();
    // A failed search leaves the path empty: the walk then ends at once and the character stays.
    floor_->FindPathWithClearance(from, goal, path_, kPathClearance);
    floor_->SmoothPath(path_, kSmoothingStep, kPathClearance);
    walker_.SetPath(&path_);
    moving_ = true;
}

void CharacterController::GoTo(PlacedObject* object) {
    const Vector3 at = object->GetFramePosition();
    FloorPoint goal{};
    floor_->FindFaceUnder(Vector2(at.x, at.y), goal);
    StartPath(goal);
}

void CharacterController::Walk(uint32_t time) {
    if (state_ == CharacterStanding) {
        EnterState(CharacterStartingWalk, time);
    }
    if (state_ == CharacterStartingWalk && character_->IsAnimationFinished()) {
        EnterState(CharacterWalking, time);
    }
    const bool goesOn = walker_.Advance(float(time - lastUpdate_) * kWalkingSpeed);
    FloorPoint p{};
    if (walker_.GetPosition(p) != kStatusOk) {
        moving_ = false;
        return;
    }
    PlacedObject* model = character_->GetSceneModel();
    Vector3 q;
    if (floor_->ProjectOnFace(p, q) != kStatusOk) {
        // Off the floor (or on a wall): follow the path at the height already reached.
        q = Vector3(p.x, p.y, model->GetFramePosition().z);
    }
    model->SetFramePosition(q);
    if (!goesOn) {
        // The end is reached: the walker stops on the path's last point, and so does the
        // character, whatever part of the step was left (else it would stop up to a
        // frame's walk short, farther at lower frame rates).
        moving_ = false;
        return;
    }

    // Face a point more than the look-ahead further on; near the end keep the heading.
    PathWalker ahead = walker_;
    const float distance = walker_.GetDistance();
    while (ahead.NextSegment()) {
        if (ahead.GetDistance() > distance + kLookAhead) {
            FloorPoint a{};
            ahead.GetPosition(a);
            Face(HeadingTowards(a, q));
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Gripping

void CharacterController::GoToTarget(PlacedObject* target, bool walk, bool spine) {
    if (hasTarget_) {
        return;
    }
    target_ = target;
    spine_ = spine;
    const Vector3 at = target->GetFramePosition();
    FloorPoint goal{};
    floor_->FindFaceUnder(Vector2(at.x, at.y), goal);
    hasTarget_ = true;
    if (walk) {
        StartPath(goal);
    } else {
        state_ = CharacterArrived;
    }
}

IkTargetDef* CharacterController::AddIkBlocks(const char* path, std::vector<ParamBlock*>& blocks) {
    IkTargetDef records[kMaxIkRecords];
    int32_t count = 0;
    const int32_t failedLine = ReadIkFile(path, records, count);
    if (failedLine != 0 || count == 0) {
        FileFailed(path, failedLine);
    }
    IkTargetDef* last = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        IkTargetDef* payload = nullptr;
        ParamBlock* block = MakeIkTargetBlock(records[i].chainHash, payload);
        if (block == nullptr) {
            continue;
        }
        std::memcpy(payload, &records[i], sizeof(IkTargetDef));
        character_->AddIkChain(block);
        blocks.push_back(block);
        last = payload;
    }
    return last;
}

void CharacterController::FreeIkBlocks(std::vector<ParamBlock*>& blocks) {
    for (ParamBlock* block : blocks) {
        character_->RemoveIkChain(block);
        ParamBlock::Free(block);
    }
    blocks.clear();
}

void CharacterController::FileFailed(const char* path, int32_t line) {
    for (const std::string& named : failedFiles_) {
        if (named == path) {
            return;
        }
    }
    failedFiles_.emplace_back(path);
    if (onFileFailure_) {
        onFileFailure_(path, line);
    }
}

void CharacterController::KeepFix(PlacedObject* target) {
    if (ikFixed_) {
        return;
    }
    target_ = target;
    Face(0.0f);
    AddIkBlocks(kKeepFixIkFile, keepFixBlocks_);
    ikFixed_ = true;
}

void CharacterController::ReleaseIk() {
    if (!ikFixed_) {
        return;
    }
    FreeIkBlocks(keepFixBlocks_);
    ikFixed_ = false;
}

void CharacterController::StartGrip(uint32_t time) {
    animationStart_ = time;
    Face(0.0f);
    FreeIkBlocks(gripBlocks_);  // empty: every grip frees its blocks when it ends
    gripPoint_ = AddIkBlocks(spine_ ? kGripSpineIkFile : kGripIkFile, gripBlocks_);
    const int32_t grip = FindAnimation(CharacterGripping);
    gripPlaying_ = character_->PlayAnimation(grip) == kStatusOk;
    if (gripPlaying_) {
        // The events belong to the animation block: load them the first time only.
        AnimationPlayer* player = character_->GetPlayer();
        const ParamBlock* animation = character_->GetAnimation(grip);
        const AnimTrack* track = player->GetFirstTrack(animation);
        if (track != nullptr && track->GetFirstFrameEvent() == nullptr) {
            int32_t failedLine = 0;
            const int32_t added = ReadMessageFile(kGripMessageFile, player, animation, &failedLine);
            if (failedLine != 0 || added == 0) {
                FileFailed(kGripMessageFile, failedLine);
            }
        }
    }
    state_ = CharacterGripping;
}

bool CharacterController::UpdateGrip() {
    if (state_ != CharacterGripping) {
        return false;
    }
    // A grip animation that never started, or was dropped, ends the grip like a finished one.
    if (!gripPlaying_ || character_->IsAnimationFinished()) {
        FreeIkBlocks(gripBlocks_);
        gripPoint_ = nullptr;
        state_ = CharacterInitial;
        hasTarget_ = false;
        return true;
    }
    if (gripPoint_ != nullptr && target_ != nullptr) {
        const Vector3 t = target_->GetFramePosition();
        const Vector3 c = character_->GetSceneModel()->GetFramePosition();
        gripPoint_->point = Vector3(t.x - c.x + kGripOffset[0], t.y - c.y + kGripOffset[1],
                                    t.z - c.z + kGripOffset[2]);
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// The frame update

uint32_t CharacterController::Update(uint32_t time) {
    const bool gripEnded = UpdateGrip();
    if (moving_) {
        Walk(time);
    } else if (gripEnded) {
        // State 0 for this update; the next one stands.
    } else if (state_ == CharacterInitial) {
        EnterState(CharacterStanding, time);
    } else if (hasTarget_ && state_ >= CharacterStanding && state_ <= CharacterArrived) {
        StartGrip(time);
    } else if (state_ == CharacterWalking || state_ == CharacterArrived) {
        EnterState(CharacterStanding, time);
    }
    lastUpdate_ = time;
    character_->UpdateSkin(time - animationStart_);
    return kStatusOk;
}
