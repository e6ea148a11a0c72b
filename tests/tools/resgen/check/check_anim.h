// Checking the animation resources with the program's animation library: the ".ant"
// files, "Test.kbc", the ".ik" files and "test.msg" read by its readers and played on
// a SkinnedCharacter over bMirel (or the mannequin) whose skin goes into memory. No
// engine is needed. A failure names the file, relative to the checked root.
//
//   resgen::CheckReport report;
//   resgen::CheckAnimations(root, &report);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/tools/resgen/check/check.h"

namespace resgen {

// Each ".ant" loads (LoadAnimationFile), follows AnimationBlockProblems' rules, names
// bones of bMirel and of the mannequin only, and plays its 17 tracks on both through
// SkinnedCharacter::AddAnimation, with no bone or skin vertex NaN over 4000 ms at 16 ms
// steps. Without an animation the skin is the file's positions (within 1e-3). Walking,
// the left foot bone moves backward at the walking speed (0.14 +- 0.01 units/ms) while
// it is planted and no foot vertex goes below z = -1.5. LoadKbcFile gives the layout's
// chains, ReadIkFile the layout's records (a failed read reported by its line),
// "test.msg" two events on the grip animation's first track, and the bone, chain and
// message hashes follow NameHashProblems' rules. Reaches: with "test.ik" during the
// grip the left hand is within 1.5 of the grip point at 1200 ms (3 with "testspine.ik");
// with "keepfix.ik" the right hand is within 2 of its target. The grip point lies on
// the side of the glass's cup.
void CheckAnimations(const std::string& root, CheckReport* report);

// What breaks the rules of an animation block, one sentence each; empty when none does:
// ValidateParamBlock passes; kAnimationItemCount items, class 515, kind 3; item i names
// bone i + 1 (Pelvis first) by its hash; every item has the same frame count F > 0;
// position keys on Pelvis only; at least one rotation key; key frames strictly
// ascending from 0, ending at F when there is more than one key, with the key at F a
// bit copy of the key at 0; rotations of unit length, none with a negative dot with the
// key before it.
std::vector<std::string> AnimationBlockProblems(const uint8_t* bytes, size_t size);

}  // namespace resgen
