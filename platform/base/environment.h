// The KORVEL_* environment variables as every reader sees them, with one rule: a variable
// set to the empty string is the same as an unset one. Readers ask here, never getenv.
//
//   if (const char* frames = EnvironmentGet("KORVEL_FRAMES")) ...  // null: unset or empty
//   if (EnvironmentGetSwitch(kFreeListHeapVariable) == EnvironmentSwitchOn) ...
//
// KORVEL_FREELIST_HEAP is read by the engine core, which prints nothing of its own; its
// values are defined here so that the window system, which checks the variables before
// the first frame, refuses the value the core would not understand.
#pragma once

#include <string>

// The variable's value; null when it is unset or empty.
const char* EnvironmentGet(const char* name);

enum EnvironmentSwitch { EnvironmentSwitchOff, EnvironmentSwitchOn, EnvironmentSwitchInvalid };

// A switch variable: "1" on, "0" (or unset, or empty) off, any other value invalid.
EnvironmentSwitch EnvironmentGetSwitch(const char* name);

// Why a switch variable's value is refused, for a program that stops on it: "KORVEL_REFRAST
// '7' is neither 1 nor 0"; empty where it is on or off.
std::string EnvironmentSwitchRefusal(const char* name);

// Every free-list entry a heap allocation of its own (a debugging aid for the sanitizers).
inline constexpr const char* kFreeListHeapVariable = "KORVEL_FREELIST_HEAP";
