// The capture writer's second way of putting the bytes in place (platform/base/whole_file.h):
// written where the file is, as a plain open writes them, where it is not to be replaced by
// rename (platform/base/whole_file_rename.h says where), its room asked first.
#pragma once

#include <sys/stat.h>

#include "platform/base/whole_file.h"

namespace whole_file {

// The bytes written where the file is, as a plain open writes them: a regular file's room held
// first, so that a full disk leaves the earlier bytes alone (RoomInPlace: reserved; or its own
// blocks, where a reservation over them says no room on a file system that writes over in place,
// and where that file system refuses the write over them too before a byte of it, the file cut to
// nothing and written again, as a plain open writes it; or, where the file system cannot reserve
// and has said no room to nothing, its free room asked; on XFS, where a reservation would leave a
// flag for good, the bytes past the earlier end written first instead, and after an answer of no
// room not over a hole, which needs room), and its size set to the bytes' at the end. Where the
// temporary found no room (noRoom: why, else 0), a file system that cannot reserve leaves the
// earlier file as it was, the temporary's reason said, and so does a copy-on-write one for a file
// that has bytes (a write cut short by the full disk would leave it part written), and so does an
// overlayfs lower layer's file, which its truncating open would cut to nothing before the room
// refused to the temporary is held.
bool WriteInPlace(WholeFile* file, const struct stat& opened, int noRoom);

}  // namespace whole_file
