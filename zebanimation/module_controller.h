// ModuleController: what the noise and soft-body controllers share. Neither has a
// hierarchy of its own (the player copies the skeleton's nodes into it), and both drive
// only the nodes that animations reach.
//   Evaluate(time): the root node's update without parent; the recursive update reaches
//     every node of the root's tree, none composes with its parent.
//   ApplyToStreams(): every node that has at least one track deforms, inputs = the input
//     channels, output = the last channel, no parameter source. A node without track is
//     left alone: its records keep whatever the output stream holds.
// Also what both modules' nodes use: the scale of their random draws, the frame count of
// their tracks (whose data has no frames) and ModuleTrack (their nodes walk their records
// with ForEachBoneRecord, vertex_stream.h).
//   ModuleTrack<Value, Rest, BlendValue>: a track holding one Value, read from its item
//     (Bind points at the item's data, Evaluate copies it; the frame is not used, and the
//     frame count is kModuleTrackFrameCount). New values and SetIdentity give Rest();
//     Blend is BlendValue(accumulator, current value, weight). Compose, Relative and
//     Rebase do nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>

#include "zebanimation/anim_controller.h"
#include "zebanimation/anim_track.h"
#include "zebanimation/param_block.h"
#include "zebanimation/vertex_stream.h"

// 1/32767 in single precision: a KorvelRand draw times this lies in [0, 1].
inline constexpr float kRandomUnitScale = 3.051851e-5f;
// Module tracks hold one value; this frame count keeps them from ever wrapping in practice.
inline constexpr int32_t kModuleTrackFrameCount = 0xFFFFFF;

template <typename Value, Value (*Rest)(), void (*BlendValue)(Value&, const Value&, float)>
class ModuleTrack : public AnimTrack {
  public:
    void* CreateValue() const override { return new (std::nothrow) Value(Rest()); }
    void DestroyValue(void* value) const override { delete static_cast<Value*>(value); }
    void GetValue(void* out) const override { *static_cast<Value*>(out) = value_; }
    void Blend(void* accumulator, float weight) const override {
        BlendValue(*static_cast<Value*>(accumulator), value_, weight);
    }
    void CopyValue(void* destination, const void* source) const override {
        *static_cast<Value*>(destination) = *static_cast<const Value*>(source);
    }
    void SetIdentity(void* value) const override { *static_cast<Value*>(value) = Rest(); }
    void Bind(ParamBlock* block, uint32_t item) override {
        data_ = ParamBlock::GetItemData(block, item);
    }
    int32_t GetFrameCount() const override { return kModuleTrackFrameCount; }
    void Evaluate(const void* /*rest*/) override {
        if (data_ != nullptr) {
            value_ = LoadBlockValue<Value>(data_);
        }
    }

  protected:
    ModuleTrack() = default;
    ~ModuleTrack() override = default;
    const Value& CurrentValue() const { return value_; }

  private:
    Value value_ = Rest();
    const uint8_t* data_ = nullptr;  // the item's value, read in place
};

class ModuleController : public AnimController {
  public:
    void Evaluate(uint32_t time) override;
    void ApplyToStreams() override;
    bool UsesHierarchy() const override { return false; }

  protected:
    ModuleController() = default;
    ~ModuleController() override = default;
};
