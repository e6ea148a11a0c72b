// LoadReport: the one line on standard error that a failed start-up step or a failed drop
// leaves, naming the file and the reason. The program goes on with what it built (but for
// the world, without which it stops before its first frame).
//
//   if (g_world is not valid)
//       ReportLoadFailure(kWorldFile, LoadFailureReason(g_world->GetError().GetCode()));
//   → "korvel: Resources/Scenes/village.bsp: cannot be opened (missing or unreadable)"
//   if (object.Load(path) != kStatusOk)
//       ReportLoadFailure(path, FileFailureReason(path, "is not a model, or is damaged"));
#pragma once

#include <cstdint>
#include <string>

// The reason of a failure from its shared or scene error code (the engine's start-up steps
// among them); a code without a text of its own gives "cannot be read".
const char* LoadFailureReason(uint32_t code);

// The reason of a failure from the file itself, for readers that give no code: it cannot
// be opened, it is empty, or else `damaged` (what the reader refused in it).
const char* FileFailureReason(const std::string& path, const char* damaged);

void ReportLoadFailure(const std::string& path, const char* reason);

// The reason given for a texture (named without its extension) that no image reader could
// read.
inline constexpr const char* kTextureFailureReason =
    "no readable image of that name (.png or .bmp)";
