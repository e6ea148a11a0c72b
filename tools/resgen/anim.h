// The character's animation resources from the layout: the ".ant" animations (one
// parameter block each, written with the animation library's ParamBlockBuilder), the IK
// chain file "Test.kbc", the IK target files (".ik") and the grip's message file
// (".msg"). Text files hold numbers in the C locale and end lines with LF.
//
// The layout's own rules are checked here before anything is written; the rules of the
// blocks written are checked, with the animation library's readers, by the resources
// tests (tests/tools/resgen/check, AnimationBlockProblems).
//
//   std::vector<uint8_t> bytes;
//   if (!BuildAnimationFile(kAnimations[AnimationWalk], &bytes, &error)) ...
//   std::string kbc;
//   if (!IkChainFileText(kIkChains, &kbc, &error)) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/resgen/layout.h"

namespace resgen {

// The bytes of the animation's ".ant": 17 items, Pelvis first then bone order, all with
// the animation's frame count. Rotation keys are Ry(ry) Rx(rx) as unit quaternions, each
// negated when its dot with the previous key is below 0, the key at F a bit copy of the
// key at 0 (every animation is a cycle). False with a message when the layout breaks a
// rule (a value list of the wrong length, a half-cycle key missing, a mirrored motion in a
// cycle of no frame) or the block would not be read back (the block reader's rules,
// zebanimation/param_block.h: a frame count outside 0 to 2^31 - 1, a position that is not a
// finite float, a rotation made from an angle that is not a finite number).
bool BuildAnimationFile(const AnimationSpec& spec, std::vector<uint8_t>* bytes, std::string* error);

// What breaks the rules of the name hashes: bone, chain and message hashes all distinct
// and none of 0, 1 or 0xFFFFFFFF (the framework's reserved keys), message hashes above 4
// (the reserved message ids).
std::vector<std::string> NameHashProblems(std::span<const uint32_t> bones,
                                          std::span<const uint32_t> chains,
                                          std::span<const uint32_t> messages);

// The layout's own rules: each name's HashName equal to the hash its table lists,
// NameHashProblems of them, and the grip files' last record absolute (the controller
// writes the grip point into the last record).
std::vector<std::string> LayoutAnimationProblems();

// The IK and message texts below are false, with a message naming the value and *text as
// it was, when their reader would not read back what they wrote (the readers' rules,
// zebanimation/text_data_readers.h): a real the reader reads as a float and refuses (NaN,
// an infinity, a value beyond the float's range), a fade length the reader, which reads it as
// a float truncated toward zero, would read as another integer (past 2^24), a quoted name
// longer than the reader's buffer holds or holding a quote, more ".ik" records than
// ReadIkFile keeps; or when a layout index (a bone, chain or message) names no entry of its
// table.
//
// "Test.kbc" (the chains kIkChains): the chain count, then per chain its quoted name, start
// and end bones (63 characters each at most), the weight count and the weights.
bool IkChainFileText(std::span<const IkChainSpec> chains, std::string* text, std::string* error);

// An ".ik" file (kMaxIkRecords records at most): the record count, then per record the
// quoted chain name, the angle, the mode with its data (MESSAGE "start" fadeIn "stop"
// fadeOut, or TOGGLE ON/OFF) and POINT3D x y z ABS/REL; names of 255 characters at most.
// chains and messages: the tables the records' indices name (kIkChains, kGripMessages).
bool IkTargetFileText(const IkFileSpec& file, std::span<const IkChainSpec> chains,
                      std::span<const MessageSpec> messages, std::string* text, std::string* error);

// "test.msg" (the messages kGripMessages): the event count, then per event its quoted name
// (63 characters at most), " : " and its frame.
bool GripMessageFileText(std::span<const MessageSpec> messages, std::string* text,
                         std::string* error);

}  // namespace resgen
