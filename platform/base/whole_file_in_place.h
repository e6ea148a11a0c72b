// The capture writer's second way of putting the bytes in place (platform/base/whole_file.h):
// written where the file is, as a plain open writes them, where it is not to be replaced by
// rename (platform/base/whole_file_rename.h says where), its room asked first.
#pragma once

#include <sys/stat.h>

#include "platform/base/whole_file.h"

namespace whole_file {

// The bytes written where the file is, as a plain open writes them: a regular file's space
// reserved first, so that a full disk leaves the earlier bytes alone, and its size set to the
// bytes' at the end. Where a temporary found no room (noRoom: why, else 0), only on a file
// system that writes over in place, where that room is held: on a copy-on-write one the
// earlier file stays as it was and the temporary's reason is said, since a write cut short by
// the full disk would leave it part written.
bool WriteInPlace(WholeFile* file, const struct stat& opened, int noRoom);

}  // namespace whole_file
