// The one writer of the resources' files, and the sweep of what killed runs left.
//
//   RemoveDeadTemporaries("out/Resources/Textures", {"vil_grass.png", "vil_wood.bmp"});
//   std::string reason;
//   if (!WriteResourceFile("out/Resources/Textures/vil_wood.bmp", bytes, &reason)) ...
//   // reason: "cannot be opened for writing (Is a directory)"
//
// Every file is written whole (platform/base/whole_file.h; the models by their own save,
// DataFile::Save, which goes through the same writer): a temporary beside it,
// ".NAME.korvel-PID-N", synced and renamed over it once complete, so that a run killed at
// any write (a crash, a kill, a full disk, power lost) leaves each file as it was or whole,
// never cut. What such a run does leave is its temporary; the next run removes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace resgen {

// Writes the bytes as the file at path, whole or not at all. False with the system's reason
// for the call that failed ("cannot be written (No space left on device)"), which does not
// name the file; the path is then left as it was.
bool WriteResourceFile(const std::string& path, const std::vector<uint8_t>& bytes,
                       std::string* error);

// Removes from the folder the temporaries of the files named that a run no longer alive left:
// regular files ".NAME.korvel-PID-N" where no process PID exists (kill(PID, 0) fails with
// ESRCH). Those of a live process (a run beside this one) and every other file are kept. A
// folder that cannot be read, or a temporary that cannot be removed, is left for a later run:
// it never stands in the way of a write, whose temporary takes a new name.
void RemoveDeadTemporaries(const std::string& folder, const std::vector<std::string>& names);

}  // namespace resgen
