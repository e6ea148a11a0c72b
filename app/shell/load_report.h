// LoadReport: the one line on standard error that a failed start-up step or a failed drop
// leaves, naming the file and the reason. The program goes on with what it built (but for
// the world, without which it stops before its first frame).
//
//   if (g_world is not valid)
//       ReportLoadFailure(kWorldFile, FileFailureReason(kWorldFile, g_world->GetError()...));
//   → "korvel: Resources/Scenes/village.bsp: cannot be opened (missing or unreadable)"
//     (or is a folder, not a file)
//   if (object.Load(path) != kStatusOk)
//       ReportUnreadableFile(path, kModelFailureReason);
//   → "korvel: a.3do: is empty" (or cannot be opened, is a folder, or the reason given)
//
// "missing or unreadable" is said of a file that is not there (ENOENT, ENOTDIR) alone: one
// that may be there and cannot be opened for another reason is named with the system's,
// "cannot be opened (Permission denied)", "(Too many open files)", asked of the system again
// by the same path policy when the reader's result says only that it failed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class Object3D;

// The reason of a failure from its shared or scene error code (the engine's start-up steps
// among them); a code without a text of its own gives "cannot be read".
const char* LoadFailureReason(uint32_t code);

// The same for a file whose reader gave that code, but that a folder is said to be one
// whatever the code (a stream opens a folder and reads nothing from it), and a file the
// reader could not open for another reason than its absence is named with the system's.
std::string FileFailureReason(const std::string& path, uint32_t code);

// "korvel: PATH: REASON" (MessageReportFile: the bytes of the path that do not print escaped).
void ReportLoadFailure(const std::string& path, std::string_view reason);

// For readers whose result says only that they failed (the model, animation, floor and
// IK readers), the reason from the file itself: it is not there, it cannot be opened (with
// the system's reason), it is a folder, it is empty, or else `damaged` (what the reader
// refused in it).
void ReportUnreadableFile(const std::string& path, const char* damaged);

// Loads a ".3DO" model, leaving one line when it cannot be read or holds no mesh (no
// vertex or no face: nothing would show); the object keeps whatever was read.
void LoadModelReporting(Object3D& object, const std::string& path);

// What the model and animation readers refuse, in the program's own files and in drops.
inline constexpr const char* kModelFailureReason = "is not a model, or is damaged";
inline constexpr const char* kAnimationFailureReason = "is not an animation, or is damaged";

// The reason given for a texture (named without its extension) that no image reader could
// read.
inline constexpr const char* kTextureFailureReason =
    "no readable image of that name (.png or .bmp)";

// A texture read that failed, named (folder and name, without its extension): "cannot be
// opened (REASON)" when the image search met a file of that name it could not open or look
// up for another reason than its absence (ImageGetOpenFailure, read before the texture's read
// to forget an earlier one), else kTextureFailureReason.
void ReportTextureFailure(const std::string& name);
