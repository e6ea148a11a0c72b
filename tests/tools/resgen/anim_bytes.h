// The ".ant" files of the generated resources as bytes: their paths, their items in bone
// order and where an item's data and keys lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/tools/resgen/resources_fixture.h"

inline constexpr char kStand[] = "Resources/Anims/mirelstand.ant";
inline constexpr char kWalk[] = "Resources/Anims/mirelmarche.ant";
inline constexpr char kGrip[] = "Resources/Anims/mirelgrip.ant";
inline constexpr char kWave[] = "Resources/Anims/wave.ant";

// HashName of Pelvis, Spine, ..., R_Foot: the items in their order.
inline constexpr uint32_t kItemHashes[] = {
    0x766C1639, 0x6E697036, 0x73656837, 0x6B63654E, 0x64616548, 0x3127574E,
    0x1D073A53, 0x61483B22, 0x31275750, 0x1D073A4D, 0x61483B3C, 0x683C3825,
    0x61433920, 0x6F462B23, 0x683C383B, 0x6143393E, 0x6F462B3D,
};

// Item indices: bone index - 1.
enum Item : int {
    ItemPelvis = 0,
    ItemSpine,
    ItemChest,
    ItemNeck,
    ItemHead,
    ItemLUpperArm,
    ItemLForeArm,
    ItemLHand,
    ItemRUpperArm,
    ItemRForeArm,
    ItemRHand,
    ItemLThigh,
    ItemLCalf,
    ItemLFoot,
    ItemRThigh,
    ItemRCalf,
    ItemRFoot,
};

// Where item i's data starts: its offset, past the node hash.
inline size_t ItemData(const std::string& bytes, int i) {
    return LoadU32(bytes, 16 + 4 * size_t(i)) + 4;
}

// Where rotation key k of item i lies in the bytes: its frame, then x, y, z, w.
inline size_t RotationKeyAt(const std::string& bytes, int i, uint32_t k) {
    const size_t data = ItemData(bytes, i);
    return data + 16 + 16 * size_t(LoadU32(bytes, data)) + 20 * size_t(k);
}
